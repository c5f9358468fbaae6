#include "vigilor/document_key.h"

#include <system_error>

#include "common/text_conversion.h"

namespace CorvantiPellora::Tocsinet {

std::wstring MakeFileKey(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path normal = std::filesystem::absolute(path, error);
  if (error) {
    normal = path;
  }
  normal = normal.lexically_normal();
  // The native bytes are UTF-8 here; a name that is not valid UTF-8 still gets a key.
  return CPCommon::Utf8ToWide(normal.native());
}

std::filesystem::path KeyPath(const std::wstring& key) {
  return std::filesystem::path(CPCommon::WideToUtf8(key));
}

}  // namespace CorvantiPellora::Tocsinet
