// proxy_settings.xml through ApplyProxySettings, with a manager that only keeps
// what it is handed. The settings folder is moved under the scratch folder.
#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <string>

#include "fuzz/fuzz_support.h"
#include "textwire/i_sms_manager.h"
#include "vigilor/sms_alarm_sync.h"

using namespace CorvantiPellora;

namespace {

// A manager that stores the proxy it is handed and does nothing for alarms, so ApplyProxySettings
// runs without any service behind it.
class KeepingManager : public Textwire::ISmsManager {
 public:
  void SetProxy(const std::string& host, int port, const std::string& user,
                const std::string& password) override {
    host_ = host;
    port_ = port;
    user_ = user;
    password_ = password;
  }
  // Only the host is emptied; port, user and password keep their last values.
  void ClearProxy() override { host_.clear(); }
  void SendAlarm(const Textwire::SmsAlarmRecord&) override {}
  void DeleteAlarm(const Textwire::SmsAlarmRecord&) override {}
  std::list<Textwire::SmsAlarmInfo> ListAlarmsByProject(const std::wstring&) override { return {}; }
  std::list<Textwire::SmsAlarmInfo> ListAlarmsByGuid(const std::wstring&) override { return {}; }

 private:
  std::string host_;
  int port_ = 0;
  std::string user_;
  std::string password_;
};

}  // namespace

// Runs once before any input, so every input's settings file lands under the scratch folder.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::filesystem::path config = Fuzz::ScratchFolder() / "config";
  // The folder tree exists from the start, so each input's file has a place to be written.
  std::filesystem::create_directories(config / "Corvanti" / "CorvantiPellora");
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built once for the run; the lambda hands the sync the same manager each time it asks.
  static KeepingManager manager;
  static Tocsinet::SmsAlarmSync sync([] { return &manager; });
  // Each input replaces the whole file before the settings are applied.
  Fuzz::WriteScratchFile("config/Corvanti/CorvantiPellora/proxy_settings.xml", data, size);
  sync.ApplyProxySettings();
  return 0;
}
