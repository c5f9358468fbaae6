/*
 * Works out the limit for a load and charges reads against it, using a compare-and-swap loop
 * instead of a lock.
 */
#include "storage/read_budget.h"

#include <algorithm>
#include <limits>

#include "storage/storage_exception.h"

namespace CorvantiPellora::StorageLib {

std::uint64_t ReadBudget::LimitFor(std::uint64_t containerBytes, std::uint64_t floorBytes) {
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t scaled =
      containerBytes > kMost / kBytesPerContainerByte ? kMost : containerBytes * kBytesPerContainerByte;
  return std::max(floorBytes, scaled);
}

void ReadBudget::Take(std::uint64_t bytes) {
  std::uint64_t used = used_.load();
  do {
    // Comparing with limit_ - used avoids overflowing used + bytes, and used never passes limit_.
    // If the exchange fails, used is reloaded and the check runs again.
    if (spent_.load() || bytes > limit_ - used) {
      spent_.store(true);
      throw StorageException(StorageException::kExtractFailed);
    }
  } while (!used_.compare_exchange_weak(used, used + bytes));
}

}  // namespace CorvantiPellora::StorageLib
