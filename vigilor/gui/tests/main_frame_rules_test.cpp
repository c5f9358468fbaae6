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
#include "postvane/settings/email_man_exception.h"
#include "vigilor/gui/email_hand_off.h"
#include "vigilor/gui/hot_key.h"
#include "vigilor/gui/looks.h"
#include "vigilor/gui/sms_workers.h"
#include "vigilor/gui/tests/main_frame_test_support.h"
#include "vigilor/tests/test_support.h"

namespace CorvantiPellora::Tocsinet::Gui {
namespace {

using namespace SettingsChangeBits;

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
  ASSERT_EQ(Looks().size(), std::size(cases));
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
  EXPECT_EQ(FindLook(32825), nullptr);
  EXPECT_EQ(FindLook(32836), nullptr);
  EXPECT_EQ(FindLook(0), nullptr);
}

class StoredLookTest : public testing::Test {
 protected:
  StoredLookTest() { setenv("CORVANTI_REGISTRY_HKCU", folder.path().c_str(), 1); }
  ~StoredLookTest() override { unsetenv("CORVANTI_REGISTRY_HKCU"); }

  Tocsinet::Testing::TempFolder folder;
};

TEST_F(StoredLookTest, DefaultsToBlueAndKeepsWhatWasStored) {
  Platform::RegistryStore store(Platform::RegistryRoot::kCurrentUser);
  EXPECT_EQ(ReadStoredLook(store), 32831);

  StoreLook(store, 32834);
  Platform::RegistryData data;
  ASSERT_EQ(Platform::RegistryStore(Platform::RegistryRoot::kCurrentUser)
                .QueryValue(L"Software\\BCGP AppWizard-Generated Applications\\Tocsinet\\Settings",
                            L"ApplicationLook", data),
            Platform::RegistryStore::kSuccess);
  EXPECT_EQ(data, Platform::RegistryData(std::uint32_t{32834}));
  EXPECT_EQ(ReadStoredLook(store), 32834);

  // A value of another type is no look.
  ASSERT_EQ(store.SetValue(kWorkspaceKeyPath, kLookValueName, std::wstring(L"32832")),
            Platform::RegistryStore::kSuccess);
  EXPECT_EQ(ReadStoredLook(store), 32831);
}

// Lets a test hold a worker or a sender inside its work.
class Gate {
 public:
  void Open() {
    std::lock_guard guard(lock_);
    open_ = true;
    changed_.notify_all();
  }
  void Pass() {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [this] { return open_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Counts events and lets the test wait for a number of them.
class Counter {
 public:
  void Add() {
    std::lock_guard guard(lock_);
    ++count_;
    changed_.notify_all();
  }
  void WaitFor(int count) {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return count_ >= count; });
  }
  int Get() {
    std::lock_guard guard(lock_);
    return count_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int count_ = 0;
};

TEST(SmsWorkersTest, TenWorkersRunOneAfterAnother) {
  std::recursive_mutex smsLock;
  Gate gate;
  Counter started;
  std::atomic<int> running = 0;
  std::atomic<int> mostAtOnce = 0;
  SmsWorkers workers(smsLock, [&] {
    const int now = ++running;
    mostAtOnce = std::max(mostAtOnce.load(), now);
    started.Add();
    gate.Pass();
    --running;
  });
  for (int i = 0; i < 10; ++i) workers.Start();
  started.WaitFor(1);
  EXPECT_EQ(workers.Count(), 10u);
  gate.Open();
  workers.JoinAll();
  EXPECT_EQ(started.Get(), 10);
  EXPECT_EQ(mostAtOnce.load(), 1);
  EXPECT_EQ(workers.Count(), 0u);
}

TEST(SmsWorkersTest, AFinishedWorkerIsJoinedAsItEnds) {
  std::recursive_mutex smsLock;
  Counter finished;
  SmsWorkers workers(smsLock, [] {}, [&] { finished.Add(); });
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    workers.Start();
    finished.WaitFor(round);
    workers.Reap();
    EXPECT_EQ(workers.Count(), 0u);
  }
}

TEST(SmsWorkersTest, NothingAPassThrowsLeavesItsThread) {
  std::recursive_mutex smsLock;
  int passes = 0;
  SmsWorkers workers(smsLock, [&] {
    ++passes;
    if (passes == 1) throw std::runtime_error("no SMS service");
    if (passes == 2) throw 42;
  }, [] { throw std::logic_error("the finished handler failed"); });
  for (int i = 0; i < 3; ++i) workers.Start();
  workers.JoinAll();
  EXPECT_EQ(passes, 3);
  // The lock is free again after a pass that threw.
  EXPECT_TRUE(smsLock.try_lock());
  smsLock.unlock();
}

Postvane::EmailMessage Message(const std::wstring& subject) {
  Postvane::EmailMessage message;
  message.subject = subject;
  return message;
}

TEST(AlarmEmailQueueTest, SendsOffTheCallerInTheOrderPosted) {
  Gate gate;
  std::vector<std::wstring> sent;
  AlarmEmailQueue queue([&](const Postvane::EmailMessage& message) {
    gate.Pass();
    sent.push_back(message.subject);
  });
  // The first exchange hangs; the caller posts on all the same.
  for (const wchar_t* subject : {L"first", L"second", L"third", L"fourth"}) queue.Post(Message(subject));
  gate.Open();
  queue.Wait();
  EXPECT_EQ(sent, (std::vector<std::wstring>{L"first", L"second", L"third", L"fourth"}));
}

TEST(AlarmEmailQueueTest, AFailedSendIsDroppedAndTheNextGoesOut) {
  std::vector<std::wstring> sent;
  {
    AlarmEmailQueue queue([&](const Postvane::EmailMessage& message) {
      if (message.subject == L"refused") throw Postvane::EmailManException(8, L"Could not send the message.");
      if (message.subject == L"broken") throw std::runtime_error("broken");
      sent.push_back(message.subject);
    });
    for (const wchar_t* subject : {L"refused", L"one", L"broken", L"two"}) queue.Post(Message(subject));
    // Destroyed with messages queued: they are sent first.
  }
  EXPECT_EQ(sent, (std::vector<std::wstring>{L"one", L"two"}));
}

}  // namespace
}  // namespace CorvantiPellora::Tocsinet::Gui
