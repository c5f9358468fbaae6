// How the document load compares with the least any load must do, measured side by
// side in one run: the floor reads every entry with libzip, decodes the UTF-16 of
// each XML entry and gives it to a plain libxml2 parse, all on one thread; the load
// is the program's own, on 4 cores and on 1. Also the peak resident memory of one
// load against the UTF-16 text of the document's XML entries.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <sched.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "bench/internal/container_writer.h"
#include "bench/internal/process_memory.h"
#include "keepers/solution_keeper.h"
#include "tools/sample_documents/document_writer.h"
#include "tools/sample_documents/sample_generator.h"
#include "vigilor/document_opener.h"

namespace {

namespace Samples = CorvantiPellora::SampleDocuments;
namespace Bench = CorvantiPellora::Bench;
using CorvantiPellora::Tocsinet::OpenDocument;
using Clock = std::chrono::steady_clock;

constexpr int kProjects = 16;
constexpr int kTasksPerProject = 500;
constexpr int kCores = 4;

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

struct TestDocument {
  std::filesystem::path path;
  std::uint64_t xmlTextBytes = 0;  // UTF-16 bytes of every XML entry

  TestDocument() {
    path = std::filesystem::temp_directory_path() /
           ("cp-load-floor-bench-" + std::to_string(getpid()) + ".plr");
    Samples::GeneratorOptions options;
    options.projects = kProjects;
    options.tasksPerProject = kTasksPerProject;
    options.depth = 0;
    options.alarmsPerTask = 2;
    options.attachments = false;
    const Samples::SampleDocument document = Samples::MakeSampleDocument(options);
    const Samples::DocumentWriter writer;
    const std::vector<Samples::Entry> entries = writer.Entries(document);
    xmlTextBytes += Bench::XmlTextBytes(entries);
    Bench::WriteContainer(path, entries);
  }

  ~TestDocument() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

const TestDocument& Document() {
  static const TestDocument document;
  return document;
}

// UTF-16LE to UTF-8 in one buffer sized for the worst case; a lone surrogate
// becomes U+FFFD.
void Utf16LeToUtf8(const std::vector<char>& bytes, std::string& out) {
  const std::size_t units = bytes.size() / 2;
  out.resize(units * 3);
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  char* o = out.data();
  auto put = [&o](char32_t c) {
    if (c < 0x80) {
      *o++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *o++ = static_cast<char>(0xC0 | (c >> 6));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *o++ = static_cast<char>(0xE0 | (c >> 12));
      *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *o++ = static_cast<char>(0xF0 | (c >> 18));
      *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  };
  for (std::size_t i = 0; i < units; ++i) {
    const char32_t unit = static_cast<char32_t>(in[2 * i] | (in[2 * i + 1] << 8));
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units) {
      const char32_t low = static_cast<char32_t>(in[2 * i + 2] | (in[2 * i + 3] << 8));
      if (low >= 0xDC00 && low < 0xE000) {
        put(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    put(unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit);
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
}

// The floor: false when an entry cannot be read or parsed.
bool ReadFloor(const std::filesystem::path& path) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) return false;
  bool ok = true;
  std::vector<char> bytes;
  std::string text;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; ok && i < count; ++i) {
    zip_stat_t stat;
    zip_file_t* file = nullptr;
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0 ||
        (file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0)) == nullptr) {
      ok = false;
      break;
    }
    bytes.resize(stat.size);
    ok = zip_fread(file, bytes.data(), stat.size) == static_cast<zip_int64_t>(stat.size);
    zip_fclose(file);
    if (!ok || !EndsWith(stat.name, ".xml")) continue;
    Utf16LeToUtf8(bytes, text);
    // The text is UTF-8 now whatever its declaration says.
    xmlDocPtr parsed = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8",
                                     XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOWARNING | XML_PARSE_NOERROR);
    ok = parsed != nullptr;
    xmlFreeDoc(parsed);
  }
  zip_close(archive);
  return ok;
}

// The first `count` processors this process may run on; empty when it has fewer.
std::vector<cpu_set_t> CoreSets() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return {};
  cpu_set_t one;
  cpu_set_t four;
  CPU_ZERO(&one);
  CPU_ZERO(&four);
  int taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < kCores; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    if (taken == 0) CPU_SET(cpu, &one);
    CPU_SET(cpu, &four);
    ++taken;
  }
  if (taken < kCores) return {};
  return {allowed, one, four};
}

// The loader's project threads inherit the mask of the thread that starts them.
bool RunOn(const cpu_set_t& cores) { return sched_setaffinity(0, sizeof cores, &cores) == 0; }

double Milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Not a timing, and first so that no earlier load left pages for it to reuse:
// the growth of the resident set at the peak of one 4-core load,
// against the UTF-16 text of the document's XML entries.
void BM_LoadPeakMemory(benchmark::State& state) {
  const TestDocument& document = Document();
  const std::vector<cpu_set_t> cores = CoreSets();
  if (cores.empty() || !RunOn(cores[2])) {
    state.SkipWithError("fewer than 4 processors to run on");
    return;
  }
  std::uint64_t growth = 0;
  bool peakReset = true;
  for (auto _ : state) {
    Bench::ReleaseFreeMemory();
    const std::uint64_t before = Bench::ResidentBytes();
    peakReset = Bench::ResetPeakResident();
    auto keeper = OpenDocument(document.path);
    const std::uint64_t peak = Bench::PeakResidentBytes();
    benchmark::DoNotOptimize(keeper.get());
    growth = peak > before ? peak - before : 0;
  }
  RunOn(cores[0]);
  if (!peakReset) {
    state.SkipWithError("the kernel does not reset the peak resident set");
    return;
  }
  state.counters["xml_text_MiB"] = static_cast<double>(document.xmlTextBytes) / (1024.0 * 1024.0);
  state.counters["peak_growth_MiB"] = static_cast<double>(growth) / (1024.0 * 1024.0);
  state.counters["peak_over_text"] = static_cast<double>(growth) / static_cast<double>(document.xmlTextBytes);
}
BENCHMARK(BM_LoadPeakMemory)->Iterations(1);


// Each iteration runs the floor, the load on 4 cores and the load on 1 core in
// turn, so that a busy spell of the machine touches all three alike; the time
// reported is the 4-core load, the counters are medians.
void BM_LoadAgainstFloor(benchmark::State& state) {
  const TestDocument& document = Document();
  const std::vector<cpu_set_t> cores = CoreSets();
  if (cores.empty()) {
    state.SkipWithError("fewer than 4 processors to run on");
    return;
  }
  const cpu_set_t& allowed = cores[0];
  const cpu_set_t& one = cores[1];
  const cpu_set_t& four = cores[2];
  std::vector<double> floor;
  std::vector<double> loadFour;
  std::vector<double> loadOne;
  for (auto _ : state) {
    if (!RunOn(four)) {
      state.SkipWithError("sched_setaffinity failed");
      break;
    }
    const auto start = Clock::now();
    if (!ReadFloor(document.path)) {
      state.SkipWithError("the floor could not read the document");
      break;
    }
    const auto floorDone = Clock::now();
    auto keeper = OpenDocument(document.path);
    const auto loadDone = Clock::now();
    benchmark::DoNotOptimize(keeper.get());
    keeper.reset();
    if (!RunOn(one)) {
      state.SkipWithError("sched_setaffinity failed");
      break;
    }
    const auto oneStart = Clock::now();
    keeper = OpenDocument(document.path);
    const auto oneDone = Clock::now();
    benchmark::DoNotOptimize(keeper.get());
    keeper.reset();
    floor.push_back(Milliseconds(floorDone - start));
    loadFour.push_back(Milliseconds(loadDone - floorDone));
    loadOne.push_back(Milliseconds(oneDone - oneStart));
    state.SetIterationTime(std::chrono::duration<double>(loadDone - floorDone).count());
  }
  RunOn(allowed);
  if (loadFour.empty()) return;
  const double floorMs = Median(floor);
  const double fourMs = Median(loadFour);
  const double oneMs = Median(loadOne);
  state.counters["floor_ms"] = floorMs;
  state.counters["load_4_cores_ms"] = fourMs;
  state.counters["load_1_core_ms"] = oneMs;
  state.counters["load_over_floor"] = fourMs / floorMs;
  state.counters["speedup_1_to_4"] = oneMs / fourMs;
}
BENCHMARK(BM_LoadAgainstFloor)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
