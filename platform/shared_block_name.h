#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace CorvantiPellora::Platform {

// The file in folder that stands for the named object `name` of one kind (prefix
// "block." for shared blocks, "lock." for named locks). The name is taken as it is
// given, case included, and encoded: ASCII letters, digits, "-", "_", "{" and "}"
// stay, every other byte of its UTF-8 form becomes "%XX", so "/" and ".." can never
// leave the folder and two names never share a file. Throws Win32Exception with
// EINVAL for an empty name, ENAMETOOLONG when the file name would pass NAME_MAX.
std::filesystem::path RuntimeObjectFile(const std::filesystem::path& folder, std::string_view prefix,
                                        std::wstring_view name);
// The same file's name alone, for use inside a folder held open.
std::string RuntimeObjectName(std::string_view prefix, std::wstring_view name);

}  // namespace CorvantiPellora::Platform
