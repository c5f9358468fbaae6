#include "vigilor/notification_events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vigilor/tocsinet_app.h"

namespace CorvantiPellora::Tocsinet {
namespace {

class Recorder : public NotificationEvents {
 public:
  Recorder(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
  ~Recorder() = default;

  void OnFileAdded(const std::filesystem::path& path) override {
    log_.push_back(name_ + " added " + path.string());
    if (onAdded) {
      auto action = std::move(onAdded);  // once
      action();
    }
  }
  void OnFileRemoved(const std::filesystem::path& path) override { log_.push_back(name_ + " removed " + path.string()); }
  void OnFileChanged(const std::filesystem::path& path) override { log_.push_back(name_ + " changed " + path.string()); }
  void OnFilesReloaded() override { log_.push_back(name_ + " reloaded"); }
  void OnAlarmIgnored(const AlarmId_t& id, bool ignored) override {
    log_.push_back(name_ + (ignored ? " ignored " : " active ") + std::string(id.alarm_id.begin(), id.alarm_id.end()));
  }

  std::function<void()> onAdded;

 private:
  std::string name_;
  std::vector<std::string>& log_;
};

TEST(NotificationEventsTest, ListenersEnterAndLeaveTheLiveApplication) {
  std::vector<std::string> log;
  std::optional<Recorder> early;
  early.emplace("early", log);  // no application yet: hears nothing
  {
    CTocsinetApp app;
    Recorder first("first", log);
    {
      Recorder gone("gone", log);
    }
    std::optional<Recorder> outlives;
    outlives.emplace("outlives", log);
    Recorder copy(first);  // a copy is a listener of its own
    app.FireFileChanged("/d/a.cpd");
    app.FireFilesReloaded();
    app.FireAlarmIgnored(AlarmId_t{L"/d/a.cpd", L"t", L"A1", L"p"}, true);
    EXPECT_EQ(std::count(log.begin(), log.end(), "first changed /d/a.cpd"), 2);  // first and its copy
    EXPECT_EQ(std::count(log.begin(), log.end(), "outlives changed /d/a.cpd"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "first reloaded"), 2);
    EXPECT_EQ(std::count(log.begin(), log.end(), "outlives ignored A1"), 1);
    EXPECT_EQ(log.size(), 9u);
  }
  // The application went first; its listeners leave without it.
  early.reset();
  CTocsinetApp next;
  std::vector<std::string> later;
  Recorder fresh("fresh", later);
  next.FireFileRemoved("/d/b.cpd");
  EXPECT_EQ(later, std::vector<std::string>{"fresh removed /d/b.cpd"});
}

// Listeners live in one array so that their order in the walk (by address) is known.
TEST(NotificationEventsTest, AHandlerMayCreateAndDestroyListenersDuringTheWalk) {
  CTocsinetApp app;
  std::vector<std::string> log;
  std::optional<Recorder> slot[4];
  slot[0].emplace("A", log);
  slot[1].emplace("B", log);
  slot[2].emplace("C", log);
  slot[0]->onAdded = [&] {
    slot[1].reset();             // destroyed before its turn: not called
    slot[2].reset();             // and a new listener at the very same address
    slot[2].emplace("C2", log);  // created during the walk: not called in it
    slot[3].emplace("D", log);
    slot[0].reset();  // and the handler's own listener
  };
  app.FireFileAdded("/d/x.cpd");
  EXPECT_EQ(log, std::vector<std::string>{"A added /d/x.cpd"});

  log.clear();
  app.FireFileAdded("/d/y.cpd");
  EXPECT_EQ(log, (std::vector<std::string>{"C2 added /d/y.cpd", "D added /d/y.cpd"}));
}

}  // namespace
}  // namespace CorvantiPellora::Tocsinet
