#include "corelib/document_archive.h"

#include <cstdint>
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

void CheckDocumentEntryBytes(const std::vector<char>& utf16le, const char* rootName) {
  CPCommon::CheckUtf16LeArchiveText(utf16le.data(), utf16le.size() & ~std::size_t{1}, rootName,
                                    kNewestLibraryVersion);
}

Utf16LeStreamBuffer::Utf16LeStreamBuffer(const std::vector<char>& utf16le)
    : bytes_(reinterpret_cast<const unsigned char*>(utf16le.data())), units_(utf16le.size() / 2) {
  setg(piece_ + 1, piece_ + 1, piece_ + 1);
}

Utf16LeStreamBuffer::int_type Utf16LeStreamBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (nextUnit_ >= units_) return traits_type::eof();
  const bool carry = egptr() > eback();
  if (carry) piece_[0] = egptr()[-1];
  pieceUnit_ = nextUnit_;
  // Decoded as Utf16LeToWide does: pairs joined, a lone surrogate U+FFFD.
  const auto unitAt = [this](std::size_t i) -> char32_t { return bytes_[2 * i] | (bytes_[2 * i + 1] << 8); };
  std::size_t unit = nextUnit_;
  wchar_t* at = piece_ + 1;
  wchar_t* const end = piece_ + 1 + kPieceCharacters;
  while (at < end && unit < units_) {
    const char32_t first = unitAt(unit++);
    if (first >= 0xD800 && first <= 0xDBFF && unit < units_) {
      const char32_t second = unitAt(unit);
      if (second >= 0xDC00 && second <= 0xDFFF) {
        *at++ = static_cast<wchar_t>(0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
        ++unit;
        continue;
      }
    }
    *at++ = static_cast<wchar_t>(first >= 0xD800 && first <= 0xDFFF ? 0xFFFD : first);
  }
  nextUnit_ = unit;
  setg(carry ? piece_ : piece_ + 1, piece_ + 1, at);
  return traits_type::to_int_type(*gptr());
}

std::size_t Utf16LeStreamBuffer::UnitOfNext() const {
  // A character above U+FFFF came from two units, every other one from one.
  const auto width = [](wchar_t c) -> std::size_t { return static_cast<std::uint32_t>(c) > 0xFFFF ? 2 : 1; };
  if (gptr() < piece_ + 1) return pieceUnit_ - width(piece_[0]);
  std::size_t unit = pieceUnit_;
  for (const wchar_t* at = piece_ + 1; at < gptr(); ++at) unit += width(*at);
  return unit;
}

Utf16LeStreamBuffer::pos_type Utf16LeStreamBuffer::seekoff(off_type offset, std::ios_base::seekdir direction,
                                                           std::ios_base::openmode which) {
  if ((which & std::ios_base::in) == 0) return pos_type(off_type(-1));
  if (direction == std::ios_base::beg) return seekpos(pos_type(offset), which);
  if (direction == std::ios_base::cur && offset == 0) return pos_type(static_cast<off_type>(UnitOfNext()));
  return pos_type(off_type(-1));
}

Utf16LeStreamBuffer::pos_type Utf16LeStreamBuffer::seekpos(pos_type position, std::ios_base::openmode which) {
  const off_type unit = position;
  if ((which & std::ios_base::in) == 0 || unit < 0 || static_cast<std::uint64_t>(unit) > units_) {
    return pos_type(off_type(-1));
  }
  pieceUnit_ = nextUnit_ = static_cast<std::size_t>(unit);
  setg(piece_ + 1, piece_ + 1, piece_ + 1);
  return position;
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
