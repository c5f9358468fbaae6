#pragma once

#include <filesystem>

namespace CorvantiPellora::Platform {

// The user's application-data folder: $XDG_CONFIG_HOME, else ~/.config. Not created.
std::filesystem::path ApplicationDataFolder();

// Where the system keeps its settings files: the application-data folder joined with
// "Corvanti/CorvantiPellora". Not created.
std::filesystem::path SettingsFolder();

// A folder that only this user can enter (0700), made once per process (a child made
// by fork makes its own) under
// $CORVANTI_TEMP_DIR, else $XDG_RUNTIME_DIR while that is a real folder of this user,
// else ~/.cache, never in a shared /tmp. Its name is unpredictable ("corvanti-" and six
// letters or digits). The folder it is made in, and every folder above that one, must
// be one that no other user can change (FolderHandle::OpenThroughSafeFolders; a shared
// folder with the sticky bit will do), so that the folder can be used by its path. It
// is removed with what it holds when the process that made it exits normally; the
// folders of processes that died otherwise are removed by the next process that makes
// one, and only those: a folder counts as a private folder only by the mark made in it
// once it is locked, never by its name alone. Throws Win32Exception when it cannot be
// made, and when a few new folders in a row cannot be locked (said on standard error
// too, with the reason).
std::filesystem::path PrivateTempFolder();

// The user's home folder: $HOME, else the password database.
std::filesystem::path HomeFolder();

}  // namespace CorvantiPellora::Platform
