/*
 * Tests RegistryStore, which keeps each registry root in a text file of sections "[key path]" and
 * lines "name=type:data". Text values use sz and numbers use dword, which is written back as eight
 * hex digits. It checks where each root's file lives and its mode, exact round trips of names and
 * data, case-blind matching that keeps the first spelling, and refusal of paths, names and text
 * the file cannot give back. It also covers damaged files (reported, then set aside by the next
 * write), size limits, writers in two processes, Edit as one all-or-nothing write with a step
 * after it, and memory bounds for large files.
 */
#include "platform/registry_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/file_replacement.h"
#include "common/text_conversion.h"
#include "common/tests/child_peak_memory.h"
#include "platform/tests/child_process.h"
#include "platform/tests/registry_store_fixture.h"
#include "platform/tests/scoped_variable.h"

namespace CorvantiPellora::Platform {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t kLanguageKey[] = L"Software\\Corvanti\\Corvanti Pellora\\LanguageLib";
constexpr wchar_t kClassKey[] = L"CLSID\\{F29C461C-6F0E-4CF9-B290-997F4000528A}";

// FileOf takes each root's folder from its environment variable. A relative value is ignored.
// Without a variable, the user root falls back to XDG_CONFIG_HOME/Corvanti/registry and the other
// roots fall back to /etc/xdg/Corvanti/registry.
TEST_F(RegistryStoreTest, EachRootHasItsOwnFileWhereTheVariablesSay) {
  EXPECT_EQ(RegistryStore::FileOf(RegistryRoot::kCurrentUser), base_ / "hkcu" / "HKEY_CURRENT_USER.ini");
  EXPECT_EQ(RegistryStore::FileOf(RegistryRoot::kLocalMachine), base_ / "hklm" / "HKEY_LOCAL_MACHINE.ini");
  EXPECT_EQ(RegistryStore::FileOf(RegistryRoot::kClassesRoot), base_ / "hkcr" / "HKEY_CLASSES_ROOT.ini");
  {
    ScopedVariable user("CORVANTI_REGISTRY_HKCU", "relative/is/ignored");
    ScopedVariable machine("CORVANTI_REGISTRY_HKLM", nullptr);
    ScopedVariable classes("CORVANTI_REGISTRY_HKCR", nullptr);
    ScopedVariable config("XDG_CONFIG_HOME", (base_ / "config").c_str());
    EXPECT_EQ(RegistryStore::FileOf(RegistryRoot::kCurrentUser),
              base_ / "config" / "Corvanti" / "registry" / "HKEY_CURRENT_USER.ini");
    EXPECT_EQ(RegistryStore::FileOf(RegistryRoot::kLocalMachine),
              fs::path("/etc/xdg/Corvanti/registry/HKEY_LOCAL_MACHINE.ini"));
    EXPECT_EQ(RegistryStore::FileOf(RegistryRoot::kClassesRoot),
              fs::path("/etc/xdg/Corvanti/registry/HKEY_CLASSES_ROOT.ini"));
  }

  // Back under the fixture's variables, the two roots are separate files: a key created in the
  // user root is not found in the machine root.
  RegistryStore user(RegistryRoot::kCurrentUser);
  RegistryStore machine(RegistryRoot::kLocalMachine);
  ASSERT_EQ(user.CreateKey(kLanguageKey), RegistryStore::kSuccess);
  EXPECT_EQ(machine.OpenKey(kLanguageKey), RegistryStore::kFileNotFound);
  ASSERT_EQ(machine.CreateKey(L"Software"), RegistryStore::kSuccess);
  struct stat state {};
  ASSERT_EQ(::stat(user.file().c_str(), &state), 0);
  // The user root's file is private (0600), while the machine root's is readable by everyone
  // (0644).
  EXPECT_EQ(state.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(machine.file().c_str(), &state), 0);
  EXPECT_EQ(state.st_mode & 0777, 0644u);
}

// The file must carry its final mode from the moment it is renamed into place. The watch must
// therefore see exactly one IN_MOVED_TO and no IN_ATTRIB, which would mean a chmod after the
// rename.
TEST_F(RegistryStoreTest, EachRootsFileHasItsModeFromTheMomentItAppears) {
  struct Case {
    RegistryRoot root;
    unsigned int mode;
  };
  const Case cases[] = {{RegistryRoot::kLocalMachine, 0644}, {RegistryRoot::kClassesRoot, 0644},
                        {RegistryRoot::kCurrentUser, 0600}};
  for (const Case& c : cases) {
    RegistryStore store(c.root);
    SCOPED_TRACE(store.file().string());
    // The first write makes the folder, which must exist before inotify can watch it.
    ASSERT_EQ(store.CreateKey(L"Software"), RegistryStore::kSuccess);  // makes the folder
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, store.file().parent_path().c_str(), IN_MOVED_TO | IN_ATTRIB), 0);
    ASSERT_EQ(store.SetValue(L"Software", L"Look", std::uint32_t{3}), RegistryStore::kSuccess);
    // Every event of the write has been queued by the time it returns.
    std::vector<std::string> events;
    alignas(inotify_event) char buffer[4096];
    // The watch is non-blocking, so reading stops when the queue is empty (read returns -1) rather
    // than waiting.
    for (ssize_t count; (count = ::read(watch, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < count;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && event->name == store.file().filename().string()) {
          events.push_back((event->mask & IN_MOVED_TO) != 0 ? "moved in" : "mode changed");
        }
        // Each event record is variable-length, a fixed header followed by len bytes of name, so
        // the offset moves by both.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    ::close(watch);
    EXPECT_EQ(events, std::vector<std::string>{"moved in"}) << "a chmod after the rename shows 0600 meanwhile";
    struct stat state {};
    ASSERT_EQ(::stat(store.file().c_str(), &state), 0);
    // Masking with 07777 rather than 0777 also checks that no setuid, setgid or sticky bit is set.
    EXPECT_EQ(state.st_mode & 07777, c.mode);
  }
}

// Each case stresses the text format. "@" must stay distinct from the default value "".
// Separators, "%", "[" and ";" appear inside names, data and key paths. There are blanks at both
// ends, control characters, an embedded zero and characters beyond the BMP. All must read back
// with the same type and content.
TEST_F(RegistryStoreTest, ValuesKeepTheirTypeAndEveryCharacter) {
  struct Case {
    const wchar_t* key;
    const wchar_t* name;
    RegistryData data;
  };
  const Case cases[] = {
      {kLanguageKey, L"ActiveLanguageValue", std::uint32_t{1}},
      {kLanguageKey, L"Largest", std::uint32_t{0xFFFFFFFF}},
      {kLanguageKey, L"Zero", std::uint32_t{0}},
      {kLanguageKey, L"Empty", std::wstring()},
      {kClassKey, L"", std::wstring(L"CoAddin Class")},
      {kClassKey, L"@", std::wstring(L"not the default value")},
      {kClassKey, L"AppID", std::wstring(L"{69FCA13B-8367-4443-8E40-C7AF265715DD}")},
      {L"Chimlet.CoAddin.1\\CLSID", L"", std::wstring(L"{F29C461C-6F0E-4CF9-B290-997F4000528A}")},
      {L"Odd ] [key] %41 = ;#", L"a=b", std::wstring(L"x=y==z")},
      {L"Odd ] [key] %41 = ;#", L"[section]", std::wstring(L"[section]")},
      {L"Odd ] [key] %41 = ;#", L";comment", std::wstring(L"; not a comment\n[nor a section]")},
      {L"Odd ] [key] %41 = ;#", L"#%25", std::wstring(L"%25 %%")},
      {L" blanks ", L" name ", std::wstring(L"  both ends  ")},
      {L"Text", L"lines", std::wstring(L"one\r\ntwo\nthree\r\tend\x01\x7f")},
      {L"Text", L"zero", std::wstring(L"before\0after", 12)},
      {L"Gr\u00fc\u00dfe \u4e2d\u6587", L"\u00e9t\u00e9", std::wstring(L"\u00c4rger \u4e2d\u6587 \U0001F600")},
  };
  {
    // The writing store goes out of scope, so the reads below come from a fresh store that can
    // only know what is in the file.
    RegistryStore store(RegistryRoot::kCurrentUser);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::PrintToString(std::wstring(c.key) + L" / " + c.name));
      ASSERT_EQ(store.CreateKey(c.key), RegistryStore::kSuccess);
      ASSERT_EQ(store.SetValue(c.key, c.name, c.data), RegistryStore::kSuccess);
    }
  }
  const RegistryStore store(RegistryRoot::kCurrentUser);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.key) + L" / " + c.name));
    RegistryData read;
    ASSERT_EQ(store.QueryValue(c.key, c.name, read), RegistryStore::kSuccess);
    EXPECT_EQ(RegistryType(read), RegistryType(c.data));
    EXPECT_EQ(read, c.data);
  }
}

// The hand-written sample from CP_TEST_DATA_DIR is copied in byte for byte, then read through a
// fresh store.
TEST_F(RegistryStoreTest, AHandWrittenFileReads) {
  const fs::path file = RegistryStore::FileOf(RegistryRoot::kCurrentUser);
  WriteBytes(file, ReadBytes(fs::path(CP_TEST_DATA_DIR) / "registry_store" / "HKEY_CURRENT_USER.ini"));
  const RegistryStore store(RegistryRoot::kCurrentUser);
  const std::wstring addIn = std::wstring(kClassKey) + L"\\InprocServer32";
  struct Case {
    std::wstring key;
    const wchar_t* name;
    RegistryData data;
  };
  const Case cases[] = {
      {kLanguageKey, L"ActiveLanguageValue", std::uint32_t{2}},
      {kLanguageKey, L"ActiveDateFormat", std::uint32_t{0xFFFFFFFF}},  // the later line wins
      {kLanguageKey, L"ActiveTimeFormat", std::wstring(L"4")},
      {addIn, L"", std::wstring(L"/opt/Corvanti Pellora/libChimlet.so")},
      {addIn, L"ThreadingModel", std::wstring(L"Apartment")},
      {addIn, L"@", std::wstring(L"a value named at")},
      {addIn, L"Note", std::wstring(L"line one\nline two = 50% Gr\u00fc\u00dfe")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.key + L" / " + c.name));
    RegistryData read;
    ASSERT_EQ(store.QueryValue(c.key, c.name, read), RegistryStore::kSuccess);
    EXPECT_EQ(read, c.data);
  }
  std::vector<std::wstring> names;
  ASSERT_EQ(store.EnumerateValues(kLanguageKey, names), RegistryStore::kSuccess);
  // Values enumerate in the order they appear in the file, not sorted.
  EXPECT_EQ(names, (std::vector<std::wstring>{L"ActiveLanguageValue", L"ActiveDateFormat", L"ActiveTimeFormat"}));
  ASSERT_EQ(store.EnumerateSubkeys(L"", names), RegistryStore::kSuccess);
  // The empty path is the root, whose subkeys come in file order.
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Software", L"CLSID"}));
}

// Sections [Key] and [KEY] are the same key, so their lines merge. Name and NAME are one value
// that keeps its first spelling and position but takes the last data. A line starting "@" is the
// default value, which enumerates as "". After any write, the file is rewritten with one section
// per key, and dword:3 becomes dword:00000003.
TEST_F(RegistryStoreTest, AValueWrittenTwiceInAFileKeepsItsFirstSpellingAndLastData) {
  RegistryStore store(RegistryRoot::kCurrentUser);
  WriteBytes(store.file(), "[Key]\nName=sz:first\n@=dword:1\n[other]\nName=sz:elsewhere\n[KEY]\nNAME=sz:last\nmore=dword:2\n"
                           "@=dword:3\n");
  RegistryData data;
  ASSERT_EQ(store.QueryValue(L"key", L"name", data), RegistryStore::kSuccess);
  EXPECT_EQ(data, RegistryData(std::wstring(L"last")));
  ASSERT_EQ(store.QueryValue(L"key", L"", data), RegistryStore::kSuccess);
  EXPECT_EQ(data, RegistryData(std::uint32_t{3}));
  ASSERT_EQ(store.QueryValue(L"other", L"name", data), RegistryStore::kSuccess);
  EXPECT_EQ(data, RegistryData(std::wstring(L"elsewhere")));
  std::vector<std::wstring> names;
  ASSERT_EQ(store.EnumerateValues(L"Key", names), RegistryStore::kSuccess);
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Name", L"", L"more"}));
  ASSERT_EQ(store.SetValue(L"other", L"x", std::uint32_t{4}), RegistryStore::kSuccess);
  EXPECT_EQ(ReadBytes(store.file()),
            "[Key]\nName=sz:last\n@=dword:00000003\nmore=dword:00000002\n[other]\nName=sz:elsewhere\nx=dword:00000004\n");
}

TEST_F(RegistryStoreTest, ValueNamesWhoseHashesCollideStayApart) {
  // Pairs found by a search for collisions of the hash by which the reader finds a name
  // written twice, which covers the key's index (1 and 2 for the first two keys of a
  // file) and the folded name: one pair of the first key with the second's, one pair
  // both of the first key. The first key's 40 values put its name far past the second
  // key's values, where the reader once looked for it.
  const std::wstring firstKeys = L"\u7C2B\u7060\u8363\u80E4\u4E48";
  const std::wstring secondKeys = L"\u79BC\u84C8\u892F\u67BD\u4E15";
  const std::wstring oneOfTwo = L"\u7220\u6EB7\u7B0E\u538F\u4E57";
  const std::wstring otherOfTwo = L"\u8516\u8287\u4E90\u715A\u4E0A";
  std::vector<std::pair<std::wstring, RegistryData>> first;
  for (std::uint32_t i = 0; i < 40; ++i) first.emplace_back(L"v" + std::to_wstring(i), i);
  first.emplace_back(firstKeys, std::wstring(L"first key"));
  first.emplace_back(oneOfTwo, std::wstring(L"one of two"));
  first.emplace_back(otherOfTwo, std::wstring(L"other of two"));
  const std::vector<std::pair<std::wstring, RegistryData>> second{{L"v", std::wstring(L"x")},
                                                                  {secondKeys, std::wstring(L"second key")}};
  // Builds a hand-written section. Numbers are written with %X, without the eight-digit padding
  // the store writes, which the reader must also accept.
  const auto section = [](const std::string& name, const std::vector<std::pair<std::wstring, RegistryData>>& values) {
    std::string text = "[" + name + "]\n";
    for (const auto& [value, data] : values) {
      char number[16];
      if (const auto* words = std::get_if<std::wstring>(&data); words != nullptr) {
        text += CPCommon::WideToUtf8(value) + "=sz:" + CPCommon::WideToUtf8(*words) + "\n";
      } else {
        std::snprintf(number, sizeof number, "%X", std::get<std::uint32_t>(data));
        text += CPCommon::WideToUtf8(value) + "=dword:" + number + "\n";
      }
    }
    return text;
  };
  const auto readsBack = [&](const RegistryStore& store) {
    // Each key must enumerate its values in the order given, and each name must query its own
    // data.
    for (const auto& [key, values] : {std::pair{L"A", first}, std::pair{L"B", second}}) {
      SCOPED_TRACE(CPCommon::WideToUtf8(key));
      std::vector<std::wstring> names;
      ASSERT_EQ(store.EnumerateValues(key, names), RegistryStore::kSuccess);
      std::vector<std::wstring> expected;
      for (const auto& [name, data] : values) {
        expected.push_back(name);
        RegistryData read;
        EXPECT_EQ(store.QueryValue(key, name, read), RegistryStore::kSuccess);
        EXPECT_EQ(read, data);
      }
      EXPECT_EQ(names, expected);
    }
  };
  for (const bool byHand : {true, false}) {
    SCOPED_TRACE(byHand ? "a file written by hand" : "values set one by one");
    RegistryStore store(RegistryRoot::kCurrentUser);
    // The loop runs twice in the same folder, so the first pass's file is removed before the
    // second pass writes.
    fs::remove(store.file());
    if (byHand) {
      WriteBytes(store.file(), section("A", first) + section("B", second));
    } else {
      ASSERT_EQ(store.CreateKey(L"A"), RegistryStore::kSuccess);
      ASSERT_EQ(store.CreateKey(L"B"), RegistryStore::kSuccess);
      for (const auto& [name, data] : first) ASSERT_EQ(store.SetValue(L"A", name, data), RegistryStore::kSuccess);
      for (const auto& [name, data] : second) ASSERT_EQ(store.SetValue(L"B", name, data), RegistryStore::kSuccess);
    }
    readsBack(store);
    // Written again and read again, the names still do not meet.
    ASSERT_EQ(store.CreateKey(L"C"), RegistryStore::kSuccess);
    readsBack(store);
    // No copy was kept, so the reader never took the file for damaged.
    EXPECT_TRUE(store.KeptDamagedCopies().empty());
  }
}

// Worked output: a value named "@" is written as %40 so it is not read as the default, which is
// written as "@". A newline in data becomes %0A and "%" becomes %25, while "=" inside data stays
// as it is. 26 becomes dword:0000001A.
TEST_F(RegistryStoreTest, TheWrittenFileIsPlainText) {
  RegistryStore store(RegistryRoot::kClassesRoot);
  ASSERT_EQ(store.CreateKey(L"AppID\\Chimlet.DLL"), RegistryStore::kSuccess);
  ASSERT_EQ(store.SetValue(L"AppID\\Chimlet.DLL", L"AppID", std::wstring(L"{69FCA13B}")), RegistryStore::kSuccess);
  ASSERT_EQ(store.SetValue(L"AppID\\Chimlet.DLL", L"", std::wstring(L"a=b\n50%")), RegistryStore::kSuccess);
  ASSERT_EQ(store.SetValue(L"AppID", L"@", std::uint32_t{26}), RegistryStore::kSuccess);
  EXPECT_EQ(ReadBytes(store.file()),
            "[AppID]\n%40=dword:0000001A\n[AppID\\Chimlet.DLL]\nAppID=sz:{69FCA13B}\n@=sz:a=b%0A50%25\n");
}

// Matching ignores case, including non-ASCII letters such as Ä and ä. created reports whether the
// call made the key, and the second spelling finds the first key instead of making another.
TEST_F(RegistryStoreTest, NamesMatchWithoutRegardToCaseAndKeepTheirFirstSpelling) {
  RegistryStore store(RegistryRoot::kCurrentUser);
  bool created = false;
  ASSERT_EQ(store.CreateKey(L"Software\\Corvanti\\\u00c4rger", &created), RegistryStore::kSuccess);
  EXPECT_TRUE(created);
  ASSERT_EQ(store.CreateKey(L"SOFTWARE\\corvanti\\\u00e4RGER", &created), RegistryStore::kSuccess);
  EXPECT_FALSE(created);
  ASSERT_EQ(store.CreateKey(L"software\\CORVANTI\\New", &created), RegistryStore::kSuccess);
  EXPECT_TRUE(created);
  std::vector<std::wstring> names;
  ASSERT_EQ(store.EnumerateSubkeys(L"sOfTwArE", names), RegistryStore::kSuccess);
  EXPECT_EQ(names, std::vector<std::wstring>{L"Corvanti"});
  ASSERT_EQ(store.EnumerateSubkeys(L"Software\\Corvanti", names), RegistryStore::kSuccess);
  // Subkeys come in creation order, with the spelling they were first made with.
  EXPECT_EQ(names, (std::vector<std::wstring>{L"\u00c4rger", L"New"}));

  ASSERT_EQ(store.SetValue(L"software\\corvanti", L"ApplicationLook", std::uint32_t{32831}), RegistryStore::kSuccess);
  // Setting the value again in another case replaces its data without adding a second name.
  ASSERT_EQ(store.SetValue(L"SOFTWARE\\CORVANTI", L"APPLICATIONLOOK", std::uint32_t{32826}), RegistryStore::kSuccess);
  ASSERT_EQ(store.EnumerateValues(L"Software\\Corvanti", names), RegistryStore::kSuccess);
  EXPECT_EQ(names, std::vector<std::wstring>{L"ApplicationLook"});
  RegistryData read;
  ASSERT_EQ(store.QueryValue(L"Software\\Corvanti", L"applicationlook", read), RegistryStore::kSuccess);
  EXPECT_EQ(read, RegistryData(std::uint32_t{32826}));
  EXPECT_EQ(store.DeleteValue(L"SOFTWARE\\Corvanti", L"ApplicationLOOK"), RegistryStore::kSuccess);
  EXPECT_EQ(store.QueryValue(L"Software\\Corvanti", L"ApplicationLook", read), RegistryStore::kFileNotFound);
  EXPECT_EQ(store.DeleteKey(L"software\\corvanti\\\u00e4rger"), RegistryStore::kSuccess);
  EXPECT_EQ(store.OpenKey(L"Software\\Corvanti\\\u00c4rger"), RegistryStore::kFileNotFound);
}

// Every call that needs a missing key or value answers kFileNotFound. Each case runs twice, once
// before the file exists and once after it has one key and one value.
TEST_F(RegistryStoreTest, MissingKeysAndValuesAnswerFileNotFound) {
  RegistryStore store(RegistryRoot::kCurrentUser);
  RegistryData read;
  std::vector<std::wstring> names;
  struct Case {
    const char* what;
    std::function<std::int32_t()> call;
  };
  const Case cases[] = {
      {"open", [&] { return store.OpenKey(kLanguageKey); }},
      {"query in a missing key", [&] { return store.QueryValue(kLanguageKey, L"ActiveLanguageValue", read); }},
      {"query a missing value", [&] { return store.QueryValue(L"Software", L"ActiveLanguageValue", read); }},
      {"query a missing default value", [&] { return store.QueryValue(L"Software", L"", read); }},
      {"set in a missing key", [&] { return store.SetValue(kLanguageKey, L"x", std::uint32_t{1}); }},
      {"delete a missing value", [&] { return store.DeleteValue(L"Software", L"x"); }},
      {"delete a missing key", [&] { return store.DeleteKey(kLanguageKey); }},
      {"delete a missing tree", [&] { return store.DeleteTree(L"Software\\Corvanti"); }},
      {"list a missing key's subkeys", [&] { return store.EnumerateSubkeys(kLanguageKey, names); }},
      {"list a missing key's values", [&] { return store.EnumerateValues(kLanguageKey, names); }},
  };
  for (const bool withFile : {false, true}) {
    if (withFile) {
      ASSERT_EQ(store.CreateKey(L"Software"), RegistryStore::kSuccess);
      ASSERT_EQ(store.SetValue(L"Software", L"y", std::wstring(L"kept")), RegistryStore::kSuccess);
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (withFile ? " with a file" : " without a file"));
      EXPECT_EQ(c.call(), RegistryStore::kFileNotFound);
      // A failing call never creates the file, and never removes the one that exists.
      EXPECT_EQ(fs::exists(store.file()), withFile);
    }
  }
  EXPECT_EQ(store.QueryValue(L"Software", L"y", read), RegistryStore::kSuccess);
  EXPECT_EQ(store.OpenKey(L""), RegistryStore::kSuccess) << "the root always exists";
}

// A path must have no empty component, so a leading, trailing or doubled backslash gives
// kBadPathname. A component of 256 characters or a depth of 513 levels gives kInvalidParameter.
TEST_F(RegistryStoreTest, BadKeyPathsAreRefused) {
  RegistryStore store(RegistryRoot::kCurrentUser);
  std::wstring deep = L"k";
  // One "k" plus 512 more "\k" makes 513 levels, one past the limit.
  for (int level = 1; level < 513; ++level) deep += L"\\k";
  struct Case {
    std::wstring path;
    std::int32_t code;
  };
  const Case cases[] = {
      {L"\\Software", RegistryStore::kBadPathname},
      {L"Software\\", RegistryStore::kBadPathname},
      {L"Software\\\\Corvanti", RegistryStore::kBadPathname},
      {std::wstring(256, L'n'), RegistryStore::kInvalidParameter},
      {deep, RegistryStore::kInvalidParameter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.path.substr(0, 40)));
    EXPECT_EQ(store.CreateKey(c.path), c.code);
    EXPECT_EQ(store.OpenKey(c.path), c.code);
  }
  // Worked count: deep.substr(3) drops the leading "k\k" and leaves 511 "\k" components, which
  // added to the 255-character first component gives exactly 512 levels.
  EXPECT_EQ(store.CreateKey(std::wstring(255, L'n') + deep.substr(3)), RegistryStore::kSuccess)
      << "255 characters and 512 levels are allowed";
  // The root itself can be neither deleted nor emptied by a tree delete.
  EXPECT_EQ(store.DeleteKey(L""), RegistryStore::kInvalidParameter);
  EXPECT_EQ(store.DeleteTree(L""), RegistryStore::kInvalidParameter);
}

TEST_F(RegistryStoreTest, NamesTheFileCannotGiveBackAsThemselvesAreRefused) {
  // Each would be written as bytes that read back as another name: two kept bytes that
  // make "\u00e9" together, lone surrogates (written as U+FFFD), a pair of them (this
  // platform's wide characters are whole code points), a value past U+10FFFF.
  const std::wstring refused[] = {
      L"\xDCC3\xDCA9", L"\xD800", L"x\xDFFFy", L"\xDC41", L"\xD83D\xDE00", std::wstring(1, wchar_t(0x110000)),
  };
  RegistryStore store(RegistryRoot::kCurrentUser);
  // This key makes the file exist and puts a real "é" under K, so that before is captured and the
  // later list can show both names.
  ASSERT_EQ(store.CreateKey(L"K\\\u00e9"), RegistryStore::kSuccess);
  const std::string before = ReadBytes(store.file());
  for (const std::wstring& name : refused) {
    SCOPED_TRACE(testing::PrintToString(name));
    const std::wstring key = L"K\\" + name;
    RegistryData read;
    std::vector<std::wstring> names;
    bool created = true;
    EXPECT_EQ(store.CreateKey(key, &created), RegistryStore::kInvalidParameter);
    EXPECT_FALSE(created);
    EXPECT_EQ(store.OpenKey(key), RegistryStore::kInvalidParameter);
    EXPECT_EQ(store.SetValue(key, L"v", std::uint32_t{1}), RegistryStore::kInvalidParameter);
    EXPECT_EQ(store.QueryValue(key, L"v", read), RegistryStore::kInvalidParameter);
    EXPECT_EQ(store.DeleteKey(key), RegistryStore::kInvalidParameter);
    EXPECT_EQ(store.DeleteTree(key), RegistryStore::kInvalidParameter);
    EXPECT_EQ(store.EnumerateSubkeys(key, names), RegistryStore::kInvalidParameter);
    EXPECT_EQ(store.EnumerateValues(key, names), RegistryStore::kInvalidParameter);
    EXPECT_EQ(store.SetValue(L"K", name, std::uint32_t{1}), RegistryStore::kInvalidParameter);
    EXPECT_EQ(store.QueryValue(L"K", name, read), RegistryStore::kInvalidParameter);
    EXPECT_EQ(store.DeleteValue(L"K", name), RegistryStore::kInvalidParameter);
    EXPECT_EQ(store.Edit([&](RegistryKeys& keys) {
      if (keys.SetValue(L"K", name, std::uint32_t{1}) != RegistryStore::kInvalidParameter) return 1;
      if (keys.QueryValue(L"K", name, read) != RegistryStore::kInvalidParameter) return 2;
      if (keys.DeleteValue(L"K", name) != RegistryStore::kInvalidParameter) return 3;
      if (keys.OpenKey(key) != RegistryStore::kInvalidParameter) return 4;
      return keys.CreateKey(key);
    }),
              RegistryStore::kInvalidParameter);
    // None of the refused calls, inside or outside Edit, changed a byte of the file.
    EXPECT_EQ(ReadBytes(store.file()), before);
  }
  // Kept bytes that stay apart are names of their own, read back as they were given.
  const std::wstring apart = L"K\\\xDCC3x\xDCA9";
  ASSERT_EQ(store.CreateKey(apart), RegistryStore::kSuccess);
  ASSERT_EQ(store.SetValue(apart, L"\xDCE9", std::uint32_t{2}), RegistryStore::kSuccess);
  std::vector<std::wstring> names;
  ASSERT_EQ(store.EnumerateSubkeys(L"K", names), RegistryStore::kSuccess);
  // The real "é" and the kept-byte name are two separate subkeys, listed in creation order.
  EXPECT_EQ(names, (std::vector<std::wstring>{L"\u00e9", L"\xDCC3x\xDCA9"}));
  ASSERT_EQ(store.EnumerateValues(apart, names), RegistryStore::kSuccess);
  EXPECT_EQ(names, std::vector<std::wstring>{L"\xDCE9"});
}

TEST_F(RegistryStoreTest, TextDataTheFileCannotGiveBackAsGivenIsRefused) {
  struct Case {
    const char* what;
    std::wstring text;
    bool storable;
  };
  const Case cases[] = {
      // Written as U+FFFD, or as bytes that read back as other characters.
      {"lone high surrogate", L"a\xD800" L"b", false},
      {"lone low surrogate below the kept bytes", L"\xDC41", false},
      {"surrogate pair (whole code points here)", L"\xD83D\xDE00", false},
      {"kept bytes that form a character", L"\xDCC3\xDCA9", false},
      {"kept bytes that form a three-byte character", L"caf\xDCE2\xDC82\xDCAC", false},
      {"past U+10FFFF", L"x" + std::wstring(1, wchar_t(0x110000)), false},
      // Read back as they were given.
      {"empty", L"", true},
      {"plain text with a zero", std::wstring(L"a\0b", 3), true},
      {"characters of every length", L"\u00e9\u4e2d\U0001F600\U0010FFFF\uFFFD", true},
      {"kept bytes apart", L"\xDCC3x\xDCA9", true},
      {"a lone kept byte", L"\xDCFF", true},
      {"kept bytes of an overlong form", L"\xDCC0\xDC80", true},
  };
  // A held value is set first, so each refused case can be shown to leave existing data alone.
  RegistryStore store(RegistryRoot::kCurrentUser);
  ASSERT_EQ(store.CreateKey(L"K"), RegistryStore::kSuccess);
  ASSERT_EQ(store.SetValue(L"K", L"held", std::wstring(L"before")), RegistryStore::kSuccess);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = ReadBytes(store.file());
    const RegistryData data(c.text);
    RegistryData read;
    if (!c.storable) {
      EXPECT_EQ(store.SetValue(L"K", L"new", data), RegistryStore::kInvalidParameter);
      EXPECT_EQ(store.SetValue(L"K", L"held", data), RegistryStore::kInvalidParameter);
      // Also inside an edit, where a missing key is not looked up first.
      EXPECT_EQ(store.Edit([&](RegistryKeys& keys) {
        if (keys.SetValue(L"Missing", L"new", data) != RegistryStore::kInvalidParameter) return 1;
        return keys.SetValue(L"K", L"held", data);
      }),
                RegistryStore::kInvalidParameter);
      EXPECT_EQ(ReadBytes(store.file()), before) << "nothing is written";
      EXPECT_EQ(store.QueryValue(L"K", L"new", read), RegistryStore::kFileNotFound);
      ASSERT_EQ(store.QueryValue(L"K", L"held", read), RegistryStore::kSuccess);
      EXPECT_EQ(read, RegistryData(std::wstring(L"before")));
      continue;
    }
    ASSERT_EQ(store.SetValue(L"K", L"new", data), RegistryStore::kSuccess);
    ASSERT_EQ(store.QueryValue(L"K", L"new", read), RegistryStore::kSuccess);
    EXPECT_EQ(read, data);
    // Read and written again by an unrelated change, it stays the same.
    ASSERT_EQ(store.SetValue(L"K", L"other", std::uint32_t{1}), RegistryStore::kSuccess);
    ASSERT_EQ(store.QueryValue(L"K", L"new", read), RegistryStore::kSuccess);
    EXPECT_EQ(read, data);
    // Deleted so the next case starts with no "new" value.
    ASSERT_EQ(store.DeleteValue(L"K", L"new"), RegistryStore::kSuccess);
  }
}

// DeleteKey refuses a key that still has subkeys with kAccessDenied. DeleteTree takes the key with
// everything under it, matching the path without regard to case, and leaves siblings and their
// values alone.
TEST_F(RegistryStoreTest, AKeyWithSubkeysGoesOnlyWithItsTree) {
  RegistryStore store(RegistryRoot::kLocalMachine);
  const std::wstring addIns = L"Software\\Corvanti\\Corvanti Pellora\\AddIns";
  const std::wstring addIn = addIns + L"\\Chimlet.CoAddin";
  ASSERT_EQ(store.CreateKey(addIn + L"\\Deeper"), RegistryStore::kSuccess);
  ASSERT_EQ(store.SetValue(addIn, L"", std::wstring(L"Vigilor Addin")), RegistryStore::kSuccess);
  ASSERT_EQ(store.CreateKey(addIns + L"\\Other"), RegistryStore::kSuccess);
  ASSERT_EQ(store.SetValue(addIns + L"\\Other", L"kept", std::uint32_t{7}), RegistryStore::kSuccess);

  EXPECT_EQ(store.DeleteKey(addIn), RegistryStore::kAccessDenied);
  EXPECT_EQ(store.OpenKey(addIn + L"\\Deeper"), RegistryStore::kSuccess) << "a refused delete changes nothing";
  EXPECT_EQ(store.DeleteKey(addIn + L"\\Deeper"), RegistryStore::kSuccess);
  EXPECT_EQ(store.DeleteKey(addIn), RegistryStore::kSuccess);
  EXPECT_EQ(store.OpenKey(addIn), RegistryStore::kFileNotFound);

  ASSERT_EQ(store.CreateKey(addIn + L"\\Deeper\\Deepest"), RegistryStore::kSuccess);
  EXPECT_EQ(store.DeleteTree(L"software\\corvanti\\corvanti pellora\\addins\\chimlet.coaddin"), RegistryStore::kSuccess);
  std::vector<std::wstring> names;
  ASSERT_EQ(store.EnumerateSubkeys(addIns, names), RegistryStore::kSuccess);
  EXPECT_EQ(names, std::vector<std::wstring>{L"Other"});
  RegistryData read;
  EXPECT_EQ(store.QueryValue(addIns + L"\\Other", L"kept", read), RegistryStore::kSuccess);
  bool created = false;
  ASSERT_EQ(store.CreateKey(addIn + L"\\Deeper", &created), RegistryStore::kSuccess);
  // Recreating a subkey of the removed tree reports it as new, so no part of the tree survived.
  EXPECT_TRUE(created) << "nothing of the removed tree is left";
  EXPECT_EQ(store.QueryValue(addIn, L"", read), RegistryStore::kFileNotFound);
}

// Two forked writers each set 40 values across 4 keys, starting together. Afterwards all 80 values
// must be there, so no write may replace the file from a copy that lacks the other writer's
// changes.
TEST_F(RegistryStoreTest, TwoProcessesWritingAtOnceKeepEachOthersChanges) {
  constexpr int kWrites = 40;
  Signal start;
  auto writer = [&](const wchar_t* prefix) {
    return [&start, prefix] {
      start.Wait();
      RegistryStore store(RegistryRoot::kCurrentUser);
      for (int i = 0; i < kWrites; ++i) {
        const std::wstring key = std::wstring(L"Keys\\") + prefix + std::to_wstring(i % 4);
        if (store.CreateKey(key) != RegistryStore::kSuccess) return 1;
        if (store.SetValue(key, prefix + std::to_wstring(i), std::uint32_t(i)) != RegistryStore::kSuccess) return 2;
      }
      return 0;
    };
  };
  std::vector<pid_t> children;
  for (const wchar_t* prefix : {L"a", L"b"}) {
    const pid_t child = ::fork();
    // The child leaves with the writer's result through _exit, so gtest's teardown does not run in
    // the child.
    if (child == 0) ::_exit(writer(prefix)());
    ASSERT_GT(child, 0);
    children.push_back(child);
  }
  // Raised once for each of the two waiting children.
  start.Raise();
  start.Raise();
  for (const pid_t child : children) {
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const RegistryStore store(RegistryRoot::kCurrentUser);
  for (const wchar_t* prefix : {L"a", L"b"}) {
    for (int i = 0; i < kWrites; ++i) {
      const std::wstring key = std::wstring(L"Keys\\") + prefix + std::to_wstring(i % 4);
      RegistryData read;
      ASSERT_EQ(store.QueryValue(key, prefix + std::to_wstring(i), read), RegistryStore::kSuccess);
      EXPECT_EQ(read, RegistryData(std::uint32_t(i)));
    }
  }
}

// Each content breaks the format once: a line that is no entry, an unclosed section, a value
// before any section, a bad or short escape, a dword too long, an unknown type, an empty path
// component, too many levels, and a file past kMaximumFileSize. Reads answer kRegistryCorrupt. A
// change to "k" finds no key, so it answers kFileNotFound and writes nothing. A successful write
// starts from an empty tree and keeps the damaged bytes aside as one copy.
TEST_F(RegistryStoreTest, ADamagedFileIsReportedThenKeptAsideByTheNextWrite) {
  std::string deep = "[k";
  // 100001 levels, far past the 512 allowed.
  for (int level = 0; level < 100000; ++level) deep += "\\k";
  deep += "]\n";
  const std::string cases[] = {
      "[k]\nnot an entry\n",
      "[k\nv=sz:x\n",
      "v=sz:before any section\n[k]\n",
      "[k]\nv=sz:%4\n",
      "[k]\nv=sz:%G1\n",
      "[k]\nv=dword:123456789\n",
      "[k]\nv=dword:\n",
      "[k]\nv=qword:1\n",
      "[k]\nv=text\n",
      "[k\\\\j]\n",
      "[\\k]\n",
      deep,
      std::string(RegistryStore::kMaximumFileSize + 1, '\n'),
  };
  for (const std::string& content : cases) {
    SCOPED_TRACE(content.substr(0, 30));
    RegistryStore store(RegistryRoot::kCurrentUser);
    // Copies from earlier cases are removed, so the count of kept copies below belongs to this
    // case alone.
    for (const fs::path& copy : store.KeptDamagedCopies()) fs::remove(copy);
    WriteBytes(store.file(), content);
    RegistryData read;
    std::vector<std::wstring> names;
    EXPECT_EQ(store.OpenKey(L"k"), RegistryStore::kRegistryCorrupt);
    EXPECT_EQ(store.QueryValue(L"k", L"v", read), RegistryStore::kRegistryCorrupt);
    EXPECT_EQ(store.EnumerateSubkeys(L"", names), RegistryStore::kRegistryCorrupt);
    EXPECT_EQ(store.SetValue(L"k", L"v", std::uint32_t{1}), RegistryStore::kFileNotFound);
    EXPECT_EQ(ReadBytes(store.file()), content) << "a failed change writes nothing";

    ASSERT_EQ(store.CreateKey(L"New"), RegistryStore::kSuccess);
    const std::vector<fs::path> kept = store.KeptDamagedCopies();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(ReadBytes(kept[0]), content);
    EXPECT_EQ(store.OpenKey(L"New"), RegistryStore::kSuccess);
    // The rewritten file holds only the new key; nothing of the damaged content was carried over.
    EXPECT_EQ(store.OpenKey(L"k"), RegistryStore::kFileNotFound);
  }
}

// A change whose written file would exceed kMaximumFileSize answers kFileTooLarge and leaves the
// stored data as it was.
TEST_F(RegistryStoreTest, AChangeThatWouldPassTheSizeLimitIsRefused) {
  RegistryStore store(RegistryRoot::kCurrentUser);
  ASSERT_EQ(store.CreateKey(L"k"), RegistryStore::kSuccess);
  ASSERT_EQ(store.SetValue(L"k", L"v", std::wstring(L"small")), RegistryStore::kSuccess);
  const std::wstring huge(RegistryStore::kMaximumFileSize, L'x');
  EXPECT_EQ(store.SetValue(L"k", L"v", huge), RegistryStore::kFileTooLarge);
  RegistryData read;
  ASSERT_EQ(store.QueryValue(L"k", L"v", read), RegistryStore::kSuccess);
  EXPECT_EQ(read, RegistryData(std::wstring(L"small")));
  // A file just under the limit, which one more key passes: nothing is made.
  const std::wstring large(RegistryStore::kMaximumFileSize - 32, L'x');
  ASSERT_EQ(store.SetValue(L"k", L"v", large), RegistryStore::kSuccess);
  const std::wstring key = L"Software\\Corvanti\\Corvanti Pellora\\Workspace";
  bool created = true;
  EXPECT_EQ(store.CreateKey(key, &created), RegistryStore::kFileTooLarge);
  EXPECT_FALSE(created) << "a refused call creates nothing";
  EXPECT_EQ(store.OpenKey(key), RegistryStore::kFileNotFound);
}

// A store whose folder may not be written still reads, but each change answers kAccessDenied.
TEST_F(RegistryStoreTest, AFileThatMayNotBeWrittenAnswersAccessDenied) {
  RegistryStore machine(RegistryRoot::kLocalMachine);
  ASSERT_EQ(machine.CreateKey(L"Software\\Corvanti"), RegistryStore::kSuccess);
  // base_ is opened to group and others for reading and traversal, so the user 65534 in the child
  // can reach the machine folder.
  fs::permissions(base_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  // Root may write anything, so the check runs as another user when the tests run as root.
  const int status = RunInChild([&] {
    // An ordinary user is kept out by making the folder read-only; root ignores modes, so it gives
    // up its identity instead.
    if (::geteuid() != 0) {
      fs::permissions(machine.file().parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    } else if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
      // 100 tells a failure to drop privileges apart from the store's own failures, which return 1
      // to 3.
      return 100;
    }
    RegistryStore store(RegistryRoot::kLocalMachine);
    if (store.OpenKey(L"software\\corvanti") != RegistryStore::kSuccess) return 1;
    if (store.CreateKey(L"Software\\Other") != RegistryStore::kAccessDenied) return 2;
    if (store.DeleteKey(L"Software\\Corvanti") != RegistryStore::kAccessDenied) return 3;
    return 0;
  });
  // The mode change was made on disk by the child, so the parent restores it to let the write
  // below and TearDown work.
  fs::permissions(machine.file().parent_path(), fs::perms::owner_all);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(machine.OpenKey(L"Software\\Corvanti"), RegistryStore::kSuccess);
}

// Files a writer leaves beside the store: its temporaries (ours and those of the
// older "<file>.tmp-XXXXXX" form).
std::vector<std::string> Temporaries(const fs::path& file) {
  // Matches both temporary name forms by prefix in the store's folder.
  std::vector<std::string> names;
  const std::string ours = CPCommon::ReplacementTemporaryPrefix(file);
  const std::string older = file.filename().string() + ".tmp-";
  for (const fs::directory_entry& entry : fs::directory_iterator(file.parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(ours) || name.starts_with(older)) names.push_back(name);
  }
  return names;
}

// The file has 8 chains of 512 levels. Each name is 254 letters plus the chain's letter, giving
// 255 characters, so each section is 512 × 255 + 511 + 3 = 131074 bytes and the file is 1048592
// bytes. Memory growth while reading and writing it must stay a small multiple of that size.
TEST_F(RegistryStoreTest, ADeepFileIsRewrittenWithinASmallMultipleOfItsSize) {
  // Chains of 512 levels of 255-character names, named only by their deepest key: the
  // written file must not give every ancestor a section with its whole path.
  constexpr int kChains = 8;
  std::string text;
  std::vector<std::wstring> deepest;
  for (int chain = 0; chain < kChains; ++chain) {
    std::wstring path;
    for (int level = 0; level < 512; ++level) {
      if (level > 0) path += L'\\';
      path += std::wstring(254, static_cast<wchar_t>(L'a' + level % 26)) + static_cast<wchar_t>(L'A' + chain);
    }
    deepest.push_back(path);
    // Narrowing each wide character to one byte is exact, since every character here is an ASCII
    // letter.
    text += "[" + std::string(path.begin(), path.end()) + "]\n";
  }
  ASSERT_GT(text.size(), 1000000u);
  RegistryStore store(RegistryRoot::kCurrentUser);
  WriteBytes(store.file(), text);
  const int peak = CPCommon::Testing::PeakGrowthMiB([&] {
    return store.CreateKey(L"Workspace") == RegistryStore::kSuccess &&
           store.SetValue(L"Workspace", L"Look", std::uint32_t{3}) == RegistryStore::kSuccess;
  });
#ifdef __SANITIZE_ADDRESS__
  constexpr int kPeakMiB = 256;  // the sanitizer keeps freed memory aside for a while
#else
  constexpr int kPeakMiB = 32;
#endif
  EXPECT_LT(peak, kPeakMiB) << "MiB for a file of 1 MiB; every ancestor's whole path took over 1 GiB";
  ASSERT_EQ(store.CreateKey(L"Workspace"), RegistryStore::kSuccess);
  // The rewrite adds only the Workspace section and its value, under 100 bytes, so no ancestor
  // received a section of its own.
  EXPECT_LT(fs::file_size(store.file()), text.size() + 100);
  for (const std::wstring& path : deepest) EXPECT_EQ(store.OpenKey(path), RegistryStore::kSuccess);
  std::vector<std::wstring> names;
  ASSERT_EQ(store.EnumerateSubkeys(L"", names), RegistryStore::kSuccess);
  // The 8 chain roots plus Workspace.
  EXPECT_EQ(names.size(), kChains + 1u);
  EXPECT_EQ(names.back(), L"Workspace") << "keys keep the order they were made in";
  EXPECT_TRUE(store.KeptDamagedCopies().empty());
}

// Each section is "[", 512 letters, 511 backslashes and "]\n", 1026 bytes in all. 4080 of them
// make 4186080 bytes. The first three levels branch by chain / 676, chain / 26 % 26 and chain %
// 26, so there are some two million keys.
TEST_F(RegistryStoreTest, AFileOfMillionsOfKeysIsReadAndRewrittenWithinASmallMultipleOfItsSize) {
  // Chains of 512 one-letter keys, told apart near the root: every two bytes of the
  // file make a key, so the cost of a key in memory is all that counts.
  constexpr int kChains = 4080;
  std::string text;
  text.reserve(static_cast<std::size_t>(kChains) * 1026);
  for (int chain = 0; chain < kChains; ++chain) {
    text += '[';
    text += static_cast<char>('a' + chain / 676);
    text += '\\';
    text += static_cast<char>('a' + chain / 26 % 26);
    text += '\\';
    text += static_cast<char>('a' + chain % 26);
    for (int level = 3; level < 512; ++level) {
      text += '\\';
      text += static_cast<char>('a' + level % 26);
    }
    text += "]\n";
  }
  ASSERT_GT(text.size(), 4000000u);
  ASSERT_LE(text.size() + 100, RegistryStore::kMaximumFileSize);
  RegistryStore store(RegistryRoot::kCurrentUser);
  WriteBytes(store.file(), text);
  // The last chain's key, whose section ends the file.
  const std::string last = text.substr(text.rfind('[') + 1, 1023);
  const std::wstring deepest(last.begin(), last.end());
  const int peak = CPCommon::Testing::PeakGrowthMiB([&] {
    return store.OpenKey(deepest) == RegistryStore::kSuccess &&
           store.SetValue(deepest, L"Look", std::uint32_t{3}) == RegistryStore::kSuccess;
  });
#ifdef __SANITIZE_ADDRESS__
  constexpr int kPeakMiB = 320;  // the sanitizer keeps freed memory aside for a while
#else
  constexpr int kPeakMiB = 48;
#endif
  EXPECT_LT(peak, kPeakMiB) << "MiB for a file of 4 MiB; at over 200 bytes a key it took 460";
  RegistryData data;
  ASSERT_EQ(store.QueryValue(deepest, L"Look", data), RegistryStore::kSuccess);
  EXPECT_EQ(data, RegistryData(std::uint32_t{3}));
  // The rewritten file is the old one with the value added to the key's section.
  const std::string written = ReadBytes(store.file());
  const std::string section = "[" + std::string(deepest.begin(), deepest.end()) + "]\n";
  ASSERT_TRUE(text.ends_with(section));
  // The key's section ends the file, so the rewritten file is the old one, byte for byte, plus one
  // value line.
  EXPECT_EQ(written, text + "Look=dword:00000003\n");
  std::vector<std::wstring> names;
  // Worked branch: chains 2002 to 2027 have first letter c (chain / 676 = 2) and second letter z
  // (chain / 26 % 26 = 25), so c\z has 26 subkeys, a to z.
  ASSERT_EQ(store.EnumerateSubkeys(L"c\\z", names), RegistryStore::kSuccess);
  ASSERT_EQ(names.size(), 26u);
  EXPECT_EQ(names.front(), L"a");
  EXPECT_EQ(names.back(), L"z");
  EXPECT_TRUE(store.KeptDamagedCopies().empty());
}

// Each round damages the file afresh, and the Edit returns the kept copy's path through its second
// argument. Two rounds past kKeptDamagedCopies show that older copies are dropped and the newest
// remain in order.
TEST_F(RegistryStoreTest, EveryDamagedFileKeepsACopyOfItsOwn) {
  RegistryStore store(RegistryRoot::kCurrentUser);
  std::vector<std::string> contents;
  for (std::size_t round = 0; round < RegistryStore::kKeptDamagedCopies + 2; ++round) {
    SCOPED_TRACE(round);
    contents.push_back("[Other\\Program]\nsetting=sz:" + std::to_string(round) + "\ndamage\n");
    WriteBytes(store.file(), contents.back());
    fs::path kept;
    ASSERT_EQ(store.Edit([](RegistryKeys& keys) { return keys.CreateKey(L"Workspace"); }, &kept),
              RegistryStore::kSuccess);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(ReadBytes(kept), contents.back());
    EXPECT_EQ(store.KeptDamagedCopies().back(), kept) << "the newest sorts last";
  }
  // The newest copies stay, each with the file it was made from.
  const std::vector<fs::path> copies = store.KeptDamagedCopies();
  ASSERT_EQ(copies.size(), RegistryStore::kKeptDamagedCopies);
  for (std::size_t i = 0; i < copies.size(); ++i) {
    // Worked index: with N copies kept from N + 2 rounds, copies[0] holds contents[2], the oldest
    // round still kept.
    EXPECT_EQ(ReadBytes(copies[i]), contents[contents.size() - copies.size() + i]);
  }
  // A sound file keeps nothing aside.
  fs::path kept = "unchanged";
  ASSERT_EQ(store.Edit([](RegistryKeys& keys) { return keys.CreateKey(L"More"); }, &kept), RegistryStore::kSuccess);
  EXPECT_TRUE(kept.empty());
  EXPECT_EQ(store.KeptDamagedCopies(), copies);
}

// Edit returns what its function returns. When that is a failure, none of the edit's changes reach
// the file, even those made before the failing call.
TEST_F(RegistryStoreTest, AnEditIsOneStepThatWritesAllOrNothing) {
  RegistryStore store(RegistryRoot::kClassesRoot);
  ASSERT_EQ(store.Edit([](RegistryKeys& keys) {
    // kCantWrite stands only as some code other than success.
    if (keys.CreateKey(L"A\\B") != RegistryStore::kSuccess) return RegistryStore::kCantWrite;
    return keys.SetValue(L"A\\B", L"", std::wstring(L"x"));
  }),
            RegistryStore::kSuccess);
  RegistryData read;
  ASSERT_EQ(store.QueryValue(L"a\\b", L"", read), RegistryStore::kSuccess);
  EXPECT_EQ(read, RegistryData(std::wstring(L"x")));
  const std::string before = ReadBytes(store.file());
  EXPECT_EQ(store.Edit([](RegistryKeys& keys) {
    keys.DeleteTree(L"A");
    keys.CreateKey(L"C");
    return keys.SetValue(L"Missing", L"v", std::uint32_t{1});
  }),
            RegistryStore::kFileNotFound);
  EXPECT_EQ(ReadBytes(store.file()), before) << "a failed edit writes none of its changes";
}

// Edit's third argument runs after the new file is in place. If it fails or throws, the earlier
// bytes come back and no damaged copy stays, whether the file was sound, missing or damaged.
TEST_F(RegistryStoreTest, AStepAfterTheWriteSeesItOnDiskAndItsFailureOrExceptionPutsTheFileBack) {
  struct Case {
    const char* what;
    std::optional<std::string> file;
  };
  const Case cases[] = {
      {"sound file", "[Old]\nv=sz:kept\n"},
      {"missing file", std::nullopt},
      {"damaged file", "[Old]\nnot an entry\n"},
  };
  // A step that throws stands for a nested Edit of the second root that runs out of
  // memory, as registration's is.
  enum class Step { kSucceeds, kFails, kThrows };
  const struct {
    Step step;
    const char* what;
  } steps[] = {{Step::kSucceeds, "succeeding step"}, {Step::kFails, "failing step"}, {Step::kThrows, "throwing step"}};
  for (const Case& c : cases) {
    for (const auto& step : steps) {
      SCOPED_TRACE(std::string(c.what) + ", " + step.what);
      RegistryStore store(RegistryRoot::kCurrentUser);
      fs::remove(store.file());
      for (const fs::path& copy : store.KeptDamagedCopies()) fs::remove(copy);
      if (c.file) WriteBytes(store.file(), *c.file);
      std::int32_t seen = -1;
      fs::path kept = "unset";
      std::int32_t status = -1;
      bool thrown = false;
      try {
        // CreateKey cannot fail here, so any status other than success comes from the step.
        status = store.Edit([](RegistryKeys& keys) { return keys.CreateKey(L"New"); }, &kept, [&] {
          // Another reader, as another process would read it: readers take no lock.
          seen = RegistryStore(RegistryRoot::kCurrentUser).OpenKey(L"New");
          if (step.step == Step::kThrows) throw std::bad_alloc();
          return step.step == Step::kFails ? RegistryStore::kCantWrite : RegistryStore::kSuccess;
        });
      } catch (const std::bad_alloc&) {
        thrown = true;
      }
      EXPECT_EQ(seen, RegistryStore::kSuccess) << "the change is on disk before the step";
      EXPECT_EQ(thrown, step.step == Step::kThrows) << "the step's exception reaches the caller";
      if (step.step != Step::kSucceeds) {
        if (step.step == Step::kFails) {
          EXPECT_EQ(status, RegistryStore::kCantWrite);
        }
        // A missing file reads as "", so this also holds when the step's failure leaves no file.
        EXPECT_EQ(ReadBytes(store.file()), c.file.value_or(""));
        // On failure the kept path is cleared, matching the copy that was not kept.
        EXPECT_EQ(kept, fs::path());
        EXPECT_TRUE(store.KeptDamagedCopies().empty());
      } else {
        EXPECT_EQ(status, RegistryStore::kSuccess);
        EXPECT_EQ(store.OpenKey(L"New"), RegistryStore::kSuccess);
        // Only a successful edit of the damaged file leaves a copy, and it is the one reported
        // through kept.
        EXPECT_EQ(store.KeptDamagedCopies(), c.what == std::string("damaged file") ? std::vector<fs::path>{kept}
                                                                                   : std::vector<fs::path>{});
      }
    }
  }
}

TEST_F(RegistryStoreTest, KeysWithManySubkeysFindThemWhateverTheCaseAndAfterRemovals) {
  // Past a handful, subkeys are found through an index instead of their list: both
  // ways must agree on names, case, removals and order.
  RegistryStore store(RegistryRoot::kLocalMachine);
  constexpr int kCount = 300;
  // Every third name ends in é. other() maps é to É by hand, because towupper's handling of
  // non-ASCII depends on the locale.
  const auto name = [](int i) { return L"Key" + std::to_wstring(i) + (i % 3 == 0 ? L"\u00e9" : L"x"); };
  const auto other = [](std::wstring text) {
    for (wchar_t& c : text) c = c == L'\u00e9' ? L'\u00c9' : static_cast<wchar_t>(std::towupper(c));
    return text;
  };
  ASSERT_EQ(store.Edit([&](RegistryKeys& keys) {
    for (int i = 0; i < kCount; ++i) {
      bool created = false;
      if (keys.CreateKey(L"Wide\\" + name(i), &created) != RegistryStore::kSuccess || !created) return 1;
      // Found again at once, in the other case, and not made twice.
      if (keys.CreateKey(L"WIDE\\" + other(name(i)), &created) != RegistryStore::kSuccess || created) return 2;
    }
    // All but the first few go, then half of them come back in another spelling.
    for (int i = 4; i < kCount; ++i) {
      // Removals use the other spelling, so the index must match names without regard to case.
      if (keys.DeleteKey(L"wide\\" + other(name(i))) != RegistryStore::kSuccess) return 3;
    }
    for (int i = 4; i < kCount; i += 2) {
      // Recreated keys take the new spelling, which is what the expected list uses from here on.
      if (keys.CreateKey(L"Wide\\" + other(name(i))) != RegistryStore::kSuccess) return 4;
    }
    return 0;
  }),
            RegistryStore::kSuccess);
  std::vector<std::wstring> expected;
  for (int i = 0; i < 4; ++i) expected.push_back(name(i));
  for (int i = 4; i < kCount; i += 2) expected.push_back(other(name(i)));
  std::vector<std::wstring> names;
  ASSERT_EQ(store.EnumerateSubkeys(L"Wide", names), RegistryStore::kSuccess);
  EXPECT_EQ(names, expected);
  for (int i = 0; i < kCount; ++i) {
    SCOPED_TRACE(i);
    const bool kept = i < 4 || i % 2 == 0;
    EXPECT_EQ(store.OpenKey(L"Wide\\" + name(i)), kept ? RegistryStore::kSuccess : RegistryStore::kFileNotFound);
    EXPECT_EQ(store.OpenKey(L"wide\\" + other(name(i))), kept ? RegistryStore::kSuccess : RegistryStore::kFileNotFound);
  }
  // The file read back gives the same keys.
  EXPECT_EQ(store.DeleteTree(L"Wide\\" + name(0)), RegistryStore::kSuccess);
  ASSERT_EQ(store.EnumerateSubkeys(L"wide", names), RegistryStore::kSuccess);
  EXPECT_EQ(names, std::vector<std::wstring>(expected.begin() + 1, expected.end()));
}

// The model mirrors every creation and removal so that the final list can be checked in order.
TEST_F(RegistryStoreTest, SubkeysMadeAfterRemovalsKeepTheirOrder) {
  // Removals far down a list record each key's newer sibling; keys made afterwards,
  // while the tree's first block of keys grows and past it into further blocks, must
  // keep that record true for the removals that follow.
  RegistryStore store(RegistryRoot::kCurrentUser);
  std::vector<std::wstring> model;
  int made = 0;
  const auto remove = [&](RegistryKeys& keys, bool oldestFirst, std::size_t every) {
    std::vector<std::wstring> kept;
    std::vector<std::wstring> removed;
    // Positions divisible by every are kept; the rest are removed, oldest first or newest first.
    for (std::size_t i = 0; i < model.size(); ++i) (i % every == 0 ? kept : removed).push_back(model[i]);
    if (!oldestFirst) std::reverse(removed.begin(), removed.end());
    for (const std::wstring& name : removed) {
      if (keys.DeleteKey(L"Wide\\" + name) != RegistryStore::kSuccess) return false;
    }
    model = kept;
    return true;
  };
  const auto make = [&](RegistryKeys& keys, int count) {
    for (int i = 0; i < count; ++i, ++made) {
      model.push_back(L"Sub" + std::to_wstring(made));
      if (keys.CreateKey(L"Wide\\" + model.back()) != RegistryStore::kSuccess) return false;
    }
    return true;
  };
  ASSERT_EQ(store.Edit([&](RegistryKeys& keys) {
    std::vector<std::wstring> names;
    const bool done = make(keys, 12) && remove(keys, true, 3) && make(keys, 300) && remove(keys, false, 2) &&
                      make(keys, 70000) && remove(keys, true, 4) && make(keys, 50) && remove(keys, false, 3);
    if (!done || keys.EnumerateSubkeys(L"Wide", names) != RegistryStore::kSuccess) return 1;
    EXPECT_EQ(names, model);
    return 0;
  }),
            RegistryStore::kSuccess);
  std::vector<std::wstring> names;
  ASSERT_EQ(store.EnumerateSubkeys(L"Wide", names), RegistryStore::kSuccess);
  EXPECT_EQ(names, model);
  // Worked count: 12 made and every third kept leaves 4. 300 more make 304, and every second kept
  // leaves 152. 70000 more make 70152, and every fourth kept leaves 17538. 50 more make 17588, and
  // every third kept leaves 5863.
  EXPECT_EQ(names.size(), 5863u);
}

// A writer killed at any moment may leave its temporary file behind, and the next successful write
// must clear temporaries of both name forms without taking the main file for damaged.
TEST_F(RegistryStoreTest, KilledWritersTemporariesGoAtTheNextWrite) {
  RegistryStore store(RegistryRoot::kCurrentUser);
  ASSERT_EQ(store.CreateKey(L"Keys"), RegistryStore::kSuccess);
  // What killed writers of this version and of the older one left behind.
  WriteBytes(store.file().parent_path() / (CPCommon::ReplacementTemporaryPrefix(store.file()) + "a1B2c3"), "[Half");
  WriteBytes(store.file().string() + ".tmp-Zx9Yw8", "[Half");
  ASSERT_EQ(Temporaries(store.file()).size(), 2u);
  // Writers killed at any moment.
  for (int round = 0; round < 20; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(ready[0]);
      RegistryStore writer(RegistryRoot::kCurrentUser);
      // The child writes forever and signals after its first write, so the kill lands at an
      // arbitrary point in some later write.
      for (std::uint32_t i = 0;; ++i) {
        writer.SetValue(L"Keys", L"v", i);
        if (i == 0) {
          ::write(ready[1], "x", 1);
          ::close(ready[1]);
        }
      }
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    // Reaped before the next round, so each round's kill is over before another writer starts.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  }
  ASSERT_EQ(store.SetValue(L"Keys", L"after", std::wstring(L"kills")), RegistryStore::kSuccess);
  EXPECT_EQ(Temporaries(store.file()), std::vector<std::string>{});
  EXPECT_TRUE(store.KeptDamagedCopies().empty()) << "no kill left a damaged file";
}

// A file written by another program must survive a write to an unrelated key. A byte-order mark is
// dropped. Latin-1 bytes stay raw. Escaped bytes come back as the raw bytes they stand for. Cut
// sequences and encoded surrogates stay byte for byte. A lone byte in a key name opens as U+DC00
// plus that byte, as L"Other \xDCC3" shows.
TEST_F(RegistryStoreTest, AByteOrderMarkAndForeignBytesSurviveAnUnrelatedWrite) {
  struct Case {
    const char* what;
    std::string file;
    std::wstring key;
    std::string keptBytes;  // what must still be in the file after the write
  };
  const Case cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF[Editor]\nsaved=sz:yes\n", L"Editor", "saved=sz:yes"},
      {"Latin-1 value", "[Other]\nname=sz:caf\xE9 cr\xE8me\n", L"Other", "name=sz:caf\xE9 cr\xE8me"},
      {"escaped bytes", "[Other]\nraw=sz:%FF%FE%80\n", L"Other", "raw=sz:\xFF\xFE\x80"},
      {"cut sequence and surrogate", "[Other \xC3]\n\xE2\x82=sz:\xED\xA0\x80\xF4\x90\x80\x80\n", L"Other \xDCC3",
       "[Other \xC3]\n\xE2\x82=sz:\xED\xA0\x80\xF4\x90\x80\x80\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegistryStore store(RegistryRoot::kCurrentUser);
    WriteBytes(store.file(), c.file);
    EXPECT_EQ(store.OpenKey(c.key), RegistryStore::kSuccess);
    ASSERT_EQ(store.CreateKey(L"Workspace"), RegistryStore::kSuccess);
    ASSERT_EQ(store.SetValue(L"Workspace", L"Look", std::uint32_t{2}), RegistryStore::kSuccess);
    EXPECT_TRUE(store.KeptDamagedCopies().empty()) << "the file was not damaged";
    const std::string written = ReadBytes(store.file());
    EXPECT_NE(written.find(c.keptBytes), std::string::npos) << written;
    EXPECT_FALSE(written.starts_with("\xEF\xBB\xBF"));
    EXPECT_EQ(store.OpenKey(c.key), RegistryStore::kSuccess);
    // Removed so the next case's file is read on its own.
    fs::remove(store.file());
  }
}

}  // namespace
}  // namespace CorvantiPellora::Platform
