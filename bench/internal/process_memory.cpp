/*
 * Reads this process's resident-set figures from /proc/self/status and restarts its peak through
 * /proc/self/clear_refs, both Linux procfs files.
 */
#include "bench/internal/process_memory.h"

#include <malloc.h>

#include <fstream>
#include <string>
#include <string_view>

namespace CorvantiPellora::Bench {
namespace {

std::uint64_t StatusKilobytes(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The colon must follow the name directly, so a longer field that starts with the same name
    // does not match.
    if (line.compare(0, field.size(), field) == 0 && line.size() > field.size() && line[field.size()] == ':') {
      // stoull skips leading blanks and stops at " kB": "VmRSS:   2048 kB" gives 2048 * 1024 =
      // 2097152.
      return std::stoull(line.substr(field.size() + 1)) * 1024;
    }
  }
  return 0;
}

}  // namespace

std::uint64_t ResidentBytes() { return StatusKilobytes("VmRSS"); }

std::uint64_t PeakResidentBytes() { return StatusKilobytes("VmHWM"); }

bool ResetPeakResident() {
  // "5" resets only the peak, leaving the page flags that other values clear.
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

void ReleaseFreeMemory() { malloc_trim(0); }

}  // namespace CorvantiPellora::Bench
