/*
 * File and environment helpers shared by the vigilor tests. They redirect the home, config and
 * temp variables into a test folder, read and write whole files as raw bytes, load fixtures from
 * CP_TEST_DATA_DIR and fill their "@NAME@" markers. They also build host documents through
 * StorageLib with UTF-16LE entries. WriteFixtureDocument chains Fixture, Substitute and
 * WriteDocument to produce the standard two-project document.
 */
#include "vigilor/tests/test_support.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "common/text_conversion.h"
#include "storage/storage.h"

namespace CorvantiPellora::Tocsinet::Testing {

void UseFolderAsHome(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder / "config");
  std::filesystem::create_directories(folder / "temp");
  // Overwrite is 1, so values left by an earlier test are replaced; the change affects the whole
  // process.
  setenv("HOME", folder.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
  setenv("CORVANTI_TEMP_DIR", (folder / "temp").c_str(), 1);
}

std::string ReadTextFile(const std::filesystem::path& path) {
  // Binary mode keeps the bytes exactly as stored, so tests can compare file text byte for byte.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path.string());
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteTextFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Checked after the write, so both a file that will not open and a failed write throw.
  if (!out) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

std::string Fixture(const std::string& name) {
  return ReadTextFile(std::filesystem::path(CP_TEST_DATA_DIR) / name);
}

std::string Substitute(std::string text, const std::map<std::string, std::string>& values) {
  // Markers with no entry in values are left in the text as they are.
  for (const auto& [name, value] : values) {
    const std::string marker = "@" + name + "@";
    // The search resumes after the inserted value, so a value is never rescanned. With text
    // "@A@@A@" and A = "x", the first replace gives "x@A@", the next search starts at 1 and finds
    // the second marker, and the result is "xx".
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size())) {
      text.replace(at, marker.size(), value);
    }
  }
  return text;
}

void WriteDocument(const std::filesystem::path& path, const std::map<std::wstring, std::string>& entries) {
  std::error_code ignored;
  // The error_code form means a missing file is no error, and Storage always starts from a new
  // file.
  std::filesystem::remove(path, ignored);
  StorageLib::Storage storage(path);
  for (const auto& [entry, text] : entries) {
    // UTF-8 is widened first, then encoded as UTF-16LE bytes for the entry.
    const std::string bytes = CPCommon::WideToUtf16Le(CPCommon::Utf8ToWide(text));
    storage.WriteFile(std::vector<char>(bytes.begin(), bytes.end()), entry);
  }
}

void WriteFixtureDocument(const std::filesystem::path& path, std::map<std::string, std::string> values) {
  // A caller's SKETCH_ALARM wins; only the Launch project's text is substituted, and the other two
  // entries are used as stored.
  values.try_emplace("SKETCH_ALARM", "Sketch it");
  WriteDocument(path, {
                          {L"Solution.xml", Fixture("fixture_solution.xml")},
                          {std::wstring(kLaunchProject) + L".xml", Substitute(Fixture("fixture_project_a.xml"), values)},
                          {std::wstring(kEmptyProject) + L".xml", Fixture("fixture_project_b.xml")},
                      });
}

}  // namespace CorvantiPellora::Tocsinet::Testing
