#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace CorvantiPellora::Platform::internal {

// Every frame, both ways: a 12-byte header (magic, kind, body length; little-endian
// 32-bit numbers) and its body. A connection carries one request and its answer.
inline constexpr std::uint32_t kFrameMagic = 0x4D575043;  // "CPWM"
inline constexpr std::size_t kFrameHeaderSize = 12;

enum class FrameKind : std::uint32_t {
  kHello = 1,          // request, empty body
  kMessage = 2,        // request, body below
  kHelloAnswer = 3,    // the endpoint's title, UTF-8
  kMessageAnswer = 4,  // signed 64-bit result
};

// The body of kMessage: message number (0 for a registered one), name length (16 bits)
// and name (UTF-8, registered messages only), wParam, lParam, dwData, data length (32
// bits) and data (WM_COPYDATA only).
struct MessageFrame {
  std::uint32_t message = 0;
  std::string name;
  std::uint64_t wParam = 0;
  std::int64_t lParam = 0;
  std::uint64_t dwData = 0;
  std::string data;
};

std::size_t MaxBodySize(FrameKind kind);

std::string EncodeFrame(FrameKind kind, std::string_view body);
std::string EncodeMessageBody(const MessageFrame& frame);
std::string EncodeAnswerBody(std::int64_t answer);

// Nothing when the body breaks any rule above: a plain number in the registered range
// or above it, a name with a number other than 0, a name too long, data on another message than
// WM_COPYDATA, or a length that does not add up.
std::optional<MessageFrame> DecodeMessageBody(std::string_view body);
std::int64_t DecodeAnswerBody(std::string_view body);

// Collects one frame from a stream that arrives in pieces, taking no byte beyond it.
class FrameReader {
 public:
  enum class State { kNeedMore, kComplete, kMalformed };
  enum class Side { kRequests, kAnswers };

  explicit FrameReader(Side side) : side_(side) {}

  // How many bytes to read next: never more than the frame still lacks.
  std::size_t Wanted() const;
  // Takes at most Wanted() bytes. A header with a wrong magic, a kind this side does
  // not take, or a body longer than the kind allows makes the reader malformed.
  State Append(const char* bytes, std::size_t size);

  State state() const { return state_; }
  FrameKind kind() const { return kind_; }
  std::string_view body() const { return std::string_view(buffer_).substr(kFrameHeaderSize); }

 private:
  State CheckHeader();

  const Side side_;
  State state_ = State::kNeedMore;
  FrameKind kind_ = FrameKind::kHello;
  std::size_t bodySize_ = 0;
  std::string buffer_;
};

}  // namespace CorvantiPellora::Platform::internal
