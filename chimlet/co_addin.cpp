#include "chimlet/co_addin.h"

#include <algorithm>
#include <exception>
#include <locale>
#include <new>
#include <optional>
#include <utility>

#include "chimlet/internal/module_state.h"
#include "chimlet/open_document_mapping.h"
#include "common/text_conversion.h"
#include "platform/message_endpoint.h"
#include "platform/shared_block.h"
#include "platform/window_messages_protocol.h"

namespace CorvantiPellora::Chimlet {

const std::uint32_t MsgOpenDocument = Platform::RegisterWindowMessage(Platform::kMsgOpenDocumentName);

namespace {

// Both sides of the comparison, made alike: the program writes forward slashes, a host
// may hand over backslashes.
std::wstring ComparableForm(std::u16string_view path) {
  std::wstring text = CPCommon::Utf16ToWide(path);
  const std::locale locale;
  const auto& classification = std::use_facet<std::ctype<wchar_t>>(locale);
  for (wchar_t& character : text) {
    if (character == L'\\') character = L'/';
    character = classification.tolower(character);
  }
  return text;
}

// The path in the block: code units up to the first zero, at most kPathUnits.
std::u16string MappedPath(const Platform::SharedBlock& block) {
  const auto bytes = block.bytes();
  std::u16string path;
  for (std::size_t i = 0; i < kOpenDocumentPathUnits; ++i) {
    const auto unit = static_cast<char16_t>(std::to_integer<unsigned>(bytes[2 * i]) |
                                            std::to_integer<unsigned>(bytes[2 * i + 1]) << 8);
    if (unit == u'\0') break;
    path.push_back(unit);
  }
  return path;
}

}  // namespace

CoAddin* CoAddin::Create(IUnknown* outer) {
  try {
    return new CoAddin(outer);
  } catch (const std::exception&) {
    return nullptr;
  }
}

CoAddin::CoAddin(IUnknown* outer)
    : controllingUnknown_(outer != nullptr ? outer : static_cast<IUnknown*>(&inner_)),
      window_(std::make_unique<HidenWindow>(*this)) {
  internal::AddObject(this);
}

CoAddin::~CoAddin() {
  internal::RemoveObject(this);
  IHost* host = std::exchange(host_, nullptr);
  if (host != nullptr) host->Release();
  window_.reset();
}

HResult CoAddin::Unknown::QueryInterface(const Guid& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (iid == IID_IUnknown) {
    // Alone, the object answers IUnknown through INotify; in an aggregate, through the
    // unknown that the outer object holds.
    *object = owner_.controllingUnknown_ == this ? static_cast<void*>(static_cast<INotify*>(&owner_))
                                                 : static_cast<void*>(this);
  } else if (iid == IID_INotify) {
    *object = static_cast<INotify*>(&owner_);
  } else {
    return E_NOINTERFACE;
  }
  static_cast<IUnknown*>(*object)->AddRef();
  return S_OK;
}

std::uint32_t CoAddin::Unknown::AddRef() {
  return ++owner_.referenceCount_;
}

std::uint32_t CoAddin::Unknown::Release() {
  const std::uint32_t count = --owner_.referenceCount_;
  if (count == 0) delete &owner_;
  return count;
}

HResult CoAddin::QueryInterface(const Guid& iid, void** object) {
  return controllingUnknown_->QueryInterface(iid, object);
}

std::uint32_t CoAddin::AddRef() {
  return controllingUnknown_->AddRef();
}

std::uint32_t CoAddin::Release() {
  return controllingUnknown_->Release();
}

HResult CoAddin::GetTypeInfoCount(std::uint32_t* /*count*/) {
  return E_NOTIMPL;
}

HResult CoAddin::GetTypeInfo(std::uint32_t /*index*/, std::uint32_t /*locale*/, ITypeInfo** /*typeInfo*/) {
  return E_NOTIMPL;
}

HResult CoAddin::GetIDsOfNames(const Guid& /*iid*/, char16_t** /*names*/, std::uint32_t /*nameCount*/,
                               std::uint32_t /*locale*/, std::int32_t* /*dispatchIds*/) {
  return E_NOTIMPL;
}

HResult CoAddin::Invoke(std::int32_t /*dispatchId*/, const Guid& /*iid*/, std::uint32_t /*locale*/,
                        std::uint16_t /*flags*/, DispatchParameters* /*parameters*/, DispatchVariant* /*result*/,
                        DispatchExceptionInfo* /*exceptionInfo*/, std::uint32_t* /*argumentError*/) {
  return E_NOTIMPL;
}

HResult CoAddin::SetHost(IHost* host) {
  try {
    if (host != nullptr) host->AddRef();
    // Replaced before the old one is released: its Release may call back in.
    IHost* previous = std::exchange(host_, host);
    if (previous != nullptr) previous->Release();
  } catch (...) {
  }
  return S_OK;
}

HResult CoAddin::ReleaseHost() {
  try {
    IHost* previous = std::exchange(host_, nullptr);
    if (previous != nullptr) previous->Release();
  } catch (...) {
  }
  return S_OK;
}

HResult CoAddin::OnDeactivate() {
  rememberedDocument_.clear();
  return S_OK;
}

HResult CoAddin::OnActivate(Bstr path) {
  try {
    rememberedDocument_.assign(StringView(path));
    PostDocumentEvent(static_cast<std::int32_t>(Platform::DocumentEvent::kActivated), StringView(path));
  } catch (...) {
  }
  return S_OK;
}

HResult CoAddin::OnClose(Bstr path) {
  try {
    rememberedDocument_.clear();
    PostDocumentEvent(static_cast<std::int32_t>(Platform::DocumentEvent::kClosed), StringView(path));
  } catch (...) {
  }
  return S_OK;
}

HResult CoAddin::OnSave(Bstr path) {
  try {
    PostDocumentEvent(static_cast<std::int32_t>(Platform::DocumentEvent::kSaved), StringView(path));
  } catch (...) {
  }
  return S_OK;
}

HResult CoAddin::OnNotify7(std::int32_t /*value*/) {
  return S_OK;
}

HResult CoAddin::OnNotify8(std::int32_t /*value*/) {
  return S_OK;
}

HResult CoAddin::OnNotify9(std::int32_t /*first*/, std::int32_t /*second*/, std::int32_t /*third*/,
                           std::int32_t /*fourth*/) {
  return S_OK;
}

HResult CoAddin::OnNotify10(std::int32_t /*first*/, std::int32_t /*second*/) {
  return S_OK;
}

HResult CoAddin::OnNotify11(std::int32_t /*first*/, std::int32_t /*second*/, std::int32_t /*third*/) {
  return S_OK;
}

HResult CoAddin::OnNotify12(std::int32_t /*first*/, std::int32_t /*second*/, std::int32_t /*third*/) {
  return S_OK;
}

void CoAddin::PostDocumentEvent(std::int32_t event, std::u16string_view path) {
  try {
    if (path.empty()) return;
    const std::optional<Platform::DocumentEventData> data = Platform::DocumentEventData::Make(event, path);
    if (!data) return;
    const std::optional<std::filesystem::path> window =
        Platform::FindEndpoint(Platform::kHidenWindowClass, Platform::kHidenWindowTitle);
    if (!window) return;
    Platform::WindowMessage message;
    message.message = Platform::WM_COPYDATA;
    message.dwData = 0;
    message.data = data->ToBytes();
    // The program's answer tells nothing the host could act on. A program too busy to
    // answer within the limit still has the whole request waiting in its window, and
    // reads the document once it is free; the host is not held longer.
    Platform::SendMessageTimeout(*window, message, Platform::DefaultSendTimeout());
  } catch (...) {
  }
}

bool CoAddin::IsHostDocument() {
  if (rememberedDocument_.empty()) return false;
  try {
    const Platform::SharedBlock block = Platform::SharedBlock::Open(
        kOpenDocumentMappingName, kOpenDocumentMappingSize, Platform::SharedBlock::Access::kRead);
    const std::u16string mapped = MappedPath(block);
    if (mapped.empty()) return false;
    return ComparableForm(mapped) == ComparableForm(rememberedDocument_);
  } catch (...) {
    return false;
  }
}

bool CoAddin::HandleOpenRequest() {
  try {
    if (!IsHostDocument()) return false;
    // The request counts as taken even when no host is there to be asked, and whatever
    // the host makes of it.
    if (host_ != nullptr) {
      try {
        host_->OpenDocument();
      } catch (...) {
      }
    }
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace CorvantiPellora::Chimlet
