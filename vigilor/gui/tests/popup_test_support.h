#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/guid.h"
#include "platform/alarm_sound.h"
#include "platform/file_opener.h"
#include "tools/sample_documents/document_writer.h"
#include "vigilor/gui/alarm_window_interfaces.h"

namespace CorvantiPellora::Tocsinet::Gui::Testing {

class FakePopupFactory;

// A popup without a window: it records what the manager does to it. The factory
// keeps it after Destroy, so a test can still look at it.
class FakePopup : public AlarmPopup {
 public:
  FakePopup(AlarmWindowFunctions functions, AlarmId_t id, std::wstring document, std::wstring text, int height,
            int* raises = nullptr)
      : functions_(std::move(functions)), id_(std::move(id)), document_(std::move(document)),
        text_(std::move(text)), height_(height), raises_(raises) {}
  ~FakePopup() override = default;

  const AlarmId_t& Id() const override { return id_; }
  const std::wstring& Document() const override { return document_; }
  std::int64_t HiddenAt() const override { return hiddenAt_; }
  bool IsVisible() const override { return visible_; }
  void ApplySettings(const SettingsCtx& settings) override { applied.push_back(settings); }
  void Show() override { visible_ = true; }
  void Hide(std::int64_t now) override {
    hiddenAt_ = now;
    visible_ = false;
  }
  int Width() const override { return 300; }
  int Height() const override { return height_; }
  void MoveTo(int left, int top) override {
    this->left = left;
    this->top = top;
  }
  int TitleHeight() const override { return kTitleHeight; }
  // Records the popup's place in the stacking order: a later raise lies above.
  void Raise() override { raisedAt = raises_ != nullptr ? ++*raises_ : 1; }
  void Destroy() override {
    ++destroyed;
    visible_ = false;
    if (functions_.destroyed) functions_.destroyed(this);
  }

  // What the user does on the popup.
  void CloseByUser(std::int64_t now) { Hide(now); }
  void FollowLink() { functions_.open(this); }

  const std::wstring& text() const { return text_; }

  int destroyed = 0;
  int left = 100;
  int top = 100;
  // 0 until raised; of two raised popups the one with the greater number lies above.
  int raisedAt = 0;
  std::vector<SettingsCtx> applied;

  static constexpr int kTitleHeight = 20;

 private:
  AlarmWindowFunctions functions_;
  AlarmId_t id_;
  std::wstring document_;
  std::wstring text_;
  int height_;
  int* raises_;
  std::int64_t hiddenAt_ = -1;
  bool visible_ = true;
};

// Every popup it ever made, in the order made; heights differ from popup to popup
// (baseHeight and up to four heightSteps more) so that stacking shows in the
// positions.
class FakePopupFactory : public AlarmPopupFactory {
 public:
  AlarmPopup* CreatePopup(AlarmWindowFunctions functions, const AlarmId_t& id, const std::wstring& document,
                          const std::wstring& text, const SettingsCtx& settings) override {
    made.push_back(std::make_unique<FakePopup>(std::move(functions), id, document, text,
                                               baseHeight + static_cast<int>(made.size() % 5) * heightStep,
                                               &raises));
    made.back()->ApplySettings(settings);
    return made.back().get();
  }

  // The popups not destroyed, by alarm id.
  std::map<std::wstring, FakePopup*> Alive() const {
    std::map<std::wstring, FakePopup*> alive;
    for (const auto& popup : made) {
      if (popup->destroyed == 0) alive[popup->Id().alarm_id] = popup.get();
    }
    return alive;
  }

  std::vector<std::unique_ptr<FakePopup>> made;
  int baseHeight = 40;
  int heightStep = 7;
  int raises = 0;
};

class CountingSound : public Platform::IAlarmSound {
 public:
  void Play() override { ++played; }
  int played = 0;
};

// Stands in for xdg-open, which needs a desktop.
class RecordingShell : public Platform::IFileOpener {
 public:
  bool Open(const std::filesystem::path& file) override {
    opened.push_back(file);
    return true;
  }
  std::vector<std::filesystem::path> opened;
};

// An alarm of a sample document; its id's registry text sorts by number.
struct AlarmSpec {
  AlarmSpec(std::uint32_t number, std::int64_t time, std::wstring name = {})
      : number(number), time(time), name(std::move(name)) {}

  std::uint32_t number;
  std::int64_t time;
  std::wstring name;
};

inline CPCommon::Guid NumberedGuid(std::uint32_t number, std::uint16_t kind) {
  return CPCommon::Guid{number, kind, 0, {}};
}

// The registry text of an alarm's id.
inline std::wstring AlarmIdText(std::uint32_t number) {
  return CPCommon::GuidToString(NumberedGuid(number, 3));
}

// Writes a host document with one project and one task that holds the alarms.
inline void WriteAlarmDocument(const std::filesystem::path& path, const std::vector<AlarmSpec>& alarms) {
  namespace Sample = SampleDocuments;
  Sample::SampleDocument document;
  Sample::Project project;
  project.id = NumberedGuid(1, 1);
  Sample::Task task;
  task.id = NumberedGuid(1, 2);
  task.name.text = L"Task";
  for (const AlarmSpec& spec : alarms) {
    Sample::Alarm alarm;
    alarm.id = NumberedGuid(spec.number, 3);
    alarm.name = spec.name.empty() ? L"Alarm " + std::to_wstring(spec.number) : spec.name;
    alarm.alarm_time = spec.time;
    task.alarms.push_back(alarm);
  }
  project.subtasks.push_back(task);
  document.projects.push_back(project);
  Sample::DocumentWriter().Write(path, document);
}

}  // namespace CorvantiPellora::Tocsinet::Gui::Testing
