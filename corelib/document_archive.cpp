/*
 * Turns UTF-16LE document entries into wide or UTF-8 text, checks that text against the newest
 * library version, and streams UTF-8 text to the archive as wide characters. Utf8StreamBuffer
 * decodes a piece at a time and records byte offsets, so tellg gives a byte position and seekg
 * returns to it. CheckDocumentEntryEnd relies on that pair to read ahead and then restore its
 * position.
 */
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
  // Masking with ~1 rounds the byte count down to even: 7 bytes are read as 3 characters, and the
  // seventh byte is dropped.
  return CPCommon::Utf16LeToWide(utf16le.data(), utf16le.size() & ~std::size_t{1});
}

void CheckDocumentEntryText(const std::wstring& text, const char* rootName) {
  // Both checks pass the same version, which must match the version attribute written by
  // DocumentEntryHeader.
  CPCommon::CheckArchiveText(text, rootName, kNewestLibraryVersion);
}

std::string DocumentEntryUtf8(const std::vector<char>& utf16le) {
  return CPCommon::Utf16LeToUtf8(utf16le.data(), utf16le.size() & ~std::size_t{1});
}

void CheckDocumentEntryUtf8(std::string_view utf8, const char* rootName) {
  CPCommon::CheckUtf8ArchiveText(utf8, rootName, kNewestLibraryVersion);
}

namespace {

// The character at at, which moves past it. A byte that starts no sound sequence is
// U+FFFD on its own.
wchar_t DecodeUtf8(const unsigned char*& at, const unsigned char* end) {
  const unsigned char lead = *at++;
  if (lead < 0x80) return static_cast<wchar_t>(lead);
  int length = 0;
  char32_t c = 0;
  // The lead byte's high bits give the length and its low bits the first payload bits. For
  // example, 0xC3 0xA9 gives length 2 and c = 0x03, then (0x03 << 6) | 0x29 = 0xE9.
  if ((lead & 0xE0) == 0xC0) {
    length = 2, c = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, c = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, c = lead & 0x07;
  } else {
    return static_cast<wchar_t>(0xFFFD);
  }
  // A sequence cut short by the end of the text gives U+FFFD, with only the lead byte consumed.
  if (end - at < length - 1) return static_cast<wchar_t>(0xFFFD);
  for (int i = 1; i < length; ++i) {
    // The byte that is not a continuation is left unconsumed, so it is decoded again as the next
    // character.
    if ((*at & 0xC0) != 0x80) return static_cast<wchar_t>(0xFFFD);
    c = (c << 6) | (*at++ & 0x3F);
  }
  return static_cast<wchar_t>(c);
}

}  // namespace

Utf8StreamBuffer::Utf8StreamBuffer(std::string_view utf8) : text_(utf8) { setg(piece_ + 1, piece_ + 1, piece_ + 1); }

Utf8StreamBuffer::int_type Utf8StreamBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (nextOffset_ >= text_.size()) return traits_type::eof();
  // When the previous piece was not empty, its last character and that character's byte offset
  // move to piece_[0], so it can still be put back.
  const bool carry = egptr() > eback();
  if (carry) {
    piece_[0] = egptr()[-1];
    carryOffset_ = lastOffset_;
  }
  pieceOffset_ = nextOffset_;
  const auto* const begin = reinterpret_cast<const unsigned char*>(text_.data());
  const unsigned char* from = begin + nextOffset_;
  const unsigned char* const end = begin + text_.size();
  wchar_t* at = piece_ + 1;
  wchar_t* const last = piece_ + 1 + kPieceCharacters;
  while (at < last && from < end) {
    lastOffset_ = static_cast<std::size_t>(from - begin);
    *at++ = *from < 0x80 ? static_cast<wchar_t>(*from++) : DecodeUtf8(from, end);
  }
  nextOffset_ = static_cast<std::size_t>(from - begin);
  // The get area starts at piece_[0] only when a character was carried, so putback reaches back
  // exactly one character.
  setg(carry ? piece_ : piece_ + 1, piece_ + 1, at);
  return traits_type::to_int_type(*gptr());
}

std::size_t Utf8StreamBuffer::OffsetOfNext() const {
  if (gptr() < piece_ + 1) return carryOffset_;
  const auto* const begin = reinterpret_cast<const unsigned char*>(text_.data());
  const unsigned char* from = begin + pieceOffset_;
  const unsigned char* const end = begin + text_.size();
  // Decodes again the characters already consumed in this piece, from pieceOffset_, to turn the
  // get position into a byte offset.
  for (const wchar_t* at = piece_ + 1; at < gptr(); ++at) DecodeUtf8(from, end);
  return static_cast<std::size_t>(from - begin);
}

Utf8StreamBuffer::pos_type Utf8StreamBuffer::seekoff(off_type offset, std::ios_base::seekdir direction,
                                                     std::ios_base::openmode which) {
  if ((which & std::ios_base::in) == 0) return pos_type(off_type(-1));
  if (direction == std::ios_base::beg) return seekpos(pos_type(offset), which);
  if (direction == std::ios_base::cur && offset == 0) return pos_type(static_cast<off_type>(OffsetOfNext()));
  return pos_type(off_type(-1));
}

Utf8StreamBuffer::pos_type Utf8StreamBuffer::seekpos(pos_type position, std::ios_base::openmode which) {
  const off_type offset = position;
  if ((which & std::ios_base::in) == 0 || offset < 0 || static_cast<std::uint64_t>(offset) > text_.size()) {
    return pos_type(off_type(-1));
  }
  // Dropping the piece makes the next read decode from the new offset; no character is carried
  // across a seek.
  pieceOffset_ = nextOffset_ = static_cast<std::size_t>(offset);
  setg(piece_ + 1, piece_ + 1, piece_ + 1);
  return position;
}

void CheckDocumentEntryEnd(std::wistream& stream) {
  const std::wistream::pos_type position = stream.tellg();
  if (position == std::wistream::pos_type(-1)) {
    throw boost::archive::xml_archive_exception(boost::archive::xml_archive_exception::xml_archive_parsing_error);
  }
  // Reading the rest leaves the stream at end of file, which is why its state is cleared before it
  // seeks back.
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
