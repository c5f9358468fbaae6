#include "postvane/settings/settings_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <boost/archive/xml_wiarchive.hpp>
#include <boost/archive/xml_woarchive.hpp>

#include "common/text_conversion.h"
#include "platform/known_folders.h"
#include "postvane/settings/email_man_exception.h"

namespace CorvantiPellora::Postvane {
namespace {

constexpr const char* kRootName = "email_settings_section";
// Far above any real settings file; a bigger file is not one of ours.
constexpr std::streamsize kLargestFile = 1 << 20;

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The archive reader takes whatever element follows the archive header as the
// record, so the root name is checked here: the first element inside
// <boost_serialization ...> must be ours.
bool HasOurRootElement(const std::string& content) {
  std::size_t at = content.find("<boost_serialization");
  if (at == std::string::npos) return false;
  at = content.find('>', at);
  if (at == std::string::npos) return false;
  ++at;
  while (at < content.size() && IsXmlSpace(content[at])) ++at;
  const std::string start = std::string("<") + kRootName;
  if (content.compare(at, start.size(), start) != 0) return false;
  at += start.size();
  return at < content.size() && (IsXmlSpace(content[at]) || content[at] == '>' || content[at] == '/');
}

bool ReadWholeFile(const std::filesystem::path& path, std::string& content) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) return false;
  const std::streamoff size = file.tellg();
  if (size < 0 || size > kLargestFile) return false;
  file.seekg(0);
  content.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return !file.bad();
}

template <typename Record>
bool LoadRecord(const std::filesystem::path& path, Record& settings) {
  if (path.empty()) return false;
  try {
    std::string content;
    if (!ReadWholeFile(path, content) || !HasOurRootElement(content)) return false;
    std::wistringstream stream(CPCommon::Utf8ToWide(content));
    boost::archive::xml_wiarchive archive(stream);
    archive >> boost::serialization::make_nvp(kRootName, settings);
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

[[noreturn]] void ThrowSaveFailed(const std::filesystem::path& path, int error) {
  ThrowSaveFailed(path, std::strerror(error));
}

// Writes bytes to a new 0600 file beside path and flushes it; returns its name.
std::string WriteTemporaryFile(const std::filesystem::path& path, const std::string& bytes) {
  std::string pattern = (path.parent_path() / ("." + path.filename().string() + "-XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int file = ::mkostemp(name.data(), O_CLOEXEC);  // mode 0600
  if (file < 0) ThrowSaveFailed(path, errno);

  int error = 0;
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0 && error == 0) {
    const ssize_t written = ::write(file, data, left);
    if (written < 0) {
      if (errno != EINTR) error = errno;
      continue;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  if (error == 0 && ::fsync(file) != 0) error = errno;
  if (::close(file) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(name.data());
    ThrowSaveFailed(path, error);
  }
  return std::string(name.data());
}

template <typename Record>
void SaveRecord(const std::filesystem::path& path, const Record& settings) {
  if (path.empty()) ThrowSaveFailed(path, "no settings folder");
  std::string bytes;
  try {
    std::wostringstream stream;
    {
      boost::archive::xml_woarchive archive(stream);
      archive << boost::serialization::make_nvp(kRootName, settings);
    }  // the archive writes its closing tags when it goes
    bytes = CPCommon::WideToUtf8(stream.str());
  } catch (const std::exception& error) {
    ThrowSaveFailed(path, error.what());
  }

  const std::string temporary = WriteTemporaryFile(path, bytes);
  // Only once the new content is safely on disk is an unreadable old file moved
  // aside, so that a failed save leaves everything as it was.
  std::error_code ignored;
  if (std::filesystem::exists(path, ignored)) {
    Record scratch;
    if (!LoadRecord(path, scratch)) {
      std::filesystem::path kept = path;
      kept += ".bad";
      std::filesystem::rename(path, kept, ignored);
    }
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    ThrowSaveFailed(path, error);
  }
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
