#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <locale>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "chimlet/chimlet.h"
#include "common/tests/temp_folder.h"
#include "platform/message_endpoint.h"

namespace CorvantiPellora::Chimlet::Testing {

using CPCommon::Testing::TempFolder;

// Points the runtime folder and the registry roots into folder for the test's life
// (children inherit them), and sets the global locale to C.UTF-8 as a host does.
class TestEnvironment {
 public:
  explicit TestEnvironment(const std::filesystem::path& folder);
  TestEnvironment(const TestEnvironment&) = delete;
  TestEnvironment& operator=(const TestEnvironment&) = delete;
  ~TestEnvironment();

 private:
  std::locale previousLocale_;
};

// A host interface that counts the references others hold on it and its open calls.
class CountingHost final : public IHost {
 public:
  HResult QueryInterface(const Guid& iid, void** object) override;
  std::uint32_t AddRef() override { return ++references; }
  std::uint32_t Release() override { return --references; }
  HResult GetTypeInfoCount(std::uint32_t*) override { return E_NOTIMPL; }
  HResult GetTypeInfo(std::uint32_t, std::uint32_t, ITypeInfo**) override { return E_NOTIMPL; }
  HResult GetIDsOfNames(const Guid&, char16_t**, std::uint32_t, std::uint32_t, std::int32_t*) override {
    return E_NOTIMPL;
  }
  HResult Invoke(std::int32_t, const Guid&, std::uint32_t, std::uint16_t, DispatchParameters*, DispatchVariant*,
                 DispatchExceptionInfo*, std::uint32_t*) override {
    return E_NOTIMPL;
  }
  HResult HostOperation7() override { return E_NOTIMPL; }
  HResult HostOperation8() override { return E_NOTIMPL; }
  HResult HostOperation9() override { return E_NOTIMPL; }
  HResult HostOperation10() override { return E_NOTIMPL; }
  HResult HostOperation11() override { return E_NOTIMPL; }
  HResult HostOperation12() override { return E_NOTIMPL; }
  HResult HostOperation13() override { return E_NOTIMPL; }
  HResult HostOperation14() override { return E_NOTIMPL; }
  HResult OpenDocument() override;

  // Runs inside OpenDocument, when set.
  std::function<void()> onOpen;
  std::int64_t references = 0;
  int openCalls = 0;
};

// A Bstr that frees itself.
class ScopedBstr {
 public:
  explicit ScopedBstr(std::u16string_view text) : text_(AllocString(text)) {}
  ScopedBstr(const ScopedBstr&) = delete;
  ScopedBstr& operator=(const ScopedBstr&) = delete;
  ~ScopedBstr() { FreeString(text_); }
  Bstr get() const { return text_; }

 private:
  Bstr text_;
};

// The alarm program's hidden window as the add-in sees it, recording every message
// and answering 1; served by the thread that makes it, which is the add-in's in a
// test, so the add-in's waiting sends serve it.
class ProgramWindow {
 public:
  ProgramWindow();
  std::vector<Platform::WindowMessage> messages;

 private:
  std::unique_ptr<Platform::MessageEndpoint> endpoint_;
};

// The add-in's document event, written from its layout: the event, then the path's
// code units, both little-endian, zero-filled to 524 bytes.
std::vector<std::uint8_t> EventPayload(std::int32_t event, std::u16string_view path);

}  // namespace CorvantiPellora::Chimlet::Testing
