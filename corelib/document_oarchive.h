#pragma once

#include <ostream>
#include <string>

#include <boost/archive/xml_woarchive.hpp>

namespace CorvantiPellora::CPCoreLib {

// The wide XML output archive matching DocumentIArchive: a narrow string is written
// one character per byte, the character's code being the byte. It writes no header
// of its own (WriteDocumentEntry writes the documents' header).
class DocumentOArchive : public boost::archive::xml_woarchive_impl<DocumentOArchive> {
 public:
  explicit DocumentOArchive(std::wostream& stream);
  ~DocumentOArchive() override;

 protected:
  friend class boost::archive::detail::interface_oarchive<DocumentOArchive>;
  friend class boost::archive::detail::common_oarchive<DocumentOArchive>;
  friend class boost::archive::basic_xml_oarchive<DocumentOArchive>;
  friend class boost::archive::save_access;

  using Base = boost::archive::xml_woarchive_impl<DocumentOArchive>;

  template <class T>
  void save(const T& value) {
    Base::save(value);
  }
  void save(const std::string& text);
};

}  // namespace CorvantiPellora::CPCoreLib
