/*
 * Provides the helpers shared by the add-in's tests. TestEnvironment sends the runtime folder and
 * the three registry roots into a test folder through environment variables and sets the global
 * locale, restoring both when destroyed. CountingHost answers only IUnknown and counts open calls.
 * ProgramWindow records each message it receives, and EventPayload hands off to the platform's
 * test byte writer.
 */
#include "chimlet/tests/test_support.h"

#include <stdlib.h>

#include <locale>
#include <stdexcept>

#include "platform/tests/document_event_bytes.h"
#include "platform/window_messages_protocol.h"

namespace CorvantiPellora::Chimlet::Testing {

// The previous global locale is captured in the initializer, before the body replaces it.
TestEnvironment::TestEnvironment(const std::filesystem::path& folder) : previousLocale_(std::locale()) {
  ::setenv("CORVANTI_RUNTIME_DIR", (folder / "run").c_str(), 1);
  ::setenv("CORVANTI_REGISTRY_HKCU", (folder / "registry" / "hkcu").c_str(), 1);
  ::setenv("CORVANTI_REGISTRY_HKLM", (folder / "registry" / "hklm").c_str(), 1);
  ::setenv("CORVANTI_REGISTRY_HKCR", (folder / "registry" / "hkcr").c_str(), 1);
  std::locale::global(std::locale("C.UTF-8"));
}

TestEnvironment::~TestEnvironment() {
  std::locale::global(previousLocale_);
  for (const char* name :
       {"CORVANTI_RUNTIME_DIR", "CORVANTI_REGISTRY_HKCU", "CORVANTI_REGISTRY_HKLM", "CORVANTI_REGISTRY_HKCR"}) {
    ::unsetenv(name);
  }
}

HResult CountingHost::QueryInterface(const Guid& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  // Only IUnknown is accepted, and the pointer handed out is the IHost one, with a reference
  // taken.
  if (iid != IID_IUnknown) {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  *object = static_cast<IHost*>(this);
  AddRef();
  return S_OK;
}

HResult CountingHost::OpenDocument() {
  ++openCalls;
  if (onOpen) onOpen();
  return S_OK;
}

ProgramWindow::ProgramWindow()
    : endpoint_(std::make_unique<Platform::MessageEndpoint>(
          Platform::kHidenWindowClass, Platform::kHidenWindowTitle, [this](const Platform::WindowMessage& message) {
            // Every message is recorded and answered with 1.
            messages.push_back(message);
            return std::int64_t{1};
          })) {}

std::vector<std::uint8_t> EventPayload(std::int32_t event, std::u16string_view path) {
  return Platform::Testing::DocumentEventBytes(event, path);
}

}  // namespace CorvantiPellora::Chimlet::Testing
