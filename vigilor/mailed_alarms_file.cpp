#include "vigilor/mailed_alarms_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <locale>
#include <new>
#include <sstream>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/archive/basic_archive.hpp>
#include <boost/archive/xml_woarchive.hpp>
#include <boost/serialization/vector.hpp>

#include "common/archive_text_check.h"
#include "common/archive_version.h"
#include "common/file_replacement.h"
#include "common/settings_iarchive.h"
#include "common/text_conversion.h"

namespace CorvantiPellora::Tocsinet {
namespace {

constexpr const char* kRootItem = "mailed_alarms";

struct StoredEntry {
  AlarmId_t alarm;
  std::int64_t alarm_time = 0;

  template <class Archive>
  void serialize(Archive& archive, unsigned int version) {
    CPCommon::CheckStoredVersion(version, 0, "mailed alarm");
    archive& boost::serialization::make_nvp("alarm", alarm);
    archive& boost::serialization::make_nvp("alarm_time", alarm_time);
  }
};

// Leaving the archive's scope by an exception skips Boost's check of the closing root
// tag in its destructor, where a failure would end the process.
struct ArchiveAbandoned {};

// Adds the entries of a whole, sound part; throws for anything less.
void Parse(std::string_view bytes, MailedAlarmsFile::Entries& entries) {
  // The library trusts what it reads: the text is checked whole before it sees it.
  CPCommon::CheckUtf8ArchiveText(bytes, kRootItem, boost::archive::BOOST_ARCHIVE_VERSION());
  std::wistringstream in(CPCommon::Utf8ToWide(bytes));
  in.imbue(std::locale::classic());
  std::vector<StoredEntry> stored;
  try {
    CPCommon::SettingsIArchive archive(in, boost::archive::no_codecvt);
    archive >> boost::serialization::make_nvp(kRootItem, stored);
    throw ArchiveAbandoned{};
  } catch (const ArchiveAbandoned&) {
  }
  for (StoredEntry& entry : stored) entries.emplace(std::move(entry.alarm), entry.alarm_time);
}

// Each part begins with the archive's XML declaration; the archive escapes every "<"
// of a text, so the declaration is found nowhere else. A text that does not begin
// with it is one part, which then fails as a whole.
std::vector<std::string_view> Parts(std::string_view bytes) {
  constexpr std::string_view kDeclaration = "<?xml ";
  std::vector<std::string_view> parts;
  std::size_t begin = 0;
  if (bytes.substr(0, kDeclaration.size()) == kDeclaration) {
    for (std::size_t next = bytes.find(kDeclaration, 1); next != std::string_view::npos;
         next = bytes.find(kDeclaration, next + 1)) {
      parts.push_back(bytes.substr(begin, next - begin));
      begin = next;
    }
  }
  parts.push_back(bytes.substr(begin));
  return parts;
}

// One part holding entries, as the archive library writes it.
template <class Range>
std::string PartText(const Range& entries) {
  std::vector<StoredEntry> stored;
  for (const MailedAlarmsFile::Entry& entry : entries) stored.push_back({entry.first, entry.second});
  std::wostringstream out;
  out.imbue(std::locale::classic());
  {
    boost::archive::xml_woarchive archive(out, boost::archive::no_codecvt);
    archive << boost::serialization::make_nvp(kRootItem, std::as_const(stored));
  }  // the destructor writes the closing root tag
  return CPCommon::WideToUtf8(out.str());
}

std::error_code ErrorOfFailure() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return std::make_error_code(std::errc::not_enough_memory);
  } catch (...) {
    return std::make_error_code(std::errc::io_error);
  }
}

std::error_code SystemError() { return {errno, std::generic_category()}; }

}  // namespace

std::filesystem::path MailedAlarmsFile::Beside(const std::filesystem::path& alarmsSettingsFile) {
  return alarmsSettingsFile.parent_path() / "mailed_alarms.xml";
}

std::filesystem::path MailedAlarmsFile::BadFilePath(const std::filesystem::path& file) {
  std::filesystem::path bad = file;
  bad += ".bad";
  return bad;
}

MailedAlarmsFile::Entries MailedAlarmsFile::Read(const std::filesystem::path& file,
                                                 const std::function<void(const std::string&)>& report) {
  return ReadWhole(file, report).entries;
}

MailedAlarmsFile::Contents MailedAlarmsFile::ReadWhole(const std::filesystem::path& file,
                                                       const std::function<void(const std::string&)>& report) {
  std::error_code error;
  if (!std::filesystem::exists(file, error) && !error) return {};
  std::string bytes;
  std::string problem;
  try {
    if (CPCommon::ReadRegularFileBytes(file, kLargestFile, bytes)) {
      Contents contents;
      const std::vector<std::string_view> parts = Parts(bytes);
      for (std::size_t at = 0; at < parts.size(); ++at) {
        try {
          Parse(parts[at], contents.entries);
        } catch (const std::exception&) {
          // A kill in the middle of an append: what was listed before it still counts.
          if (at == 0 || at + 1 != parts.size()) throw;
          if (report) {
            report("vigilor: the list of mailed alarms " + file.string() +
                   " ends in entries cut short (the program ended while it wrote them); the alarms they named may "
                   "be mailed again");
          }
          break;
        }
      }
      // A part cut short still counts, so that the first round writes the list whole
      // before anything is added behind it.
      contents.parts = parts.size();
      contents.bytes = bytes.size();
      return contents;
    }
    problem = bytes.size() > kLargestFile ? "is too large (more than " + std::to_string(kLargestFile >> 20) +
                                                " MiB, the most the program writes)"
                                          : "is damaged (it cannot be read)";
  } catch (const std::exception& failure) {
    problem = std::string("is damaged (") + failure.what() + ")";
  }
  std::filesystem::rename(file, BadFilePath(file), error);
  std::string line = "vigilor: the list of mailed alarms " + file.string() + " " + problem;
  line += error ? "; it could not be moved aside: " + error.message() : "; it is kept as " + BadFilePath(file).string();
  line += ", and the due e-mail alarms it listed may be mailed again";
  if (report) report(line);
  return {};
}

std::error_code MailedAlarmsFile::Write(const std::filesystem::path& file, const Entries& entries) {
  std::string bytes;
  try {
    bytes = PartText(entries);
  } catch (...) {
    return ErrorOfFailure();
  }
  if (bytes.size() > kLargestFile) return std::make_error_code(std::errc::file_too_large);
  return CPCommon::ReplaceFileContent(file, bytes);
}

MailedAlarmsFile::Written MailedAlarmsFile::WriteNewest(const std::filesystem::path& file, const Entries& entries,
                                                        std::uintmax_t limit) {
  limit = std::min(limit, kLargestFile);
  Written written;
  std::string bytes;
  try {
    std::vector<const Entry*> byAge;
    byAge.reserve(entries.size());
    for (const Entry& entry : entries) byAge.push_back(&entry);
    std::sort(byAge.begin(), byAge.end(), [](const Entry* left, const Entry* right) {
      return std::tie(left->second, left->first) < std::tie(right->second, right->first);
    });
    std::size_t skipped = 0;
    for (;;) {
      std::vector<Entry> kept;
      kept.reserve(byAge.size() - skipped);
      for (std::size_t at = skipped; at < byAge.size(); ++at) kept.push_back(*byAge[at]);
      bytes = PartText(kept);
      if (bytes.size() <= limit || kept.empty()) break;
      // Leave out as many of the oldest as the excess takes at the average size, and
      // a few more, so that this ends in a couple of rounds.
      const std::uintmax_t average = std::max<std::uintmax_t>(1, bytes.size() / kept.size());
      const std::uintmax_t more = (bytes.size() - limit) / average + 1 + kept.size() / 200;
      skipped += static_cast<std::size_t>(std::min<std::uintmax_t>(more, kept.size()));
    }
    written.leftOut = skipped;
    if (skipped != 0) written.newestLeftOut = byAge[skipped - 1]->second;
  } catch (...) {
    written.error = ErrorOfFailure();
    return written;
  }
  if (bytes.size() > limit) {
    written.error = std::make_error_code(std::errc::file_too_large);
    return written;
  }
  written.error = CPCommon::ReplaceFileContent(file, bytes);
  if (!written.error) written.bytes = bytes.size();
  return written;
}

std::error_code MailedAlarmsFile::Append(const std::filesystem::path& file, const Entries& entries,
                                         std::uintmax_t& fileBytes) {
  std::string bytes;
  try {
    bytes = PartText(entries);
  } catch (...) {
    return ErrorOfFailure();
  }
  // Never created here: a new file is written whole, with its mode, atomically.
  const int descriptor = ::open(file.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) return SystemError();
  std::error_code error;
  struct stat state {};
  if (::fstat(descriptor, &state) != 0) {
    error = SystemError();
  } else if (!S_ISREG(state.st_mode)) {
    error = std::make_error_code(std::errc::invalid_argument);
  } else if (static_cast<std::uintmax_t>(state.st_size) + bytes.size() > kLargestFile) {
    error = std::make_error_code(std::errc::file_too_large);
  }
  std::size_t done = 0;
  while (!error && done < bytes.size()) {
    const ssize_t wrote = ::write(descriptor, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) {
      error = SystemError();
      break;
    }
    done += static_cast<std::size_t>(wrote);
  }
  // A part written in half would end the list in the middle of the next one.
  if (error && done != 0 && ::ftruncate(descriptor, state.st_size) != 0) error = SystemError();
  // On disk before the mail counts as listed: a power cut must not lose it.
  if (!error && ::fdatasync(descriptor) != 0) error = SystemError();
  ::close(descriptor);
  if (!error) fileBytes = static_cast<std::uintmax_t>(state.st_size) + bytes.size();
  return error;
}

}  // namespace CorvantiPellora::Tocsinet
