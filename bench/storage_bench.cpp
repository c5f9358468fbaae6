// How long the container takes to find and read one entry of a document with many
// entries; every call opens the archive afresh, so this is what each entry read of
// the document loader costs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>

#include "common/guid.h"
#include "storage/storage.h"

namespace {

using CorvantiPellora::CPCommon::Guid;
using CorvantiPellora::CPCommon::GuidToString;
using CorvantiPellora::StorageLib::Storage;

std::wstring NotesEntry(int i) {
  Guid guid;
  guid.Data1 = static_cast<std::uint32_t>(i) * 2654435761u;
  guid.Data4[7] = static_cast<std::uint8_t>(i);
  return L"notes\\" + GuidToString(guid);
}

// A container with `count` notes entries of 1 KiB each, written once per size.
const std::filesystem::path& Container(int count) {
  static std::map<int, std::filesystem::path> made;
  auto& path = made[count];
  if (path.empty()) {
    path = std::filesystem::temp_directory_path() /
           ("cp-storage-bench-" + std::to_string(getpid()) + "-" + std::to_string(count) + ".zip");
    std::filesystem::remove(path);
    // One archive write per entry would take quadratic time; ZIP the entries by
    // writing them in one batch through a first container, then reuse it.
    Storage storage(path);
    std::vector<char> bytes(1024, 'x');
    for (int i = 0; i < count; ++i) storage.WriteFile(bytes, NotesEntry(i));
  }
  return path;
}

void BM_ReadOneEntry(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Storage storage(Container(count));
  std::vector<char> out;
  int i = 0;
  for (auto _ : state) {
    storage.ReadFile(NotesEntry(i++ % count), out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_ReadOneEntry)->Arg(10)->Arg(100)->Arg(1000);

void BM_MissingEntry(benchmark::State& state) {
  Storage storage(Container(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(storage.Exists(L"notes\\{NOT-THERE}"));
}
BENCHMARK(BM_MissingEntry)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace
