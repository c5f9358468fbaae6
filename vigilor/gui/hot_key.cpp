#include "vigilor/gui/hot_key.h"

// Qt before Xlib, whose macros (Bool, Status, KeyPress) clash with Qt's names.
#include <QGuiApplication>
#include <QSocketNotifier>

#include "vigilor/settings_ctx.h"

#include <X11/Xlib.h>

namespace CorvantiPellora::Tocsinet::Gui {

void ApplyHotKey(GlobalHotKey& globalHotKey, const std::pair<std::uint32_t, std::uint32_t>& hotKey) {
  globalHotKey.Unregister();
  if (hotKey.first != SettingsCtx::kNoHotKey && hotKey.second != SettingsCtx::kNoHotKey) {
    globalHotKey.Register(hotKey.first, hotKey.second);
  }
}

namespace {

class NoGlobalHotKey : public GlobalHotKey {
 public:
  void SetHandler(std::function<void()> /*handler*/) override {}
  bool Register(std::uint32_t /*modifiers*/, std::uint32_t /*key*/) override { return false; }
  void Unregister() override {}
};

// XGrabKey reports a combination held by another client asynchronously, as an
// error event; it is caught between XSync calls while this handler is installed.
bool grabRefused = false;
int NoteGrabError(Display* /*display*/, XErrorEvent* /*error*/) {
  grabRefused = true;
  return 0;
}

class X11GlobalHotKey : public GlobalHotKey {
 public:
  explicit X11GlobalHotKey(Display* display)
      : display_(display), notifier_(ConnectionNumber(display), QSocketNotifier::Read) {
    QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { ReadEvents(); });
  }
  ~X11GlobalHotKey() override {
    Unregister();
    XCloseDisplay(display_);
  }

  void SetHandler(std::function<void()> handler) override { handler_ = std::move(handler); }

  bool Register(std::uint32_t modifiers, std::uint32_t key) override {
    Unregister();
    unsigned int mask = 0;
    if (modifiers & 1) mask |= Mod1Mask;
    if (modifiers & 2) mask |= ControlMask;
    if (modifiers & 4) mask |= ShiftMask;
    if (modifiers & 8) mask |= Mod4Mask;
    // Letters and digits share their codes with the X keysyms of the same names.
    if (!((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9'))) return false;
    const KeyCode code = XKeysymToKeycode(display_, static_cast<KeySym>(key >= 'A' ? key - 'A' + 'a' : key));
    if (code == 0) return false;

    XSync(display_, False);
    grabRefused = false;
    XErrorHandler previous = XSetErrorHandler(NoteGrabError);
    for (unsigned int extra : LockVariants()) {
      XGrabKey(display_, code, mask | extra, DefaultRootWindow(display_), True, GrabModeAsync, GrabModeAsync);
    }
    XSync(display_, False);
    XSetErrorHandler(previous);
    code_ = code;
    mask_ = mask;
    if (grabRefused) {
      Unregister();
      return false;
    }
    return true;
  }

  void Unregister() override {
    if (code_ == 0) return;
    for (unsigned int extra : LockVariants()) {
      XUngrabKey(display_, code_, mask_ | extra, DefaultRootWindow(display_));
    }
    XSync(display_, False);
    code_ = 0;
  }

 private:
  // Caps Lock and Num Lock change the modifier state but not the user's intent.
  static constexpr unsigned int kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
  static const unsigned int (&LockVariants())[4] { return kLockVariants; }

  void ReadEvents() {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == KeyPress && code_ != 0 && event.xkey.keycode == code_ && handler_) handler_();
    }
  }

  Display* display_;
  QSocketNotifier notifier_;
  std::function<void()> handler_;
  KeyCode code_ = 0;
  unsigned int mask_ = 0;
};

}  // namespace

std::shared_ptr<GlobalHotKey> MakeX11HotKey(const std::string& displayName) {
  Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
  if (display == nullptr) return nullptr;
  return std::make_shared<X11GlobalHotKey>(display);
}

std::shared_ptr<GlobalHotKey> MakeDesktopHotKey() {
  if (QGuiApplication::platformName() == QLatin1String("xcb")) {
    if (std::shared_ptr<GlobalHotKey> hotKey = MakeX11HotKey({})) return hotKey;
  }
  return std::make_shared<NoGlobalHotKey>();
}

}  // namespace CorvantiPellora::Tocsinet::Gui
