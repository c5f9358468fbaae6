// The WM_COPYDATA payload of the add-in's document events, through the window's
// message map; there is no application, so a well-formed event of kind 2 or 3 ends
// at the check for one.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/window_messages.h"
#include "vigilor/hiden_window.h"

using namespace CorvantiPellora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static HidenWindow window;
  Platform::WindowMessage message;
  message.message = Platform::WM_COPYDATA;
  message.data.assign(data, data + size);
  window.WindowProc(message);
  const Platform::CopyDataRecord record{0, static_cast<std::uint32_t>(size), data};
  window.OnCopyData(0, &record);
  return 0;
}
