#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace CorvantiPellora::CPCommon {

// Replaces target with content so that a reader, a crash or a kill at any moment
// finds either the old file whole or the new one whole, never a mix:
// - the content goes to a new file beside target, with the given mode (0600 unless
//   told; no umask applies), so target has its mode from the moment it appears, named
//   ReplacementTemporaryPrefix(target) and six random letters or digits, and held
//   under an exclusive flock from its creation until it has taken target's place;
// - it is flushed to disk, renamed over target, and the folder is flushed so the
//   rename itself survives a power cut;
// - first, temporaries of the same target that a killed writer left behind are
//   removed: those whose lock can be taken. A temporary that another writer still
//   holds is left alone, as is every other file.
//
// beforeRename runs once the new content is safely on disk, while target still
// holds the old content (it may move the old file aside). When it returns an error,
// nothing is replaced and that error is returned.
//
// Returns an empty error code on success, otherwise the error of the step that
// failed; target is then as it was, except for what beforeRename did. A failure to
// flush the folder after the rename is not reported: the new content is in place.
// Safe to call from several threads and processes at once for the same target:
// the last rename wins.
std::error_code ReplaceFileContent(const std::filesystem::path& target, std::string_view content,
                                   const std::function<std::error_code()>& beforeRename = {},
                                   unsigned int mode = 0600);

// ".<file name of target>.partial-": no other file beside target begins with it.
std::string ReplacementTemporaryPrefix(const std::filesystem::path& target);

}  // namespace CorvantiPellora::CPCommon
