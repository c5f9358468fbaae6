#pragma once

#include <filesystem>
#include <string>

namespace CorvantiPellora::Tocsinet {

// The key under which the engine keeps a document, and the text that AlarmId_t's
// file_name, GetFiles, the path callbacks and alarms_settings.xml carry: the path
// made absolute (against the current folder) and lexically normal ("." and ".."
// resolved, repeated separators collapsed), with its case and every character kept.
// Linux file names are case-sensitive, so two paths that differ only in case are two
// documents. Links are not resolved: the key names the file the way the user does.
// A path that cannot be made absolute keeps its given form.
std::wstring MakeFileKey(const std::filesystem::path& path);

// The key as a path object.
std::filesystem::path KeyPath(const std::wstring& key);

}  // namespace CorvantiPellora::Tocsinet
