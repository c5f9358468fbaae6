#pragma once

#include <cstddef>
#include <string>
#include <utility>

namespace CorvantiPellora::RichTextLib {

// Wide plain text and narrow plain text; exactly one of them is filled.
using RtfPlainText = std::pair<std::wstring, std::string>;

// Plain text of an RTF text, for the names and summaries of tasks. This stands in
// for the Windows rich text control, whose results documents were made with: its
// line ends, its final paragraph mark and its default text limit are kept.
//
// Groups, destinations that hold no visible text (font, colour and style tables,
// document information, pictures, field instructions, every "\*" destination) and
// the fallback text after "\uN" are dropped; field results are kept. "\'hh" and
// 8-bit bytes are decoded through the document's code page ("\ansicpg", or a font's
// "\fcharset"). Paragraph and line breaks come out as CR LF; a paragraph break that
// ends the document is dropped. Carriage returns of the input are ignored, so CR LF
// and LF line ends give the same text. The text stops at a zero character and at
// 32767 characters (a break counts as one).
//
// A text that does not begin with "{\rtf" (in any case) is taken as plain text: its
// line feeds become CR LF.
//
// Calls keep no state between them and share none: they may run on any number of
// threads at once. Nothing is thrown; every failure (an empty input, groups nested deeper than
// kMaxGroupDepth, an allocation failure) gives an empty text.
std::wstring RtfToText(const std::wstring& rtf);

// General form. With a narrow input (given and non-empty) the result's narrow text
// is filled, encoded for the current locale (LC_CTYPE; characters it cannot encode
// become '?'); with only a wide input the wide text is filled. When both are given
// the narrow one is the input and both must be non-empty, else the result is empty.
// Characters of a wide input above 0x7F are taken as themselves; bytes of a narrow
// input above 0x7F are in the document's code page.
RtfPlainText RtfToText(const std::wstring* wideRtf, const std::string* narrowRtf);

// Deepest group nesting that is read; deeper input is refused.
inline constexpr int kMaxGroupDepth = 256;

// Most characters of plain text delivered.
inline constexpr std::size_t kMaxPlainTextLength = 32767;

}  // namespace CorvantiPellora::RichTextLib
