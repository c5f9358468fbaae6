#pragma once

#include <set>
#include <string>

namespace CorvantiPellora::Tocsinet::Gui {

// Which letters of the hot-key list the keyboard can type.
class HotKeyLetters {
 public:
  virtual ~HotKeyLetters() = default;
  // Upper-case letters 'A' to 'Z' that the current keyboard layout has a key for.
  virtual std::set<char> TypableLetters() = 0;
};

// Asks the X server's keyboard map. Where no X server answers (no display, Wayland
// without X, a test run offscreen) nothing can be asked, and all 26 letters are
// offered.
class X11HotKeyLetters : public HotKeyLetters {
 public:
  // displayName: as XOpenDisplay takes it; empty = $DISPLAY.
  explicit X11HotKeyLetters(std::string displayName = {});
  std::set<char> TypableLetters() override;

 private:
  const std::string displayName_;
};

// 'A' to 'Z'.
std::set<char> AllHotKeyLetters();

}  // namespace CorvantiPellora::Tocsinet::Gui
