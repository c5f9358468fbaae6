/*
 * Tests Win32Exception's text, "Error code - <code>,<text>", its fallback for unknown codes, and
 * where each exception type sits: Win32Exception is a std::exception but not a BaseException, and
 * VigilorException is a BaseException.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "common/base_exception.h"
#include "common/vigilor_exception.h"
#include "common/win32_exception.h"

namespace CorvantiPellora::CPCommon {
namespace {

TEST(Win32ExceptionTest, TextHasCodeCommaAndSystemText) {
  const Win32Exception error(ENOENT);
  EXPECT_EQ(error.code(), static_cast<std::uint32_t>(ENOENT));
  EXPECT_STREQ(error.what(), "Error code - 2,No such file or directory");
}

TEST(Win32ExceptionTest, UnknownCodeSaysUnknownSystemError) {
  EXPECT_STREQ(Win32Exception(4000000000u).what(), "Error code - 4000000000,Unknown system error");
  // An empty text takes the same fallback as a code the system does not know.
  EXPECT_STREQ(Win32Exception(7, "").what(), "Error code - 7,Unknown system error");
}

TEST(Win32ExceptionTest, LoaderTextIsKept) {
  const Win32Exception error(Win32Exception::kModuleNotFound, "libx.so: cannot open");
  EXPECT_STREQ(error.what(), "Error code - 126,libx.so: cannot open");
}

// The inner handler must not catch it, so that the outer std::exception handler receives the
// message.
TEST(ExceptionHierarchyTest, BaseExceptionLetsWin32ExceptionPass) {
  bool caughtAsStd = false;
  try {
    try {
      throw Win32Exception(2);
    } catch (const BaseException&) {
      FAIL() << "Win32Exception is not a BaseException";
    }
  } catch (const std::exception& error) {
    caughtAsStd = true;
    EXPECT_EQ(std::string(error.what()).rfind("Error code - 2,", 0), 0u);
  }
  EXPECT_TRUE(caughtAsStd);
}

TEST(ExceptionHierarchyTest, VigilorExceptionIsABaseExceptionWithCode) {
  try {
    throw Tocsinet::VigilorException(0);
  } catch (const BaseException& error) {
    const auto* vigilor = dynamic_cast<const Tocsinet::VigilorException*>(&error);
    ASSERT_NE(vigilor, nullptr);
    EXPECT_EQ(vigilor->code(), 0);
  }
}

// Changing the source string afterwards must not affect the text, so the exception holds its own
// copy; a default one reports what std::exception reports.
TEST(ExceptionHierarchyTest, BaseExceptionCopiesItsText) {
  std::string text = "first";
  const BaseException original(text);
  text = "changed";
  const BaseException copy = original;  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_STREQ(copy.what(), "first");
  EXPECT_STREQ(BaseException().what(), std::exception().what());
}

}  // namespace
}  // namespace CorvantiPellora::CPCommon
