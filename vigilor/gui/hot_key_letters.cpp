#include "vigilor/gui/hot_key_letters.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <memory>
#include <utility>

namespace CorvantiPellora::Tocsinet::Gui {

std::set<char> AllHotKeyLetters() {
  std::set<char> letters;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    letters.insert(letter);
  }
  return letters;
}

X11HotKeyLetters::X11HotKeyLetters(std::string displayName) : displayName_(std::move(displayName)) {}

std::set<char> X11HotKeyLetters::TypableLetters() {
  const std::unique_ptr<Display, int (*)(Display*)> display(
      XOpenDisplay(displayName_.empty() ? nullptr : displayName_.c_str()), XCloseDisplay);
  if (!display) {
    return AllHotKeyLetters();
  }
  std::set<char> letters;
  for (int offset = 0; offset < 26; ++offset) {
    // A layout that types the letter has a key for its lower- or upper-case keysym
    // in one of its groups.
    if (XKeysymToKeycode(display.get(), XK_a + offset) != 0 || XKeysymToKeycode(display.get(), XK_A + offset) != 0) {
      letters.insert(static_cast<char>('A' + offset));
    }
  }
  return letters;
}

}  // namespace CorvantiPellora::Tocsinet::Gui
