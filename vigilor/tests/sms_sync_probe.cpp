// Drives the SMS worker's run in a process of its own, so that a test can take
// Textwire away from the program's folder and put it back between runs. Reads one
// command a line from standard input and answers one line:
//   sync      "ok" or "failed" (SyncWatchedDocuments with an empty engine)
//   instance  "built", or "Win32Exception <code>" when SmsAlarmSync::Instance threw
//   mapped    how many libraries named like Textwire the process has mapped

#include <link.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "common/win32_exception.h"
#include "vigilor/alarms_manager.h"
#include "vigilor/sms_alarm_sync.h"
#include "vigilor/sms_sync_worker.h"

namespace Tocsinet = CorvantiPellora::Tocsinet;

int MappedTextwireCount() {
  int count = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        if (std::filesystem::path(info->dlpi_name).filename() == Tocsinet::SmsAlarmSync::kTextwireModule) {
          ++*static_cast<int*>(data);
        }
        return 0;
      },
      &count);
  return count;
}

int main() {
  Tocsinet::AlarmsManager engine(Tocsinet::AlarmsManagerCallbacks{
      .filesReloaded = [] {},
      .fileAdded = [](const std::filesystem::path&) {},
      .fileChanged = [](const std::filesystem::path&) {},
      .fileRemoved = [](const std::filesystem::path&) {},
      .alarmIgnored = [](const Tocsinet::AlarmId_t&, bool) {},
  });
  for (std::string command; std::getline(std::cin, command);) {
    if (command == "sync") {
      std::cout << (Tocsinet::SyncWatchedDocuments(engine) ? "ok" : "failed") << std::endl;
    } else if (command == "instance") {
      try {
        Tocsinet::SmsAlarmSync::Instance();
        std::cout << "built" << std::endl;
      } catch (const CorvantiPellora::CPCommon::Win32Exception& error) {
        std::cout << "Win32Exception " << error.code() << std::endl;
      }
    } else if (command == "mapped") {
      std::cout << MappedTextwireCount() << std::endl;
    } else {
      std::cout << "unknown command" << std::endl;
    }
  }
  return 0;
}
