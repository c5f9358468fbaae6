#pragma once

#include <cstddef>
#include <ios>
#include <istream>
#include <locale>
#include <sstream>
#include <streambuf>
#include <string>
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
// The same check on the entry's UTF-16LE bytes, read in place; a last odd byte is
// not read.
void CheckDocumentEntryBytes(const std::vector<char>& utf16le, const char* rootName);

// Reads UTF-16LE bytes (a last odd byte dropped) as the wide text that
// DocumentEntryText gives, decoding a piece at a time, so that an entry is never
// held as a whole wide text. The bytes must outlive the buffer. A position is the
// index of a UTF-16 unit; seek only to positions that the buffer gave.
class Utf16LeStreamBuffer : public std::wstreambuf {
 public:
  explicit Utf16LeStreamBuffer(const std::vector<char>& utf16le);
  Utf16LeStreamBuffer(const Utf16LeStreamBuffer&) = delete;
  Utf16LeStreamBuffer& operator=(const Utf16LeStreamBuffer&) = delete;

 protected:
  int_type underflow() override;
  pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override;
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

 private:
  static constexpr std::size_t kPieceCharacters = 4096;

  std::size_t UnitOfNext() const;

  const unsigned char* bytes_;
  std::size_t units_;
  std::size_t pieceUnit_ = 0;  // where the piece from piece_[1] on was decoded
  std::size_t nextUnit_ = 0;   // the first unit not decoded yet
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

// Reads a document entry (UTF-16LE bytes, no BOM) as a wide XML archive and loads
// value from the element rootName. The whole text is checked before the archive
// library reads it, so a truncated, malformed or hostile entry fails with an
// exception (std::exception; the archive library's, or "can't deserealize guid")
// and never ends the process. value may be left partly filled on failure.
template <class T>
void ReadDocumentEntry(const std::vector<char>& utf16le, const char* rootName, T& value) {
  CheckDocumentEntryBytes(utf16le, rootName);
  // The archive reads the bytes where they are, without a wide copy of the entry.
  Utf16LeStreamBuffer buffer(utf16le);
  std::wistream stream(&buffer);
  // Numbers are read in the classic form whatever the global locale holds.
  stream.imbue(std::locale::classic());
  DocumentIArchive archive(stream);
  archive >> boost::serialization::make_nvp(rootName, value);
  // Throwing here, while the archive lives, keeps its destructor from reading the
  // closing tag (which the library does by throwing out of a destructor).
  CheckDocumentEntryEnd(stream);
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
