#pragma once

#include <string>

#include "language/language_info.h"

namespace CorvantiPellora::LanguageLib {

// A second base of every localized window: it looks the window's texts up under the
// window's key prefix and is told of each new language or new formats for its whole
// life (connected to the language manager from the end of its constructor to the
// start of its destructor). User-interface thread only.
//
// The destructor is not virtual and therefore protected: a window is never
// destroyed through this base.
class MultiLanguageElement {
 public:
  // keyPrefix: a full key without the trailing "/", such as "/alarms/settings_dialog".
  explicit MultiLanguageElement(std::wstring keyPrefix);

  MultiLanguageElement(const MultiLanguageElement&) = delete;
  MultiLanguageElement& operator=(const MultiLanguageElement&) = delete;

  // The text of prefix + "/" + key; key is relative, without a leading "/", such as
  // "menu/file/add". A missing text shows as the key's last segment.
  std::wstring GetString(const std::wstring& key) const;

  // The element's slot on the change signal: NotifyLanguage calls OnLanguageChanged,
  // NotifyFormats calls OnFormatsChanged, any other value does nothing.
  void OnLanguageNotify(LanguageNotify_t notify);

  // Empty by default. A window overrides OnLanguageChanged to reload its texts; it is
  // not called for the window's first texts, which the window sets when it is created.
  virtual void OnLanguageChanged() {}
  virtual void OnFormatsChanged() {}

 protected:
  ~MultiLanguageElement();

 private:
  const std::wstring keyPrefix_;
};

}  // namespace CorvantiPellora::LanguageLib
