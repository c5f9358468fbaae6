/*
 * Tests the pure rules behind the alarm popup: the popup text with its formatted time, the mapping
 * from a transparency setting to an alpha and a drawn opacity, and the auto-close countdown that
 * decides when its timer restarts, keeps or stops. Each test walks a table of cases and uses
 * SCOPED_TRACE so a failure names the case.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <string>

#include "vigilor/gui/alarm_window_look.h"
#include "vigilor/gui/alarm_window_text.h"

namespace CorvantiPellora::Tocsinet::Gui {
namespace {

// Fixes LC_TIME to the "C" locale before each test so the expected month abbreviations do not
// depend on the machine's locale.
class CLocaleTime : public testing::Test {
 protected:
  void SetUp() override { std::setlocale(LC_TIME, "C"); }
};

TEST_F(CLocaleTime, FormatAlarmText) {
  struct Case {
    std::int64_t time;
    const wchar_t* shown;
  };
  // The cases cover the epoch, a leap day and the last accepted second; anything past it, and any
  // negative time, gives "Invalid DateTime" instead of a date.
  const Case cases[] = {
      {0, L"00:00 01 Jan 1970"},
      {1709647620, L"14:07 05 Mar 2024"},
      {951827696, L"12:34 29 Feb 2000"},        // a leap day
      {32535215999, L"23:59 31 Dec 3000"},      // the last second that splits
      {32535216000, L"Invalid DateTime"},       // past it
      {-1, L"Invalid DateTime"},                // before 1970
      {INT64_MIN, L"Invalid DateTime"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.time);
    // The expected text is a heading line, a blank line, the message, then the formatted time on
    // the last line.
    EXPECT_EQ(FormatAlarmText(L"Call Kim", test.time), std::wstring(L"Corvanti Pellora Alarm\n\nCall Kim\n") + test.shown);
  }
}

TEST(TransparencyTest, AlphaAndTheOpacityDrawn) {
  struct Case {
    std::uint32_t transparency;
    int alpha;
    double opacity;
  };
  // Alpha falls as transparency rises, e.g. 0 gives 254, 50 gives 127 and 100 gives 0, while the
  // opacity is alpha / 255 but never below 38 / 255.
  const Case cases[] = {
      {0, 254, 254 / 255.0},
      {1, 252, 252 / 255.0},
      {50, 127, 127 / 255.0},
      {85, 38, 38 / 255.0},
      {86, 35, 38 / 255.0},   // below the floor: still drawn faintly
      {100, 0, 38 / 255.0},   // fully transparent by the formula; visible all the same
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.transparency);
    EXPECT_EQ(TransparencyAlpha(test.transparency), test.alpha);
    // PopupOpacity takes the alpha rather than the transparency, so the two steps are checked as
    // the chain they form.
    EXPECT_DOUBLE_EQ(PopupOpacity(TransparencyAlpha(test.transparency)), test.opacity);
  }
}

TEST(AutoCloseCountdownTest, RestartsOnlyWhenShownAgainOrWhenItsTimeChanges) {
  using Action = AutoCloseCountdown::Action;
  // One countdown serves every step, so each expected result depends on the state the steps before
  // it left.
  AutoCloseCountdown countdown;
  struct Step {
    const char* what;
    bool settings;  // else a show
    std::uint32_t seconds;
    bool shown;     // for a show: shown before it
    Action action;
    std::int64_t milliseconds;
  };
  // A restart comes from a show after being hidden or a changed time while shown; the same time
  // re-applied, a show while shown, or a change while hidden keeps; 0 seconds stops. Milliseconds
  // are seconds times 1000, e.g. 7 gives 7000.
  const Step steps[] = {
      {"created: settings before the first show", true, 10, false, Action::kKeep, 10000},
      {"first show", false, 0, false, Action::kRestart, 10000},
      {"the 10 s re-apply to a visible popup", true, 10, true, Action::kKeep, 10000},
      {"and again", true, 10, true, Action::kKeep, 10000},
      {"shown while shown", false, 0, true, Action::kKeep, 10000},
      {"display time changed while shown", true, 5, true, Action::kRestart, 5000},
      {"display time 0: the popup stays", true, 0, true, Action::kStop, 0},
      {"shown again with 0", false, 0, false, Action::kStop, 0},
      {"changed while hidden: starts at the next show", true, 7, false, Action::kKeep, 7000},
      {"shown again after being hidden", false, 0, false, Action::kRestart, 7000},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const Action action = step.settings ? countdown.OnSettings(step.seconds, step.shown) : countdown.OnShow(step.shown);
    EXPECT_EQ(action, step.action);
    EXPECT_EQ(countdown.Milliseconds(), step.milliseconds);
  }
  // 0xFFFFFFFF seconds times 1000 is 4294967295000, beyond 32 bits, so the product must be
  // computed in 64 bits.
  EXPECT_EQ(AutoCloseMilliseconds(0xFFFFFFFF), 4294967295000);
}

}  // namespace
}  // namespace CorvantiPellora::Tocsinet::Gui
