#pragma once

#include <filesystem>

#include "chimlet/chimlet.h"

namespace CorvantiPellora::Chimlet {

// The work of the module's exports, for the library's thin extern "C" layer and for
// tests that link the add-in in. None throws.
HResult CanUnloadNow() noexcept;
// addin must be a live object of this module.
HResult GetHidenWindow(INotify* addin, HidenWindowPump* pump) noexcept;
HResult RegisterModule(const std::filesystem::path& modulePath) noexcept;
HResult UnregisterModule() noexcept;
HResult GetClassObjectSafely(const Guid& clsid, const Guid& iid, void** object) noexcept;

}  // namespace CorvantiPellora::Chimlet
