#pragma once

// The contract between a host and libChimlet.so: the add-in is an in-process server in
// the component object layout. Interfaces are abstract classes without data or
// destructors in their tables, so that each table holds exactly the operations below,
// in this order, starting at slot 0; results are 32-bit codes; strings are counted
// UTF-16 strings (Bstr). A host includes this header only.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/guid.h"

namespace CorvantiPellora::Chimlet {

using Guid = CPCommon::Guid;
using HResult = std::int32_t;

inline constexpr HResult S_OK = 0;
inline constexpr HResult S_FALSE = 1;
inline constexpr HResult E_NOTIMPL = static_cast<HResult>(0x80004001);
inline constexpr HResult E_NOINTERFACE = static_cast<HResult>(0x80004002);
inline constexpr HResult E_POINTER = static_cast<HResult>(0x80004003);
inline constexpr HResult E_UNEXPECTED = static_cast<HResult>(0x8000FFFF);
inline constexpr HResult E_OUTOFMEMORY = static_cast<HResult>(0x8007000E);
inline constexpr HResult E_INVALIDARG = static_cast<HResult>(0x80070057);
inline constexpr HResult CLASS_E_NOAGGREGATION = static_cast<HResult>(0x80040110);
inline constexpr HResult CLASS_E_CLASSNOTAVAILABLE = static_cast<HResult>(0x80040111);

// A system error code (a registry status) as a result.
constexpr HResult HResultFromWin32(std::int32_t code) {
  return code <= 0 ? code : static_cast<HResult>((static_cast<std::uint32_t>(code) & 0xFFFF) | 0x80070000u);
}

inline constexpr Guid IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr Guid IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr Guid IID_IDispatch{0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {9C36EE5B-2D49-48EC-8ADE-47C4312040D1}
inline constexpr Guid IID_INotify{0x9C36EE5B, 0x2D49, 0x48EC, {0x8A, 0xDE, 0x47, 0xC4, 0x31, 0x20, 0x40, 0xD1}};
// {84297B4F-5ABF-42A2-902C-DC1A593F85F5}: described for the class, never answered.
inline constexpr Guid IID_ICoAddin{0x84297B4F, 0x5ABF, 0x42A2, {0x90, 0x2C, 0xDC, 0x1A, 0x59, 0x3F, 0x85, 0xF5}};
// {F29C461C-6F0E-4CF9-B290-997F4000528A}
inline constexpr Guid CLSID_CoAddin{0xF29C461C, 0x6F0E, 0x4CF9, {0xB2, 0x90, 0x99, 0x7F, 0x40, 0x00, 0x52, 0x8A}};
// {F1902E8C-8D09-4D09-9944-A453018C3D17}
inline constexpr Guid LIBID_ChimletLib{0xF1902E8C, 0x8D09, 0x4D09, {0x99, 0x44, 0xA4, 0x53, 0x01, 0x8C, 0x3D, 0x17}};

// A counted UTF-16 string: the pointer is to the first code unit; the 32-bit byte count
// sits in the four bytes before it and a zero unit follows the text. Null is the empty
// string. Whoever allocates a Bstr frees it with FreeString; a callee that keeps a
// string copies it.
using Bstr = char16_t*;

inline Bstr AllocString(std::u16string_view text) {
  if (text.size() > (UINT32_MAX - 16) / sizeof(char16_t)) return nullptr;
  const std::uint32_t bytes = static_cast<std::uint32_t>(text.size() * sizeof(char16_t));
  auto* block = static_cast<unsigned char*>(std::malloc(sizeof bytes + bytes + sizeof(char16_t)));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &bytes, sizeof bytes);
  auto* units = reinterpret_cast<char16_t*>(block + sizeof bytes);
  if (bytes != 0) std::memcpy(units, text.data(), bytes);
  units[text.size()] = u'\0';
  return units;
}

inline void FreeString(Bstr text) {
  if (text != nullptr) std::free(reinterpret_cast<unsigned char*>(text) - sizeof(std::uint32_t));
}

// The code units of text, zeros inside it included.
inline std::u16string_view StringView(const char16_t* text) {
  if (text == nullptr) return {};
  std::uint32_t bytes = 0;
  std::memcpy(&bytes, reinterpret_cast<const unsigned char*>(text) - sizeof bytes, sizeof bytes);
  return {text, bytes / sizeof(char16_t)};
}

// Slots 0-2 of every interface. AddRef and Release answer the new count, for tests and
// diagnostics only.
class IUnknown {
 public:
  virtual HResult QueryInterface(const Guid& iid, void** object) = 0;
  virtual std::uint32_t AddRef() = 0;
  virtual std::uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
 public:
  // outer: the controlling unknown when the object is made part of an aggregate, which
  // may then only ask for IID_IUnknown (else CLASS_E_NOAGGREGATION).
  virtual HResult CreateInstance(IUnknown* outer, const Guid& iid, void** object) = 0;
  // A non-zero lock keeps the module loaded (DllCanUnloadNow answers S_FALSE) until
  // the matching zero one.
  virtual HResult LockServer(std::int32_t lock) = 0;

 protected:
  ~IClassFactory() = default;
};

// Late binding's types; the add-in never dereferences them.
struct ITypeInfo;
struct DispatchParameters;
struct DispatchVariant;
struct DispatchExceptionInfo;

// Slots 3-6.
class IDispatch : public IUnknown {
 public:
  virtual HResult GetTypeInfoCount(std::uint32_t* count) = 0;
  virtual HResult GetTypeInfo(std::uint32_t index, std::uint32_t locale, ITypeInfo** typeInfo) = 0;
  virtual HResult GetIDsOfNames(const Guid& iid, char16_t** names, std::uint32_t nameCount, std::uint32_t locale,
                                std::int32_t* dispatchIds) = 0;
  virtual HResult Invoke(std::int32_t dispatchId, const Guid& iid, std::uint32_t locale, std::uint16_t flags,
                         DispatchParameters* parameters, DispatchVariant* result,
                         DispatchExceptionInfo* exceptionInfo, std::uint32_t* argumentError) = 0;

 protected:
  ~IDispatch() = default;
};

// The host's own interface, handed to INotify::SetHost. The add-in calls only
// OpenDocument (slot 15), with nothing but the interface, and ignores its result; the
// slots before it are the host's and are never called by the add-in.
class IHost : public IDispatch {
 public:
  virtual HResult HostOperation7() = 0;
  virtual HResult HostOperation8() = 0;
  virtual HResult HostOperation9() = 0;
  virtual HResult HostOperation10() = 0;
  virtual HResult HostOperation11() = 0;
  virtual HResult HostOperation12() = 0;
  virtual HResult HostOperation13() = 0;
  virtual HResult HostOperation14() = 0;
  // Slot 15: an open request named the host's current document; show it to the user.
  virtual HResult OpenDocument() = 0;

 protected:
  ~IHost() = default;
};

// What the host tells the add-in (slots 7-18). Every operation answers S_OK. The
// add-in's document events are sent to the alarm program synchronously: OnActivate,
// OnClose and OnSave return once the program has handled the event (for OnClose and
// OnSave, read the document again), or once the send's time limit has run out.
class INotify : public IDispatch {
 public:
  // Slot 7: keeps a reference on host (none for null) and lets go of the one held.
  virtual HResult SetHost(IHost* host) = 0;
  // Slot 8: lets go of the host.
  virtual HResult ReleaseHost() = 0;
  // Slot 9: the host has no current document any more.
  virtual HResult OnDeactivate() = 0;
  // Slot 10: path is the host's current document now (event 1).
  virtual HResult OnActivate(Bstr path) = 0;
  // Slot 11: the host dropped path, which is no longer its current document (event 2).
  virtual HResult OnClose(Bstr path) = 0;
  // Slot 12: the host saved path (event 3); the current document stays as it was.
  virtual HResult OnSave(Bstr path) = 0;
  // Slots 13-18: host notifications that the add-in takes and ignores.
  virtual HResult OnNotify7(std::int32_t value) = 0;
  virtual HResult OnNotify8(std::int32_t value) = 0;
  virtual HResult OnNotify9(std::int32_t first, std::int32_t second, std::int32_t third, std::int32_t fourth) = 0;
  virtual HResult OnNotify10(std::int32_t first, std::int32_t second) = 0;
  virtual HResult OnNotify11(std::int32_t first, std::int32_t second, std::int32_t third) = 0;
  virtual HResult OnNotify12(std::int32_t first, std::int32_t second, std::int32_t third) = 0;

 protected:
  ~INotify() = default;
};

// What a host polls to serve an add-in object's hidden window on its own thread: when
// descriptor is readable, call dispatch(window). dispatch never blocks and never
// throws. Valid while the object lives; descriptor is -1 when the object has no window.
struct HidenWindowPump {
  int descriptor = -1;
  void (*dispatch)(void* window) = nullptr;
  void* window = nullptr;
};

}  // namespace CorvantiPellora::Chimlet

// The exports of libChimlet.so. None throws. Every call is made on the host's thread,
// the one that created the add-in's objects.
extern "C" {
// The class factory of clsid (only CLSID_CoAddin: else CLASS_E_CLASSNOTAVAILABLE),
// asked for iid (IID_IUnknown or IID_IClassFactory).
CorvantiPellora::Chimlet::HResult DllGetClassObject(const CorvantiPellora::Chimlet::Guid& clsid,
                                                    const CorvantiPellora::Chimlet::Guid& iid, void** object);
// S_OK when no object and no server lock is alive, else S_FALSE.
CorvantiPellora::Chimlet::HResult DllCanUnloadNow();
// Write and remove the add-in's registration in the registry store (HKEY_CLASSES_ROOT
// and HKEY_LOCAL_MACHINE); the first failure as HResultFromWin32 of its status.
CorvantiPellora::Chimlet::HResult DllRegisterServer();
CorvantiPellora::Chimlet::HResult DllUnregisterServer();
// Fills pump for the add-in object addin: S_OK with its window, S_FALSE when it has
// none, E_INVALIDARG when addin is not a live object of this module, E_POINTER for a
// null pump.
CorvantiPellora::Chimlet::HResult DllGetHidenWindow(CorvantiPellora::Chimlet::INotify* addin,
                                                    CorvantiPellora::Chimlet::HidenWindowPump* pump);
}

namespace CorvantiPellora::Chimlet {
using DllGetClassObjectFunction = decltype(DllGetClassObject);
using DllCanUnloadNowFunction = decltype(DllCanUnloadNow);
using DllRegisterServerFunction = decltype(DllRegisterServer);
using DllUnregisterServerFunction = decltype(DllUnregisterServer);
using DllGetHidenWindowFunction = decltype(DllGetHidenWindow);
}  // namespace CorvantiPellora::Chimlet
