/*
 * Tests the message frame codec and its incremental reader against bytes built by hand with the
 * Testing helpers. A frame is a 12-byte header ("CPWM", a 4-byte kind and a 4-byte body size, all
 * little-endian) followed by the body. A message body is the number, a 2-byte name length and the
 * name, then wParam, lParam and dwData as 8 bytes each, then a 4-byte data length and the data. An
 * answer body is one signed 8-byte number. FrameReader takes bytes in any pieces and judges each
 * header as soon as it is whole, against the kinds and sizes its side may receive.
 */
#include "platform/internal/message_frame.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/tests/message_test_support.h"
#include "platform/window_messages.h"

namespace CorvantiPellora::Platform::internal {
namespace {

using Testing::Header;
using Testing::Le;
using Testing::MessageBody;

// Worked size: 4 (number) + 2 (name length) + 0 (name) + 8 + 8 + 8 + 4 (data length) + 3 (data) =
// 37 bytes, under kind 2, the message kind. The leading zero byte shows that data is counted, not
// ended by a zero.
TEST(MessageFrameTest, EncodesTheWireLayout) {
  MessageFrame frame;
  frame.message = WM_COPYDATA;
  frame.wParam = 0x0102;
  // A negative lParam travels as its two's-complement 8 bytes; MessageBody casts to uint64_t for
  // the same reason.
  frame.lParam = -2;
  frame.dwData = 7;
  frame.data = std::string("\0ab", 3);
  EXPECT_EQ(EncodeFrame(FrameKind::kMessage, EncodeMessageBody(frame)),
            Header(2, 37) + MessageBody(0x4A, "", 0x0102, -2, 7, std::string("\0ab", 3)));
  MessageFrame named;
  // A named message carries number 0 and the name in the body, with the other fields zero.
  named.name = "{988E5DB2}";
  EXPECT_EQ(EncodeMessageBody(named), MessageBody(0, "{988E5DB2}", 0, 0));
  // Kind 4 is an answer with an 8-byte body, and -3 in two's complement equals ~2, which is why
  // the expected bytes are Le(~2, 8).
  EXPECT_EQ(EncodeFrame(FrameKind::kMessageAnswer, EncodeAnswerBody(-3)), Header(4, 8) + Le(~std::uint64_t{2}, 8));
  // With only the top bit set, the decoded value is INT64_MIN, so every bit pattern maps back to a
  // signed value.
  EXPECT_EQ(DecodeAnswerBody(Le(0x8000000000000000u, 8)), INT64_MIN);
}

// Each call below checks one edge that DecodeMessageBody must still accept; the refusing twins
// follow in the next test.
TEST(MessageFrameTest, DecodesWhatFollowsTheRules) {
  const auto decoded = DecodeMessageBody(MessageBody(0x4A, "", 9, -9, 0xABCD, "payload"));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->message, 0x4Au);
  EXPECT_EQ(decoded->wParam, 9u);
  EXPECT_EQ(decoded->lParam, -9);
  EXPECT_EQ(decoded->dwData, 0xABCDu);
  EXPECT_EQ(decoded->data, "payload");
  // 256 characters is the longest name accepted; 257 is refused below.
  ASSERT_TRUE(DecodeMessageBody(MessageBody(0, std::string(256, 'n'), 0, 0)));
  ASSERT_TRUE(DecodeMessageBody(MessageBody(0, "", 0, 0)));  // a plain message 0
  // 0xBFFF is the highest plain number accepted; 0xC000 and above are refused below.
  ASSERT_TRUE(DecodeMessageBody(MessageBody(0xBFFF, "", 0, 0)));
  // Data of exactly kMaxCopyDataBytes on WM_COPYDATA (0x4A) is accepted; one byte more is refused.
  ASSERT_TRUE(DecodeMessageBody(MessageBody(0x4A, "", 0, 0, 0, std::string(kMaxCopyDataBytes, 'd'))));
}

// Each row breaks exactly one rule, and SCOPED_TRACE names the row that failed. "Cut short" keeps
// 20 of 34 bytes. The "data length beyond the body" row keeps the 34 fixed bytes plus 2 of the 3
// data bytes the length claims.
TEST(MessageFrameTest, RefusesBodiesThatBreakTheRules) {
  const struct {
    const char* what;
    std::string body;
  } cases[] = {
      {"registered number", MessageBody(0xC000, "", 0, 0)},
      {"number above the range", MessageBody(0x10000, "", 0, 0)},
      {"name with a number", MessageBody(0x400, "name", 0, 0)},
      {"name too long", MessageBody(0, std::string(257, 'n'), 0, 0)},
      {"data on another message", MessageBody(0x400, "", 0, 0, 0, "x")},
      {"data too long", MessageBody(0x4A, "", 0, 0, 0, std::string(kMaxCopyDataBytes + 1, 'd'))},
      {"bytes left over", MessageBody(0x400, "", 0, 0) + "x"},
      {"cut short", MessageBody(0x400, "", 0, 0).substr(0, 20)},
      {"data length beyond the body", MessageBody(0x4A, "", 0, 0, 0, "abc").substr(0, 34 + 2)},
      {"empty", ""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    EXPECT_FALSE(DecodeMessageBody(row.body));
  }
}

TEST(MessageFrameTest, ReaderCollectsAFrameInPiecesAndTakesNothingBeyond) {
  // 34 is the size of a message body with no name and no data: 4 + 2 + 8 + 8 + 8 + 4.
  const std::string frame = Header(2, 34) + MessageBody(0x400, "", 1, 2);
  FrameReader reader(FrameReader::Side::kRequests);
  // Before any bytes arrive, the reader asks for just a header, since the body size is not yet
  // known.
  EXPECT_EQ(reader.Wanted(), kFrameHeaderSize);
  // The frame is fed one byte at a time up to its last byte, and every piece must leave the reader
  // at kNeedMore.
  for (std::size_t i = 0; i + 1 < frame.size(); ++i) {
    ASSERT_EQ(reader.Append(&frame[i], 1), FrameReader::State::kNeedMore) << i;
  }
  // Wanted counts the bytes still missing from the whole frame, here the final body byte.
  EXPECT_EQ(reader.Wanted(), 1u);
  // Bytes past the frame end come in the same call, yet the body must not take them: the reader
  // stops at the declared size.
  const std::string last = frame.substr(frame.size() - 1) + "trailing";
  EXPECT_EQ(reader.Append(last.data(), last.size()), FrameReader::State::kComplete);
  EXPECT_EQ(reader.kind(), FrameKind::kMessage);
  EXPECT_EQ(reader.body(), MessageBody(0x400, "", 1, 2));
  // Once complete, the reader wants nothing more.
  EXPECT_EQ(reader.Wanted(), 0u);

  FrameReader hello(FrameReader::Side::kRequests);
  // A hello frame (kind 1) has an empty body, so its header alone completes it.
  const std::string header = Header(1, 0);
  EXPECT_EQ(hello.Append(header.data(), header.size()), FrameReader::State::kComplete);
  EXPECT_EQ(hello.kind(), FrameKind::kHello);
}

// Every header here is refused as soon as its 12 bytes arrive, before any body. Wanted drops to 0
// so the caller stops reading. As the rows show, the requests side takes kinds 1 and 2, and the
// answers side takes kinds 3 and 4, with kind 3 bodies of at most 256 bytes and kind 4 bodies of
// exactly 8.
TEST(MessageFrameTest, ReaderRefusesBadHeadersAtOnce) {
  const struct {
    const char* what;
    FrameReader::Side side;
    std::string header;
  } cases[] = {
      {"wrong magic", FrameReader::Side::kRequests, "CPWN" + Le(2, 4) + Le(34, 4)},
      {"unknown kind", FrameReader::Side::kRequests, Header(9, 0)},
      {"answer sent as a request", FrameReader::Side::kRequests, Header(4, 8)},
      {"request sent as an answer", FrameReader::Side::kAnswers, Header(2, 34)},
      {"hello with a body", FrameReader::Side::kRequests, Header(1, 1)},
      {"message body too long", FrameReader::Side::kRequests, Header(2, static_cast<std::uint32_t>(MaxBodySize(FrameKind::kMessage) + 1))},
      {"huge body", FrameReader::Side::kRequests, Header(2, 0xFFFFFFFFu)},
      {"title too long", FrameReader::Side::kAnswers, Header(3, 257)},
      {"answer too long", FrameReader::Side::kAnswers, Header(4, 9)},
  };
  // A fresh reader per row, so a refusal in one row cannot carry state into the next.
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    FrameReader reader(row.side);
    EXPECT_EQ(reader.Append(row.header.data(), row.header.size()), FrameReader::State::kMalformed);
    EXPECT_EQ(reader.Wanted(), 0u);
  }
}

}  // namespace
}  // namespace CorvantiPellora::Platform::internal
