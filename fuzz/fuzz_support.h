#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace CorvantiPellora::Fuzz {

// A folder of this process's own under the system temp folder, made on first use
// and kept for the run: readers that take a path get the input as a file there.
inline const std::filesystem::path& ScratchFolder() {
  static const std::filesystem::path folder = [] {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("cp-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    return path;
  }();
  return folder;
}

// Writes the bytes as the whole content of name in the scratch folder.
inline std::filesystem::path WriteScratchFile(const std::string& name, const std::uint8_t* data,
                                              std::size_t size) {
  const std::filesystem::path path = ScratchFolder() / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return path;
}

// UTF-8 text (as the seeds are kept) to the UTF-16LE bytes of a document entry;
// invalid sequences become U+FFFD so every input still reaches the reader.
std::vector<char> Utf8ToEntryBytes(const std::uint8_t* data, std::size_t size);

}  // namespace CorvantiPellora::Fuzz
