// What the popup refresh costs the user-interface thread every ten seconds, over
// 100 loaded documents holding 100,000 alarms: the engine's CollectAlarmsInWindow
// with the popup time window (1,000 alarms inside it), and CollectAlarms with an
// empty predicate as the lists call it; and how much resident memory the loaded
// documents take against their text.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "bench/internal/container_writer.h"
#include "bench/internal/process_memory.h"
#include "tools/sample_documents/document_writer.h"
#include "tools/sample_documents/sample_generator.h"
#include "vigilor/alarm_time_window.h"
#include "vigilor/alarms_manager.h"
#include "vigilor/settings_ctx.h"

namespace {

namespace Samples = CorvantiPellora::SampleDocuments;
namespace Bench = CorvantiPellora::Bench;
using CorvantiPellora::Tocsinet::AlarmPredicate;
using CorvantiPellora::Tocsinet::AlarmsManager;
using CorvantiPellora::Tocsinet::AlarmTimeWindow;
using CorvantiPellora::Tocsinet::FiredAlarmList;
using CorvantiPellora::Tocsinet::PathList;
using CorvantiPellora::Tocsinet::SettingsCtx;

constexpr int kDocuments = 100;
constexpr int kTasksPerDocument = 500;
constexpr int kAlarmsPerTask = 2;
constexpr std::size_t kAlarms = std::size_t{kDocuments} * kTasksPerDocument * kAlarmsPerTask;
// One alarm in this many falls inside the popup window.
constexpr int kAlarmsPerDueAlarm = 100;
constexpr std::size_t kDueAlarms = kAlarms / kAlarmsPerDueAlarm;

// The documents, written to a temp folder and loaded once per process.
struct LoadedDocuments {
  std::filesystem::path folder;
  std::int64_t now = 0;
  std::int64_t windowStart = 0;
  std::int64_t windowEnd = 0;
  std::unique_ptr<AlarmsManager> engine;
  std::uint64_t xmlTextBytes = 0;  // UTF-16 bytes of every XML entry
  std::uint64_t residentBytes = 0;  // growth of the resident set while loading

  LoadedDocuments() {
    folder = std::filesystem::temp_directory_path() / ("cp-refresh-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    now = CorvantiPellora::Tocsinet::LocalWallClockNow();
    AlarmTimeWindow(SettingsCtx{}, now, windowStart, windowEnd);

    Samples::GeneratorOptions options;
    options.projects = 1;
    options.tasksPerProject = kTasksPerDocument;
    options.depth = 0;
    options.alarmsPerTask = kAlarmsPerTask;
    options.attachments = false;
    options.now = now;
    // One due alarm a minute old, then alarms hours and days ahead, past the
    // window's end.
    options.alarmOffsets = {-60};
    for (int i = 1; i < kAlarmsPerDueAlarm; ++i) options.alarmOffsets.push_back(3600 * i);

    const Bench::WrittenDocuments written = Bench::WriteDocuments(folder, kDocuments, options);
    xmlTextBytes += written.xmlTextBytes;
    const PathList& paths = written.paths;

    engine = std::make_unique<AlarmsManager>(CorvantiPellora::Tocsinet::AlarmsManagerCallbacks{
        .filesReloaded = [] {},
        .fileAdded = [](const std::filesystem::path&) {},
        .fileChanged = [](const std::filesystem::path&) {},
        .fileRemoved = [](const std::filesystem::path&) {},
        .alarmIgnored = [](const auto&, bool) {},
    });
    Bench::ReleaseFreeMemory();
    const std::uint64_t before = Bench::ResidentBytes();
    engine->SetFiles(paths);
    Bench::ReleaseFreeMemory();
    const std::uint64_t after = Bench::ResidentBytes();
    residentBytes = after > before ? after - before : 0;
  }

  ~LoadedDocuments() {
    engine.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

LoadedDocuments& Documents() {
  static LoadedDocuments documents;
  return documents;
}

// As the popup manager refreshes: every loaded document in turn.
using CollectOne = std::function<void(AlarmsManager& engine, const std::filesystem::path& path, FiredAlarmList& out)>;
std::size_t CollectAll(AlarmsManager& engine, const CollectOne& collect) {
  std::size_t collected = 0;
  for (const std::filesystem::path& path : engine.GetFiles()) {
    FiredAlarmList alarms;
    collect(engine, path, alarms);
    collected += alarms.size();
    benchmark::DoNotOptimize(alarms.data());
  }
  return collected;
}

void RunRefresh(benchmark::State& state, const CollectOne& collect, std::size_t expected) {
  LoadedDocuments& documents = Documents();
  if (documents.engine->GetFiles().size() != kDocuments) {
    state.SkipWithError("not every document was loaded");
    return;
  }
  std::size_t collected = 0;
  for (auto _ : state) collected = CollectAll(*documents.engine, collect);
  if (collected != expected) {
    state.SkipWithError("the refresh collected another number of alarms than the documents hold");
    return;
  }
  state.counters["alarms"] = static_cast<double>(kAlarms);
  state.counters["collected"] = static_cast<double>(collected);
}

void BM_RefreshPopupWindow(benchmark::State& state) {
  const LoadedDocuments& documents = Documents();
  const std::int64_t start = documents.windowStart;
  const std::int64_t end = documents.windowEnd;
  RunRefresh(
      state,
      [start, end](AlarmsManager& engine, const std::filesystem::path& path, FiredAlarmList& out) {
        engine.CollectAlarmsInWindow(path, start, end, out);
      },
      kDueAlarms);
}
BENCHMARK(BM_RefreshPopupWindow)->Unit(benchmark::kMillisecond);

void BM_RefreshEmptyPredicate(benchmark::State& state) {
  RunRefresh(
      state,
      [](AlarmsManager& engine, const std::filesystem::path& path, FiredAlarmList& out) {
        engine.CollectAlarms(path, out, AlarmPredicate());
      },
      kAlarms);
}
BENCHMARK(BM_RefreshEmptyPredicate)->Unit(benchmark::kMillisecond);

// Not a timing: the resident memory the 100 loaded documents hold, against the
// UTF-16 text of their XML entries.
void BM_DocumentsResidentMemory(benchmark::State& state) {
  const LoadedDocuments& documents = Documents();
  for (auto _ : state) benchmark::DoNotOptimize(documents.engine.get());
  state.counters["xml_text_MiB"] = static_cast<double>(documents.xmlTextBytes) / (1024.0 * 1024.0);
  state.counters["resident_MiB"] = static_cast<double>(documents.residentBytes) / (1024.0 * 1024.0);
  state.counters["resident_over_text"] =
      static_cast<double>(documents.residentBytes) / static_cast<double>(documents.xmlTextBytes);
}
BENCHMARK(BM_DocumentsResidentMemory)->Iterations(1);

}  // namespace
