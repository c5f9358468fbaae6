#include "vigilor/gui/hot_key_letters.h"

#include <gtest/gtest.h>

namespace CorvantiPellora::Tocsinet::Gui {
namespace {

TEST(X11HotKeyLettersTest, WithoutAnXServerEveryLetterIsOffered) {
  // No server listens on this display, so the keyboard map cannot be asked.
  X11HotKeyLetters letters(":4917");
  const std::set<char> offered = letters.TypableLetters();
  EXPECT_EQ(offered.size(), 26u);
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    EXPECT_EQ(offered.count(letter), 1u) << letter;
  }
}

}  // namespace
}  // namespace CorvantiPellora::Tocsinet::Gui
