#pragma once

#include <string>

namespace CorvantiPellora::Platform::internal {

// Writes "<program>: <line>" on standard error, once per process for each text: what
// is looked up at every use (a folder refused, a private folder that cannot be had)
// is said once, not at every use. Thread-safe.
void SayOnce(const std::string& line);

}  // namespace CorvantiPellora::Platform::internal
