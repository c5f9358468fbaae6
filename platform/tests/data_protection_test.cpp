/*
 * Tests DataProtection against a private data folder: SetUp makes a fresh temporary root and
 * points XDG_DATA_HOME at its "data" child, so the default key file falls under it, and TearDown
 * removes it all. The tests cover a round trip and what it leaves on disk, text that Unprotect
 * must return unchanged, a key at another path, spoilt key files, and a key folder that cannot be
 * made.
 */
#include "platform/data_protection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "common/win32_exception.h"

namespace CorvantiPellora::Platform {
namespace {

class DataProtectionTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "cp-protect-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkdtemp rewrites the XXXXXX in place, so it needs this writable, null-terminated copy of the
    // pattern.
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    root_ = name.data();
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("XDG_DATA_HOME");
    std::filesystem::remove_all(root_);
  }

  // lstat reports a link's own mode rather than its target's; the mask keeps the permission,
  // setuid and sticky bits.
  static unsigned Mode(const std::filesystem::path& path) {
    struct stat info{};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }

  std::filesystem::path root_;
};

TEST_F(DataProtectionTest, RoundTripMakesAPrivateKeyUnderTheDataFolder) {
  const std::filesystem::path keyFile = root_ / "data/Corvanti/CorvantiPellora/data_protection.key";
  EXPECT_EQ(DataProtection::DefaultKeyFile(), keyFile);

  const DataProtection protection;
  // Mixes non-ASCII letters, a character outside the Basic Multilingual Plane and markup
  // characters, so the round trip exercises the text conversion.
  const std::wstring password = L"pässwörd \u20AC \U0001F511 <&>";
  const std::wstring stored = protection.Protect(password);
  EXPECT_TRUE(DataProtection::HasProtectedForm(stored));
  EXPECT_EQ(stored.find(L"pässw"), std::wstring::npos);
  // The stored form must be printable ASCII without spaces.
  for (const wchar_t c : stored) EXPECT_TRUE(c > 0x20 && c < 0x7F) << "not plain ASCII text";
  EXPECT_EQ(protection.Unprotect(stored), password);
  EXPECT_EQ(DataProtection().Unprotect(stored), password);
  // A fresh nonce every time: equal passwords do not show as equal text.
  EXPECT_NE(protection.Protect(password), stored);
  // An empty secret must survive the round trip as well.
  EXPECT_EQ(protection.Unprotect(protection.Protect(L"")), L"");

  EXPECT_EQ(std::filesystem::file_size(keyFile), 32u);
  EXPECT_EQ(Mode(keyFile), 0600u);
  EXPECT_EQ(Mode(root_ / "data/Corvanti/CorvantiPellora"), 0700u);
  EXPECT_EQ(Mode(root_ / "data/Corvanti"), 0700u);
  // Only the key itself is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(keyFile.parent_path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(DataProtectionTest, TextThatIsNotAValidProtectedFormReadsAsPlainText) {
  const DataProtection protection;
  const std::wstring stored = protection.Protect(L"secret");
  std::wstring tampered = stored;
  // Swaps between 'A' and 'B', so the character always changes.
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == L'A' ? L'B' : L'A';
  // Each of these, whether plain text, a bare or malformed prefix, bad base64, a tampered or cut
  // payload, or a prefix in another case, must come back exactly as given.
  const std::wstring cases[] = {
      L"",
      L"plain password",
      L"cpprot1",
      L"cpprot1:",
      L"cpprot1:not base64!",
      L"cpprot1:AAAA",
      L"cpprot1:" + std::wstring(60, L'A'),
      tampered,
      stored.substr(0, stored.size() - 4),
      L"CPPROT1:" + stored.substr(8),
  };
  for (const std::wstring& text : cases) {
    SCOPED_TRACE(testing::Message() << "length " << text.size());
    EXPECT_EQ(protection.Unprotect(text), text);
  }
}

TEST_F(DataProtectionTest, AnotherKeyOrNoKeyLeavesTheTextAsItIs) {
  const std::wstring stored = DataProtection().Protect(L"secret");
  const DataProtection otherUser(root_ / "other" / "key");
  // A key at another path cannot open this text, and the failed attempt must not create that key.
  EXPECT_EQ(otherUser.Unprotect(stored), stored);
  EXPECT_FALSE(std::filesystem::exists(root_ / "other")) << "reading never makes a key";

  // Protect creates the other key; text protected with the first key still stays as it is.
  otherUser.Protect(L"x");
  EXPECT_EQ(otherUser.Unprotect(stored), stored);
}

TEST_F(DataProtectionTest, UnusableKeyFileFailsProtectAndNeverGivesTheSecretBack) {
  const std::filesystem::path keyFile = DataProtection::DefaultKeyFile();
  const std::wstring stored = DataProtection().Protect(L"secret");

  struct Case {
    const char* name;
    void (*spoil)(const std::filesystem::path& keyFile, const std::filesystem::path& root);
  };
  const Case cases[] = {
      {"short key",
       [](const std::filesystem::path& key, const std::filesystem::path&) {
         std::filesystem::resize_file(key, 16);
       }},
      {"link to a key",
       [](const std::filesystem::path& key, const std::filesystem::path& root) {
         std::ofstream(root / "elsewhere") << std::string(32, 'k');
         std::filesystem::remove(key);
         std::filesystem::create_symlink(root / "elsewhere", key);
       }},
      {"folder in place of the key",
       [](const std::filesystem::path& key, const std::filesystem::path&) {
         std::filesystem::remove(key);
         std::filesystem::create_directory(key);
       }},
  };
  for (const Case& spoilt : cases) {
    SCOPED_TRACE(spoilt.name);
    // Each case starts from a freshly made, valid key before spoiling it.
    std::filesystem::remove_all(keyFile);
    DataProtection().Protect(L"make the key");
    spoilt.spoil(keyFile, root_);
    try {
      DataProtection().Protect(L"secret");
      ADD_FAILURE() << "no exception";
    } catch (const CPCommon::Win32Exception&) {
    }
    // Even with the key spoilt, Unprotect hands back the stored text and never the secret.
    EXPECT_EQ(DataProtection().Unprotect(stored), stored);
  }
}

TEST_F(DataProtectionTest, KeyFolderThatCannotBeMadeFailsProtect) {
  // A plain file sits where XDG_DATA_HOME points, so the key folder cannot be made beneath it.
  std::ofstream(root_ / "data") << "a file where the folder should be";
  try {
    DataProtection().Protect(L"secret");
    FAIL() << "no exception";
  } catch (const CPCommon::Win32Exception& error) {
    EXPECT_EQ(error.code(), static_cast<std::uint32_t>(ENOTDIR));
  }
}

}  // namespace
}  // namespace CorvantiPellora::Platform
