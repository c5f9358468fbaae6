#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "vigilor/alarms_manager.h"
#include "vigilor/tests/test_support.h"

namespace CorvantiPellora::Tocsinet {
namespace {

// The SMS worker reads while the user-interface thread reloads documents and marks
// alarms; run under ThreadSanitizer this shows that the engine's lock covers it all.
TEST(AlarmsManagerThreadsTest, CollectSmsAlarmsAgainstFileSavedAndSetIgnored) {
  Testing::TempFolder home;
  Testing::UseFolderAsHome(home.path());
  const std::filesystem::path plan = home / "Plan.cpd";
  Testing::WriteFixtureDocument(plan);

  std::atomic<int> added{0};
  std::atomic<int> changed{0};
  std::atomic<int> ignoredEvents{0};
  AlarmsManager engine(AlarmsManagerCallbacks{
      .filesReloaded = [] {},
      .fileAdded = [&](const std::filesystem::path&) { ++added; },
      .fileChanged = [&](const std::filesystem::path&) { ++changed; },
      .fileRemoved = [](const std::filesystem::path&) {},
      .alarmIgnored = [&](const AlarmId_t&, bool) { ++ignoredEvents; },
  });
  engine.FileSaved(plan);
  FiredAlarmList first;
  ASSERT_TRUE(engine.CollectAlarms(plan, first, AlarmPredicate()));
  const AlarmId_t target = first.front().id;

  constexpr int kReads = 40;
  constexpr int kSaves = 12;
  constexpr int kToggles = 200;
  std::atomic<int> badReads{0};
  std::thread reader([&] {
    for (int i = 0; i < kReads; ++i) {
      FiredAlarmList alarms;
      // Two SMS alarms and the two projects' placeholders, whatever else runs.
      if (!engine.CollectSmsAlarms(plan, alarms) || alarms.size() != 4 || engine.GetFiles().size() != 1) {
        ++badReads;
      }
      // The popups' window over the index that each save builds anew: only "Send the figures".
      FiredAlarmList due;
      if (!engine.CollectAlarmsInWindow(plan, 1781000000 - 600, 1781000000, due) || due.size() != 1) {
        ++badReads;
      }
    }
  });
  std::thread saver([&] {
    for (int i = 0; i < kSaves; ++i) {
      engine.FileSaved(plan);
    }
  });
  std::thread marker([&] {
    for (int i = 0; i < kToggles; ++i) {
      engine.SetIgnored(target, i % 2 == 0);
      engine.IsIgnored(target);
    }
  });
  reader.join();
  saver.join();
  marker.join();

  EXPECT_EQ(badReads.load(), 0);
  EXPECT_EQ(added.load(), 1);
  EXPECT_EQ(changed.load(), kSaves);
  EXPECT_EQ(ignoredEvents.load(), kToggles);
  EXPECT_FALSE(engine.IsIgnored(target));  // the last toggle made it active again
}

}  // namespace
}  // namespace CorvantiPellora::Tocsinet
