#include "platform/alarm_sound.h"

#include <canberra.h>

#include <utility>

namespace CorvantiPellora::Platform {

CanberraAlarmSound::CanberraAlarmSound(std::filesystem::path file) : file_(std::move(file)) {}

CanberraAlarmSound::~CanberraAlarmSound() {
  if (context_ != nullptr) ca_context_destroy(context_);
}

void CanberraAlarmSound::Play() {
  if (context_ == nullptr) {
    ca_context* context = nullptr;
    if (ca_context_create(&context) != CA_SUCCESS) return;
    if (ca_context_open(context) != CA_SUCCESS) {
      ca_context_destroy(context);
      return;
    }
    context_ = context;
  }
  // Id 0: every sound of this program is one alarm; ca_context_play only queues it.
  ca_context_play(context_, 0, CA_PROP_MEDIA_FILENAME, file_.c_str(), CA_PROP_EVENT_DESCRIPTION, "Alarm",
                  CA_PROP_MEDIA_ROLE, "event", nullptr);
}

}  // namespace CorvantiPellora::Platform
