#pragma once

#include <filesystem>

namespace CorvantiPellora::CPCommon {

// The folder that holds the running program (from /proc/self/exe), of any length.
// Throws Win32Exception when the link cannot be read.
std::filesystem::path ProgramFolder();

}  // namespace CorvantiPellora::CPCommon
