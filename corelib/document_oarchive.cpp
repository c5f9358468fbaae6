/*
 * Writes narrow strings into the wide XML output one character per byte, the byte's unsigned value
 * being the character code. It escapes the five XML-special characters so that DocumentIArchive
 * can parse them back.
 */
#include "corelib/document_oarchive.h"

#include <boost/archive/detail/archive_serializer_map.hpp>
#include <boost/archive/impl/archive_serializer_map.ipp>
#include <boost/archive/impl/basic_xml_oarchive.ipp>
#include <boost/archive/impl/xml_woarchive_impl.ipp>

template class boost::archive::basic_xml_oarchive<CorvantiPellora::CPCoreLib::DocumentOArchive>;
template class boost::archive::xml_woarchive_impl<CorvantiPellora::CPCoreLib::DocumentOArchive>;
template class boost::archive::detail::archive_serializer_map<CorvantiPellora::CPCoreLib::DocumentOArchive>;

namespace CorvantiPellora::CPCoreLib {

DocumentOArchive::DocumentOArchive(std::wostream& stream) : Base(stream, boost::archive::no_header) {}

DocumentOArchive::~DocumentOArchive() = default;

void DocumentOArchive::save(const std::string& text) {
  for (char byte : text) {
    // Going through unsigned char keeps bytes 0x80 to 0xFF as codes 128 to 255 rather than
    // negative values; for example, byte 0xE9 becomes U+00E9.
    const wchar_t c = static_cast<wchar_t>(static_cast<unsigned char>(byte));
    switch (c) {
      case L'&': os << L"&amp;"; break;
      case L'<': os << L"&lt;"; break;
      case L'>': os << L"&gt;"; break;
      case L'"': os << L"&quot;"; break;
      case L'\'': os << L"&apos;"; break;
      default: os.put(c);
    }
  }
}

}  // namespace CorvantiPellora::CPCoreLib
