#include "tools/stand_in_host/stand_in_host.h"

#include <utility>

namespace CorvantiPellora::StandInHost {

using Chimlet::E_NOINTERFACE;
using Chimlet::E_NOTIMPL;
using Chimlet::E_POINTER;
using Chimlet::S_OK;

StandInHost::StandInHost(std::function<void(const std::string&)> print, OnOpen onOpen)
    : print_(std::move(print)), onOpen_(onOpen) {}

Chimlet::HResult StandInHost::QueryInterface(const Chimlet::Guid& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  // Any other interface id clears the out pointer, so the caller never keeps a stale value.
  if (iid != Chimlet::IID_IUnknown && iid != Chimlet::IID_IDispatch) {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  *object = static_cast<Chimlet::IHost*>(this);
  // The pointer handed out is counted, since the caller will later release it.
  AddRef();
  return S_OK;
}

std::uint32_t StandInHost::AddRef() {
  return static_cast<std::uint32_t>(++references_);
}

std::uint32_t StandInHost::Release() {
  // Reaching zero deletes nothing; the owner keeps the object alive.
  return static_cast<std::uint32_t>(--references_);
}

Chimlet::HResult StandInHost::GetTypeInfoCount(std::uint32_t*) { return E_NOTIMPL; }
Chimlet::HResult StandInHost::GetTypeInfo(std::uint32_t, std::uint32_t, Chimlet::ITypeInfo**) { return E_NOTIMPL; }
Chimlet::HResult StandInHost::GetIDsOfNames(const Chimlet::Guid&, char16_t**, std::uint32_t, std::uint32_t,
                                            std::int32_t*) {
  return E_NOTIMPL;
}
Chimlet::HResult StandInHost::Invoke(std::int32_t, const Chimlet::Guid&, std::uint32_t, std::uint16_t,
                                     Chimlet::DispatchParameters*, Chimlet::DispatchVariant*,
                                     Chimlet::DispatchExceptionInfo*, std::uint32_t*) {
  return E_NOTIMPL;
}
Chimlet::HResult StandInHost::HostOperation7() { return E_NOTIMPL; }
Chimlet::HResult StandInHost::HostOperation8() { return E_NOTIMPL; }
Chimlet::HResult StandInHost::HostOperation9() { return E_NOTIMPL; }
Chimlet::HResult StandInHost::HostOperation10() { return E_NOTIMPL; }
Chimlet::HResult StandInHost::HostOperation11() { return E_NOTIMPL; }
Chimlet::HResult StandInHost::HostOperation12() { return E_NOTIMPL; }
Chimlet::HResult StandInHost::HostOperation13() { return E_NOTIMPL; }
Chimlet::HResult StandInHost::HostOperation14() { return E_NOTIMPL; }

Chimlet::HResult StandInHost::OpenDocument() {
  // The call is counted and printed before any callback, so the line appears even when the add-in
  // is not told; the first call prints "open-document 1".
  ++openCalls_;
  print_("open-document " + std::to_string(openCalls_));
  if (addin_ != nullptr && !currentDocument_.empty() && onOpen_ != OnOpen::kNone) {
    // The path is copied into a fresh string for this one call and freed right after it, so the
    // add-in cannot use it once the call returns.
    const Chimlet::Bstr path = Chimlet::AllocString(currentDocument_);
    if (onOpen_ == OnOpen::kActivate) {
      addin_->OnActivate(path);
    } else {
      addin_->OnSave(path);
    }
    Chimlet::FreeString(path);
  }
  return S_OK;
}

}  // namespace CorvantiPellora::StandInHost
