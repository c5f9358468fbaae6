#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "vigilor/alarm_id.h"

namespace CorvantiPellora::Tocsinet {

// The e-mail alarms already mailed, kept from one run to the next so that a start
// inside the time window mails none of them again: each entry is an alarm (its
// document key and ids) with the alarm time it was mailed for.
//
// The file is one or more parts, one after the other, each a whole wide XML archive
// (UTF-8 on disk) holding one item, "mailed_alarms": a full write leaves one part,
// which is the form older readers take, and each Append adds a part of its own, so
// that a mail costs the same however long the list is. The entries are those of
// every part together.
class MailedAlarmsFile {
 public:
  using Entry = std::pair<AlarmId_t, std::int64_t>;
  using Entries = std::set<Entry>;

  // The largest file that Read takes and that Write, WriteNewest and Append leave:
  // one bound for both sides, so what is written is read back. About 50,000 entries
  // of a usual document path.
  static constexpr std::uintmax_t kLargestFile = std::uintmax_t{16} << 20;
  // What a full write that may leave entries out keeps at most, so that about 3,000
  // mails can be added before the next full write.
  static constexpr std::uintmax_t kLargestRewrite = kLargestFile - (std::uintmax_t{1} << 20);

  // What Read found.
  struct Contents {
    Entries entries;
    // The bytes of the file and the parts it holds (0 when it does not exist or
    // counts for none).
    std::uintmax_t bytes = 0;
    std::size_t parts = 0;
  };

  // What WriteNewest did.
  struct Written {
    std::error_code error;
    // The size of the new file.
    std::uintmax_t bytes = 0;
    // The oldest entries (by alarm time) that did not fit; the latest time among them.
    std::size_t leftOut = 0;
    std::int64_t newestLeftOut = 0;
  };

  // mailed_alarms.xml in the folder of alarms_settings.xml.
  static std::filesystem::path Beside(const std::filesystem::path& alarmsSettingsFile);
  static std::filesystem::path BadFilePath(const std::filesystem::path& file);

  // The entries of file; none when it does not exist. A file that cannot be read
  // whole (damaged, cut short, not a regular file, larger than kLargestFile,
  // unreadable) counts for none: it is moved to "<file>.bad" (replacing an older
  // one) and said once through report, a file over the bound as too large; a second
  // mail is better than none. Only a last part cut short (the program ended while
  // it appended) is left out alone: the parts before it count, and that is said.
  // Never throws for a file's content.
  static Entries Read(const std::filesystem::path& file, const std::function<void(const std::string&)>& report);
  static Contents ReadWhole(const std::filesystem::path& file, const std::function<void(const std::string&)>& report);

  // Replaces file atomically (CPCommon::ReplaceFileContent, mode 0600) with one part
  // holding entries, so a kill at any step leaves the old list or the new one whole.
  // The error of the step that failed (std::errc::file_too_large when the list would
  // pass kLargestFile); the old file is then as it was.
  static std::error_code Write(const std::filesystem::path& file, const Entries& entries);
  // As Write, with as many of the newest entries (by alarm time, then identity) as
  // fit in limit bytes (at most kLargestFile).
  static Written WriteNewest(const std::filesystem::path& file, const Entries& entries,
                             std::uintmax_t limit = kLargestRewrite);

  // Adds a part holding entries at the end of file and flushes it to disk; the cost
  // does not depend on what the file holds. fileBytes becomes the new size. Appends
  // only to a regular file that exists (no link is followed): otherwise, and when
  // the file would pass kLargestFile, nothing is written and the error says why
  // (no_such_file_or_directory, file_too_large, or the system's); the caller then
  // writes the whole list. A kill during the append leaves the last part cut short,
  // which Read leaves out alone.
  static std::error_code Append(const std::filesystem::path& file, const Entries& entries,
                                std::uintmax_t& fileBytes);
};

}  // namespace CorvantiPellora::Tocsinet
