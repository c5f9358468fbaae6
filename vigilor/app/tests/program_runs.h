// Runs the built programs as processes of their own, each in a folder that holds its
// home, settings, runtime folder and registry, on Qt's offscreen platform.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "vigilor/tests/test_support.h"

namespace CorvantiPellora::Tocsinet::Testing {

// A program of the build, by file name.
std::filesystem::path Tool(const std::string& name);

// Where a run in folder keeps alarms_settings.xml and the files beside it.
std::filesystem::path SettingsFolderOf(const TempFolder& folder);

// The environment of a run in folder; makes its 0700 runtime folder.
std::vector<std::string> RunEnvironment(const TempFolder& folder);

// Starts command (program and arguments) in the environment of folder, with the
// NAME=VALUE entries of more after it; its standard error is added to errorsFile, its
// output to outputFile. -1 when it cannot be started.
pid_t Spawn(const std::vector<std::string>& command, const TempFolder& folder, const std::filesystem::path& errorsFile,
            const std::filesystem::path& outputFile = "/dev/null", const std::vector<std::string>& more = {});

// The exit status of a finished child, or -1 when it did not end within seconds (it
// is then killed) or ended by a signal.
int WaitForExit(pid_t child, int seconds);

// Sends message with cp-send-message, again until the running program takes it (it
// may still be starting); false when it never does.
bool Tell(const TempFolder& folder, const std::vector<std::string>& message);

// Whether done holds within seconds; a generous limit for a busy machine, never the
// thing tested.
bool Eventually(const std::function<bool()>& done, int seconds = 90);

// How often part occurs in text, the occurrences not overlapping.
std::size_t Occurrences(const std::string& text, const std::string& part);

}  // namespace CorvantiPellora::Tocsinet::Testing
