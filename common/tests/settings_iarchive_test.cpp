#include "common/settings_iarchive.h"

#include <gtest/gtest.h>

#include <locale>
#include <sstream>
#include <string>

#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>

namespace CorvantiPellora::CPCommon {
namespace {

struct Record {
  int port = 0;
  std::wstring name;

  template <class Archive>
  void serialize(Archive& archive, unsigned int) {
    archive& boost::serialization::make_nvp("port", port);
    archive& boost::serialization::make_nvp("name", name);
  }
};

const std::wstring kHeader =
    L"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<!DOCTYPE boost_serialization>\n"
    L"<boost_serialization signature=\"serialization::archive\" version=\"18\">\n";

// The failure's text, or "read" and the record.
std::string Read(const std::wstring& items, Record& record) {
  std::wistringstream stream(kHeader + items + L"</boost_serialization>\n");
  stream.imbue(std::locale::classic());
  try {
    SettingsIArchive archive(stream, boost::archive::no_codecvt);
    archive >> boost::serialization::make_nvp("record", record);
    return "read";
  } catch (const std::exception& error) {
    return error.what();
  }
}

std::wstring Items(const std::wstring& portElement) {
  return L"<record class_id=\"0\" tracking_level=\"0\" version=\"0\">\n\t<" + portElement + L">2525</" + portElement +
         L">\n\t<name>Ann</name>\n</record>\n";
}

TEST(SettingsIArchiveTest, EndTagsAreComparedWithoutReadingPastEitherName) {
  const std::wstring farTooLong = L"port" + std::wstring(std::size_t{8} << 20, L'x');
  struct Case {
    const char* what;
    std::wstring portElement;
    const char* expected;
  };
  const Case cases[] = {
      {"the expected name", L"port", "read"},
      {"shorter", L"por", "XML start/end tag mismatch - port"},
      {"same length", L"porx", "XML start/end tag mismatch - port"},
      {"longer", L"port_number", "XML start/end tag mismatch - port"},
      {"millions of characters longer", farTooLong, "XML start/end tag mismatch - port"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    Record record;
    EXPECT_EQ(Read(Items(test.portElement), record), test.expected);
    EXPECT_EQ(record.port, 2525);  // the value is read before its end tag
    EXPECT_EQ(record.name, std::string(test.expected) == "read" ? L"Ann" : L"");
  }
}

TEST(SettingsIArchiveTest, RootItemsAreTakenByPosition) {
  std::wstring items = Items(L"port");
  items.replace(items.find(L"<record"), 7, L"<settings");
  items.replace(items.find(L"</record"), 8, L"</settings");
  Record record;
  EXPECT_EQ(Read(items, record), "read");
  EXPECT_EQ(record.name, L"Ann");
}

}  // namespace
}  // namespace CorvantiPellora::CPCommon
