#pragma once

#include <string>

#include "postvane/settings/email_queue_settings_ctx.h"
#include "postvane/settings/email_settings_ctx.h"

namespace CorvantiPellora::Postvane {

// Whether text, lower-cased through the global locale and cut at its first NUL,
// is a well-formed address as a whole (dot-atom or quoted local part; a domain of
// two or more labels, or a bracketed IPv4 or tagged literal). Never throws: a text
// on which the matcher gives up is not an address.
bool ValidateEmailAddress(const std::wstring& text);

// The checks that guard every save, in this order, the first failure thrown as
// EmailManException: sender address (2 "Email is not valid."), empty server (4),
// port 0 or negative (3), empty user name (5), empty password (6 "Passwod is not
// valid."). Nothing else is looked at.
void ValidateEmailSettings(const EmailSettingsCtx& settings);
void ValidateQueueSettings(const EmailQueueSettingsCtx& settings);

}  // namespace CorvantiPellora::Postvane
