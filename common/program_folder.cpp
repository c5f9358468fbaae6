/*
 * Finds the folder of the running executable by reading the /proc/self/exe link, throwing
 * Win32Exception with the errno value on failure.
 */
#include "common/program_folder.h"

#include <cerrno>
#include <system_error>

#include "common/win32_exception.h"

namespace CorvantiPellora::CPCommon {

std::filesystem::path ProgramFolder() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    throw Win32Exception(static_cast<std::uint32_t>(error.value()));
  }
  return program.parent_path();
}

}  // namespace CorvantiPellora::CPCommon
