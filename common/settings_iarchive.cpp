#include "common/settings_iarchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <locale>
#include <string>

#include <boost/archive/detail/archive_serializer_map.hpp>
#include <boost/archive/impl/archive_serializer_map.ipp>
#include <boost/archive/impl/basic_xml_iarchive.ipp>
#include <boost/archive/impl/xml_wiarchive_impl.ipp>
#include <boost/archive/xml_archive_exception.hpp>

#include "common/archive_text_check.h"
#include "common/text_conversion.h"
#include "common/xml_element_tags.h"

// The library ships its archive templates instantiated only for its own archive
// classes; a derived archive instantiates them itself.
template class boost::archive::basic_xml_iarchive<CorvantiPellora::CPCommon::SettingsIArchive>;
template class boost::archive::xml_wiarchive_impl<CorvantiPellora::CPCommon::SettingsIArchive>;
template class boost::archive::detail::archive_serializer_map<CorvantiPellora::CPCommon::SettingsIArchive>;

namespace CorvantiPellora::CPCommon {

SettingsIArchive::SettingsIArchive(std::wistream& stream, unsigned int flags) : xml_wiarchive_impl(stream, flags) {
  init();
}

SettingsIArchive::~SettingsIArchive() = default;

bool ReadRegularFileBytes(const std::filesystem::path& file, std::size_t maxBytes, std::string& bytes) {
  // Opened first, without waiting (a FIFO put in its place would hold the reader) and
  // without becoming a terminal; the check is made on what was opened.
  const int descriptor = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) return false;
  struct stat state {};
  if (::fstat(descriptor, &state) != 0 || !S_ISREG(state.st_mode)) {
    ::close(descriptor);
    return false;
  }
  // Read as it comes, whatever size the file claims, and one chunk past the limit at most.
  bytes.clear();
  char chunk[64 * 1024];
  bool failed = false;
  while (bytes.size() <= maxBytes) {
    const ssize_t got = ::read(descriptor, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failed = true;
    if (got <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(descriptor);
  return !failed && bytes.size() <= maxBytes;
}

bool ReadSettingsText(const std::filesystem::path& file, std::size_t maxBytes,
                      std::initializer_list<std::string_view> rootNames, std::wistringstream& stream) {
  std::string bytes;
  if (!ReadRegularFileBytes(file, maxBytes, bytes)) return false;
  const std::wstring text = Utf8ToWide(bytes);
  stream.str(std::wstring(SoundArchiveText(text, boost::archive::BOOST_ARCHIVE_VERSION(), rootNames)));
  stream.imbue(std::locale::classic());
  return true;
}

void SettingsIArchive::load_start(const char* name) { LoadElementStart(*gimpl, get_is(), name, depth_); }

void SettingsIArchive::load_end(const char* name) { LoadElementEnd(*gimpl, get_is(), name, depth_, get_flags()); }

}  // namespace CorvantiPellora::CPCommon
