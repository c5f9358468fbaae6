#pragma once

#include <filesystem>
#include <vector>

#include "chimlet/chimlet.h"

namespace CorvantiPellora::Chimlet {

// The add-in's registration in the registry store, as its two scripts describe it:
// the application key (HKEY_CLASSES_ROOT\AppID), then the class, its program ids and
// the add-in's entry under HKEY_LOCAL_MACHINE\Software\Corvanti\Corvanti Pellora\AddIns.
// Keys marked never-remove (AppID, CLSID, the AddIns key and its parents) are created
// when missing and never deleted; force-remove keys (the class's key, the add-in's
// entry) are deleted with everything under them before they are written and on
// unregistration; every other key loses the values written here and goes once nothing
// else is left in it.
//
// There is no type library on this platform: the class's TypeLib key names the
// library's id and nothing more is registered or removed for it.
//
// Each root is changed in one Edit of the store, HKEY_LOCAL_MACHINE's within
// HKEY_CLASSES_ROOT's lock, so concurrent runs never see each other's halves. A
// registration writes HKEY_CLASSES_ROOT first and an unregistration last, so a reader
// never finds the add-in listed under HKEY_LOCAL_MACHINE without its class; a
// registration that fails in HKEY_LOCAL_MACHINE puts HKEY_CLASSES_ROOT back.
//
// modulePath is written as the in-process server's path (the library's absolute path).
// Results: S_OK, or the first failing store status as HResultFromWin32; a key or
// value that is already gone counts as removed. When a root's file is damaged, both
// answer HResultFromWin32(kRegistryCorrupt): a registration still completes on a fresh
// root and keptCopies (if given) names the files that keep what the damaged ones held;
// an unregistration changes nothing.
HResult RegisterServer(const std::filesystem::path& modulePath,
                       std::vector<std::filesystem::path>* keptCopies = nullptr);
HResult UnregisterServer(std::vector<std::filesystem::path>* keptCopies = nullptr);

}  // namespace CorvantiPellora::Chimlet
