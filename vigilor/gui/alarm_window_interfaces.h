#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "vigilor/alarm_id.h"
#include "vigilor/settings_ctx.h"

namespace CorvantiPellora::Tocsinet::Gui {

class AlarmPopup;

// What a popup calls back on its manager. open: the user followed the popup's
// document link. destroyed: the popup's window is going away; the popup is still a
// valid object during the call and is deleted after it.
struct AlarmWindowFunctions {
  std::function<void(AlarmPopup*)> open;
  std::function<void(AlarmPopup*)> destroyed;
};

// A rectangle of the screen in pixels; right and bottom are the first column and
// row outside it.
struct ScreenRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// One alarm's popup window as the manager drives it; Gui::AlarmWindow on the
// desktop. Every call is made on the user-interface thread.
class AlarmPopup {
 public:
  virtual const AlarmId_t& Id() const = 0;
  // The document the popup's link opens.
  virtual const std::wstring& Document() const = 0;
  // Local wall-clock seconds at which the popup was last hidden; -1 until then.
  virtual std::int64_t HiddenAt() const = 0;
  virtual bool IsVisible() const = 0;

  // Takes the settings' transparency and display time (see alarm_window_look.h).
  virtual void ApplySettings(const SettingsCtx& settings) = 0;
  // Shows the popup; one that is shown already stays as it is.
  virtual void Show() = 0;
  // Hides the popup and records now as HiddenAt.
  virtual void Hide(std::int64_t now) = 0;
  // The window's outer size and its place (its top-left corner) on the screen.
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual void MoveTo(int left, int top) = 0;
  // The height of the popup's top strip: the first line of its text and its close
  // button. A popup is seen and can be closed while this strip shows.
  virtual int TitleHeight() const = 0;
  // Puts the window above the other popups.
  virtual void Raise() = 0;
  // Destroys the window: the destroyed function runs once, at once, then the object
  // deletes itself (later, so that a popup may be destroyed from inside its own
  // callbacks). Nothing may be called on it afterwards.
  virtual void Destroy() = 0;

 protected:
  // Popups delete themselves.
  virtual ~AlarmPopup() = default;
};

// Makes the popups; the popup made is shown, near the screen point (100, 100), with
// the settings applied.
class AlarmPopupFactory {
 public:
  virtual ~AlarmPopupFactory() = default;
  virtual AlarmPopup* CreatePopup(AlarmWindowFunctions functions, const AlarmId_t& id, const std::wstring& document,
                                  const std::wstring& text, const SettingsCtx& settings) = 0;
};

}  // namespace CorvantiPellora::Tocsinet::Gui
