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
// damaged or foreign file (another root element than "email_settings_section"), one
// above 1 MiB, or one from a newer program, is passed over. The text is checked
// before the archive library reads it (see CPCommon::SoundArchiveText), and a file
// cut after its record (no closing root tag) still gives the whole record. Fields
// read before a failure keep the values read; the rest keep what the record held.
// Numbers are read in the classic form whatever the program's global locale.
// Returns whether the whole record was read, for callers that care.
bool LoadSettingsFile(const std::filesystem::path& path, EmailSettingsCtx& settings);
bool LoadSettingsFile(const std::filesystem::path& path, EmailQueueSettingsCtx& settings);

// Writes the record as the whole new content of the file, atomically and with mode
// 0600 (CPCommon::ReplaceFileContent: a locked temporary in the same folder,
// flushed and renamed over the old file; temporaries that killed saves left are
// removed). Numbers are written in the classic form whatever the program's global
// locale. A file already there that cannot be read whole as such a record is kept
// beside the new one as "<name>.bad". Does not validate. Throws EmailManException
// kSaveFailed when the file cannot be written (missing folder, full disk, no key
// to protect the password); the old file then stays as it was.
void SaveSettingsFile(const std::filesystem::path& path, const EmailSettingsCtx& settings);
void SaveSettingsFile(const std::filesystem::path& path, const EmailQueueSettingsCtx& settings);

}  // namespace CorvantiPellora::Postvane
