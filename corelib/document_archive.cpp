#include "corelib/document_archive.h"

#include <iterator>

#include "common/archive_text_check.h"
#include "common/text_conversion.h"

namespace CorvantiPellora::CPCoreLib {

namespace {

// Newest archive library version that documents carry and the reader accepts.
constexpr unsigned int kNewestLibraryVersion = 5;

}  // namespace

std::wstring DocumentEntryText(const std::vector<char>& utf16le) {
  return CPCommon::Utf16LeToWide(utf16le.data(), utf16le.size() & ~std::size_t{1});
}

void CheckDocumentEntryText(const std::wstring& text, const char* rootName) {
  CPCommon::CheckArchiveText(text, rootName, kNewestLibraryVersion);
}

void CheckDocumentEntryEnd(std::wistream& stream) {
  const std::wistream::pos_type position = stream.tellg();
  if (position == std::wistream::pos_type(-1)) {
    throw boost::archive::xml_archive_exception(boost::archive::xml_archive_exception::xml_archive_parsing_error);
  }
  const std::wstring rest(std::istreambuf_iterator<wchar_t>(stream), {});
  const std::size_t start = rest.find_first_not_of(L" \t\r\n");
  const std::size_t end = rest.find_last_not_of(L" \t\r\n");
  if (start == std::wstring::npos || rest.substr(start, end - start + 1) != L"</boost_serialization>") {
    throw boost::archive::xml_archive_exception(boost::archive::xml_archive_exception::xml_archive_parsing_error);
  }
  // Put the closing tag back for the archive's own end check.
  stream.clear();
  stream.seekg(position);
}

const std::wstring& DocumentEntryHeader() {
  static const std::wstring header =
      L"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
      L"<!DOCTYPE boost_serialization>\n"
      L"<boost_serialization signature=\"serialization::archive\" version=\"5\">\n";
  return header;
}

const std::wstring& DocumentEntryTrailer() {
  static const std::wstring trailer = L"</boost_serialization>\n";
  return trailer;
}

}  // namespace CorvantiPellora::CPCoreLib
