/*
 * Tests two things: MakeOpenDocumentMapping, which lays a path out as UTF-16LE units at the start
 * of a 522-byte block, and OpenDocumentExchange, which publishes that block under
 * kOpenDocumentMappingName and sends MsgOpenDocument to each add-in endpoint until one answers
 * non-zero, and otherwise hands KeyPath of the path to the shell. FakeAddin serves an endpoint on
 * a thread of its own. It reads the block while it handles the message and records what it saw
 * under a mutex, so the test thread can inspect it after Open returns. The fixture gives each test
 * a socket folder, which holds both endpoints and blocks, and a recording shell. The cases cover
 * asking order, timeouts, over-long paths, blocks that cannot be created, foreign files at the
 * block's name and failure reports.
 */
#include "vigilor/gui/open_document.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/win32_exception.h"
#include "platform/message_endpoint.h"
#include "platform/shared_block.h"
#include "platform/shared_block_name.h"
#include "platform/tests/message_test_support.h"
#include "platform/window_messages_protocol.h"
#include "vigilor/document_key.h"
#include "vigilor/gui/tests/popup_test_support.h"
#include "vigilor/hiden_window.h"

namespace CorvantiPellora::Tocsinet::Gui {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The block's bytes, built from the layout: UTF-16LE units from offset 0, zero after.
Bytes Expected(const Bytes& pathBytes) {
  // 522 bytes hold 260 UTF-16 units plus one zero unit; every byte past the path must be zero, so
  // stale data in the block would show.
  Bytes bytes(522, 0);
  std::copy(pathBytes.begin(), pathBytes.end(), bytes.begin());
  return bytes;
}

TEST(OpenDocumentMappingTest, PathAsUtf16FollowedByZeros) {
  struct Case {
    const char* what;
    std::wstring path;
    Bytes pathBytes;
  };
  // A slash plus 259 letters makes 260 units, the most the block carries; encoded, they fill 520
  // of the 522 bytes.
  const std::wstring longest = L"/" + std::wstring(259, L'a');
  Bytes longestBytes{0x2F, 0x00};
  // Two bytes per letter, low byte first, mirroring the 259 letters of longest.
  for (int i = 0; i < 259; ++i) longestBytes.insert(longestBytes.end(), {0x61, 0x00});
  const Case cases[] = {
      {"empty", L"", {}},
      {"plain", L"/d/P.plr", {0x2F, 0, 0x64, 0, 0x2F, 0, 0x50, 0, 0x2E, 0, 0x70, 0, 0x6C, 0, 0x72, 0}},
      {"outside the first plane: a surrogate pair", L"/\U0001F514\u00E9", {0x2F, 0, 0x3D, 0xD8, 0x14, 0xDD, 0xE9, 0}},
      {"260 units: the last two bytes stay zero", longest, longestBytes},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    // Each case must yield a mapping whose full 522 bytes equal the path bytes padded with zeros.
    const auto bytes = MakeOpenDocumentMapping(test.path);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(Bytes(bytes->begin(), bytes->end()), Expected(test.pathBytes));
  }
  // 261 units, one over the limit, so no mapping is made.
  EXPECT_FALSE(MakeOpenDocumentMapping(longest + L"a").has_value());
  // 259 units of which one is a pair: 260 units in all, still carried.
  EXPECT_TRUE(MakeOpenDocumentMapping(std::wstring(258, L'a') + L"\U0001F514").has_value());
  // Here the pair brings the count to 261 units, so the limit counts UTF-16 units rather than
  // characters.
  EXPECT_FALSE(MakeOpenDocumentMapping(std::wstring(259, L'a') + L"\U0001F514").has_value());
}

// An add-in's hidden window on a thread of its own: it reads the block while it
// handles MsgOpenDocument, as the add-in does, and gives its answer.
class FakeAddin {
 public:
  // The lambda captures this and can run on the endpoint's thread as soon as endpoint_ exists.
  // endpoint_ is declared last so that the mutex and vectors Handle uses are built before it and
  // destroyed after it.
  FakeAddin(const std::filesystem::path& folder, std::int64_t answer, std::shared_future<void> release = {})
      : folder_(folder),
        answer_(answer),
        release_(std::move(release)),
        endpoint_(Platform::kAddinWindowClass, L"Host", [this](const Platform::WindowMessage& message) {
          return Handle(message);
        }, Platform::MessageEndpoint::Serving::kByOwnThread, folder) {}

  const std::filesystem::path& Address() const { return endpoint_.Address(); }
  std::int64_t answer() const { return answer_; }

  // Copies under the lock because Handle appends from the endpoint's own thread.
  std::vector<Bytes> Seen() {
    std::lock_guard<std::mutex> hold(lock_);
    return seen_;
  }
  std::vector<Platform::WindowMessage> Messages() {
    std::lock_guard<std::mutex> hold(lock_);
    return messages_;
  }

 private:
  // If the block cannot be opened, the Win32Exception is swallowed and an empty byte vector is
  // recorded, so a test still sees that the request arrived. The message and bytes are recorded
  // before any wait on release_, so they are visible while the answer is held back.
  std::int64_t Handle(const Platform::WindowMessage& message) {
    Bytes bytes;
    try {
      Platform::SharedBlock block =
          Platform::SharedBlock::Open(kOpenDocumentMappingName, 522, Platform::SharedBlock::Access::kRead, folder_);
      for (std::byte byte : block.bytes()) bytes.push_back(static_cast<std::uint8_t>(byte));
    } catch (const CPCommon::Win32Exception&) {
    }
    {
      std::lock_guard<std::mutex> hold(lock_);
      messages_.push_back(message);
      seen_.push_back(bytes);
    }
    // A default-constructed release_ is invalid, so the answer goes back at once; a valid one
    // holds the answer until the test sets the promise.
    if (release_.valid()) release_.wait();
    return answer_;
  }

  std::filesystem::path folder_;
  std::int64_t answer_;
  std::shared_future<void> release_;
  std::mutex lock_;
  std::vector<Bytes> seen_;
  std::vector<Platform::WindowMessage> messages_;
  Platform::MessageEndpoint endpoint_;
};

class OpenDocumentExchangeTest : public testing::Test {
 protected:
  // Five seconds is long enough that add-ins answering at once never hit the timeout.
  OpenDocumentExchange Exchange(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return OpenDocumentExchange(shell, sockets.path(), timeout);
  }

  Platform::Testing::SocketFolder sockets;
  std::shared_ptr<Testing::RecordingShell> shell = std::make_shared<Testing::RecordingShell>();
  const std::wstring document = L"/home/kim/Plans/Q3 \u00E9t\u00E9.plr";
};

TEST_F(OpenDocumentExchangeTest, AsksTheAddinsInTurnUntilOneTakesIt) {
  struct Case {
    const char* what;
    std::vector<std::int64_t> answers;
    OpenDocumentResult result;
  };
  const Case cases[] = {
      {"no add-in", {}, OpenDocumentResult::kOpenedByShell},
      {"one that answers 0", {0}, OpenDocumentResult::kOpenedByShell},
      {"one that answers 1", {1}, OpenDocumentResult::kTakenByHost},
      {"every one 0", {0, 0, 0}, OpenDocumentResult::kOpenedByShell},
      {"the first non-zero answer ends it", {0, 7, 1, 0}, OpenDocumentResult::kTakenByHost},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    // Cleared so each case checks only the openings it caused.
    shell->opened.clear();
    std::vector<std::unique_ptr<FakeAddin>> addins;
    // Held by pointer because FakeAddin owns a mutex and cannot be moved.
    for (std::int64_t answer : test.answers) addins.push_back(std::make_unique<FakeAddin>(sockets.path(), answer));

    EXPECT_EQ(Exchange().Open(document), test.result);

    // The add-ins are asked in the order in which endpoints are listed.
    std::map<std::filesystem::path, FakeAddin*> byAddress;
    for (const auto& addin : addins) byAddress[addin->Address()] = addin.get();
    bool taken = false;
    // Walks endpoints in the order EnumerateEndpoints lists them; at() throws if a listed endpoint
    // belongs to no add-in of this case. With answers 0, 7, 1, 0 in listing order, the second ends
    // it and the last two must have seen nothing.
    for (const std::filesystem::path& address : Platform::EnumerateEndpoints(Platform::kAddinWindowClass, sockets.path())) {
      FakeAddin& addin = *byAddress.at(address);
      const std::vector<Platform::WindowMessage> messages = addin.Messages();
      if (taken) {
        EXPECT_TRUE(messages.empty()) << "asked after one took it";
        continue;
      }
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].message, MsgOpenDocument);
      // Both parameters are zero: the path travels only in the block.
      EXPECT_EQ(messages[0].wParam, 0u);
      EXPECT_EQ(messages[0].lParam, 0);
      const auto expected = MakeOpenDocumentMapping(document);
      ASSERT_EQ(addin.Seen().size(), 1u);
      EXPECT_EQ(addin.Seen()[0], Bytes(expected->begin(), expected->end()));
      // Any non-zero answer counts as taken, not only 1.
      taken = addin.answer() != 0;
    }
    if (test.result == OpenDocumentResult::kOpenedByShell) {
      // The shell gets KeyPath of the document, not the raw wide string.
      EXPECT_EQ(shell->opened, std::vector<std::filesystem::path>{KeyPath(document)});
    } else {
      EXPECT_TRUE(shell->opened.empty());
    }
    // The block lives only during the request.
    try {
      // Opening after Open returned must fail with ENOENT, showing that the exchange removed the
      // block.
      Platform::SharedBlock::Open(kOpenDocumentMappingName, 522, Platform::SharedBlock::Access::kRead, sockets.path());
      ADD_FAILURE() << "the block is still there";
    } catch (const CPCommon::Win32Exception& error) {
      EXPECT_EQ(error.code(), static_cast<std::uint32_t>(ENOENT));
    }
  }
}

TEST_F(OpenDocumentExchangeTest, TheBlockHoldsExactlyThePath) {
  // A block left by an earlier, longer request is cleared first.
  Platform::SharedBlock earlier = Platform::SharedBlock::Create(kOpenDocumentMappingName, 522, sockets.path());
  // Every byte is set non-zero, so any byte the exchange fails to clear would show in the
  // comparison below.
  earlier.Write(0, std::vector<std::byte>(522, std::byte{0x41}));
  FakeAddin addin(sockets.path(), 1);
  EXPECT_EQ(Exchange().Open(L"/d/P.plr"), OpenDocumentResult::kTakenByHost);
  ASSERT_EQ(addin.Seen().size(), 1u);
  EXPECT_EQ(addin.Seen()[0],
            Expected({0x2F, 0, 0x64, 0, 0x2F, 0, 0x50, 0, 0x2E, 0, 0x70, 0, 0x6C, 0, 0x72, 0}));
}

TEST_F(OpenDocumentExchangeTest, AnAddinThatDoesNotAnswerInTimeCountsAsZero) {
  std::promise<void> release;
  FakeAddin silent(sockets.path(), 1, release.get_future().share());
  // The 200 ms timeout runs out while the add-in waits on release, so its eventual answer of 1 is
  // ignored.
  EXPECT_EQ(Exchange(std::chrono::milliseconds(200)).Open(document), OpenDocumentResult::kOpenedByShell);
  // Frees the add-in's handler, which otherwise waits on release_ with no end.
  release.set_value();
  EXPECT_EQ(shell->opened, std::vector<std::filesystem::path>{KeyPath(document)});
}

TEST_F(OpenDocumentExchangeTest, APathTooLongForTheBlockGoesStraightToTheShell) {
  FakeAddin addin(sockets.path(), 1);
  // 311 units, far over 260, so no mapping can be made and the add-in is never asked.
  const std::wstring longPath = L"/" + std::wstring(300, L'b') + L"/plan.plr";
  EXPECT_EQ(Exchange().Open(longPath), OpenDocumentResult::kOpenedByShell);
  EXPECT_TRUE(addin.Messages().empty());
  EXPECT_EQ(shell->opened, std::vector<std::filesystem::path>{KeyPath(longPath)});
}

TEST_F(OpenDocumentExchangeTest, ABlockThatCannotBeMadeDropsTheRequest) {
  // Another block of that name with another size makes Create fail with EINVAL.
  Platform::SharedBlock other = Platform::SharedBlock::Create(kOpenDocumentMappingName, 100, sockets.path());
  FakeAddin addin(sockets.path(), 1);
  // Dropped means neither the add-in nor the shell is reached.
  EXPECT_EQ(Exchange().Open(document), OpenDocumentResult::kDropped);
  EXPECT_TRUE(addin.Messages().empty());
  EXPECT_TRUE(shell->opened.empty());

  // The user is told, with the reason.
  std::vector<std::pair<std::wstring, std::string>> reports;
  // Same conditions as above, but with a report callback; the first exchange had none and dropped
  // silently.
  OpenDocumentExchange told(shell, sockets.path(), std::chrono::seconds(5),
                            [&reports](const std::wstring& path, const std::string& reason) {
                              reports.emplace_back(path, reason);
                            });
  EXPECT_EQ(told.Open(document), OpenDocumentResult::kDropped);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].first, document);
  // The reason is a fixed prefix followed by the error's code and text for EINVAL.
  EXPECT_EQ(reports[0].second, "the request for the host cannot be made: Error code - 22,Invalid argument");
}

// The shell's failure reaches the report with the document; an add-in that takes the
// document, or a shell that opens it, reports nothing.
TEST_F(OpenDocumentExchangeTest, TheShellsFailureIsReportedWithTheDocument) {
  // opened is filled in OpenOrReport, so the checks below show that the exchange calls
  // OpenOrReport and passes on whatever failed receives.
  struct FailingShell : Platform::IFileOpener {
    bool Open(const std::filesystem::path&) override { return false; }
    void OpenOrReport(const std::filesystem::path& file, FailureReport failed) override {
      opened.push_back(file);
      failed("xdg-open failed (status 9)");
    }
    std::vector<std::filesystem::path> opened;
  };
  std::vector<std::pair<std::wstring, std::string>> reports;
  const auto report = [&reports](const std::wstring& path, const std::string& reason) {
    reports.emplace_back(path, reason);
  };
  const auto failing = std::make_shared<FailingShell>();
  // The shell's failure does not change the result; it is still counted as opened by the shell.
  EXPECT_EQ(OpenDocumentExchange(failing, sockets.path(), std::nullopt, report).Open(document),
            OpenDocumentResult::kOpenedByShell);
  EXPECT_EQ(failing->opened, std::vector<std::filesystem::path>{KeyPath(document)});
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], std::make_pair(document, std::string("xdg-open failed (status 9)")));

  reports.clear();
  // RecordingShell's Open succeeds, and the empty check at the end shows that no report follows.
  EXPECT_EQ(OpenDocumentExchange(shell, sockets.path(), std::nullopt, report).Open(document),
            OpenDocumentResult::kOpenedByShell);
  {
    // The add-in takes the document, so the failing shell is never called and nothing is reported.
    FakeAddin addin(sockets.path(), 1);
    EXPECT_EQ(OpenDocumentExchange(failing, sockets.path(), std::nullopt, report).Open(document),
              OpenDocumentResult::kTakenByHost);
  }
  EXPECT_TRUE(reports.empty());
}

TEST_F(OpenDocumentExchangeTest, AnotherKindOfFileAtTheBlocksNameDropsTheRequestAtOnce) {
  // The file the block of this name would occupy in the folder.
  const std::filesystem::path file = Platform::RuntimeObjectFile(sockets.path(), "block.", kOpenDocumentMappingName);
  const std::filesystem::path elsewhere = sockets.path() / "elsewhere";
  { std::ofstream(elsewhere, std::ios::binary) << std::string(522, '\0'); }
  const struct {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"a fifo", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      {"a link to a block", [&] { std::filesystem::create_symlink(elsewhere, file); }},
      {"a folder", [&] { std::filesystem::create_directory(file); }},
  };
  FakeAddin addin(sockets.path(), 1);
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    // Each row puts a different non-regular entry at the block's path.
    row.make();
    EXPECT_EQ(Exchange().Open(document), OpenDocumentResult::kDropped);
    EXPECT_TRUE(addin.Messages().empty());
    // symlink_status checks the link itself rather than its target.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(file))) << "what was there is left alone";
    // Removed so the next row starts with the name free.
    std::filesystem::remove(file);
  }
  // None of the dropped requests reached the shell.
  EXPECT_TRUE(shell->opened.empty());
}

}  // namespace
}  // namespace CorvantiPellora::Tocsinet::Gui
