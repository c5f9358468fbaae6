/*
 * Implements the module's entry points by running each body through Guarded, which turns
 * std::bad_alloc into E_OUTOFMEMORY and any other exception into E_UNEXPECTED, so nothing escapes
 * the noexcept boundary.
 */
#include "chimlet/module_exports.h"

#include <exception>
#include <new>

#include "chimlet/class_factory.h"
#include "chimlet/co_addin.h"
#include "chimlet/internal/module_state.h"
#include "chimlet/registration.h"

namespace CorvantiPellora::Chimlet {
namespace {

// The pump's callback: window is the HidenWindow pointer that GetHidenWindow stored in the same
// pump.
void DispatchWindow(void* window) {
  static_cast<HidenWindow*>(window)->Dispatch();
}

template <typename Work>
HResult Guarded(Work work) noexcept {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace

HResult CanUnloadNow() noexcept {
  return Guarded([] { return internal::CanUnload() ? S_OK : S_FALSE; });
}

HResult GetHidenWindow(INotify* addin, HidenWindowPump* pump) noexcept {
  return Guarded([&] {
    if (pump == nullptr) return E_POINTER;
    *pump = HidenWindowPump{};
    // The pump was reset just before this lookup, so an unknown addin returns E_INVALIDARG with no
    // window left in it.
    CoAddin* object = internal::FindLiveObject(addin);
    if (object == nullptr) return E_INVALIDARG;
    HidenWindow& window = object->Window();
    // A window that never came up answers S_FALSE and leaves the cleared pump, giving the host
    // nothing to poll.
    if (window.Descriptor() < 0) return S_FALSE;
    *pump = HidenWindowPump{window.Descriptor(), &DispatchWindow, &window};
    return S_OK;
  });
}

HResult RegisterModule(const std::filesystem::path& modulePath) noexcept {
  return Guarded([&] { return RegisterServer(modulePath); });
}

HResult UnregisterModule() noexcept {
  return Guarded([] { return UnregisterServer(); });
}

HResult GetClassObjectSafely(const Guid& clsid, const Guid& iid, void** object) noexcept {
  return Guarded([&] { return GetClassObject(clsid, iid, object); });
}

}  // namespace CorvantiPellora::Chimlet
