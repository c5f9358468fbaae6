/*
 * Ties each element to the single LanguageManager for its lifetime: the constructor connects it,
 * the destructor disconnects it, and OnLanguageNotify routes each signal to one virtual hook.
 */
#include "language/multi_language_element.h"

#include <utility>

#include "language/language_manager.h"

namespace CorvantiPellora::LanguageLib {

MultiLanguageElement::MultiLanguageElement(std::wstring keyPrefix)
    : keyPrefix_(std::move(keyPrefix)) {
  LanguageManager::Instance().Connect(this);
}

MultiLanguageElement::~MultiLanguageElement() { LanguageManager::Instance().Disconnect(this); }

std::wstring MultiLanguageElement::GetString(const std::wstring& key) const {
  // Example: prefix "/alarms/settings_dialog" and key "title" look up
  // "/alarms/settings_dialog/title".
  return LanguageManager::Instance().GetString(keyPrefix_ + L"/" + key);
}

void MultiLanguageElement::OnLanguageNotify(LanguageNotify_t notify) {
  switch (notify) {
    case NotifyLanguage:
      OnLanguageChanged();
      break;
    case NotifyFormats:
      OnFormatsChanged();
      break;
    default:
      break;
  }
}

}  // namespace CorvantiPellora::LanguageLib
