#include "common/base64.h"

#include <gtest/gtest.h>

namespace CorvantiPellora::CPCommon {
namespace {

TEST(Base64Test, StandardVectors) {
  // The test vectors of RFC 4648, and bytes that need the whole alphabet.
  struct Case { std::string bytes; std::string text; } cases[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {std::string("\xFB\xFF\xBF\x00", 4), "+/+/AA=="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(EncodeBase64(c.bytes), c.text);
  }
}

}  // namespace
}  // namespace CorvantiPellora::CPCommon
