#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QMessageBox>
#include <QString>

#include "vigilor/tests/test_support.h"
#include "vigilor/tocsinet_app.h"

namespace CorvantiPellora::Tocsinet::Gui::Testing {

// One alarm of a test document, in a task of its own named taskName.
struct TestAlarm {
  std::wstring taskName;
  std::wstring name;
  std::int64_t time = 0;
  std::int32_t type = 0;
};

// Writes a host document with one project that holds one task per alarm, in order.
// The alarm ids are {A0000000-0000-0000-0000-0000000000NN}, NN the alarm's index + 1.
void WriteAlarmsDocument(const std::filesystem::path& path, const std::vector<TestAlarm>& alarms);

// The alarm id text that WriteAlarmsDocument gives the alarm at index.
std::wstring TestAlarmId(int index);

// A live application over a private home folder, its clock at kNow.
class AppFixture {
 public:
  static constexpr std::int64_t kNow = 1781000000;

  AppFixture();
  ~AppFixture();

  CTocsinetApp& app() { return *app_; }
  AlarmsManager& engine() { return *app_->GetAlarmsManager(); }
  std::filesystem::path operator/(const std::string& name) const { return home_ / name; }
  // The path the engine reports for a document (its key).
  std::filesystem::path Key(const std::filesystem::path& path) const;

 private:
  Tocsinet::Testing::TempFolder home_;
  std::unique_ptr<CTocsinetApp> app_;
};

// Loads the shipped English texts.
void UseEnglish();
// Leaves no texts: every lookup shows its key's last segment.
void UseNoLanguage();

// What a message box showed.
struct ShownBox {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Runs action and closes every message box it opens, recording each.
std::vector<ShownBox> CloseMessageBoxes(const std::function<void()>& action);

}  // namespace CorvantiPellora::Tocsinet::Gui::Testing
