#pragma once

#include <filesystem>
#include <functional>
#include <string>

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
// cannot be made, or the sound cannot start (no sound server, no device, no file),
// each Play tries again and stays silent. The first such failure is told once, in a
// line of this program's own (report), and the sound library's own complaints on
// standard error (ALSA's) are kept quiet for the whole process. The sound plays on
// the library's own thread. Use from one thread.
class CanberraAlarmSound : public IAlarmSound {
 public:
  // Told one line, without a newline; by default it goes to standard error after the
  // program's name.
  using Report = std::function<void(const std::string& line)>;

  explicit CanberraAlarmSound(std::filesystem::path file, Report report = {});
  CanberraAlarmSound(const CanberraAlarmSound&) = delete;
  CanberraAlarmSound& operator=(const CanberraAlarmSound&) = delete;
  // Cuts a sound that still plays.
  ~CanberraAlarmSound() override;

  void Play() override;

 private:
  void TellSilence(int error);

  std::filesystem::path file_;
  Report report_;
  ca_context* context_ = nullptr;
  bool silenceTold_ = false;
};

}  // namespace CorvantiPellora::Platform
