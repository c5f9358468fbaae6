#pragma once

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "common/tests/temp_folder.h"

namespace CorvantiPellora::Tocsinet::Testing {

using CPCommon::Testing::TempFolder;

// Points HOME, XDG_CONFIG_HOME and CORVANTI_TEMP_DIR into folder, so that nothing a
// test does reaches the real home folder.
void UseFolderAsHome(const std::filesystem::path& folder);

std::string ReadTextFile(const std::filesystem::path& path);
void WriteTextFile(const std::filesystem::path& path, const std::string& text);

// A fixture of tests/data as text.
std::string Fixture(const std::string& name);

// Replaces every "@NAME@" of text by its value.
std::string Substitute(std::string text, const std::map<std::string, std::string>& values);

// Writes a host document at path: each entry's UTF-8 XML text is stored as UTF-16LE,
// as the host keeps its archive entries. An existing file is replaced.
void WriteDocument(const std::filesystem::path& path, const std::map<std::wstring, std::string>& entries);

// The hand-written document of tests/data: "Solution.xml" with an address book and
// two projects, "Launch" (three tasks, four alarms) and "Empty" (no task).
// values fill its "@NAME@" markers; SKETCH_ALARM defaults to "Sketch it".
void WriteFixtureDocument(const std::filesystem::path& path, std::map<std::string, std::string> values = {});

// Holds the threads that pass it until it is opened; open for good after that.
class Gate {
 public:
  void Open() {
    std::lock_guard guard(lock_);
    open_ = true;
    changed_.notify_all();
  }
  void Pass() {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [this] { return open_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool open_ = false;
};

inline constexpr wchar_t kLaunchProject[] = L"{A1000000-0000-0000-0000-00000000000A}";
inline constexpr wchar_t kEmptyProject[] = L"{B2000000-0000-0000-0000-00000000000B}";

}  // namespace CorvantiPellora::Tocsinet::Testing
