/*
 * Checks, before the application object exists, whether Qt will be able to start a platform,
 * following Qt's own order of choice. The constructor reads argv and the environment through
 * Services and fills choices_ and pluginFolders_. WhyUnreachable then passes each choice to
 * WhyNot, which first asks hasPlatform and then, for X11 or Wayland, tries to open the display.
 * MachineServices supplies the real getenv, plugin metadata scan, XOpenDisplay and socket connect,
 * and tests may replace any of them.
 */
#include "vigilor/app/display_probe.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

// After Qt's headers: Xlib's macros (Status, Bool, CursorShape) break them.
#include <X11/Xlib.h>

namespace CorvantiPellora::Tocsinet {
namespace {

std::string Lower(std::string text) {
  // The lambda takes unsigned char because std::tolower of a negative char is undefined.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Qt's own reading of an option: one dash of "--name" is dropped.
std::string_view OptionName(std::string_view argument) {
  if (argument.starts_with("--")) argument.remove_prefix(1);
  return argument;
}

// A folder that does not exist gives an empty entryList, so it is simply passed over. The key is
// compared after lowercasing each plugin key, so a plugin key "XCB" matches "xcb".
bool HasPlatformPlugin(const std::string& key, const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    const QDir plugins(QString::fromStdString(folder));
    for (const QString& file : plugins.entryList(QDir::Files)) {
      // Only the plugin's metadata is read; nothing of it is loaded.
      const QJsonObject meta = QPluginLoader(plugins.filePath(file)).metaData();
      for (const auto& entry :
           meta.value(QLatin1String("MetaData")).toObject().value(QLatin1String("Keys")).toArray()) {
        if (entry.toString().toLower().toStdString() == key) return true;
      }
    }
  }
  return false;
}

bool OpensX11(const std::string& display) {
  // An empty name passes nullptr, which makes Xlib read DISPLAY itself.
  Display* opened = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (opened == nullptr) return false;
  XCloseDisplay(opened);
  return true;
}

bool OpensWayland(const std::string& socketPath) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path of sizeof sun_path characters or more leaves no room for the terminating NUL, so it
  // counts as not answering.
  if (socketPath.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  // Only whether connect succeeds matters; the socket is closed straight after.
  const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) return false;
  const bool connected = ::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(descriptor);
  return connected;
}

}  // namespace

DisplayProbe::Services DisplayProbe::MachineServices() {
  return {
      .environment = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      },
      .hasPlatform = &HasPlatformPlugin,
      .opensX11 = &OpensX11,
      .opensWayland = &OpensWayland,
  };
}

DisplayProbe::DisplayProbe(int argc, const char* const* argv, Services services) : services_(std::move(services)) {
  std::string names;
  std::string origin;
  std::string pluginPath = Variable("QT_QPA_PLATFORM_PLUGIN_PATH");
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = OptionName(argv[i]);
    // An option in the last place has no value, so it and the argument are left alone and the scan
    // ends.
    if (i + 1 >= argc) break;
    if (name == "-platform") {
      // A later -platform replaces an earlier one.
      names = argv[++i];
      origin = "-platform";
    } else if (name == "-platformpluginpath") {
      pluginPath = argv[++i];
    } else if (name == "-display") {
      displayArgument_ = argv[++i];
      displayGiven_ = true;
    }
  }
  if (origin.empty()) {
    if (const std::string variable = Variable("QT_QPA_PLATFORM"); !variable.empty()) {
      names = variable;
      origin = "QT_QPA_PLATFORM";
    }
  }
  platformText_ = names;
  if (origin.empty()) {
    const std::string session = Variable("XDG_SESSION_TYPE");
    // XDG_SESSION_TYPE=x11 keeps Wayland out even when WAYLAND_DISPLAY is set. Otherwise a
    // WAYLAND_DISPLAY that is set counts even when empty, so XDG_SESSION_TYPE unset with
    // WAYLAND_DISPLAY=wayland-1 gives wayland, then xcb.
    if (session != "x11" && (session == "wayland" || services_.environment("WAYLAND_DISPLAY"))) {
      choices_.push_back({"wayland", ""});
    }
    choices_.push_back({"xcb", ""});
  } else {
    // For example, "Wayland:opt;;xcb" yields "wayland" and "xcb", and the empty middle entry is
    // dropped.
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = names.find(';', start);
      std::string entry = names.substr(start, end == std::string::npos ? std::string::npos : end - start);
      entry = Lower(entry.substr(0, entry.find(':')));
      if (!entry.empty()) choices_.push_back({entry, origin});
      if (end == std::string::npos) break;
      start = end + 1;
    }
    // Qt tries an empty list as its own default; that fails as a name it has not.
    if (choices_.empty()) choices_.push_back({"", origin});
  }
  // The explicit path comes first, then "<path>/platforms" for each of Qt's library paths.
  if (!pluginPath.empty()) pluginFolders_.push_back(pluginPath);
  for (const QString& path : QCoreApplication::libraryPaths()) {
    pluginFolders_.push_back((path + QLatin1String("/platforms")).toStdString());
  }
}

std::string DisplayProbe::Describe() const {
  // Only the first choice's origin decides, because every choice shares the same origin and
  // desktop choices have an empty one.
  if (!choices_.empty() && choices_.front().origin == "-platform") return "-platform " + platformText_;
  if (!choices_.empty() && !choices_.front().origin.empty()) return "QT_QPA_PLATFORM=" + platformText_;
  if (displayGiven_) return "-display " + displayArgument_;
  return "DISPLAY=" + Variable("DISPLAY");
}

std::string DisplayProbe::Variable(const char* name) const { return services_.environment(name).value_or(""); }

std::optional<std::string> DisplayProbe::WhyNot(const Choice& choice) const {
  const std::string named =
      choice.origin == "-platform" ? "-platform " + choice.name : choice.origin + "=" + choice.name;
  const std::optional<std::string> waylandVariable = services_.environment("WAYLAND_DISPLAY");
  // libwayland's own default.
  const std::string waylandName = waylandVariable.value_or("wayland-0");
  const std::string waylandText = waylandVariable ? "WAYLAND_DISPLAY=" + *waylandVariable : "Wayland";
  // A missing desktop plugin is named by the display variable it would serve, not by the platform
  // name.
  if (!services_.hasPlatform(choice.name, pluginFolders_)) {
    if (choice.origin.empty()) {
      return (choice.name == "xcb" ? "DISPLAY=" + Variable("DISPLAY") : waylandText) +
             ": Qt's platform for it is not installed";
    }
    return named + ": Qt has no such platform";
  }
  if (choice.name == "xcb") {
    if (displayGiven_) {
      // -display overrides DISPLAY for xcb, even when DISPLAY is unset.
      if (services_.opensX11(displayArgument_)) return std::nullopt;
      return "-display " + displayArgument_ + " cannot be opened";
    }
    const std::optional<std::string> display = services_.environment("DISPLAY");
    if (!display || display->empty()) return "DISPLAY is not set";
    if (services_.opensX11("")) return std::nullopt;
    return "DISPLAY=" + *display + " cannot be opened";
  }
  // The prefix test also covers names such as "wayland-egl".
  if (choice.name.starts_with("wayland")) {
    std::string socket = waylandName;
    // An absolute WAYLAND_DISPLAY is used as the socket path as it stands.
    if (!socket.starts_with("/")) {
      const std::string runtime = Variable("XDG_RUNTIME_DIR");
      if (runtime.empty()) return waylandText + ": XDG_RUNTIME_DIR is not set";
      socket = runtime + "/" + socket;
    }
    if (services_.opensWayland(socket)) return std::nullopt;
    return waylandText + " cannot be opened";
  }
  return std::nullopt;  // a platform that needs no display
}

std::optional<std::string> DisplayProbe::WhyUnreachable() const {
  std::vector<std::string> reasons;
  for (const Choice& choice : choices_) {
    const std::optional<std::string> why = WhyNot(choice);
    // The first choice that can start ends the probe, as Qt takes the first platform that starts.
    if (!why) return std::nullopt;
    reasons.push_back(*why);
  }
  const bool desktops = !choices_.empty() && choices_.front().origin.empty();
  // With only desktop choices and neither variable set, this one line replaces the reasons for
  // each choice.
  if (desktops && !displayGiven_ && Variable("DISPLAY").empty() && Variable("WAYLAND_DISPLAY").empty()) {
    return std::string("DISPLAY and WAYLAND_DISPLAY are not set");
  }
  std::string text;
  for (const std::string& reason : reasons) {
    // Reasons are joined in choice order, for example "WAYLAND_DISPLAY=w: …, DISPLAY=:0 cannot be
    // opened".
    if (!text.empty()) text += ", ";
    text += reason;
  }
  return text;
}

}  // namespace CorvantiPellora::Tocsinet
