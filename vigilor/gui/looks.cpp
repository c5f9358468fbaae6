/*
 * Holds the table of the main window's looks and turns a look into a Qt style and palette for the
 * whole application, replacing text colours that would read poorly. It also reads and stores the
 * chosen look's id in the current user's registry store. InstallLook builds its palette through
 * LookPalette, which picks text colours with ReadableOn and ContrastRatio. ReadStoredLook and
 * StoreLook work apart from the rest.
 */
#include "vigilor/gui/looks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

#include "platform/registry_store.h"

namespace CorvantiPellora::Tocsinet::Gui {

namespace {

// Qt ships two styles everywhere, "Windows" and "Fusion": the older looks take the
// first, the newer ones the second, and the colours tell the variants apart.
const std::array<LookInfo, 10> kLooks = {{
    {32826, L"Office 2000 Look", "Windows", QColor(212, 208, 200), QColor(212, 208, 200), QColor(10, 36, 106)},
    {32827, L"Office XP Look", "Windows", QColor(219, 216, 209), QColor(246, 246, 246), QColor(182, 189, 210)},
    {32828, L"Office 2003 Look", "Fusion", QColor(196, 218, 250), QColor(227, 239, 255), QColor(255, 213, 140)},
    {32829, L"Windows XP Look", "Windows", QColor(236, 233, 216), QColor(236, 233, 216), QColor(49, 106, 197)},
    {32830, L"VS 2005 Look", "Fusion", QColor(238, 237, 229), QColor(251, 250, 246), QColor(193, 210, 238)},
    {32831, L"Office 2007 Look (Blue)", "Fusion", QColor(191, 219, 255), QColor(214, 232, 255), QColor(255, 226, 148)},
    {32832, L"Office 2007 Look (Black)", "Fusion", QColor(83, 83, 83), QColor(64, 64, 64), QColor(255, 200, 100)},
    {32833, L"Office 2007 Look (Silver)", "Fusion", QColor(208, 212, 221), QColor(232, 235, 240), QColor(255, 226, 148)},
    {32834, L"Office 2007 Look (Aqua)", "Fusion", QColor(180, 214, 220), QColor(213, 235, 238), QColor(255, 226, 148)},
    {32835, L"VS 2008 Look", "Fusion", QColor(233, 236, 250), QColor(246, 247, 252), QColor(152, 181, 226)},
}};

}  // namespace

std::span<const LookInfo> Looks() { return kLooks; }

const LookInfo* FindLook(unsigned id) {
  if (id < kFirstLook || id > kLastLook) return nullptr;
  // The ids are consecutive and kLooks lists them in order, so the offset is the index:
  // kDefaultLook 32831 gives index 5.
  return &kLooks[id - kFirstLook];
}

// Relative luminance: each sRGB channel (0 to 1) is made linear, then weighted, with green
// counting most.
double ContrastRatio(const QColor& first, const QColor& second) {
  const auto luminance = [](const QColor& colour) {
    const auto linear = [](double channel) {
      return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
  };
  const double a = luminance(first);
  const double b = luminance(second);
  // Adding 0.05 to both sides keeps the ratio finite for black. Black (0) on white (1) gives 1.05
  // / 0.05 = 21, and equal colours give 1.
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor ReadableOn(const QColor& background) {
  const QColor black(Qt::black);
  const QColor white(Qt::white);
  // On a tie, black wins because the test is >=.
  return ContrastRatio(background, black) >= ContrastRatio(background, white) ? black : white;
}

QPalette LookPalette(const LookInfo& look) {
  // Qt's two-colour constructor derives every other role, its texts included, from the button and
  // window colours.
  QPalette palette(look.button, look.window);
  palette.setColor(QPalette::Highlight, look.highlight);
  // Qt picks the selected text white and the other texts by the window's colour
  // alone: pale highlights and buttons unlike their window need their own.
  palette.setColor(QPalette::HighlightedText, ReadableOn(look.highlight));
  // Each background role is paired with the text role drawn on it; selected text is set above.
  const std::pair<QPalette::ColorRole, QPalette::ColorRole> pairs[] = {
      {QPalette::Base, QPalette::Text},
      {QPalette::AlternateBase, QPalette::Text},
      {QPalette::Window, QPalette::WindowText},
      {QPalette::Button, QPalette::ButtonText},
  };
  // The Disabled group keeps the colours Qt derived for it.
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    for (const auto& [background, text] : pairs) {
      // A text colour is only replaced when it falls below the threshold, so derived text that
      // already reads well stays as it is.
      if (ContrastRatio(palette.color(group, background), palette.color(group, text)) < kReadableContrast) {
        palette.setColor(group, text, ReadableOn(palette.color(group, background)));
      }
    }
  }
  return palette;
}

void InstallLook(const LookInfo& look) {
  // QStyleFactory::create gives null for an unknown key. The current style then stays, and the
  // palette is still installed.
  if (QStyle* style = QStyleFactory::create(QString::fromLatin1(look.style))) QApplication::setStyle(style);
  QApplication::setPalette(LookPalette(look));
}

int ReadStoredLook(const Platform::RegistryStore& store) {
  Platform::RegistryData data;
  // Any failed query, a missing key or value among them, falls back to the default look.
  if (store.QueryValue(kWorkspaceKeyPath, kLookValueName, data) != Platform::RegistryStore::kSuccess) {
    return kDefaultLook;
  }
  // A value of another type also gives the default. A stored number is returned even if it is not
  // a look id, and FindLook later yields null for it.
  const auto* number = std::get_if<std::uint32_t>(&data);
  return number ? static_cast<int>(*number) : static_cast<int>(kDefaultLook);
}

void StoreLook(Platform::RegistryStore& store, int id) {
  // The value is only written once the key exists; SetValue's own result is not checked.
  if (store.CreateKey(kWorkspaceKeyPath) != Platform::RegistryStore::kSuccess) return;
  store.SetValue(kWorkspaceKeyPath, kLookValueName, static_cast<std::uint32_t>(id));
}

}  // namespace CorvantiPellora::Tocsinet::Gui
