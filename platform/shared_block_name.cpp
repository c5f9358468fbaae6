/*
 * Builds the file name that stands for a named runtime object: the wide name is converted to
 * UTF-8, each byte outside the kept set becomes "%" and two upper-case hex digits, and the prefix
 * goes in front. RuntimeObjectFile only joins that name to a folder path.
 */
#include "platform/shared_block_name.h"

#include <climits>
#include <cerrno>
#include <string>

#include "common/text_conversion.h"
#include "common/win32_exception.h"

namespace CorvantiPellora::Platform {
namespace {

bool IsKept(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
         byte == '-' || byte == '_' || byte == '{' || byte == '}';
}

}  // namespace

std::filesystem::path RuntimeObjectFile(const std::filesystem::path& folder, std::string_view prefix,
                                        std::wstring_view name) {
  return folder / RuntimeObjectName(prefix, name);
}

std::string RuntimeObjectName(std::string_view prefix, std::wstring_view name) {
  if (name.empty()) throw CPCommon::Win32Exception(EINVAL);
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string fileName(prefix);
  for (const unsigned char byte : CPCommon::WideToUtf8(name)) {
    if (IsKept(byte)) {
      fileName += static_cast<char>(byte);
    } else {
      fileName += '%';
      // For example "/" (0x2F) becomes "%2F"; "%" itself is not kept, so it becomes "%25" and an
      // encoded name can never read as another's.
      fileName += kDigits[byte >> 4];
      fileName += kDigits[byte & 0x0F];
    }
  }
  // The limit counts the prefix and the encoded form, where each byte outside the kept set costs
  // three characters.
  if (fileName.size() > NAME_MAX) throw CPCommon::Win32Exception(ENAMETOOLONG);
  return fileName;
}

}  // namespace CorvantiPellora::Platform
