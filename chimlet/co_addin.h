#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "chimlet/chimlet.h"
#include "chimlet/hiden_window.h"

namespace CorvantiPellora::Chimlet {

// The number of the registered message with which the alarm program asks the add-in's
// windows to open a document; numbered when the module is loaded.
extern const std::uint32_t MsgOpenDocument;

// The add-in object: the host's INotify. It passes the host's document events to the
// alarm program's hidden window and answers the program's open requests through a
// hidden window of its own.
//
// Threads: apartment model. The host creates the object and calls it, and serves its
// window, on one thread; nothing is locked and the reference count is not atomic.
// Sending an event waits for the program's answer within the messaging layer's time
// limit, serving this thread's windows meanwhile, so an open request that arrives
// during the wait (and a host that reports an event from inside OpenDocument) is
// handled at once instead of deadlocking.
//
// Errors: no operation lets an exception out; every INotify operation answers S_OK.
class CoAddin final : public INotify {
 public:
  // Made through Create only: the object lives as long as its references.
  CoAddin(const CoAddin&) = delete;
  CoAddin& operator=(const CoAddin&) = delete;

  // A new object with no reference yet, or null when memory ran out. outer is the
  // controlling unknown of an aggregate, or null.
  static CoAddin* Create(IUnknown* outer);
  // The object's own unknown: the one to hand out (and count on) for a new object,
  // which takes part in an aggregate through it.
  IUnknown* InnerUnknown() noexcept { return &inner_; }

  // IUnknown, delegated to the controlling unknown.
  HResult QueryInterface(const Guid& iid, void** object) override;
  std::uint32_t AddRef() override;
  std::uint32_t Release() override;

  // IDispatch: no late binding (there is no type information to bind through).
  HResult GetTypeInfoCount(std::uint32_t* count) override;
  HResult GetTypeInfo(std::uint32_t index, std::uint32_t locale, ITypeInfo** typeInfo) override;
  HResult GetIDsOfNames(const Guid& iid, char16_t** names, std::uint32_t nameCount, std::uint32_t locale,
                        std::int32_t* dispatchIds) override;
  HResult Invoke(std::int32_t dispatchId, const Guid& iid, std::uint32_t locale, std::uint16_t flags,
                 DispatchParameters* parameters, DispatchVariant* result, DispatchExceptionInfo* exceptionInfo,
                 std::uint32_t* argumentError) override;

  // INotify: see chimlet/chimlet.h.
  HResult SetHost(IHost* host) override;
  HResult ReleaseHost() override;
  HResult OnDeactivate() override;
  HResult OnActivate(Bstr path) override;
  HResult OnClose(Bstr path) override;
  HResult OnSave(Bstr path) override;
  HResult OnNotify7(std::int32_t value) override;
  HResult OnNotify8(std::int32_t value) override;
  HResult OnNotify9(std::int32_t first, std::int32_t second, std::int32_t third, std::int32_t fourth) override;
  HResult OnNotify10(std::int32_t first, std::int32_t second) override;
  HResult OnNotify11(std::int32_t first, std::int32_t second, std::int32_t third) override;
  HResult OnNotify12(std::int32_t first, std::int32_t second, std::int32_t third) override;

  // Sends one document event to the alarm program's hidden window and waits for its
  // answer (which is not used). Nothing is sent for an empty path, for a path that does
  // not fit the payload (259 UTF-16 code units at most, no zero inside: a cut path would
  // name another file), or when the program's window is not found.
  void PostDocumentEvent(std::int32_t event, std::u16string_view path);
  // Whether the path of the open-document block is the remembered document, compared
  // whole after making "\" and "/" alike and lower-casing through the global locale.
  // False without a remembered document, without the block, or for an empty path.
  bool IsHostDocument();
  // The answer to MsgOpenDocument: IsHostDocument; when true, the host (if one is set)
  // is asked to open its document, and the request counts as taken either way.
  bool HandleOpenRequest();

  // The hidden window; it may have failed to come up (Descriptor -1).
  HidenWindow& Window() noexcept { return *window_; }
  const std::u16string& RememberedDocument() const noexcept { return rememberedDocument_; }

 private:
  // The non-delegating unknown that owns the reference count.
  class Unknown final : public IUnknown {
   public:
    explicit Unknown(CoAddin& owner) : owner_(owner) {}
    HResult QueryInterface(const Guid& iid, void** object) override;
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;

   private:
    CoAddin& owner_;
  };

  explicit CoAddin(IUnknown* outer);
  ~CoAddin();

  Unknown inner_{*this};
  std::uint32_t referenceCount_ = 0;
  IUnknown* const controllingUnknown_;
  std::u16string rememberedDocument_;
  IHost* host_ = nullptr;
  std::unique_ptr<HidenWindow> window_;
};

}  // namespace CorvantiPellora::Chimlet
