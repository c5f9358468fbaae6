// The two e-mail settings files; the first byte picks the record, the rest is the
// file. Both readers take any content without throwing.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "postvane/settings/email_queue_settings_ctx.h"
#include "postvane/settings/email_settings_ctx.h"
#include "postvane/settings/settings_files.h"

using namespace CorvantiPellora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool queue = (data[0] & 1) != 0;
  const auto path = Fuzz::WriteScratchFile(queue ? "email_queue_settings.xml" : "email_settings.xml",
                                           data + 1, size - 1);
  if (queue) {
    Postvane::EmailQueueSettingsCtx settings;
    Postvane::LoadSettingsFile(path, settings);
  } else {
    Postvane::EmailSettingsCtx settings;
    Postvane::LoadSettingsFile(path, settings);
  }
  return 0;
}
