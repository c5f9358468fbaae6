#pragma once

#include <iconv.h>

#include <cstddef>
#include <map>
#include <string>

namespace CorvantiPellora::RichTextLib::internal {

// Turns bytes of a Windows code page into wide characters through iconv.
//
// One decoder per conversion: it opens a converter per code page on first use and
// closes them all when destroyed, so no converter is shared between threads (the
// process only keeps one idle descriptor per code page, under a lock, so that
// glibc does not unload the converter module between conversions). Only known
// code page numbers are opened, so hostile numbers cannot make it open converters
// without end; an unknown or unavailable code page is read as 1252.
class CodePageDecoder {
 public:
  static constexpr int kDefaultCodePage = 1252;

  CodePageDecoder() = default;
  CodePageDecoder(const CodePageDecoder&) = delete;
  CodePageDecoder& operator=(const CodePageDecoder&) = delete;
  ~CodePageDecoder();

  // Appends the characters of bytes to out. A byte sequence the code page does not
  // define becomes U+FFFD; a sequence cut off at the end too.
  void Decode(int codePage, const unsigned char* bytes, std::size_t count, std::wstring& out);

  // True for code pages whose characters may take two bytes (the East Asian ones).
  static bool IsMultiByte(int codePage);

  // The code page that a font's "\fcharset" number selects, or 0 for none (the
  // document's code page applies).
  static int CodePageOfCharset(int charset);

 private:
  iconv_t ConverterFor(int codePage);

  std::map<int, iconv_t> converters_;
};

}  // namespace CorvantiPellora::RichTextLib::internal
