#pragma once

#include <optional>
#include <ostream>

#include "vigilor/app/display_probe.h"

namespace CorvantiPellora::Tocsinet {

// Vigilor's command line, read before anything starts (no display is needed).
// "--help" prints the usage on out, "--version" the version; both end the program
// with 0. Qt's own options (-platform NAME, -display DISPLAY, -session ID, -style
// NAME, -reverse and the like, with one or two dashes, a value also as NAME=VALUE)
// are left for Qt. Anything else prints the problem and the usage on errors and
// ends the program with 2. Returns the exit code when the program must end now,
// nothing when it starts.
std::optional<int> HandleCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& errors);

// Drops Qt's warning that XDG_RUNTIME_DIR is not set (the program keeps its own
// runtime folder and leaves the variable alone, since its peers look the folder up
// by it); every other message goes on to the handler installed before.
void QuietQtRuntimeFolderWarning();

// When the probe finds no display that Qt can reach: the line "vigilor: no display can
// be reached (WHY); ..." on errors, and the exit code 1. Nothing when one can be.
std::optional<int> CheckDisplay(const DisplayProbe& probe, std::ostream& errors);

// What main runs before Qt starts: HandleCommandLine on standard output and error,
// then CheckDisplay on standard error; when the program goes on,
// QuietQtRuntimeFolderWarning. The exit code when the program must end now. Until
// PlatformStarted, a fatal message of Qt's (its platform failed after all) becomes a
// line as CheckDisplay's and ends the process with status 1 instead of Qt's abort.
std::optional<int> BeforeQtStarts(int argc, const char* const* argv);

// The application object is made: Qt's platform runs. When it has no screen, the line
// as CheckDisplay's on standard error and the exit code 1.
std::optional<int> PlatformStarted();

}  // namespace CorvantiPellora::Tocsinet
