// Registration through the built library, as an installer calls it: the path it
// writes is the library's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "chimlet/chimlet.h"
#include "chimlet/tests/test_support.h"
#include "common/module_handle.h"
#include "common/text_conversion.h"
#include "platform/registry_store.h"

namespace CorvantiPellora::Chimlet {
namespace {

using Platform::RegistryRoot;
using Platform::RegistryStore;

constexpr wchar_t kClassKey[] = L"CLSID\\{F29C461C-6F0E-4CF9-B290-997F4000528A}";
constexpr wchar_t kAddInsKey[] = L"Software\\Corvanti\\Corvanti Pellora\\AddIns";

// Every key of a root, and every value as "key|name=data", sorted.
void Walk(const RegistryStore& store, const std::wstring& key, std::vector<std::string>& lines) {
  if (!key.empty()) lines.push_back(CPCommon::WideToUtf8(key));
  std::vector<std::wstring> names;
  store.EnumerateValues(key, names);
  for (const std::wstring& name : names) {
    Platform::RegistryData data;
    store.QueryValue(key, name, data);
    const std::wstring* text = std::get_if<std::wstring>(&data);
    lines.push_back(CPCommon::WideToUtf8(key + L"|" + name + L"=" + (text ? *text : L"(number)")));
  }
  std::vector<std::wstring> subkeys;
  store.EnumerateSubkeys(key, subkeys);
  for (const std::wstring& subkey : subkeys) Walk(store, key.empty() ? subkey : key + L"\\" + subkey, lines);
}

std::vector<std::string> Listing(RegistryRoot root) {
  std::vector<std::string> lines;
  Walk(RegistryStore(root), L"", lines);
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> Sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

class RegistrationTest : public testing::Test {
 protected:
  void SetUp() override {
    module_.Load(L"libChimlet.so");
    register_ = module_.ResolveAs<DllRegisterServerFunction>("DllRegisterServer");
    unregister_ = module_.ResolveAs<DllUnregisterServerFunction>("DllUnregisterServer");
  }

  // The keys and values of the add-in's table.
  static std::vector<std::string> ClassesRoot() {
    const std::string clsid = "CLSID\\{F29C461C-6F0E-4CF9-B290-997F4000528A}";
    return Sorted({
        "AppID",
        "AppID\\{69FCA13B-8367-4443-8E40-C7AF265715DD}",
        "AppID\\{69FCA13B-8367-4443-8E40-C7AF265715DD}|=Chimlet",
        "AppID\\Chimlet.DLL",
        "AppID\\Chimlet.DLL|AppID={69FCA13B-8367-4443-8E40-C7AF265715DD}",
        "Chimlet.CoAddin.1",
        "Chimlet.CoAddin.1|=CoAddin Class",
        "Chimlet.CoAddin.1\\CLSID",
        "Chimlet.CoAddin.1\\CLSID|={F29C461C-6F0E-4CF9-B290-997F4000528A}",
        "Chimlet.CoAddin",
        "Chimlet.CoAddin|=CoAddin Class",
        "Chimlet.CoAddin\\CLSID",
        "Chimlet.CoAddin\\CLSID|={F29C461C-6F0E-4CF9-B290-997F4000528A}",
        "Chimlet.CoAddin\\CurVer",
        "Chimlet.CoAddin\\CurVer|=Chimlet.CoAddin.1",
        "CLSID",
        clsid,
        clsid + "|=CoAddin Class",
        clsid + "|AppID={69FCA13B-8367-4443-8E40-C7AF265715DD}",
        clsid + "\\ProgID",
        clsid + "\\ProgID|=Chimlet.CoAddin.1",
        clsid + "\\VersionIndependentProgID",
        clsid + "\\VersionIndependentProgID|=Chimlet.CoAddin",
        clsid + "\\InprocServer32",
        clsid + "\\InprocServer32|=" CP_BINARY_DIR "/bin/libChimlet.so",
        clsid + "\\InprocServer32|ThreadingModel=Apartment",
        clsid + "\\TypeLib",
        clsid + "\\TypeLib|={F1902E8C-8D09-4D09-9944-A453018C3D17}",
    });
  }

  static std::vector<std::string> AddInsParents() {
    return {"Software", "Software\\Corvanti", "Software\\Corvanti\\Corvanti Pellora",
            "Software\\Corvanti\\Corvanti Pellora\\AddIns"};
  }

  static std::vector<std::string> LocalMachine() {
    std::vector<std::string> lines = AddInsParents();
    lines.push_back("Software\\Corvanti\\Corvanti Pellora\\AddIns\\Chimlet.CoAddin");
    lines.push_back("Software\\Corvanti\\Corvanti Pellora\\AddIns\\Chimlet.CoAddin|=Vigilor Addin");
    return Sorted(lines);
  }

  static void Plant(RegistryRoot root, const std::wstring& key, const std::wstring& value) {
    RegistryStore store(root);
    ASSERT_EQ(store.CreateKey(key), RegistryStore::kSuccess);
    ASSERT_EQ(store.SetValue(key, L"", value), RegistryStore::kSuccess);
  }

  Testing::TempFolder folder_;
  Testing::TestEnvironment environment_{folder_.path()};
  CPCommon::ModuleHandle module_;
  DllRegisterServerFunction* register_ = nullptr;
  DllUnregisterServerFunction* unregister_ = nullptr;
};

TEST_F(RegistrationTest, WritesEveryKeyOfTheTable) {
  ASSERT_EQ(register_(), S_OK);
  EXPECT_EQ(Listing(RegistryRoot::kClassesRoot), ClassesRoot());
  EXPECT_EQ(Listing(RegistryRoot::kLocalMachine), LocalMachine());
  EXPECT_EQ(Listing(RegistryRoot::kCurrentUser), std::vector<std::string>{});
}

TEST_F(RegistrationTest, RegisteringTwiceLeavesOneSetOfKeys) {
  ASSERT_EQ(register_(), S_OK);
  // What a former version left under the keys that are rewritten from scratch.
  Plant(RegistryRoot::kClassesRoot, std::wstring(kClassKey) + L"\\Stale", L"old");
  Plant(RegistryRoot::kLocalMachine, std::wstring(kAddInsKey) + L"\\Chimlet.CoAddin\\Stale", L"old");
  ASSERT_EQ(register_(), S_OK);
  EXPECT_EQ(Listing(RegistryRoot::kClassesRoot), ClassesRoot());
  EXPECT_EQ(Listing(RegistryRoot::kLocalMachine), LocalMachine());
}

TEST_F(RegistrationTest, UnregisteringKeepsTheSharedKeysAndWhatOthersWrote) {
  Plant(RegistryRoot::kClassesRoot, L"CLSID\\{00000000-1111-2222-3333-444444444444}", L"Other Class");
  Plant(RegistryRoot::kLocalMachine, std::wstring(kAddInsKey) + L"\\Other.Addin", L"Other Addin");
  ASSERT_EQ(register_(), S_OK);
  // Another program's subkey under a key of the add-in keeps that key.
  Plant(RegistryRoot::kClassesRoot, L"Chimlet.CoAddin\\Shell", L"theirs");
  ASSERT_EQ(unregister_(), S_OK);
  EXPECT_EQ(Listing(RegistryRoot::kClassesRoot), Sorted({
                                                     "AppID",
                                                     "CLSID",
                                                     "CLSID\\{00000000-1111-2222-3333-444444444444}",
                                                     "CLSID\\{00000000-1111-2222-3333-444444444444}|=Other Class",
                                                     "Chimlet.CoAddin",
                                                     "Chimlet.CoAddin\\Shell",
                                                     "Chimlet.CoAddin\\Shell|=theirs",
                                                 }));
  std::vector<std::string> localMachine = AddInsParents();
  localMachine.push_back("Software\\Corvanti\\Corvanti Pellora\\AddIns\\Other.Addin");
  localMachine.push_back("Software\\Corvanti\\Corvanti Pellora\\AddIns\\Other.Addin|=Other Addin");
  EXPECT_EQ(Listing(RegistryRoot::kLocalMachine), Sorted(localMachine));
  // Nothing left to remove is no failure.
  EXPECT_EQ(unregister_(), S_OK);
}

TEST_F(RegistrationTest, UnregisteringWhatWasNeverWrittenSucceeds) {
  EXPECT_EQ(unregister_(), S_OK);
  EXPECT_EQ(Listing(RegistryRoot::kClassesRoot), std::vector<std::string>{});
  EXPECT_EQ(Listing(RegistryRoot::kLocalMachine), std::vector<std::string>{});
}

TEST_F(RegistrationTest, AStoreThatCannotBeWrittenGivesItsStatus) {
  // A file where the root's folder should be.
  const std::filesystem::path blocked = folder_ / "blocked";
  { std::ofstream(blocked) << "file"; }
  ::setenv("CORVANTI_REGISTRY_HKLM", (blocked / "hklm").c_str(), 1);
  EXPECT_EQ(register_(), HResultFromWin32(RegistryStore::kCantWrite));
  // The registration is one step: the classes do not go in without the add-in's entry.
  EXPECT_EQ(Listing(RegistryRoot::kClassesRoot), std::vector<std::string>{});
}

}  // namespace
}  // namespace CorvantiPellora::Chimlet
