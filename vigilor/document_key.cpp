#include "vigilor/document_key.h"

#include <stdexcept>
#include <system_error>
#include <utility>

#include "common/text_conversion.h"

namespace CorvantiPellora::Tocsinet {

std::optional<std::wstring> TryMakeFileKey(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path normal = std::filesystem::absolute(path, error);
  if (error) {
    normal = path;
  }
  normal = normal.lexically_normal();
  // The conversion puts U+FFFD for what is not UTF-8; only a name that comes back
  // byte for byte has a key that names its file.
  std::wstring key = CPCommon::Utf8ToWide(normal.native());
  if (CPCommon::WideToUtf8(key) != normal.native()) {
    return std::nullopt;
  }
  return key;
}

std::wstring MakeFileKey(const std::filesystem::path& path) {
  std::optional<std::wstring> key = TryMakeFileKey(path);
  if (!key) {
    throw std::invalid_argument("document path is not UTF-8");
  }
  return std::move(*key);
}

std::filesystem::path KeyPath(const std::wstring& key) {
  return std::filesystem::path(CPCommon::WideToUtf8(key));
}

}  // namespace CorvantiPellora::Tocsinet
