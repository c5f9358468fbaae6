#pragma once

#include <string>

#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>

#include "platform/data_protection.h"

namespace CorvantiPellora::Postvane {

// The "password" element of both e-mail settings records: protected for the current
// user on the way out, made plain again on the way in, so records in memory always
// hold the plain password. A value that is not in the protected form is taken as
// the plain password (files written by hand or by older programs).
//
// Saving throws Win32Exception when the user's key cannot be read or made: the
// password is never written in the clear.
template <class Archive>
void SavePassword(Archive& archive, const std::wstring& password) {
  const std::wstring stored = Platform::DataProtection().Protect(password);
  archive << boost::serialization::make_nvp("password", stored);
}

template <class Archive>
void LoadPassword(Archive& archive, std::wstring& password) {
  std::wstring stored;
  archive >> boost::serialization::make_nvp("password", stored);
  password = Platform::DataProtection().Unprotect(stored);
}

// SavePassword or LoadPassword, as the archive goes.
template <class Archive>
void SerializePassword(Archive& archive, std::wstring& password) {
  if constexpr (Archive::is_saving::value) {
    SavePassword(archive, password);
  } else {
    LoadPassword(archive, password);
  }
}

}  // namespace CorvantiPellora::Postvane
