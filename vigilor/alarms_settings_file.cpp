#include "vigilor/alarms_settings_file.h"

#include <exception>
#include <list>
#include <locale>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/archive/basic_archive.hpp>
#include <boost/archive/xml_woarchive.hpp>
#include <boost/serialization/list.hpp>
#include <boost/serialization/set.hpp>

#include "common/base_exception.h"
#include "common/file_replacement.h"
#include "common/settings_iarchive.h"
#include "common/text_conversion.h"
#include "platform/known_folders.h"
#include "storage/file_context.h"

namespace CorvantiPellora::Tocsinet {
namespace {

using StoredPaths = std::list<StorageLib::WidePath>;

// Leaving the archive's scope by an exception makes Boost's reader skip the check of
// the closing root tag in its destructor, where a failure would end the process (a
// truncated file, or a stream left failed by an item whose failure is swallowed).
// The closing tag carries no data.
struct ArchiveAbandoned {};

// Hands SettingsCtx::serialize an archive that stores each field only once its
// element has been read whole, end tag included: a number cut by damage ("<days_after>4"
// and the end of the file) keeps the value it had instead of the digits before the cut.
template <class Archive>
class WholeFieldsArchive {
 public:
  explicit WholeFieldsArchive(Archive& archive) : archive_(archive) {}

  template <class Field>
  WholeFieldsArchive& operator&(const boost::serialization::nvp<Field>& field) {
    Field read = field.value();
    archive_ >> boost::serialization::make_nvp(field.name(), read);
    field.value() = std::move(read);
    return *this;
  }

 private:
  Archive& archive_;
};

// Item 2 as the archive sees it: the class of SettingsCtx, read field by field.
struct SettingsReading {
  SettingsCtx& settings;

  template <class Archive>
  void serialize(Archive& archive, unsigned int version) {
    WholeFieldsArchive<Archive> fields(archive);
    settings.serialize(fields, version);
  }
};

// The UTF-8 bytes of the file. The wide stream converts nothing (the text is
// converted here), and its classic locale is the archive's, so numbers never take
// the global locale's form.
std::string ArchiveBytes(const PathList& files, const SettingsCtx& settings, const AlarmIdSet& ignored) {
  StoredPaths stored;
  for (const std::filesystem::path& file : files) {
    stored.emplace_back(CPCommon::Utf8ToWide(file.native()));
  }
  std::wostringstream out;
  out.imbue(std::locale::classic());
  {
    boost::archive::xml_woarchive archive(out, boost::archive::no_codecvt);
    archive << boost::serialization::make_nvp("files", std::as_const(stored));
    archive << boost::serialization::make_nvp("settings", settings);
    archive << boost::serialization::make_nvp("ignored_alarms", ignored);
  }  // the destructor writes the closing root tag
  return CPCommon::WideToUtf8(out.str());
}

// A link on the way to the settings folder is the user's (to a drive or a
// synchronised folder that may not be mounted yet): it is never replaced, and one that
// leads to no folder stops the look-up, since settings made in its place would hide the
// real ones, or take their place once the link was gone.
void RefuseBrokenLinks(const std::filesystem::path& base, const std::filesystem::path& folder) {
  std::filesystem::path step = base;
  const std::filesystem::path below = folder.lexically_relative(base);
  std::vector<std::filesystem::path> steps{step};
  for (const std::filesystem::path& part : below) {
    if (part.empty() || part == ".") continue;
    step /= part;
    steps.push_back(step);
  }
  for (const std::filesystem::path& candidate : steps) {
    std::error_code error;
    const std::filesystem::file_status own = std::filesystem::symlink_status(candidate, error);
    if (error || !std::filesystem::exists(own)) return;  // what is missing is made below
    if (!std::filesystem::is_symlink(own)) continue;
    const std::filesystem::file_status target = std::filesystem::status(candidate, error);
    if (!error && std::filesystem::is_directory(target)) continue;
    std::error_code readError;
    const std::filesystem::path leadsTo = std::filesystem::read_symlink(candidate, readError);
    std::string reason = "the settings folder's path " + candidate.string() + " is a link";
    if (!readError) reason += " to " + leadsTo.string();
    if (error && error != std::errc::no_such_file_or_directory) {
      reason += " that cannot be followed: " + error.message();
    } else if (!std::filesystem::exists(target)) {
      reason += ", which does not exist";
    } else {
      reason += ", which is not a folder";
    }
    throw CPCommon::BaseException(reason);
  }
}

}  // namespace

std::filesystem::path GetAlarmsSettingsPath() {
  const std::filesystem::path base = Platform::ApplicationDataFolder();
  std::filesystem::path folder = Platform::SettingsFolder();
  RefuseBrokenLinks(base, folder);
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) {
    const std::filesystem::file_status state = std::filesystem::symlink_status(folder, error);
    error.clear();  // a folder that is not there is no failure
    // Only a file in the way goes: another process of the user may have made the
    // folder since the first look, and what it holds (the instance lock) stays. A link
    // never reaches here.
    if (std::filesystem::exists(state) && !std::filesystem::is_directory(state) &&
        !std::filesystem::is_symlink(state)) {
      std::filesystem::remove(folder, error);
    }
    if (!error) {
      std::filesystem::create_directories(folder, error);
    }
    if (error && !std::filesystem::is_directory(folder, error)) {
      folder = base;
    }
  }
  return folder / "alarms_settings.xml";
}

std::filesystem::path AlarmsSettingsFile::BadFilePath(const std::filesystem::path& file) {
  std::filesystem::path bad = file;
  bad += ".bad";
  return bad;
}

AlarmsSettingsFile::ReadResult AlarmsSettingsFile::Read(const std::filesystem::path& file, PathList& files,
                                                        SettingsCtx& settings, AlarmIdSet& ignored) {
  ReadResult result;
  std::error_code error;
  const bool exists = std::filesystem::exists(file, error);
  if (!exists && !error) {
    return result;
  }
  // A file whose existence cannot even be tested counts as one that cannot be read.
  result.exists = true;
  if (error) {
    return result;
  }
  try {
    std::wistringstream in;
    // Root items are taken by position, whatever their names.
    if (!CPCommon::ReadSettingsText(file, kLargestSettingsFile, {"", "", ""}, in)) {
      return result;
    }
    CPCommon::SettingsIArchive archive(in, boost::archive::no_codecvt);
    StoredPaths stored;
    archive >> boost::serialization::make_nvp("files", stored);
    files.clear();
    for (const StorageLib::WidePath& path : stored) {
      files.push_back(std::filesystem::path(CPCommon::WideToUtf8(path.text())));
    }
    result.files = true;
    SettingsReading reading{settings};
    archive >> boost::serialization::make_nvp("settings", reading);
    result.settings = true;
    AlarmIdSet read;
    try {
      archive >> boost::serialization::make_nvp("ignored_alarms", read);
      ignored = std::move(read);
      result.ignored = true;
    } catch (const std::exception&) {
      // An older file may lack the item; documents and settings still count.
    }
    throw ArchiveAbandoned{};
  } catch (const ArchiveAbandoned&) {
  } catch (const std::exception&) {
  }
  return result;
}

bool AlarmsSettingsFile::Write(const std::filesystem::path& file, const PathList& files,
                               const SettingsCtx& settings, const AlarmIdSet& ignored, bool keepExistingAsBad,
                               std::error_code* failure) {
  std::string bytes;
  try {
    bytes = ArchiveBytes(files, settings, ignored);
  } catch (const std::exception&) {
    if (failure != nullptr) *failure = std::make_error_code(std::errc::io_error);
    return false;
  }
  const std::error_code error = CPCommon::ReplaceFileContent(file, bytes, [&]() -> std::error_code {
    std::error_code moveFailure;
    if (keepExistingAsBad && std::filesystem::exists(file, moveFailure)) {
      std::filesystem::rename(file, BadFilePath(file), moveFailure);
      return moveFailure;
    }
    return {};  // a file whose existence cannot be tested is simply replaced
  });
  if (failure != nullptr) *failure = error;
  return !error;
}

}  // namespace CorvantiPellora::Tocsinet
