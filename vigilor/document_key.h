#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace CorvantiPellora::Tocsinet {

// The key under which the engine keeps a document, and the text that AlarmId_t's
// file_name, GetFiles, the path callbacks and alarms_settings.xml carry: the path
// made absolute (against the current folder) and lexically normal ("." and ".."
// resolved, repeated separators collapsed), with its case and every character kept.
// Linux file names are case-sensitive, so two paths that differ only in case are two
// documents. Links are not resolved: the key names the file the way the user does.
// A path that cannot be made absolute keeps its given form.
//
// A path whose bytes are not UTF-8 has no key. The key is wide text, and such bytes
// would come back as U+FFFD: two documents would share one key, and the name handed
// to the callbacks and stored in the settings would name no file. Such paths are
// refused where they enter the engine rather than carried as bytes, since the host
// add-in and the file dialogs hand paths over as UTF-16 or UTF-8 anyway: only a
// name made outside them lacks a key, and the user could not add it either way.
// Nothing when the path has no key.
std::optional<std::wstring> TryMakeFileKey(const std::filesystem::path& path);

// As TryMakeFileKey; throws std::invalid_argument ("document path is not UTF-8")
// when the path has no key.
std::wstring MakeFileKey(const std::filesystem::path& path);

// The key as a path object: the file the key names.
std::filesystem::path KeyPath(const std::wstring& key);

}  // namespace CorvantiPellora::Tocsinet
