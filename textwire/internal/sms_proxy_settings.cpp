#include "textwire/internal/sms_proxy_settings.h"

namespace CorvantiPellora::Textwire {

SmsProxySettings& ProxySettings() {
  static SmsProxySettings settings;
  return settings;
}

}  // namespace CorvantiPellora::Textwire
