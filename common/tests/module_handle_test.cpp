#include <dlfcn.h>
#include <gtest/gtest.h>

#include "common/module_handle.h"
#include "common/win32_exception.h"

namespace CorvantiPellora::CPCommon {
namespace {

TEST(ModuleHandleTest, LoadsFromProgramFolderAndResolves) {
  ModuleHandle module;
  module.Load(L"libcp_module_probe.so");
  ASSERT_NE(module.Get(), nullptr);
  auto* answer = module.ResolveAs<int()>("ModuleProbeAnswer");
  EXPECT_EQ(answer(), 42);
  EXPECT_NE(module.Free(), 0);
  EXPECT_EQ(module.Free(), 0);
}

TEST(ModuleHandleTest, AFreedLibraryStaysMappedWithItsState) {
  // Freeing never unmaps: code resolved before stays callable (another thread may
  // still run in it), and loading again finds the library as it was left.
  ModuleHandle module;
  module.Load(L"libcp_module_probe.so");
  auto* next = module.ResolveAs<int()>("ModuleProbeNextCount");
  const int first = next();
  ASSERT_NE(module.Free(), 0);
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(next), &info), 0);
  EXPECT_EQ(next(), first + 1);

  module.Load(L"libcp_module_probe.so");
  EXPECT_EQ(module.ResolveAs<int()>("ModuleProbeNextCount"), next);
  EXPECT_EQ(next(), first + 2);
}

TEST(ModuleHandleTest, MissingExportThrows) {
  ModuleHandle module;
  module.Load(L"libcp_module_probe.so");
  try {
    module.Resolve("NoSuchExport");
    FAIL();
  } catch (const Win32Exception& error) {
    EXPECT_EQ(error.code(), Win32Exception::kProcedureNotFound);
    EXPECT_NE(std::string(error.what()).find("NoSuchExport"), std::string::npos);
  }
}

TEST(ModuleHandleTest, FailedLoadLeavesHolderEmptyEvenIfItHeldOne) {
  ModuleHandle module;
  module.Load(L"libcp_module_probe.so");
  EXPECT_THROW(module.Load(L"libno_such_library.so"), Win32Exception);
  EXPECT_EQ(module.Get(), nullptr);
  EXPECT_EQ(module.Free(), 0);
}

TEST(ModuleHandleTest, RefusesAnythingButABareFileName) {
  // Only the program's folder is searched: names that point elsewhere never load,
  // even when the library they name exists.
  const wchar_t* names[] = {L"", L".", L"..", L"/usr/lib/x86_64-linux-gnu/libz.so.1",
                            L"../bin/libcp_module_probe.so", L"libz.so.1"};
  for (const wchar_t* name : names) {
    SCOPED_TRACE(testing::Message() << "name length " << std::wstring(name).size());
    ModuleHandle module;
    try {
      module.Load(name);
      FAIL();
    } catch (const Win32Exception& error) {
      EXPECT_EQ(error.code(), Win32Exception::kModuleNotFound);
    }
    EXPECT_EQ(module.Get(), nullptr);
  }
}

}  // namespace
}  // namespace CorvantiPellora::CPCommon
