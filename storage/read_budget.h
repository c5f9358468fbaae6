#pragma once

#include <atomic>
#include <cstdint>

namespace CorvantiPellora::StorageLib {

// What one document load may read in all: the bytes of every entry it reads (the
// larger of its declared and its stored size) and of what it decodes from them. One object is shared by every thread of the load; it
// only ever grows, so whether a load fits does not depend on the order of its reads.
class ReadBudget {
 public:
  // A real document compresses far less than 100:1, an archive bomb far more; the
  // floor keeps small documents from being refused for their size alone.
  static constexpr std::uint64_t kFloorBytes = 256ull << 20;
  static constexpr std::uint64_t kBytesPerContainerByte = 100;

  // The larger of floorBytes and kBytesPerContainerByte times the container file's size.
  static std::uint64_t LimitFor(std::uint64_t containerBytes, std::uint64_t floorBytes = kFloorBytes);

  explicit ReadBudget(std::uint64_t limit) : limit_(limit) {}
  ReadBudget(const ReadBudget&) = delete;
  ReadBudget& operator=(const ReadBudget&) = delete;

  // Takes bytes from what is left. When they do not fit, nothing is taken, the budget
  // is spent for good and StorageException code 2 is thrown, by this call and by
  // every later one. Thread-safe.
  void Take(std::uint64_t bytes);

  // True once a Take has been refused.
  bool Spent() const noexcept { return spent_.load(); }
  std::uint64_t Used() const noexcept { return used_.load(); }
  std::uint64_t Limit() const noexcept { return limit_; }

 private:
  const std::uint64_t limit_;
  std::atomic<std::uint64_t> used_{0};
  std::atomic<bool> spent_{false};
};

}  // namespace CorvantiPellora::StorageLib
