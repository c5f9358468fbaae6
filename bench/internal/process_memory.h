#pragma once

#include <cstdint>

namespace CorvantiPellora::Bench {

// Resident set of this process now, in bytes (VmRSS); 0 when it cannot be read.
std::uint64_t ResidentBytes();

// Largest resident set since the last ResetPeakResident, in bytes (VmHWM); 0 when
// it cannot be read.
std::uint64_t PeakResidentBytes();

// Starts a new peak at the present resident set. False when the kernel refuses it,
// in which case PeakResidentBytes keeps counting from the process start.
bool ResetPeakResident();

// Hands the allocator's free pages back, so that what stays resident is what the
// program still holds.
void ReleaseFreeMemory();

}  // namespace CorvantiPellora::Bench
