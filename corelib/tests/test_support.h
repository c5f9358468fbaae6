#pragma once

#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/guid.h"
#include "common/text_conversion.h"
#include "corelib/document_archive.h"

namespace CorvantiPellora::CPCoreLib::testing {

// Fixtures are UTF-8 text; document entries are UTF-16LE.
inline std::string ReadFixtureText(const std::string& name) {
  std::ifstream file(std::string(CP_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  if (!file) throw std::runtime_error("missing fixture " + name);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

inline std::vector<char> EntryFromUtf8(const std::string& utf8) {
  const std::string bytes = CPCommon::WideToUtf16Le(CPCommon::Utf8ToWide(utf8));
  return std::vector<char>(bytes.begin(), bytes.end());
}

inline std::vector<char> FixtureEntry(const std::string& name) { return EntryFromUtf8(ReadFixtureText(name)); }

// text with the first occurrence of from replaced; fails the test when from is
// missing, so a fixture edit cannot silently turn a case into a no-op.
inline std::string ReplaceFirst(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << "missing in fixture: " << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

template <class T>
T ReadFixture(const std::string& name, const char* root) {
  T value;
  ReadDocumentEntry(FixtureEntry(name), root, value);
  return value;
}

// The message of the exception that reading entry throws, or "" when it does not.
template <class T>
std::string ReadError(const std::vector<char>& entry, const char* root) {
  T value;
  try {
    ReadDocumentEntry(entry, root, value);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

template <class T>
std::string ReadErrorUtf8(const std::string& utf8, const char* root) {
  return ReadError<T>(EntryFromUtf8(utf8), root);
}

inline CPCommon::Guid G(const wchar_t* text) {
  const auto guid = CPCommon::GuidFromString(text);
  if (!guid) throw std::runtime_error("bad test GUID");
  return *guid;
}

}  // namespace CorvantiPellora::CPCoreLib::testing
