#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/message_endpoint.h"
#include "platform/named_lock.h"
#include "platform/window_messages.h"

// The registered messages of the alarm program, numbered during static initialisation
// from the names in platform/window_messages_protocol.h.
extern const std::uint32_t MsgOpenDocument;
extern const std::uint32_t MsgQuit;
extern const std::uint32_t MsgProxySettingsChanged;

// The alarm program's mailbox for other processes: an endpoint of class
// kHidenWindowClass and title kHidenWindowTitle. The host add-in sends it document
// events (WM_COPYDATA), a second start of the program WM_USER, other programs MsgQuit
// and MsgProxySettingsChanged. Only processes of the same user reach it, and every
// message below is served for them.
//
// Threads: everything runs on the thread that serves the window, the user-interface
// thread (served by descriptor), or for tests and headless use the window's own
// thread; the functions handed in are set before Initialize.
class HidenWindow {
 public:
  using MessageEndpoint = CorvantiPellora::Platform::MessageEndpoint;
  using WindowMessage = CorvantiPellora::Platform::WindowMessage;
  using CopyDataRecord = CorvantiPellora::Platform::CopyDataRecord;

  HidenWindow();
  HidenWindow(const HidenWindow&) = delete;
  HidenWindow& operator=(const HidenWindow&) = delete;
  // Destroys the window as Close does.
  ~HidenWindow();

  // What the messages ask of the program; each may stay empty, and then the message
  // does nothing. Unless replaced, a proxy-settings change builds the SMS component
  // when it is not there yet and has it read proxy_settings.xml again.
  void SetShowMainWindow(std::function<void()> showMainWindow);  // in its normal state
  void SetQuit(std::function<void()> quit);                      // end the main loop, exit code 0
  void SetProxySettingsChanged(std::function<void()> proxySettingsChanged);

  // Creates the window in folder (the runtime folder when empty). A window that cannot
  // be created is not reported: the program works on without it, and false tells a
  // caller that wants to know. Called once.
  bool Initialize(MessageEndpoint::Serving serving = MessageEndpoint::Serving::kByDescriptor,
                  const std::filesystem::path& folder = {});
  // Why the last Initialize made no window, in the system's words; empty otherwise.
  const std::string& failure() const { return failure_; }
  // Kept while the window is open: what tells a new start that this program runs.
  void KeepInstanceLock(CorvantiPellora::Platform::NamedLock lock);
  // Takes the window away, then releases the instance lock, at once: from here on no
  // message reaches this program and a new start runs. Descriptor is -1 afterwards, so
  // whatever polls it stops first. Safe to call again.
  void Close();

  // Readable when Dispatch has messages to handle; -1 without a window or when the
  // window serves itself.
  int Descriptor() const;
  // Handles the messages that are ready, without blocking.
  void Dispatch();

  // The message map: WM_COPYDATA, WM_USER, MsgQuit, MsgProxySettingsChanged; every
  // other message answers 0.
  std::int64_t WindowProc(const WindowMessage& message);

  // A document event of the add-in (DocumentEventData): events 0 and 1 are taken
  // (TRUE) and ignored; for 2 and 3 the document is read again into the engine of the
  // live CTocsinetApp, TRUE once read. FALSE: no record or data, a size other than
  // exactly 524 bytes, another event, a path that does not name a regular file (a
  // named pipe or a device would block the reader and its sender), a document that
  // cannot be read (the engine keeps what it had), or no application.
  bool OnCopyData(std::uint64_t senderWindow, const CopyDataRecord* record);
  // The others ignore wParam and lParam and answer 0; a failure of the function handed
  // in is swallowed, so the next message tries again.
  std::int64_t OnShowMainWindow(std::uint64_t wParam, std::int64_t lParam);
  std::int64_t OnQuit(std::uint64_t wParam, std::int64_t lParam);
  std::int64_t OnProxySettingsChanged(std::uint64_t wParam, std::int64_t lParam);

 private:
  std::function<void()> showMainWindow_;
  std::function<void()> quit_;
  std::function<void()> proxySettingsChanged_;
  std::unique_ptr<MessageEndpoint> endpoint_;
  std::string failure_;
  std::optional<CorvantiPellora::Platform::NamedLock> instanceLock_;
};
