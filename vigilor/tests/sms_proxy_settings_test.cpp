// proxy_settings.xml as the SMS component hands it to Textwire. What Textwire is
// asked cannot be seen at the service, so a recorder stands in for the library here.

#include <gtest/gtest.h>

#include <condition_variable>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/data_protection.h"
#include "platform/known_folders.h"
#include "vigilor/sms_alarm_sync.h"
#include "vigilor/tests/engine_test_support.h"
#include "vigilor/tests/sms_test_support.h"
#include "vigilor/tests/test_support.h"

namespace CorvantiPellora::Tocsinet {
namespace {

using Testing::ProxySettingsText;
using Testing::TempFolder;

// Records each call made on the library as one line, in call order. SetProxy puts host, user and
// password in brackets, so an empty value shows as "[]". The project listing notes "List" and
// returns no alarms.
class ProxyRecorder : public Textwire::ISmsManager {
 public:
  void SetProxy(const std::string& host, int port, const std::string& user, const std::string& password) override {
    // For example SetProxy("proxy.example", 3128, "ann", "plain pass") is noted as "SetProxy
    // [proxy.example] 3128 [ann] [plain pass]".
    calls.push_back("SetProxy [" + host + "] " + std::to_string(port) + " [" + user + "] [" + password + "]");
  }
  void ClearProxy() override { calls.push_back("ClearProxy"); }
  void SendAlarm(const Textwire::SmsAlarmRecord&) override { calls.push_back("SendAlarm"); }
  void DeleteAlarm(const Textwire::SmsAlarmRecord&) override { calls.push_back("DeleteAlarm"); }
  std::list<Textwire::SmsAlarmInfo> ListAlarmsByProject(const std::wstring&) override {
    calls.push_back("List");
    return {};
  }
  // Not noted, so a listing by guid never shows up in an expected call list.
  std::list<Textwire::SmsAlarmInfo> ListAlarmsByGuid(const std::wstring&) override { return {}; }

  std::vector<std::string> calls;
};

// Replaces the first occurrence of part in a copy of text. It throws when part is absent, so a
// case built from a text without that element fails loudly instead of quietly testing the
// unchanged file.
std::string Replaced(std::string text, const std::string& part, const std::string& by) {
  const std::size_t at = text.find(part);
  if (at == std::string::npos) {
    throw std::logic_error("no " + part);
  }
  return text.replace(at, part.size(), by);
}

class SmsProxySettingsTest : public testing::Test {
 protected:
  // Home and XDG_DATA_HOME both point into the temporary folder made for this test, so every test
  // starts from an empty home.
  void SetUp() override {
    Testing::UseFolderAsHome(home.path());
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  }

  // The calls that building a component made.
  std::vector<std::string> CallsOfANewComponent() {
    // The recorder is declared before sync, so it outlives the component that holds a pointer to
    // it.
    ProxyRecorder recorder;
    SmsAlarmSync sync([&recorder] { return &recorder; });
    // The returned copy is made before sync is destroyed, so it holds only the calls made while
    // building, not any made by the destructor.
    return recorder.calls;
  }

  TempFolder home;
};

TEST_F(SmsProxySettingsTest, WhatTheFileMakesTextwireDo) {
  const std::string valid = ProxySettingsText({{"HOST", "proxy.example"}, {"PORT", "3128"}, {"USER", "ann"},
                                               {"PASSWORD", "plain pass"}});
  const std::string withSet = "SetProxy [proxy.example] 3128 [ann] [plain pass]";
  // The padding makes valid + padding exactly kMaxProxySettingsFileBytes long, and one more space
  // goes one byte over. The subtraction is unsigned, so valid must not be longer than the limit.
  const std::string padding = std::string(kMaxProxySettingsFileBytes - valid.size(), ' ');
  const struct {
    const char* name;
    // As the expected lines show, ProxySettingsText fills in an empty host, user and password,
    // port 8080 and use_proxy 1 for keys it is not given.
    std::optional<std::string> file;  // none: no proxy_settings.xml
    // An empty list means the file was rejected and the library was asked nothing.
    std::vector<std::string> calls;
  } cases[] = {
      {"use_proxy 1", valid, {withSet}},
      {"use_proxy 0 with a host clears", ProxySettingsText({{"HOST", "proxy.example"}, {"USE_PROXY", "0"}}),
       {"ClearProxy"}},
      {"use_proxy 1 with an empty host", ProxySettingsText({{"PORT", "3128"}}), {"SetProxy [] 3128 [] []"}},
      {"missing file", std::nullopt, {}},
      {"port not a number", ProxySettingsText({{"HOST", "proxy.example"}, {"PORT", "proxy"}}), {}},
      {"port beyond 16 bits", ProxySettingsText({{"HOST", "proxy.example"}, {"PORT", "65536"}}), {}},
      {"class version 1", ProxySettingsText({{"HOST", "proxy.example"}, {"VERSION", "1"}}), {}},
      {"an element missing", Replaced(valid, "<use_proxy>1</use_proxy>", ""), {}},
      {"an element misnamed", Replaced(valid, "<user>ann</user>", "<login>ann</login>"), {}},
      {"cut off inside the item", valid.substr(0, valid.find("<user>")), {}},
      {"not an archive", "proxy.example:3128", {}},
      {"exactly the largest size read", valid + padding, {withSet}},
      {"one byte larger", valid + padding + " ", {}},
      {"line break in the host", ProxySettingsText({{"HOST", "proxy.example&#13;&#10;X-Injected: 1"}}), {}},
      {"line feed in the user", ProxySettingsText({{"HOST", "proxy.example"}, {"USER", "ann\nX-Injected: 1"}}), {}},
      {"tab in the user", ProxySettingsText({{"HOST", "proxy.example"}, {"USER", "a\tb"}}), {}},
      {"delete character in the host", ProxySettingsText({{"HOST", "proxy\x7F.example"}}), {}},
      {"the example in examples/", Testing::ReadTextFile(CP_SOURCE_DIR "/examples/proxy_settings.xml"),
       {"SetProxy [127.0.0.1] 18080 [] []"}},
      {"control characters in the password are the proxy's business",
       ProxySettingsText({{"HOST", "proxy.example"}, {"PASSWORD", "a\tb"}}),
       {"SetProxy [proxy.example] 8080 [] [a\tb]"}},
  };
  for (const auto& c : cases) {
    // Names the case in any failure message.
    SCOPED_TRACE(c.name);
    // Clears the previous case's file, so the missing-file case really has none. Removing a file
    // that does not exist is not an error.
    std::filesystem::remove(Platform::SettingsFolder() / "proxy_settings.xml");
    if (c.file) {
      Testing::WriteProxySettings(*c.file);
    }
    // Each case builds a new component, so the only read measured is the one made while building.
    EXPECT_EQ(CallsOfANewComponent(), c.calls);
  }
}

TEST_F(SmsProxySettingsTest, MissingFoldersCallNothing) {
  // The application-data folder itself missing, then only the settings folder.
  setenv("XDG_CONFIG_HOME", (home / "nowhere").c_str(), 1);
  // XDG_CONFIG_HOME names a folder that does not exist.
  EXPECT_EQ(CallsOfANewComponent(), std::vector<std::string>{});
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  // Guards the premise of the second check: the config folder is set, but the settings folder
  // inside it is absent.
  ASSERT_FALSE(std::filesystem::exists(Platform::SettingsFolder()));
  EXPECT_EQ(CallsOfANewComponent(), std::vector<std::string>{});
}

TEST_F(SmsProxySettingsTest, ProtectedPasswordIsHandedOnUnprotected) {
  // The protected text is wide; Narrow turns it into the form written into the XML below.
  const std::wstring stored = Platform::DataProtection().Protect(L"s3cret ü");
  // Makes sure the stored text counts as protected, so the test cannot pass on a plain password.
  ASSERT_TRUE(Platform::DataProtection::HasProtectedForm(stored));
  Testing::WriteProxySettings(ProxySettingsText({{"HOST", "proxy.example"}, {"PASSWORD", Testing::Narrow(stored)}}));
  // The password reaches SetProxy unprotected and as UTF-8: "ü" arrives as the bytes C3 BC.
  EXPECT_EQ(CallsOfANewComponent(), std::vector<std::string>{"SetProxy [proxy.example] 8080 [] [s3cret \xC3\xBC]"});
}

TEST_F(SmsProxySettingsTest, ReadAgainOnRequestAndKeptWhenUnreadable) {
  ProxyRecorder recorder;
  Testing::WriteProxySettings(ProxySettingsText({{"HOST", "first.example"}}));
  SmsAlarmSync sync([&recorder] { return &recorder; });
  // A port of "x" does not parse, so this ApplyProxySettings calls nothing and the library keeps
  // first.example.
  Testing::WriteProxySettings(ProxySettingsText({{"HOST", "second.example"}, {"PORT", "x"}}));
  sync.ApplyProxySettings();
  Testing::WriteProxySettings(ProxySettingsText({{"HOST", "third.example"}}));
  // A readable file again, so this read hands third.example on.
  sync.ApplyProxySettings();
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"SetProxy [first.example] 8080 [] []",
                                                       "SetProxy [third.example] 8080 [] []"}));
}

// Service failures are silent, so a proxy that the build's read missed would leave
// every call of the run going around it: a synchronisation reads the file again
// while the last read handed nothing on, and only then.
TEST_F(SmsProxySettingsTest, ASynchronisationReadsTheFileAgainWhileTheLastReadHandedNothingOn) {
  const std::string good = ProxySettingsText({{"HOST", "proxy.example"}, {"PORT", "3128"}});
  const struct {
    const char* name;
    // Run after the settings folder is removed, to set up why the build's read fails.
    std::function<void()> makeFirstReadFail;
  } cases[] = {
      {"no settings folder yet", [] {}},
      {"no file yet", [] { std::filesystem::create_directories(Platform::SettingsFolder()); }},
      {"a file cut off", [&good] { Testing::WriteProxySettings(good.substr(0, good.find("<port>"))); }},
      {"a port that does not parse", [] { Testing::WriteProxySettings(ProxySettingsText({{"PORT", "x"}})); }},
      {"a control character in the host",
       [] { Testing::WriteProxySettings(ProxySettingsText({{"HOST", "proxy\x7F.example"}})); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts with no settings folder at all; the first case relies on this alone.
    std::filesystem::remove_all(Platform::SettingsFolder());
    c.makeFirstReadFail();
    ProxyRecorder recorder;
    SmsAlarmSync sync([&recorder] { return &recorder; });
    // The build's failed read reaches the library with nothing.
    EXPECT_EQ(recorder.calls, std::vector<std::string>{});
    sync.SyncDocument({Testing::ProjectPlaceholder(L"{P}")});
    // The first synchronisation reads again, still fails, and only lists.
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"List"}) << "a file still unreadable calls nothing";
    Testing::WriteProxySettings(good);
    // Now the read succeeds: SetProxy comes before this pass's List.
    sync.SyncDocument({Testing::ProjectPlaceholder(L"{P}")});
    // A read that reached Textwire stands until the next proxy message.
    Testing::WriteProxySettings(ProxySettingsText({{"HOST", "later.example"}}));
    // The last read reached the library, so later.example is not read and only List is noted.
    sync.SyncDocument({Testing::ProjectPlaceholder(L"{P}")});
    EXPECT_EQ(recorder.calls,
              (std::vector<std::string>{"List", "SetProxy [proxy.example] 3128 [] []", "List", "List"}));
  }
}

// The same after a proxy message whose read failed: Textwire keeps the proxy it had,
// and the next synchronisation tries the file again.
TEST_F(SmsProxySettingsTest, AFailedReadOnAProxyMessageIsTriedAgainByTheNextSynchronisation) {
  ProxyRecorder recorder;
  Testing::WriteProxySettings(ProxySettingsText({{"HOST", "first.example"}}));
  SmsAlarmSync sync([&recorder] { return &recorder; });
  sync.SyncDocument({Testing::ProjectPlaceholder(L"{P}")});
  Testing::WriteProxySettings(ProxySettingsText({{"HOST", "second.example"}, {"PORT", "x"}}));
  // The unparsable port hands nothing on, and marks the next synchronisation to read again.
  sync.ApplyProxySettings();
  Testing::WriteProxySettings(ProxySettingsText({{"HOST", "third.example"}}));
  sync.SyncDocument({Testing::ProjectPlaceholder(L"{P}")});
  // third.example was handed on by the pass before, so this pass only lists.
  sync.SyncDocument({Testing::ProjectPlaceholder(L"{P}")});
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"SetProxy [first.example] 8080 [] []", "List",
                                                       "SetProxy [third.example] 8080 [] []", "List", "List"}));
}

// A library whose project listing holds until the test lets it go, as a call to a
// slow proxy does; it notes the order of what it is asked.
class HeldListing : public Textwire::ISmsManager {
 public:
  // Only the host is noted; these tests check the order of calls, not their values.
  void SetProxy(const std::string& host, int, const std::string&, const std::string&) override { Note("SetProxy " + host); }
  void ClearProxy() override { Note("ClearProxy"); }
  void SendAlarm(const Textwire::SmsAlarmRecord&) override { Note("SendAlarm"); }
  void DeleteAlarm(const Textwire::SmsAlarmRecord&) override { Note("DeleteAlarm"); }
  std::list<Textwire::SmsAlarmInfo> ListAlarmsByProject(const std::wstring&) override {
    // Noted before waiting, so the test can see the listing has begun while it is still held.
    Note("List begins");
    std::unique_lock guard(lock_);
    // The predicate covers a Release that came before the wait, and spurious wakeups.
    changed_.wait(guard, [this] { return released_; });
    // Pushed directly because guard already holds lock_; calling Note here would lock it a second
    // time.
    calls_.push_back("List ends");
    return {};
  }
  std::list<Textwire::SmsAlarmInfo> ListAlarmsByGuid(const std::wstring&) override { return {}; }

  void Release() {
    std::lock_guard guard(lock_);
    // Set under the lock, so the waiting thread cannot miss the change between checking and
    // sleeping.
    released_ = true;
    changed_.notify_all();
  }
  // Takes the lock because the listing thread writes calls_ at the same time.
  bool Has(const std::string& call) {
    std::lock_guard guard(lock_);
    return std::find(calls_.begin(), calls_.end(), call) != calls_.end();
  }
  // Returns a copy taken under the lock.
  std::vector<std::string> Calls() {
    std::lock_guard guard(lock_);
    return calls_;
  }

 private:
  void Note(const std::string& call) {
    std::lock_guard guard(lock_);
    calls_.push_back(call);
  }

  std::mutex lock_;
  std::condition_variable changed_;
  bool released_ = false;
  std::vector<std::string> calls_;
};

// The proxy message comes on the window thread, which must never wait for a service
// call: the new proxy is handed over while a synchronisation is in its call.
TEST_F(SmsProxySettingsTest, AProxyChangeIsHandedOverWhileASynchronisationIsInItsCall) {
  HeldListing library;
  Testing::WriteProxySettings(ProxySettingsText({{"HOST", "first.example"}}));
  SmsAlarmSync sync([&library] { return &library; });
  // This synchronisation blocks inside the held listing until Release.
  std::thread pass([&sync] { sync.SyncDocument({Testing::ProjectPlaceholder(L"{P}")}); });
  // Polls for up to 2000 × 10 ms = 20 s for the listing to begin.
  for (int tick = 0; tick < 2000 && !library.Has("List begins"); ++tick) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Testing::WriteProxySettings(ProxySettingsText({{"HOST", "second.example"}}));
  // Runs on another thread, so a change that waits for the held call cannot hang the test itself.
  std::future<void> change = std::async(std::launch::async, [&sync] { sync.ApplyProxySettings(); });
  // Only a safety net: a change that waits for the call is let go here.
  const bool handedOver = change.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // Released whatever the outcome, so pass and change can both finish.
  library.Release();
  pass.join();
  // Rethrows anything ApplyProxySettings threw.
  change.get();
  EXPECT_TRUE(handedOver);
  // SetProxy second.example lies between the listing's begin and end, so the change was handed
  // over while the call was still held.
  EXPECT_EQ(library.Calls(), (std::vector<std::string>{"SetProxy first.example", "List begins",
                                                       "SetProxy second.example", "List ends"}));
}

}  // namespace
}  // namespace CorvantiPellora::Tocsinet
