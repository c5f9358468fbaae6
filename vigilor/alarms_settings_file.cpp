#include "vigilor/alarms_settings_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <fstream>
#include <list>
#include <locale>
#include <string>
#include <system_error>
#include <vector>

#include <boost/archive/xml_wiarchive.hpp>
#include <boost/archive/xml_woarchive.hpp>
#include <boost/serialization/list.hpp>
#include <boost/serialization/set.hpp>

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

bool SyncToDisk(const std::filesystem::path& path, int flags) {
  const int descriptor = ::open(path.c_str(), flags | O_CLOEXEC);
  if (descriptor < 0) {
    return false;
  }
  const bool synced = ::fsync(descriptor) == 0;
  return ::close(descriptor) == 0 && synced;
}

// A new, empty file beside target that nobody else can have opened.
std::filesystem::path MakeTemporaryFile(const std::filesystem::path& target) {
  std::string pattern = target.native() + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int descriptor = ::mkstemp(name.data());
  if (descriptor < 0) {
    return {};
  }
  ::close(descriptor);
  return std::filesystem::path(name.data());
}

bool WriteArchive(const std::filesystem::path& path, const PathList& files, const SettingsCtx& settings,
                  const AlarmIdSet& ignored) {
  StoredPaths stored;
  for (const std::filesystem::path& file : files) {
    stored.emplace_back(CPCommon::Utf8ToWide(file.native()));
  }
  std::wofstream out(path, std::ios::out | std::ios::trunc);
  if (!out) {
    return false;
  }
  // Numbers in the classic form whatever the global locale holds; the archive adds
  // its UTF-8 conversion on top.
  out.imbue(std::locale::classic());
  {
    boost::archive::xml_woarchive archive(out);
    archive << boost::serialization::make_nvp("files", std::as_const(stored));
    archive << boost::serialization::make_nvp("settings", settings);
    archive << boost::serialization::make_nvp("ignored_alarms", ignored);
  }  // the destructor writes the closing root tag
  out.close();
  return !out.fail();
}

}  // namespace

std::filesystem::path GetAlarmsSettingsPath() {
  const std::filesystem::path base = Platform::ApplicationDataFolder();
  std::filesystem::path folder = Platform::SettingsFolder();
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) {
    const std::filesystem::file_status state = std::filesystem::symlink_status(folder, error);
    error.clear();  // a folder that is not there is no failure
    if (std::filesystem::exists(state)) {
      std::filesystem::remove_all(folder, error);
    }
    if (!error) {
      std::filesystem::create_directories(folder, error);
    }
    if (error) {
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
    std::wifstream in(file);
    if (!in) {
      return result;
    }
    in.imbue(std::locale::classic());
    boost::archive::xml_wiarchive archive(in);
    StoredPaths stored;
    archive >> boost::serialization::make_nvp("files", stored);
    files.clear();
    for (const StorageLib::WidePath& path : stored) {
      files.push_back(std::filesystem::path(CPCommon::WideToUtf8(path.text())));
    }
    result.files = true;
    archive >> boost::serialization::make_nvp("settings", settings);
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
                               const SettingsCtx& settings, const AlarmIdSet& ignored, bool keepExistingAsBad) {
  const std::filesystem::path temporary = MakeTemporaryFile(file);
  if (temporary.empty()) {
    return false;
  }
  std::error_code error;
  bool written = false;
  try {
    written = WriteArchive(temporary, files, settings, ignored) && SyncToDisk(temporary, O_WRONLY);
  } catch (const std::exception&) {
    written = false;
  }
  if (written && keepExistingAsBad && std::filesystem::exists(file, error)) {
    std::filesystem::rename(file, BadFilePath(file), error);
    written = !error;
  }
  if (written) {
    std::filesystem::rename(temporary, file, error);
    written = !error;
  }
  if (!written) {
    std::filesystem::remove(temporary, error);
    return false;
  }
  // Make the rename itself durable.
  SyncToDisk(file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path(), O_RDONLY | O_DIRECTORY);
  return true;
}

}  // namespace CorvantiPellora::Tocsinet
