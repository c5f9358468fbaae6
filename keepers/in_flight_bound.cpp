#include "keepers/in_flight_bound.h"

#include <algorithm>

namespace CorvantiPellora::KeepersLib {

InFlightBound::InFlightBound(std::uint64_t limitBytes)
    : limit_(limitBytes != 0 ? limitBytes : kDefaultLimitBytes) {}

std::uint64_t InFlightBound::BytesInFlight() {
  std::lock_guard guard(lock_);
  return bytes_;
}

std::size_t InFlightBound::LoadsInFlight() {
  std::lock_guard guard(lock_);
  return loads_;
}

std::size_t InFlightBound::LoadsWaiting() {
  std::lock_guard guard(lock_);
  return waiting_;
}

std::uint64_t InFlightBound::MostBytesInFlight() {
  std::lock_guard guard(lock_);
  return mostBytes_;
}

bool InFlightBound::Fits(std::uint64_t bytes) const {
  // A load over the limit is in flight only alone, so bytes_ may pass it.
  return loads_ == 0 || (bytes_ <= limit_ && bytes <= limit_ - bytes_);
}

InFlightBound::Admission::Admission(InFlightBound& bound, std::uint64_t bytes) : bound_(bound), bytes_(bytes) {
  std::unique_lock guard(bound.lock_);
  ++bound.waiting_;
  bound.left_.wait(guard, [&] { return bound.Fits(bytes); });
  --bound.waiting_;
  ++bound.loads_;
  bound.bytes_ += bytes;
  bound.mostBytes_ = std::max(bound.mostBytes_, bound.bytes_);
}

InFlightBound::Admission::~Admission() {
  {
    std::lock_guard guard(bound_.lock_);
    --bound_.loads_;
    bound_.bytes_ -= bytes_;
  }
  // Loads of any size may wait, and each fits differently.
  bound_.left_.notify_all();
}

}  // namespace CorvantiPellora::KeepersLib
