#include "vigilor/gui/alarms_list_state.h"

#include <gtest/gtest.h>

#include <vector>

#include "vigilor/gui/tests/gui_test_support.h"

namespace CorvantiPellora::Tocsinet::Gui {
namespace {

using Testing::AppFixture;

std::wstring KeyAsText(const std::wstring& key) { return L"<" + key + L">"; }

std::vector<int> Positions(const AlarmsListState& state) {
  std::vector<int> positions;
  for (const AlarmRow& row : state.Rows()) {
    positions.push_back(row.position);
  }
  return positions;
}

// The state is not a listener: each test tells it of the engine's events itself, so
// that it can also be caught between an event and the notice of it.
class AlarmsListStateTest : public testing::Test {
 protected:
  void SetUp() override {
    Testing::WriteAlarmsDocument(plan, {{L"Write", L"first", 1, 0},
                                        {L"Read", L"second", 2, 1},
                                        {L"Send", L"third", 3, 2},
                                        {L"Sort", L"fourth", 4, 3}});
    fixture.engine().FileSaved(plan);
    key = fixture.Key(plan);
  }

  // The id the engine gives the alarm at index, as the rows carry it.
  AlarmId_t EngineId(int index) {
    FiredAlarmList alarms;
    fixture.engine().CollectAlarms(key, alarms, AlarmPredicate());
    return alarms.at(static_cast<std::size_t>(index)).id;
  }
  void ShowIgnored(bool show) {
    SettingsCtx settings = fixture.app().GetSettings();
    settings.show_ignored_alarms = show;
    fixture.app().SetSettings(settings);
  }

  AppFixture fixture;
  const std::filesystem::path plan = fixture / "Plan.plr";
  std::filesystem::path key;
  AlarmsListState state{fixture.app(), KeyAsText};
};

TEST_F(AlarmsListStateTest, ListsTheSelectedDocumentOnce) {
  EXPECT_TRUE(state.SetDocument(key));
  EXPECT_EQ(Positions(state), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(state.Rows()[1].taskName, L"Read");
  EXPECT_EQ(state.Rows()[1].alarmName, L"second");
  EXPECT_EQ(state.Rows()[1].typeText, L"<email_desktop_alarm>");
  EXPECT_FALSE(state.SetDocument(key));
  EXPECT_TRUE(state.SetDocument({}));
  EXPECT_TRUE(state.Rows().empty());
}

TEST_F(AlarmsListStateTest, RowsMapKeepsThePositionsOfSkippedAlarms) {
  ShowIgnored(false);
  fixture.engine().SetIgnored(EngineId(1), true);
  state.SetDocument(key);
  ASSERT_EQ(Positions(state), (std::vector<int>{0, 2, 3}));
  ASSERT_EQ(state.RowIds().size(), 3u);
  EXPECT_EQ(state.RowIds().at(2), EngineId(2));
  EXPECT_EQ(state.RowIds().at(3), EngineId(3));

  // The row at position 2 ignores its own alarm, not the third row's neighbour.
  state.OnCheckChanged(2, false);
  EXPECT_EQ(fixture.engine().GetIgnoredAlarms(), (AlarmIdSet{EngineId(1), EngineId(2)}));
  // No row has position 1: its alarm keeps its state.
  state.OnCheckChanged(1, true);
  EXPECT_TRUE(fixture.engine().IsIgnored(EngineId(1)));

  EXPECT_TRUE(state.OnAlarmIgnored());
  EXPECT_EQ(Positions(state), (std::vector<int>{0, 3}));
}

TEST_F(AlarmsListStateTest, CheckBoxesSetTheIgnoredState) {
  state.SetDocument(key);
  state.OnCheckChanged(3, false);
  EXPECT_TRUE(fixture.engine().IsIgnored(EngineId(3)));
  // Ignored alarms stay listed while they are shown.
  EXPECT_FALSE(state.OnAlarmIgnored());
  state.Fill();
  EXPECT_FALSE(state.Rows()[3].active);
  state.OnCheckChanged(3, true);
  EXPECT_FALSE(fixture.engine().IsIgnored(EngineId(3)));
}

TEST_F(AlarmsListStateTest, RowsGoWhenTheDocumentLeavesTheWatchList) {
  state.SetDocument(key);
  const std::filesystem::path other = fixture / "Other.plr";
  Testing::WriteAlarmsDocument(other, {{L"Other", L"other", 1, 0}});
  fixture.engine().FileSaved(other);
  EXPECT_FALSE(state.OnFileRemoved(fixture.Key(other)));
  EXPECT_EQ(state.Rows().size(), 4u);

  fixture.engine().RemoveFile(plan);
  EXPECT_TRUE(state.OnFileRemoved(key));
  EXPECT_TRUE(state.Rows().empty());
  EXPECT_TRUE(state.RowIds().empty());
  // Once added again, selecting it lists it again.
  fixture.engine().FileSaved(plan);
  EXPECT_TRUE(state.SetDocument(key));
  EXPECT_EQ(state.Rows().size(), 4u);
}

TEST_F(AlarmsListStateTest, ARemovedDocumentIsNotKeptWhateverTheOrderOfItsNotices) {
  // When the shown document leaves, the list hears the engine's notice and the
  // document list's selection handler (which names the row it let go of) in an order
  // it cannot choose.
  for (const bool removalFirst : {true, false}) {
    SCOPED_TRACE(removalFirst ? "removal heard first" : "deselection heard first");
    fixture.engine().FileSaved(plan);
    state.SetDocument(key);
    ASSERT_EQ(state.Rows().size(), 4u);
    fixture.engine().RemoveFile(plan);
    if (removalFirst) {
      state.OnFileRemoved(key);
      state.SetDocument(key);
    } else {
      state.SetDocument(key);
      state.OnFileRemoved(key);
    }
    EXPECT_TRUE(state.Rows().empty());
    EXPECT_TRUE(state.Document().empty());
    // Added again and selected: its alarms show.
    fixture.engine().FileSaved(plan);
    EXPECT_TRUE(state.SetDocument(key));
    EXPECT_EQ(state.Rows().size(), 4u);
    state.SetDocument({});
  }
}

TEST_F(AlarmsListStateTest, AReloadWithoutTheDocumentEmptiesTheRows) {
  state.SetDocument(key);
  fixture.engine().SetFiles({});
  EXPECT_TRUE(state.OnFilesReloaded());
  EXPECT_TRUE(state.Rows().empty());
}

TEST_F(AlarmsListStateTest, AStaleRowsCheckBoxChangesNothing) {
  state.SetDocument(key);
  // The document left before the list heard of it.
  fixture.engine().RemoveFile(plan);
  state.OnCheckChanged(0, false);
  EXPECT_TRUE(fixture.engine().GetIgnoredAlarms().empty());
}

TEST_F(AlarmsListStateTest, ASavedDocumentRefillsOnlyWhenItIsTheListedOne) {
  state.SetDocument(key);
  Testing::WriteAlarmsDocument(plan, {{L"Write", L"only", 1, 0}});
  fixture.engine().FileSaved(plan);
  EXPECT_FALSE(state.OnFileChanged(fixture / "Other.plr"));
  EXPECT_EQ(state.Rows().size(), 4u);
  EXPECT_TRUE(state.OnFileChanged(key));
  ASSERT_EQ(state.Rows().size(), 1u);
  EXPECT_EQ(state.Rows()[0].alarmName, L"only");
}

TEST_F(AlarmsListStateTest, OnlyTheSettingsThatChooseRowsRefill) {
  state.SetDocument(key);
  const struct {
    SettingsChange change;
    bool refills;
  } cases[] = {
      {SettingsChangeBits::kShowIgnoredAlarms, true}, {SettingsChangeBits::kDeleteOldAlarms, true},
      {SettingsChangeBits::kDaysAfter, true},         {SettingsChangeBits::kDaysBefore, true},
      {SettingsChangeBits::kShowAlarmSeconds, false}, {SettingsChangeBits::kTransparency, false},
      {SettingsChangeBits::kHotKey, false},           {SettingsChangeBits::kPlayAlarmSound, false},
      {SettingsChangeBits::kAll, true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.change);
    EXPECT_EQ(state.OnSettingsChanged(test.change), test.refills);
  }
}

TEST_F(AlarmsListStateTest, OldAlarmsFollowTheTimeWindow) {
  // The window of days_after 1 starts 1200 s before now.
  Testing::WriteAlarmsDocument(plan, {{L"Past", L"past", AppFixture::kNow - 1200, 0},
                                      {L"Recent", L"recent", AppFixture::kNow - 1199, 0}});
  fixture.engine().FileSaved(plan);
  SettingsCtx settings = fixture.app().GetSettings();
  settings.delete_old_alarms = true;
  settings.days_after = 1;
  fixture.app().SetSettings(settings);
  state.SetDocument(key);
  EXPECT_EQ(Positions(state), std::vector<int>{1});
  settings.days_after = 2;
  fixture.app().SetSettings(settings);
  state.OnSettingsChanged(SettingsChangeBits::kDaysAfter);
  EXPECT_EQ(Positions(state), (std::vector<int>{0, 1}));
}

}  // namespace
}  // namespace CorvantiPellora::Tocsinet::Gui
