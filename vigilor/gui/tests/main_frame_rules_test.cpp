/*
 * Tests the main frame's pure rules: which steps a mask of settings changes starts, how a hot key
 * is replaced on the desktop, the table of looks by command id, and how the chosen look is kept in
 * the current user's registry store. The tests are table-driven, and each row is traced with
 * SCOPED_TRACE so that a failure names its input. The stored-look fixture points the current-user
 * registry at a temporary folder through an environment variable, so each test begins with an
 * empty store.
 */
#include "vigilor/gui/main_frame_rules.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/registry_store.h"
#include "vigilor/gui/hot_key.h"
#include "vigilor/gui/looks.h"
#include "vigilor/gui/tests/main_frame_test_support.h"
#include "vigilor/tests/test_support.h"

namespace CorvantiPellora::Tocsinet::Gui {
namespace {

using namespace SettingsChangeBits;

// Each bit group maps to one step. Display time and transparency reshow popups, and the two
// day-range bits refresh alarms. The hot-key bit replaces the hot key. Sound, ignored alarms, old
// alarms and the extra high bits of 0xFF00 start no step.
TEST(SettingsChangeStepsTest, EachBitGroupHasItsStep) {
  struct Case {
    SettingsChange change;
    bool reshow;
    bool refresh;
    bool hotKey;
  };
  const Case cases[] = {
      {0, false, false, false},
      {kShowAlarmSeconds, true, false, false},
      {kTransparency, true, false, false},
      {kShowAlarmSeconds | kTransparency, true, false, false},
      {kDaysAfter, false, true, false},
      {kDaysBefore, false, true, false},
      {kDaysAfter | kDaysBefore, false, true, false},
      {kHotKey, false, false, true},
      {kShowIgnoredAlarms, false, false, false},
      {kDeleteOldAlarms, false, false, false},
      {kPlayAlarmSound, false, false, false},
      {kShowIgnoredAlarms | kDeleteOldAlarms | kPlayAlarmSound | 0xFF00, false, false, false},
      {kTransparency | kDaysBefore, true, true, false},
      {kAll, true, true, true},
  };
  // A mixed mask must give the union of its groups' steps, as the kTransparency | kDaysBefore and
  // kAll rows check.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    const SettingsChangeSteps steps = StepsForSettingsChange(c.change);
    EXPECT_EQ(steps.reshowPopups, c.reshow);
    EXPECT_EQ(steps.refreshAlarms, c.refresh);
    EXPECT_EQ(steps.replaceHotKey, c.hotKey);
  }
}

TEST(ApplyHotKeyTest, SetReplacedAndCleared) {
  constexpr std::uint32_t kNone = SettingsCtx::kNoHotKey;
  using HotKey = std::pair<std::uint32_t, std::uint32_t>;
  struct Step {
    const char* what;
    HotKey hotKey;
    std::vector<std::string> calls;
    std::optional<HotKey> registered;
  };
  // The rows share one fake, so each row starts from the registration the row before left. Every
  // call unregisters first, and a register follows only when both modifiers and key are given. The
  // key is logged as its character code, so 'A' appears as 65.
  const Step steps[] = {
      {"set", {6, 'A'}, {"unregister", "register 6 65"}, HotKey{6, 'A'}},
      {"replaced", {2, 'Q'}, {"unregister", "register 2 81"}, HotKey{2, 'Q'}},
      {"cleared by a missing key", {6, kNone}, {"unregister"}, std::nullopt},
      {"set again", {4, 'Z'}, {"unregister", "register 4 90"}, HotKey{4, 'Z'}},
      {"cleared by missing modifiers", {kNone, 'Z'}, {"unregister"}, std::nullopt},
      {"refused by the desktop", {6, 'R'}, {"unregister", "register 6 82"}, std::nullopt},
      {"none at all", {kNone, kNone}, {"unregister"}, std::nullopt},
  };
  Testing::FakeHotKey hotKey;
  // Any registration of 'R' fails, so the refused row ends with nothing registered although a
  // register was tried.
  hotKey.refused.insert('R');
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    hotKey.calls.clear();
    ApplyHotKey(hotKey, step.hotKey);
    EXPECT_EQ(hotKey.calls, step.calls);
    EXPECT_EQ(hotKey.registered, step.registered);
  }
}

TEST(LooksTest, TenLooksByCommandId) {
  struct Case {
    unsigned id;
    std::wstring text;
  };
  const Case cases[] = {
      {32826, L"Office 2000 Look"},        {32827, L"Office XP Look"},
      {32828, L"Office 2003 Look"},        {32829, L"Windows XP Look"},
      {32830, L"VS 2005 Look"},            {32831, L"Office 2007 Look (Blue)"},
      {32832, L"Office 2007 Look (Black)"}, {32833, L"Office 2007 Look (Silver)"},
      {32834, L"Office 2007 Look (Aqua)"}, {32835, L"VS 2008 Look"},
  };
  // The size check makes the ten ids the whole table, so no look exists outside them.
  ASSERT_EQ(Looks().size(), std::size(cases));
  // Style name with button and window colours; a set of these proves that no two commands share an
  // appearance.
  std::set<std::tuple<std::string, unsigned, unsigned>> appearances;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const LookInfo* look = FindLook(c.id);
    ASSERT_NE(look, nullptr);
    EXPECT_EQ(look->id, c.id);
    EXPECT_EQ(look->text, c.text);
    const std::string style = look->style;
    EXPECT_TRUE(style == "Fusion" || style == "Windows") << style;
    appearances.insert({style, look->button.rgb(), look->window.rgb()});
  }
  // Each command shows a look of its own.
  EXPECT_EQ(appearances.size(), std::size(cases));
  // The ids just below and just above the range, and zero, find no look.
  EXPECT_EQ(FindLook(32825), nullptr);
  EXPECT_EQ(FindLook(32836), nullptr);
  EXPECT_EQ(FindLook(0), nullptr);
}

class StoredLookTest : public testing::Test {
 protected:
  // Points the current-user registry at the fixture's temporary folder before any store opens; the
  // destructor unsets the variable again.
  StoredLookTest() { setenv("CORVANTI_REGISTRY_HKCU", folder.path().c_str(), 1); }
  ~StoredLookTest() override { unsetenv("CORVANTI_REGISTRY_HKCU"); }

  Tocsinet::Testing::TempFolder folder;
};

TEST_F(StoredLookTest, DefaultsToBlueAndKeepsWhatWasStored) {
  Platform::RegistryStore store(Platform::RegistryRoot::kCurrentUser);
  // With nothing stored, the blue look 32831 is the default.
  EXPECT_EQ(ReadStoredLook(store), 32831);

  StoreLook(store, 32834);
  Platform::RegistryData data;
  // A second, separately built store reads the value back, so the write must have reached the
  // backing folder.
  ASSERT_EQ(Platform::RegistryStore(Platform::RegistryRoot::kCurrentUser)
                .QueryValue(L"Software\\BCGP AppWizard-Generated Applications\\Tocsinet\\Settings",
                            L"ApplicationLook", data),
            Platform::RegistryStore::kSuccess);
  EXPECT_EQ(data, Platform::RegistryData(std::uint32_t{32834}));
  EXPECT_EQ(ReadStoredLook(store), 32834);

  // A value of another type is no look.
  ASSERT_EQ(store.SetValue(kWorkspaceKeyPath, kLookValueName, std::wstring(L"32832")),
            Platform::RegistryStore::kSuccess);
  // A string where a 32-bit number is expected falls back to the default instead of being parsed.
  EXPECT_EQ(ReadStoredLook(store), 32831);
}

}  // namespace
}  // namespace CorvantiPellora::Tocsinet::Gui
