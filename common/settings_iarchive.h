#pragma once

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <istream>
#include <sstream>
#include <string_view>

#include <boost/archive/xml_wiarchive.hpp>

namespace CorvantiPellora::CPCommon {

// The wide XML input archive that settings files are read with. It reads what
// boost::archive::xml_wiarchive reads, except that an element's end tag is compared
// with the name the reader expects without reading past either: Boost 1.74 reads the
// expected name at the index of the file's name length, so a long element name in
// a damaged file reads far outside it and can end the process. A mismatch fails with
// the library's xml_archive_tag_mismatch, as before.
//
// Construct it on a stream with the classic locale, holding text already passed
// through SoundArchiveText; leave its scope by an exception once the items are read
// (the destructor reads the closing root tag, and a missing one would throw there).
class SettingsIArchive : public boost::archive::xml_wiarchive_impl<SettingsIArchive> {
 public:
  // flags: the library's archive flags; settings readers pass no_codecvt and
  // convert the text themselves.
  SettingsIArchive(std::wistream& stream, unsigned int flags);
  ~SettingsIArchive() override;

 protected:
  friend class boost::archive::detail::interface_iarchive<SettingsIArchive>;
  friend class boost::archive::detail::common_iarchive<SettingsIArchive>;
  friend class boost::archive::basic_xml_iarchive<SettingsIArchive>;
  friend class boost::archive::load_access;

  void load_start(const char* name);
  void load_end(const char* name);

 private:
  unsigned int depth_ = 0;
};

// The bytes of file when it is a regular file of at most maxBytes that can be read
// whole; false otherwise. Opened without waiting and checked on what was opened, so a
// named pipe put at the name never holds the reader.
bool ReadRegularFileBytes(const std::filesystem::path& file, std::size_t maxBytes, std::string& bytes);

// Fills stream with what a SettingsIArchive (opened with no_codecvt) may read of a
// settings file: its UTF-8 text widened, cut to its sound part (SoundArchiveText with
// the installed library's version and rootNames), in the classic locale. False, with
// stream untouched, when file is not a regular file (a named pipe would block the
// read), cannot be read, or holds more than maxBytes.
bool ReadSettingsText(const std::filesystem::path& file, std::size_t maxBytes,
                      std::initializer_list<std::string_view> rootNames, std::wistringstream& stream);

}  // namespace CorvantiPellora::CPCommon
