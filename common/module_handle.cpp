#include "common/module_handle.h"

#include <dlfcn.h>

#include "common/program_folder.h"
#include "common/text_conversion.h"
#include "common/win32_exception.h"

namespace CorvantiPellora::CPCommon {
namespace {

std::string LoaderError() {
  const char* text = dlerror();
  return text != nullptr ? text : std::string();
}

}  // namespace

ModuleHandle::~ModuleHandle() { Free(); }

void ModuleHandle::Load(const std::wstring& fileName) {
  Free();
  if (fileName.empty() || fileName.find(L'/') != std::wstring::npos || fileName == L"." ||
      fileName == L"..") {
    throw Win32Exception(Win32Exception::kModuleNotFound,
                         "not a bare library file name: " + WideToUtf8(fileName));
  }
  const std::filesystem::path path = ProgramFolder() / WideToUtf8(fileName);
  // Never unmapped, even by Free: thread-local storage that the library's
  // dependencies set up outlives an unload (the leak checker crashed on it at exit),
  // and another thread may still be running in the library.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) {
    throw Win32Exception(Win32Exception::kModuleNotFound, LoaderError());
  }
  handle_ = handle;
}

int ModuleHandle::Free() {
  if (handle_ == nullptr) {
    return 0;
  }
  const int result = dlclose(handle_);
  handle_ = nullptr;
  return result == 0 ? 1 : 0;
}

void* ModuleHandle::Resolve(const char* exportName) const {
  if (handle_ == nullptr) {
    throw Win32Exception(Win32Exception::kProcedureNotFound, "no library is loaded");
  }
  dlerror();
  void* address = dlsym(handle_, exportName);
  if (address == nullptr) {
    throw Win32Exception(Win32Exception::kProcedureNotFound, LoaderError());
  }
  return address;
}

}  // namespace CorvantiPellora::CPCommon
