#include "platform/alarm_sound.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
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

// Where no sound device answers, the user reads one line in the program's own words
// and none of ALSA's. The child process chooses ALSA with an empty configuration, so
// no machine has a device for it.
TEST(AlarmSoundTest, WithoutADeviceItSaysSoOnceAndAlsaStaysQuiet) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("cp-sound-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path config = folder / "asound.conf";
  std::ofstream(config).put('\n');
  const struct {
    std::filesystem::path file;
    std::string told;
  } cases[] = {
      {AlarmSoundFile(), "alarm_window_test: the alarm sound is off: no sound device answers ("},
      {folder / "absent.wav",
       "alarm_window_test: the alarm sound is off: its file " + (folder / "absent.wav").string() +
           " cannot be read\n"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.file);
    const std::filesystem::path errors = folder / "errors.txt";
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      setenv("CANBERRA_DRIVER", "alsa", 1);
      setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
      const int descriptor = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (descriptor < 0 || ::dup2(descriptor, STDERR_FILENO) < 0) _exit(2);
      {
        Platform::CanberraAlarmSound sound(test.file);
        for (int i = 0; i < 3; ++i) sound.Play();
      }
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream in(errors);
    const std::string told((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(told.starts_with(test.told)) << told;
    EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace CorvantiPellora::Tocsinet::Gui
