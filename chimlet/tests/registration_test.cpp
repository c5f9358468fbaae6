// Registration through the built library, as an installer calls it: the path it
// writes is the library's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "chimlet/chimlet.h"
#include "chimlet/tests/test_support.h"
#include "common/module_handle.h"
#include "common/text_conversion.h"
#include "platform/registry_store.h"

// The process environment, passed to posix_spawn so the host inherits the runtime and
// registry-root variables that TestEnvironment sets for the test folder.
extern char** environ;

namespace CorvantiPellora::Chimlet {
namespace {

using Platform::RegistryRoot;
using Platform::RegistryStore;

// The class's key under the classes root; tests plant stale subkeys under it and probe it with
// OpenKey.
constexpr wchar_t kClassKey[] = L"CLSID\\{F29C461C-6F0E-4CF9-B290-997F4000528A}";
// The add-in list under the local-machine root; its parent keys are expected to survive
// unregistration.
constexpr wchar_t kAddInsKey[] = L"Software\\Corvanti\\Corvanti Pellora\\AddIns";

// Every key of a root, and every value as "key|name=data", sorted.
void Walk(const RegistryStore& store, const std::wstring& key, std::vector<std::string>& lines) {
  // The root is walked with an empty key and adds no line of its own; every other key adds its
  // path before its values.
  if (!key.empty()) lines.push_back(CPCommon::WideToUtf8(key));
  std::vector<std::wstring> names;
  store.EnumerateValues(key, names);
  for (const std::wstring& name : names) {
    Platform::RegistryData data;
    store.QueryValue(key, name, data);
    const std::wstring* text = std::get_if<std::wstring>(&data);
    // A value with an empty name, the default one, prints as "key|=data"; any value that is not a
    // wide string prints as "(number)", so the listing does not depend on how numbers are stored.
    lines.push_back(CPCommon::WideToUtf8(key + L"|" + name + L"=" + (text ? *text : L"(number)")));
  }
  std::vector<std::wstring> subkeys;
  store.EnumerateSubkeys(key, subkeys);
  // Joining with a backslash only below the root keeps top-level keys such as "CLSID" without a
  // leading separator.
  for (const std::wstring& subkey : subkeys) Walk(store, key.empty() ? subkey : key + L"\\" + subkey, lines);
}

// Sorting makes the comparison independent of the order in which the store enumerates keys and
// values.
std::vector<std::string> Listing(RegistryRoot root) {
  std::vector<std::string> lines;
  Walk(RegistryStore(root), L"", lines);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Expected lists go through the same sort as Listing, so vector equality compares the two sets of
// lines.
std::vector<std::string> Sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Binary mode keeps the comparison with the damaged content byte for byte; a file that cannot be
// opened yields an empty string.
std::string ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::filesystem::path& file, const std::string& bytes) {
  // The root's folder may not exist yet in a fresh test folder, so it is created first.
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// cp-stand-in-host started with arguments, its standard output and error in one pipe.
class HostRun {
 public:
  // Arguments are split on single spaces: "--register /b/lib.so" gives the words {path,
  // "--register", "/b/lib.so"}; two spaces in a row give an empty word, and a path with a space
  // would be split.
  explicit HostRun(const std::string& arguments) {
    const std::string path = CP_BINARY_DIR "/bin/cp-stand-in-host";
    std::vector<std::string> words{path};
    for (std::size_t start = 0; start < arguments.size();) {
      // find returns npos for the last word; min clamps it to the text's size.
      const std::size_t end = std::min(arguments.find(' ', start), arguments.size());
      words.push_back(arguments.substr(start, end - start));
      start = end + 1;
    }
    std::vector<char*> argv;
    // argv points into words, so words must stay unchanged until posix_spawn has returned.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    int ends[2];
    // O_CLOEXEC keeps the original pipe ends out of the child; the dup2 actions give it clean
    // copies on descriptors 1 and 2.
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both standard output and standard error go to the one write end, so text() holds them
    // interleaved in write order.
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
    const int spawned = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    // The parent's write end is closed first, so reading reaches end of file once the child has
    // closed its copies.
    output_ = ends[0];
    if (spawned != 0) throw std::runtime_error("cannot start " + path);
  }
  HostRun(const HostRun&) = delete;
  HostRun& operator=(const HostRun&) = delete;
  // A run the test never finished is still drained and reaped here.
  ~HostRun() { Finish(); }

  // Reads the output to its end and waits for the exit status (-1 for a signal).
  int Finish() {
    // pid_ is -1 after the first call, so later calls return the cached status without touching
    // the closed descriptor.
    if (pid_ < 0) return status_;
    char buffer[4096];
    // The pipe is read to its end before waitpid, so a child with a lot of output cannot block on
    // a full pipe while the parent waits.
    for (ssize_t size; (size = ::read(output_, buffer, sizeof buffer)) > 0;) text_.append(buffer, size);
    ::close(output_);
    int status = 0;
    // status_ stays -1 when the child ended by a signal or waitpid failed.
    if (::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status)) status_ = WEXITSTATUS(status);
    pid_ = -1;
    return status_;
  }
  const std::string& text() const { return text_; }

 private:
  // -1 once the child has been reaped.
  pid_t pid_ = -1;
  int output_ = -1;
  int status_ = -1;
  std::string text_;
};

class RegistrationTest : public testing::Test {
 protected:
  // folder_ and environment_ are built before SetUp, so the registry variables already point into
  // the test folder when the library is loaded and its entry points are called in-process.
  void SetUp() override {
    module_.Load(L"libChimlet.so");
    register_ = module_.ResolveAs<DllRegisterServerFunction>("DllRegisterServer");
    unregister_ = module_.ResolveAs<DllUnregisterServerFunction>("DllUnregisterServer");
  }

  // The keys and values of the add-in's table.
  static std::vector<std::string> ClassesRoot() {
    // The full table after one registration, with the intermediate keys "AppID" and "CLSID";
    // InprocServer32 holds the library's path in the build tree.
    const std::string clsid = "CLSID\\{F29C461C-6F0E-4CF9-B290-997F4000528A}";
    return Sorted({
        "AppID",
        "AppID\\{69FCA13B-8367-4443-8E40-C7AF265715DD}",
        "AppID\\{69FCA13B-8367-4443-8E40-C7AF265715DD}|=Chimlet",
        "AppID\\Chimlet.DLL",
        "AppID\\Chimlet.DLL|AppID={69FCA13B-8367-4443-8E40-C7AF265715DD}",
        "Chimlet.CoAddin.1",
        "Chimlet.CoAddin.1|=CoAddin Class",
        "Chimlet.CoAddin.1\\CLSID",
        "Chimlet.CoAddin.1\\CLSID|={F29C461C-6F0E-4CF9-B290-997F4000528A}",
        "Chimlet.CoAddin",
        "Chimlet.CoAddin|=CoAddin Class",
        "Chimlet.CoAddin\\CLSID",
        "Chimlet.CoAddin\\CLSID|={F29C461C-6F0E-4CF9-B290-997F4000528A}",
        "Chimlet.CoAddin\\CurVer",
        "Chimlet.CoAddin\\CurVer|=Chimlet.CoAddin.1",
        "CLSID",
        clsid,
        clsid + "|=CoAddin Class",
        clsid + "|AppID={69FCA13B-8367-4443-8E40-C7AF265715DD}",
        clsid + "\\ProgID",
        clsid + "\\ProgID|=Chimlet.CoAddin.1",
        clsid + "\\VersionIndependentProgID",
        clsid + "\\VersionIndependentProgID|=Chimlet.CoAddin",
        clsid + "\\InprocServer32",
        clsid + "\\InprocServer32|=" CP_BINARY_DIR "/bin/libChimlet.so",
        clsid + "\\InprocServer32|ThreadingModel=Apartment",
        clsid + "\\TypeLib",
        clsid + "\\TypeLib|={F1902E8C-8D09-4D09-9944-A453018C3D17}",
    });
  }

  // Parents of the add-in list; unregistering leaves them in place.
  static std::vector<std::string> AddInsParents() {
    return {"Software", "Software\\Corvanti", "Software\\Corvanti\\Corvanti Pellora",
            "Software\\Corvanti\\Corvanti Pellora\\AddIns"};
  }

  // The parents plus the add-in's entry, whose default value is its display name.
  static std::vector<std::string> LocalMachine() {
    std::vector<std::string> lines = AddInsParents();
    lines.push_back("Software\\Corvanti\\Corvanti Pellora\\AddIns\\Chimlet.CoAddin");
    lines.push_back("Software\\Corvanti\\Corvanti Pellora\\AddIns\\Chimlet.CoAddin|=Vigilor Addin");
    return Sorted(lines);
  }

  // An ASSERT failure here only leaves this helper; the calling test keeps running with the
  // failure recorded.
  static void Plant(RegistryRoot root, const std::wstring& key, const std::wstring& value) {
    RegistryStore store(root);
    ASSERT_EQ(store.CreateKey(key), RegistryStore::kSuccess);
    ASSERT_EQ(store.SetValue(key, L"", value), RegistryStore::kSuccess);
  }

  // Declared before environment_ so its path exists when environment_ is built; module_ comes
  // after both, so the library is unloaded before the variables are removed.
  Testing::TempFolder folder_;
  Testing::TestEnvironment environment_{folder_.path()};
  CPCommon::ModuleHandle module_;
  // Set in SetUp.
  DllRegisterServerFunction* register_ = nullptr;
  DllUnregisterServerFunction* unregister_ = nullptr;
};

// The current-user root must stay empty: nothing of the registration goes there.
TEST_F(RegistrationTest, WritesEveryKeyOfTheTable) {
  ASSERT_EQ(register_(), S_OK);
  EXPECT_EQ(Listing(RegistryRoot::kClassesRoot), ClassesRoot());
  EXPECT_EQ(Listing(RegistryRoot::kLocalMachine), LocalMachine());
  EXPECT_EQ(Listing(RegistryRoot::kCurrentUser), std::vector<std::string>{});
}

TEST_F(RegistrationTest, RegisteringTwiceLeavesOneSetOfKeys) {
  ASSERT_EQ(register_(), S_OK);
  // What a former version left under the keys that are rewritten from scratch.
  Plant(RegistryRoot::kClassesRoot, std::wstring(kClassKey) + L"\\Stale", L"old");
  // Stale subkeys under both rewritten keys must be gone after the second registration, so those
  // keys are replaced rather than merged.
  Plant(RegistryRoot::kLocalMachine, std::wstring(kAddInsKey) + L"\\Chimlet.CoAddin\\Stale", L"old");
  ASSERT_EQ(register_(), S_OK);
  EXPECT_EQ(Listing(RegistryRoot::kClassesRoot), ClassesRoot());
  EXPECT_EQ(Listing(RegistryRoot::kLocalMachine), LocalMachine());
}

TEST_F(RegistrationTest, UnregisteringKeepsTheSharedKeysAndWhatOthersWrote) {
  // Another program's class and add-in entry, planted before registering, must survive
  // unregistration.
  Plant(RegistryRoot::kClassesRoot, L"CLSID\\{00000000-1111-2222-3333-444444444444}", L"Other Class");
  Plant(RegistryRoot::kLocalMachine, std::wstring(kAddInsKey) + L"\\Other.Addin", L"Other Addin");
  ASSERT_EQ(register_(), S_OK);
  // Another program's subkey under a key of the add-in keeps that key.
  Plant(RegistryRoot::kClassesRoot, L"Chimlet.CoAddin\\Shell", L"theirs");
  // Only the planted Shell subkey keeps "Chimlet.CoAddin" after this; its default value, CLSID and
  // CurVer go, and so do the AppID entries and the class key.
  ASSERT_EQ(unregister_(), S_OK);
  EXPECT_EQ(Listing(RegistryRoot::kClassesRoot), Sorted({
                                                     "AppID",
                                                     "CLSID",
                                                     "CLSID\\{00000000-1111-2222-3333-444444444444}",
                                                     "CLSID\\{00000000-1111-2222-3333-444444444444}|=Other Class",
                                                     "Chimlet.CoAddin",
                                                     "Chimlet.CoAddin\\Shell",
                                                     "Chimlet.CoAddin\\Shell|=theirs",
                                                 }));
  // Under local machine only the list's parents and the other add-in's entry remain.
  std::vector<std::string> localMachine = AddInsParents();
  localMachine.push_back("Software\\Corvanti\\Corvanti Pellora\\AddIns\\Other.Addin");
  localMachine.push_back("Software\\Corvanti\\Corvanti Pellora\\AddIns\\Other.Addin|=Other Addin");
  EXPECT_EQ(Listing(RegistryRoot::kLocalMachine), Sorted(localMachine));
  // Nothing left to remove is no failure.
  EXPECT_EQ(unregister_(), S_OK);
}

TEST_F(RegistrationTest, UnregisteringWhatWasNeverWrittenSucceeds) {
  // On empty roots unregistering creates nothing, not even the parent keys.
  EXPECT_EQ(unregister_(), S_OK);
  EXPECT_EQ(Listing(RegistryRoot::kClassesRoot), std::vector<std::string>{});
  EXPECT_EQ(Listing(RegistryRoot::kLocalMachine), std::vector<std::string>{});
}

TEST_F(RegistrationTest, AStoreThatCannotBeWrittenGivesItsStatus) {
  // A file where the root's folder should be.
  const std::filesystem::path blocked = folder_ / "blocked";
  { std::ofstream(blocked) << "file"; }
  ::setenv("CORVANTI_REGISTRY_HKLM", (blocked / "hklm").c_str(), 1);
  // setenv replaces the fixture's HKLM variable for this test; creating the root's folder inside a
  // plain file fails, and the store's kCantWrite comes back wrapped by HResultFromWin32.
  EXPECT_EQ(register_(), HResultFromWin32(RegistryStore::kCantWrite));
  // The registration is one step: the classes do not go in without the add-in's entry.
  EXPECT_EQ(Listing(RegistryRoot::kClassesRoot), std::vector<std::string>{});
}

// The roots' files in the order they were replaced, as inotify reports the renames
// that put each new file in place.
class Replacements {
 public:
  // Non-blocking, so Take's read loop ends once the queued events are drained; names_ keeps the
  // two file names so other files moved into the same folders are ignored.
  Replacements() : descriptor_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    for (const RegistryRoot root : {RegistryRoot::kClassesRoot, RegistryRoot::kLocalMachine}) {
      const std::filesystem::path file = RegistryStore(root).file();
      std::filesystem::create_directories(file.parent_path());
      names_.push_back(file.filename().string());
      if (::inotify_add_watch(descriptor_, file.parent_path().c_str(), IN_MOVED_TO) < 0) {
        throw std::runtime_error("inotify_add_watch");
      }
    }
  }
  Replacements(const Replacements&) = delete;
  Replacements& operator=(const Replacements&) = delete;
  // Closing the descriptor drops its watches.
  ~Replacements() { ::close(descriptor_); }

  // The roots' files replaced since the last call, waiting up to timeoutMs for the first.
  std::vector<std::string> Take(int timeoutMs = 0) {
    // poll waits only for the first event; everything queued after it is read without waiting, and
    // a timeout of 0 returns just what is already queued.
    std::vector<std::string> replaced;
    pollfd ready{descriptor_, POLLIN, 0};
    if (::poll(&ready, 1, timeoutMs) <= 0) return replaced;
    // Aligned so the buffer can be read as inotify_event records.
    alignas(inotify_event) char buffer[4096];
    for (ssize_t size; (size = ::read(descriptor_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t offset = 0; offset < size;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        // len is 0 for events about the watched folder itself; otherwise name is NUL-terminated
        // within len bytes.
        const std::string name = event->len > 0 ? event->name : "";
        if (std::find(names_.begin(), names_.end(), name) != names_.end()) replaced.push_back(name);
        // Each record is the fixed header followed by len bytes of name.
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return replaced;
  }

 private:
  int descriptor_;
  std::vector<std::string> names_;
};

TEST_F(RegistrationTest, TheClassReachesTheDiskBeforeTheAddInListAndLeavesItAfter) {
  // A host reads the add-in list, then creates the class it names: a reader must never
  // find the add-in listed while its class is missing.
  const std::wstring addIn = std::wstring(kAddInsKey) + L"\\Chimlet.CoAddin";
  const RegistryStore classes(RegistryRoot::kClassesRoot);
  const RegistryStore machine(RegistryRoot::kLocalMachine);
  // File names as Take reports them, for comparing orders.
  const std::string classesFile = classes.file().filename().string();
  const std::string machineFile = machine.file().filename().string();
  Replacements replacements;
  {
    // Holding the list's lock stops the registration between its two writes.
    const std::string lockFile = machine.file().string() + ".lock";
    // The lock file is the local-machine file's path with ".lock"; it is taken before the
    // registration starts, so its write to the list must wait.
    const int lock = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    HResult result = E_UNEXPECTED;
    // result is written only by the thread and read only after join.
    std::thread run([&] { result = register_(); });
    // Up to a minute for the first replacement, which must be the classes file alone, since the
    // list's write is held back.
    const std::vector<std::string> first = replacements.Take(60000);
    EXPECT_EQ(first, std::vector<std::string>{classesFile}) << "the class is written while the list is locked";
    // At this point a reader finds the class but no add-in entry.
    EXPECT_EQ(classes.OpenKey(kClassKey), RegistryStore::kSuccess);
    EXPECT_EQ(machine.OpenKey(addIn), RegistryStore::kFileNotFound);
    ::close(lock);
    // Closing the descriptor releases the flock, letting the registration finish; join comes
    // before result is read.
    run.join();
    EXPECT_EQ(result, S_OK);
    std::vector<std::string> all = first;
    // The registration has returned, so the remaining events are already queued and Take needs no
    // wait.
    for (const std::string& name : replacements.Take()) all.push_back(name);
    EXPECT_EQ(all, (std::vector<std::string>{classesFile, machineFile}));
  }
  EXPECT_EQ(Listing(RegistryRoot::kClassesRoot), ClassesRoot());
  EXPECT_EQ(Listing(RegistryRoot::kLocalMachine), LocalMachine());

  ASSERT_EQ(unregister_(), S_OK);
  // Unregistering replaces the files in the reverse order.
  EXPECT_EQ(replacements.Take(), (std::vector<std::string>{machineFile, classesFile}))
      << "the list loses the add-in before its class goes";
  EXPECT_EQ(classes.OpenKey(kClassKey), RegistryStore::kFileNotFound);
  EXPECT_EQ(machine.OpenKey(addIn), RegistryStore::kFileNotFound);
}

TEST_F(RegistrationTest, RunsAtOnceAllSucceedAndLeaveTheStoreComplete) {
  // Fifty host processes run at once in each round.
  constexpr int kRuns = 50;
  const std::string library = CP_BINARY_DIR "/bin/libChimlet.so";
  ASSERT_EQ(register_(), S_OK);
  // Registrations, and unregistrations among them, each one step for the others.
  for (const int unregistering : {0, 10}) {
    SCOPED_TRACE(unregistering);
    std::vector<std::unique_ptr<HostRun>> runs;
    for (int i = 0; i < kRuns; ++i) {
      // With unregistering = 10, runs 0 to 9 unregister and 10 to 49 register.
      const bool registering = i >= unregistering;
      runs.push_back(std::make_unique<HostRun>((registering ? "--register " : "--unregister ") + library));
    }
    // Every run is started before any is finished, so they overlap; each must exit 0, and its
    // output is shown on failure.
    for (std::unique_ptr<HostRun>& run : runs) {
      EXPECT_EQ(run->Finish(), 0) << run->text();
    }
    // An unregistration may have been the last to finish, so one more registration is made; the
    // table must then be complete, with no duplicate or partial keys.
    ASSERT_EQ(register_(), S_OK);
    EXPECT_EQ(Listing(RegistryRoot::kClassesRoot), ClassesRoot());
    EXPECT_EQ(Listing(RegistryRoot::kLocalMachine), LocalMachine());
  }
}

TEST_F(RegistrationTest, ARunOverADamagedRootFailsAndNamesWhatKeepsItsContent) {
  const std::string library = CP_BINARY_DIR "/bin/libChimlet.so";
  // A valid section followed by a line that is not an entry.
  const std::string damaged = "[CLSID\\{00000000-1111-2222-3333-444444444444}]\n@=sz:Other Class\nnot an entry\n";
  // Each root in turn is damaged while the other holds a good registration.
  for (const RegistryRoot root : {RegistryRoot::kClassesRoot, RegistryRoot::kLocalMachine}) {
    SCOPED_TRACE(static_cast<int>(root));
    const RegistryStore store(root);
    WriteBytes(store.file(), damaged);
    {
      HostRun run("--register " + library);
      EXPECT_NE(run.Finish(), 0);
      // The host prints the failing entry point with its status.
      EXPECT_NE(run.text().find("DllRegisterServer 0x800703F7"), std::string::npos) << run.text();
      // Registering keeps exactly one byte-for-byte copy of the damaged file and names it in its
      // output, yet still exits non-zero.
      const std::vector<std::filesystem::path> kept = store.KeptDamagedCopies();
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_EQ(ReadBytes(kept[0]), damaged);
      EXPECT_NE(run.text().find("what it held is kept in " + kept[0].string()), std::string::npos) << run.text();
    }
    // The registration went in whole over the fresh root.
    EXPECT_EQ(Listing(RegistryRoot::kClassesRoot), ClassesRoot());
    // Even so, both roots hold the complete table afterwards.
    EXPECT_EQ(Listing(RegistryRoot::kLocalMachine), LocalMachine());

    // Damaged again: unregistering fails, leaves the file as it was and makes no second copy.
    WriteBytes(store.file(), damaged);
    {
      HostRun run("--unregister " + library);
      EXPECT_NE(run.Finish(), 0);
      EXPECT_NE(run.text().find("DllUnregisterServer 0x800703F7"), std::string::npos) << run.text();
      EXPECT_NE(run.text().find(store.file().string() + " is damaged and was left as it is"), std::string::npos)
          << run.text();
    }
    EXPECT_EQ(ReadBytes(store.file()), damaged);
    EXPECT_EQ(store.KeptDamagedCopies().size(), 1u);
    // The file and its copies are removed and the add-in registered again, so the next root's
    // round starts from a complete store.
    std::filesystem::remove(store.file());
    for (const std::filesystem::path& copy : store.KeptDamagedCopies()) std::filesystem::remove(copy);
    ASSERT_EQ(register_(), S_OK);
  }
}

}  // namespace
}  // namespace CorvantiPellora::Chimlet
