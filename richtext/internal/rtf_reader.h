#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "richtext/internal/code_page_decoder.h"

namespace CorvantiPellora::RichTextLib::internal {

// One pass over one RTF text, collecting its plain text. Unit is char for narrow
// input (bytes above 0x7F are in the document's code page) and wchar_t for wide
// input (characters above 0x7F are themselves).
//
// Work and memory are linear in the input: every unit is looked at once, nesting
// is bounded by maxDepth and the text by maxLength. A reader is used once, on one
// thread.
template <typename Unit>
class RtfReader {
 public:
  RtfReader(std::basic_string_view<Unit> text, int maxDepth, std::size_t maxLength);

  // The plain text; false (out untouched) when the groups nest deeper than maxDepth.
  bool Read(std::wstring& out);

 private:
  enum class Destination : std::uint8_t {
    kText,
    kFontTable,
    kSkipped,
    // The 8-bit alternative of a "\upr" pair; only its "\ud" part is read.
    kAnsiAlternative,
  };

  struct GroupState {
    Destination destination = Destination::kText;
    int font = -1;  // -1: the document's default font
    int unicodeSkip = 1;
  };

  std::uint32_t Code(std::size_t index) const {
    if constexpr (sizeof(Unit) == 1) {
      return static_cast<unsigned char>(text_[index]);
    } else {
      return static_cast<std::uint32_t>(text_[index]);
    }
  }

  void ReadControl();
  void ReadHexByte();
  void HandleWord(std::string_view word, bool hasParameter, std::int64_t parameter);
  void HandleTextWord(std::string_view word, bool hasParameter, std::int64_t parameter);
  void HandleSymbol(std::uint32_t symbol);
  void HandleTextUnit(std::uint32_t unit);
  void SkipBinary(std::int64_t count);
  bool SwallowedAsFallback();

  void EmitUnicode(std::int64_t value);
  void EmitChar(char32_t character);
  void EmitByte(unsigned char byte);
  void EmitBreak(bool paragraph);
  void FlushBytes();
  void FlushSurrogate();
  void Append(char32_t character);
  int CurrentCodePage() const;

  const std::basic_string_view<Unit> text_;
  const int maxDepth_;
  const std::size_t maxLength_;
  std::size_t position_ = 0;

  std::vector<GroupState> groups_;
  GroupState state_;
  int documentCodePage_ = CodePageDecoder::kDefaultCodePage;
  int defaultFont_ = -1;
  std::map<int, int> fontCodePages_;
  int fontTableEntry_ = -1;
  std::int64_t fallbackLeft_ = 0;

  std::vector<unsigned char> pendingBytes_;
  int pendingCodePage_ = 0;
  char32_t pendingHighSurrogate_ = 0;
  CodePageDecoder decoder_;

  std::wstring decoded_;  // scratch for FlushBytes
  std::wstring out_;
  std::size_t length_ = 0;  // in the UTF-16 units a break counts one
  bool endsWithParagraph_ = false;
  bool full_ = false;
};

extern template class RtfReader<char>;
extern template class RtfReader<wchar_t>;

}  // namespace CorvantiPellora::RichTextLib::internal
