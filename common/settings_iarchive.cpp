#include "common/settings_iarchive.h"

#include <string>

#include <boost/archive/detail/archive_serializer_map.hpp>
#include <boost/archive/impl/archive_serializer_map.ipp>
#include <boost/archive/impl/basic_xml_iarchive.ipp>
#include <boost/archive/impl/xml_wiarchive_impl.ipp>
#include <boost/archive/xml_archive_exception.hpp>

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

void SettingsIArchive::load_start(const char* name) { LoadElementStart(*gimpl, get_is(), name, depth_); }

void SettingsIArchive::load_end(const char* name) { LoadElementEnd(*gimpl, get_is(), name, depth_, get_flags()); }

}  // namespace CorvantiPellora::CPCommon
