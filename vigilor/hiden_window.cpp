#include "vigilor/hiden_window.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <string>

#include "common/text_conversion.h"
#include "common/vigilor_exception.h"
#include "platform/document_protocol.h"
#include "platform/window_messages_protocol.h"
#include "vigilor/document_key.h"
#include "vigilor/sms_alarm_sync.h"
#include "vigilor/tocsinet_app.h"

namespace Platform = CorvantiPellora::Platform;
namespace Tocsinet = CorvantiPellora::Tocsinet;

const std::uint32_t MsgOpenDocument = Platform::RegisterWindowMessage(Platform::kMsgOpenDocumentName);
const std::uint32_t MsgQuit = Platform::RegisterWindowMessage(Platform::kMsgQuitName);
const std::uint32_t MsgProxySettingsChanged = Platform::RegisterWindowMessage(Platform::kMsgProxySettingsChangedName);

namespace {

// Calls what the program handed in; the sender only ever sees 0.
std::int64_t CallQuietly(const std::function<void()>& action) {
  if (!action) return 0;
  try {
    action();
  } catch (const std::exception&) {
  } catch (...) {
  }
  return 0;
}

bool ReadDocument(const std::wstring& path) {
  Tocsinet::CTocsinetApp* app = Tocsinet::CTocsinetApp::Instance();
  if (app == nullptr) return false;
  // Another program names the path, and may swap what it names at any moment: it is
  // opened first, without waiting (a FIFO or a device behind it would hold this
  // thread) and without becoming our terminal, and the check is made on what was
  // opened. Links are followed: a link to a document is a document. The container
  // opens the path again in the same way and reads only a regular file it checked.
  const int descriptor =
      ::open(Tocsinet::KeyPath(path).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) return false;
  struct stat state {};
  const bool regular = ::fstat(descriptor, &state) == 0 && S_ISREG(state.st_mode);
  ::close(descriptor);
  if (!regular) return false;
  try {
    app->OnFileSaved(path);
    return true;
  } catch (const Tocsinet::VigilorException&) {
    return false;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

HidenWindow::HidenWindow()
    : proxySettingsChanged_([] { CorvantiPellora::Tocsinet::SmsAlarmSync::Instance().ApplyProxySettings(); }) {}
HidenWindow::~HidenWindow() { Close(); }

void HidenWindow::KeepInstanceLock(Platform::NamedLock lock) {
  instanceLock_.emplace(std::move(lock));
}

void HidenWindow::Close() {
  // The endpoint first: a start that takes the lock must find no window to tell.
  endpoint_.reset();
  instanceLock_.reset();
}

void HidenWindow::SetShowMainWindow(std::function<void()> showMainWindow) {
  showMainWindow_ = std::move(showMainWindow);
}

void HidenWindow::SetQuit(std::function<void()> quit) {
  quit_ = std::move(quit);
}

void HidenWindow::SetProxySettingsChanged(std::function<void()> proxySettingsChanged) {
  proxySettingsChanged_ = std::move(proxySettingsChanged);
}

bool HidenWindow::Initialize(MessageEndpoint::Serving serving, const std::filesystem::path& folder) {
  try {
    endpoint_ = std::make_unique<MessageEndpoint>(
        Platform::kHidenWindowClass, Platform::kHidenWindowTitle,
        [this](const WindowMessage& message) { return WindowProc(message); }, serving, folder);
    failure_.clear();
    return true;
  } catch (const std::exception& error) {
    failure_ = error.what();
    return false;
  }
}

int HidenWindow::Descriptor() const {
  return endpoint_ ? endpoint_->Descriptor() : -1;
}

void HidenWindow::Dispatch() {
  if (endpoint_) endpoint_->Dispatch();
}

std::int64_t HidenWindow::WindowProc(const WindowMessage& message) {
  if (message.message == Platform::WM_COPYDATA) {
    const CopyDataRecord record = Platform::CopyDataOf(message);
    return OnCopyData(message.wParam, &record) ? 1 : 0;
  }
  if (message.message == Platform::WM_USER) return OnShowMainWindow(message.wParam, message.lParam);
  if (message.message == MsgQuit) return OnQuit(message.wParam, message.lParam);
  if (message.message == MsgProxySettingsChanged) return OnProxySettingsChanged(message.wParam, message.lParam);
  return 0;
}

bool HidenWindow::OnCopyData(std::uint64_t /*senderWindow*/, const CopyDataRecord* record) {
  if (record == nullptr || record->lpData == nullptr || record->cbData != Platform::DocumentEventData::kSize) {
    return false;
  }
  // dwData is not examined: the add-in always sends 0.
  const Platform::DocumentEventData data = Platform::DocumentEventData::FromBytes(record->lpData);
  switch (static_cast<Platform::DocumentEvent>(data.event)) {
    case Platform::DocumentEvent::kNone:
    case Platform::DocumentEvent::kActivated:
      return true;
    case Platform::DocumentEvent::kClosed:
    case Platform::DocumentEvent::kSaved:
      return ReadDocument(CorvantiPellora::CPCommon::Utf16ToWide(data.PathText()));
    default:
      return false;
  }
}

std::int64_t HidenWindow::OnShowMainWindow(std::uint64_t /*wParam*/, std::int64_t /*lParam*/) {
  return CallQuietly(showMainWindow_);
}

std::int64_t HidenWindow::OnQuit(std::uint64_t /*wParam*/, std::int64_t /*lParam*/) {
  return CallQuietly(quit_);
}

std::int64_t HidenWindow::OnProxySettingsChanged(std::uint64_t /*wParam*/, std::int64_t /*lParam*/) {
  return CallQuietly(proxySettingsChanged_);
}
