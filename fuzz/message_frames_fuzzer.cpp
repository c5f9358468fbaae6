// The messaging frames: the bytes arrive in pieces (the first byte sets their
// size) at a reader of each side, and a complete frame's body is decoded.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/internal/message_frame.h"

using namespace CorvantiPellora::Platform::internal;

namespace {

void Feed(FrameReader::Side side, const std::uint8_t* data, std::size_t size, std::size_t piece) {
  FrameReader reader(side);
  const char* bytes = reinterpret_cast<const char*>(data);
  std::size_t offset = 0;
  while (reader.state() == FrameReader::State::kNeedMore && offset < size) {
    const std::size_t take = std::min({reader.Wanted(), piece, size - offset});
    if (take == 0) break;
    reader.Append(bytes + offset, take);
    offset += take;
  }
  if (reader.state() != FrameReader::State::kComplete) return;
  if (reader.kind() == FrameKind::kMessage) DecodeMessageBody(reader.body());
  if (reader.kind() == FrameKind::kMessageAnswer) DecodeAnswerBody(reader.body());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = data[0] % 16 + 1;
  Feed(FrameReader::Side::kRequests, data + 1, size - 1, piece);
  Feed(FrameReader::Side::kAnswers, data + 1, size - 1, piece);
  // The body decoder on its own, since few inputs make it through the header.
  DecodeMessageBody(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  return 0;
}
