#pragma once

#include <filesystem>

namespace CorvantiPellora::Platform {

// The per-user folder where processes of one user meet: message endpoints, the named
// shared block and named locks. $CORVANTI_RUNTIME_DIR, else $XDG_RUNTIME_DIR/corvanti,
// else /tmp/corvanti-<uid>; when that one is refused (another user made it first, or
// planted a link or a file there), ~/.cache/corvanti-run-<host name>, which no other
// user can take. Created 0700 when missing (its parent must exist, except for
// $CORVANTI_RUNTIME_DIR, whose parents are made, and ~/.cache). An existing folder
// must be a real folder owned by this user, not a link: a chosen folder that is not
// throws Win32Exception (EACCES, ENOTDIR or ELOOP) instead of being used; an own
// folder open to others is narrowed to 0700. Looked up anew on every call.
std::filesystem::path RuntimeFolder();
// The same with sharedTemp in place of /tmp.
std::filesystem::path RuntimeFolder(const std::filesystem::path& sharedTemp);

}  // namespace CorvantiPellora::Platform
