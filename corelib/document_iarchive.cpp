#include "corelib/document_iarchive.h"

#include <boost/archive/detail/archive_serializer_map.hpp>
#include <boost/archive/impl/archive_serializer_map.ipp>
#include <boost/archive/impl/basic_xml_iarchive.ipp>
#include <boost/archive/impl/xml_wiarchive_impl.ipp>
#include <boost/archive/xml_archive_exception.hpp>

#include "common/xml_element_tags.h"

// The library ships its archive templates instantiated only for its own archive
// classes; a derived archive instantiates them itself.
template class boost::archive::basic_xml_iarchive<CorvantiPellora::CPCoreLib::DocumentIArchive>;
template class boost::archive::xml_wiarchive_impl<CorvantiPellora::CPCoreLib::DocumentIArchive>;
template class boost::archive::detail::archive_serializer_map<CorvantiPellora::CPCoreLib::DocumentIArchive>;

namespace CorvantiPellora::CPCoreLib {

namespace {

// The library's null-pointer class id.
constexpr int kNullPointerClassId = -1;

}  // namespace

DocumentIArchive::DocumentIArchive(std::wistream& stream) : Base(stream, 0) { init(); }

DocumentIArchive::~DocumentIArchive() = default;

void DocumentIArchive::load_start(const char* name) { CPCommon::LoadElementStart(*gimpl, is, name, depth_); }

void DocumentIArchive::load_end(const char* name) { CPCommon::LoadElementEnd(*gimpl, is, name, depth_, get_flags()); }

void DocumentIArchive::load(std::string& text) {
  std::wstring wide;
  if (!gimpl->parse_string(is, wide)) {
    throw boost::archive::xml_archive_exception(boost::archive::xml_archive_exception::xml_archive_parsing_error);
  }
  text.clear();
  text.reserve(wide.size());
  for (wchar_t c : wide) {
    if (c < 0 || c > 0xFF) {
      throw boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error,
                                              "narrow text holds a character above 0xFF");
    }
    text.push_back(static_cast<char>(static_cast<unsigned char>(c)));
  }
}

void DocumentIArchive::load_override(boost::archive::object_id_type& value) {
  Base::load_override(value);
  // The library takes an id it has seen before as a reference to that object,
  // whatever its type; a document owns each object once, so every id is new.
  if (static_cast<unsigned long>(static_cast<unsigned int>(value)) != nextObjectId_) {
    throw boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error,
                                            "unexpected object id");
  }
  ++nextObjectId_;
}

void DocumentIArchive::NoteType(const std::type_index& type) {
  const auto [it, inserted] = classIds_.emplace(type, static_cast<int>(classIds_.size()));
  lastTypeWasNew_ = inserted;
}

void DocumentIArchive::CheckPointerClass(const std::type_index& pointee) {
  // The library indexes its class table with the stored id of a pointer without
  // checking it; only the id that the reader gave the pointee is safe.
  const int stored = gimpl->rv.class_id;
  if (stored == kNullPointerClassId) {
    throw boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error,
                                            "empty pointer");
  }
  const auto it = classIds_.find(pointee);
  if (it == classIds_.end() || it->second != stored) {
    throw boost::archive::archive_exception(boost::archive::archive_exception::unregistered_class,
                                            "pointer class id");
  }
}

void DocumentIArchive::CheckSharedPointerVersion() {
  // Version 0 is the library's old shared-pointer form, which registers a type
  // of its own behind the reader's back; documents use version 1.
  if (gimpl->rv.version != 1) {
    throw boost::archive::archive_exception(boost::archive::archive_exception::unsupported_class_version,
                                            "shared_ptr");
  }
}

}  // namespace CorvantiPellora::CPCoreLib
