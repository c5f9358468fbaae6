#include "vigilor/mailed_alarms_file.h"

#include <exception>
#include <locale>
#include <new>
#include <sstream>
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

// The entries of a whole, sound text; throws for anything less.
MailedAlarmsFile::Entries Parse(const std::string& bytes) {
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
  MailedAlarmsFile::Entries entries;
  for (StoredEntry& entry : stored) entries.emplace(std::move(entry.alarm), entry.alarm_time);
  return entries;
}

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
  std::error_code error;
  if (!std::filesystem::exists(file, error) && !error) return {};
  std::string bytes;
  std::string reason;
  try {
    if (CPCommon::ReadRegularFileBytes(file, kLargestFile, bytes)) return Parse(bytes);
    reason = "it cannot be read";
  } catch (const std::exception& failure) {
    reason = failure.what();
  }
  std::filesystem::rename(file, BadFilePath(file), error);
  std::string line = "vigilor: the list of mailed alarms " + file.string() + " is damaged (" + reason + ")";
  line += error ? "; it could not be moved aside: " + error.message() : "; it is kept as " + BadFilePath(file).string();
  line += ", and the due e-mail alarms it listed may be mailed again";
  if (report) report(line);
  return {};
}

std::error_code MailedAlarmsFile::Write(const std::filesystem::path& file, const Entries& entries) {
  std::string bytes;
  try {
    std::vector<StoredEntry> stored;
    stored.reserve(entries.size());
    for (const auto& [alarm, time] : entries) stored.push_back({alarm, time});
    std::wostringstream out;
    out.imbue(std::locale::classic());
    {
      boost::archive::xml_woarchive archive(out, boost::archive::no_codecvt);
      archive << boost::serialization::make_nvp(kRootItem, std::as_const(stored));
    }  // the destructor writes the closing root tag
    bytes = CPCommon::WideToUtf8(out.str());
  } catch (const std::bad_alloc&) {
    return std::make_error_code(std::errc::not_enough_memory);
  } catch (const std::exception&) {
    return std::make_error_code(std::errc::io_error);
  }
  return CPCommon::ReplaceFileContent(file, bytes);
}

}  // namespace CorvantiPellora::Tocsinet
