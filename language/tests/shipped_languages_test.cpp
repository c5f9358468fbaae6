/*
 * Checks the language files that ship in the program folder rather than test data. They must list
 * English first with usable first formats, and English must hold non-blank texts for every key in
 * vigilor_keys.txt. A separate probe program, copied into a folder path longer than 480
 * characters, must still find its texts there. The probe is started with posix_spawn and its
 * standard output is captured through a file.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/program_folder.h"
#include "common/text_conversion.h"
#include "language/language_manager.h"
#include "language/tests/language_test_support.h"

namespace CorvantiPellora::LanguageLib {
namespace {

using Peer = LanguageManagerTestPeer;
using testing_support::TempFolder;

LanguageManager& Manager() { return LanguageManager::Instance(); }

// Reads one key per line and skips empty lines and lines that start with '#'. A missing file gives
// an empty vector, which the ASSERT_GE on its size then catches.
std::vector<std::wstring> VigilorKeys() {
  std::ifstream file(std::string(CP_TEST_DATA_DIR) + "/vigilor_keys.txt");
  std::vector<std::wstring> keys;
  for (std::string line; std::getline(file, line);) {
    if (!line.empty() && line[0] != '#') {
      keys.push_back(CPCommon::Utf8ToWide(line));
    }
  }
  return keys;
}

bool IsBlank(const std::wstring& text) {
  // An empty text counts as blank because all_of holds on an empty range.
  return std::all_of(text.begin(), text.end(), [](wchar_t c) { return c == L' ' || c == L'\t'; });
}

TEST(ShippedLanguages, TheProgramFolderHoldsEnglishAndTheFirstFormats) {
  // Init with no argument reads the folder installed beside the program, not the test data.
  Manager().Init();
  ASSERT_FALSE(Peer::Languages().empty());
  EXPECT_EQ(Peer::Languages().front(), (LanguageInfo{1, L"English", L"English", L"english.xml"}));
  EXPECT_TRUE(Manager().SetFormats(1, 1));
  EXPECT_TRUE(Manager().SetLanguage(1));
}

TEST(ShippedLanguages, EnglishHasATextForEveryKeyVigilorLooksUp) {
  const std::vector<std::wstring> keys = VigilorKeys();
  // The lower bound catches a key file that is missing or cut short; without it the loop would
  // pass with nothing checked.
  ASSERT_GE(keys.size(), 36u);
  Manager().Init();
  ASSERT_TRUE(Manager().SetLanguage(1));
  for (const std::wstring& key : keys) {
    SCOPED_TRACE(CPCommon::WideToUtf8(key));
    const auto found = Peer::Texts().find(key);
    ASSERT_NE(found, Peer::Texts().end());
    EXPECT_FALSE(IsBlank(found->second));
  }
}

// The program's folder has no length limit: a program installed deep down still
// finds its texts. The probe is copied there with the shipped files and run.
TEST(ShippedLanguages, AProgramInALongFolderFindsItsTexts) {
  TempFolder root;
  std::filesystem::path folder = root.path();
  // Adds four segments of 120 characters each ('k' through 'n'), which is 480 characters, so with
  // the temporary root and the separators the path passes the check below.
  for (int i = 0; i < 4; ++i) {
    folder /= std::string(120, static_cast<char>('k' + i));
  }
  ASSERT_GT(folder.native().size(), 480u);
  std::filesystem::create_directories(folder / "languages");
  std::filesystem::copy(CPCommon::ProgramFolder() / "languages", folder / "languages");
  const std::filesystem::path probe = folder / "language_folder_probe";
  std::filesystem::copy_file(CPCommon::ProgramFolder() / "language_folder_probe", probe);
  const std::filesystem::path output = root.path() / "output.txt";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Sends the child's standard output to output.txt under the short root, so the captured text is
  // read from a short path.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string programName = probe.string();
  char* arguments[] = {programName.data(), nullptr};
  // The child gets an empty environment, so it must find its texts from its own location and not
  // from variables.
  char* environment[] = {nullptr};
  pid_t child = 0;
  const int spawned =
      posix_spawn(&child, probe.c_str(), &actions, nullptr, arguments, environment);
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(spawned, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(output);
  const std::string printed{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Compared without a trailing newline, so the probe must print exactly this text.
  EXPECT_EQ(printed, "Vigilor");
}

}  // namespace
}  // namespace CorvantiPellora::LanguageLib
