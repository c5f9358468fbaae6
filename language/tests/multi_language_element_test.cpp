/*
 * Tests how the singleton LanguageManager tells its MultiLanguageElement objects about language
 * and format changes. Recorder logs every notification it receives into one shared vector, so each
 * test can compare the whole order of calls across elements. A Recorder is connected just by being
 * constructed and disconnected by its destructor. The tests cover construction order, destruction
 * before or during a notification, failed changes that notify no one, repeated Connect and
 * Disconnect, and text lookup under an element's prefix.
 */
#include "language/multi_language_element.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/text_conversion.h"
#include "language/language_manager.h"
#include "language/tests/language_test_support.h"

namespace CorvantiPellora::LanguageLib {
namespace {

using testing_support::DataFolder;
using Log = std::vector<std::string>;

// Writes "<name>:language" or "<name>:formats" to a shared log for every call.
class Recorder final : public MultiLanguageElement {
 public:
  // The prefix defaults to the same "/alarms" branch of the test texts that
  // TextsAreLookedUpUnderThePrefix reads.
  Recorder(std::string name, Log& log, std::wstring prefix = L"/alarms")
      : MultiLanguageElement(std::move(prefix)), name_(std::move(name)), log_(log) {}

  // The log entry is written before onLanguage runs, so a callback that destroys another element
  // still leaves this call in the log.
  void OnLanguageChanged() override {
    log_.push_back(name_ + ":language");
    if (onLanguage) {
      onLanguage();
    }
  }
  void OnFormatsChanged() override { log_.push_back(name_ + ":formats"); }

  std::function<void()> onLanguage;

 private:
  std::string name_;
  Log& log_;
};

class MultiLanguageElementTest : public ::testing::Test {
 protected:
  // The manager is a process-wide singleton, so each test runs Init on the "texts" data again so
  // that no test depends on the language or formats an earlier test set.
  void SetUp() override { Manager().Init(DataFolder("texts")); }
  static LanguageManager& Manager() { return LanguageManager::Instance(); }

  Log log_;
};

// The log holds all formats calls before any language call because SetFormats finishes before
// SetLanguage starts, and within each call the elements are told in the order they were
// constructed.
TEST_F(MultiLanguageElementTest, ElementsAreToldInTheOrderTheyWereMade) {
  Recorder first("first", log_);
  Recorder second("second", log_);
  Recorder third("third", log_);
  ASSERT_TRUE(Manager().SetFormats(1, 1));
  ASSERT_TRUE(Manager().SetLanguage(1));
  EXPECT_EQ(log_, (Log{"first:formats", "second:formats", "third:formats", "first:language",
                       "second:language", "third:language"}));
}

// fourth is made after second is destroyed and still gets its call, so removing an element does
// not disturb the elements connected around it or after it.
TEST_F(MultiLanguageElementTest, ADestroyedElementIsNeverCalledAgain) {
  Recorder first("first", log_);
  auto second = std::make_unique<Recorder>("second", log_);
  Recorder third("third", log_);
  second.reset();
  Recorder fourth("fourth", log_);
  ASSERT_TRUE(Manager().SetLanguage(1));
  EXPECT_EQ(log_, (Log{"first:language", "third:language", "fourth:language"}));
}

// first's callback destroys second partway through the notification loop; the log shows second is
// skipped rather than called through a dangling pointer.
TEST_F(MultiLanguageElementTest, AnElementDestroyedByAnEarlierOneIsNotCalled) {
  Recorder first("first", log_);
  auto second = std::make_unique<Recorder>("second", log_);
  first.onLanguage = [&second] { second.reset(); };
  ASSERT_TRUE(Manager().SetLanguage(1));
  EXPECT_EQ(log_, (Log{"first:language"}));
}

// Language 99 does not exist, and the format index pairs are out of range for the test data; none
// of these failures may notify an element.
TEST_F(MultiLanguageElementTest, FailuresSignalNothing) {
  Recorder element("element", log_);
  EXPECT_FALSE(Manager().SetLanguage(99));
  EXPECT_FALSE(Manager().SetLanguage(5));  // not well-formed
  EXPECT_FALSE(Manager().SetLanguage(6));  // without language/strings
  EXPECT_FALSE(Manager().SetFormats(1, 3));
  EXPECT_FALSE(Manager().SetFormats(3, 1));
  EXPECT_TRUE(log_.empty());
}

// Construction has already connected the element, so this Connect is a second request; the single
// log entry shows that the manager holds one connection.
TEST_F(MultiLanguageElementTest, ConnectingAgainLeavesOneConnection) {
  {
    Recorder element("element", log_);
    Manager().Connect(&element);
    ASSERT_TRUE(Manager().SetLanguage(1));
    EXPECT_EQ(log_, (Log{"element:language"}));
  }
  // Its destructor disconnected it; a second connection left behind would call it now.
  log_.clear();
  ASSERT_TRUE(Manager().SetLanguage(1));
  EXPECT_TRUE(log_.empty());
}

// After two Disconnect calls the element gets nothing, while an element made later is still told,
// so removing an entry that is absent leaves the manager's list intact.
TEST_F(MultiLanguageElementTest, DisconnectingWhatIsNotConnectedChangesNothing) {
  Recorder element("element", log_);
  Manager().Disconnect(&element);
  Manager().Disconnect(&element);
  Recorder later("later", log_);
  ASSERT_TRUE(Manager().SetLanguage(1));
  EXPECT_EQ(log_, (Log{"later:language"}));
}

// Only NotifyFormats and NotifyLanguage reach a handler; 2 and -1 are cast into the enum to show
// that other values call neither.
TEST_F(MultiLanguageElementTest, NotifyValuesSelectTheHandler) {
  Recorder element("element", log_);
  element.OnLanguageNotify(NotifyFormats);
  element.OnLanguageNotify(NotifyLanguage);
  element.OnLanguageNotify(static_cast<LanguageNotify_t>(2));
  element.OnLanguageNotify(static_cast<LanguageNotify_t>(-1));
  EXPECT_EQ(log_, (Log{"element:formats", "element:language"}));
}

// Each key is looked up under the element's prefix. A key with no text comes back as its last
// segment, so "menu/file/missing" yields "missing".
TEST_F(MultiLanguageElementTest, TextsAreLookedUpUnderThePrefix) {
  ASSERT_TRUE(Manager().SetLanguage(1));
  Recorder alarms("alarms", log_, L"/alarms");
  Recorder mixed("mixed", log_, L"/alarms/mixed");
  const struct {
    const Recorder& element;
    std::wstring key;
    std::wstring text;
  } cases[] = {
      {alarms, L"nested/deeper/deepest", L"Deep text"},
      {alarms, L"mixed", L"Own text"},
      {mixed, L"child", L"Child text"},
      {mixed, L"menu/file/missing", L"missing"},
      {alarms, L"", L""},  // "/alarms/" is no key; its last segment is empty
  };
  for (const auto& c : cases) {
    // Names the failing key in the test output, since all the cases share one EXPECT_EQ.
    SCOPED_TRACE(CPCommon::WideToUtf8(c.key));
    EXPECT_EQ(c.element.GetString(c.key), c.text);
  }
}

}  // namespace
}  // namespace CorvantiPellora::LanguageLib
