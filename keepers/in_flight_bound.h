#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace CorvantiPellora::KeepersLib {

// The memory that a batch of document loads may hold at once, counted in the bytes
// each load is expected to read: a load is admitted only while its bytes fit beside
// those of the loads in flight, and waits for room otherwise, so that large
// documents are read one or few at a time and small ones all side by side. A load
// larger than the limit is admitted once nothing else is in flight, so that every
// document can still be read (alone).
//
// An admitted load waits for nothing that a waiting one holds, so the waits always
// end. Thread safety: every operation may be called from any thread.
class InFlightBound {
 public:
  // About the memory that one large document takes to read, whatever the machine.
  static constexpr std::uint64_t kDefaultLimitBytes = 256ull << 20;

  // limit 0 stands for kDefaultLimitBytes.
  explicit InFlightBound(std::uint64_t limitBytes = kDefaultLimitBytes);
  InFlightBound(const InFlightBound&) = delete;
  InFlightBound& operator=(const InFlightBound&) = delete;

  std::uint64_t Limit() const noexcept { return limit_; }
  // For tests and benchmarks: the bytes and loads in flight now, the loads waiting
  // now, and the most bytes that were ever in flight at once.
  std::uint64_t BytesInFlight();
  std::size_t LoadsInFlight();
  std::size_t LoadsWaiting();
  std::uint64_t MostBytesInFlight();

  // Holds bytes of the bound from the time it is admitted (the constructor waits for
  // that) until it is destroyed.
  class Admission {
   public:
    Admission(InFlightBound& bound, std::uint64_t bytes);
    Admission(const Admission&) = delete;
    Admission& operator=(const Admission&) = delete;
    ~Admission();

   private:
    InFlightBound& bound_;
    const std::uint64_t bytes_;
  };

 private:
  bool Fits(std::uint64_t bytes) const;

  const std::uint64_t limit_;
  std::mutex lock_;
  std::condition_variable left_;
  std::uint64_t bytes_ = 0;
  std::size_t loads_ = 0;
  std::size_t waiting_ = 0;
  std::uint64_t mostBytes_ = 0;
};

}  // namespace CorvantiPellora::KeepersLib
