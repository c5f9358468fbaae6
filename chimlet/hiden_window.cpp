/*
 * Wraps a platform message endpoint as the add-in's hidden window, routing every message it
 * receives to WindowProc, which passes only MsgOpenDocument on to the owning CoAddin. When the
 * endpoint could not be made, Descriptor, Dispatch and Address answer -1, nothing and an empty
 * path.
 */
#include "chimlet/hiden_window.h"

#include <exception>

#include "chimlet/co_addin.h"
#include "platform/window_messages_protocol.h"

namespace CorvantiPellora::Chimlet {

HidenWindow::HidenWindow(CoAddin& owner) : owner_(owner) {
  try {
    endpoint_ = std::make_unique<Platform::MessageEndpoint>(
        Platform::kAddinWindowClass, std::wstring(),
        [this](const WindowMessage& message) { return WindowProc(message); });
  } catch (const std::exception&) {
    // The runtime folder is unusable or the socket cannot be made: no open requests.
  }
}

HidenWindow::~HidenWindow() = default;

int HidenWindow::Descriptor() const {
  return endpoint_ ? endpoint_->Descriptor() : -1;
}

void HidenWindow::Dispatch() noexcept {
  try {
    if (endpoint_) endpoint_->Dispatch();
  } catch (...) {
  }
}

std::filesystem::path HidenWindow::Address() const {
  return endpoint_ ? endpoint_->Address() : std::filesystem::path();
}

std::int64_t HidenWindow::WindowProc(const WindowMessage& message) {
  // The zero check keeps an unnumbered MsgOpenDocument from matching a message whose number is 0.
  if (message.message != MsgOpenDocument || MsgOpenDocument == 0) return 0;
  return owner_.HandleOpenRequest() ? 1 : 0;
}

}  // namespace CorvantiPellora::Chimlet
