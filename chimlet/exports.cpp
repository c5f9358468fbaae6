#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "chimlet/chimlet.h"
#include "chimlet/module_exports.h"
#include "common/export.h"

namespace Chimlet = CorvantiPellora::Chimlet;

namespace {

// Looked up while the library is being loaded, when the name the loader was given
// still means what it meant to the host (a relative name depends on the current folder).
std::filesystem::path LoadedFrom() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&LoadedFrom), &info) == 0 || info.dli_fname == nullptr) return {};
  std::error_code error;
  std::filesystem::path path = std::filesystem::absolute(info.dli_fname, error);
  return error ? std::filesystem::path() : path.lexically_normal();
}

const std::filesystem::path kModulePath = LoadedFrom();

}  // namespace

extern "C" CP_EXPORT Chimlet::HResult DllGetClassObject(const Chimlet::Guid& clsid, const Chimlet::Guid& iid,
                                                        void** object) {
  return Chimlet::GetClassObjectSafely(clsid, iid, object);
}

extern "C" CP_EXPORT Chimlet::HResult DllCanUnloadNow() {
  return Chimlet::CanUnloadNow();
}

extern "C" CP_EXPORT Chimlet::HResult DllRegisterServer() {
  if (kModulePath.empty()) return Chimlet::E_UNEXPECTED;
  return Chimlet::RegisterModule(kModulePath);
}

extern "C" CP_EXPORT Chimlet::HResult DllUnregisterServer() {
  return Chimlet::UnregisterModule();
}

extern "C" CP_EXPORT Chimlet::HResult DllGetHidenWindow(Chimlet::INotify* addin, Chimlet::HidenWindowPump* pump) {
  return Chimlet::GetHidenWindow(addin, pump);
}
