#pragma once

#include <cstdint>
#include <string>

#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>

#include "common/archive_version.h"

namespace CorvantiPellora::CPCoreLib {

// A task's styled name or summary. Either rtf_text is empty and plain_text is the
// text, or rtf_text holds RTF and plain_text is its plain text (empty when the RTF
// cannot be converted). The alarm engine shows plain_text.
class TaskTextFormat {
 public:
  TaskTextFormat();

  // The text is plain: rtf_text becomes empty.
  void SetText(const std::wstring& text);
  // The text is RTF: plain_text becomes its plain text.
  void SetRtf(const std::wstring& rtf);

  bool italic = false;
  bool bold = false;
  bool underlined = false;
  bool crosslined = false;
  std::uint32_t text_color = 0;
  std::wstring font_name;
  std::uint32_t font_size = 10;
  std::uint32_t bkColor = 0xFFFFFF;
  bool use_custom_font = false;
  std::wstring plain_text;
  std::wstring rtf_text;

  // One stored "text" (the RTF when there is one), then the styles. Whatever text
  // was read or written is classified again: RTF when it begins with "{\rtf" in any
  // case, plain otherwise. Writing therefore changes the members too: do not write
  // an object that was defined const.
  template <class Archive>
  void serialize(Archive& archive, unsigned int version) {
    using boost::serialization::make_nvp;
    CPCommon::CheckStoredVersion(version, 0, "TaskTextFormat");
    std::wstring text = rtf_text.empty() ? plain_text : rtf_text;
    archive& make_nvp("text", text);
    archive& make_nvp("italic", italic);
    archive& make_nvp("bold", bold);
    archive& make_nvp("underlined", underlined);
    archive& make_nvp("crosslined", crosslined);
    archive& make_nvp("text_color", text_color);
    archive& make_nvp("font_name", font_name);
    archive& make_nvp("font_size", font_size);
    archive& make_nvp("bkColor", bkColor);
    archive& make_nvp("use_custom_font", use_custom_font);
    Classify(text);
  }

  // Whether text is taken as RTF: its first five characters are "{\rtf" in any case.
  static bool IsRtf(const std::wstring& text);

 private:
  void Classify(const std::wstring& text);
};

}  // namespace CorvantiPellora::CPCoreLib
