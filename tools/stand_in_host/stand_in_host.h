#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "chimlet/chimlet.h"

namespace CorvantiPellora::StandInHost {

// The host's own interface as the stand-in hands it to the add-in. It counts the
// references others hold on it and the open-document calls. OpenDocument brings the
// current document to the front and tells the add-in so (kActivate: the document is
// made current again), or saves it (kSave), or does nothing more (kNone); the first
// two make the add-in send an event while the alarm program still waits for its
// answer. Lives on the host's thread; not deleted through its references.
class StandInHost final : public Chimlet::IHost {
 public:
  using HResult = Chimlet::HResult;
  enum class OnOpen { kActivate, kSave, kNone };

  // print takes one line of output.
  StandInHost(std::function<void(const std::string&)> print, OnOpen onOpen);

  void SetAddin(Chimlet::INotify* addin) { addin_ = addin; }
  // The document the host shows now; empty for none.
  void SetCurrentDocument(std::u16string path) { currentDocument_ = std::move(path); }

  std::int64_t references() const { return references_; }
  int openCalls() const { return openCalls_; }

  HResult QueryInterface(const Chimlet::Guid& iid, void** object) override;
  std::uint32_t AddRef() override;
  std::uint32_t Release() override;
  HResult GetTypeInfoCount(std::uint32_t* count) override;
  HResult GetTypeInfo(std::uint32_t index, std::uint32_t locale, Chimlet::ITypeInfo** typeInfo) override;
  HResult GetIDsOfNames(const Chimlet::Guid& iid, char16_t** names, std::uint32_t nameCount, std::uint32_t locale,
                        std::int32_t* dispatchIds) override;
  HResult Invoke(std::int32_t dispatchId, const Chimlet::Guid& iid, std::uint32_t locale, std::uint16_t flags,
                 Chimlet::DispatchParameters* parameters, Chimlet::DispatchVariant* result,
                 Chimlet::DispatchExceptionInfo* exceptionInfo, std::uint32_t* argumentError) override;
  HResult HostOperation7() override;
  HResult HostOperation8() override;
  HResult HostOperation9() override;
  HResult HostOperation10() override;
  HResult HostOperation11() override;
  HResult HostOperation12() override;
  HResult HostOperation13() override;
  HResult HostOperation14() override;
  HResult OpenDocument() override;

 private:
  std::function<void(const std::string&)> print_;
  const OnOpen onOpen_;
  Chimlet::INotify* addin_ = nullptr;
  std::u16string currentDocument_;
  std::int64_t references_ = 0;
  int openCalls_ = 0;
};

}  // namespace CorvantiPellora::StandInHost
