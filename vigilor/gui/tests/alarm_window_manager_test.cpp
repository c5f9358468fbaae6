/*
 * Drives AlarmWindowManager against a real CTocsinetApp whose clock and settings file the fixture
 * controls, with fake popups, a counting sound and a recording shell standing in for the desktop.
 * Each test writes alarm documents into a temporary home, registers them with the alarms manager,
 * then moves the clock or the settings. It then calls Refresh, Arrange or Reshow and checks which
 * popups exist and are visible, where they sit, and how often creation, sound and destruction
 * happened. The members are built in declaration order, so the services exist before the manager
 * that receives them.
 */
#include "vigilor/gui/alarm_window_manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/message_endpoint.h"
#include "platform/tests/message_test_support.h"
#include "platform/window_messages_protocol.h"
#include "vigilor/document_key.h"
#include "vigilor/gui/alarm_window_text.h"
#include "vigilor/gui/tests/popup_test_support.h"
#include "vigilor/hiden_window.h"
#include "vigilor/notification_events.h"
#include "vigilor/tests/test_support.h"
#include "vigilor/tocsinet_app.h"

namespace CorvantiPellora::Tocsinet::Gui {
namespace {

using Testing::AlarmIdText;
using Testing::AlarmSpec;
using Testing::FakePopup;
using Testing::WriteAlarmDocument;

// Every test starts its clock here. Alarm times are written relative to it, so only the
// differences matter.
constexpr std::int64_t kStart = 1781000000;

// The alarm numbers of a set of popups, in number order.
std::vector<std::uint32_t> Numbers(const std::map<std::wstring, FakePopup*>& popups) {
  std::vector<std::uint32_t> numbers;
  // The id's characters 1 to 8 are read as a hexadecimal number. The map is keyed by id text, so
  // the result follows the ids' order, which the tests compare against ascending lists.
  for (const auto& [id, popup] : popups) numbers.push_back(static_cast<std::uint32_t>(std::stoul(id.substr(1, 8), nullptr, 16)));
  return numbers;
}

class AlarmWindowManagerTest : public testing::Test {
 protected:
  AlarmWindowManagerTest() {
    Tocsinet::Testing::UseFolderAsHome(home.path());
    // Records each alarm the manager reports as created, so tests can count creations apart from
    // the fake factory's list of made popups.
    manager.SetCreatedCallback([this](const FiredAlarm& alarm) { created.push_back(alarm); });
  }

  CTocsinetApp::Environment Environment() {
    CTocsinetApp::Environment environment;
    // The lambdas read the fixture's members at call time, so a test that changes now moves the
    // app's clock at once.
    environment.clock = [this] { return now; };
    environment.settingsPath = [this] { return home / "alarms_settings.xml"; };
    return environment;
  }

  AlarmWindowServices Services() {
    // The factory, the area lambda and the sound are shared with the fixture, so tests can inspect
    // what the manager did to them. The open-document exchange uses the test socket folder.
    return {.popups = factory,
            .workArea = [this] { return area; },
            .sound = sound,
            .openDocument = std::make_shared<OpenDocumentExchange>(shell, sockets.path(),
                                                                   std::chrono::milliseconds(2000))};
  }

  std::filesystem::path Document(const std::string& name, const std::vector<AlarmSpec>& alarms) {
    const std::filesystem::path path = home / name;
    WriteAlarmDocument(path, alarms);
    // Registers the written document with the app's alarms manager, so the next Refresh can find
    // its alarms.
    app.GetAlarmsManager()->FileSaved(path);
    return path;
  }

  AlarmId_t Id(const std::filesystem::path& document, std::uint32_t number) {
    // The two GUIDs are fixed, so within one document ids differ only by alarm number, and across
    // documents only by file key. They must match what WriteAlarmDocument writes for comparisons
    // with popup ids to hold.
    return AlarmId_t{MakeFileKey(document), CPCommon::GuidToString(Testing::NumberedGuid(1, 2)), AlarmIdText(number),
                     CPCommon::GuidToString(Testing::NumberedGuid(1, 1))};
  }

  void Settings(const std::function<void(SettingsCtx&)>& change) {
    // The change goes through SetSettings, the same path the dialog's result takes, rather than
    // editing a copy the app never sees.
    SettingsCtx settings = app.GetSettings();
    change(settings);
    app.SetSettings(settings);
  }

  std::vector<std::uint32_t> Alive() { return Numbers(factory->Alive()); }
  std::vector<std::wstring> CreatedNames() {
    std::vector<std::wstring> names;
    for (const FiredAlarm& alarm : created) names.push_back(alarm.name);
    return names;
  }
  int Destroyed() {
    int destroyed = 0;
    // destroyed is counted per popup, so the sum also grows when one popup is destroyed twice.
    for (const auto& popup : factory->made) destroyed += popup->destroyed;
    return destroyed;
  }

  Tocsinet::Testing::TempFolder home;
  Platform::Testing::SocketFolder sockets;
  std::int64_t now = kStart;
  CTocsinetApp app{Environment()};
  std::shared_ptr<Testing::FakePopupFactory> factory = std::make_shared<Testing::FakePopupFactory>();
  std::shared_ptr<Testing::CountingSound> sound = std::make_shared<Testing::CountingSound>();
  std::shared_ptr<Testing::RecordingShell> shell = std::make_shared<Testing::RecordingShell>();
  ScreenRect area{0, 0, 1600, 900};
  AlarmWindowManager manager{Services()};
  std::vector<FiredAlarm> created;
};

TEST_F(AlarmWindowManagerTest, RebuildsThePopupsFromTheDueAlarms) {
  // The window is [now - 600, now] with the default settings.
  const std::filesystem::path plan = Document("plan.cpd", {{1, kStart - 100},
                                                           {2, kStart + 5000},
                                                           {3, kStart - 300}});
  // Alarm 3 is due, but it is ignored before the first refresh, so it gets no popup at first.
  app.GetAlarmsManager()->SetIgnored(Id(plan, 3), true);

  struct Step {
    const char* what;
    std::function<void()> before;
    std::vector<std::uint32_t> alive;
    int destroyedSoFar;
    std::vector<std::wstring> createdSoFar;
  };
  // The steps share state, and each expected count includes every earlier step. With the default
  // 600 s window, alarm 1 at kStart - 100 is 500 s old after the second step and 700 s old after
  // the third, which is why it leaves then.
  const Step steps[] = {
      {"new: the due alarm gets a popup, the future and the ignored ones none", [] {}, {1}, 0, {L"Alarm 1"}},
      {"kept: still due 400 s later, the same popup and no second creation", [this] { now += 400; }, {1}, 0,
       {L"Alarm 1"}},
      {"leaving the window: 700 s after its time the popup is destroyed", [this] { now += 200; }, {}, 1,
       {L"Alarm 1"}},
      {"returning: a wider window brings it back as a new popup, created again",
       [this] { Settings([](SettingsCtx& settings) { settings.days_after = 1; }); }, {1}, 1,
       {L"Alarm 1", L"Alarm 1"}},
      {"made active again: the ignored alarm gets its popup",
       [&] { app.GetAlarmsManager()->SetIgnored(Id(plan, 3), false); }, {1, 3}, 1,
       {L"Alarm 1", L"Alarm 1", L"Alarm 3"}},
      {"ignored while due: its popup is not destroyed by a refresh",
       [&] { app.GetAlarmsManager()->SetIgnored(Id(plan, 3), true); }, {1, 3}, 1,
       {L"Alarm 1", L"Alarm 1", L"Alarm 3"}},
      {"the future alarm comes due", [this] { now = kStart + 5000; }, {2}, 3,
       {L"Alarm 1", L"Alarm 1", L"Alarm 3", L"Alarm 2"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.before();
    // Each step's change takes effect only at this refresh; nothing before it touches the popups.
    manager.Refresh();
    EXPECT_EQ(Alive(), step.alive);
    EXPECT_EQ(Destroyed(), step.destroyedSoFar);
    EXPECT_EQ(CreatedNames(), step.createdSoFar);
    EXPECT_EQ(manager.CountPopups(), step.alive.size());
  }
  // Across all steps, no popup may be destroyed more than once.
  for (const auto& popup : factory->made) EXPECT_LE(popup->destroyed, 1);
}

TEST_F(AlarmWindowManagerTest, PopupTextAndDocument) {
  // 1780999980 is kStart - 20, inside the default window, so this alarm is due at the first
  // refresh.
  const std::filesystem::path plan = Document("plan.cpd", {{1, 1780999980, L"Call Kim"}});
  manager.Refresh();
  ASSERT_EQ(factory->made.size(), 1u);
  const FakePopup& popup = *factory->made[0];
  // The popup text must equal what FormatAlarmText builds from the name and time, which ties the
  // manager to that helper.
  EXPECT_EQ(popup.text(), FormatAlarmText(L"Call Kim", 1780999980));
  EXPECT_EQ(popup.Document(), MakeFileKey(plan));
  EXPECT_EQ(popup.Id(), Id(plan, 1));
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].id, Id(plan, 1));
}

TEST_F(AlarmWindowManagerTest, CreationStopsOnceElevenAreVisible) {
  std::vector<AlarmSpec> alarms;
  for (std::uint32_t number = 1; number <= 13; ++number) alarms.emplace_back(number, kStart);
  Document("plan.cpd", alarms);

  manager.Refresh();
  // With 10 visible one more is made; with 11 the walk stops.
  std::vector<std::uint32_t> first(11);
  std::iota(first.begin(), first.end(), 1u);
  EXPECT_EQ(Alive(), first);
  EXPECT_EQ(manager.CountVisible(), 11);

  struct Case {
    const char* what;
    int closeBefore;  // popups the user closes before the refresh
    std::size_t made;
  };
  const Case cases[] = {
      {"11 visible: nothing more", 0, 11},
      {"10 visible: the next alarm in key order gets one", 1, 12},
      {"9 visible: one more, then 11 are visible again, still the next in order", 2, 13},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    int closed = 0;
    // Popups are closed in key order, and only visible ones count, so popups closed in earlier
    // cases are skipped.
    for (const auto& [id, popup] : factory->Alive()) {
      if (closed == test.closeBefore) break;
      if (popup->IsVisible()) {
        popup->CloseByUser(now);
        ++closed;
      }
    }
    manager.Refresh();
    // made counts every popup ever made. The third case can add only one, because alarm 13 is the
    // last one without a popup.
    EXPECT_EQ(factory->made.size(), test.made);
  }
  EXPECT_EQ(factory->made.back()->Id().alarm_id, AlarmIdText(13));
  EXPECT_EQ(created.size(), 13u);
}

TEST_F(AlarmWindowManagerTest, CreationStopsOnce201Exist) {
  std::vector<AlarmSpec> alarms;
  for (std::uint32_t number = 1; number <= 203; ++number) alarms.emplace_back(number, kStart);
  Document("plan.cpd", alarms);

  // The user closes every popup after each refresh, so the visible limit never holds
  // creation back; the hidden ones stay hidden since the clock stands still.
  std::vector<std::size_t> existing;
  // Each pass closes every live popup, so the visible count is 0 at each refresh, and the existing
  // count alone decides.
  for (int pass = 0; pass < 20; ++pass) {
    manager.Refresh();
    existing.push_back(manager.CountPopups());
    for (const auto& [id, popup] : factory->Alive()) popup->CloseByUser(now);
  }
  // Each refresh adds 11 while the total is far below the cap, so after pass 17 there are 11 × 18
  // = 198.
  EXPECT_EQ(existing[0], 11u);
  EXPECT_EQ(existing[17], 198u);
  // 198 and 199 and 200 exist: still one more each time; at 201 none.
  EXPECT_EQ(existing[18], 201u);
  EXPECT_EQ(existing[19], 201u);
  EXPECT_EQ(factory->made.size(), 201u);
  EXPECT_EQ(factory->made.back()->Id().alarm_id, AlarmIdText(201));
  EXPECT_EQ(Destroyed(), 0);

  // Replay shows them all; creation stays stopped.
  manager.Reshow(false);
  manager.Refresh();
  EXPECT_EQ(manager.CountVisible(), 201);
  EXPECT_EQ(factory->made.size(), 201u);
}

TEST_F(AlarmWindowManagerTest, AClosedPopupComesBackAfter600Seconds) {
  // Ten days keeps both alarms inside the window while the clock moves 600 s.
  Settings([](SettingsCtx& settings) { settings.days_after = 10; });
  Document("plan.cpd", {{1, kStart}, {2, kStart}});
  manager.Refresh();
  ASSERT_EQ(factory->made.size(), 2u);
  FakePopup& closed = *factory->made[0];
  closed.CloseByUser(now);
  const std::int64_t closedAt = now;
  const int soundsBefore = sound->played;

  struct Case {
    std::int64_t after;
    bool shown;
  };
  // The boundary is exact: at 599 s the closed popup is still hidden, and at 600 s it shows again.
  for (const Case test : {Case{1, false}, Case{599, false}, Case{600, true}}) {
    SCOPED_TRACE(test.after);
    now = closedAt + test.after;
    manager.Refresh();
    EXPECT_EQ(closed.IsVisible(), test.shown);
  }
  // Showing the popup again leaves HiddenAt at the time it was closed.
  EXPECT_EQ(closed.HiddenAt(), closedAt);
  EXPECT_EQ(factory->made.size(), 2u);
  EXPECT_EQ(created.size(), 2u);
  // A popup shown again plays no sound and counts as no new creation.
  EXPECT_EQ(sound->played, soundsBefore);
}

TEST_F(AlarmWindowManagerTest, ReplayShowsEveryPopupAtOnce) {
  Document("plan.cpd", {{1, kStart}, {2, kStart}, {3, kStart}});
  manager.Refresh();
  factory->made[0]->CloseByUser(now);
  factory->made[2]->CloseByUser(now);
  // Reshow(true) leaves the two closed popups hidden here, while Reshow(false) below shows them
  // too.
  manager.Reshow(true);
  EXPECT_EQ(manager.CountVisible(), 1);

  manager.Reshow(false);
  manager.Arrange();
  EXPECT_EQ(manager.CountVisible(), 3);
  for (const auto& popup : factory->made) {
    // After Arrange, each popup's right edge touches the work area's right edge.
    EXPECT_EQ(popup->left, area.right - popup->Width());
    // Each popup shown again took the settings of the moment.
    EXPECT_EQ(popup->applied.back(), app.GetSettings());
  }
  EXPECT_EQ(created.size(), 3u);
}

TEST_F(AlarmWindowManagerTest, SoundPlaysOncePerRefreshThatCreatedPopups) {
  Settings([](SettingsCtx& settings) { settings.days_after = 10; });
  Document("plan.cpd", {{1, kStart}, {2, kStart}, {3, kStart}});

  manager.Refresh();
  EXPECT_EQ(factory->made.size(), 3u);
  EXPECT_EQ(sound->played, 1);

  for (const auto& [id, popup] : factory->Alive()) popup->CloseByUser(now);
  // Adding 600 reaches the return time exactly, so all three reappear in this refresh without a
  // new popup.
  now += 600;
  manager.Refresh();
  EXPECT_EQ(manager.CountVisible(), 3);
  EXPECT_EQ(sound->played, 1) << "only shown again";

  Settings([](SettingsCtx& settings) { settings.play_alarm_sound = false; });
  Document("more.cpd", {{4, now}});
  manager.Refresh();
  EXPECT_EQ(factory->made.size(), 4u);
  EXPECT_EQ(sound->played, 1) << "switched off";

  Settings([](SettingsCtx& settings) { settings.play_alarm_sound = true; });
  Document("last.cpd", {{5, now}});
  manager.Refresh();
  EXPECT_EQ(sound->played, 2);
}

TEST_F(AlarmWindowManagerTest, StacksVisiblePopupsFromTheBottomRight) {
  Settings([](SettingsCtx& settings) { settings.days_after = 10; });
  Document("plan.cpd", {{1, kStart},
                        {2, kStart},
                        {3, kStart},
                        {4, kStart}});
  // The area is set before the first refresh, so both the first placement and Arrange use it.
  area = {20, 10, 1300, 700};
  manager.Refresh();
  FakePopup& hidden = *factory->made[1];
  hidden.CloseByUser(now);
  // The hidden popup's place is saved, so the test can show that Arrange leaves hidden popups
  // where they were.
  const int hiddenLeft = hidden.left;
  const int hiddenTop = hidden.top;
  manager.Arrange();

  std::vector<FakePopup*> visible;
  for (const auto& popup : factory->made) {
    if (popup->IsVisible()) visible.push_back(popup.get());
  }
  ASSERT_EQ(visible.size(), 3u);
  // Sorting by top, largest first, walks the stack upward; each popup's bottom must meet the top
  // of the one below it.
  std::sort(visible.begin(), visible.end(), [](FakePopup* a, FakePopup* b) { return a->top > b->top; });
  int bottom = area.bottom;
  for (FakePopup* popup : visible) {
    EXPECT_EQ(popup->left + popup->Width(), area.right);
    EXPECT_EQ(popup->top + popup->Height(), bottom) << "no gap";
    bottom = popup->top;
  }
  EXPECT_EQ(hidden.left, hiddenLeft);
  EXPECT_EQ(hidden.top, hiddenTop);
}

TEST_F(AlarmWindowManagerTest, PopupsPastTheTopOfTheWorkAreaGoOnInTheNextColumnToTheLeft) {
  Settings([](SettingsCtx& settings) { settings.days_after = 10; });
  std::vector<AlarmSpec> alarms;
  for (std::uint32_t number = 1; number <= 16; ++number) alarms.emplace_back(number, kStart);
  Document("plan.cpd", alarms);
  // Creation stops at 11 visible: closing five lets the next refresh make the rest.
  manager.Refresh();
  // Closing five of the first eleven leaves 6 visible, so the next refresh can make the remaining
  // five.
  for (std::size_t index = 0; index < 5; ++index) factory->made[index]->CloseByUser(now);
  manager.Refresh();
  ASSERT_EQ(factory->made.size(), 16u);
  manager.Reshow(false);
  ASSERT_EQ(manager.CountVisible(), 16);

  const struct {
    const char* what;
    ScreenRect area;
    std::size_t columns;
  } cases[] = {
      {"an 800-pixel screen", {0, 0, 1280, 800}, 2},
      {"a work area below a top panel", {0, 30, 1280, 800}, 2},
      // More columns than fit side by side: they start again at the right edge.
      {"a short wide area", {100, 500, 1300, 700}, 4},
      {"an area too narrow for its columns", {0, 0, 700, 300}, 2},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    area = test.area;
    manager.Arrange();
    std::map<int, std::vector<FakePopup*>> columns;  // by left edge
    for (const auto& popup : factory->made) {
      EXPECT_GE(popup->left, area.left);
      EXPECT_LE(popup->left + popup->Width(), area.right);
      EXPECT_GE(popup->top, area.top);
      EXPECT_LE(popup->top + popup->Height(), area.bottom);
      columns[popup->left].push_back(popup.get());
    }
    EXPECT_EQ(columns.size(), test.columns);
    // The first column sits at the right edge, each next one just left of it.
    int right = area.right;
    for (auto column = columns.rbegin(); column != columns.rend(); ++column) {
      // Starting from the area's right edge, each column's left edge lies 300 pixels left of the
      // previous one's.
      EXPECT_EQ(column->first + 300, right);
      right = column->first;
    }
  }
  // The 800-pixel screen again: each column is stacked from the bottom without gaps.
  area = {0, 0, 1280, 800};
  manager.Arrange();
  std::map<int, std::vector<FakePopup*>> columns;
  for (const auto& popup : factory->made) columns[popup->left].push_back(popup.get());
  for (auto& [left, stack] : columns) {
    std::sort(stack.begin(), stack.end(), [](FakePopup* a, FakePopup* b) { return a->top > b->top; });
    int bottom = area.bottom;
    for (FakePopup* popup : stack) {
      EXPECT_EQ(popup->top + popup->Height(), bottom);
      bottom = popup->top;
    }
  }
}

// Whether the two rectangles share a pixel.
bool Overlap(const ScreenRect& a, const ScreenRect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

ScreenRect Bounds(const FakePopup& popup) {
  return {popup.left, popup.top, popup.left + popup.Width(), popup.top + popup.Height()};
}

// The first popup whose title strip lies under another popup, or whose stacking
// against a popup it overlaps is left to chance (neither was raised); empty when
// every title shows.
std::string HiddenTitle(const std::vector<FakePopup*>& popups) {
  for (const FakePopup* popup : popups) {
    ScreenRect title = Bounds(*popup);
    // The title strip is the popup's top kTitleHeight rows.
    title.bottom = title.top + FakePopup::kTitleHeight;
    for (const FakePopup* other : popups) {
      if (other == popup || !Overlap(Bounds(*popup), Bounds(*other))) continue;
      const std::string pair = "popup at " + std::to_string(popup->left) + "," + std::to_string(popup->top) +
                               " and popup at " + std::to_string(other->left) + "," + std::to_string(other->top);
      // A popup never raised has raisedAt 0, so two overlapping popups with no raise order fail at
      // once.
      if (popup->raisedAt == 0 || other->raisedAt == 0) return pair + " overlap in no set order";
      // Only a popup raised later than this one lies on top of it, so only that one can hide its
      // title.
      if (other->raisedAt > popup->raisedAt && Overlap(title, Bounds(*other))) return pair + ": title covered";
    }
  }
  return {};
}

TEST_F(AlarmWindowManagerTest, PopupsPastThePlacesOnTheScreenLeaveEveryTitleInSight) {
  Settings([](SettingsCtx& settings) { settings.days_after = 10; });
  // About a hundred pixels high, as the desktop's popups are: 1280x800 holds 28 to 32.
  factory->baseHeight = 96;
  factory->heightStep = 2;
  std::vector<AlarmSpec> alarms;
  for (std::uint32_t number = 1; number <= 201; ++number) alarms.emplace_back(number, kStart);
  Document("plan.cpd", alarms);

  const struct {
    const char* what;
    std::size_t shown;
    ScreenRect area;
  } cases[] = {
      {"40 on 1280x800", 40, {0, 0, 1280, 800}},
      {"40 below a top panel", 40, {0, 30, 1280, 800}},
      {"33, one past the places", 33, {0, 0, 1280, 800}},
      {"120 on 1920x1080", 120, {0, 0, 1920, 1080}},
      {"an area one column wide", 25, {0, 0, 400, 768}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    area = test.area;
    // The user closes the popups as they come, until enough exist; Replay shows them.
    while (manager.CountPopups() < test.shown) {
      for (const auto& [id, popup] : factory->Alive()) popup->CloseByUser(now);
      manager.Refresh();
    }
    std::vector<FakePopup*> shown;
    // The first popups in key order are shown and the rest closed, so exactly the case's number
    // are visible when Arrange runs.
    for (const auto& [id, popup] : factory->Alive()) {
      if (shown.size() == test.shown) {
        popup->CloseByUser(now);
      } else {
        popup->Show();
        shown.push_back(popup);
      }
    }
    manager.Arrange();
    ASSERT_EQ(manager.CountVisible(), static_cast<int>(test.shown));
    for (const FakePopup* popup : shown) {
      EXPECT_GE(popup->left, area.left);
      EXPECT_LE(popup->left + popup->Width(), area.right);
      EXPECT_GE(popup->top, area.top);
      EXPECT_LE(popup->top + popup->Height(), area.bottom);
    }
    EXPECT_EQ(HiddenTitle(shown), "");
    // No two popups share a place.
    std::set<std::pair<int, int>> corners;
    for (const FakePopup* popup : shown) corners.insert({popup->left, popup->top});
    // No two shown popups may share a top-left corner.
    EXPECT_EQ(corners.size(), shown.size());
  }
}

// Stands in for the main frame's handler: every engine event refreshes the popups
// at once, from inside the engine's call.
class RefreshingFrame : public NotificationEvents {
 public:
  explicit RefreshingFrame(AlarmWindowManager& manager) : manager_(manager) {}
  // removals shows how often the engine reported a removed document; the test expects one, even
  // though this handler calls Refresh again inside the report.
  void OnFileRemoved(const std::filesystem::path&) override {
    ++removals;
    manager_.Refresh();
  }
  int removals = 0;

 private:
  AlarmWindowManager& manager_;
};

TEST_F(AlarmWindowManagerTest, ADeletedDocumentLosesItsPopupsOnce) {
  struct Case {
    const char* what;
    bool deleteFirst;
  };
  const Case cases[] = {{"the first document of the list", true}, {"the last document of the list", false}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const std::filesystem::path first =
        Document("a.cpd", {{1, kStart}, {2, kStart}});
    const std::filesystem::path last = Document("b.cpd", {{3, kStart}});
    RefreshingFrame frame(manager);
    // Popups from the first case stay in factory->made, so this case checks only the popups made
    // after them.
    const std::size_t earlierCases = factory->made.size();
    manager.Refresh();
    ASSERT_EQ(manager.CountPopups(), 3u);
    const std::size_t madeBefore = factory->made.size();
    const std::size_t createdBefore = created.size();
    const int soundsBefore = sound->played;

    const std::filesystem::path gone = test.deleteFirst ? first : last;
    const std::filesystem::path kept = test.deleteFirst ? last : first;
    std::filesystem::remove(gone);
    // This refresh must notice the missing file, drop its document, and destroy only that
    // document's popups.
    manager.Refresh();

    EXPECT_EQ(frame.removals, 1);
    EXPECT_EQ(app.GetAlarmsManager()->GetFiles(), PathList{kept});
    for (std::size_t i = earlierCases; i < factory->made.size(); ++i) {
      const FakePopup* popup = factory->made[i].get();
      if (popup->Document() == MakeFileKey(gone)) {
        EXPECT_EQ(popup->destroyed, 1);
      } else {
        EXPECT_EQ(popup->destroyed, 0) << "the other document's popups stay";
      }
    }
    EXPECT_EQ(factory->made.size(), madeBefore) << "nothing made again";
    EXPECT_EQ(created.size(), createdBefore);
    EXPECT_EQ(sound->played, soundsBefore);

    // Clears popups and documents, so the second case starts as the first one did.
    manager.CloseAll();
    app.GetAlarmsManager()->SetFiles({});
  }
}

TEST_F(AlarmWindowManagerTest, ADocumentWhoseExistenceCannotBeTestedIsKept) {
  const std::filesystem::path plan = Document("plan.cpd", {{1, kStart}});
  manager.Refresh();
  ASSERT_EQ(manager.CountPopups(), 1u);

  // A link to itself: the existence test fails with ELOOP, not with "not found".
  std::filesystem::remove(plan);
  // A link named as its own target makes the status check fail with a loop error instead of
  // reporting the file as missing.
  std::filesystem::create_symlink(plan.filename(), plan);
  std::error_code error;
  (void)std::filesystem::status(plan, error);
  ASSERT_EQ(error, std::errc::too_many_symbolic_link_levels);

  Document("other.cpd", {{2, kStart}});
  manager.Refresh();
  // The document that cannot be checked stays in the list, after the newly saved one, and keeps
  // its popup.
  EXPECT_EQ(app.GetAlarmsManager()->GetFiles(), (PathList{home / "other.cpd", plan}));
  EXPECT_EQ(Alive(), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(Destroyed(), 0);
}

TEST_F(AlarmWindowManagerTest, CloseAlarmAndCloseAllDestroyEachPopupOnce) {
  const std::filesystem::path plan =
      Document("plan.cpd", {{1, kStart}, {2, kStart}, {3, kStart}});
  manager.Refresh();
  manager.CloseAlarm(Id(plan, 2));
  // Closing the same alarm a second time changes nothing and destroys nothing.
  manager.CloseAlarm(Id(plan, 2));
  EXPECT_EQ(Alive(), (std::vector<std::uint32_t>{1, 3}));
  EXPECT_EQ(manager.CountPopups(), 2u);

  manager.CloseAll();
  EXPECT_EQ(manager.CountPopups(), 0u);
  for (const auto& popup : factory->made) EXPECT_EQ(popup->destroyed, 1);
  // The alarms are still due: the next refresh makes new popups.
  manager.Refresh();
  // Three popups from the first refresh and three new ones make six, each reported as created.
  EXPECT_EQ(factory->made.size(), 6u);
  EXPECT_EQ(created.size(), 6u);
}

TEST_F(AlarmWindowManagerTest, OpeningThroughTheShellHidesTheDocumentsPopups) {
  Settings([](SettingsCtx& settings) { settings.days_after = 10; });
  const std::filesystem::path plan = Document("plan.cpd", {{1, kStart}, {2, kStart}});
  const std::filesystem::path other = Document("other.cpd", {{3, kStart}});
  manager.Refresh();
  FakePopup* planPopup = factory->Alive()[AlarmIdText(1)];
  FakePopup* otherPopup = factory->Alive()[AlarmIdText(3)];

  // Moving the clock 5 s makes HiddenAt tell the hiding time apart from the creation time.
  now += 5;
  // With no add-in answering, the document goes to the shell, and every popup of that document
  // hides; the other document's popup stays and is arranged again.
  planPopup->FollowLink();
  EXPECT_EQ(shell->opened, std::vector<std::filesystem::path>{plan});
  EXPECT_FALSE(factory->Alive()[AlarmIdText(1)]->IsVisible());
  EXPECT_FALSE(factory->Alive()[AlarmIdText(2)]->IsVisible());
  EXPECT_EQ(factory->Alive()[AlarmIdText(2)]->HiddenAt(), now);
  EXPECT_TRUE(otherPopup->IsVisible());
  EXPECT_EQ(otherPopup->top + otherPopup->Height(), area.bottom) << "arranged";

  // 600 s after hiding, both popups of the opened document are shown again.
  now += 600;
  manager.Refresh();
  EXPECT_EQ(manager.CountVisible(), 3);
}

TEST_F(AlarmWindowManagerTest, AnAddinThatTakesTheDocumentLeavesThePopupsAsTheyAre) {
  // An endpoint with the add-in window class answers MsgOpenDocument with 1. Serving on its own
  // thread lets it answer while the test thread waits in FollowLink.
  Platform::MessageEndpoint addin(
      Platform::kAddinWindowClass, L"Host", [](const Platform::WindowMessage& message) -> std::int64_t {
        return message.message == MsgOpenDocument ? 1 : 0;
      },
      Platform::MessageEndpoint::Serving::kByOwnThread, sockets.path());
  const std::filesystem::path plan = Document("plan.cpd", {{1, kStart}, {2, kStart}});
  manager.Refresh();
  factory->made[0]->FollowLink();
  // When the add-in takes the document, the shell opens nothing and both popups stay visible.
  EXPECT_TRUE(shell->opened.empty());
  EXPECT_EQ(manager.CountVisible(), 2);
}

}  // namespace
}  // namespace CorvantiPellora::Tocsinet::Gui
