/*
 * Loads the shared library at run time, resolves its GetEmailManager factory, and tests the
 * library only through that exported interface. The tests check that the factory returns one
 * shared manager and that failures arrive as EmailManException with their code and message. They
 * also check that saved settings read back unchanged and that internal symbols are not exported.
 * Each test runs with the fixture's Testing::TempHome in place.
 */
#include <gtest/gtest.h>

#include "common/module_handle.h"
#include "common/win32_exception.h"
#include "postvane/iemail_manager.h"
#include "postvane/settings/email_man_exception.h"
#include "postvane/settings/tests/temp_home.h"

namespace CorvantiPellora::Postvane {
namespace {

class PostvaneModuleTest : public testing::Test {
 protected:
  void SetUp() override {
    module_.Load(L"libPostvane.so");
    factory_ = module_.ResolveAs<GetEmailManagerFunction>("GetEmailManager");
  }

  // Declared before module_, so it is constructed before the library is loaded and destroyed after
  // module_.
  Testing::TempHome home_;
  CPCommon::ModuleHandle module_;
  GetEmailManagerFunction* factory_ = nullptr;
};

TEST_F(PostvaneModuleTest, FactoryHandsOutOneManager) {
  IEmailManager* manager = factory_();
  ASSERT_NE(manager, nullptr);
  // A second call must return the very same pointer, not a new manager.
  EXPECT_EQ(factory_(), manager);
}

TEST_F(PostvaneModuleTest, FailuresCrossTheBoundaryAsEmailManException) {
  IEmailManager* manager = factory_();
  try {
    // A default settings object carries no mail address, which must be rejected with code 2.
    manager->SaveEmailSettings(EmailSettingsCtx());
    FAIL() << "no exception";
  } catch (const EmailManException& error) {
    EXPECT_EQ(error.code, 2);
    EXPECT_EQ(error.message, L"Email is not valid.");
  }

  // No settings file: the send is tried with an empty host and fails as code 8,
  // which the caller may also take as the common base.
  EmailMessage message;
  message.recipients = {{L"Anne", L"anne@example.com"}};
  try {
    manager->SendMail(message);
    FAIL() << "no exception";
  } catch (const CPCommon::BaseException& error) {
    // Caught as the common base, the error must still cast to EmailManException, so its type
    // information must match across the library boundary.
    const auto* email = dynamic_cast<const EmailManException*>(&error);
    ASSERT_NE(email, nullptr);
    EXPECT_EQ(email->code, 8);
    EXPECT_FALSE(email->message.empty());
  }
}

TEST_F(PostvaneModuleTest, SettingsSavedThroughTheLibraryReadHere) {
  IEmailManager* manager = factory_();
  EmailSettingsCtx settings;
  settings.mail_from = L"alarms@example.com";
  settings.smtp_server = L"mail.example.com";
  settings.display_name = L"Zoë";
  settings.user_name = L"alarms";
  settings.password = L"sécret";
  settings.via_vigilor = false;
  manager->SaveEmailSettings(settings);

  EmailSettingsCtx loaded;
  manager->LoadEmailSettings(loaded);
  // Every field, including the non-ASCII display name and password, must compare equal after the
  // round trip.
  EXPECT_EQ(loaded, settings);
}

TEST_F(PostvaneModuleTest, OnlyTheFactoryAndTheExceptionsAreExported) {
  // Mangled names of internal functions and a constructor. Resolving each one must throw, which
  // shows that the library does not export it.
  const char* hidden[] = {
      "_ZN15CorvantiPellora8Postvane20ValidateEmailAddressERKNSt7__cxx1112basic_stringIwSt11char_traitsIwESaIwEEE",
      "_ZN15CorvantiPellora8Postvane12EmailManagerC1ENS0_13SenderOptionsE",
      "_ZN15CorvantiPellora8CPCommon10WideToUtf8B5cxx11ESt17basic_string_viewIwSt11char_traitsIwEE",
  };
  for (const char* name : hidden) {
    SCOPED_TRACE(name);
    EXPECT_THROW(module_.Resolve(name), CPCommon::Win32Exception);
  }
  // The EmailManException typeinfo must stay exported so that catch clauses and dynamic_cast in
  // the caller can match it.
  EXPECT_NO_THROW(module_.Resolve("_ZTIN15CorvantiPellora8Postvane17EmailManExceptionE"));
}

}  // namespace
}  // namespace CorvantiPellora::Postvane
