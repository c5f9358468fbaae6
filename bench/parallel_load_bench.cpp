// The start-up's reading of a long watch list: SetFiles of 100 documents (one
// project of 500 tasks each, 2 alarms and a notes entry per task, as refresh_bench
// builds them) on 4 processors, and on 8 where the machine has them, against the
// same 100 documents read one by one by an engine whose opener reads one document
// at a time, measured side by side in one run. Also the peak resident memory of
// the two loads, each in a fresh child process, for those 100 documents and for 8
// large ones (one project of 20,000 tasks each, about 200 MiB of XML text) on 8
// processors, and for 8 documents whose directories declare 100 bytes over 24 MiB of
// stored data, read on 8 threads under a bound of 16 MiB in flight.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "bench/internal/container_writer.h"
#include "bench/internal/process_memory.h"
#include "tools/sample_documents/document_writer.h"
#include "tools/sample_documents/sample_generator.h"
#include "tools/sample_documents/understating_container.h"
#include "vigilor/alarms_manager.h"
#include "vigilor/document_opener.h"

namespace {

namespace Samples = CorvantiPellora::SampleDocuments;
namespace Bench = CorvantiPellora::Bench;
using CorvantiPellora::Tocsinet::AlarmsManager;
using CorvantiPellora::Tocsinet::AlarmsManagerCallbacks;
using CorvantiPellora::Tocsinet::DocumentOpener;
using CorvantiPellora::Tocsinet::PathList;
using Clock = std::chrono::steady_clock;

constexpr int kDocuments = 100;
constexpr int kTasksPerDocument = 500;
constexpr int kLargeDocuments = 8;
constexpr int kTasksPerLargeDocument = 20000;

struct Documents {
  std::filesystem::path folder;
  PathList paths;
  std::uint64_t xmlTextBytes = 0;  // UTF-16 bytes of every XML entry

  Documents(const std::string& name, int count, int tasks) {
    folder = std::filesystem::temp_directory_path() /
             ("cp-parallel-load-bench-" + name + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    Samples::GeneratorOptions options;
    options.projects = 1;
    options.tasksPerProject = tasks;
    options.depth = 0;
    options.alarmsPerTask = 2;
    options.attachments = false;
    Bench::WrittenDocuments written = Bench::WriteDocuments(folder, count, options);
    paths = std::move(written.paths);
    xmlTextBytes = written.xmlTextBytes;
  }

  ~Documents() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

const Documents& TheDocuments() {
  static const Documents documents("small", kDocuments, kTasksPerDocument);
  return documents;
}

const Documents& TheLargeDocuments() {
  static const Documents documents("large", kLargeDocuments, kTasksPerLargeDocument);
  return documents;
}

// Documents whose one entry, Solution.xml, stores kLyingStoredBytes bytes while its
// local header and central directory declare 100; each read fails once it holds the
// stored bytes.
constexpr std::uint32_t kLyingStoredBytes = 24u << 20;
constexpr std::uint64_t kLyingInFlightBytes = 16u << 20;

struct LyingDocuments {
  std::filesystem::path folder;
  PathList paths;

  explicit LyingDocuments(int count) {
    folder = std::filesystem::temp_directory_path() / ("cp-parallel-load-bench-lying-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    for (int i = 0; i < count; ++i) {
      paths.push_back(folder / ("lying-" + std::to_string(i) + ".plr"));
      Samples::WriteUnderstatingContainer(paths.back(), kLyingStoredBytes, 'x');
    }
  }

  ~LyingDocuments() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

AlarmsManagerCallbacks Quiet() {
  return AlarmsManagerCallbacks{
      .filesReloaded = [] {},
      .fileAdded = [](const std::filesystem::path&) {},
      .fileChanged = [](const std::filesystem::path&) {},
      .fileRemoved = [](const std::filesystem::path&) {},
      .alarmIgnored = [](const auto&, bool) {},
  };
}

// As the engine read before: one document after another on the calling thread.
std::unique_ptr<AlarmsManager> OneByOneEngine() {
  return std::make_unique<AlarmsManager>(Quiet(), DocumentOpener(&CorvantiPellora::Tocsinet::OpenDocument));
}

// The program's engine: as many threads as the processors it may run on.
std::unique_ptr<AlarmsManager> ParallelEngine() { return std::make_unique<AlarmsManager>(Quiet()); }

// The program's engine on 8 threads with a bound that a few lying documents reach.
std::unique_ptr<AlarmsManager> BoundEngine() {
  return std::make_unique<AlarmsManager>(
      Quiet(), CorvantiPellora::Tocsinet::OpenDocumentWithin,
      CorvantiPellora::Tocsinet::DocumentLoading{.threads = 8, .starter = {}, .inFlightBytes = kLyingInFlightBytes});
}

// The first count processors this process may run on; empty when it has fewer.
bool FirstCores(int count, cpu_set_t& cores, cpu_set_t& allowed) {
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
  CPU_ZERO(&cores);
  int taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    CPU_SET(cpu, &cores);
    ++taken;
  }
  return taken == count;
}

// The engine's threads inherit the mask of the thread that starts them, and the
// engine sizes its bound by it.
bool RunOn(const cpu_set_t& cores) { return sched_setaffinity(0, sizeof cores, &cores) == 0; }

// CPU time of every thread of this process.
double ProcessCpuMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Context switches of every thread of this process: those where a thread waited
// (a lock, the disk) and those where the scheduler took its processor away.
struct Switches {
  double waited = 0;
  double preempted = 0;
};

Switches ProcessSwitches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return Switches{static_cast<double>(usage.ru_nvcsw), static_cast<double>(usage.ru_nivcsw)};
}

double Milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// What one SetFiles in a child process of its own gave: the growth of the resident
// set at its peak (0 when the child failed) and its wall time.
struct ChildLoad {
  std::uint64_t growth = 0;
  double milliseconds = 0;
};

// One SetFiles of paths in a child process of its own, so that neither load finds
// pages the other left; loaded is how many of them must load for the figure to count.
ChildLoad LoadInChild(const PathList& paths, std::size_t loaded,
                      const std::function<std::unique_ptr<AlarmsManager>()>& makeEngine, const cpu_set_t& cores) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    ChildLoad load;
    if (RunOn(cores)) {
      auto engine = makeEngine();
      Bench::ReleaseFreeMemory();
      const std::uint64_t before = Bench::ResidentBytes();
      if (Bench::ResetPeakResident()) {
        const auto start = Clock::now();
        engine->SetFiles(paths);
        load.milliseconds = Milliseconds(Clock::now() - start);
        const std::uint64_t peak = Bench::PeakResidentBytes();
        if (engine->GetFiles().size() == loaded && peak > before) load.growth = peak - before;
      }
    }
    const ssize_t written = write(pipeEnds[1], &load, sizeof load);
    _exit(written == sizeof load ? 0 : 1);
  }
  close(pipeEnds[1]);
  ChildLoad load;
  if (child < 0 || read(pipeEnds[0], &load, sizeof load) != sizeof load) load = {};
  close(pipeEnds[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  return load;
}

// Not a timing: the peak resident growth of the parallel load against that of the
// one-by-one load, on the first processors processors.
void PeakMemory(benchmark::State& state, const Documents& documents, int processors) {
  cpu_set_t cores, allowed;
  if (!FirstCores(processors, cores, allowed)) {
    state.SkipWithError("fewer processors to run on than asked for");
    return;
  }
  ChildLoad oneByOne;
  ChildLoad parallel;
  for (auto _ : state) {
    oneByOne = LoadInChild(documents.paths, documents.paths.size(), OneByOneEngine, cores);
    parallel = LoadInChild(documents.paths, documents.paths.size(), ParallelEngine, cores);
  }
  if (oneByOne.growth == 0 || parallel.growth == 0) {
    state.SkipWithError("a child could not measure its peak");
    return;
  }
  constexpr double kMiB = 1024.0 * 1024.0;
  state.counters["xml_text_MiB"] = static_cast<double>(documents.xmlTextBytes) / kMiB;
  state.counters["peak_one_by_one_MiB"] = static_cast<double>(oneByOne.growth) / kMiB;
  state.counters["peak_parallel_MiB"] = static_cast<double>(parallel.growth) / kMiB;
  state.counters["peak_ratio"] = static_cast<double>(parallel.growth) / static_cast<double>(oneByOne.growth);
  // One load each: a figure to read beside the peak, not a timing to compare.
  state.counters["one_by_one_ms"] = oneByOne.milliseconds;
  state.counters["set_files_ms"] = parallel.milliseconds;
}

// First: the 100 documents on 4 processors.
void BM_SetFilesPeakMemory(benchmark::State& state) { PeakMemory(state, TheDocuments(), 4); }
BENCHMARK(BM_SetFilesPeakMemory)->Iterations(1);

// The 8 large documents on 8 processors: without a bound on what the readers hold
// together, each processor would hold one document's load at once.
void BM_SetFilesPeakMemoryLargeDocuments(benchmark::State& state) {
  PeakMemory(state, TheLargeDocuments(), kLargeDocuments);
}
BENCHMARK(BM_SetFilesPeakMemoryLargeDocuments)->Iterations(1);

// Not a timing: 8 documents that understate their data, none of which loads, read on
// 8 threads under a bound of 16 MiB against the same read one by one. Each is
// admitted for the 24 MiB it stores, so they are read one at a time and the peak is
// that of one; admitted for the 100 bytes declared, all 8 would be read at once.
void BM_SetFilesPeakMemoryLyingDocuments(benchmark::State& state) {
  const LyingDocuments documents(8);
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
    state.SkipWithError("sched_getaffinity failed");
    return;
  }
  ChildLoad oneByOne;
  ChildLoad bound;
  for (auto _ : state) {
    oneByOne = LoadInChild(documents.paths, 0, OneByOneEngine, allowed);
    bound = LoadInChild(documents.paths, 0, BoundEngine, allowed);
  }
  if (oneByOne.growth == 0 || bound.growth == 0) {
    state.SkipWithError("a child could not measure its peak");
    return;
  }
  constexpr double kMiB = 1024.0 * 1024.0;
  state.counters["stored_MiB_each"] = static_cast<double>(kLyingStoredBytes) / kMiB;
  state.counters["peak_one_by_one_MiB"] = static_cast<double>(oneByOne.growth) / kMiB;
  state.counters["peak_bound_MiB"] = static_cast<double>(bound.growth) / kMiB;
  state.counters["peak_ratio"] = static_cast<double>(bound.growth) / static_cast<double>(oneByOne.growth);
}
BENCHMARK(BM_SetFilesPeakMemoryLyingDocuments)->Iterations(1);

// Each iteration reads the list one by one, then with the parallel SetFiles, on the
// same processors, so that a busy spell of the machine touches both alike; the
// time reported is the parallel one, the counters are medians.
void BM_SetFilesAgainstOneByOne(benchmark::State& state) {
  const Documents& documents = TheDocuments();
  const int processors = static_cast<int>(state.range(0));
  cpu_set_t cores, allowed;
  if (!FirstCores(processors, cores, allowed)) {
    state.SkipWithError("fewer processors to run on than asked for");
    return;
  }
  const auto oneByOneEngine = OneByOneEngine();
  const auto parallelEngine = ParallelEngine();
  std::vector<double> oneByOne;
  std::vector<double> parallel;
  std::vector<double> oneByOneCpu;
  std::vector<double> parallelCpu;
  std::vector<double> parallelWaited;
  std::vector<double> parallelPreempted;
  for (auto _ : state) {
    if (!RunOn(cores)) {
      state.SkipWithError("sched_setaffinity failed");
      break;
    }
    const double cpuStart = ProcessCpuMilliseconds();
    const auto start = Clock::now();
    oneByOneEngine->SetFiles(documents.paths);
    const auto oneByOneDone = Clock::now();
    const double oneByOneCpuMs = ProcessCpuMilliseconds() - cpuStart;
    const bool oneByOneRead = oneByOneEngine->GetFiles().size() == kDocuments;
    oneByOneEngine->SetFiles({});
    Bench::ReleaseFreeMemory();
    const Switches switchesStart = ProcessSwitches();
    const double parallelCpuStart = ProcessCpuMilliseconds();
    const auto parallelStart = Clock::now();
    parallelEngine->SetFiles(documents.paths);
    const auto parallelDone = Clock::now();
    const double parallelCpuMs = ProcessCpuMilliseconds() - parallelCpuStart;
    const Switches switchesEnd = ProcessSwitches();
    const bool parallelRead = parallelEngine->GetFiles().size() == kDocuments;
    parallelEngine->SetFiles({});
    Bench::ReleaseFreeMemory();
    if (!oneByOneRead || !parallelRead) {
      state.SkipWithError("not every document was read");
      break;
    }
    oneByOne.push_back(Milliseconds(oneByOneDone - start));
    parallel.push_back(Milliseconds(parallelDone - parallelStart));
    oneByOneCpu.push_back(oneByOneCpuMs);
    parallelCpu.push_back(parallelCpuMs);
    parallelWaited.push_back(switchesEnd.waited - switchesStart.waited);
    parallelPreempted.push_back(switchesEnd.preempted - switchesStart.preempted);
    state.SetIterationTime(std::chrono::duration<double>(parallelDone - parallelStart).count());
  }
  RunOn(allowed);
  if (parallel.empty()) return;
  const double oneByOneMs = Median(oneByOne);
  const double parallelMs = Median(parallel);
  state.counters["one_by_one_ms"] = oneByOneMs;
  state.counters["set_files_ms"] = parallelMs;
  state.counters["ratio"] = parallelMs / oneByOneMs;
  // How much of the processors each load had: CPU time of all threads over the
  // wall time the processors offered. Low figures mean a machine busy with others.
  state.counters["one_by_one_cpu_share"] = Median(oneByOneCpu) / oneByOneMs;
  state.counters["set_files_cpu_share"] = Median(parallelCpu) / (parallelMs * processors);
  state.counters["set_files_waits"] = Median(parallelWaited);
  state.counters["set_files_preemptions"] = Median(parallelPreempted);
}
BENCHMARK(BM_SetFilesAgainstOneByOne)
    ->Arg(4)
    ->Arg(8)
    ->ArgName("processors")
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
