#pragma once

#include <cstdint>
#include <memory>

#include "platform/message_endpoint.h"
#include "platform/window_messages.h"

namespace CorvantiPellora::Chimlet {

class CoAddin;

// The add-in object's hidden window: an endpoint of class kAddinWindowClass with no
// title, which the alarm program finds by its class and asks with MsgOpenDocument.
// It belongs to the thread that creates it (the host's), which serves it by polling
// Descriptor and calling Dispatch.
class HidenWindow {
 public:
  using WindowMessage = Platform::WindowMessage;

  // Creates the window in the runtime folder. A window that cannot be created is not
  // reported: the object works on without it and no open request reaches it.
  explicit HidenWindow(CoAddin& owner);
  HidenWindow(const HidenWindow&) = delete;
  HidenWindow& operator=(const HidenWindow&) = delete;
  virtual ~HidenWindow();

  // Readable when Dispatch has messages to handle; -1 without a window.
  int Descriptor() const;
  // Handles the messages that are ready without blocking; never throws.
  void Dispatch() noexcept;
  // Where the alarm program finds this window; empty without a window.
  std::filesystem::path Address() const;

  // MsgOpenDocument: 1 when the owner took the request, else 0; every other message
  // answers 0. wParam and lParam are not used.
  std::int64_t WindowProc(const WindowMessage& message);

 private:
  CoAddin& owner_;
  std::unique_ptr<Platform::MessageEndpoint> endpoint_;
};

}  // namespace CorvantiPellora::Chimlet
