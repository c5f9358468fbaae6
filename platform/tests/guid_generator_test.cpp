/*
 * Draws 100 GUIDs from UuidGuidGenerator and checks that each is a random (version 4) UUID with
 * the standard variant bits, and that none repeats.
 */
#include "platform/guid_generator.h"

#include <gtest/gtest.h>

#include <set>

namespace CorvantiPellora::Platform {
namespace {

TEST(GuidGeneratorTest, MakesDistinctRandomGuidsInTheUsualLayout) {
  UuidGuidGenerator generator;
  std::set<CPCommon::Guid> seen;
  for (int i = 0; i < 100; ++i) {
    const CPCommon::Guid guid = generator.NewGuid();
    EXPECT_EQ(guid.Data3 >> 12, 4) << "version nibble of a random UUID";
    // 0xC0 keeps the top two bits of Data4[0], and 0x80 means those bits are 10.
    EXPECT_EQ(guid.Data4[0] & 0xC0, 0x80) << "variant bits";
    EXPECT_TRUE(seen.insert(guid).second);
  }
}

}  // namespace
}  // namespace CorvantiPellora::Platform
