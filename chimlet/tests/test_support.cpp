#include "chimlet/tests/test_support.h"

#include <stdlib.h>

#include <locale>
#include <stdexcept>

#include "platform/window_messages_protocol.h"

namespace CorvantiPellora::Chimlet::Testing {

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "chimlet-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code error;
  std::filesystem::remove_all(path_, error);
}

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
            messages.push_back(message);
            return std::int64_t{1};
          })) {}

std::vector<std::uint8_t> EventPayload(std::int32_t event, std::u16string_view path) {
  std::vector<std::uint8_t> bytes;
  const auto number = static_cast<std::uint32_t>(event);
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(number >> shift));
  for (const char16_t unit : path) {
    bytes.push_back(static_cast<std::uint8_t>(unit));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  bytes.resize(524, 0);
  return bytes;
}

}  // namespace CorvantiPellora::Chimlet::Testing
