/*
 * Shared test support: one QApplication for the whole test program, sample documents with
 * predictable ids, and an application over a temporary home with a fixed clock. It also switches
 * the language manager and dismisses message boxes automatically. Tests call these helpers
 * directly; only the environment registers itself at static start-up.
 */
#include "vigilor/gui/tests/gui_test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include "common/guid.h"
#include "language/language_manager.h"
#include "tools/sample_documents/document_writer.h"
#include "vigilor/document_key.h"

namespace CorvantiPellora::Tocsinet::Gui::Testing {
namespace {

namespace Sample = SampleDocuments;

// Widgets need one application object for the whole test program.
class QtEnvironment : public testing::Environment {
 public:
  // argc and argv are static because QApplication keeps using them for its whole lifetime.
  void SetUp() override {
    static int argc = 1;
    static char name[] = "vigilor_gui_test";
    static char* argv[] = {name, nullptr};
    // The widgets draw offscreen unless whoever runs the tests chose a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
      // Set before the QApplication is constructed, since the platform plugin is chosen at
      // construction.
      qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    application_ = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override { application_.reset(); }

 private:
  std::unique_ptr<QApplication> application_;
};

// Registered during static initialization so it runs before any test; Google Test owns the
// environment object.
[[maybe_unused]] testing::Environment* const kQtEnvironment = testing::AddGlobalTestEnvironment(new QtEnvironment);

CPCommon::Guid G(const std::wstring& text) { return *CPCommon::GuidFromString(text); }

// Pads one-digit values with a leading zero, e.g. 7 gives "07" and 12 stays "12". Values above 99
// give three digits.
std::wstring TwoDigits(int value) {
  std::wstring text = std::to_wstring(value);
  return text.size() < 2 ? L"0" + text : text;
}

}  // namespace

// The stored index is one-based: index 0 gives an id ending 01 and index 1 one ending 02.
std::wstring TestAlarmId(int index) { return L"{A0000000-0000-0000-0000-0000000000" + TwoDigits(index + 1) + L"}"; }

// Each alarm gets its own task, in input order, under a single project. A task id and its alarm id
// share the same two-digit suffix.
void WriteAlarmsDocument(const std::filesystem::path& path, const std::vector<TestAlarm>& alarms) {
  Sample::SampleDocument document;
  Sample::Project project;
  project.id = G(L"{B0000000-0000-0000-0000-000000000001}");
  for (std::size_t index = 0; index < alarms.size(); ++index) {
    Sample::Task task;
    task.id = G(L"{C0000000-0000-0000-0000-0000000000" + TwoDigits(static_cast<int>(index) + 1) + L"}");
    task.name.text = alarms[index].taskName;
    Sample::Alarm alarm;
    alarm.id = G(TestAlarmId(static_cast<int>(index)));
    alarm.name = alarms[index].name;
    alarm.alarm_time = alarms[index].time;
    alarm.alarm_type = alarms[index].type;
    task.alarms.push_back(alarm);
    project.subtasks.push_back(task);
  }
  document.projects.push_back(project);
  Sample::DocumentWriter().Write(path, document);
}

// The home folder is switched before the app is built so the settings file and other paths resolve
// inside the temporary folder. The clock always answers kNow.
AppFixture::AppFixture() {
  Tocsinet::Testing::UseFolderAsHome(home_.path());
  CTocsinetApp::Environment environment;
  environment.settingsPath = [this] { return home_ / "alarms_settings.xml"; };
  environment.clock = [] { return kNow; };
  app_ = std::make_unique<CTocsinetApp>(environment);
}

AppFixture::~AppFixture() = default;

std::filesystem::path AppFixture::Key(const std::filesystem::path& path) const { return KeyPath(MakeFileKey(path)); }

void UseEnglish() {
  LanguageLib::LanguageManager& manager = LanguageLib::LanguageManager::Instance();
  manager.Init();
  ASSERT_TRUE(manager.SetLanguage(1));
}

void UseNoLanguage() {
  Tocsinet::Testing::TempFolder empty;
  LanguageLib::LanguageManager::Instance().Init(empty.path());
}

// A zero-interval timer fires whenever an event loop runs, including the modal box's own loop, so
// each box that action opens is recorded and closed. The timer is stopped before return so the
// reference to `shown` is never used afterwards.
std::vector<ShownBox> CloseMessageBoxes(const std::function<void()>& action) {
  std::vector<ShownBox> shown;
  QTimer closer;
  closer.setInterval(0);
  QObject::connect(&closer, &QTimer::timeout, [&shown] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      shown.push_back({box->windowTitle(), box->text(), box->icon()});
      box->done(QMessageBox::Ok);
    }
  });
  closer.start();
  action();
  closer.stop();
  return shown;
}

}  // namespace CorvantiPellora::Tocsinet::Gui::Testing
