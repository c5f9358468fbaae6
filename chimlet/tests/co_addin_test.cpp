/*
 * Tests CoAddin through the module's C++ entry points inside a temporary environment. The fixture
 * makes one object on demand through the class factory and releases it at teardown, after which
 * every test expects the module to be unloadable. AskToOpen plays the alarm program: it writes a
 * path into the shared open-document block and sends MsgOpenDocument to the single add-in window,
 * while ProgramWindow and CountingHost record the events sent and the host calls made. Most tests
 * are tables whose rows are traced by name.
 */
#include "chimlet/co_addin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "chimlet/chimlet.h"
#include "chimlet/module_exports.h"
#include "chimlet/open_document_mapping.h"
#include "chimlet/tests/test_support.h"
#include "platform/message_endpoint.h"
#include "platform/runtime_folder.h"
#include "platform/shared_block.h"
#include "platform/shared_block_name.h"
#include "platform/window_messages_protocol.h"

namespace CorvantiPellora::Chimlet {
namespace {

using Testing::CountingHost;
using Testing::ProgramWindow;
using Testing::ScopedBstr;

class CoAddinTest : public testing::Test {
 protected:
  // Checked after the release: any object or server lock a test leaks makes CanUnloadNow answer
  // S_FALSE here.
  void TearDown() override {
    if (addin_ != nullptr) addin_->Release();
    EXPECT_EQ(CanUnloadNow(), S_OK);
  }

  // Each call returns a new factory reference that the caller must Release.
  IClassFactory* Factory() {
    void* factory = nullptr;
    EXPECT_EQ(GetClassObjectSafely(CLSID_CoAddin, IID_IClassFactory, &factory), S_OK);
    return static_cast<IClassFactory*>(factory);
  }

  // The test's object, released at the end.
  INotify& Addin() {
    // Made lazily, so a test that never calls Addin leaves addin_ null and TearDown releases
    // nothing.
    if (addin_ == nullptr) {
      IClassFactory* factory = Factory();
      void* object = nullptr;
      EXPECT_EQ(factory->CreateInstance(nullptr, IID_INotify, &object), S_OK);
      factory->Release();
      addin_ = static_cast<INotify*>(object);
    }
    return *addin_;
  }

  // What the alarm program does to open path: names it in the block (with forward
  // slashes, when given) and asks the add-in's window.
  std::int64_t AskToOpen(const std::optional<std::u16string>& mappedPath) {
    // With no mappedPath no block is made, so the add-in finds none; a made block lives only until
    // this call returns, which is after the send has been answered.
    std::optional<Platform::SharedBlock> block;
    if (mappedPath) {
      block.emplace(Platform::SharedBlock::Create(kOpenDocumentMappingName, kOpenDocumentMappingSize));
      std::vector<std::byte> bytes(kOpenDocumentMappingSize);
      // Each UTF-16 unit goes in little-endian, so u"/a" becomes the bytes 2F 00 61 00; the rest
      // of the block stays zero.
      for (std::size_t i = 0; i < mappedPath->size(); ++i) {
        bytes[2 * i] = static_cast<std::byte>((*mappedPath)[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<std::byte>((*mappedPath)[i] >> 8);
      }
      block->Write(0, bytes);
    }
    // Exactly one endpoint of the add-in class must exist, the test object's window; -1 marks that
    // none was found.
    const std::vector<std::filesystem::path> windows = Platform::EnumerateEndpoints(Platform::kAddinWindowClass);
    EXPECT_EQ(windows.size(), 1u);
    if (windows.empty()) return -1;
    Platform::WindowMessage message;
    // Registering the message by name must give the number the add-in compares against in
    // WindowProc.
    message.message = Platform::RegisterWindowMessage(Platform::kMsgOpenDocumentName);
    // Sent from the add-in's own thread: the wait serves its window.
    const Platform::SendResult result =
        Platform::SendMessageTimeout(windows.front(), message, std::chrono::seconds(10));
    // kAnswered means the window answered within the limit; answer is then WindowProc's result, 1
    // when the request was taken.
    EXPECT_EQ(result.status, Platform::SendStatus::kAnswered);
    return result.answer;
  }

  Testing::TempFolder folder_;
  Testing::TestEnvironment environment_{folder_.path()};
  INotify* addin_ = nullptr;
};

// Every accepted query adds a reference that is dropped at once, bringing the count back to the
// fixture's 1; every refused one must null the out pointer, which starts non-null to show it.
TEST_F(CoAddinTest, QueryInterfaceAnswersINotifyAndIUnknownOnly) {
  INotify& addin = Addin();
  const struct {
    const char* what;
    Guid iid;
    HResult result;
  } cases[] = {
      {"IUnknown", IID_IUnknown, S_OK},
      {"INotify", IID_INotify, S_OK},
      {"IDispatch", IID_IDispatch, E_NOINTERFACE},
      {"ICoAddin", IID_ICoAddin, E_NOINTERFACE},
      {"IClassFactory", IID_IClassFactory, E_NOINTERFACE},
      {"the class id", CLSID_CoAddin, E_NOINTERFACE},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    void* object = &addin;
    EXPECT_EQ(addin.QueryInterface(row.iid, &object), row.result);
    if (row.result == S_OK) {
      // IUnknown is answered through INotify: one identity.
      EXPECT_EQ(object, static_cast<void*>(&addin));
      EXPECT_EQ(addin.Release(), 1u);
    } else {
      EXPECT_EQ(object, nullptr);
    }
  }
  // A null out pointer is refused with E_POINTER.
  EXPECT_EQ(addin.QueryInterface(IID_INotify, nullptr), E_POINTER);
  // AddRef and Release answer the new count: the fixture's reference plus this one.
  EXPECT_EQ(addin.AddRef(), 2u);
  EXPECT_EQ(addin.Release(), 1u);
}

// An unknown class is refused with CLASS_E_CLASSNOTAVAILABLE and a nulled out pointer; the class
// object answers IUnknown and IClassFactory but not INotify.
TEST_F(CoAddinTest, ClassObjectAndFactory) {
  void* object = this;
  EXPECT_EQ(GetClassObjectSafely(IID_INotify, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(GetClassObjectSafely(CLSID_CoAddin, IID_INotify, &object), E_NOINTERFACE);
  EXPECT_EQ(GetClassObjectSafely(CLSID_CoAddin, IID_IClassFactory, nullptr), E_POINTER);
  ASSERT_EQ(GetClassObjectSafely(CLSID_CoAddin, IID_IUnknown, &object), S_OK);
  static_cast<IUnknown*>(object)->Release();

  IClassFactory* factory = Factory();
  const struct {
    const char* what;
    Guid iid;
    HResult result;
  } cases[] = {
      {"INotify", IID_INotify, S_OK},
      {"IUnknown", IID_IUnknown, S_OK},
      {"IDispatch", IID_IDispatch, E_NOINTERFACE},
      {"ICoAddin", IID_ICoAddin, E_NOINTERFACE},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    void* created = this;
    // created starts non-null so that a refusal's reset can be seen; a made object must be
    // released to 0 before the module can unload again.
    EXPECT_EQ(factory->CreateInstance(nullptr, row.iid, &created), row.result);
    if (row.result == S_OK) {
      ASSERT_NE(created, nullptr);
      // The new object alone keeps the module loaded.
      EXPECT_EQ(CanUnloadNow(), S_FALSE);
      EXPECT_EQ(static_cast<IUnknown*>(created)->Release(), 0u);
    } else {
      EXPECT_EQ(created, nullptr);
    }
    // A refused interface leaves no object behind.
    EXPECT_EQ(CanUnloadNow(), S_OK);
  }
  factory->Release();
}

// An aggregated object must be asked for IUnknown, and its INotify then counts its references on
// the outer object.
TEST_F(CoAddinTest, AnAggregatedObjectCountsOnItsOuterObject) {
  CountingHost outer;  // any unknown will do as the outer object
  IClassFactory* factory = Factory();
  void* object = this;
  // Asking for INotify with an outer object is refused and leaves no object alive.
  EXPECT_EQ(factory->CreateInstance(&outer, IID_INotify, &object), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(CanUnloadNow(), S_OK);

  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, &object), S_OK);
  factory->Release();
  auto* inner = static_cast<IUnknown*>(object);
  void* notify = nullptr;
  // The inner unknown hands out INotify, whose reference goes to the outer object:
  // outer.references becomes 1.
  ASSERT_EQ(inner->QueryInterface(IID_INotify, &notify), S_OK);
  EXPECT_EQ(outer.references, 1);
  // INotify's own queries go to the outer object, which knows no INotify here.
  void* again = this;
  EXPECT_EQ(static_cast<INotify*>(notify)->QueryInterface(IID_INotify, &again), E_NOINTERFACE);
  static_cast<INotify*>(notify)->Release();
  // Releasing INotify drops the outer's count back to 0 while the inner unknown still holds the
  // object, so the module stays loaded until inner->Release answers 0.
  EXPECT_EQ(outer.references, 0);
  EXPECT_EQ(CanUnloadNow(), S_FALSE);
  EXPECT_EQ(inner->Release(), 0u);
}

// Server locks and live objects each hold the module: LockServer(1) with no object blocks
// unloading, and after LockServer(0) the live object still does.
TEST_F(CoAddinTest, CanUnloadNowFollowsObjectsAndServerLocks) {
  EXPECT_EQ(CanUnloadNow(), S_OK);
  IClassFactory* factory = Factory();
  // Holding the factory alone does not keep the module.
  EXPECT_EQ(CanUnloadNow(), S_OK);
  EXPECT_EQ(factory->LockServer(1), S_OK);
  EXPECT_EQ(CanUnloadNow(), S_FALSE);
  INotify& addin = Addin();
  EXPECT_EQ(factory->LockServer(0), S_OK);
  EXPECT_EQ(CanUnloadNow(), S_FALSE);
  addin.Release();
  addin_ = nullptr;
  EXPECT_EQ(CanUnloadNow(), S_OK);
  factory->Release();
}

// Every IDispatch call answers E_NOTIMPL, null arguments included.
TEST_F(CoAddinTest, DispatchOperationsAreNotImplemented) {
  INotify& addin = Addin();
  std::uint32_t count = 7;
  EXPECT_EQ(addin.GetTypeInfoCount(&count), E_NOTIMPL);
  EXPECT_EQ(addin.GetTypeInfo(0, 0, nullptr), E_NOTIMPL);
  EXPECT_EQ(addin.GetIDsOfNames(IID_IUnknown, nullptr, 0, 0, nullptr), E_NOTIMPL);
  EXPECT_EQ(addin.Invoke(1, IID_IUnknown, 0, 1, nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);
  // The host's other notifications are taken.
  EXPECT_EQ(addin.OnNotify7(1), S_OK);
  EXPECT_EQ(addin.OnNotify8(1), S_OK);
  EXPECT_EQ(addin.OnNotify9(1, 2, 3, 4), S_OK);
  EXPECT_EQ(addin.OnNotify10(1, 2), S_OK);
  EXPECT_EQ(addin.OnNotify11(1, 2, 3), S_OK);
  EXPECT_EQ(addin.OnNotify12(1, 2, 3), S_OK);
}

// Each row runs one step on the same object and then checks how many references each host holds:
// setting the same host twice keeps one, setting another moves it, null and ReleaseHost drop it,
// and a ReleaseHost without a host is harmless.
TEST_F(CoAddinTest, HostReferencesStayBalanced) {
  CountingHost first;
  CountingHost second;
  const ScopedBstr path(u"/docs/Plan.cpd");
  const struct {
    const char* what;
    std::function<HResult(INotify&)> step;
    std::int64_t first;
    std::int64_t second;
  } steps[] = {
      {"set the first", [&](INotify& addin) { return addin.SetHost(&first); }, 1, 0},
      {"set it again", [&](INotify& addin) { return addin.SetHost(&first); }, 1, 0},
      {"document events", [&](INotify& addin) { return addin.OnActivate(path.get()); }, 1, 0},
      {"an open request", [&](INotify&) { return AskToOpen(u"/docs/plan.cpd") == 1 ? S_OK : E_UNEXPECTED; }, 1, 0},
      {"set the second", [&](INotify& addin) { return addin.SetHost(&second); }, 0, 1},
      {"set null", [&](INotify& addin) { return addin.SetHost(nullptr); }, 0, 0},
      {"release without a host", [&](INotify& addin) { return addin.ReleaseHost(); }, 0, 0},
      {"set the first once more", [&](INotify& addin) { return addin.SetHost(&first); }, 1, 0},
      {"release it", [&](INotify& addin) { return addin.ReleaseHost(); }, 0, 0},
      {"set the second once more", [&](INotify& addin) { return addin.SetHost(&second); }, 0, 1},
  };
  for (const auto& row : steps) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.step(Addin()), S_OK);
    EXPECT_EQ(first.references, row.first);
    EXPECT_EQ(second.references, row.second);
  }
  // The one open call comes from the open-request row, whose lower-case path still matched the
  // activated /docs/Plan.cpd.
  EXPECT_EQ(first.openCalls, 1);
  // The last reference goes with the object.
  addin_->Release();
  addin_ = nullptr;
  EXPECT_EQ(second.references, 0);
}

// Each event method must send exactly one WM_COPYDATA message with wParam and dwData 0 and a
// 524-byte payload equal to EventPayload of its event number (1 activate, 2 close, 3 save) and the
// path.
TEST_F(CoAddinTest, DocumentEventsReachTheProgramAsTheirPayload) {
  ProgramWindow program;
  INotify& addin = Addin();
  // The character beyond the basic plane takes two UTF-16 units and must arrive as those same
  // units.
  const std::u16string wide = u"/docs/Plan \U0001F600 \u00DC.cpd";
  // The longest path that fits, one unit short of the 260-unit path that
  // PathsThatDoNotFitAreNotSent refuses.
  const std::u16string longest = u"/" + std::u16string(254, u'n') + u".cpd";  // 259 units
  ASSERT_EQ(longest.size(), 259u);
  const struct {
    const char* what;
    std::function<HResult(Bstr)> method;
    std::u16string path;
    std::int32_t event;
  } cases[] = {
      {"activate", [&](Bstr path) { return addin.OnActivate(path); }, u"/docs/Plan.cpd", 1},
      {"close", [&](Bstr path) { return addin.OnClose(path); }, u"/docs/Plan.cpd", 2},
      {"save", [&](Bstr path) { return addin.OnSave(path); }, u"/docs/Plan.cpd", 3},
      {"beyond the basic plane", [&](Bstr path) { return addin.OnSave(path); }, wide, 3},
      {"259 code units", [&](Bstr path) { return addin.OnSave(path); }, longest, 3},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    // Cleared per row, so the expected single message is the row's own.
    program.messages.clear();
    const ScopedBstr path(row.path);
    EXPECT_EQ(row.method(path.get()), S_OK);
    ASSERT_EQ(program.messages.size(), 1u);
    const Platform::WindowMessage& message = program.messages.front();
    EXPECT_EQ(message.message, Platform::WM_COPYDATA);
    EXPECT_EQ(message.wParam, 0u);
    EXPECT_EQ(message.dwData, 0u);
    EXPECT_EQ(message.data.size(), 524u);
    EXPECT_EQ(message.data, Testing::EventPayload(row.event, row.path));
  }
}

// None of these paths is sent: 260 units is one over the limit, a zero inside would cut the path,
// and an empty or null path names nothing; each method still answers S_OK.
TEST_F(CoAddinTest, PathsThatDoNotFitAreNotSent) {
  ProgramWindow program;
  INotify& addin = Addin();
  const std::u16string tooLong = u"/" + std::u16string(255, u'n') + u".cpd";  // 260 units
  ASSERT_EQ(tooLong.size(), 260u);
  const struct {
    const char* what;
    std::optional<std::u16string> path;
  } cases[] = {
      {"260 code units", tooLong},
      {"far too long", std::u16string(4000, u'p')},
      {"a zero inside", std::u16string(u"/docs/a\0b.cpd", 13)},
      {"empty", u""},
      {"null", std::nullopt},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    const ScopedBstr path(row.path.value_or(u""));
    // The null row passes a null Bstr, not an empty one.
    Bstr argument = row.path ? path.get() : nullptr;
    EXPECT_EQ(addin.OnActivate(argument), S_OK);
    EXPECT_EQ(addin.OnClose(argument), S_OK);
    EXPECT_EQ(addin.OnSave(argument), S_OK);
  }
  EXPECT_TRUE(program.messages.empty());
}

// No program window exists here, so the events are dropped and still answer S_OK.
TEST_F(CoAddinTest, EventsWithoutTheProgramAreDropped) {
  INotify& addin = Addin();
  const ScopedBstr path(u"/docs/Plan.cpd");
  EXPECT_EQ(addin.OnActivate(path.get()), S_OK);
  EXPECT_EQ(addin.OnSave(path.get()), S_OK);
  EXPECT_EQ(addin.OnClose(path.get()), S_OK);
}

TEST_F(CoAddinTest, AProgramThatDoesNotAnswerHoldsTheHostOnlyForTheTimeLimit) {
  // The program's window lives on a thread that never serves it.
  std::unique_ptr<Platform::MessageEndpoint> program;
  // The thread ends right after making the endpoint, so nothing ever answers it and the add-in's
  // send can only end at the time limit.
  std::thread([&] {
    program = std::make_unique<Platform::MessageEndpoint>(Platform::kHidenWindowClass, Platform::kHidenWindowTitle,
                                                          [](const Platform::WindowMessage&) { return 1; });
  }).join();
  const std::chrono::milliseconds limit(300);
  // The add-in's send waits at most this default limit; 5 s is set back before the checks.
  Platform::SetDefaultSendTimeout(limit);
  const ScopedBstr path(u"/docs/Plan.cpd");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Addin().OnSave(path.get()), S_OK);
  const auto waited = std::chrono::steady_clock::now() - start;
  Platform::SetDefaultSendTimeout(std::chrono::seconds(5));
  // At least the limit and well under 4 s: the 300 ms limit, not a longer one, ended the wait.
  EXPECT_GE(waited, limit);
  EXPECT_LT(waited, std::chrono::seconds(4));
}

// Each row makes a new object, gives it a host or not, runs steps that set or forget the
// remembered document, then asks to open the row's block path; answer 1 means taken, and openCalls
// counts the host's open calls.
TEST_F(CoAddinTest, OpenRequests) {
  const ScopedBstr plan(u"/docs/Plan.cpd");
  const ScopedBstr other(u"/docs/Other.cpd");
  const ScopedBstr backslashes(u"\\srv\\Docs\\Plan.cpd");
  const ScopedBstr umlaut(u"/docs/\u00DCbersicht.cpd");
  using Steps = std::function<void(INotify&)>;
  const struct {
    const char* what;
    Steps steps;
    bool hostSet;
    std::optional<std::u16string> mapped;  // nothing: no block
    std::int64_t answer;
    int openCalls;
  } cases[] = {
      {"the same path", [&](INotify& addin) { addin.OnActivate(plan.get()); }, true, u"/docs/Plan.cpd", 1, 1},
      {"other letter case", [&](INotify& addin) { addin.OnActivate(plan.get()); }, true, u"/DOCS/plan.CPD", 1, 1},
      {"other letter case beyond ASCII", [&](INotify& addin) { addin.OnActivate(umlaut.get()); }, true,
       u"/DOCS/\u00FCBERSICHT.cpd", 1, 1},
      {"backslashes against slashes", [&](INotify& addin) { addin.OnActivate(backslashes.get()); }, true,
       u"/srv/docs/plan.cpd", 1, 1},
      {"a trailing blank", [&](INotify& addin) { addin.OnActivate(plan.get()); }, true, u"/docs/Plan.cpd ", 0, 0},
      {"another document", [&](INotify& addin) { addin.OnActivate(plan.get()); }, true, u"/docs/Other.cpd", 0, 0},
      {"closed by deactivation",
       [&](INotify& addin) {
         addin.OnActivate(plan.get());
         // Deactivation forgets the remembered document, so the request finds none.
         addin.OnDeactivate();
       },
       true, u"/docs/Plan.cpd", 0, 0},
      {"closed by close",
       [&](INotify& addin) {
         addin.OnActivate(plan.get());
         // Closing the activated document forgets it as well.
         addin.OnClose(plan.get());
       },
       true, u"/docs/Plan.cpd", 0, 0},
      {"a save keeps the current document",
       [&](INotify& addin) {
         addin.OnActivate(plan.get());
         // Saving another path leaves the activated document remembered: Plan is still taken,
         // Other is not.
         addin.OnSave(other.get());
       },
       true, u"/docs/Plan.cpd", 1, 1},
      {"the saved document is not current",
       [&](INotify& addin) {
         addin.OnActivate(plan.get());
         addin.OnSave(other.get());
       },
       true, u"/docs/Other.cpd", 0, 0},
      {"a later activation replaces the document",
       [&](INotify& addin) {
         addin.OnActivate(plan.get());
         // The second activation replaces the first, so Plan no longer matches.
         addin.OnActivate(other.get());
       },
       true, u"/docs/Plan.cpd", 0, 0},
      {"no host: taken without a call", [&](INotify& addin) { addin.OnActivate(plan.get()); }, false,
       u"/docs/Plan.cpd", 1, 0},
      {"no document ever", [](INotify&) {}, true, u"/docs/Plan.cpd", 0, 0},
      {"no block", [&](INotify& addin) { addin.OnActivate(plan.get()); }, true, std::nullopt, 0, 0},
      {"an empty path in the block", [&](INotify& addin) { addin.OnActivate(plan.get()); }, true, u"", 0, 0},
  };
  // Paths compare whole after folding case and slashes: /DOCS/plan.CPD and \srv\Docs\Plan.cpd
  // against /srv/docs/plan.cpd match, a trailing blank does not; without a host a match is still
  // taken (1) with no open call.
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    CountingHost host;
    {
      INotify& addin = Addin();
      // Rows without a host leave it unset, which still answers 1 on a match.
      if (row.hostSet) addin.SetHost(&host);
      row.steps(addin);
      EXPECT_EQ(AskToOpen(row.mapped), row.answer);
      EXPECT_EQ(host.openCalls, row.openCalls);
    }
    // Releasing the object must give back any host reference it took.
    addin_->Release();
    addin_ = nullptr;
    EXPECT_EQ(host.references, 0);
  }
}

// The host's open calls OnActivate from inside the add-in's answer to the program, and that event
// must still reach the program as one activate message.
TEST_F(CoAddinTest, AHostThatReportsAnEventWhileOpeningIsServed) {
  ProgramWindow program;
  CountingHost host;
  INotify& addin = Addin();
  const ScopedBstr plan(u"/docs/Plan.cpd");
  // Opening makes the document current again, which the add-in reports at once.
  host.onOpen = [&] { addin.OnActivate(plan.get()); };
  addin.SetHost(&host);
  addin.OnActivate(plan.get());
  // Cleared after the first activation's message, so only the event sent from inside the open call
  // is counted.
  program.messages.clear();
  EXPECT_EQ(AskToOpen(u"/docs/plan.cpd"), 1);
  EXPECT_EQ(host.openCalls, 1);
  ASSERT_EQ(program.messages.size(), 1u);
  EXPECT_EQ(program.messages.front().data, Testing::EventPayload(1, u"/docs/Plan.cpd"));
  addin.ReleaseHost();
}

// The host's open throws; the request still answers 1 and the exception does not come out through
// the window's answer.
TEST_F(CoAddinTest, AHostThatThrowsDoesNotReachTheWindow) {
  CountingHost host;
  host.onOpen = [] { throw std::runtime_error("host failure"); };
  INotify& addin = Addin();
  const ScopedBstr plan(u"/docs/Plan.cpd");
  addin.SetHost(&host);
  addin.OnActivate(plan.get());
  // The request matched and went to the host; its failure is its own.
  EXPECT_EQ(AskToOpen(u"/docs/Plan.cpd"), 1);
  EXPECT_EQ(host.openCalls, 1);
  addin.ReleaseHost();
}

// GetHidenWindow fills the pump for a live object; dispatch(window) is the call a host makes when
// descriptor is readable.
TEST_F(CoAddinTest, TheHostGetsItsWindowByTheObject) {
  INotify& addin = Addin();
  HidenWindowPump pump;
  EXPECT_EQ(GetHidenWindow(&addin, &pump), S_OK);
  EXPECT_GE(pump.descriptor, 0);
  ASSERT_NE(pump.dispatch, nullptr);
  pump.dispatch(pump.window);  // nothing ready: returns at once

  CountingHost stranger;
  // An unknown that this module did not make is no live object: E_INVALIDARG, with the pump reset
  // to descriptor -1.
  EXPECT_EQ(GetHidenWindow(reinterpret_cast<INotify*>(&stranger), &pump), E_INVALIDARG);
  EXPECT_EQ(pump.descriptor, -1);
  EXPECT_EQ(GetHidenWindow(&addin, nullptr), E_POINTER);
}

// An object whose window cannot come up must still be made, answer S_FALSE for its window and take
// events.
TEST(CoAddinWithoutWindowTest, WorksWithoutItsWindow) {
  Testing::TempFolder folder;
  Testing::TestEnvironment environment(folder.path());
  ::setenv("CORVANTI_RUNTIME_DIR", "/proc/cannot-be-made", 1);
  // CORVANTI_RUNTIME_DIR now names a folder under /proc that cannot be made, so the new object's
  // window fails.
  void* object = nullptr;
  IClassFactory* factory = nullptr;
  ASSERT_EQ(GetClassObjectSafely(CLSID_CoAddin, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_INotify, &object), S_OK);
  factory->Release();
  auto* addin = static_cast<INotify*>(object);
  HidenWindowPump pump;
  // S_FALSE: the object is live but has no window to pump.
  EXPECT_EQ(GetHidenWindow(addin, &pump), S_FALSE);
  EXPECT_EQ(pump.descriptor, -1);
  const ScopedBstr plan(u"/docs/Plan.cpd");
  // Events still answer S_OK without the window.
  EXPECT_EQ(addin->OnSave(plan.get()), S_OK);
  EXPECT_EQ(addin->Release(), 0u);
}

// Each row puts something unusable where the block's file belongs (a file cut short while held, a
// fifo, a symlink to a block-like file, a folder) and the request must answer 0 without calling
// the host; after the rows a sound block is served by the same object.
TEST_F(CoAddinTest, ATamperedBlockFailsTheRequestAndTheAddinGoesOn) {
  const std::filesystem::path file =
      Platform::RuntimeObjectFile(Platform::RuntimeFolder().path(), "block.", kOpenDocumentMappingName);
  const std::filesystem::path elsewhere = folder_ / "elsewhere";
  const std::u16string path = u"/docs/Plan.cpd";
  std::vector<std::byte> content(kOpenDocumentMappingSize);
  // Only the low byte of each unit is written; the high bytes stay zero, which suits this ASCII
  // path.
  for (std::size_t i = 0; i < path.size(); ++i) content[2 * i] = static_cast<std::byte>(path[i]);
  { std::ofstream(elsewhere, std::ios::binary).write(reinterpret_cast<const char*>(content.data()), 522); }
  // held keeps the program's block alive for the cut rows; it is reset before each row so the file
  // can be removed.
  std::optional<Platform::SharedBlock> held;
  const struct {
    const char* what;
    std::function<void()> tamper;
  } cases[] = {
      {"cut to 0 bytes", [&] { std::filesystem::resize_file(file, 0); }},
      {"cut to 100 bytes", [&] { std::filesystem::resize_file(file, 100); }},
      {"a fifo", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      {"a link to a block", [&] { std::filesystem::create_symlink(elsewhere, file); }},
      {"a folder", [&] { std::filesystem::create_directory(file); }},
  };
  const ScopedBstr plan(path);
  CountingHost host;
  INotify& addin = Addin();
  addin.SetHost(&host);
  addin.OnActivate(plan.get());
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    // Reset and remove first, so each row starts without a block file.
    held.reset();
    std::filesystem::remove(file);
    if (std::string_view(row.what).starts_with("cut")) {
      // The program holds the block with the path, and then it is cut short.
      held.emplace(Platform::SharedBlock::Create(kOpenDocumentMappingName, kOpenDocumentMappingSize));
      held->Write(0, content);
    }
    row.tamper();
    // With nullopt no block is written, so the add-in meets only the tampered file.
    EXPECT_EQ(AskToOpen(std::nullopt), 0);
    EXPECT_EQ(host.openCalls, 0);
  }
  held.reset();
  // With the tampered file gone, AskToOpen makes a sound block, showing the failures left the
  // object working.
  std::filesystem::remove(file);
  EXPECT_EQ(AskToOpen(path), 1) << "a sound block after them is served";
  EXPECT_EQ(host.openCalls, 1);
  addin.ReleaseHost();
}

}  // namespace
}  // namespace CorvantiPellora::Chimlet
