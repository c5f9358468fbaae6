// The cost of large edits against their size, measured as processor time in one run.
// These run on their own (RUN_SERIAL): other tests beside them share the caches, and
// that weighs on a large edit more than on a small one.
#include "platform/registry_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cwctype>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "platform/tests/child_process.h"
#include "platform/tests/registry_store_fixture.h"

namespace CorvantiPellora::Platform {
namespace {

namespace fs = std::filesystem;

TEST_F(RegistryStoreTest, ManyValuesOfOneKeyAreSetAndDeletedInOneEditInTimeInProportion) {
  // Each value used to be looked for along the key's list and deleted out of its
  // middle: 4 times the values cost 15 times the time.
  const auto name = [](int i) { return L"Value " + std::to_wstring(i); };
  RegistryStore store(RegistryRoot::kCurrentUser);
  struct Times {
    double set = 0;
    double deleted = 0;
  };
  // The processor time of one Edit that sets count values of a new key (every one set
  // twice, the second time in upper case, so that each is also found), and of one that
  // deletes them oldest first, the order that moved the most.
  const auto run = [&](int count) {
    fs::remove(store.file());
    Times times;
    double start = ThreadSeconds();
    EXPECT_EQ(store.Edit([&](RegistryKeys& keys) {
      if (keys.CreateKey(L"Wide") != RegistryStore::kSuccess) return 1;
      for (int i = 0; i < count; ++i) {
        if (keys.SetValue(L"Wide", name(i), std::uint32_t(i)) != RegistryStore::kSuccess) return 2;
      }
      for (int i = 0; i < count; ++i) {
        std::wstring upper = name(i);
        for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(c));
        if (keys.SetValue(L"WIDE", upper, std::uint32_t(i + 1)) != RegistryStore::kSuccess) return 3;
      }
      return 0;
    }),
              RegistryStore::kSuccess);
    times.set = ThreadSeconds() - start;
    std::vector<std::wstring> names;
    EXPECT_EQ(store.EnumerateValues(L"Wide", names), RegistryStore::kSuccess);
    EXPECT_EQ(names.size(), static_cast<std::size_t>(count));
    if (!names.empty()) {
      EXPECT_EQ(names.back(), name(count - 1)) << "values keep their first spelling and order";
    }
    RegistryData read;
    EXPECT_EQ(store.QueryValue(L"wide", name(count / 2), read), RegistryStore::kSuccess);
    EXPECT_EQ(read, RegistryData(std::uint32_t(count / 2 + 1)));
    start = ThreadSeconds();
    EXPECT_EQ(store.Edit([&](RegistryKeys& keys) {
      for (int i = 0; i < count; ++i) {
        if (keys.DeleteValue(L"Wide", name(i)) != RegistryStore::kSuccess) return 1;
        // What is deleted is gone at once.
        if (keys.DeleteValue(L"Wide", name(i)) != RegistryStore::kFileNotFound) return 2;
      }
      return 0;
    }),
              RegistryStore::kSuccess);
    times.deleted = ThreadSeconds() - start;
    EXPECT_EQ(store.EnumerateValues(L"Wide", names), RegistryStore::kSuccess);
    EXPECT_TRUE(names.empty());
    return times;
  };
  // run in a child of its own, so that each measurement starts from the same heap: one
  // left behind by earlier large edits makes the next ones slower than the first.
  const auto measure = [&](int count) {
    Times times{-1, -1};
    int ends[2];
    if (::pipe(ends) != 0) return times;
    const int status = RunInChild([&] {
      const Times measured = run(count);
      const bool written = ::write(ends[1], &measured, sizeof measured) == sizeof measured;
      return ::testing::Test::HasFailure() || !written ? 1 : 0;
    });
    ::close(ends[1]);
    if (::read(ends[0], &times, sizeof times) != sizeof times) times = {-1, -1};
    ::close(ends[0]);
    EXPECT_EQ(status, 0) << "the edits of " << count << " values did not do what they should";
    return times;
  };
  constexpr int kFew = 4000;
  constexpr int kMany = 4 * kFew;
  // Five rounds of both sizes, one right after the other, and the median of the
  // rounds' ratios: a slow spell of the machine weighs on both sides of a round's
  // ratio alike, and a moment's load on one side shifts one round only. A cost that
  // grows faster than the values shows in every round.
  std::vector<double> setRatios;
  std::vector<double> deleteRatios;
  std::string rounds;
  for (int round = 0; round < 5; ++round) {
    const Times few = measure(kFew);
    const Times many = measure(kMany);
    setRatios.push_back(many.set / few.set);
    deleteRatios.push_back(many.deleted / few.deleted);
    rounds += " set " + std::to_string(few.set) + " s / " + std::to_string(many.set) + " s, deleted " +
              std::to_string(few.deleted) + " s / " + std::to_string(many.deleted) + " s;";
  }
  const auto median = [](std::vector<double> ratios) {
    std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
    return ratios[ratios.size() / 2];
  };
  const double setRatio = median(setRatios);
  const double deleteRatio = median(deleteRatios);
  RecordProperty("set_ratio", std::to_string(setRatio));
  RecordProperty("delete_ratio", std::to_string(deleteRatio));
  EXPECT_LE(setRatio, 6) << kFew << " against " << kMany << " values:" << rounds;
  EXPECT_LE(deleteRatio, 6) << kFew << " against " << kMany << " values:" << rounds;
}

TEST_F(RegistryStoreTest, RemovingManySubkeysCostsTheSameInEitherOrder) {
  // Subkeys are kept newest first, so removing the oldest first must not walk the
  // whole list each time: that costs some 25 times the other order here.
  constexpr int kCount = 20000;
  constexpr int kKeptEvery = 1000;
  const auto name = [](int i) { return L"Wide\\Sub" + std::to_wstring(i); };
  RegistryStore store(RegistryRoot::kCurrentUser);
  ASSERT_EQ(store.Edit([&](RegistryKeys& keys) {
    for (int i = 0; i < kCount; ++i) {
      if (keys.CreateKey(name(i)) != RegistryStore::kSuccess) return 1;
    }
    return 0;
  }),
            RegistryStore::kSuccess);
  const std::string made = ReadBytes(store.file());
  std::vector<std::wstring> kept;
  for (int i = 0; i < kCount; i += kKeptEvery) kept.push_back(L"Sub" + std::to_wstring(i));
  // The processor time of one Edit that removes all but every kKeptEvery-th subkey.
  const auto removeAll = [&](bool oldestFirst) {
    WriteBytes(store.file(), made);
    const double start = ThreadSeconds();
    const std::int32_t status = store.Edit([&](RegistryKeys& keys) {
      for (int step = 0; step < kCount; ++step) {
        const int i = oldestFirst ? step : kCount - 1 - step;
        if (i % kKeptEvery != 0 && keys.DeleteKey(name(i)) != RegistryStore::kSuccess) return 1;
      }
      return 0;
    });
    const double seconds = ThreadSeconds() - start;
    EXPECT_EQ(status, RegistryStore::kSuccess);
    std::vector<std::wstring> names;
    EXPECT_EQ(store.EnumerateSubkeys(L"Wide", names), RegistryStore::kSuccess);
    EXPECT_EQ(names, kept) << (oldestFirst ? "oldest first" : "newest first");
    return seconds;
  };
  // Each order twice, taking the faster, so that a moment's load on the machine
  // weighs less.
  double oldest = removeAll(true);
  double newest = removeAll(false);
  oldest = std::min(oldest, removeAll(true));
  newest = std::min(newest, removeAll(false));
  EXPECT_LT(oldest, 3 * newest) << "oldest first " << oldest << " s, newest first " << newest << " s";
}

}  // namespace
}  // namespace CorvantiPellora::Platform
