#include "vigilor/document_key.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "common/text_conversion.h"

namespace CorvantiPellora::Tocsinet {
namespace {

std::wstring Here(const std::string& tail) {
  return CPCommon::Utf8ToWide((std::filesystem::current_path() / tail).string());
}

TEST(DocumentKeyTest, KeepsCaseAndCharactersAndNormalisesThePath) {
  struct Case {
    std::string path;
    std::wstring key;
  };
  const Case cases[] = {
      {"/home/ann/Plans/Q3.cpd", L"/home/ann/Plans/Q3.cpd"},
      {"/home/ann/plans/q3.cpd", L"/home/ann/plans/q3.cpd"},
      {"/home/ann//Plans/./Q3.cpd", L"/home/ann/Plans/Q3.cpd"},
      {"/home/ann/Other/../Plans/Q3.cpd", L"/home/ann/Plans/Q3.cpd"},
      // A backslash is an ordinary character of a Linux file name.
      {"/home/ann/C:\\Plans\\Q3.cpd", L"/home/ann/C:\\Plans\\Q3.cpd"},
      {"/home/ann/\xC3\x84pfel \xE2\x82\xAC.cpd", L"/home/ann/\u00C4pfel \u20AC.cpd"},
      {"Plans/Q3.cpd", Here("Plans/Q3.cpd")},
      {"./Plans/../Q3.cpd", Here("Q3.cpd")},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.path);
    EXPECT_EQ(MakeFileKey(test.path), test.key);
  }
}

TEST(DocumentKeyTest, PathsThatDifferOnlyInCaseAreTwoDocuments) {
  EXPECT_NE(MakeFileKey("/data/Plan.cpd"), MakeFileKey("/data/plan.cpd"));
  EXPECT_EQ(MakeFileKey("/data/x/../Plan.cpd"), MakeFileKey("/data//Plan.cpd"));
}

TEST(DocumentKeyTest, KeyPathIsTheKeyAsAPath) {
  const std::wstring key = L"/home/ann/\u00C4pfel.cpd";
  EXPECT_EQ(KeyPath(key), std::filesystem::path("/home/ann/\xC3\x84pfel.cpd"));
  EXPECT_EQ(MakeFileKey(KeyPath(key)), key);
}

// Names whose bytes the key could not give back: each would be U+FFFD in the key.
TEST(DocumentKeyTest, NamesThatAreNotUtf8HaveNoKey) {
  const char* const names[] = {
      "/home/ann/a\xff.plr",          // bytes that never occur in UTF-8
      "/home/ann/a\xfe.plr",
      "/home/ann/\x80.plr",           // a continuation byte alone
      "/home/ann/a\xE2\x82.plr",      // a sequence cut short
      "/home/ann/\xC0\xAF.plr",       // an overlong "/"
      "/home/ann/\xED\xA0\x80.plr",   // an encoded surrogate
      "/home/\xff/Plan.cpd",          // in a folder's name
  };
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(TryMakeFileKey(name), std::nullopt);
    try {
      MakeFileKey(name);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), "document path is not UTF-8");
    }
  }
  // A real U+FFFD in a name is UTF-8 like any other character.
  const std::filesystem::path replacement("/home/ann/a\xEF\xBF\xBD.plr");
  EXPECT_EQ(TryMakeFileKey(replacement), L"/home/ann/a\uFFFD.plr");
  EXPECT_EQ(KeyPath(MakeFileKey(replacement)), replacement);
}

}  // namespace
}  // namespace CorvantiPellora::Tocsinet
