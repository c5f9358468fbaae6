/*
 * Turns frames into bytes and back. Encoders build frames with Put, which writes each number
 * little-endian. FrameReader gathers an incoming stream into one buffer and checks the 12-byte
 * header as soon as it is whole, so the body limit is known before any body byte is taken.
 * DecodeMessageBody or DecodeAnswerBody then parse body() with a BodyCursor. Encoding and decoding
 * must keep the same field order.
 */
#include "platform/internal/message_frame.h"

#include <algorithm>

#include "platform/window_messages.h"

namespace CorvantiPellora::Platform::internal {
namespace {

// message, name length, wParam, lParam, dwData, data length
constexpr std::size_t kFixedMessageBody = 4 + 2 + 8 + 8 + 8 + 4;

// Writes value little-endian, lowest byte first, through its unsigned type so that shifting a
// negative number is well defined. For example, the 16-bit value 0x0102 gives 02 then 01.
template <typename Number>
void Put(std::string& out, Number value) {
  auto bits = static_cast<std::make_unsigned_t<Number>>(value);
  for (std::size_t i = 0; i < sizeof(Number); ++i) {
    out.push_back(static_cast<char>(bits & 0xFF));
    bits = static_cast<std::make_unsigned_t<Number>>(bits >> 8);
  }
}

// Reads little-endian numbers off the front of a body; a read past its end fails the
// whole body.
class BodyCursor {
 public:
  explicit BodyCursor(std::string_view body) : rest_(body) {}

  template <typename Number>
  bool Take(Number& value) {
    if (rest_.size() < sizeof(Number)) return false;
    std::make_unsigned_t<Number> bits = 0;
    // Walks the bytes from last to first and shifts each into the low end, so the first byte ends
    // up lowest: 02 01 reads as 0x0102.
    for (std::size_t i = sizeof(Number); i > 0; --i) {
      bits = static_cast<std::make_unsigned_t<Number>>((bits << 8) | static_cast<unsigned char>(rest_[i - 1]));
    }
    value = static_cast<Number>(bits);
    rest_.remove_prefix(sizeof(Number));
    return true;
  }

  bool TakeBytes(std::size_t size, std::string& out) {
    if (rest_.size() < size) return false;
    out.assign(rest_.substr(0, size));
    rest_.remove_prefix(size);
    return true;
  }

  bool AtEnd() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

}  // namespace

std::size_t MaxBodySize(FrameKind kind) {
  switch (kind) {
    case FrameKind::kHello:
      return 0;
    case FrameKind::kMessage:
      // The 34 fixed bytes plus the longest name and the longest data allowed.
      return kFixedMessageBody + kMaxNameBytes + kMaxCopyDataBytes;
    case FrameKind::kHelloAnswer:
      return kMaxNameBytes;
    case FrameKind::kMessageAnswer:
      return 8;
  }
  return 0;
}

std::string EncodeFrame(FrameKind kind, std::string_view body) {
  std::string frame;
  frame.reserve(kFrameHeaderSize + body.size());
  Put(frame, kFrameMagic);
  Put(frame, static_cast<std::uint32_t>(kind));
  Put(frame, static_cast<std::uint32_t>(body.size()));
  frame.append(body);
  return frame;
}

std::string EncodeMessageBody(const MessageFrame& frame) {
  std::string body;
  body.reserve(kFixedMessageBody + frame.name.size() + frame.data.size());
  Put(body, frame.message);
  Put(body, static_cast<std::uint16_t>(frame.name.size()));
  body.append(frame.name);
  Put(body, frame.wParam);
  Put(body, frame.lParam);
  Put(body, frame.dwData);
  Put(body, static_cast<std::uint32_t>(frame.data.size()));
  body.append(frame.data);
  return body;
}

std::string EncodeAnswerBody(std::int64_t answer) {
  std::string body;
  Put(body, answer);
  return body;
}

std::optional<MessageFrame> DecodeMessageBody(std::string_view body) {
  BodyCursor cursor(body);
  MessageFrame frame;
  std::uint16_t nameSize = 0;
  std::uint32_t dataSize = 0;
  // The length limits are checked before TakeBytes, so an oversized announced size is refused
  // without copying. AtEnd refuses trailing bytes.
  if (!cursor.Take(frame.message) || !cursor.Take(nameSize) || nameSize > kMaxNameBytes ||
      !cursor.TakeBytes(nameSize, frame.name) || !cursor.Take(frame.wParam) || !cursor.Take(frame.lParam) ||
      !cursor.Take(frame.dwData) || !cursor.Take(dataSize) || dataSize > kMaxCopyDataBytes ||
      !cursor.TakeBytes(dataSize, frame.data) || !cursor.AtEnd()) {
    return std::nullopt;
  }
  // Registered numbers are private to each process: only their names may travel.
  // Message 0 without a name is a plain message of its own (a ping).
  if ((!frame.name.empty() && frame.message != 0) || frame.message >= kFirstRegisteredMessage) return std::nullopt;
  if (!frame.data.empty() && frame.message != WM_COPYDATA) return std::nullopt;
  return frame;
}

std::int64_t DecodeAnswerBody(std::string_view body) {
  std::int64_t answer = 0;
  BodyCursor cursor(body);
  // A body shorter than 8 bytes leaves answer at 0, because Take fails without touching it. Bytes
  // past the first 8 are ignored.
  cursor.Take(answer);
  return answer;
}

std::size_t FrameReader::Wanted() const {
  if (state_ != State::kNeedMore) return 0;
  // Until the header is whole, the target is 12 bytes; after that, it is the header plus the
  // announced body. Example: with 5 bytes held this gives 7, and with a 40-byte body and 20 bytes
  // held it gives 32.
  const std::size_t whole = buffer_.size() < kFrameHeaderSize ? kFrameHeaderSize : kFrameHeaderSize + bodySize_;
  return whole - buffer_.size();
}

FrameReader::State FrameReader::Append(const char* bytes, std::size_t size) {
  while (size > 0 && state_ == State::kNeedMore) {
    // Each pass takes bytes only up to the next boundary, so the header is checked before any body
    // byte is appended.
    const std::size_t taken = std::min(size, Wanted());
    const bool hadHeader = buffer_.size() >= kFrameHeaderSize;
    buffer_.append(bytes, taken);
    bytes += taken;
    size -= taken;
    // hadHeader makes the check run once, on the pass that completes the header. A malformed
    // header stops the loop with the rest of the input left unread.
    if (!hadHeader && buffer_.size() == kFrameHeaderSize && CheckHeader() == State::kMalformed) break;
    // A header that announces an empty body completes the frame by itself.
    if (buffer_.size() >= kFrameHeaderSize && Wanted() == 0) state_ = State::kComplete;
  }
  return state_;
}

FrameReader::State FrameReader::CheckHeader() {
  BodyCursor cursor(buffer_);
  std::uint32_t magic = 0;
  std::uint32_t kind = 0;
  std::uint32_t size = 0;
  // buffer_ holds exactly 12 bytes here, so these three reads cannot fail.
  cursor.Take(magic);
  cursor.Take(kind);
  cursor.Take(size);
  const bool request = kind == static_cast<std::uint32_t>(FrameKind::kHello) ||
                       kind == static_cast<std::uint32_t>(FrameKind::kMessage);
  const bool answer = kind == static_cast<std::uint32_t>(FrameKind::kHelloAnswer) ||
                      kind == static_cast<std::uint32_t>(FrameKind::kMessageAnswer);
  // Short-circuiting keeps an unknown kind from reaching MaxBodySize, because it fails the side
  // check first.
  if (magic != kFrameMagic || !(side_ == Side::kRequests ? request : answer) ||
      size > MaxBodySize(static_cast<FrameKind>(kind))) {
    state_ = State::kMalformed;
    return state_;
  }
  kind_ = static_cast<FrameKind>(kind);
  bodySize_ = size;
  return state_;
}

}  // namespace CorvantiPellora::Platform::internal
