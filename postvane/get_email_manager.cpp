#include "postvane/email_manager.h"

extern "C" CP_EXPORT CorvantiPellora::Postvane::IEmailManager* GetEmailManager() {
  // Made on first use and destroyed when the library is unloaded.
  static CorvantiPellora::Postvane::EmailManager manager;
  return &manager;
}
