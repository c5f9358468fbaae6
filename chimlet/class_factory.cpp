/*
 * Serves the single factory that DllGetClassObject hands out for CLSID_CoAddin, and makes CoAddin
 * objects through it. The factory's reference count starts at one and never falls below it, so the
 * object outlives every caller; server locks are counted in the module state instead.
 * CreateInstance holds a reference on the new object's inner unknown across the interface query,
 * so its closing Release deletes the object when the query fails.
 */
#include "chimlet/class_factory.h"

#include "chimlet/co_addin.h"
#include "chimlet/internal/module_state.h"

namespace CorvantiPellora::Chimlet {

ClassFactory& ClassFactory::Instance() {
  static ClassFactory factory;
  return factory;
}

HResult ClassFactory::QueryInterface(const Guid& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid != IID_IUnknown && iid != IID_IClassFactory) {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  *object = static_cast<IClassFactory*>(this);
  AddRef();
  return S_OK;
}

std::uint32_t ClassFactory::AddRef() {
  return ++referenceCount_;
}

std::uint32_t ClassFactory::Release() {
  // The module's own reference stays: the object is never deleted.
  if (referenceCount_ > 1) --referenceCount_;
  return referenceCount_;
}

HResult ClassFactory::CreateInstance(IUnknown* outer, const Guid& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (outer != nullptr && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  CoAddin* addin = CoAddin::Create(outer);
  if (addin == nullptr) return E_OUTOFMEMORY;
  // Held across the query so that a refused interface deletes the object.
  IUnknown* inner = addin->InnerUnknown();
  inner->AddRef();
  HResult result = S_OK;
  if (outer != nullptr) {
    // An aggregate's outer object gets the inner unknown itself, with its own reference, not an
    // interface routed through the outer one.
    inner->AddRef();
    *object = inner;
  } else {
    result = inner->QueryInterface(iid, object);
  }
  inner->Release();
  return result;
}

HResult ClassFactory::LockServer(std::int32_t lock) {
  // Any non-zero value counts as a lock, negative ones included.
  if (lock != 0) {
    internal::LockServer();
  } else {
    internal::UnlockServer();
  }
  return S_OK;
}

HResult GetClassObject(const Guid& clsid, const Guid& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (clsid != CLSID_CoAddin) return CLASS_E_CLASSNOTAVAILABLE;
  return ClassFactory::Instance().QueryInterface(iid, object);
}

}  // namespace CorvantiPellora::Chimlet
