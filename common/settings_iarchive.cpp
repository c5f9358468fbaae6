#include "common/settings_iarchive.h"

#include <string>
#include <string_view>

#include <boost/archive/detail/archive_serializer_map.hpp>
#include <boost/archive/impl/archive_serializer_map.ipp>
#include <boost/archive/impl/basic_xml_iarchive.ipp>
#include <boost/archive/impl/xml_wiarchive_impl.ipp>
#include <boost/archive/xml_archive_exception.hpp>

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

void SettingsIArchive::load_start(const char* name) {
  if (name == nullptr) return;
  if (!gimpl->parse_start_tag(get_is())) {
    throw boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error);
  }
  ++depth_;
}

void SettingsIArchive::load_end(const char* name) {
  if (name == nullptr) return;
  if (!gimpl->parse_end_tag(get_is())) {
    throw boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error);
  }
  // Root items are taken by position, as the library does.
  if (--depth_ == 0) return;
  if ((get_flags() & boost::archive::no_xml_tag_checking) != 0) return;
  const std::wstring& found = gimpl->rv.object_name;
  const std::string_view expected(name);
  bool same = found.size() == expected.size();
  for (std::size_t i = 0; same && i < found.size(); ++i) {
    same = found[i] == static_cast<wchar_t>(static_cast<unsigned char>(expected[i]));
  }
  if (!same) {
    throw boost::archive::xml_archive_exception(boost::archive::xml_archive_exception::xml_archive_tag_mismatch,
                                                name);
  }
}

}  // namespace CorvantiPellora::CPCommon
