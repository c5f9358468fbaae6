#pragma once

#include <filesystem>
#include <list>
#include <string>

#include "common/module_handle.h"
#include "postvane/email_message.h"
#include "postvane/iemail_manager.h"
#include "postvane/settings/email_settings_ctx.h"

namespace CorvantiPellora::Tools {

// What the host's e-mail settings page does with email_settings.xml, through the
// libPostvane.so beside the program, loaded as Vigilor loads it. Reading, saving and
// sending are the library's own calls; checking without saving is Postvane's
// validation as linked into every program that reads the file.
//
// Postvane's refusals and failures are Postvane::EmailManException with Postvane's
// code and text; the page's own refusals are CPCommon::BaseException with a text;
// CPCommon::Win32Exception comes from the constructor when the library cannot be
// loaded or bound. One thread.
class EmailSettingsPage {
 public:
  enum class FileState {
    kMissing,  // no file: the record holds Postvane's defaults
    kDamaged,  // read up to the first damage; the rest holds the defaults
    kWhole,
  };

  struct Shown {
    Postvane::EmailSettingsCtx settings;
    FileState state = FileState::kMissing;
    // The stored password is in the protected form but this user's key does not
    // open it (the key file is gone, or the file came from another user).
    bool passwordUnreadable = false;
  };

  // Loads "libPostvane.so" from the program's folder and binds "GetEmailManager".
  explicit EmailSettingsPage(const std::wstring& libraryFile = L"libPostvane.so");

  static std::filesystem::path SettingsFile();

  // The record as Postvane reads it from the file now.
  Shown Show() const;

  // Postvane's validation of the record (codes 2 to 6); then refuses a password that
  // this user's key cannot open, which a save would protect a second time.
  static void Check(const Shown& shown);

  // Checks, then hands the record to Postvane's SaveEmailSettings, which validates
  // again and stores the password protected. The settings folder is made when there
  // is none yet (Postvane never makes it; Vigilor does on its first start).
  void Write(const Shown& shown) const;

  // Checks the stored record (refused when there is no file), then sends one
  // message to recipients through Postvane, which reads the account again; a
  // failed send is code 8 with the transport's reason.
  void SendTestMail(const std::list<Postvane::EmailRecipient>& recipients) const;

 private:
  Postvane::IEmailManager& Manager() const;

  CPCommon::ModuleHandle library_;
  Postvane::GetEmailManagerFunction* factory_ = nullptr;
};

}  // namespace CorvantiPellora::Tools
