#pragma once

#include <cstddef>
#include <ios>
#include <istream>
#include <locale>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/archive/xml_archive_exception.hpp>
#include <boost/serialization/nvp.hpp>

#include "common/text_conversion.h"
#include "corelib/document_iarchive.h"
#include "corelib/document_oarchive.h"

namespace CorvantiPellora::CPCoreLib {

// The wide text of a document entry: UTF-16LE bytes without a byte-order mark; a
// last odd byte is dropped.
std::wstring DocumentEntryText(const std::vector<char>& utf16le);

// Checks a whole entry text before it is read (see common/archive_text_check.h):
// header, nesting, closing tag, one root element rootName, collection counts.
void CheckDocumentEntryText(const std::wstring& text, const char* rootName);
// The text of a document entry as UTF-8 (what DocumentEntryText gives, half the
// size for the mostly ASCII text of documents), and the same check on it.
std::string DocumentEntryUtf8(const std::vector<char>& utf16le);
void CheckDocumentEntryUtf8(std::string_view utf8, const char* rootName);

// Reads UTF-8 text, valid as DocumentEntryUtf8 writes it, as wide text, decoding a
// piece at a time, so that an entry is never held as a whole wide text. The text
// must outlive the buffer. A position is a byte offset; seek only to positions that
// the buffer gave.
class Utf8StreamBuffer : public std::wstreambuf {
 public:
  explicit Utf8StreamBuffer(std::string_view utf8);
  Utf8StreamBuffer(const Utf8StreamBuffer&) = delete;
  Utf8StreamBuffer& operator=(const Utf8StreamBuffer&) = delete;

 protected:
  int_type underflow() override;
  pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override;
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

 private:
  static constexpr std::size_t kPieceCharacters = 4096;

  std::size_t OffsetOfNext() const;

  std::string_view text_;
  std::size_t pieceOffset_ = 0;  // where the piece from piece_[1] on was decoded
  std::size_t carryOffset_ = 0;  // where piece_[0] was decoded
  std::size_t lastOffset_ = 0;   // where the piece's last character was decoded
  std::size_t nextOffset_ = 0;   // the first byte not decoded yet
  // piece_[0] keeps the character before the piece, so that the one just read can
  // be put back (the archive library does) when a new piece has begun.
  wchar_t piece_[kPieceCharacters + 1];
};

// Fails unless only blanks and the closing "</boost_serialization>" follow the
// stream's position; the stream is left where it stood.
void CheckDocumentEntryEnd(std::wistream& stream);

// The text that document entries begin with (XML declaration, document type, root
// element with library version 5) and end with.
const std::wstring& DocumentEntryHeader();
const std::wstring& DocumentEntryTrailer();

// Reads the UTF-8 text of a document entry (see DocumentEntryUtf8) as a wide XML
// archive and loads value from the element rootName. The whole text is checked
// before the archive library reads it, so a truncated, malformed or hostile entry
// fails with an exception (std::exception; the archive library's, or "can't
// deserealize guid") and never ends the process. value may be left partly filled on
// failure.
template <class T>
void ReadDocumentEntryUtf8(std::string_view utf8, const char* rootName, T& value) {
  CheckDocumentEntryUtf8(utf8, rootName);
  // The archive reads the text where it is, without a wide copy of the entry.
  Utf8StreamBuffer buffer(utf8);
  std::wistream stream(&buffer);
  // Numbers are read in the classic form whatever the global locale holds.
  stream.imbue(std::locale::classic());
  DocumentIArchive archive(stream);
  archive >> boost::serialization::make_nvp(rootName, value);
  // Throwing here, while the archive lives, keeps its destructor from reading the
  // closing tag (which the library does by throwing out of a destructor).
  CheckDocumentEntryEnd(stream);
}

// Reads a document entry (UTF-16LE bytes, no BOM): ReadDocumentEntryUtf8 on its text.
template <class T>
void ReadDocumentEntry(const std::vector<char>& utf16le, const char* rootName, T& value) {
  ReadDocumentEntryUtf8(DocumentEntryUtf8(utf16le), rootName, value);
}

// The same, freeing the bytes as soon as their text is taken.
template <class T>
void ReadDocumentEntry(std::vector<char>&& utf16le, const char* rootName, T& value) {
  const std::string text = DocumentEntryUtf8(utf16le);
  std::vector<char>().swap(utf16le);
  ReadDocumentEntryUtf8(text, rootName, value);
}

// Writes value under the element rootName as a document entry: the documents'
// header, UTF-16LE, no byte-order mark.
template <class T>
std::vector<char> WriteDocumentEntry(const T& value, const char* rootName) {
  std::wostringstream stream;
  stream.imbue(std::locale::classic());
  stream << DocumentEntryHeader();
  {
    DocumentOArchive archive(stream);
    archive << boost::serialization::make_nvp(rootName, value);
  }
  stream << DocumentEntryTrailer();
  const std::string bytes = CPCommon::WideToUtf16Le(stream.str());
  return std::vector<char>(bytes.begin(), bytes.end());
}

}  // namespace CorvantiPellora::CPCoreLib
