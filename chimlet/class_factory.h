#pragma once

#include <cstdint>

#include "chimlet/chimlet.h"

namespace CorvantiPellora::Chimlet {

// The class factory of CoAddin: one object for the module's lifetime. Its references
// do not keep the module loaded; LockServer does.
class ClassFactory final : public IClassFactory {
 public:
  static ClassFactory& Instance();

  HResult QueryInterface(const Guid& iid, void** object) override;
  std::uint32_t AddRef() override;
  std::uint32_t Release() override;

  // A new CoAddin asked for iid: INotify or IUnknown alone; only IUnknown inside an
  // aggregate. E_OUTOFMEMORY when it cannot be made; no object is left behind on
  // failure.
  HResult CreateInstance(IUnknown* outer, const Guid& iid, void** object) override;
  HResult LockServer(std::int32_t lock) override;

 private:
  ClassFactory() = default;
  ~ClassFactory() = default;

  std::uint32_t referenceCount_ = 1;
};

// DllGetClassObject's work.
HResult GetClassObject(const Guid& clsid, const Guid& iid, void** object);

}  // namespace CorvantiPellora::Chimlet
