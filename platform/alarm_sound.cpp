#include "platform/alarm_sound.h"

#include <canberra.h>
#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <utility>

namespace CorvantiPellora::Platform {
namespace {

// ALSA's error handler type (alsa/error.h), declared here: the library is only loaded
// at run time, by the sound library's ALSA driver.
using AlsaErrorHandler = void (*)(const char* file, int line, const char* function, int error, const char* format,
                                  ...);

void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

// Without a sound card, ALSA prints some nine lines for every sound it is asked to
// play. The handler is set in the process's one copy of the library (the driver
// loads the same soname later), so its complaints stay quiet; the failure itself is
// told once by the caller.
void QuietAlsa() {
  static std::once_flag once;
  std::call_once(once, [] {
    void* alsa = ::dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL);
    if (alsa == nullptr) return;  // no ALSA: nothing to quiet
    using SetHandler = int (*)(AlsaErrorHandler);
    if (auto* set = reinterpret_cast<SetHandler>(::dlsym(alsa, "snd_lib_error_set_handler"))) set(&IgnoreAlsaError);
    // Kept loaded: the handler must outlive every later use of the library.
  });
}

void WriteToStandardError(const std::string& line) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, line.c_str());
}

}  // namespace

CanberraAlarmSound::CanberraAlarmSound(std::filesystem::path file, Report report)
    : file_(std::move(file)), report_(report ? std::move(report) : Report(&WriteToStandardError)) {}

CanberraAlarmSound::~CanberraAlarmSound() {
  if (context_ != nullptr) ca_context_destroy(context_);
}

void CanberraAlarmSound::Play() {
  QuietAlsa();
  if (context_ == nullptr) {
    ca_context* context = nullptr;
    int result = ca_context_create(&context);
    if (result == CA_SUCCESS) {
      result = ca_context_open(context);
      if (result != CA_SUCCESS) ca_context_destroy(context);
    }
    if (result != CA_SUCCESS) {
      TellSilence(result);
      return;
    }
    context_ = context;
  }
  // Id 0: every sound of this program is one alarm; ca_context_play only queues it.
  const int result = ca_context_play(context_, 0, CA_PROP_MEDIA_FILENAME, file_.c_str(), CA_PROP_EVENT_DESCRIPTION,
                                     "Alarm", CA_PROP_MEDIA_ROLE, "event", nullptr);
  if (result != CA_SUCCESS) TellSilence(result);
}

void CanberraAlarmSound::TellSilence(int error) {
  if (silenceTold_) return;
  silenceTold_ = true;
  std::error_code missing;
  if (!std::filesystem::is_regular_file(file_, missing)) {
    report_("the alarm sound is off: its file " + file_.string() + " cannot be read");
    return;
  }
  // The sound library answers "not found" for the file when no driver can play it.
  report_(std::string("the alarm sound is off: no sound device answers (") + ca_strerror(error) + ")");
}

}  // namespace CorvantiPellora::Platform
