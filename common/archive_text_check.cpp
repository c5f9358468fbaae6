#include "common/archive_text_check.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/xml_archive_exception.hpp>

namespace CorvantiPellora::CPCommon {

namespace {

using boost::archive::archive_exception;
using boost::archive::xml_archive_exception;

[[noreturn]] void Malformed() {
  throw xml_archive_exception(xml_archive_exception::xml_archive_parsing_error);
}

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

bool IsNameChar(wchar_t c) {
  return c != L'>' && c != L'/' && c != L'=' && c != L'<' && c != L'"' && c != L'\'' && !IsBlank(c);
}

// Little-endian UTF-16 code units read in place. The checks look only at ASCII
// characters, which are single units, so every verdict on the units is the verdict
// on the decoded text; names compared with each other are compared decoded, since
// a lone surrogate and U+FFFD decode alike.
class Utf16LeUnits {
 public:
  static constexpr std::size_t npos = std::wstring_view::npos;

  Utf16LeUnits() = default;
  Utf16LeUnits(const unsigned char* bytes, std::size_t count) : bytes_(bytes), count_(count) {}

  std::size_t size() const { return count_; }
  char16_t operator[](std::size_t i) const {
    return static_cast<char16_t>(bytes_[2 * i] | (bytes_[2 * i + 1] << 8));
  }

  Utf16LeUnits substr(std::size_t pos, std::size_t count = npos) const {
    if (pos > count_) throw std::out_of_range("Utf16LeUnits::substr");
    return {bytes_ + 2 * pos, std::min(count, count_ - pos)};
  }

  std::size_t find(wchar_t c, std::size_t pos = 0) const {
    for (std::size_t i = pos; i < count_; ++i) {
      if (static_cast<wchar_t>((*this)[i]) == c) return i;
    }
    return npos;
  }

  // s is ASCII.
  std::size_t find(std::wstring_view s, std::size_t pos = 0) const {
    if (s.empty()) return pos <= count_ ? pos : npos;
    for (std::size_t i = find(s[0], pos); i != npos && s.size() <= count_ - i; i = find(s[0], i + 1)) {
      if (substr(i, s.size()) == s) return i;
    }
    return npos;
  }

  // Unit by unit; right for an ASCII s, which no other units decode to.
  friend bool operator==(const Utf16LeUnits& units, std::wstring_view s) {
    if (units.count_ != s.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (static_cast<wchar_t>(units[i]) != s[i]) return false;
    }
    return true;
  }

  friend bool operator==(const Utf16LeUnits& a, const Utf16LeUnits& b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.count_ && j < b.count_) {
      if (a.Decode(i) != b.Decode(j)) return false;
    }
    return i == a.count_ && j == b.count_;
  }

  // The character that starts at unit i; i moves past it. Pairs are joined, a lone
  // surrogate is U+FFFD, as Utf16LeToWide decodes.
  char32_t Decode(std::size_t& i) const {
    const char32_t unit = (*this)[i++];
    if (unit >= 0xD800 && unit <= 0xDBFF && i < count_) {
      const char32_t next = (*this)[i];
      if (next >= 0xDC00 && next <= 0xDFFF) {
        ++i;
        return 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
      }
    }
    return (unit >= 0xD800 && unit <= 0xDFFF) ? 0xFFFD : unit;
  }

 private:
  const unsigned char* bytes_ = nullptr;
  std::size_t count_ = 0;
};

// The name as the archive library's messages give it: each character cut to a byte.
std::string NarrowName(std::wstring_view name) { return std::string(name.begin(), name.end()); }

std::string NarrowName(const Utf16LeUnits& name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) out.push_back(static_cast<char>(name.Decode(i)));
  return out;
}

// Only digits matter in what is collected (see ParseUnsigned32), and they are single
// units.
void AppendText(std::wstring& out, std::wstring_view text) { out.append(text); }

void AppendText(std::wstring& out, const Utf16LeUnits& text) {
  for (std::size_t i = 0; i < text.size(); ++i) out.push_back(static_cast<wchar_t>(text[i]));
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
  bool hasCount = false;
  std::uint64_t count = 0;
  std::size_t countStart = 0;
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
      const bool blank = !AtEnd() && IsBlank(Peek());
      SkipBlanks();
      if (AtEnd()) Malformed();
      if (Peek() == L'>') {
        ++pos_;
        return tag;
      }
      if (Peek() == L'/' && !tag.closing) {
        ++pos_;
        if (AtEnd() || Peek() != L'>') Malformed();
        ++pos_;
        tag.empty = true;
        return tag;
      }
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
    if (wide[i] != static_cast<wchar_t>(static_cast<unsigned char>(narrow[i]))) return false;
  }
  return true;
}

// Returns the wrapper's start tag.
template <class Text>
Tag<Text> CheckHeader(Scanner<Text>& scanner, unsigned int newestLibraryVersion) {
  scanner.SkipBlanks();
  if (!scanner.LooksAt(L"<?xml")) Malformed();
  scanner.SkipPast(L"?>");
  scanner.SkipBlanks();
  if (scanner.LooksAt(L"<!DOCTYPE")) {
    scanner.SkipPast(L">");
    scanner.SkipBlanks();
  }
  if (scanner.AtEnd() || scanner.Peek() != L'<') Malformed();
  Tag<Text> wrapper = scanner.TakeTag();
  if (wrapper.closing || wrapper.empty || wrapper.name != L"boost_serialization") Malformed();
  const Text* signature = FindAttribute(wrapper, L"signature");
  if (signature == nullptr || *signature != L"serialization::archive") {
    throw archive_exception(archive_exception::invalid_signature);
  }
  const Text* version = FindAttribute(wrapper, L"version");
  std::uint64_t number = 0;
  std::wstring digits;
  if (version != nullptr) AppendText(digits, *version);
  if (version == nullptr || !ParseUnsigned32(digits, number)) Malformed();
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

    stack_.emplace_back(wrapper.name, 0);
    std::size_t rootElements = 0;
    for (;;) {
      sound_ = scanner.Position();
      const Text chunk = scanner.TakeText();
      if (scanner.AtEnd()) {
        sound_ = text_.size();
        Malformed();  // truncated: an element is still open
      }
      if (stack_.size() == 1 && !IsAllBlank(chunk)) Malformed();
      if (stack_.back().name == L"count") AppendText(stack_.back().text, chunk);
      sound_ = scanner.Position();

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
        if (stack_.empty()) break;
        continue;
      }
      if (stack_.size() == 1) {
        ++rootElements;
        if (rootElements > rootNames_.size()) Malformed();
        const std::string_view expected = rootNames_.begin()[rootElements - 1];
        if (!expected.empty() && !SameName(tag.name, expected)) Malformed();
      }
      if (tag.name == L"item") ++stack_.back().items;
      Frame<Text> frame(tag.name, sound_);
      if (tag.empty) {
        CloseFrame(frame);
        continue;
      }
      if (stack_.size() >= kMaxArchiveElementDepth) Malformed();
      stack_.push_back(std::move(frame));
    }
    sound_ = scanner.Position();
    if (whole_ && rootElements != 1) Malformed();
    scanner.SkipBlanks();
    sound_ = scanner.Position();
    if (!scanner.AtEnd()) Malformed();
    sound_ = text_.size();
  }

  // The part of the text before the first fault. Nothing after the fault is read,
  // so an open collection holds only the items seen so far.
  std::wstring_view SoundPart() const {
    std::size_t end = sound_;
    for (const Frame<Text>& frame : stack_) {
      if (frame.name == L"count") end = std::min(end, frame.start);
      if (frame.hasCount && frame.count > frame.items) end = std::min(end, frame.countStart);
    }
    return text_.substr(0, end);
  }

 private:
  void CloseFrame(const Frame<Text>& frame) {
    if (frame.hasCount && frame.count != frame.items) {
      sound_ = std::min(sound_, frame.countStart);
      throw archive_exception(archive_exception::input_stream_error, "count does not match the items");
    }
    if (stack_.empty()) return;
    Frame<Text>& parent = stack_.back();
    if (frame.name == L"count") {
      std::uint64_t value = 0;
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
  Checker<std::wstring_view>(text, newestLibraryVersion, {rootName}, true).Run();
}

void CheckUtf16LeArchiveText(const void* data, std::size_t byteCount, std::string_view rootName,
                             unsigned int newestLibraryVersion) {
  const Utf16LeUnits units(static_cast<const unsigned char*>(data), byteCount / 2);
  Checker<Utf16LeUnits>(units, newestLibraryVersion, {rootName}, true).Run();
}

std::wstring_view SoundArchiveText(std::wstring_view text, unsigned int newestLibraryVersion,
                                   std::initializer_list<std::string_view> rootNames) {
  Checker<std::wstring_view> checker(text, newestLibraryVersion, rootNames, false);
  try {
    checker.Run();
  } catch (const std::exception&) {
    // The fault only decides where the part ends.
  }
  return checker.SoundPart();
}

}  // namespace CorvantiPellora::CPCommon
