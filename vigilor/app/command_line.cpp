#include "vigilor/app/command_line.h"

#include <QGuiApplication>
#include <QString>
#include <QtGlobal>
#include <algorithm>
#include <cstdlib>
#include <array>
#include <atomic>
#include <iostream>
#include <string>
#include <string_view>

#include "common/program_options.h"

namespace CorvantiPellora::Tocsinet {
namespace {

constexpr int kUsageExit = 2;

constexpr char kUsageText[] =
    "usage: vigilor [Qt options]\n"
    "       vigilor (--help | --version)\n"
    "Starts the alarm program behind its tray icon, or shows the main window of the one\n"
    "already running. Qt options: -platform NAME, -display DISPLAY, -style NAME,\n"
    "-session ID, -reverse and Qt's other generic options.\n";

// Qt's generic options (QGuiApplication, QApplication, the X11 platform) that take a
// value, and those that do not.
constexpr std::array<std::string_view, 17> kQtValueOptions = {
    "platform", "platformpluginpath", "platformtheme", "plugin",  "qmljsdebugger", "qwindowgeometry",
    "qwindowicon", "qwindowtitle", "session", "display", "geometry", "style", "stylesheet", "name",
    "title", "visual", "qdevicepixelratio"};
constexpr std::array<std::string_view, 5> kQtFlags = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// The program's one line for a display it cannot reach, for why.
std::string NoDisplayLine(const std::string& why) {
  return "vigilor: no display can be reached (" + why +
         "); start it within a desktop session, or name one with -display or -platform";
}

QtMessageHandler qtHandlerBefore = nullptr;
// From BeforeQtStarts until PlatformStarted: a fatal message of Qt's in that time is
// its platform failing.
std::atomic<bool> platformStarting{false};
std::string platformTried;

void DropRuntimeFolderWarning(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && message.startsWith(QStringLiteral("QStandardPaths: XDG_RUNTIME_DIR not set"))) return;
  // Qt's platform did not start after all (one that DisplayProbe could not try, or
  // a display gone since): the program's own line and status 1, never Qt's abort.
  if (type == QtFatalMsg && platformStarting.load()) {
    const QString said = message.section(QLatin1Char('\n'), 0, 0);
    std::cerr << NoDisplayLine(platformTried + ": " +
                               (said.contains(QLatin1String("no Qt platform plugin could be initialized"))
                                    ? std::string("Qt could start none of its platforms")
                                    : said.toStdString()))
              << std::endl;
    std::_Exit(1);
  }
  if (qtHandlerBefore != nullptr) {
    qtHandlerBefore(type, context, message);
  } else {
    // Qt's own output, as it is without a handler.
    std::cerr << qPrintable(qFormatLogMessage(type, context, message)) << std::endl;
  }
}

bool Contains(const auto& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::optional<int> HandleCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& errors) {
  switch (CPCommon::FindStandardOption(argc, argv)) {
    case CPCommon::StandardOption::kHelp:
      out << kUsageText;
      return 0;
    case CPCommon::StandardOption::kVersion:
      out << "vigilor " << CPCommon::kProgramVersion << "\n";
      return 0;
    case CPCommon::StandardOption::kNone:
      break;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    std::string_view name = argument;
    if (name.starts_with("--")) {
      name.remove_prefix(2);
    } else if (name.starts_with("-")) {
      name.remove_prefix(1);
    } else {
      name = {};
    }
    const std::size_t equals = name.find('=');
    const std::string_view bare = name.substr(0, equals);
    if (!bare.empty() && Contains(kQtValueOptions, bare)) {
      if (equals != std::string_view::npos) continue;
      if (i + 1 < argc) {
        ++i;
        continue;
      }
      errors << "vigilor: " << argument << " needs a value\n" << kUsageText;
      return kUsageExit;
    }
    if (!name.empty() && equals == std::string_view::npos && Contains(kQtFlags, name)) continue;
    errors << "vigilor: unknown option " << argument << "\n" << kUsageText;
    return kUsageExit;
  }
  return std::nullopt;
}

void QuietQtRuntimeFolderWarning() {
  QtMessageHandler before = qInstallMessageHandler(&DropRuntimeFolderWarning);
  if (before != &DropRuntimeFolderWarning) qtHandlerBefore = before;
}

std::optional<int> CheckDisplay(const DisplayProbe& probe, std::ostream& errors) {
  const std::optional<std::string> why = probe.WhyUnreachable();
  if (!why) return std::nullopt;
  errors << NoDisplayLine(*why) << "\n";
  return 1;
}

std::optional<int> BeforeQtStarts(int argc, const char* const* argv) {
  if (const std::optional<int> exitCode = HandleCommandLine(argc, argv, std::cout, std::cerr)) return exitCode;
  const DisplayProbe probe(argc, argv);
  if (const std::optional<int> exitCode = CheckDisplay(probe, std::cerr)) return exitCode;
  platformTried = probe.Describe();
  platformStarting.store(true);
  QuietQtRuntimeFolderWarning();
  return std::nullopt;
}

std::optional<int> PlatformStarted() {
  platformStarting.store(false);
  // A platform without a screen (a frame buffer that is not there) would end the
  // process with Qt's abort at the first window.
  if (!QGuiApplication::screens().isEmpty()) return std::nullopt;
  std::cerr << NoDisplayLine(platformTried + ": it has no screen") << std::endl;
  return 1;
}

}  // namespace CorvantiPellora::Tocsinet
