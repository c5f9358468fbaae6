// The codec of the compressed notes of older documents.
#include <cstddef>
#include <cstdint>
#include <string>

#include "richtext/notes_codec.h"

using namespace CorvantiPellora;

namespace {

struct OverBudget {};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string stored(reinterpret_cast<const char*>(data), size);
  std::string output;
  // The loader charges the claimed length to its budget; a hostile length must be
  // refused before the output is made, so the fuzzer caps it the same way.
  try {
    RichTextLib::NotesCodec(stored, output, [](std::uint32_t length) {
      if (length > (std::uint32_t{64} << 20)) throw OverBudget{};
    });
  } catch (const OverBudget&) {
  }
  return 0;
}
