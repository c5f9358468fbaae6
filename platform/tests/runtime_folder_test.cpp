/*
 * Tests how RuntimeFolder chooses and prepares this user's folder for runtime objects. An absolute
 * CORVANTI_RUNTIME_DIR comes first. Next is XDG_RUNTIME_DIR with "corvanti" appended, then a
 * per-user folder in a shared temporary folder, and finally a host-named folder under HOME's
 * .cache when the shared one is taken. Each test sets variables through ScopedVariable, which
 * restores them on leaving scope, and builds folders under a per-process base made in SetUp. The
 * tests check the chosen path and its 0700 mode, or the errno code and message of a refusal.
 * MessageEndpoint and FindEndpoint confirm that later lookups reach the same folder, and
 * RuntimeFolders lists every folder to search.
 */
#include "platform/runtime_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "common/win32_exception.h"
#include "platform/message_endpoint.h"
#include "platform/tests/child_process.h"
#include "platform/tests/scoped_variable.h"

namespace CorvantiPellora::Platform {
namespace {

// Reduces handles to their paths, so lists from RuntimeFolders can be compared with EXPECT_EQ
// against plain path vectors.
std::vector<std::filesystem::path> Paths(const std::vector<FolderHandle>& folders) {
  std::vector<std::filesystem::path> paths;
  for (const FolderHandle& folder : folders) paths.push_back(folder.path());
  return paths;
}

class RuntimeFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid keeps parallel test processes apart. The remove_all clears whatever a crashed
    // earlier run with the same pid left behind.
    base_ = std::filesystem::temp_directory_path() /
            ("cp-runtime-folder-test-" + std::to_string(::getpid()));
    std::filesystem::remove_all(base_);
    std::filesystem::create_directories(base_);
  }
  void TearDown() override { std::filesystem::remove_all(base_); }

  // Uses lstat, so a link reports its own mode and not its target's. The 0777 mask drops the file
  // type and the sticky bit, so 0700 means the owner alone has access. When lstat fails, the
  // failure is recorded and the zeroed mode makes the comparison fail too.
  static unsigned int ModeOf(const std::filesystem::path& path) {
    struct stat state {};
    EXPECT_EQ(::lstat(path.c_str(), &state), 0);
    return state.st_mode & 0777;
  }

  // The error code of the refusal, or 0 when the folder was accepted.
  static std::uint32_t RefusalCode() {
    try {
      // The refusal may come from the constructor or from path(); both are inside the try.
      RuntimeFolder().path();
    } catch (const CPCommon::Win32Exception& error) {
      return error.code();
    }
    return 0;
  }

  std::filesystem::path base_;
};

TEST_F(RuntimeFolderTest, VariablesChooseTheFolderInTheirOrder) {
  // This folder does not exist beforehand, yet as an absolute value it wins over XDG_RUNTIME_DIR.
  const std::string own = (base_ / "own" / "runtime").string();
  const std::string xdg = (base_ / "xdg").string();
  std::filesystem::create_directories(xdg);
  {
    ScopedVariable runtime("CORVANTI_RUNTIME_DIR", own.c_str());
    ScopedVariable session("XDG_RUNTIME_DIR", xdg.c_str());
    EXPECT_EQ(RuntimeFolder().path(), std::filesystem::path(own));
  }
  // A relative value is passed over, so the choice moves on to the session folder plus "corvanti".
  ScopedVariable runtime("CORVANTI_RUNTIME_DIR", "relative/is/ignored");
  ScopedVariable session("XDG_RUNTIME_DIR", xdg.c_str());
  const std::filesystem::path folder = RuntimeFolder().path();
  EXPECT_EQ(folder, std::filesystem::path(xdg) / "corvanti");
  EXPECT_EQ(ModeOf(folder), 0700u);
  // A second lookup reuses the folder the first one made, rather than refusing or renaming it.
  EXPECT_EQ(RuntimeFolder().path(), folder);
}

TEST_F(RuntimeFolderTest, WithoutVariablesTheFolderIsPerUserUnderTmp) {
  ScopedVariable runtime("CORVANTI_RUNTIME_DIR", nullptr);
  ScopedVariable session("XDG_RUNTIME_DIR", nullptr);
  // A home that never had to fall back.
  ScopedVariable home("HOME", base_.c_str());
  // With neither variable set, the per-user name is "corvanti-" followed by the effective uid, for
  // example /tmp/corvanti-1000 for uid 1000.
  EXPECT_EQ(RuntimeFolder().path(), std::filesystem::path("/tmp/corvanti-" + std::to_string(::geteuid())));
}

// A folder the user owns but that others can write is not refused: its mode is narrowed from 0777
// to 0700 and it is used.
TEST_F(RuntimeFolderTest, AFolderOpenToOthersIsNarrowed) {
  const std::filesystem::path folder = base_ / "wide";
  std::filesystem::create_directory(folder);
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  ScopedVariable runtime("CORVANTI_RUNTIME_DIR", folder.c_str());
  EXPECT_EQ(RuntimeFolder().path(), folder);
  EXPECT_EQ(ModeOf(folder), 0700u);
}

// Each case builds a chain of folders above <top>/…/run and names the one that must make
// RuntimeFolder refuse. The refusal must carry EACCES and say "<folder> is not used: <named
// folder>" plus the reason, both in the exception and on stderr.
TEST_F(RuntimeFolderTest, AFolderUnderOneThatOthersCanChangeIsRefusedWithItsReason) {
  // Cases that change owners or groups can only be built as root; elsewhere their make returns
  // false and they are skipped.
  const bool root = ::geteuid() == 0;
  // name doubles as the top folder's name under base_, so each case gets its own tree.
  struct Case {
    const char* name;
    // Makes the folders above base_/<name>/parent/run; false: cannot be made here.
    std::function<bool(const std::filesystem::path& top, const std::filesystem::path& parent)> make;
    const char* reason;  // empty: the folder is used
    // The folder the reason names (top itself when empty), and the one the variable
    // names, under top.
    const char* named;
    const char* runtime;
  };
  // Returns false when chmod fails, so a case whose modes cannot be set is skipped instead of
  // testing the wrong tree.
  const auto mode = [](const std::filesystem::path& folder, mode_t bits) {
    std::filesystem::create_directories(folder);
    return ::chmod(folder.c_str(), bits) == 0;
  };
  // The third case shows that folders above the parent are checked too: parent is 0755 but top is
  // 0777, and named is empty, so the message names top itself.
  const Case cases[] = {
      {"open to all without the sticky bit", [&](auto&, auto& parent) { return mode(parent, 0777); },
       "can be written by other users and has no sticky bit", "parent", "parent/run"},
      {"open to a group of other users", [&](auto&, auto& parent) {
         // nogroup, the primary group of several system accounts.
         return root && mode(parent, 0775) && ::chown(parent.c_str(), 0, 65534) == 0;
       }, "can be written by other users and has no sticky bit", "parent", "parent/run"},
      {"the folder above that open to all",
       [&](auto& top, auto& parent) { return mode(parent, 0755) && mode(top, 0777); },
       "can be written by other users and has no sticky bit", "", "parent/run"},
      {"another user's, made first by them", [&](auto&, auto& parent) {
         // As root, handing parent to uid 65534 stands for a folder another user made first.
         return root && mode(parent, 0755) && ::chown(parent.c_str(), 65534, 65534) == 0;
       }, "belongs to another user (uid 65534)", "parent", "parent/run"},
      {"a link of another user's in a shared folder", [&](auto& top, auto& parent) {
         // The shared folder has the sticky bit, which alone would be accepted (see the sixth
         // case). The refusal comes from the link's owner.
         if (!root || !mode(parent, 0755) || !mode(top / "shared", 01777)) return false;
         std::filesystem::create_directory_symlink(parent, top / "shared" / "link");
         // lchown changes the owner of the link itself, leaving parent owned by root.
         return ::lchown((top / "shared" / "link").c_str(), 65534, 65534) == 0;
       }, "is a link of another user (uid 65534)", "shared/link", "shared/link/run"},
      {"a shared folder with the sticky bit", [&](auto&, auto& parent) { return mode(parent, 01777); }, "", "",
       "parent/run"},
      {"an own link in a folder of its own", [&](auto& top, auto& parent) {
         // A link owned by the user in a folder not shared with others is followed, and the path
         // is reported as given, through "link".
         if (!mode(parent, 0755)) return false;
         std::filesystem::create_directory_symlink(parent, top / "link");
         return true;
       }, "", "", "link/run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path top = base_ / c.name;
    const std::filesystem::path parent = top / "parent";
    // Skips a case whose tree cannot be made with this process's rights.
    if (!c.make(top, parent)) continue;
    const std::filesystem::path folder = top / c.runtime;
    ScopedVariable runtime("CORVANTI_RUNTIME_DIR", folder.c_str());
    // An empty reason marks an accepted folder, which must then exist with mode 0700.
    if (c.reason[0] == '\0') {
      EXPECT_EQ(RuntimeFolder().path(), folder);
      EXPECT_EQ(ModeOf(folder), 0700u);
      continue;
    }
    // For the first case, folder is <top>/parent/run and the text checked for is "<top>/parent/run
    // is not used: <top>/parent".
    const std::string expected =
        folder.string() + " is not used: " + (c.named[0] == '\0' ? top : top / c.named).string();
    // The refusal is also printed, so stderr is captured before constructing.
    testing::internal::CaptureStderr();
    std::string refusal;
    // If nothing is thrown, refusal stays empty and the find checks below fail with the text
    // shown.
    try {
      RuntimeFolder();
    } catch (const CPCommon::Win32Exception& error) {
      EXPECT_EQ(error.code(), static_cast<std::uint32_t>(EACCES));
      refusal = error.what();
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(refusal.find(expected), std::string::npos) << refusal;
    EXPECT_NE(refusal.find(c.reason), std::string::npos) << refusal;
    EXPECT_NE(said.find(expected), std::string::npos) << said;
    EXPECT_NE(said.find(c.reason), std::string::npos) << said;
    // The refusal happens before anything is created below the refused folder.
    EXPECT_FALSE(std::filesystem::exists(parent / "run")) << "nothing is made there";
  }
}

// A link to a folder yields ELOOP and a plain file yields ENOTDIR, without following or replacing
// either.
TEST_F(RuntimeFolderTest, LinksFilesAndForeignFoldersAreRefused) {
  const std::filesystem::path target = base_ / "target";
  std::filesystem::create_directory(target);
  ASSERT_EQ(::chmod(target.c_str(), 0755), 0);
  std::filesystem::create_directory_symlink(target, base_ / "link");
  { std::ofstream(base_ / "file") << "x"; }
  struct Case {
    const char* name;
    std::uint32_t code;
  };
  const Case cases[] = {{"link", ELOOP}, {"file", ENOTDIR}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedVariable runtime("CORVANTI_RUNTIME_DIR", (base_ / c.name).c_str());
    EXPECT_EQ(RefusalCode(), c.code);
  }
  // The target keeps 0755, so narrowing did not act through the link.
  EXPECT_EQ(ModeOf(target), 0755u) << "the link's target is left alone";

  // The earlier checks have already run; only the foreign-owner case is skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "making a folder of another user needs root";
  const std::filesystem::path foreign = base_ / "foreign";
  std::filesystem::create_directory(foreign);
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  ScopedVariable runtime("CORVANTI_RUNTIME_DIR", foreign.c_str());
  EXPECT_EQ(RefusalCode(), static_cast<std::uint32_t>(EACCES));
}

// When the per-user folder in the shared folder is not the user's own directory, the fallback
// <HOME>/.cache/corvanti-run-<hostname> is used. Endpoints can be created there and found again.
TEST_F(RuntimeFolderTest, ASharedFolderTakenByOthersFallsBackUnderTheHome) {
  // Short paths: an endpoint's socket must fit in the fallback.
  char pattern[] = "/tmp/cp-rf-XXXXXX";
  // The mkdtemp folder lies outside base_, so it is removed by hand at the end.
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path base = pattern;
  const std::filesystem::path shared = base / "t";
  const std::filesystem::path home = base / "h";
  std::filesystem::create_directories(shared);
  std::filesystem::create_directories(home);
  char host[256] = {};
  // Passing one byte less than the buffer keeps its last byte zero, so host stays terminated even
  // if the name is cut.
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  const std::filesystem::path fallback = home / ".cache" / (std::string("corvanti-run-") + host);
  const std::filesystem::path taken = shared / ("corvanti-" + std::to_string(::geteuid()));
  std::filesystem::create_directories(base / "elsewhere");
  ScopedVariable runtime("CORVANTI_RUNTIME_DIR", nullptr);
  ScopedVariable session("XDG_RUNTIME_DIR", nullptr);
  ScopedVariable homeVariable("HOME", home.c_str());

  struct Case {
    const char* name;
    std::function<bool()> plant;  // false: cannot be planted here
    bool fallsBack;
  };
  const Case cases[] = {
      {"own folder", [&] { return std::filesystem::create_directory(taken); }, false},
      {"link", [&] {
         std::filesystem::create_directory_symlink(base / "elsewhere", taken);
         return true;
       }, true},
      {"file", [&] { return static_cast<bool>(std::ofstream(taken) << "x"); }, true},
      {"another user's folder", [&] {
         if (::geteuid() != 0) return false;
         std::filesystem::create_directory(taken);
         return ::chmod(taken.c_str(), 0777) == 0 && ::chown(taken.c_str(), 65534, 65534) == 0;
       }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the planted entry is cleared between cases; the fallback folder made by an earlier case
    // stays and is reused.
    std::filesystem::remove_all(taken);
    if (!c.plant()) continue;
    // The shared folder stands in for /tmp here.
    const std::filesystem::path folder = RuntimeFolder(shared).path();
    EXPECT_EQ(folder, c.fallsBack ? fallback : taken);
    EXPECT_EQ(ModeOf(folder), 0700u);
    // The window for other programs is made there and found again.
    MessageEndpoint window(L"c", L"w", [](const WindowMessage&) { return 1; }, MessageEndpoint::Serving::kByOwnThread,
                           RuntimeFolder(shared).path());
    // A fresh RuntimeFolder resolves to the same folder, so FindEndpoint reaches the window made
    // through another lookup.
    EXPECT_EQ(FindEndpoint(L"c", L"w", RuntimeFolder(shared).path()), window.Address());
  }
  std::filesystem::remove_all(base);
}

// Short folders for a shared /tmp and a home, as socket addresses like them.
class SharedTempAndHome {
 public:
  // A shared 01777 folder and a home, under a 0755 base that others cannot write, so the chain
  // above the shared folder passes the checks.
  SharedTempAndHome() {
    char pattern[] = "/tmp/cp-rf-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) base_ = pattern;
    std::filesystem::create_directories(shared());
    std::filesystem::create_directories(home());
    ::chmod(base_.c_str(), 0755);
    ::chmod(shared().c_str(), 01777);
  }
  SharedTempAndHome(const SharedTempAndHome&) = delete;
  SharedTempAndHome& operator=(const SharedTempAndHome&) = delete;
  // The error_code overload keeps the destructor from throwing if removal fails.
  ~SharedTempAndHome() {
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }
  std::filesystem::path shared() const { return base_ / "t"; }
  std::filesystem::path home() const { return base_ / "h"; }
  // Built the same way as the fallback expected in the test above.
  std::filesystem::path fallback() const {
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return home() / ".cache" / (std::string("corvanti-run-") + host);
  }
  // The per-user folder a lookup would take in the shared folder, for example
  // <base>/t/corvanti-1000.
  std::filesystem::path ownShared() const { return shared() / ("corvanti-" + std::to_string(::geteuid())); }

 private:
  std::filesystem::path base_;
};

// A session folder that is missing, a file, a link, another user's, or open to all without the
// sticky bit is skipped for the shared-folder choice, not for the fallback. It is also left out of
// RuntimeFolders, and nothing is created in it or in a link's target.
TEST_F(RuntimeFolderTest, AnUnusableSessionFolderIsPassedOverAsAnUnusableTmpFolderIs) {
  SharedTempAndHome places;
  ScopedVariable runtime("CORVANTI_RUNTIME_DIR", nullptr);
  ScopedVariable homeVariable("HOME", places.home().c_str());
  const std::filesystem::path session = base_ / "session";
  struct Case {
    const char* name;
    std::function<bool()> make;  // false: cannot be made here
  };
  const Case cases[] = {
      {"gone (a multiplexer outliving its log-in)", [] { return true; }},
      {"a file", [&] { return static_cast<bool>(std::ofstream(session) << "x"); }},
      {"a link to a folder of ours", [&] {
         std::filesystem::create_directories(base_ / "elsewhere");
         std::filesystem::create_directory_symlink(base_ / "elsewhere", session);
         return true;
       }},
      {"another user's (after su)", [&] {
         if (::geteuid() != 0) return false;
         std::filesystem::create_directory(session);
         return ::chmod(session.c_str(), 0777) == 0 && ::chown(session.c_str(), 65534, 65534) == 0;
       }},
      {"ours, open to all without the sticky bit", [&] {
         std::filesystem::create_directory(session);
         return ::chmod(session.c_str(), 0777) == 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both are reset so each case starts without the session entry and without a per-user shared
    // folder.
    std::filesystem::remove_all(session);
    std::filesystem::remove_all(places.ownShared());
    if (!c.make()) continue;
    ScopedVariable variable("XDG_RUNTIME_DIR", session.c_str());
    EXPECT_EQ(RuntimeFolder(places.shared()).path(), places.ownShared());
    // Exactly one folder is listed: the session folder is not added as a second place to search.
    EXPECT_EQ(Paths(RuntimeFolders(places.shared())), std::vector<std::filesystem::path>{places.ownShared()});
    EXPECT_FALSE(std::filesystem::exists(session / "corvanti")) << "nothing is made in it";
    EXPECT_FALSE(std::filesystem::exists(base_ / "elsewhere" / "corvanti"));
  }
  std::filesystem::remove_all(session);
}

// After falling back because another user held the per-user shared folder, later lookups keep the
// fallback even when that folder is freed. This way an endpoint made in the fallback is still
// found.
TEST_F(RuntimeFolderTest, OnceFallenBackTheChoiceStaysWhenAnotherUserLetsTmpGo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make the shared folder as another user (uid 65534)";
  SharedTempAndHome places;
  ScopedVariable runtime("CORVANTI_RUNTIME_DIR", nullptr);
  ScopedVariable session("XDG_RUNTIME_DIR", nullptr);
  ScopedVariable homeVariable("HOME", places.home().c_str());
  const std::filesystem::path taken = places.ownShared();
  // The group is dropped before the uid, because after setuid to 65534 the child could no longer
  // change its group. The child exits 0 only when both changes and the step succeed.
  const auto asAnotherUser = [](const std::function<bool()>& step) {
    return RunInChild([&] { return ::setgid(65534) == 0 && ::setuid(65534) == 0 && step() ? 0 : 1; });
  };
  // Uid 65534 owns the name first, so this user's lookup cannot use it.
  ASSERT_EQ(asAnotherUser([&] { return ::mkdir(taken.c_str(), 0700) == 0; }), 0);

  const std::filesystem::path first = RuntimeFolder(places.shared()).path();
  EXPECT_EQ(first, places.fallback());
  MessageEndpoint window(L"c", L"w", [](const WindowMessage&) { return 1; }, MessageEndpoint::Serving::kByOwnThread,
                         first);

  ASSERT_EQ(asAnotherUser([&] { return ::rmdir(taken.c_str()) == 0; }), 0);
  // Every later start of this user, whatever it looks up, meets the first one.
  EXPECT_EQ(RuntimeFolder(places.shared()).path(), first);
  EXPECT_FALSE(std::filesystem::exists(taken)) << "the freed shared folder is not taken";
  // The fallback heads the search list.
  const std::vector<std::filesystem::path> folders = Paths(RuntimeFolders(places.shared()));
  ASSERT_FALSE(folders.empty());
  EXPECT_EQ(folders.front(), first);
  EXPECT_EQ(FindEndpoint(L"c", L"w", RuntimeFolder(places.shared()).path()), window.Address());

  // A shared folder of ours made meanwhile (by an older build) is looked in too.
  ASSERT_EQ(::mkdir(taken.c_str(), 0700), 0);
  // A per-user shared folder owned by this user now exists, so it is listed after the fallback,
  // which stays first.
  EXPECT_EQ(Paths(RuntimeFolders(places.shared())), (std::vector<std::filesystem::path>{first, taken}));
}

}  // namespace
}  // namespace CorvantiPellora::Platform
