#include "richtext/internal/rtf_reader.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace CorvantiPellora::RichTextLib::internal {
namespace {

// Control words longer than this are not in the format; the rest is still read
// over, but only this much is compared.
constexpr std::size_t kMaxWordLength = 32;
// Parameters beyond this are clamped; the format keeps them to 16 or 32 bits.
constexpr std::int64_t kParameterLimit = 1LL << 32;

bool IsLetter(std::uint32_t unit) {
  return (unit >= 'a' && unit <= 'z') || (unit >= 'A' && unit <= 'Z');
}
bool IsDigit(std::uint32_t unit) { return unit >= '0' && unit <= '9'; }
// Returns -1 for a non-hex unit, which makes ReadHexByte stop early.
int HexValue(std::uint32_t unit) {
  if (unit >= '0' && unit <= '9') return static_cast<int>(unit - '0');
  if (unit >= 'a' && unit <= 'f') return static_cast<int>(unit - 'a' + 10);
  if (unit >= 'A' && unit <= 'F') return static_cast<int>(unit - 'A' + 10);
  return -1;
}

// Destinations whose content is not part of the visible text.
constexpr std::string_view kSkippedDestinations[] = {
    "annotation", "atnauthor",  "atnid",       "bkmkend",     "bkmkstart",
    "colorschememapping",       "colortbl",    "comment",     "datastore",
    "docvar",     "falt",       "filetbl",     "fldinst",     "footer",
    "footerf",    "footerl",    "footerr",     "footnote",    "ftncn",
    "ftnsep",     "ftnsepc",    "generator",   "header",      "headerf",
    "headerl",    "headerr",    "info",        "latentstyles", "listoverridetable",
    "listtable",  "listtext",   "nonshppict",  "objclass",    "objdata",
    "objname",    "pict",       "pn",          "pntext",      "pntxta",
    "pntxtb",     "private",    "revtbl",      "rsidtbl",     "rxe",
    "stylesheet", "tc",         "themedata",   "txe",         "userprops",
    "xe",         "xmlnstbl",
};

// Control words that stand for one character of text.
struct SpecialCharacter {
  std::string_view word;
  char32_t character;
};
// Searched linearly by HandleTextWord only after every other known word has failed to match;
// "cell" and "nestcell" both become tabs.
constexpr SpecialCharacter kSpecialCharacters[] = {
    {"bullet", U'\u2022'},   {"cell", U'\t'},         {"emdash", U'\u2014'},
    {"emspace", U'\u2003'},  {"endash", U'\u2013'},   {"enspace", U'\u2002'},
    {"ldblquote", U'\u201C'}, {"lquote", U'\u2018'},  {"ltrmark", U'\u200E'},
    {"nestcell", U'\t'},     {"qmspace", U'\u2005'},  {"rdblquote", U'\u201D'},
    {"rquote", U'\u2019'},   {"rtlmark", U'\u200F'},  {"tab", U'\t'},
    {"zwbo", U'\u200B'},     {"zwj", U'\u200D'},      {"zwnj", U'\u200C'},
};

bool IsSkippedDestination(std::string_view word) {
  return std::find(std::begin(kSkippedDestinations), std::end(kSkippedDestinations), word) !=
         std::end(kSkippedDestinations);
}

// The range is symmetric, so a negated parameter never overflows int. For example, "\f99999999999"
// is capped at 2^32 while it is read, then clamped here to 2147483647.
int ClampToInt(std::int64_t value) {
  return static_cast<int>(std::clamp<std::int64_t>(value, -(1LL << 31) + 1, (1LL << 31) - 1));
}

}  // namespace

template <typename Unit>
RtfReader<Unit>::RtfReader(std::basic_string_view<Unit> text, int maxDepth,
                           std::size_t maxLength)
    : text_(text), maxDepth_(maxDepth), maxLength_(maxLength) {}

// On a depth failure it returns before out_ is moved, so out keeps its old contents.
template <typename Unit>
bool RtfReader<Unit>::Read(std::wstring& out) {
  while (position_ < text_.size() && !full_) {
    const std::uint32_t unit = Code(position_);
    ++position_;
    switch (unit) {
      case '{':
        fallbackLeft_ = 0;
        // For example, with maxDepth 2 the third '{' of "{{{" finds two saved states and fails the
        // whole read.
        if (groups_.size() >= static_cast<std::size_t>(maxDepth_)) return false;
        groups_.push_back(state_);
        break;
      case '}':
        fallbackLeft_ = 0;
        // An unmatched '}' is ignored rather than treated as the end of the document.
        if (groups_.empty()) break;
        state_ = groups_.back();
        groups_.pop_back();
        // Whatever follows the document's own group is not part of it.
        if (groups_.empty()) position_ = text_.size();
        break;
      case '\\':
        ReadControl();
        break;
      case '\r':
      case '\n':
        break;  // line ends of the RTF text itself are not text
      default:
        HandleTextUnit(unit);
        break;
    }
  }
  // The flushes at the end make a trailing byte run still appear, and a lone trailing high
  // surrogate appear as U+FFFD.
  FlushBytes();
  FlushSurrogate();
  // The Windows control keeps a paragraph mark of its own at the end of the text, so a
  // final "\par" adds no empty line.
  if (endsWithParagraph_) out_.resize(out_.size() - 2);
  out = std::move(out_);
  return true;
}

// Called with position_ just past a backslash; a backslash at the very end of the text is dropped.
template <typename Unit>
void RtfReader<Unit>::ReadControl() {
  if (position_ >= text_.size()) return;
  const std::uint32_t first = Code(position_);
  if (!IsLetter(first)) {
    ++position_;
    HandleSymbol(first);
    return;
  }

  char word[kMaxWordLength];
  std::size_t wordLength = 0;
  while (position_ < text_.size() && IsLetter(Code(position_))) {
    // Letters past kMaxWordLength are consumed but not stored, so an overlong word compares as its
    // first 32 letters.
    if (wordLength < kMaxWordLength) word[wordLength++] = static_cast<char>(Code(position_));
    ++position_;
  }

  bool negative = false;
  // A '-' counts as a sign only before a digit, so in "\foo-x" the '-' stays as text.
  if (position_ + 1 < text_.size() && Code(position_) == '-' && IsDigit(Code(position_ + 1))) {
    negative = true;
    ++position_;
  }
  bool hasParameter = false;
  std::int64_t parameter = 0;
  while (position_ < text_.size() && IsDigit(Code(position_))) {
    hasParameter = true;
    // Capping at kParameterLimit keeps parameter * 10 far below the int64 range, however many
    // digits follow.
    parameter = std::min(parameter * 10 + (Code(position_) - '0'), kParameterLimit);
    ++position_;
  }
  if (negative) parameter = -parameter;
  // One space ends a control word and belongs to it.
  if (position_ < text_.size() && Code(position_) == ' ') ++position_;

  HandleWord(std::string_view(word, wordLength), hasParameter, parameter);
}

// The digits are consumed before the fallback check, so a fallback "\'hh" is swallowed whole and
// counts as one unit. "\'4" consumes one digit and emits nothing; "\'zz" consumes no digits and
// leaves "zz" to be read as text.
template <typename Unit>
void RtfReader<Unit>::ReadHexByte() {
  int value = 0;
  int digits = 0;
  while (digits < 2 && position_ < text_.size()) {
    const int digit = HexValue(Code(position_));
    if (digit < 0) break;
    value = value * 16 + digit;
    ++digits;
    ++position_;
  }
  if (SwallowedAsFallback()) return;
  if (digits == 2 && state_.destination == Destination::kText) {
    EmitByte(static_cast<unsigned char>(value));
  }
}

template <typename Unit>
bool RtfReader<Unit>::SwallowedAsFallback() {
  if (fallbackLeft_ <= 0) return false;
  --fallbackLeft_;
  return true;
}

template <typename Unit>
void RtfReader<Unit>::SkipBinary(std::int64_t count) {
  if (count <= 0) return;
  // The count is clamped to the units left; a missing or negative parameter skips nothing.
  const std::size_t left = text_.size() - position_;
  position_ += std::min<std::size_t>(left, static_cast<std::uint64_t>(count));
}

template <typename Unit>
void RtfReader<Unit>::HandleSymbol(std::uint32_t symbol) {
  // Hex is handled before the fallback check so that ReadHexByte can consume its digits either
  // way.
  if (symbol == '\'') {
    ReadHexByte();
    return;
  }
  if (SwallowedAsFallback()) return;
  // A star inside the font table also skips the rest of its group, so a starred entry such as
  // "\falt" cannot set code pages.
  if (symbol == '*') {
    // Starred destinations are optional; none of them holds text that we show.
    if (state_.destination == Destination::kText || state_.destination == Destination::kFontTable) {
      state_.destination = Destination::kSkipped;
    }
    return;
  }
  if (state_.destination != Destination::kText) return;
  switch (symbol) {
    case '\\':
    case '{':
    case '}':
      EmitChar(symbol);
      break;
    case '~':
      EmitChar(U'\u00A0');
      break;
    case '_':
      EmitChar(U'\u2011');
      break;
    case '\t':
      EmitChar(U'\t');
      break;
    // A backslash followed by a literal line end acts as a paragraph break.
    case '\n':
    case '\r':
      EmitBreak(true);
      break;
    default:
      break;  // "\-" (optional hyphen), "\|", "\:" and unknown symbols show nothing
  }
}

template <typename Unit>
void RtfReader<Unit>::HandleWord(std::string_view word, bool hasParameter,
                                 std::int64_t parameter) {
  // A word eaten as fallback still skips its "\bin" data, so those raw bytes are never parsed as
  // RTF.
  if (SwallowedAsFallback()) {
    if (word == "bin") SkipBinary(parameter);
    return;
  }
  if (word == "bin") {
    SkipBinary(parameter);
    return;
  }
  if (word == "ud") {
    if (!groups_.empty() && groups_.back().destination == Destination::kAnsiAlternative) {
      state_.destination = Destination::kText;
    }
    return;
  }

  switch (state_.destination) {
    case Destination::kText:
      HandleTextWord(word, hasParameter, parameter);
      return;
    case Destination::kFontTable:
      // "\fN" starts an entry. After it, whichever of "\fcharset" or "\cpg" comes last sets the
      // entry's code page. A charset that maps to 0, or a "\fcharset" with no number, adds
      // nothing, so the document code page applies.
      if (word == "f" && hasParameter) {
        fontTableEntry_ = ClampToInt(parameter);
      } else if (word == "fcharset" && fontTableEntry_ >= 0) {
        const int codePage = CodePageDecoder::CodePageOfCharset(ClampToInt(parameter));
        if (codePage != 0) fontCodePages_[fontTableEntry_] = codePage;
      } else if (word == "cpg" && fontTableEntry_ >= 0 && parameter > 0) {
        fontCodePages_[fontTableEntry_] = ClampToInt(parameter);
      } else if (IsSkippedDestination(word)) {
        state_.destination = Destination::kSkipped;
      }
      return;
    case Destination::kSkipped:
    case Destination::kAnsiAlternative:
      return;
  }
}

template <typename Unit>
void RtfReader<Unit>::HandleTextWord(std::string_view word, bool hasParameter,
                                     std::int64_t parameter) {
  if (word == "par" || word == "sect" || word == "page" || word == "row" || word == "nestrow") {
    EmitBreak(true);
  } else if (word == "line") {
    EmitBreak(false);
  } else if (word == "u") {
    if (!hasParameter) return;
    EmitUnicode(parameter);
    fallbackLeft_ = state_.unicodeSkip;
  } else if (word == "uc") {
    state_.unicodeSkip = std::max(0, ClampToInt(parameter));
  } else if (word == "f") {
    // A bare "\f" falls back to the default font, as "\plain" does.
    state_.font = hasParameter ? ClampToInt(parameter) : -1;
  } else if (word == "plain") {
    state_.font = -1;
  } else if (word == "deff") {
    defaultFont_ = ClampToInt(parameter);
  } else if (word == "ansicpg") {
    if (parameter > 0) documentCodePage_ = ClampToInt(parameter);
  } else if (word == "ansi") {
    documentCodePage_ = 1252;
  } else if (word == "mac") {
    documentCodePage_ = 10000;
  } else if (word == "pc") {
    documentCodePage_ = 437;
  } else if (word == "pca") {
    documentCodePage_ = 850;
  } else if (word == "fonttbl") {
    // Resetting the entry makes a "\fcharset" that comes before any "\fN" do nothing.
    state_.destination = Destination::kFontTable;
    fontTableEntry_ = -1;
  } else if (word == "upr") {
    state_.destination = Destination::kAnsiAlternative;
  } else if (IsSkippedDestination(word)) {
    state_.destination = Destination::kSkipped;
  } else {
    for (const SpecialCharacter& special : kSpecialCharacters) {
      if (special.word == word) {
        EmitChar(special.character);
        return;
      }
    }
  }
}

template <typename Unit>
void RtfReader<Unit>::HandleTextUnit(std::uint32_t unit) {
  if (SwallowedAsFallback()) return;
  if (state_.destination != Destination::kText) return;
  if (unit == '\t') {
    EmitChar(U'\t');
  } else if (unit < 0x20) {
    // Other control characters are not text.
  } else if (sizeof(Unit) == 1 && unit >= 0x80) {
    EmitByte(static_cast<unsigned char>(unit));
  } else if (unit < 0x80 && !pendingBytes_.empty() &&
             CodePageDecoder::IsMultiByte(pendingCodePage_)) {
    // May be the trail byte of a two-byte character begun by "\'hh".
    EmitByte(static_cast<unsigned char>(unit));
  } else {
    EmitChar(static_cast<char32_t>(unit));
  }
}

template <typename Unit>
void RtfReader<Unit>::EmitUnicode(std::int64_t value) {
  // "\u" takes a signed 16-bit number: negative values are the upper half.
  if (value < 0) value += 0x10000;
  if (value <= 0 || value > 0x10FFFF) return;
  const auto character = static_cast<char32_t>(value);
  // Anything pending is flushed first, and an earlier unpaired high surrogate becomes U+FFFD.
  if (character >= 0xD800 && character <= 0xDBFF) {
    FlushBytes();
    FlushSurrogate();
    pendingHighSurrogate_ = character;
    return;
  }
  if (character >= 0xDC00 && character <= 0xDFFF) {
    FlushBytes();
    if (pendingHighSurrogate_ != 0) {
      // For example, D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      const char32_t joined =
          0x10000 + ((pendingHighSurrogate_ - 0xD800) << 10) + (character - 0xDC00);
      pendingHighSurrogate_ = 0;
      Append(joined);
    } else {
      // A low surrogate with no high half before it becomes U+FFFD.
      Append(U'\uFFFD');
    }
    return;
  }
  EmitChar(character);
}

template <typename Unit>
void RtfReader<Unit>::EmitChar(char32_t character) {
  FlushBytes();
  FlushSurrogate();
  Append(character);
}

template <typename Unit>
void RtfReader<Unit>::EmitByte(unsigned char byte) {
  // Consecutive bytes decode together, so a two-byte character written as two "\'hh" escapes stays
  // whole. A change of code page flushes the earlier run first.
  FlushSurrogate();
  const int codePage = CurrentCodePage();
  if (!pendingBytes_.empty() && codePage != pendingCodePage_) FlushBytes();
  pendingCodePage_ = codePage;
  pendingBytes_.push_back(byte);
}

template <typename Unit>
void RtfReader<Unit>::EmitBreak(bool paragraph) {
  FlushBytes();
  FlushSurrogate();
  // Once full, every later break and character is dropped, and Read's loop ends.
  if (full_ || length_ + 1 > maxLength_) {
    full_ = true;
    return;
  }
  // Breaks leave the Windows control as CR LF and take one character of its text limit.
  out_ += L"\r\n";
  ++length_;
  // Any later Append clears the flag, so Read trims only a paragraph break that nothing follows.
  endsWithParagraph_ = paragraph;
}

template <typename Unit>
void RtfReader<Unit>::FlushBytes() {
  if (pendingBytes_.empty()) return;
  decoded_.clear();
  decoder_.Decode(pendingCodePage_, pendingBytes_.data(), pendingBytes_.size(), decoded_);
  pendingBytes_.clear();
  for (wchar_t character : decoded_) Append(static_cast<char32_t>(character));
}

template <typename Unit>
void RtfReader<Unit>::FlushSurrogate() {
  if (pendingHighSurrogate_ == 0) return;
  pendingHighSurrogate_ = 0;
  Append(U'\uFFFD');
}

// A character that does not fit sets full_ even when smaller ones would. For example, with
// maxLength 3 and length 2, U+1F600 needs two units and ends the text.
template <typename Unit>
void RtfReader<Unit>::Append(char32_t character) {
  // The limit counts UTF-16 units, as the Windows control does.
  const std::size_t units = character > 0xFFFF ? 2 : 1;
  if (full_ || length_ + units > maxLength_) {
    full_ = true;
    return;
  }
  out_.push_back(static_cast<wchar_t>(character));
  length_ += units;
  endsWithParagraph_ = false;
}

template <typename Unit>
int RtfReader<Unit>::CurrentCodePage() const {
  // With "\deff0" and a font table entry "\f0\fcharset204", text in the default font decodes as
  // 1251. A font that has no entry uses the document code page.
  const int font = state_.font >= 0 ? state_.font : defaultFont_;
  const auto found = fontCodePages_.find(font);
  return found != fontCodePages_.end() ? found->second : documentCodePage_;
}

// Explicit instantiations for narrow and wide input, matching the extern declarations in the
// header.
template class RtfReader<char>;
template class RtfReader<wchar_t>;

}  // namespace CorvantiPellora::RichTextLib::internal
