#include "tools/sample_documents/understating_container.h"

#include <fstream>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>

namespace CorvantiPellora::SampleDocuments {

void WriteUnderstatingContainer(const std::filesystem::path& path, std::uint32_t storedBytes, char fill) {
  constexpr std::uint32_t kDeclared = 100;
  const std::string name = "Solution.xml";
  std::string out;
  // Little-endian fields of 2 and 4 bytes, in the order given.
  const auto fields = [&](std::initializer_list<std::pair<int, std::uint32_t>> values) {
    for (const auto& [width, value] : values) {
      for (int i = 0; i < width; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
    }
  };
  // Version 2.0, no flags, method 0 (stored), 1980-01-01, CRC 0, the sizes, the name's
  // length, no extra field.
  const std::initializer_list<std::pair<int, std::uint32_t>> common = {
      {2, 20}, {2, 0}, {2, 0}, {2, 0}, {2, 0x21}, {4, 0}, {4, storedBytes}, {4, kDeclared},
      {2, static_cast<std::uint32_t>(name.size())}, {2, 0}};
  fields({{4, 0x04034B50}});
  fields(common);
  out += name;
  out.append(storedBytes, fill);
  const auto directory = static_cast<std::uint32_t>(out.size());
  fields({{4, 0x02014B50}, {2, 20}});
  fields(common);
  // No comment, disk 0, no attributes, the local header at offset 0.
  fields({{2, 0}, {2, 0}, {2, 0}, {4, 0}, {4, 0}});
  out += name;
  const auto directorySize = static_cast<std::uint32_t>(out.size()) - directory;
  fields({{4, 0x06054B50}, {2, 0}, {2, 0}, {2, 1}, {2, 1}, {4, directorySize}, {4, directory}, {2, 0}});
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << out;
  if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace CorvantiPellora::SampleDocuments
