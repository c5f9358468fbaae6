#pragma once

#include <filesystem>
#include <vector>

namespace CorvantiPellora::Platform {

// The per-user folder where processes of one user meet: message endpoints, the named
// shared block and named locks. $CORVANTI_RUNTIME_DIR when set (and then that one
// only); else $XDG_RUNTIME_DIR/corvanti while $XDG_RUNTIME_DIR is a real folder of this
// user; else ~/.cache/corvanti-run-<host name> once it exists; else
// /tmp/corvanti-<uid>; and when that one is refused (another user made it first, or
// planted a link or a file there), ~/.cache/corvanti-run-<host name>, which no other
// user can take and which stays the choice from then on, so that what another user
// does to /tmp later never splits this user's programs. Created 0700 when missing.
// An existing folder must be a real folder owned by this user, not a link: an
// unusable $CORVANTI_RUNTIME_DIR throws Win32Exception (EACCES, ENOTDIR or ELOOP), the
// others are passed over; an own folder open to others is narrowed to 0700. Looked
// up anew on every call.
std::filesystem::path RuntimeFolder();
// The same with sharedTemp in place of /tmp.
std::filesystem::path RuntimeFolder(const std::filesystem::path& sharedTemp);

// Every folder where an endpoint of this user can live and that is there now as a
// real folder of this user, RuntimeFolder() first: where windows are looked for.
// Only $CORVANTI_RUNTIME_DIR when set. Never throws for a folder; may be empty.
std::vector<std::filesystem::path> RuntimeFolders();
std::vector<std::filesystem::path> RuntimeFolders(const std::filesystem::path& sharedTemp);

}  // namespace CorvantiPellora::Platform
