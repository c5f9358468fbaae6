#include "platform/alarm_sound.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "vigilor/gui/alarm_window.h"

namespace CorvantiPellora::Tocsinet::Gui {
namespace {

std::uint32_t Le(const std::string& bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

// The sound ships beside the program as a short 16-bit mono PCM file.
TEST(AlarmSoundTest, TheShippedSoundIsAShortPcmBeep) {
  const std::filesystem::path file = AlarmSoundFile();
  EXPECT_EQ(file.filename(), "alarm.wav");
  std::ifstream in(file, std::ios::binary);
  ASSERT_TRUE(in) << file;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(bytes.size(), 44u);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(Le(bytes, 4, 4), bytes.size() - 8);
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(Le(bytes, 20, 2), 1u) << "PCM";
  EXPECT_EQ(Le(bytes, 22, 2), 1u) << "mono";
  EXPECT_EQ(Le(bytes, 34, 2), 16u) << "bits per sample";
  const std::uint32_t rate = Le(bytes, 24, 4);
  ASSERT_EQ(bytes.substr(36, 4), "data");
  const double seconds = Le(bytes, 40, 4) / 2.0 / rate;
  EXPECT_GT(seconds, 0.1);
  EXPECT_LT(seconds, 1.0);
}

// Where no sound server or device answers, as here, nothing plays and nothing fails,
// however often it is asked, and whether the file exists or not.
TEST(AlarmSoundTest, PlaysSilentlyWhereNothingCanPlay) {
  for (const std::filesystem::path& file : {AlarmSoundFile(), std::filesystem::path("/nonexistent/alarm.wav")}) {
    SCOPED_TRACE(file);
    Platform::CanberraAlarmSound sound(file);
    EXPECT_NO_THROW(sound.Play());
    EXPECT_NO_THROW(sound.Play());
  }
}

}  // namespace
}  // namespace CorvantiPellora::Tocsinet::Gui
