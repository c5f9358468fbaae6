/*
 * Builds the text of an XML serialization archive in a wide string. An element's opening tag is
 * left open so attributes can follow, and the next element, value text or End adds its '>'. depth_
 * sets the tab indentation, and indentNext_ puts a closing tag on its own line only when child
 * elements came before it. Class ids are numbered per typeKey in the order first seen, and object
 * ids count up per writer. Finish moves the text out, so nothing should be written after it.
 */
#include "tools/sample_documents/internal/archive_writer.h"

#include <cstdio>

namespace CorvantiPellora::SampleDocuments::internal {

// Every archive begins with these three lines, each ending in a newline.
ArchiveWriter::ArchiveWriter() {
  Put("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n");
  Put("<!DOCTYPE boost_serialization>\n");
  Put("<boost_serialization signature=\"serialization::archive\" version=\"5\">\n");
}

// Widens byte by byte, so name must be ASCII.
void ArchiveWriter::Put(std::string_view ascii) { out_.append(ascii.begin(), ascii.end()); }

// Escapes the five XML special characters.
void ArchiveWriter::PutEscaped(std::wstring_view text) {
  for (wchar_t c : text) {
    switch (c) {
      case L'<': out_ += L"&lt;"; break;
      case L'>': out_ += L"&gt;"; break;
      case L'&': out_ += L"&amp;"; break;
      case L'"': out_ += L"&quot;"; break;
      case L'\'': out_ += L"&apos;"; break;
      default: out_ += c;  // CR LF and every other character stay as they are
    }
  }
}

void ArchiveWriter::StartElement(std::string_view name) {
  EndPreamble();
  // A top-level element needs no leading newline because the preceding line already ended with
  // one; deeper elements start a new line with one tab per level.
  if (depth_ > 0) {
    out_ += L'\n';
    out_.append(depth_, L'\t');
  }
  ++depth_;
  out_ += L'<';
  Put(name);
  pendingPreamble_ = true;
  indentNext_ = false;
}

void ArchiveWriter::EndPreamble() {
  if (pendingPreamble_) {
    out_ += L'>';
    pendingPreamble_ = false;
  }
}

void ArchiveWriter::End(std::string_view name) {
  EndPreamble();
  // Depth drops before indenting, so a closing tag lines up with its opening tag.
  --depth_;
  if (indentNext_) {
    out_ += L'\n';
    out_.append(depth_, L'\t');
  }
  indentNext_ = true;
  Put("</");
  Put(name);
  out_ += L'>';
  if (depth_ == 0) out_ += L'\n';
}

// The value is written without escaping, so it must not contain a double quote.
void ArchiveWriter::Attribute(std::string_view name, std::wstring_view value) {
  out_ += L' ';
  Put(name);
  Put("=\"");
  out_ += value;
  out_ += L'"';
}

// Ids are assigned 0, 1, 2 in first-seen order: a first "task" gets {0, true}, then "project" {1,
// true}, then "task" again {0, false}.
std::pair<int, bool> ArchiveWriter::Register(std::string_view typeKey) {
  if (auto found = classIds_.find(typeKey); found != classIds_.end()) return {found->second, false};
  const int id = static_cast<int>(classIds_.size());
  classIds_.emplace(std::string(typeKey), id);
  return {id, true};
}

void ArchiveWriter::BeginObject(std::string_view name, std::string_view typeKey, unsigned int version) {
  StartElement(name);
  const auto [id, isNew] = Register(typeKey);
  if (isNew) {
    Attribute("class_id", std::to_wstring(id));
    Attribute("tracking_level", L"0");
    Attribute("version", std::to_wstring(version));
  }
}

// Registers the type so it takes a class id, but writes no attributes; later new types get the
// next id after it.
void ArchiveWriter::BeginPrimitiveCollection(std::string_view name, std::string_view typeKey) {
  StartElement(name);
  Register(typeKey);
}

// The first pointee of a type names its class; later ones refer to it.
void ArchiveWriter::PointeeClassAttributes(std::string_view typeKey, unsigned int version) {
  const auto [id, isNew] = Register(typeKey);
  if (isNew) {
    Attribute("class_id", std::to_wstring(id));
    Attribute("tracking_level", L"1");
    Attribute("version", std::to_wstring(version));
  } else {
    Attribute("class_id_reference", std::to_wstring(id));
  }
}

// One counter for all pointees of any type: the first is "_0", the next "_1".
void ArchiveWriter::BeginPointee(std::string_view name, std::string_view typeKey, unsigned int version) {
  StartElement(name);
  PointeeClassAttributes(typeKey, version);
  Attribute("object_id", L"_" + std::to_wstring(nextObjectId_++));
}

// A class_id of -1 marks a null pointer, using neither a class id nor an object id.
void ArchiveWriter::NullPointee(std::string_view name) {
  StartElement(name);
  Attribute("class_id", L"-1");
  End(name);
}

// Refers to an earlier object id without advancing the counter, though it still registers the type
// if it is new.
void ArchiveWriter::ReferencePointee(std::string_view name, std::string_view typeKey, unsigned int version,
                                     unsigned int objectId) {
  StartElement(name);
  PointeeClassAttributes(typeKey, version);
  Attribute("object_reference", L"_" + std::to_wstring(objectId));
  End(name);
}

void ArchiveWriter::Value(std::string_view name, std::wstring_view text) {
  StartElement(name);
  // Closes the opening tag even for empty text, giving "<name></name>".
  EndPreamble();
  PutEscaped(text);
  End(name);
}

void ArchiveWriter::Text(std::string_view name, std::wstring_view text) { Value(name, text); }

void ArchiveWriter::NarrowText(std::string_view name, std::string_view bytes) {
  std::wstring wide;
  wide.reserve(bytes.size());
  // Each byte becomes the code point of the same value, so 0xE9 gives U+00E9; no UTF-8 decoding
  // takes place.
  for (char c : bytes) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
  Value(name, wide);
}

void ArchiveWriter::Signed(std::string_view name, std::int64_t value) { Value(name, std::to_wstring(value)); }

void ArchiveWriter::Unsigned(std::string_view name, std::uint64_t value) { Value(name, std::to_wstring(value)); }

void ArchiveWriter::Bool(std::string_view name, bool value) { Value(name, value ? L"1" : L"0"); }

void ArchiveWriter::Float(std::string_view name, float value) {
  // The archive library writes a float with digits10 + 2 = 8 significant digits in
  // the stream's default notation, which is printf's %g.
  char buffer[32];
  // For example, 0.1f prints "0.1" and 123456789.0f prints "1.2345679e+08".
  std::snprintf(buffer, sizeof buffer, "%.8g", static_cast<double>(value));
  std::wstring text;
  for (const char* p = buffer; *p != '\0'; ++p) text += static_cast<wchar_t>(*p);
  Value(name, text);
}

// Written as two value elements inside the element currently open.
void ArchiveWriter::CollectionHead(std::uint64_t count, unsigned int itemVersion) {
  Unsigned("count", count);
  Unsigned("item_version", itemVersion);
}

// Passing false leaves out the closing tag; the moved-from buffer and depth are not reset.
std::wstring ArchiveWriter::Finish(bool withClosingTag) {
  if (withClosingTag) Put("</boost_serialization>\n");
  return std::move(out_);
}

}  // namespace CorvantiPellora::SampleDocuments::internal
