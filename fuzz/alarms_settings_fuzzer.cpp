// alarms_settings.xml, which the reader takes from any content without throwing.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "vigilor/alarms_manager.h"
#include "vigilor/alarms_settings_file.h"
#include "vigilor/settings_ctx.h"

using namespace CorvantiPellora;

// Writes the input as alarms_settings.xml in the scratch folder and reads it into fresh output
// objects; the results are discarded.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Tocsinet::PathList files;
  Tocsinet::SettingsCtx settings;
  Tocsinet::AlarmIdSet ignored;
  Tocsinet::AlarmsSettingsFile::Read(Fuzz::WriteScratchFile("alarms_settings.xml", data, size), files,
                                     settings, ignored);
  return 0;
}
