#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/basic_archive.hpp>
#include <boost/archive/xml_archive_exception.hpp>

namespace CorvantiPellora::CPCommon {

// The start and end tags of an element, read for a wide XML input archive derived
// from Boost's. Boost 1.74 compares an end tag by reading the expected name at the
// index of the found name's length, so a long element name in a damaged file reads
// far outside the expected one; these compare lengths first. depth counts the open
// elements: the root items' end tags are left unchecked, as the library leaves them.
// Failures throw the library's exceptions, a mismatch xml_archive_tag_mismatch.
template <class Grammar, class Stream>
void LoadElementStart(Grammar& grammar, Stream& stream, const char* name, unsigned int& depth) {
  if (name == nullptr) return;
  if (!grammar.parse_start_tag(stream)) {
    throw boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error);
  }
  ++depth;
}

template <class Grammar, class Stream>
void LoadElementEnd(Grammar& grammar, Stream& stream, const char* name, unsigned int& depth, unsigned int flags) {
  if (name == nullptr) return;
  if (!grammar.parse_end_tag(stream)) {
    throw boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error);
  }
  if (--depth == 0 || (flags & boost::archive::no_xml_tag_checking) != 0) return;
  const std::wstring& found = grammar.rv.object_name;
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
