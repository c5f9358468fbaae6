// cp-sample-document: writes a sample host document for trying the alarm program
// and for benchmarks.

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "common/program_options.h"
#include "tools/sample_documents/document_writer.h"
#include "tools/sample_documents/sample_generator.h"

namespace {

namespace sd = CorvantiPellora::SampleDocuments;

// Printed alone for --help and after every message from Fail. The defaults in parentheses match
// GeneratorOptions: 1,5,60,1440 minutes are its 60,300,3600,86400 seconds.
constexpr char kUsage[] =
    "usage: cp-sample-document [options] [--] OUTPUT\n"
    "       cp-sample-document (--help | --version)\n"
    "Writes a host document with projects, nested tasks and alarms of every kind.\n"
    "  --projects N        projects (1)\n"
    "  --tasks N           top-level tasks per project (2)\n"
    "  --subtasks N        subtasks per task at every level (1)\n"
    "  --depth N           levels of subtasks (1)\n"
    "  --alarms N          alarms per task (4)\n"
    "  --offsets M,M,...   alarm times in minutes from now, used in turn (1,5,60,1440)\n"
    "  --now SECONDS       local wall-clock time to count from (the current time)\n"
    "  --seed N            seed of the identifiers (1)\n"
    "  --no-notes          tasks without notes\n"
    "  --no-attachments    no attached files\n"
    "  --old-format        a document of version 1 with compressed notes\n"
    "  --                  ends the options (for an OUTPUT that begins with -)\n";

// Accepts only a whole base-10 number. strtoll skips leading white space and takes a sign, so "-3"
// and " 7" pass, while "", "5x" and "1.5" give nullopt.
std::optional<long long> ParseNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // A string_view need not end in a null character, so strtoll works on a copy that does.
  std::string copy(text);
  char* end = nullptr;
  const long long value = std::strtoll(copy.c_str(), &end, 10);
  // The parse must reach the terminator; "12a" stops at 'a' and is rejected.
  if (*end != '\0') return std::nullopt;
  return value;
}

// The current local wall-clock reading, written as if it were UTC, as documents
// keep their alarm times.
sd::Time64 LocalNow() {
  // tm_gmtoff is the local offset east of UTC in seconds. At UTC+2 it adds 7200, so 10:00 local
  // reads as 10:00 UTC.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return static_cast<sd::Time64>(now) + local.tm_gmtoff;
}

// Options that take the next argument as their value. The three flags are matched before this
// check.
bool IsValueOption(std::string_view argument) {
  for (const char* name : {"--projects", "--tasks", "--subtasks", "--depth", "--alarms", "--offsets", "--now", "--seed"}) {
    if (argument == name) return true;
  }
  return false;
}

// Usage errors exit with 2; a failed write exits with 1.
int Fail(const std::string& message) {
  std::cerr << "cp-sample-document: " << message << "\n" << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  sd::GeneratorOptions options;
  sd::WriteOptions writeOptions;
  std::optional<sd::Time64> now;
  std::string output;
  bool oldFormat = false;

  // When help or version is reported, the program prints and returns before any other argument is
  // checked.
  switch (CorvantiPellora::CPCommon::FindStandardOption(argc, argv)) {
    case CorvantiPellora::CPCommon::StandardOption::kHelp:
      std::cout << kUsage;
      return 0;
    case CorvantiPellora::CPCommon::StandardOption::kVersion:
      std::cout << "cp-sample-document " << CorvantiPellora::CPCommon::kProgramVersion << "\n";
      return 0;
    case CorvantiPellora::CPCommon::StandardOption::kNone:
      break;
  }
  // After "--", every argument is an output path, even one beginning with "-".
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (!optionsEnded && argument == "--") {
      optionsEnded = true;
      continue;
    }
    // A lone "-" is a file name like any other.
    if (!optionsEnded && argument.size() > 1 && argument.starts_with("-")) {
      if (argument == "--no-notes") {
        options.notes = false;
        continue;
      }
      if (argument == "--no-attachments") {
        options.attachments = false;
        continue;
      }
      if (argument == "--old-format") {
        oldFormat = true;
        continue;
      }
      if (!IsValueOption(argument)) return Fail("unknown option " + std::string(argument));
      // A value option given as the last argument has nothing to take.
      if (i + 1 >= argc) return Fail(std::string(argument) + " needs a value");
      // The value is taken as it stands, even if it begins with "-", so "--now -3600" works.
      const std::string_view value = argv[++i];
      if (argument == "--offsets") {
        // Each --offsets replaces the whole list, so the last one given wins. Items are minutes
        // turned into seconds: "1,5" gives 60,300. An empty item such as in "1,,5" is rejected. An
        // empty value leaves no offsets, and the generator then puts every alarm at now.
        options.alarmOffsets.clear();
        std::stringstream list{std::string(value)};
        std::string item;
        while (std::getline(list, item, ',')) {
          const auto minutes = ParseNumber(item);
          if (!minutes) return Fail("bad offset for --offsets: " + item);
          options.alarmOffsets.push_back(*minutes * 60);
        }
        continue;
      }
      const auto number = ParseNumber(value);
      if (!number) return Fail("bad number for " + std::string(argument) + ": " + std::string(value));
      // The range applies only to the counts. --now takes any long long, and a negative --seed
      // wraps in the cast to uint64_t.
      const bool small = *number >= 0 && *number <= 100000;
      if (argument == "--now") {
        now = *number;
      } else if (argument == "--seed") {
        options.seed = static_cast<std::uint64_t>(*number);
      } else if (!small) {
        return Fail(std::string(argument) + " must be between 0 and 100000: " + std::string(value));
      } else if (argument == "--projects") {
        options.projects = static_cast<int>(*number);
      } else if (argument == "--tasks") {
        options.tasksPerProject = static_cast<int>(*number);
      } else if (argument == "--subtasks") {
        options.subtasksPerTask = static_cast<int>(*number);
      } else if (argument == "--depth") {
        options.depth = static_cast<int>(*number);
      } else if (argument == "--alarms") {
        options.alarmsPerTask = static_cast<int>(*number);
      }
      continue;
    }
    // Exactly one positional argument is allowed.
    if (!output.empty()) return Fail("only one output path: " + std::string(argument));
    output = argument;
  }
  if (output.empty()) return Fail("no output path");

  // An explicit --now replaces the local clock, which keeps the output reproducible.
  options.now = now.value_or(LocalNow());
  sd::SampleDocument document = sd::MakeSampleDocument(options);
  // Both the writer's solution class version and the document's version element drop to 1. The
  // usage text says notes are then kept compressed.
  if (oldFormat) {
    writeOptions.versions.solution = 1;
    document.version = 1;
  }
  // Write failures arrive as exceptions.
  try {
    sd::DocumentWriter(writeOptions).Write(output, document);
  } catch (const std::exception& error) {
    std::cerr << "cp-sample-document: cannot write " << output << ": " << error.what() << "\n";
    return 1;
  }
  return 0;
}
