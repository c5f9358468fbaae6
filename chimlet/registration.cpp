#include "chimlet/registration.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/text_conversion.h"
#include "platform/registry_store.h"

namespace CorvantiPellora::Chimlet {
namespace {

using Platform::RegistryKeys;
using Platform::RegistryRoot;
using Platform::RegistryStore;

constexpr wchar_t kAppId[] = L"{69FCA13B-8367-4443-8E40-C7AF265715DD}";
constexpr wchar_t kClassId[] = L"{F29C461C-6F0E-4CF9-B290-997F4000528A}";
constexpr wchar_t kLibraryId[] = L"{F1902E8C-8D09-4D09-9944-A453018C3D17}";
constexpr wchar_t kProgId[] = L"Chimlet.CoAddin.1";
constexpr wchar_t kVersionIndependentProgId[] = L"Chimlet.CoAddin";
constexpr wchar_t kClassName[] = L"CoAddin Class";

enum class Removal { kPlain, kNoRemove, kForceRemove };

struct Key {
  std::wstring name;
  Removal removal = Removal::kPlain;
  std::optional<std::wstring> defaultValue;
  std::vector<std::pair<std::wstring, std::wstring>> values;
  std::vector<Key> subkeys;
};

struct ScriptRoot {
  RegistryRoot root;
  Key key;
};

using Script = std::vector<ScriptRoot>;

Script AppIdScript() {
  return {{RegistryRoot::kClassesRoot,
           {L"AppID",
            Removal::kNoRemove,
            std::nullopt,
            {},
            {{kAppId, Removal::kPlain, L"Chimlet", {}, {}},
             {L"Chimlet.DLL", Removal::kPlain, std::nullopt, {{L"AppID", kAppId}}, {}}}}}};
}

Script ClassScript(const std::wstring& modulePath) {
  Key addins{L"AddIns",
             Removal::kNoRemove,
             std::nullopt,
             {},
             {{kVersionIndependentProgId, Removal::kForceRemove, L"Vigilor Addin", {}, {}}}};
  Key pellora{L"Corvanti Pellora", Removal::kNoRemove, std::nullopt, {}, {std::move(addins)}};
  Key corvanti{L"Corvanti", Removal::kNoRemove, std::nullopt, {}, {std::move(pellora)}};
  Key software{L"Software", Removal::kNoRemove, std::nullopt, {}, {std::move(corvanti)}};
  return {
      {RegistryRoot::kClassesRoot,
       {kProgId, Removal::kPlain, kClassName, {}, {{L"CLSID", Removal::kPlain, kClassId, {}, {}}}}},
      {RegistryRoot::kClassesRoot,
       {kVersionIndependentProgId,
        Removal::kPlain,
        kClassName,
        {},
        {{L"CLSID", Removal::kPlain, kClassId, {}, {}}, {L"CurVer", Removal::kPlain, kProgId, {}, {}}}}},
      {RegistryRoot::kClassesRoot,
       {L"CLSID",
        Removal::kNoRemove,
        std::nullopt,
        {},
        {{kClassId,
          Removal::kForceRemove,
          kClassName,
          {{L"AppID", kAppId}},
          {{L"ProgID", Removal::kPlain, kProgId, {}, {}},
           {L"VersionIndependentProgID", Removal::kPlain, kVersionIndependentProgId, {}, {}},
           {L"InprocServer32", Removal::kPlain, modulePath, {{L"ThreadingModel", L"Apartment"}}, {}},
           {L"TypeLib", Removal::kPlain, kLibraryId, {}, {}}}}}}},
      {RegistryRoot::kLocalMachine, std::move(software)},
  };
}

std::wstring Join(const std::wstring& parent, const std::wstring& name) {
  return parent.empty() ? name : parent + L"\\" + name;
}

bool Gone(std::int32_t status) {
  return status == RegistryStore::kSuccess || status == RegistryStore::kFileNotFound;
}

std::int32_t Register(RegistryKeys& store, const Key& key, const std::wstring& parent) {
  const std::wstring path = Join(parent, key.name);
  if (key.removal == Removal::kForceRemove) {
    if (const std::int32_t status = store.DeleteTree(path); !Gone(status)) return status;
  }
  if (const std::int32_t status = store.CreateKey(path); status != RegistryStore::kSuccess) return status;
  if (key.defaultValue) {
    if (const std::int32_t status = store.SetValue(path, L"", *key.defaultValue); status != RegistryStore::kSuccess) {
      return status;
    }
  }
  for (const auto& [name, data] : key.values) {
    if (const std::int32_t status = store.SetValue(path, name, data); status != RegistryStore::kSuccess) return status;
  }
  for (const Key& subkey : key.subkeys) {
    if (const std::int32_t status = Register(store, subkey, path); status != RegistryStore::kSuccess) return status;
  }
  return RegistryStore::kSuccess;
}

std::int32_t Unregister(RegistryKeys& store, const Key& key, const std::wstring& parent) {
  const std::wstring path = Join(parent, key.name);
  if (const std::int32_t status = store.OpenKey(path); status != RegistryStore::kSuccess) {
    return Gone(status) ? RegistryStore::kSuccess : status;
  }
  if (key.removal == Removal::kForceRemove) {
    const std::int32_t status = store.DeleteTree(path);
    return Gone(status) ? RegistryStore::kSuccess : status;
  }
  for (const Key& subkey : key.subkeys) {
    if (const std::int32_t status = Unregister(store, subkey, path); status != RegistryStore::kSuccess) return status;
  }
  if (key.removal == Removal::kNoRemove) return RegistryStore::kSuccess;
  if (key.defaultValue) {
    if (const std::int32_t status = store.DeleteValue(path, L""); !Gone(status)) return status;
  }
  for (const auto& value : key.values) {
    if (const std::int32_t status = store.DeleteValue(path, value.first); !Gone(status)) return status;
  }
  // What others keep in the key keeps it.
  std::vector<std::wstring> subkeys;
  std::vector<std::wstring> values;
  if (const std::int32_t status = store.EnumerateSubkeys(path, subkeys); status != RegistryStore::kSuccess) {
    return status;
  }
  if (const std::int32_t status = store.EnumerateValues(path, values); status != RegistryStore::kSuccess) {
    return status;
  }
  if (!subkeys.empty() || !values.empty()) return RegistryStore::kSuccess;
  const std::int32_t status = store.DeleteKey(path);
  return Gone(status) ? RegistryStore::kSuccess : status;
}

// The roots a script touches, outermost lock first; every run takes them in this
// order, so two runs never wait for each other.
constexpr RegistryRoot kRootOrder[] = {RegistryRoot::kClassesRoot, RegistryRoot::kLocalMachine};

// Runs the script's keys of kRootOrder[level] inside one Edit of that root, and the
// deeper roots within its lock, so that two runs never mix. A registration writes its
// root before the deeper ones, and an unregistration after them: the class reaches the
// disk before the add-in list that names it and leaves it after, so a host never finds
// a listed add-in whose class it cannot create.
std::int32_t RunFrom(std::size_t level, const Script& script, bool registering,
                     std::vector<std::filesystem::path>& keptCopies) {
  if (level == std::size(kRootOrder)) return RegistryStore::kSuccess;
  RegistryStore store(kRootOrder[level]);
  const auto own = [&](RegistryKeys& keys) {
    for (const ScriptRoot& entry : script) {
      if (entry.root != kRootOrder[level]) continue;
      const std::int32_t step =
          registering ? Register(keys, entry.key, std::wstring()) : Unregister(keys, entry.key, std::wstring());
      if (step != RegistryStore::kSuccess) return step;
    }
    return RegistryStore::kSuccess;
  };
  const auto deeper = [&] { return RunFrom(level + 1, script, registering, keptCopies); };
  std::filesystem::path kept;
  std::int32_t status = RegistryStore::kSuccess;
  if (registering) {
    // A failure deeper puts this root back, so the run still goes in whole or not at all.
    status = store.Edit(own, &kept, deeper);
  } else {
    status = store.Edit(
        [&](RegistryKeys& keys) {
          // Nothing of ours can be removed from a damaged file; it stays as it is.
          if (keys.damaged()) return RegistryStore::kRegistryCorrupt;
          // Changed here first, so that a failure writes nothing; written after the deeper roots.
          if (const std::int32_t step = own(keys); step != RegistryStore::kSuccess) return step;
          return deeper();
        },
        &kept);
  }
  if (!kept.empty()) keptCopies.push_back(kept);
  return status;
}

HResult Run(const Script& script, bool registering, std::vector<std::filesystem::path>* keptCopies) {
  std::vector<std::filesystem::path> kept;
  const std::int32_t status = RunFrom(0, script, registering, kept);
  if (keptCopies != nullptr) *keptCopies = kept;
  if (status != RegistryStore::kSuccess) return HResultFromWin32(status);
  // The run is complete, but what the damaged file held is no longer in the store.
  return kept.empty() ? S_OK : HResultFromWin32(RegistryStore::kRegistryCorrupt);
}

Script Joined(Script first, Script second) {
  for (ScriptRoot& entry : second) first.push_back(std::move(entry));
  return first;
}

}  // namespace

HResult RegisterServer(const std::filesystem::path& modulePath, std::vector<std::filesystem::path>* keptCopies) {
  return Run(Joined(AppIdScript(), ClassScript(CPCommon::Utf8ToWide(modulePath.native()))), true, keptCopies);
}

HResult UnregisterServer(std::vector<std::filesystem::path>* keptCopies) {
  return Run(Joined(ClassScript(std::wstring()), AppIdScript()), false, keptCopies);
}

}  // namespace CorvantiPellora::Chimlet
