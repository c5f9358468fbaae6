/*
 * Checks an XML serialization archive's text in one pass, throwing the archive library's exception
 * types at the first fault. Scanner splits the text into character runs and tags. CheckHeader
 * demands the declaration, an optional DOCTYPE and the boost_serialization wrapper with its
 * signature and a version no newer than the caller's. Checker keeps a stack of open elements,
 * matching end tags, limiting depth and root elements, and comparing each count element with its
 * item children. SoundArchiveText swallows the fault and returns the text before it, cut back
 * before any incomplete collection.
 */
#include "common/archive_text_check.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/xml_archive_exception.hpp>

#include "common/text_conversion.h"

namespace CorvantiPellora::CPCommon {

namespace {

using boost::archive::archive_exception;
using boost::archive::xml_archive_exception;

// Used for every structural fault that has no more specific exception.
[[noreturn]] void Malformed() {
  throw xml_archive_exception(xml_archive_exception::xml_archive_parsing_error);
}

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

bool IsNameChar(wchar_t c) {
  // A name runs until a blank or a delimiter, so any other character, including non-ASCII ones,
  // belongs to it.
  return c != L'>' && c != L'/' && c != L'=' && c != L'<' && c != L'"' && c != L'\'' && !IsBlank(c);
}

// UTF-8 text, valid as Utf16LeToUtf8 writes it. The checks look only at ASCII
// characters, which are single bytes that no other character's bytes contain, and
// equal texts are equal bytes, so every verdict on the bytes is the verdict on the
// decoded text.
class Utf8Text {
 public:
  static constexpr std::size_t npos = std::string_view::npos;

  Utf8Text() = default;
  explicit Utf8Text(std::string_view text) : text_(text) {}

  std::size_t size() const { return text_.size(); }
  // A byte above 0x7F stands for its character: neither is ever a blank or a
  // delimiter.
  wchar_t operator[](std::size_t i) const { return static_cast<unsigned char>(text_[i]); }

  // Positions are byte offsets, so for UTF-8 input Position, sound_ and the returned part are
  // counted in bytes.
  Utf8Text substr(std::size_t pos, std::size_t count = npos) const { return Utf8Text(text_.substr(pos, count)); }

  // c is ASCII.
  std::size_t find(wchar_t c, std::size_t pos = 0) const { return text_.find(static_cast<char>(c), pos); }

  // s is ASCII.
  std::size_t find(std::wstring_view s, std::size_t pos = 0) const {
    // Each ASCII unit is cut to the same single byte.
    return text_.find(std::string(s.begin(), s.end()), pos);
  }

  // s is ASCII.
  friend bool operator==(const Utf8Text& text, std::wstring_view s) {
    // Comparing sizes first works because each ASCII character of s is one byte; any byte above
    // 0x7F never equals an ASCII unit.
    if (text.size() != s.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (text[i] != s[i]) return false;
    }
    return true;
  }

  friend bool operator==(const Utf8Text& a, const Utf8Text& b) { return a.text_ == b.text_; }

  std::string_view view() const { return text_; }

 private:
  std::string_view text_;
};

// The name as the archive library's messages give it: each character cut to a byte.
std::string NarrowName(std::wstring_view name) { return std::string(name.begin(), name.end()); }

// The name is decoded first, so both overloads cut the same characters to bytes.
std::string NarrowName(const Utf8Text& name) {
  std::string out;
  for (wchar_t c : Utf8ToWide(name.view())) out.push_back(static_cast<char>(c));
  return out;
}

// Only digits matter in what is collected (see ParseUnsigned32), and they are single
// units.
void AppendText(std::wstring& out, std::wstring_view text) { out.append(text); }

// Bytes above 0x7F go in as single units, so a count holding one fails ParseUnsigned32 just as its
// decoded text would.
void AppendText(std::wstring& out, const Utf8Text& text) {
  for (std::size_t i = 0; i < text.size(); ++i) out.push_back(text[i]);
}

template <class Text>
struct Attribute {
  Text name;
  Text value;
};

template <class Text>
struct Tag {
  Text name;
  std::vector<Attribute<Text>> attributes;
  bool closing = false;
  bool empty = false;  // <name/>
};

template <class Text>
struct Frame {
  Frame(Text elementName, std::size_t at) : name(elementName), start(at) {}

  Text name;
  std::size_t start;  // where its start tag begins
  // Set when this element's count child closes; count, countStart and items then describe it as a
  // collection.
  bool hasCount = false;
  std::uint64_t count = 0;
  // Where that count element's start tag begins, the point a faulty or incomplete collection is
  // cut back to.
  std::size_t countStart = 0;
  // Counts direct item children started so far, including empty ones.
  std::uint64_t items = 0;
  std::wstring text;  // collected for "count" elements only
};

template <class Text>
class Scanner {
 public:
  explicit Scanner(Text text) : text_(text) {}

  std::size_t Position() const { return pos_; }
  bool AtEnd() const { return pos_ >= text_.size(); }
  wchar_t Peek() const { return text_[pos_]; }
  // substr clamps at the end, so a tail shorter than s compares unequal.
  bool LooksAt(std::wstring_view s) const { return text_.substr(pos_, s.size()) == s; }

  void SkipBlanks() {
    while (!AtEnd() && IsBlank(Peek())) ++pos_;
  }

  // Skips past the next occurrence of s; fails when there is none.
  void SkipPast(std::wstring_view s) {
    const std::size_t at = text_.find(s, pos_);
    if (at == Text::npos) Malformed();
    pos_ = at + s.size();
  }

  // Text up to the next '<' (or the end).
  Text TakeText() {
    // min turns npos into the end of the text.
    const std::size_t at = std::min(text_.find(L'<', pos_), text_.size());
    const Text chunk = text_.substr(pos_, at - pos_);
    pos_ = at;
    return chunk;
  }

  // A start or end tag; the scanner stands on '<'.
  Tag<Text> TakeTag() {
    Tag<Text> tag;
    ++pos_;
    if (!AtEnd() && Peek() == L'/') {
      tag.closing = true;
      ++pos_;
    }
    tag.name = TakeName();
    for (;;) {
      // Whether a blank came before is noted before skipping, since an attribute needs one: <a
      // x="1"y="2"> fails on y.
      const bool blank = !AtEnd() && IsBlank(Peek());
      SkipBlanks();
      if (AtEnd()) Malformed();
      if (Peek() == L'>') {
        ++pos_;
        return tag;
      }
      // A '/' inside an end tag is not taken as self-closing; it falls through to the fault below.
      if (Peek() == L'/' && !tag.closing) {
        ++pos_;
        if (AtEnd() || Peek() != L'>') Malformed();
        ++pos_;
        tag.empty = true;
        return tag;
      }
      // End tags carry no attributes.
      if (tag.closing || !blank) Malformed();
      Attribute<Text> attribute;
      attribute.name = TakeName();
      SkipBlanks();
      if (AtEnd() || Peek() != L'=') Malformed();
      ++pos_;
      SkipBlanks();
      if (AtEnd() || (Peek() != L'"' && Peek() != L'\'')) Malformed();
      const wchar_t quote = Peek();
      ++pos_;
      // The value runs to the next matching quote, with no escape for it; a '<' inside is refused.
      const std::size_t end = text_.find(quote, pos_);
      if (end == Text::npos) Malformed();
      attribute.value = text_.substr(pos_, end - pos_);
      if (attribute.value.find(L'<') != Text::npos) Malformed();
      pos_ = end + 1;
      tag.attributes.push_back(attribute);
    }
  }

 private:
  Text TakeName() {
    const std::size_t start = pos_;
    while (!AtEnd() && IsNameChar(Peek())) ++pos_;
    // An empty name, as in "< a>" or "</>", is refused.
    if (pos_ == start) Malformed();
    return text_.substr(start, pos_ - start);
  }

  Text text_;
  std::size_t pos_ = 0;
};

template <class Text>
const Text* FindAttribute(const Tag<Text>& tag, std::wstring_view name) {
  for (const Attribute<Text>& attribute : tag.attributes) {
    if (attribute.name == name) return &attribute.value;
  }
  return nullptr;
}

// A decimal number of at most 32 bits, digits only; anything else is refused.
bool ParseUnsigned32(std::wstring_view text, std::uint64_t& value) {
  // More than ten digits are refused before any multiplying, so the 64-bit value cannot overflow;
  // "4294967296" parses but exceeds UINT32_MAX and fails, while leading zeros are accepted.
  if (text.empty() || text.size() > 10) return false;
  value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - L'0');
  }
  return value <= UINT32_MAX;
}

template <class Text>
bool IsAllBlank(const Text& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!IsBlank(text[i])) return false;
  }
  return true;
}

template <class Text>
bool SameName(const Text& wide, std::string_view narrow) {
  if (wide.size() != narrow.size()) return false;
  for (std::size_t i = 0; i < wide.size(); ++i) {
    // The narrow byte is zero-extended, so a byte above 0x7F compares by its unsigned value.
    if (wide[i] != static_cast<wchar_t>(static_cast<unsigned char>(narrow[i]))) return false;
  }
  return true;
}

// Returns the wrapper's start tag.
template <class Text>
Tag<Text> CheckHeader(Scanner<Text>& scanner, unsigned int newestLibraryVersion) {
  scanner.SkipBlanks();
  // The declaration's contents are not checked, only skipped through "?>".
  if (!scanner.LooksAt(L"<?xml")) Malformed();
  scanner.SkipPast(L"?>");
  scanner.SkipBlanks();
  if (scanner.LooksAt(L"<!DOCTYPE")) {
    // The DOCTYPE is skipped to its first '>'.
    scanner.SkipPast(L">");
    scanner.SkipBlanks();
  }
  if (scanner.AtEnd() || scanner.Peek() != L'<') Malformed();
  Tag<Text> wrapper = scanner.TakeTag();
  // The wrapper must be a start tag that stays open.
  if (wrapper.closing || wrapper.empty || wrapper.name != L"boost_serialization") Malformed();
  const Text* signature = FindAttribute(wrapper, L"signature");
  if (signature == nullptr || *signature != L"serialization::archive") {
    throw archive_exception(archive_exception::invalid_signature);
  }
  const Text* version = FindAttribute(wrapper, L"version");
  std::uint64_t number = 0;
  std::wstring digits;
  // The digits go through AppendText so wide and UTF-8 input are parsed alike.
  if (version != nullptr) AppendText(digits, *version);
  if (version == nullptr || !ParseUnsigned32(digits, number)) Malformed();
  // A version newer than the caller's gets the library's own unsupported_version error.
  if (number > newestLibraryVersion) throw archive_exception(archive_exception::unsupported_version);
  return wrapper;
}

// One pass over a text. Throws at the first fault, having noted how much of the
// text before it is sound.
template <class Text>
class Checker {
 public:
  Checker(Text text, unsigned int newestLibraryVersion, std::initializer_list<std::string_view> rootNames,
          bool whole)
      : text_(text), newestLibraryVersion_(newestLibraryVersion), rootNames_(rootNames), whole_(whole) {}

  void Run() {
    Scanner<Text> scanner(text_);
    const Tag<Text> wrapper = CheckHeader(scanner, newestLibraryVersion_);

    // The wrapper's frame starts at 0; a fault inside the header leaves sound_ at 0, so the sound
    // part is empty.
    stack_.emplace_back(wrapper.name, 0);
    std::size_t rootElements = 0;
    for (;;) {
      // Everything before the coming text run is sound.
      sound_ = scanner.Position();
      const Text chunk = scanner.TakeText();
      if (scanner.AtEnd()) {
        // Truncated text counts as read to its end; SoundPart then trims any open count or short
        // collection.
        sound_ = text_.size();
        Malformed();  // truncated: an element is still open
      }
      // Directly inside the wrapper only blanks may appear.
      if (stack_.size() == 1 && !IsAllBlank(chunk)) Malformed();
      // Text is collected only while the innermost open element is a count.
      if (stack_.back().name == L"count") AppendText(stack_.back().text, chunk);
      // A fault in the next tag leaves the text before it sound.
      sound_ = scanner.Position();

      // Comments, CDATA and processing instructions are refused.
      if (scanner.LooksAt(L"<!") || scanner.LooksAt(L"<?")) Malformed();
      const Tag<Text> tag = scanner.TakeTag();
      if (tag.closing) {
        if (tag.name != stack_.back().name) {
          throw xml_archive_exception(xml_archive_exception::xml_archive_tag_mismatch,
                                      NarrowName(tag.name).c_str());
        }
        Frame<Text> frame = std::move(stack_.back());
        stack_.pop_back();
        CloseFrame(frame);
        // Closing the wrapper ends the loop.
        if (stack_.empty()) break;
        continue;
      }
      // Children of the wrapper are roots, checked in order against rootNames; an empty expected
      // name accepts any name, so {"a", ""} takes <a> then any one element, but not a third.
      if (stack_.size() == 1) {
        ++rootElements;
        if (rootElements > rootNames_.size()) Malformed();
        const std::string_view expected = rootNames_.begin()[rootElements - 1];
        if (!expected.empty() && !SameName(tag.name, expected)) Malformed();
      }
      // Items are counted on the parent, so only direct item children count.
      if (tag.name == L"item") ++stack_.back().items;
      // sound_ is where this start tag's '<' stands.
      Frame<Text> frame(tag.name, sound_);
      if (tag.empty) {
        CloseFrame(frame);
        continue;
      }
      // The depth counts the wrapper's frame too.
      if (stack_.size() >= kMaxArchiveElementDepth) Malformed();
      stack_.push_back(std::move(frame));
    }
    sound_ = scanner.Position();
    // A whole archive needs exactly one root; in the sound-part mode zero or several are accepted.
    if (whole_ && rootElements != 1) Malformed();
    scanner.SkipBlanks();
    sound_ = scanner.Position();
    if (!scanner.AtEnd()) Malformed();
    sound_ = text_.size();
  }

  // The part of the text before the first fault. Nothing after the fault is read,
  // so an open collection holds only the items seen so far.
  std::wstring_view SoundPart() const {
    // An open count element, or an open collection that has seen fewer items than its count, cuts
    // the part back to where that element or count begins: count 3 with 2 items ends before the
    // count element.
    std::size_t end = sound_;
    for (const Frame<Text>& frame : stack_) {
      if (frame.name == L"count") end = std::min(end, frame.start);
      if (frame.hasCount && frame.count > frame.items) end = std::min(end, frame.countStart);
    }
    return text_.substr(0, end);
  }

 private:
  void CloseFrame(const Frame<Text>& frame) {
    // A closed collection whose count differs from its items pulls sound_ back to its count
    // element.
    if (frame.hasCount && frame.count != frame.items) {
      sound_ = std::min(sound_, frame.countStart);
      throw archive_exception(archive_exception::input_stream_error, "count does not match the items");
    }
    // The wrapper has no parent to take a count.
    if (stack_.empty()) return;
    Frame<Text>& parent = stack_.back();
    if (frame.name == L"count") {
      std::uint64_t value = 0;
      // A second count in the same element, or one that is not a plain 32-bit number, is refused
      // and cuts sound_ back to its start.
      if (parent.hasCount || !ParseUnsigned32(frame.text, value)) {
        sound_ = std::min(sound_, frame.start);
        throw archive_exception(archive_exception::input_stream_error, "count");
      }
      parent.hasCount = true;
      parent.count = value;
      parent.countStart = frame.start;
    }
  }

  Text text_;
  unsigned int newestLibraryVersion_;
  std::initializer_list<std::string_view> rootNames_;
  bool whole_;
  std::vector<Frame<Text>> stack_;
  std::size_t sound_ = 0;
};

}  // namespace

void CheckArchiveText(std::wstring_view text, std::string_view rootName, unsigned int newestLibraryVersion) {
  // One named root and the whole text must be sound.
  Checker<std::wstring_view>(text, newestLibraryVersion, {rootName}, true).Run();
}

void CheckUtf8ArchiveText(std::string_view text, std::string_view rootName, unsigned int newestLibraryVersion) {
  Checker<Utf8Text>(Utf8Text(text), newestLibraryVersion, {rootName}, true).Run();
}

std::wstring_view SoundArchiveText(std::wstring_view text, unsigned int newestLibraryVersion,
                                   std::initializer_list<std::string_view> rootNames) {
  // Not whole, so the text may stop anywhere and hold several roots.
  Checker<std::wstring_view> checker(text, newestLibraryVersion, rootNames, false);
  try {
    checker.Run();
  } catch (const std::exception&) {
    // The fault only decides where the part ends.
  }
  // A view into the caller's text, valid only while that text lives.
  return checker.SoundPart();
}

}  // namespace CorvantiPellora::CPCommon
