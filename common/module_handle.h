#pragma once

#include <string>

namespace CorvantiPellora::CPCommon {

// Owns one shared library loaded at run time, or none.
//
// Load takes a bare file name and loads that file from the program's own folder
// only, never through the loader's search path or the current folder, so a library
// planted elsewhere is never picked up. Not copyable; frees its library when
// destroyed. A loaded library stays mapped until the process ends: freeing gives up
// the holder's reference, never the code, so loading the same name from the same
// folder again finds the library as it was left (static state included), even when
// the file has been replaced since. One owner, one thread: there is no lock.
class ModuleHandle {
 public:
  ModuleHandle() = default;
  ModuleHandle(const ModuleHandle&) = delete;
  ModuleHandle& operator=(const ModuleHandle&) = delete;
  ~ModuleHandle();

  // Frees any library held, then loads fileName. On failure the holder stays empty
  // and Win32Exception is thrown (code kModuleNotFound with the loader's text).
  void Load(const std::wstring& fileName);

  // Frees the library held (it stays mapped): non-zero on success, 0 when nothing
  // was held.
  int Free();

  // The loader's handle, or null.
  void* Get() const noexcept { return handle_; }

  // Address of an export; Win32Exception (kProcedureNotFound) when it is missing or
  // nothing is loaded.
  void* Resolve(const char* exportName) const;

  template <typename Function>
  Function* ResolveAs(const char* exportName) const {
    return reinterpret_cast<Function*>(Resolve(exportName));
  }

 private:
  void* handle_ = nullptr;
};

}  // namespace CorvantiPellora::CPCommon
