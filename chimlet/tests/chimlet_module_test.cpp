/*
 * Loads the built libChimlet.so through a module handle and checks it from outside: which names
 * resolve, the soname in its dynamic section, and that the exported calls make an object, report
 * it as holding the module and hand out its window pump.
 */
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <gtest/gtest.h>

#include <string>

#include "chimlet/chimlet.h"
#include "chimlet/tests/test_support.h"
#include "common/module_handle.h"
#include "common/win32_exception.h"

namespace CorvantiPellora::Chimlet {
namespace {

class ChimletModuleTest : public testing::Test {
 protected:
  // The temporary folder and environment are members built before SetUp runs, so the library loads
  // inside them.
  void SetUp() override { module_.Load(L"libChimlet.so"); }

  Testing::TempFolder folder_;
  Testing::TestEnvironment environment_{folder_.path()};
  CPCommon::ModuleHandle module_;
};

TEST_F(ChimletModuleTest, OnlyTheServerCallsAreExported) {
  for (const char* name :
       {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer", "DllGetHidenWindow"}) {
    SCOPED_TRACE(name);
    EXPECT_NO_THROW(module_.Resolve(name));
  }
  // Each name in hidden must fail to resolve, Resolve throwing Win32Exception, so these symbols
  // stay out of the library's exports.
  const char* hidden[] = {
      "_ZN15CorvantiPellora7Chimlet14RegisterServerERKNSt10filesystem7__cxx114pathE",
      "_ZN15CorvantiPellora7Chimlet7CoAddin6CreateEPNS0_8IUnknownE",
      "_ZN15CorvantiPellora8Platform22RegisterWindowMessageESt17basic_string_viewIwSt11char_traitsIwEE",
      "_ZN15CorvantiPellora8CPCommon10WideToUtf8B5cxx11ESt17basic_string_viewIwSt11char_traitsIwEE",
  };
  for (const char* name : hidden) {
    SCOPED_TRACE(name);
    EXPECT_THROW(module_.Resolve(name), CPCommon::Win32Exception);
  }
}

TEST_F(ChimletModuleTest, CarriesItsVersionInItsName) {
  link_map* map = nullptr;
  ASSERT_EQ(::dlinfo(module_.Get(), RTLD_DI_LINKMAP, &map), 0);
  const char* strings = nullptr;
  const char* soname = nullptr;
  ElfW(Xword) offset = 0;
  // Walks the dynamic section up to DT_NULL: DT_STRTAB gives the string table's address and
  // DT_SONAME the soname's offset into it.
  for (const ElfW(Dyn)* entry = map->l_ld; entry->d_tag != DT_NULL; ++entry) {
    if (entry->d_tag == DT_STRTAB) strings = reinterpret_cast<const char*>(entry->d_un.d_ptr);
    if (entry->d_tag == DT_SONAME) offset = entry->d_un.d_val;
  }
  ASSERT_NE(strings, nullptr);
  // Without a DT_SONAME entry, offset stays 0 and soname points at the table's start, which does
  // not match the expected name.
  soname = strings + offset;
  EXPECT_STREQ(soname, "libChimlet.so.1.0.0.1");
}

TEST_F(ChimletModuleTest, ExportsAnswerThroughTheLibrary) {
  auto* getClassObject = module_.ResolveAs<DllGetClassObjectFunction>("DllGetClassObject");
  auto* canUnloadNow = module_.ResolveAs<DllCanUnloadNowFunction>("DllCanUnloadNow");
  auto* getHidenWindow = module_.ResolveAs<DllGetHidenWindowFunction>("DllGetHidenWindow");
  // object starts non-null so that the refused call's reset to null can be seen.
  void* object = this;
  EXPECT_EQ(getClassObject(IID_INotify, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
  ASSERT_EQ(getClassObject(CLSID_CoAddin, IID_IClassFactory, &object), S_OK);
  auto* factory = static_cast<IClassFactory*>(object);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_INotify, &object), S_OK);
  factory->Release();
  auto* addin = static_cast<INotify*>(object);
  // The live object keeps the module loaded until its last Release answers 0.
  EXPECT_EQ(canUnloadNow(), S_FALSE);
  HidenWindowPump pump;
  EXPECT_EQ(getHidenWindow(addin, &pump), S_OK);
  EXPECT_GE(pump.descriptor, 0);
  EXPECT_EQ(getHidenWindow(addin, nullptr), E_POINTER);
  // The factory was already released, so this reference is the last one and unload becomes
  // possible.
  EXPECT_EQ(addin->Release(), 0u);
  EXPECT_EQ(canUnloadNow(), S_OK);
}

}  // namespace
}  // namespace CorvantiPellora::Chimlet
