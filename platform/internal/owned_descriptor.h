#pragma once

#include <unistd.h>

#include <utility>

namespace CorvantiPellora::Platform::internal {

// Closes a file descriptor when it goes out of scope, unless it was released. It
// holds -1 as well, as a failed open gives it, so the result of a call can be wrapped
// before it is checked.
class OwnedDescriptor {
 public:
  explicit OwnedDescriptor(int descriptor) noexcept : descriptor_(descriptor) {}
  OwnedDescriptor(const OwnedDescriptor&) = delete;
  OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
  ~OwnedDescriptor() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }

  int get() const noexcept { return descriptor_; }
  // Hands the descriptor to the caller, who closes it from then on.
  int release() noexcept { return std::exchange(descriptor_, -1); }

 private:
  int descriptor_;
};

}  // namespace CorvantiPellora::Platform::internal
