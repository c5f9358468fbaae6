#pragma once

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "vigilor/alarms_manager.h"
#include "vigilor/settings_ctx.h"

namespace CorvantiPellora::Tocsinet {

// Full path of alarms_settings.xml in the settings folder. Creates the folder when it
// is missing (and replaces a file in its place); when that fails, the file lives
// directly in the application-data folder. A link is never removed: when the
// application-data folder, the settings folder or a folder between them is a link that
// leads to no folder (a drive that is not mounted yet), nothing is made and
// CPCommon::BaseException says which path and why.
std::filesystem::path GetAlarmsSettingsPath();

// The settings file: a wide XML archive (UTF-8 on disk) holding, by position, the
// watched documents ("files"), the settings ("settings") and the ignored alarms
// ("ignored_alarms"). Numbers are written and read in the classic form whatever the
// program's global locale.
class AlarmsSettingsFile {
 public:
  // Far above any real file (thousands of documents and ignored alarms take a few
  // megabytes); a larger file is not read at all.
  static constexpr std::uintmax_t kLargestSettingsFile = std::uintmax_t{16} << 20;

  // What Read managed to take; each item is read only when the ones before it were.
  struct ReadResult {
    bool exists = false;
    bool files = false;
    bool settings = false;
    bool ignored = false;

    // The whole file was read.
    bool Complete() const { return files && settings && ignored; }
  };

  // Reads the three items into the outputs, in order. A failure stops the read where
  // it happened: the fields of settings read whole before it keep the values read,
  // the field it stops in and those after it keep what they held, and the outputs of
  // the items after it are untouched. The text is checked before the
  // archive library reads it (see CPCommon::SoundArchiveText), so a damaged or
  // hostile part (a collection count above its items, broken nesting) stops the read
  // there and never reaches the library. A file above kLargestSettingsFile is read
  // not at all. Never throws for a file's content.
  static ReadResult Read(const std::filesystem::path& file, PathList& files, SettingsCtx& settings,
                         AlarmIdSet& ignored);

  // Replaces file atomically (CPCommon::ReplaceFileContent: a locked temporary in the
  // same folder, flushed and renamed over file; temporaries that killed writers left
  // are removed), so a failure or a kill at any step leaves the old file as it was.
  // The new file has mode 0600. With keepExistingAsBad, an existing file is first
  // moved to "<file>.bad" (replacing an older one); when that move fails nothing is
  // written. False on any failure; failure, when given, then holds the error of the
  // step that failed (std::errc::io_error when the content could not be made), and
  // is cleared on success.
  static bool Write(const std::filesystem::path& file, const PathList& files, const SettingsCtx& settings,
                    const AlarmIdSet& ignored, bool keepExistingAsBad, std::error_code* failure = nullptr);

  static std::filesystem::path BadFilePath(const std::filesystem::path& file);
};

}  // namespace CorvantiPellora::Tocsinet
