// How long the alarm program takes to read a whole host document: the container,
// the attached-file manager and the solution keeper with one thread per project,
// for documents of growing size.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <map>
#include <string>

#include "keepers/solution_keeper.h"
#include "tools/sample_documents/document_writer.h"
#include "tools/sample_documents/sample_generator.h"
#include "vigilor/document_opener.h"

namespace {

namespace Samples = CorvantiPellora::SampleDocuments;
using CorvantiPellora::Tocsinet::OpenDocument;

// A document of `projects` projects, each with `tasks` top-level tasks of one
// subtask each, four alarms a task; written once per shape.
const std::filesystem::path& Document(int projects, int tasks) {
  static std::map<std::pair<int, int>, std::filesystem::path> made;
  auto& path = made[{projects, tasks}];
  if (path.empty()) {
    path = std::filesystem::temp_directory_path() /
           ("cp-load-bench-" + std::to_string(getpid()) + "-" + std::to_string(projects) + "x" +
            std::to_string(tasks) + ".plr");
    Samples::GeneratorOptions options;
    options.projects = projects;
    options.tasksPerProject = tasks;
    options.subtasksPerTask = 1;
    options.depth = 1;
    Samples::DocumentWriter().Write(path, Samples::MakeSampleDocument(options));
  }
  return path;
}

void BM_LoadDocument(benchmark::State& state) {
  const auto& path = Document(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    auto keeper = OpenDocument(path);
    benchmark::DoNotOptimize(keeper.get());
  }
  // Each top-level task has one subtask.
  state.counters["tasks"] = static_cast<double>(state.range(0) * state.range(1) * 2);
}
BENCHMARK(BM_LoadDocument)
    ->Args({1, 5})
    ->Args({4, 25})
    ->Args({4, 125})
    ->Unit(benchmark::kMillisecond);

}  // namespace
