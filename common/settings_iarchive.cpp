#include "common/settings_iarchive.h"

#include <fstream>
#include <locale>
#include <string>
#include <system_error>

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

bool ReadSettingsText(const std::filesystem::path& file, std::size_t maxBytes,
                      std::initializer_list<std::string_view> rootNames, std::wistringstream& stream) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  // Read as it comes, whatever size the file claims, and one byte past the limit at most.
  std::string bytes;
  char chunk[64 * 1024];
  while (bytes.size() <= maxBytes && in.read(chunk, sizeof chunk).gcount() > 0) {
    bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad() || bytes.size() > maxBytes) return false;
  const std::wstring text = Utf8ToWide(bytes);
  stream.str(std::wstring(SoundArchiveText(text, boost::archive::BOOST_ARCHIVE_VERSION(), rootNames)));
  stream.imbue(std::locale::classic());
  return true;
}

void SettingsIArchive::load_start(const char* name) { LoadElementStart(*gimpl, get_is(), name, depth_); }

void SettingsIArchive::load_end(const char* name) { LoadElementEnd(*gimpl, get_is(), name, depth_, get_flags()); }

}  // namespace CorvantiPellora::CPCommon
