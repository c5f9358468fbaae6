/*
 * Keeps the process-wide proxy settings behind one mutex: a reader gets a copy taken under the
 * lock and a writer replaces the whole record under it, so no reader sees a half-replaced record.
 */
#include "textwire/internal/sms_proxy_settings.h"

#include <mutex>

namespace CorvantiPellora::Textwire {
namespace {

struct SharedSettings {
  std::mutex lock;
  SmsProxySettings settings;
};

SharedSettings& Shared() {
  static SharedSettings shared;
  return shared;
}

}  // namespace

SmsProxySettings CurrentProxySettings() {
  SharedSettings& shared = Shared();
  std::lock_guard guard(shared.lock);
  return shared.settings;
}

void UseProxySettings(const SmsProxySettings& settings) {
  SharedSettings& shared = Shared();
  std::lock_guard guard(shared.lock);
  shared.settings = settings;
}

}  // namespace CorvantiPellora::Textwire
