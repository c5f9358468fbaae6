#pragma once

#include <string_view>

namespace CorvantiPellora::CPCommon {

// The version every program of the system reports with --version.
inline constexpr char kProgramVersion[] = "1.0";

enum class StandardOption { kNone, kHelp, kVersion };

// The first "--help" (or "-h") or "--version" among the arguments after the
// program's name; such an argument answers before any other is looked at, so a
// program asked for help neither starts nor complains about the rest.
inline StandardOption FindStandardOption(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") return StandardOption::kHelp;
    if (argument == "--version") return StandardOption::kVersion;
  }
  return StandardOption::kNone;
}

}  // namespace CorvantiPellora::CPCommon
