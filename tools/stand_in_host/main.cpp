// cp-stand-in-host: a host application in miniature that loads the registered add-in
// and drives it from commands on standard input. See README.md.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <locale>
#include <optional>
#include <string>
#include <vector>

#include "chimlet/chimlet.h"
#include "common/guid.h"
#include "common/program_options.h"
#include "common/text_conversion.h"
#include "platform/registry_store.h"
#include "tools/stand_in_host/stand_in_host.h"

namespace {

namespace Chimlet = CorvantiPellora::Chimlet;
namespace CPCommon = CorvantiPellora::CPCommon;
namespace Platform = CorvantiPellora::Platform;
using CorvantiPellora::StandInHost::StandInHost;
using Clock = std::chrono::steady_clock;

// kNoAddin covers every failure to find, load, create or register the add-in, and exceptions;
// kTimeLimit is returned when the deadline ends the session.
constexpr int kNoAddin = 1;
constexpr int kUsage = 2;
constexpr int kTimeLimit = 3;

// Read from the local-machine root; each subkey's name is taken as a ProgID.
constexpr wchar_t kAddInsKey[] = L"Software\\Corvanti\\Corvanti Pellora\\AddIns";

constexpr char kUsageText[] =
    "usage: cp-stand-in-host [--name NAME] [--progid PROGID] [--time-limit SECONDS]\n"
    "                        [--on-open activate|save|none]\n"
    "       cp-stand-in-host (--register | --unregister) LIBRARY\n"
    "       cp-stand-in-host (--help | --version)\n"
    "commands on standard input: set-host | release-host | activate PATH | deactivate |\n"
    "                            close PATH | save PATH | status | quit\n";

// A non-empty registrationCall makes main run Register instead of Serve.
struct Options {
  std::string name = "host";
  std::wstring progId;  // the first registered add-in when empty
  std::chrono::seconds timeLimit{120};
  StandInHost::OnOpen onOpen = StandInHost::OnOpen::kActivate;
  // --register or --unregister: the library whose registration call is made.
  std::string registrationCall;
  std::string library;
};

// Prefix of every Print line; main sets it from --name before anything is printed.
std::string name = "host";

// Each line is flushed so a reader on a pipe gets it at once.
void Print(const std::string& line) {
  std::printf("%s %s\n", name.c_str(), line.c_str());
  std::fflush(stdout);
}

// Always eight hex digits: S_OK prints as 0x00000000, and the unsigned cast prints a negative
// result's bit pattern.
std::string Hex(Chimlet::HResult result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(result));
  return text;
}

// Reads the key's default (unnamed) value; gives nothing when the query fails or the value is not
// a string.
std::optional<std::wstring> TextValue(Platform::RegistryRoot root, const std::wstring& key) {
  Platform::RegistryData data;
  if (Platform::RegistryStore(root).QueryValue(key, L"", data) != Platform::RegistryStore::kSuccess) return {};
  if (const auto* text = std::get_if<std::wstring>(&data)) return *text;
  return {};
}

struct Registration {
  std::wstring progId;
  CPCommon::Guid clsid;
  std::string library;
};

// The add-in as the host finds it: its entry under the AddIns key names a ProgID,
// whose CLSID names the class, whose InprocServer32 names the library.
std::optional<Registration> FindAddin(const std::wstring& wanted, std::string& problem) {
  // With wanted empty, the first subkey in enumeration order wins; otherwise the name must match
  // exactly.
  std::vector<std::wstring> addins;
  Platform::RegistryStore(Platform::RegistryRoot::kLocalMachine).EnumerateSubkeys(kAddInsKey, addins);
  Registration found;
  for (const std::wstring& progId : addins) {
    if (wanted.empty() || progId == wanted) {
      found.progId = progId;
      break;
    }
  }
  // Also reached when the AddIns key cannot be enumerated, since addins stays empty.
  if (found.progId.empty()) {
    problem = "no add-in registered";
    return {};
  }
  // The CLSID text found here, not a text rebuilt from the parsed Guid, forms the
  // CLSID\...\InprocServer32 key, so it must match that key name as written.
  const std::optional<std::wstring> clsidText = TextValue(Platform::RegistryRoot::kClassesRoot, found.progId + L"\\CLSID");
  const std::optional<CPCommon::Guid> clsid = clsidText ? CPCommon::GuidFromString(*clsidText) : std::nullopt;
  if (!clsid) {
    problem = "the ProgID names no class";
    return {};
  }
  found.clsid = *clsid;
  const std::optional<std::wstring> library =
      TextValue(Platform::RegistryRoot::kClassesRoot, L"CLSID\\" + *clsidText + L"\\InprocServer32");
  if (!library || library->empty()) {
    problem = "the class names no library";
    return {};
  }
  // Kept as UTF-8 for dlopen.
  found.library = CPCommon::WideToUtf8(*library);
  return found;
}

// The version the library carries in its SONAME ("libChimlet.so.1.0.0.1").
std::string LibraryVersion(void* handle) {
  link_map* map = nullptr;
  // RTLD_DI_LINKMAP gives the library's link_map, whose l_ld is its dynamic section.
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_ld == nullptr) return "unknown";
  const char* strings = nullptr;
  std::optional<ElfW(Xword)> soname;
  // DT_STRTAB gives the string table's address and DT_SONAME an offset into it; both are needed.
  for (const ElfW(Dyn)* entry = map->l_ld; entry->d_tag != DT_NULL; ++entry) {
    // The loader has made the string table's address absolute.
    if (entry->d_tag == DT_STRTAB) strings = reinterpret_cast<const char*>(entry->d_un.d_ptr);
    if (entry->d_tag == DT_SONAME) soname = entry->d_un.d_val;
  }
  if (strings == nullptr || !soname) return "unknown";
  const std::string text = strings + *soname;
  const std::size_t marker = text.find(".so.");
  return marker == std::string::npos ? "unknown" : text.substr(marker + 4);
}

// A later repeat of an option overwrites the earlier one; gives the problem's text, or nothing.
std::optional<std::string> Parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const bool hasValue = i + 1 < argc;
    if (argument == "--name" && hasValue) {
      options.name = argv[++i];
    } else if (argument == "--progid" && hasValue) {
      options.progId = CPCommon::Utf8ToWide(argv[++i]);
    } else if ((argument == "--register" || argument == "--unregister") && hasValue) {
      // --register and --unregister only choose the export to call; the last one given wins.
      options.registrationCall = argument == "--register" ? "DllRegisterServer" : "DllUnregisterServer";
      options.library = argv[++i];
    } else if (argument == "--on-open" && hasValue) {
      const std::string value = argv[++i];
      if (value == "activate") {
        options.onOpen = StandInHost::OnOpen::kActivate;
      } else if (value == "save") {
        options.onOpen = StandInHost::OnOpen::kSave;
      } else if (value == "none") {
        options.onOpen = StandInHost::OnOpen::kNone;
      } else {
        return "bad value for --on-open: " + value + " (activate, save or none)";
      }
    } else if (argument == "--time-limit" && hasValue) {
      char* end = nullptr;
      // Reset so a range error is seen; end == value rejects an empty value, and the bounds give 1
      // to 86400.
      errno = 0;
      const char* value = argv[++i];
      const long seconds = std::strtol(value, &end, 10);
      if (end == value || errno != 0 || *end != '\0' || seconds <= 0 || seconds > 24 * 3600) {
        return std::string("bad value for --time-limit: ") + value + " (1 to 86400 seconds)";
      }
      options.timeLimit = std::chrono::seconds(seconds);
    } else if (argument == "--name" || argument == "--progid" || argument == "--register" ||
               argument == "--unregister" || argument == "--on-open" || argument == "--time-limit") {
      // Reached only when an option that takes a value is the last argument.
      return argument + " needs a value";
    } else {
      return (argument.starts_with("-") ? "unknown option " : "unexpected argument ") + argument;
    }
  }
  return {};
}

class Session {
 public:
  // The add-in arrives holding the one reference CreateInstance gave, counted by addinReferences_;
  // the host object reports through Print.
  Session(Chimlet::INotify* addin, Chimlet::DllCanUnloadNowFunction* canUnloadNow, StandInHost::OnOpen onOpen)
      : addin_(addin), canUnloadNow_(canUnloadNow), host_(Print, onOpen) {
    host_.SetAddin(addin_);
  }

  // False once the host is to stop.
  bool Run(const std::string& line) {
    // The command runs up to the first space, and the rest, spaces included, is the path:
    // "activate /a b.txt" gives "activate" and "/a b.txt". A line with no space has an empty
    // argument.
    const std::size_t space = line.find(' ');
    const std::string command = line.substr(0, space);
    const std::string argument = space == std::string::npos ? std::string() : line.substr(space + 1);
    // Converted for every line but used only by activate, close and save.
    const std::u16string path = CPCommon::WideToUtf16(CPCommon::Utf8ToWide(argument));
    Chimlet::HResult result = Chimlet::S_OK;
    if (command == "set-host") {
      result = addin_->SetHost(&host_);
    } else if (command == "release-host") {
      result = addin_->ReleaseHost();
    } else if (command == "activate") {
      // Set before OnActivate runs, so the host already holds the document during the call.
      host_.SetCurrentDocument(path);
      result = WithPath(path, [this](Chimlet::Bstr text) { return addin_->OnActivate(text); });
    } else if (command == "deactivate") {
      host_.SetCurrentDocument({});
      result = addin_->OnDeactivate();
    } else if (command == "close") {
      host_.SetCurrentDocument({});
      result = WithPath(path, [this](Chimlet::Bstr text) { return addin_->OnClose(text); });
    } else if (command == "save") {
      result = WithPath(path, [this](Chimlet::Bstr text) { return addin_->OnSave(text); });
    } else if (command == "status") {
    } else if (command == "quit") {
      return false;
    } else if (!command.empty()) {
      Print("unknown command " + command);
      return true;
    } else {
      return true;
    }
    // Report line: command, result, the host object's references, the add-in references held here,
    // and the count of open calls.
    Print(command + " " + Hex(result) + " host-references " + std::to_string(host_.references()) +
          " addin-references " + std::to_string(addinReferences_) + " open-calls " +
          std::to_string(host_.openCalls()));
    return true;
  }

  // Lets go of the add-in as a host does when it ends.
  void Finish(const char* how) {
    // Ends the way a host does: ReleaseHost, then the last Release; their results are not checked.
    // can-unload shows DllCanUnloadNow after that.
    addin_->ReleaseHost();
    addin_->Release();
    --addinReferences_;
    Print(std::string(how) + " host-references " + std::to_string(host_.references()) + " addin-references " +
          std::to_string(addinReferences_) + " can-unload " + Hex(canUnloadNow_()));
  }

 private:
  template <typename Call>
  static Chimlet::HResult WithPath(const std::u16string& path, Call call) {
    // The string exists only for the one call and is freed as soon as it returns.
    const Chimlet::Bstr text = Chimlet::AllocString(path);
    const Chimlet::HResult result = call(text);
    Chimlet::FreeString(text);
    return result;
  }

  Chimlet::INotify* addin_;
  Chimlet::DllCanUnloadNowFunction* canUnloadNow_;
  StandInHost host_;
  // This host's own references to the add-in: one from CreateInstance, given up in Finish.
  int addinReferences_ = 1;
};

// The roots the registration writes, with the damaged copies kept beside each.
struct DamagedRoot {
  Platform::RegistryStore store;
  // The damaged copies that already existed before the registration call.
  std::vector<std::filesystem::path> kept;
};

std::vector<DamagedRoot> DamagedRoots() {
  std::vector<DamagedRoot> roots;
  // Only these two roots are watched.
  for (const Platform::RegistryRoot root : {Platform::RegistryRoot::kClassesRoot, Platform::RegistryRoot::kLocalMachine}) {
    Platform::RegistryStore store(root);
    std::vector<std::filesystem::path> kept = store.KeptDamagedCopies();
    roots.push_back(DamagedRoot{std::move(store), std::move(kept)});
  }
  return roots;
}

// Names what the call kept of a damaged root, or the damaged file it left alone.
void ReportDamage(const std::vector<DamagedRoot>& before) {
  for (const DamagedRoot& root : before) {
    const std::vector<std::filesystem::path> now = root.store.KeptDamagedCopies();
    bool kept = false;
    for (const std::filesystem::path& copy : now) {
      // A copy that was not in the earlier list was made during the call.
      if (std::find(root.kept.begin(), root.kept.end(), copy) != root.kept.end()) continue;
      std::fprintf(stderr, "cp-stand-in-host: %s was damaged; what it held is kept in %s\n",
                   root.store.file().c_str(), copy.c_str());
      kept = true;
    }
    // No new copy, yet the root still reads as corrupt: the file was left as it was.
    if (!kept && root.store.OpenKey(L"") == Platform::RegistryStore::kRegistryCorrupt) {
      std::fprintf(stderr, "cp-stand-in-host: %s is damaged and was left as it is\n", root.store.file().c_str());
    }
  }
}

// What an installer does: loads the library and calls its registration export.
int Register(const Options& options) {
  std::error_code error;
  // Made absolute so dlopen loads that file; a bare name without a slash would be searched for in
  // the library path.
  const std::filesystem::path library = std::filesystem::absolute(options.library, error);
  void* handle = error ? nullptr : ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "cp-stand-in-host: cannot load %s\n", options.library.c_str());
    return kNoAddin;
  }
  // The same function type serves both the register and the unregister export.
  auto* call = reinterpret_cast<Chimlet::DllRegisterServerFunction*>(::dlsym(handle, options.registrationCall.c_str()));
  if (call == nullptr) {
    std::fprintf(stderr, "cp-stand-in-host: %s has no %s\n", options.library.c_str(), options.registrationCall.c_str());
    return kNoAddin;
  }
  // Taken before the call so ReportDamage can tell which copies the call made.
  const std::vector<DamagedRoot> before = DamagedRoots();
  const Chimlet::HResult result = call();
  Print(options.registrationCall + " " + Hex(result));
  ::dlclose(handle);
  // Only the corrupt-registry error, as an HRESULT, triggers the report, and only after the
  // library is closed.
  if (result == Chimlet::HResultFromWin32(Platform::RegistryStore::kRegistryCorrupt)) ReportDamage(before);
  return result == Chimlet::S_OK ? 0 : kNoAddin;
}

int Serve(const Options& options) {
  std::string problem;
  const std::optional<Registration> registration = FindAddin(options.progId, problem);
  if (!registration) {
    std::fprintf(stderr, "cp-stand-in-host: %s\n", problem.c_str());
    return kNoAddin;
  }
  // The path is used as registered.
  void* library = ::dlopen(registration->library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "cp-stand-in-host: %s\n", ::dlerror());
    return kNoAddin;
  }
  auto* getClassObject = reinterpret_cast<Chimlet::DllGetClassObjectFunction*>(::dlsym(library, "DllGetClassObject"));
  auto* canUnloadNow = reinterpret_cast<Chimlet::DllCanUnloadNowFunction*>(::dlsym(library, "DllCanUnloadNow"));
  auto* getHidenWindow = reinterpret_cast<Chimlet::DllGetHidenWindowFunction*>(::dlsym(library, "DllGetHidenWindow"));
  // All three exports are required.
  if (getClassObject == nullptr || canUnloadNow == nullptr || getHidenWindow == nullptr) {
    std::fprintf(stderr, "cp-stand-in-host: %s is no add-in\n", registration->library.c_str());
    return kNoAddin;
  }
  void* object = nullptr;
  Chimlet::HResult result = getClassObject(registration->clsid, Chimlet::IID_IClassFactory, &object);
  if (result != Chimlet::S_OK) {
    std::fprintf(stderr, "cp-stand-in-host: no class factory (%s)\n", Hex(result).c_str());
    return kNoAddin;
  }
  auto* factory = static_cast<Chimlet::IClassFactory*>(object);
  result = factory->CreateInstance(nullptr, Chimlet::IID_INotify, &object);
  // The factory is released at once; the add-in holds its own reference.
  factory->Release();
  if (result != Chimlet::S_OK) {
    std::fprintf(stderr, "cp-stand-in-host: the add-in was not created (%s)\n", Hex(result).c_str());
    return kNoAddin;
  }
  auto* addin = static_cast<Chimlet::INotify*>(object);
  Chimlet::HidenWindowPump pump;
  // Its result only decides the "window yes/no" in the ready line.
  const Chimlet::HResult windowResult = getHidenWindow(addin, &pump);

  Session session(addin, canUnloadNow, options.onOpen);
  Print("ready " + CPCommon::WideToUtf8(registration->progId) + " version " + LibraryVersion(library) +
        " window " + (windowResult == Chimlet::S_OK ? "yes" : "no"));

  // One deadline for the whole session, not one per command.
  const Clock::time_point deadline = Clock::now() + options.timeLimit;
  std::string pending;
  bool input = true;
  bool running = true;
  while (running && input) {
    // ceil keeps poll from getting a 0 timeout while under a millisecond is left; at zero the
    // session finishes with time-limit and status 3.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      session.Finish("time-limit");
      return kTimeLimit;
    }
    pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {pump.descriptor, POLLIN, 0}};
    const int ready = ::poll(watched, 2, static_cast<int>(left.count()));
    // A time-out or EINTR loops back to recheck the deadline; any other poll error ends the loop
    // like quit.
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    // Window messages are dispatched before standard input is read in the same pass.
    if (watched[1].revents != 0) pump.dispatch(pump.window);
    if (watched[0].revents != 0) {
      char buffer[4096];
      const ssize_t size = ::read(STDIN_FILENO, buffer, sizeof buffer);
      // End of input or a read error stops input; the lines already complete still run, but a last
      // line without a newline never does.
      if (size <= 0) {
        input = false;
      } else {
        pending.append(buffer, static_cast<std::size_t>(size));
      }
      // Runs every complete buffered line in order; lines after a quit are dropped.
      for (std::size_t end; running && (end = pending.find('\n')) != std::string::npos;) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        running = session.Run(line);
      }
    }
  }
  // Reached on quit, end of input or a poll error, all with status 0.
  session.Finish("quit");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  switch (CPCommon::FindStandardOption(argc, argv)) {
    case CPCommon::StandardOption::kHelp:
      std::fputs(kUsageText, stdout);
      return 0;
    case CPCommon::StandardOption::kVersion:
      std::printf("cp-stand-in-host %s\n", CPCommon::kProgramVersion);
      return 0;
    case CPCommon::StandardOption::kNone:
      break;
  }
  // Falls back to C.UTF-8 when the environment's locale cannot be set, for the C locale and the
  // C++ global locale alike.
  if (std::setlocale(LC_ALL, "") == nullptr) std::setlocale(LC_ALL, "C.UTF-8");
  try {
    std::locale::global(std::locale(""));
  } catch (const std::exception&) {
    std::locale::global(std::locale("C.UTF-8"));
  }
  Options options;
  if (const auto problem = Parse(argc, argv, options)) {
    std::fprintf(stderr, "cp-stand-in-host: %s\n%s", problem->c_str(), kUsageText);
    return kUsage;
  }
  // Set before Serve or Register prints anything.
  name = options.name;
  try {
    return options.registrationCall.empty() ? Serve(options) : Register(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "cp-stand-in-host: %s\n", error.what());
    return kNoAddin;
  }
}
