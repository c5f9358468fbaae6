#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace CorvantiPellora::Tocsinet::Gui {

// The program's one global hot key: a key combination that reaches the program
// whichever window has the focus.
//
// Modifier flags are those SettingsCtx::hot_key keeps (1 Alt, 2 Ctrl, 4 Shift,
// 8 the logo key); the key is a letter 'A' to 'Z' or a digit '0' to '9'.
// User-interface thread only; the handler runs there too.
class GlobalHotKey {
 public:
  virtual ~GlobalHotKey() = default;
  // Called at each press of the registered combination.
  virtual void SetHandler(std::function<void()> handler) = 0;
  // Takes the combination, replacing none: call Unregister first. False when the
  // desktop refuses it (another program holds it, no such key).
  virtual bool Register(std::uint32_t modifiers, std::uint32_t key) = 0;
  // Lets the registered combination go; nothing when none is registered.
  virtual void Unregister() = 0;
};

// Replaces the registered combination by hotKey (modifiers, key): the old one goes
// first, and a hot key with either half SettingsCtx::kNoHotKey leaves none. A refused
// combination leaves none, silently.
void ApplyHotKey(GlobalHotKey& globalHotKey, const std::pair<std::uint32_t, std::uint32_t>& hotKey);

// The desktop's hot key: XGrabKey on the root window over a connection of its own
// when the program runs on X11; elsewhere (Wayland, offscreen) one that registers
// nothing and never fires.
std::shared_ptr<GlobalHotKey> MakeDesktopHotKey();

// XGrabKey on the root window of the named X display (as XOpenDisplay takes it),
// over a connection of its own whose events the Qt event loop reads; null when the
// display cannot be opened. Needs a QCoreApplication.
std::shared_ptr<GlobalHotKey> MakeX11HotKey(const std::string& displayName);

}  // namespace CorvantiPellora::Tocsinet::Gui
