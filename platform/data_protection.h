#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace CorvantiPellora::Platform {

// Protects short secrets (passwords kept in settings files) for the current user.
//
// The key is 32 random bytes in a file that only the user may read (0600), made on
// the first Protect. Protected text is the marker "cpprot1:" followed by the Base64
// of a nonce and the authenticated ciphertext (libsodium secretbox), so it can stand
// as element text in an XML file.
//
// Unprotect never fails: text without the marker, text that does not decode or
// authenticate (a damaged value, another user's key, a missing key file) comes back
// unchanged, so a password that an older file holds in plain text still reads.
// No state is kept between calls; safe on any thread.
class DataProtection {
 public:
  // $XDG_DATA_HOME/Corvanti/CorvantiPellora/data_protection.key, with
  // ~/.local/share in place of $XDG_DATA_HOME when it is not set to an absolute path.
  static std::filesystem::path DefaultKeyFile();

  explicit DataProtection(std::filesystem::path keyFile = DefaultKeyFile());

  // The protected form of plainText. Creates the key file (and its folders, 0700)
  // when there is none. Throws Win32Exception when the key cannot be read or made:
  // a secret is never handed back in the clear.
  std::wstring Protect(std::wstring_view plainText) const;

  // The plain text of a protected form, or storedText itself (see above).
  std::wstring Unprotect(std::wstring_view storedText) const;

  // Whether storedText carries the marker of the protected form.
  static bool HasProtectedForm(std::wstring_view storedText);

  const std::filesystem::path& keyFile() const noexcept { return keyFile_; }

 private:
  std::filesystem::path keyFile_;
};

}  // namespace CorvantiPellora::Platform
