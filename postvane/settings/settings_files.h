#pragma once

#include <filesystem>

#include "postvane/settings/email_queue_settings_ctx.h"
#include "postvane/settings/email_settings_ctx.h"

namespace CorvantiPellora::Postvane {

// email_settings.xml and email_queue_settings.xml in the settings folder
// (Platform::SettingsFolder()), which is never created here.
std::filesystem::path GetEmailSettingsPath();
std::filesystem::path GetQueueSettingsPath();

// Reads a settings file into the caller's record. Never fails: a missing,
// damaged or foreign file (another root element than "email_settings_section"), or
// one from a newer program, is passed over. Fields read before a failure keep the
// values read; the rest keep what the record held. Returns whether the whole
// record was read, for callers that care.
bool LoadSettingsFile(const std::filesystem::path& path, EmailSettingsCtx& settings);
bool LoadSettingsFile(const std::filesystem::path& path, EmailQueueSettingsCtx& settings);

// Writes the record as the whole new content of the file, atomically (temporary
// file in the same folder, flushed, renamed over the old one) and with mode 0600.
// A file already there that cannot be read as such a record is kept beside the
// new one as "<name>.bad". Does not validate. Throws EmailManException
// kSaveFailed when the file cannot be written (missing folder, full disk, no key
// to protect the password); the old file then stays as it was.
void SaveSettingsFile(const std::filesystem::path& path, const EmailSettingsCtx& settings);
void SaveSettingsFile(const std::filesystem::path& path, const EmailQueueSettingsCtx& settings);

}  // namespace CorvantiPellora::Postvane
