/*
 * Holds one attached file's paths under a recursive mutex and tracks whether its opened copy was
 * written since it was recorded. SetOpenedPath stores the path and its last-write time, IsModified
 * compares a fresh time with that record, and RefreshWriteTime moves the record forward. The
 * destructor calls the onClose callback.
 */
#include "storage/file.h"

#include <exception>

#include "storage/internal/disk_path.h"

namespace CorvantiPellora::StorageLib {
namespace {

// The error_code overload reports failure instead of throwing, so an unreadable time becomes
// nullopt.
std::optional<std::filesystem::file_time_type> LastWriteTime(const std::wstring& path) {
  std::error_code error;
  const auto time = std::filesystem::last_write_time(internal::ToDiskPath(path), error);
  if (error) return std::nullopt;
  return time;
}

}  // namespace

File::File(FileContext context, std::function<void(File&)> onClose)
    : context_(std::move(context)), onClose_(std::move(onClose)) {}

File::~File() {
  // An empty callback is skipped, since calling it would throw std::bad_function_call.
  if (!onClose_) return;
  try {
    onClose_(*this);
  } catch (const std::exception&) {
    // A destructor must not throw; the manager's bookkeeping is all that is lost.
  }
}

std::wstring File::GetStoragePath() const {
  std::lock_guard guard(lock_);
  return context_.storage_path.text();
}

void File::SetStoragePath(const std::wstring& path) {
  std::lock_guard guard(lock_);
  context_.storage_path = path;
}

std::wstring File::GetTempPath() const {
  std::lock_guard guard(lock_);
  return context_.temp_path.text();
}

void File::SetTempPath(const std::wstring& path) {
  std::lock_guard guard(lock_);
  context_.temp_path = path;
}

std::wstring File::GetOpenedPath() const {
  std::lock_guard guard(lock_);
  return openedPath_;
}

void File::SetOpenedPath(const std::wstring& path) {
  std::lock_guard guard(lock_);
  openedPath_ = path;
  lastWriteTime_ = LastWriteTime(path);
}

bool File::IsModified() const {
  std::lock_guard guard(lock_);
  if (!lastWriteTime_ || openedPath_.empty()) return false;
  const auto current = LastWriteTime(openedPath_);
  // Strictly later: an unchanged time, or one that went back, is not a modification.
  return current && *current > *lastWriteTime_;
}

void File::RefreshWriteTime() {
  std::lock_guard guard(lock_);
  if (openedPath_.empty()) return;
  if (const auto current = LastWriteTime(openedPath_)) lastWriteTime_ = current;
}

}  // namespace CorvantiPellora::StorageLib
