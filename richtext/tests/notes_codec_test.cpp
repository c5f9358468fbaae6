/*
 * Tests NotesCodec, which turns a stored note (a four-byte little-endian length and a zlib stream,
 * all in Base64) into its bytes and returns their count or -1. Helpers build stored forms with
 * zlib and the Base64 encoder. The cases cover lenient Base64, zero padding of short streams, and
 * failures that leave the output as it was. They also cover lengths too large for the stream,
 * decoding in place, and a charge callback that is told the length before any output is made.
 */
#include "richtext/notes_codec.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <stdexcept>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/tests/child_peak_memory.h"

namespace CorvantiPellora::RichTextLib {
namespace {

using CPCommon::Testing::PeakGrowthMiB;

std::string ReadFileBytes(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  // EXPECT, not ASSERT: a missing file is reported and comes back empty, which then fails the
  // calling test's comparisons.
  EXPECT_TRUE(stream) << path;
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

std::string NotesFile(const char* name) {
  return ReadFileBytes(std::string(CP_TEST_DATA_DIR) + "/notes/" + name);
}

std::string Compress(const std::string& bytes) {
  // compressBound is the largest size compress can write; the string is then cut to the size
  // compress reports back in length.
  uLongf length = compressBound(bytes.size());
  std::string out(length, '\0');
  EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &length,
                     reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()),
            Z_OK);
  out.resize(length);
  return out;
}

std::string LittleEndian(std::uint32_t value) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// The stored form: N, then the stream of payload, all in Base64.
std::string Stored(std::uint32_t length, const std::string& payload) {
  return CPCommon::EncodeBase64(LittleEndian(length) + Compress(payload));
}

// kUntouched is every output's starting value, so a test can see whether NotesCodec replaced it.
const std::string kNote = "{\\rtf1\\ansi Call the supplier\\par about the delivery\\par}";
const std::string kUntouched = "previous notes";

TEST(NotesCodecTest, DecodesAStoredNote) {
  const std::string stored = NotesFile("meeting.b64");
  const std::string expected = NotesFile("meeting.rtf");
  ASSERT_NE(stored.find('\n'), std::string::npos);
  std::string output = kUntouched;
  // The result is the decoded byte count, and nothing of kUntouched remains in the output.
  EXPECT_EQ(NotesCodec(stored, output), static_cast<int>(expected.size()));
  EXPECT_EQ(output, expected);
}

TEST(NotesCodecTest, Base64IsReadLeniently) {
  const std::string plain = Stored(static_cast<std::uint32_t>(kNote.size()), kNote);
  ASSERT_NE(plain.back(), '=') << "the stored form should need padding for this test";

  std::string wrapped;
  for (std::size_t i = 0; i < plain.size(); i += 10) wrapped += plain.substr(i, 10) + "\r\n";
  std::string blanks;
  // A space after every character: "QU" becomes "Q U ".
  for (char c : plain) (blanks += c) += ' ';
  std::string unpadded = plain;
  while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();

  const struct {
    const char* what;
    std::string stored;
  } cases[] = {
      {"padded", plain},
      {"without padding", unpadded},
      {"extra padding", plain + "=="},
      {"line breaks", wrapped},
      {"blanks and foreign characters", blanks + "#*!"},
      {"a zero character ends the text", plain + std::string(1, '\0') + "QUJD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string output = kUntouched;
    EXPECT_EQ(NotesCodec(c.stored, output), static_cast<int>(kNote.size()));
    EXPECT_EQ(output, kNote);
  }
}

TEST(NotesCodecTest, StoredLengthShapesTheOutput) {
  {
    SCOPED_TRACE("stream shorter than the length: zero bytes follow");
    std::string output = kUntouched;
    // The stream gives 7 bytes but the length says 10, so three zero bytes are added and 10 is
    // returned.
    EXPECT_EQ(NotesCodec(Stored(10, "1234567"), output), 10);
    EXPECT_EQ(output, std::string("1234567\0\0\0", 10));
  }
  {
    SCOPED_TRACE("length zero and an empty stream");
    std::string output = kUntouched;
    // A zero length with an empty stream succeeds, while a zero length with text is among the
    // failures below.
    EXPECT_EQ(NotesCodec(Stored(0, ""), output), 0);
    EXPECT_EQ(output, "");
  }
}

TEST(NotesCodecTest, FailuresLeaveTheOutputUntouched) {
  // XOR with 0x55 flips bits in the middle byte before Base64 encoding; the truncated form loses
  // its last 8 bytes.
  std::string damaged = LittleEndian(static_cast<std::uint32_t>(kNote.size())) + Compress(kNote);
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
  std::string truncated = LittleEndian(static_cast<std::uint32_t>(kNote.size())) + Compress(kNote);
  truncated.resize(truncated.size() - 8);

  const struct {
    const char* what;
    std::string stored;
  } cases[] = {
      {"empty", ""},
      {"one character", "Q"},
      {"three characters", "QUJ"},
      {"only blanks", "   "},
      {"length without a stream", CPCommon::EncodeBase64(LittleEndian(5))},
      {"stream longer than the length", Stored(static_cast<std::uint32_t>(kNote.size() - 1), kNote)},
      {"length zero with text", Stored(0, "x")},
      {"damaged stream", CPCommon::EncodeBase64(damaged)},
      {"truncated stream", CPCommon::EncodeBase64(truncated)},
      {"not a stream", CPCommon::EncodeBase64(LittleEndian(4) + "text that is not deflated")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string output = kUntouched;
    // No refusal may write even part of a result into the output.
    EXPECT_EQ(NotesCodec(c.stored, output), -1);
    EXPECT_EQ(output, kUntouched);
  }
}

// A length that no stream of the stored size can reach is refused before anything
// is allocated for it; padding up to it would take gigabytes.
TEST(NotesCodecTest, HostileLengthIsRefused) {
  const std::string payload(2000, 'a');  // deflates to a few bytes
  const std::string stream = Compress(payload);
  // The test's bound is 1032 output bytes per stream byte: a 15-byte stream would allow 15480,
  // above the 2000-byte payload, as the assertion checks.
  const std::uint64_t mostItCanHold = stream.size() * 1032ULL;
  ASSERT_LT(payload.size(), mostItCanHold);

  for (std::uint64_t length : {std::uint64_t{0xFFFFFFFF}, std::uint64_t{0x80000000}, mostItCanHold + 1}) {
    SCOPED_TRACE(length);
    std::string output = kUntouched;
    EXPECT_EQ(NotesCodec(Stored(static_cast<std::uint32_t>(length), payload), output), -1);
    EXPECT_EQ(output, kUntouched);
  }
  {
    SCOPED_TRACE("largest length the stream can hold is still padded");
    std::string output = kUntouched;
    // At exactly the bound the note decodes, with only zero bytes after the payload up to the
    // length.
    EXPECT_EQ(NotesCodec(Stored(static_cast<std::uint32_t>(mostItCanHold), payload), output),
              static_cast<int>(mostItCanHold));
    EXPECT_EQ(output.size(), mostItCanHold);
    EXPECT_EQ(output.substr(0, payload.size()), payload);
    EXPECT_EQ(output.find_first_not_of('\0', payload.size()), std::string::npos);
  }
}

TEST(NotesCodecTest, OutputMayBeTheInput) {
  std::string notes = Stored(static_cast<std::uint32_t>(kNote.size()), kNote);
  // Input and output are one string, and the note replaces the Base64 it came from.
  EXPECT_EQ(NotesCodec(notes, notes), static_cast<int>(kNote.size()));
  EXPECT_EQ(notes, kNote);

  // A failed decode keeps the stored text, as the loader expects.
  const std::string stored = Stored(3, kNote);
  // A length of 3 is shorter than the stream, so the in-place call fails and must keep the Base64
  // text.
  notes = stored;
  EXPECT_EQ(NotesCodec(notes, notes), -1);
  EXPECT_EQ(notes, stored);
}

// A stream of a few bytes followed by filler ("AAAA..." in Base64): zlib stops at the
// stream's end, so the filler must not count towards what the stream can give.
std::string WithFiller(std::uint32_t length, const std::string& payload, std::size_t fillerBytes) {
  // Zero bytes encode as runs of 'A' in Base64.
  return CPCommon::EncodeBase64(LittleEndian(length) + Compress(payload) + std::string(fillerBytes, '\0'));
}

TEST(NotesCodecTest, FillerAfterTheStreamDoesNotRaiseTheBound) {
  const std::string payload(2000, 'a');
  const std::uint64_t mostItCanHold = Compress(payload).size() * 1032ULL;
  const std::size_t filler = 64 * 1024;  // would allow 64 MiB more
  ASSERT_NE(WithFiller(0, payload, filler).find("AAAAAAAA"), std::string::npos);
  const struct {
    const char* what;
    std::uint64_t length;
    int result;
  } cases[] = {
      {"the stream's own size", payload.size(), static_cast<int>(payload.size())},
      {"largest length the stream itself can hold", mostItCanHold, static_cast<int>(mostItCanHold)},
      {"one more than the stream can hold", mostItCanHold + 1, -1},
      {"as much as the filler would allow", mostItCanHold + filler * 1032ULL, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string output = kUntouched;
    // Filler of 64 KiB times 1032 would seem to allow 67,633,152 more bytes, yet only lengths
    // within the stream's own bound succeed.
    EXPECT_EQ(NotesCodec(WithFiller(static_cast<std::uint32_t>(c.length), payload, filler), output), c.result);
    if (c.result < 0) {
      EXPECT_EQ(output, kUntouched);
    } else {
      EXPECT_EQ(output.size(), c.length);
      EXPECT_EQ(output.substr(0, payload.size()), payload);
    }
  }
}

TEST(NotesCodecTest, AHostileLengthBehindFillerAllocatesNothingOfItsSize) {
  // Half a MiB of filler lets a length of 512 MiB pass any bound taken from the text's size.
  const std::string stored = WithFiller(512u << 20, "tiny", 512 * 1024);
  // A length of 512u << 20 is 536,870,912 bytes. That is below the 541,065,216 that 524,288 filler
  // bytes times 1032 would allow, so only a bound from the stream itself refuses it. Peak memory
  // must grow by less than 32 MiB.
  const int growth = PeakGrowthMiB([&] {
    std::string output = kUntouched;
    return NotesCodec(stored, output) == -1 && output == kUntouched;
  });
  EXPECT_LT(growth, 32);
}

TEST(NotesCodecTest, ChargeSeesTheLengthBeforeTheOutputIsMade) {
  const std::uint32_t length = static_cast<std::uint32_t>(kNote.size()) + 5;
  std::vector<std::uint32_t> charged;
  const auto record = [&](std::uint32_t n) { charged.push_back(n); };
  {
    SCOPED_TRACE("a note that decodes is charged its stored length once");
    std::string output = kUntouched;
    // The length is five more than the note, so five zero bytes follow it, and the callback saw
    // that length once.
    EXPECT_EQ(NotesCodec(Stored(length, kNote), output, record), static_cast<int>(length));
    EXPECT_EQ(charged, std::vector<std::uint32_t>{length});
  }
  charged.clear();
  // A too-short length, a 1 MiB length behind filler and bytes that are not a zlib stream are each
  // refused without a charge.
  for (const std::string& stored : {Stored(length - 6, kNote), WithFiller(1u << 20, "x", 4096),
                                    CPCommon::EncodeBase64(LittleEndian(4) + "not deflated")}) {
    SCOPED_TRACE("a note that does not decode is charged nothing");
    std::string output = kUntouched;
    EXPECT_EQ(NotesCodec(stored, output, record), -1);
    EXPECT_TRUE(charged.empty());
  }
  {
    SCOPED_TRACE("a refusal passes on and leaves the notes as they were");
    std::string notes = Stored(length, kNote);
    const std::string stored = notes;
    // A charge that throws passes its exception out, and the string used as both input and output
    // keeps its stored form.
    EXPECT_THROW(NotesCodec(notes, notes, [](std::uint32_t) { throw std::length_error("over budget"); }),
                 std::length_error);
    EXPECT_EQ(notes, stored);
  }
}

}  // namespace
}  // namespace CorvantiPellora::RichTextLib
