#include "postvane/settings/settings_files.h"

#include <exception>
#include <locale>
#include <sstream>
#include <string>
#include <system_error>

#include <boost/archive/basic_archive.hpp>
#include <boost/archive/xml_woarchive.hpp>

#include "common/file_replacement.h"
#include "common/settings_iarchive.h"
#include "common/text_conversion.h"
#include "platform/known_folders.h"
#include "postvane/settings/email_man_exception.h"

namespace CorvantiPellora::Postvane {
namespace {

constexpr const char* kRootName = "email_settings_section";
// Far above any real settings file; a bigger file is not one of ours.
constexpr std::size_t kLargestFile = std::size_t{1} << 20;

// Thrown once the record is read, so that the archive is left by an exception:
// Boost's reader then skips reading the closing root tag in its destructor, where a
// missing one would end the process. The tag carries no data.
struct RecordRead {};

// The archive library is handed only the part of the text before the first fault
// the checker finds, so it never meets a hostile count, and an element in the root
// other than ours (the library would take it as the record) stops the read.
// The stream's classic locale is the archive's: numbers never take the global
// locale's form, and the UTF-8 conversion is done here.
template <typename Record>
bool LoadRecord(const std::filesystem::path& path, Record& settings) {
  if (path.empty()) return false;
  try {
    std::wistringstream stream;
    if (!CPCommon::ReadSettingsText(path, kLargestFile, {kRootName}, stream)) return false;
    CPCommon::SettingsIArchive archive(stream, boost::archive::no_codecvt);
    archive >> boost::serialization::make_nvp(kRootName, settings);
    throw RecordRead{};
  } catch (const RecordRead&) {
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

[[noreturn]] void ThrowSaveFailed(const std::filesystem::path& path, const std::string& reason) {
  throw EmailManException(EmailManException::kSaveFailed,
                          L"Settings file could not be written: " + CPCommon::Utf8ToWide(path.string()) +
                              L": " + CPCommon::Utf8ToWide(reason));
}

template <typename Record>
void SaveRecord(const std::filesystem::path& path, const Record& settings) {
  if (path.empty()) ThrowSaveFailed(path, "no settings folder");
  std::string bytes;
  try {
    std::wostringstream stream;
    stream.imbue(std::locale::classic());
    {
      boost::archive::xml_woarchive archive(stream, boost::archive::no_codecvt);
      archive << boost::serialization::make_nvp(kRootName, settings);
    }  // the archive writes its closing tags when it goes
    bytes = CPCommon::WideToUtf8(stream.str());
  } catch (const std::exception& error) {
    ThrowSaveFailed(path, error.what());
  }

  // Only once the new content is safely on disk is an unreadable old file moved
  // aside, so that a failed save leaves everything as it was.
  const std::error_code error = CPCommon::ReplaceFileContent(path, bytes, [&path]() -> std::error_code {
    std::error_code ignored;
    Record scratch;
    if (std::filesystem::exists(path, ignored) && !LoadRecord(path, scratch)) {
      std::filesystem::path kept = path;
      kept += ".bad";
      std::filesystem::rename(path, kept, ignored);
    }
    return {};
  });
  if (error) ThrowSaveFailed(path, error.message());
}

}  // namespace

std::filesystem::path GetEmailSettingsPath() { return Platform::SettingsFolder() / "email_settings.xml"; }

std::filesystem::path GetQueueSettingsPath() {
  return Platform::SettingsFolder() / "email_queue_settings.xml";
}

bool LoadSettingsFile(const std::filesystem::path& path, EmailSettingsCtx& settings) {
  return LoadRecord(path, settings);
}

bool LoadSettingsFile(const std::filesystem::path& path, EmailQueueSettingsCtx& settings) {
  return LoadRecord(path, settings);
}

void SaveSettingsFile(const std::filesystem::path& path, const EmailSettingsCtx& settings) {
  SaveRecord(path, settings);
}

void SaveSettingsFile(const std::filesystem::path& path, const EmailQueueSettingsCtx& settings) {
  SaveRecord(path, settings);
}

}  // namespace CorvantiPellora::Postvane
