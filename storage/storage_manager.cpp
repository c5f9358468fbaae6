/*
 * Keeps the attached files of a document in one IStorage container: each File has a working copy
 * under tempRoot, an opened copy made for the desktop, and an entry name under "cp_files/" once
 * committed. Every public method takes registry_->lock first; the registry holds the files waiting
 * for an entry, the files registered by entry name, and the entries scheduled for removal. Flush
 * runs CommitAll, PurgeDeleted and PurgeRootEntries in that order, so pending files are stored
 * before any entry is removed. Files report their closing to the registry through a weak pointer,
 * never to the manager itself.
 */
#include "storage/storage_manager.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <list>
#include <mutex>

#include "common/guid.h"
#include "platform/known_folders.h"
#include "storage/internal/disk_path.h"
#include "storage/internal/file_registry.h"

namespace CorvantiPellora::StorageLib {
namespace {

namespace fs = std::filesystem;
using internal::FromDiskPath;
using internal::ToDiskPath;

bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

// The last component of a name, with either separator.
std::wstring LastComponent(const std::wstring& name) {
  // The reverse search finds the last separator, and base() points just past it, or to the start
  // when there is none; L"a/b\\c.txt" gives L"c.txt", L"c.txt" gives itself.
  const auto separator = std::find_if(name.rbegin(), name.rend(), IsSeparator);
  return std::wstring(separator.base(), name.end());
}

// From the last dot of the last component on, the dot included; empty without a dot.
std::wstring Extension(const std::wstring& name) {
  // Searching only the last component keeps a dot in a folder out: L"v1.2/readme" has no
  // extension, L"a/b.tar.gz" gives L".gz".
  const std::wstring last = LastComponent(name);
  const auto dot = last.rfind(L'.');
  return dot == std::wstring::npos ? std::wstring() : last.substr(dot);
}

// The file name that a display name asks for; empty when it names no file. Folder
// parts, a drive and a root are dropped, so the copy cannot land outside its folder.
std::wstring DisplayFileName(const std::wstring& displayName) {
  std::wstring name = LastComponent(displayName);
  // A drive prefix survives LastComponent only with no separator after it, as in L"C:x.txt", which
  // becomes L"x.txt".
  if (name.size() >= 2 && name[1] == L':' &&
      ((name[0] >= L'A' && name[0] <= L'Z') || (name[0] >= L'a' && name[0] <= L'z'))) {
    name.erase(0, 2);
  }
  // A dot name would put the copy at its folder or the parent; the empty result makes
  // MakeOpenedCopy open the working copy instead.
  if (name == L"." || name == L"..") name.clear();
  return name;
}

bool Exists(const fs::path& path) {
  std::error_code error;
  // symlink_status does not follow links, so a dangling link counts as existing and nothing is
  // created through it; only a missing path is not an error.
  const fs::file_status status = fs::symlink_status(path, error);
  if (error && error != std::errc::no_such_file_or_directory) {
    throw StorageManagerException(StorageManagerException::kCopyFailed);
  }
  return fs::exists(status);
}

}  // namespace

StorageManager::StorageManager() : StorageManager(Platform::PrivateTempFolder()) {}

// registry_ is shared so that the close callbacks made in NewFile can reach it through a weak
// pointer.
StorageManager::StorageManager(std::filesystem::path tempRoot,
                               std::shared_ptr<Platform::IFileOpener> opener,
                               std::shared_ptr<Platform::IGuidGenerator> guids)
    : registry_(std::make_shared<internal::FileRegistry>()),
      tempRoot_(std::move(tempRoot)),
      opener_(opener ? std::move(opener) : Platform::DefaultFileOpener()),
      guids_(guids ? std::move(guids) : Platform::DefaultGuidGenerator()) {}

StorageManager::~StorageManager() = default;

void StorageManager::Flush(bool ignoreErrors) {
  // A std::exception from any step skips the steps after it; ignoreErrors only decides whether it
  // is rethrown.
  try {
    CommitAll();
    PurgeDeleted();
    PurgeRootEntries();
  } catch (const std::exception&) {
    if (!ignoreErrors) throw;
  }
}

std::shared_ptr<File> StorageManager::AddFile(const std::filesystem::path& path) {
  std::lock_guard guard(registry_->lock);
  std::error_code error;
  // Any failure to read a size, a missing path among them, is reported as kNotFound.
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) throw StorageManagerException(StorageManagerException::kNotFound);
  FileContext context;
  context.size = static_cast<std::uint32_t>(size);
  // The added file's own path serves as its temp path; with no storage path, NewFile leaves it
  // pending for the next commit.
  context.temp_path = FromDiskPath(path);
  return NewFile(std::move(context));
}

std::shared_ptr<File> StorageManager::OpenFile(const FileContext& context, bool extract) {
  std::lock_guard guard(registry_->lock);
  FileContext accepted = context;
  // A document written elsewhere names a working copy that is not ours to use.
  if (!IsInsideTempRoot(accepted.temp_path.text())) accepted.temp_path = WidePath();
  if (extract) {
    if (accepted.storage_path.empty()) {
      throw StorageManagerException(StorageManagerException::kNoWorkingCopy);
    }
    // A temp path dropped above is replaced by a fresh extraction; without extract the File may
    // keep no temp path until EnsureWorkingCopy is called.
    if (accepted.temp_path.empty()) accepted.temp_path = NewWorkingCopy(accepted.storage_path.text());
  }
  return NewFile(std::move(accepted));
}

void StorageManager::Execute(const std::shared_ptr<File>& file, const std::wstring& displayName) {
  std::wstring opened;
  {
    std::lock_guard guard(registry_->lock);
    opened = file->GetOpenedPath();
    // The opened copy is made once per File and reused by later calls; a failed open leaves it
    // recorded.
    if (opened.empty()) {
      EnsureWorkingCopy(*file);
      opened = MakeOpenedCopy(file->GetTempPath(), displayName);
      file->SetOpenedPath(opened);
    }
  }
  // Outside the lock: the desktop may take its time.
  if (!opener_->Open(ToDiskPath(opened))) {
    throw StorageManagerException(StorageManagerException::kOpenFailed);
  }
}

void StorageManager::Commit(const std::shared_ptr<File>& file) {
  std::lock_guard guard(registry_->lock);
  CommitFile(*file);
}

std::shared_ptr<IStorage> StorageManager::GetStorage() {
  std::lock_guard guard(registry_->lock);
  return storage_;
}

void StorageManager::SetStorage(std::shared_ptr<IStorage> storage) {
  std::lock_guard guard(registry_->lock);
  // The first container is the one the registered names already refer to.
  if (storage_) {
    // The files are gathered first so that the loop below does not walk openedEntries while it
    // changes the registry.
    std::vector<File*> registered;
    for (const auto& [key, files] : registry_->openedEntries) {
      registered.insert(registered.end(), files.begin(), files.end());
    }
    for (File* file : registered) {
      try {
        EnsureWorkingCopy(*file);
      } catch (const StorageException&) {
        // The entry cannot be taken along; the file moves without it.
      }
      registry_->Forget(*file);
      // Without its old entry name the file is stored under a new name in the new container by the
      // next CommitAll.
      file->SetStoragePath(std::wstring());
      registry_->pendingFiles.insert(file);
    }
    registry_->ClearRegistrations();
  }
  storage_ = std::move(storage);
}

void StorageManager::Extract(const std::shared_ptr<File>& file) {
  std::lock_guard guard(registry_->lock);
  EnsureWorkingCopy(*file);
}

void StorageManager::CommitAll() {
  std::lock_guard guard(registry_->lock);
  // Called for its check: without a container this throws kNoWorkingCopy even when nothing is
  // pending.
  Container();
  // Committing takes the file out of the set; step past it first.
  for (auto next = registry_->pendingFiles.begin(); next != registry_->pendingFiles.end();) {
    File* file = *next++;
    // A throw stops the loop, and the files not yet committed stay pending.
    CommitFile(*file);
  }
}

void StorageManager::PurgeDeleted() {
  std::lock_guard guard(registry_->lock);
  auto& scheduled = registry_->entriesToDelete;
  if (!storage_) {
    scheduled.clear();
    return;
  }
  while (!scheduled.empty()) {
    // A copy of the name, since the element it comes from is erased below.
    const std::wstring name = *scheduled.begin();
    try {
      storage_->DeleteFile(name);
    } catch (const StorageException& error) {
      if (error.code() != StorageException::kEntryNotFound) throw;
    }
    // Erased only after the delete succeeded or found nothing, so a rethrown error leaves this
    // name first in the schedule.
    scheduled.erase(name);
  }
}

void StorageManager::PurgeRootEntries() {
  std::lock_guard guard(registry_->lock);
  if (!storage_) return;
  try {
    std::list<std::wstring> names;
    storage_->List(names);
    for (const std::wstring& name : names) {
      // A name with no '/', '\\' or ':' lies at the archive root; every such entry is removed, and
      // a StorageException ends the purge quietly, leaving the rest for the next call.
      if (name.find_first_of(L"/\\:") == std::wstring::npos) storage_->DeleteFile(name);
    }
  } catch (const StorageException&) {
  }
}

void StorageManager::WriteFile(const void* data, std::uint32_t length, const std::wstring& entry) {
  std::lock_guard guard(registry_->lock);
  Container().WriteFile(data, length, entry);
}

void StorageManager::ReadFile(std::vector<char>& out, const std::wstring& entry) {
  std::lock_guard guard(registry_->lock);
  Container().ReadFile(entry, out);
}

void StorageManager::ReadFile(std::vector<char>& out, const std::wstring& entry, ReadBudget& budget) {
  std::function<void()> finish;
  {
    std::lock_guard guard(registry_->lock);
    finish = Container().StartReadFile(entry, out, budget);
  }
  // Inflating needs no archive: the threads of a load do it side by side.
  finish();
}

std::uint64_t StorageManager::ContainerFileSize() {
  std::lock_guard guard(registry_->lock);
  return Container().FileSize();
}

std::shared_ptr<void> StorageManager::KeepOpenForReading() {
  std::lock_guard guard(registry_->lock);
  // Unlike the other container calls, this returns null rather than throwing when no container is
  // set.
  return storage_ ? storage_->KeepOpenForReading() : nullptr;
}

void StorageManager::Unschedule(const std::wstring& name) {
  std::lock_guard guard(registry_->lock);
  // The name must match a scheduled entry exactly; one never scheduled throws kNotFound.
  if (registry_->entriesToDelete.erase(name) == 0) {
    throw StorageManagerException(StorageManagerException::kNotFound);
  }
}

void StorageManager::DeleteFolder(const std::wstring& folder) {
  std::lock_guard guard(registry_->lock);
  if (!storage_) return;
  try {
    std::list<std::wstring> names;
    storage_->List(names);
    std::list<std::wstring> inFolder;
    for (const std::wstring& name : names) {
      // Entries without a folder part belong to no folder and stay.
      const auto slash = name.rfind(L'/');
      if (slash == std::wstring::npos) continue;
      const auto end = name.find_last_not_of(L'/', slash);
      const std::wstring part = end == std::wstring::npos ? std::wstring() : name.substr(0, end + 1);
      if (part == folder) inFolder.push_back(name);
    }
    if (!inFolder.empty()) storage_->DeleteFiles(inFolder);
  } catch (const StorageException&) {
  }
}

std::shared_ptr<File> StorageManager::NewFile(FileContext context) {
  const std::weak_ptr<internal::FileRegistry> registry = registry_;
  // The callback holds the registry weakly, so a File closed after the manager is gone reports to
  // nothing.
  std::shared_ptr<File> file(new File(std::move(context), [registry](File& closed) {
    if (const auto alive = registry.lock()) alive->OnFileClosed(closed);
  }));
  const std::wstring storagePath = file->GetStoragePath();
  if (storagePath.empty()) {
    registry_->pendingFiles.insert(file.get());
  } else {
    registry_->Register(*file, storagePath);
  }
  return file;
}

std::wstring StorageManager::NewWorkingCopy(const std::wstring& entry) {
  const fs::path path =
      tempRoot_ / ToDiskPath(CPCommon::GuidToString(guids_->NewGuid()) + Extension(entry));
  Container().ExtractFile(entry, path);
  return FromDiskPath(path);
}

void StorageManager::EnsureWorkingCopy(File& file) {
  const std::wstring temp = file.GetTempPath();
  // A recorded working copy is reused only while the file still exists on disk; otherwise it is
  // extracted again from the entry.
  if (!temp.empty() && fs::exists(ToDiskPath(temp))) return;
  const std::wstring entry = file.GetStoragePath();
  if (!storage_ || entry.empty()) throw StorageManagerException(StorageManagerException::kNoWorkingCopy);
  file.SetTempPath(NewWorkingCopy(entry));
}

std::wstring StorageManager::MakeOpenedCopy(const std::wstring& workingCopy,
                                            const std::wstring& displayName) {
  const std::wstring fileName = DisplayFileName(displayName);
  if (fileName.empty()) return workingCopy;
  const fs::path source = ToDiskPath(workingCopy);
  const fs::path parent = source.parent_path();
  // Copies go to numbered folders beside the working copy, pellora_tmp_0, pellora_tmp_1 and so on,
  // under the display file name, and the first folder where that name is free is used; if
  // pellora_tmp_0/report.pdf exists, the copy becomes pellora_tmp_1/report.pdf.
  for (int n = 0; n < 100000; ++n) {
    const fs::path folder = parent / ("pellora_tmp_" + std::to_string(n));
    std::error_code error;
    if (!Exists(folder)) {
      fs::create_directories(folder, error);
      if (error) throw StorageManagerException(StorageManagerException::kCopyFailed);
    } else if (!fs::is_directory(fs::symlink_status(folder, error))) {
      // Links are passed over too: the copy stays where this folder tree leads.
      continue;
    }
    const fs::path candidate = folder / ToDiskPath(fileName);
    if (Exists(candidate)) continue;
    // copy_options::none fails when the target appeared since the check, rather than overwriting
    // it.
    if (!fs::copy_file(source, candidate, fs::copy_options::none, error) || error) {
      throw StorageManagerException(StorageManagerException::kCopyFailed);
    }
    return FromDiskPath(candidate);
  }
  // With all 100000 folders taken, the working copy itself is opened.
  return workingCopy;
}

std::wstring StorageManager::NewEntryName(const std::wstring& source) {
  const std::wstring entry = L"cp_files/" + CPCommon::GuidToString(guids_->NewGuid()) + Extension(source);
  // The entry is stored before its name is returned, so a failing AddFile leaves the File without
  // an entry.
  Container().AddFile(ToDiskPath(source), entry);
  return entry;
}

void StorageManager::CommitFile(File& file) {
  IStorage& container = Container();
  const std::wstring storagePath = file.GetStoragePath();
  // An entry still in the container is overwritten from the opened copy only when modified; an
  // entry name the container no longer has falls through and gets a fresh name.
  if (!storagePath.empty() && container.Exists(storagePath)) {
    if (!file.IsModified()) return;
    container.AddFile(ToDiskPath(file.GetOpenedPath()), storagePath);
    file.RefreshWriteTime();
    return;
  }
  // A modified file is stored from its opened copy, an unmodified one from its working copy.
  const std::wstring source = file.IsModified() ? file.GetOpenedPath() : file.GetTempPath();
  if (source.empty()) throw StorageManagerException(StorageManagerException::kNothingToCommit);
  const std::wstring entry = NewEntryName(source);
  // Only once the copy is stored: a failed store must leave the edit recognisable, or
  // the next commit would store the unchanged working copy in its place.
  file.RefreshWriteTime();
  file.SetStoragePath(entry);
  registry_->Register(file, entry);
}

bool StorageManager::IsInsideTempRoot(const std::wstring& path) const {
  if (path.empty()) return false;
  const fs::path candidate = ToDiskPath(path);
  if (!candidate.is_absolute()) return false;
  std::error_code error;
  // Both paths are resolved with weakly_canonical so that ".." and links in existing parts are
  // followed before comparing; <root>/a/../../x resolves outside and its relative path starts with
  // "..".
  const fs::path root = fs::weakly_canonical(tempRoot_, error);
  if (error) return false;
  const fs::path resolved = fs::weakly_canonical(candidate, error);
  if (error) return false;
  const fs::path relative = resolved.lexically_relative(root);
  // An empty relative path means no common root, and "." means the root itself; only paths
  // strictly below the root are accepted.
  return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

IStorage& StorageManager::Container() {
  // Every container operation goes through here, so a missing container always surfaces as
  // kNoWorkingCopy.
  if (!storage_) throw StorageManagerException(StorageManagerException::kNoWorkingCopy);
  return *storage_;
}

}  // namespace CorvantiPellora::StorageLib
