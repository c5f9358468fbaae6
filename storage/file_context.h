#pragma once

#include <cstdint>
#include <string>

#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>

#include "common/archive_version.h"

namespace CorvantiPellora::StorageLib {

// A file-system path as host documents keep it: the text in the writing machine's
// form (backslash separators), archived as a record of its own with one element
// "path". Text read from a document is outside input: it is never trusted as a
// place on this machine without checking.
class WidePath {
 public:
  WidePath() = default;
  WidePath(std::wstring text) : text_(std::move(text)) {}  // NOLINT: implicit on purpose

  const std::wstring& text() const noexcept { return text_; }
  bool empty() const noexcept { return text_.empty(); }

  friend bool operator==(const WidePath&, const WidePath&) = default;

  template <class Archive>
  void serialize(Archive& archive, unsigned int version) {
    CPCommon::CheckStoredVersion(version, 0, "path");
    archive& boost::serialization::make_nvp("path", text_);
  }

 private:
  std::wstring text_;
};

// A file kept inside a document container: its size, its entry name in the
// container and the path of its working copy on disk (empty when none is known).
struct FileContext {
  std::uint32_t size = 0;
  WidePath storage_path;
  WidePath temp_path;

  friend bool operator==(const FileContext&, const FileContext&) = default;

  template <class Archive>
  void serialize(Archive& archive, unsigned int version) {
    CPCommon::CheckStoredVersion(version, 0, "FileContext");
    archive& boost::serialization::make_nvp("size", size);
    archive& boost::serialization::make_nvp("storage_path", storage_path);
    archive& boost::serialization::make_nvp("temp_path", temp_path);
  }
};

}  // namespace CorvantiPellora::StorageLib
