#pragma once

#include <filesystem>
#include <vector>

#include "platform/folder_handle.h"

namespace CorvantiPellora::Platform {

// The per-user folder where processes of one user meet: message endpoints, the named
// shared block and named locks. $CORVANTI_RUNTIME_DIR when set (and then that one
// only); else $XDG_RUNTIME_DIR/corvanti while $XDG_RUNTIME_DIR is a real folder of this
// user; else ~/.cache/corvanti-run-<host name> once it exists; else
// /tmp/corvanti-<uid>; and when that one is refused (another user made it first, or
// planted a link or a file there), ~/.cache/corvanti-run-<host name>, which no other
// user can take and which stays the choice from then on, so that what another user
// does to /tmp later never splits this user's programs. Created 0700 when missing
// ($CORVANTI_RUNTIME_DIR with the folders above it).
//
// The folder is opened once and handed out open (FolderHandle): it must be a real
// folder of this user, not a link, and every folder above it one that no other user
// can change (FolderHandle::OpenThroughSafeFolders: owned by root or this user,
// writable by others only with the sticky bit); a folder refused by that rule is said
// on standard error with its reason. An own folder open to others is narrowed to 0700
// through its descriptor. An unusable $CORVANTI_RUNTIME_DIR throws Win32Exception
// (EACCES, ENOTDIR or ELOOP; EACCES with the reason as text for a folder above it); the
// others are passed over. Looked up anew on every call.
FolderHandle RuntimeFolder();
// The same with sharedTemp in place of /tmp.
FolderHandle RuntimeFolder(const std::filesystem::path& sharedTemp);

// Every folder where an endpoint of this user can live and that is there now as a
// real folder of this user under folders no other user can change, RuntimeFolder()
// first: where windows are looked for. Only $CORVANTI_RUNTIME_DIR when set. Nothing
// is made or narrowed but by the RuntimeFolder() call. Never throws for a folder; may
// be empty.
std::vector<FolderHandle> RuntimeFolders();
std::vector<FolderHandle> RuntimeFolders(const std::filesystem::path& sharedTemp);

}  // namespace CorvantiPellora::Platform
