#pragma once

#include <filesystem>

struct ca_context;

namespace CorvantiPellora::Platform {

// Plays the alarm sound.
class IAlarmSound {
 public:
  virtual ~IAlarmSound() = default;
  // Starts the sound and returns without waiting for it to end. Never throws; where
  // nothing can play it, nothing plays.
  virtual void Play() = 0;
};

// Plays a sound file through the desktop's event-sound service (libcanberra). A new
// Play while the previous sound still plays starts it once more beside it.
//
// The connection to the sound service is made on the first Play and kept; when it
// cannot be made (no sound server, no device) each Play tries again and stays silent.
// The sound plays on the library's own thread. Use from one thread.
class CanberraAlarmSound : public IAlarmSound {
 public:
  explicit CanberraAlarmSound(std::filesystem::path file);
  CanberraAlarmSound(const CanberraAlarmSound&) = delete;
  CanberraAlarmSound& operator=(const CanberraAlarmSound&) = delete;
  // Cuts a sound that still plays.
  ~CanberraAlarmSound() override;

  void Play() override;

 private:
  std::filesystem::path file_;
  ca_context* context_ = nullptr;
};

}  // namespace CorvantiPellora::Platform
