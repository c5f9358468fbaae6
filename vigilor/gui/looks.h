#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <QColor>
#include <QPalette>

namespace CorvantiPellora::Platform {
class RegistryStore;
}

namespace CorvantiPellora::Tocsinet::Gui {

// One of the ten looks of the main window, chosen by its command id.
struct LookInfo {
  unsigned id;
  // The command's tooltip text.
  const wchar_t* text;
  // The Qt style the look installs, by its QStyleFactory key.
  const char* style;
  // The palette is built from these two colours (QPalette's button and window
  // constructor): every other role follows from them.
  QColor button;
  QColor window;
  QColor highlight;
};

inline constexpr unsigned kFirstLook = 32826;
inline constexpr unsigned kLastLook = 32835;
inline constexpr unsigned kDefaultLook = 32831;

// The ten looks, 32826 to 32835 in order.
std::span<const LookInfo> Looks();
// The look of a command id, or null for any other id.
const LookInfo* FindLook(unsigned id);

// The lowest contrast ratio of text on its background that every look keeps (the
// usual figure for readable body text).
inline constexpr double kReadableContrast = 4.5;

// The contrast ratio of two colours by their relative luminance: 1 (same) to 21
// (black on white).
double ContrastRatio(const QColor& first, const QColor& second);
// Black or white, whichever reads better on background.
QColor ReadableOn(const QColor& background);

// The look's palette: built from its button and window colours, with its highlight;
// in the active and inactive groups every text role (selected rows included) keeps
// at least kReadableContrast on its background.
QPalette LookPalette(const LookInfo& look);

// Installs the look's style and palette (LookPalette) for the whole application.
void InstallLook(const LookInfo& look);

// Where the look is stored: the program's workspace key of the current user.
inline constexpr wchar_t kWorkspaceKeyPath[] = L"Software\\BCGP AppWizard-Generated Applications\\Tocsinet\\Settings";
inline constexpr wchar_t kLookValueName[] = L"ApplicationLook";

// The stored "ApplicationLook" (a REG_DWORD), or kDefaultLook when there is none or
// it is not a number.
int ReadStoredLook(const Platform::RegistryStore& store);
// Stores id as "ApplicationLook", making the key when needed; a failure is silent.
void StoreLook(Platform::RegistryStore& store, int id);

}  // namespace CorvantiPellora::Tocsinet::Gui
