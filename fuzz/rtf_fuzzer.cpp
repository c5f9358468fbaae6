// The RTF reader, on the bytes as narrow text and as wide text (one character a
// byte pair, so characters above 0xFF are reached too).
#include <cstddef>
#include <cstdint>
#include <string>

#include "richtext/rtf_to_text.h"

using namespace CorvantiPellora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string narrow(reinterpret_cast<const char*>(data), size);
  RichTextLib::RtfToText(nullptr, &narrow);
  std::wstring wide;
  wide.reserve(size / 2);
  for (std::size_t index = 0; index + 1 < size; index += 2) {
    wide.push_back(static_cast<wchar_t>(data[index] | (data[index + 1] << 8)));
  }
  RichTextLib::RtfToText(wide);
  return 0;
}
