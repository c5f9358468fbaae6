/*
 * Tests DisplayProbe, which decides from the arguments and environment whether Qt could reach a
 * display, and CheckDisplay, which turns its answer into an error line and an exit status.
 * FakeMachine supplies the probe's Services from in-memory tables and records each display it is
 * asked to open, so a case checks both the reason returned and the opens tried, in order. The
 * table covers -platform and -display winning over variables, Wayland tried before X11, session
 * types, and semicolon lists in QT_QPA_PLATFORM. The last test keeps the real plugin look-up and
 * checks it alone.
 */
#include "vigilor/app/display_probe.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "vigilor/app/command_line.h"

namespace CorvantiPellora::Tocsinet {
namespace {

// A machine with the given variables, platform plugins, X displays and Wayland
// sockets; it records which displays were tried.
struct FakeMachine {
  // The environment as the probe reads it; a name not in the map reads as unset.
  std::map<std::string, std::string> variables;
  // Plugin keys that count as installed; "bogus" is absent, so it is reported as having no such
  // platform.
  std::set<std::string> platforms = {"xcb", "offscreen", "minimal", "wayland"};
  // With DISPLAY=:0 and "" here, as in "an X server that answers", the display answers.
  std::set<std::string> xDisplays;  // "" answers for DISPLAY's
  // Full socket paths that answer, such as "/run/u/wayland-0", which is XDG_RUNTIME_DIR joined
  // with the socket name.
  std::set<std::string> waylandSockets;
  // Mutable so the const Services() lambdas can append; each entry is "x11 <display>" or "wayland
  // <socket>".
  mutable std::vector<std::string> tried;

  // Each lambda captures this, so the machine must outlive the returned Services and any probe
  // holding them, and later changes to its tables are seen by them.
  DisplayProbe::Services Services() const {
    return {
        .environment = [this](const char* name) -> std::optional<std::string> {
          const auto found = variables.find(name);
          if (found == variables.end()) return std::nullopt;
          return found->second;
        },
        .hasPlatform = [this](const std::string& key,
                              const std::vector<std::string>&) { return platforms.count(key) != 0; },
        .opensX11 =
            [this](const std::string& display) {
              tried.push_back("x11 " + display);
              return xDisplays.count(display) != 0;
            },
        .opensWayland =
            [this](const std::string& socket) {
              tried.push_back("wayland " + socket);
              return waylandSockets.count(socket) != 0;
            },
    };
  }
};

// Arguments are taken by value so the program name can be put in front; the probe then gets argc
// and argv as main does.
std::optional<std::string> WhyUnreachable(const FakeMachine& machine, std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "vigilor");
  return DisplayProbe(static_cast<int>(arguments.size()), arguments.data(), machine.Services()).WhyUnreachable();
}

TEST(DisplayProbeTest, FollowsQtsChoiceOfPlatformAndSaysWhyNoneStarts) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> variables;
    std::vector<const char*> arguments;
    std::set<std::string> xDisplays;
    std::set<std::string> waylandSockets;
    std::optional<std::string> why;  // nothing: a display can be reached
    // Empty where the platform fails before any display is opened, or where a platform that needs
    // no display, such as offscreen, is chosen.
    std::vector<std::string> tried;
  };
  // "Bogus:x=1" is reported as "bogus": the key is compared in lower case and what follows the
  // colon is not part of it. In "a list is tried in order", bogus is skipped, xcb fails at
  // DISPLAY=:99, and minimal starts, so the result is nullopt after one X11 try.
  const Case cases[] = {
      {"nothing set", {}, {}, {}, {}, "DISPLAY and WAYLAND_DISPLAY are not set", {}},
      {"an X server that answers", {{"DISPLAY", ":0"}}, {}, {""}, {}, std::nullopt, {"x11 "}},
      {"no X server at DISPLAY", {{"DISPLAY", ":99"}}, {}, {}, {}, "DISPLAY=:99 cannot be opened", {"x11 "}},
      {"-display wins over DISPLAY",
       {{"DISPLAY", ":0"}},
       {"-display", ":5"},
       {""},
       {},
       "-display :5 cannot be opened",
       {"x11 :5"}},
      {"--display as Qt reads it", {}, {"--display", ":5"}, {":5"}, {}, std::nullopt, {"x11 :5"}},
      {"Wayland first, then X11",
       {{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_RUNTIME_DIR", "/run/u"}, {"DISPLAY", ":0"}},
       {},
       {""},
       {},
       std::nullopt,
       {"wayland /run/u/wayland-1", "x11 "}},
      {"a Wayland session whose socket answers",
       {{"XDG_SESSION_TYPE", "wayland"}, {"XDG_RUNTIME_DIR", "/run/u"}},
       {},
       {},
       {"/run/u/wayland-0"},
       std::nullopt,
       {"wayland /run/u/wayland-0"}},
      {"neither answers",
       {{"WAYLAND_DISPLAY", "/tmp/w"}, {"DISPLAY", ":99"}},
       {},
       {},
       {},
       "WAYLAND_DISPLAY=/tmp/w cannot be opened, DISPLAY=:99 cannot be opened",
       {"wayland /tmp/w", "x11 "}},
      {"an X11 session tries no Wayland",
       {{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "w"}, {"DISPLAY", ":99"}},
       {},
       {},
       {},
       "DISPLAY=:99 cannot be opened",
       {"x11 "}},
      {"-platform bogus",
       {{"DISPLAY", ":0"}},
       {"-platform", "bogus"},
       {""},
       {},
       "-platform bogus: Qt has no such platform",
       {}},
      {"-platform wins over QT_QPA_PLATFORM",
       {{"QT_QPA_PLATFORM", "offscreen"}},
       {"-platform", "Bogus:x=1"},
       {},
       {},
       "-platform bogus: Qt has no such platform",
       {}},
      {"QT_QPA_PLATFORM needs no display", {{"QT_QPA_PLATFORM", "offscreen"}}, {}, {}, {}, std::nullopt, {}},
      {"a list is tried in order",
       {{"QT_QPA_PLATFORM", "bogus;xcb;minimal"}, {"DISPLAY", ":99"}},
       {},
       {},
       {},
       std::nullopt,
       {"x11 "}},
      {"a list of which none starts",
       {{"QT_QPA_PLATFORM", "bogus;xcb"}},
       {},
       {},
       {},
       "QT_QPA_PLATFORM=bogus: Qt has no such platform, DISPLAY is not set",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new machine for each case, so tried holds only that case's opens.
    FakeMachine machine;
    machine.variables = c.variables;
    machine.xDisplays = c.xDisplays;
    machine.waylandSockets = c.waylandSockets;
    EXPECT_EQ(WhyUnreachable(machine, c.arguments), c.why);
    EXPECT_EQ(machine.tried, c.tried);
  }
}

TEST(DisplayProbeTest, TheProgramsLineAndStatus) {
  FakeMachine machine;
  machine.variables = {{"DISPLAY", ":99"}};
  const char* arguments[] = {"vigilor"};
  std::ostringstream errors;
  // With no display reachable, CheckDisplay returns 1 and writes one line that wraps the probe's
  // reason.
  EXPECT_EQ(CheckDisplay(DisplayProbe(1, arguments, machine.Services()), errors), 1);
  EXPECT_EQ(errors.str(),
            "vigilor: no display can be reached (DISPLAY=:99 cannot be opened); start it within a desktop session, "
            "or name one with -display or -platform\n");

  // "" stands for the display named by DISPLAY, so DISPLAY=:99 now answers and CheckDisplay
  // returns nullopt and writes nothing.
  machine.xDisplays = {""};
  std::ostringstream none;
  EXPECT_EQ(CheckDisplay(DisplayProbe(1, arguments, machine.Services()), none), std::nullopt);
  EXPECT_EQ(none.str(), "");
}

// The machine's own plugin look-up finds Qt's installed platforms by their keys.
TEST(DisplayProbeTest, FindsTheInstalledPlatformsByTheirKeys) {
  // The real services, with the environment replaced so that DISPLAY or QT_QPA_PLATFORM on the
  // machine running the test cannot change the outcome.
  DisplayProbe::Services machine = DisplayProbe::MachineServices();
  machine.environment = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  for (const char* platform : {"offscreen", "minimal", "bogus"}) {
    SCOPED_TRACE(platform);
    // Only -platform is given, so the result rests on the plugin look-up; offscreen and minimal
    // need no display and give nullopt.
    const char* arguments[] = {"vigilor", "-platform", platform};
    const std::optional<std::string> why = DisplayProbe(3, arguments, machine).WhyUnreachable();
    if (std::string(platform) == "bogus") {
      EXPECT_EQ(why, "-platform bogus: Qt has no such platform");
    } else {
      EXPECT_EQ(why, std::nullopt);
    }
  }
}

}  // namespace
}  // namespace CorvantiPellora::Tocsinet
