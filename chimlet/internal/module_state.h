#pragma once

#include <cstdint>

namespace CorvantiPellora::Chimlet {
class CoAddin;
class INotify;
}

namespace CorvantiPellora::Chimlet::internal {

// What DllCanUnloadNow asks: the live objects and the server locks of the module. The
// host's thread is the only caller, but the counts are atomic so that a check from any
// thread reads a whole value.
void AddObject(CoAddin* object);
void RemoveObject(CoAddin* object);
// The live object whose INotify is addin, or null (DllGetHidenWindow takes no other).
CoAddin* FindLiveObject(const INotify* addin);
void LockServer();
void UnlockServer();
// True when no object and no lock is alive.
bool CanUnload();

}  // namespace CorvantiPellora::Chimlet::internal
