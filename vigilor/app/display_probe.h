#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace CorvantiPellora::Tocsinet {

// Finds out, before the application object is made, whether Qt will find a platform
// for the program's windows: without one Qt ends the process with abort(), after a
// text that speaks of reinstalling. It follows Qt's own choice: "-platform NAME" (also
// "--platform"), else QT_QPA_PLATFORM, else the desktop's (Wayland first when
// XDG_SESSION_TYPE is "wayland" or WAYLAND_DISPLAY is set, then X11); a list "a;b" is
// tried in its order, and options after ":" are left to the platform.
//
// A platform counts when a plugin of Qt's holds it (the folders of
// QT_QPA_PLATFORM_PLUGIN_PATH, -platformpluginpath and Qt's plugin paths) and, for
// X11 and Wayland, when their display can be opened now: the X display of -display,
// else DISPLAY; the Wayland socket of WAYLAND_DISPLAY (wayland-0 when unset) in
// XDG_RUNTIME_DIR. Every other platform (offscreen, minimal, vnc...) needs no
// display and counts when its plugin is there.
class DisplayProbe {
 public:
  // What the probe asks of the machine; each can be replaced by a test.
  struct Services {
    // An environment variable, nothing when it is not set.
    std::function<std::optional<std::string>(const char* name)> environment;
    // Whether a platform plugin with this key (lower case) is in one of the folders.
    std::function<bool(const std::string& key, const std::vector<std::string>& folders)> hasPlatform;
    // Whether an X server lets this program in at display ("" is DISPLAY's).
    std::function<bool(const std::string& display)> opensX11;
    // Whether a Wayland compositor answers at the socket path.
    std::function<bool(const std::string& socket)> opensWayland;
  };

  // The platforms Qt tries, in order; the machine's own services.
  struct Choice {
    std::string name;    // lower case, without its options
    std::string origin;  // "-platform", "QT_QPA_PLATFORM", or empty for the desktop's
  };

  static Services MachineServices();

  DisplayProbe(int argc, const char* const* argv, Services services = MachineServices());

  // Nothing when Qt can start one of the platforms; else why none can, for the
  // program's line ("DISPLAY=:99 cannot be opened", "-platform bogus: Qt has no such
  // platform", ...).
  std::optional<std::string> WhyUnreachable() const;

  // The platform Qt is asked for, as the user gave it: "-platform NAME",
  // "QT_QPA_PLATFORM=NAME", else the display ("-display X", "DISPLAY=X").
  std::string Describe() const;

 private:
  // Why this platform cannot start; nothing when it can.
  std::optional<std::string> WhyNot(const Choice& choice) const;
  std::string Variable(const char* name) const;

  Services services_;
  std::vector<Choice> choices_;
  std::string platformText_;     // -platform's or QT_QPA_PLATFORM's value, as given
  std::string displayArgument_;  // -display's value, if given
  bool displayGiven_ = false;
  std::vector<std::string> pluginFolders_;
};

}  // namespace CorvantiPellora::Tocsinet
