/*
 * Checks the address rules and the two settings validators. Tables of addresses are run through
 * ValidateEmailAddress with their expected verdicts. Records that pass are then spoiled one or two
 * fields at a time, and the thrown EmailManException's code and message are compared. The
 * two-field cases fix the order of the checks: sender (2), server (4), port (3), user name (5),
 * password (6). Only the first failure is reported. A closing case shows which fields the checks
 * leave alone.
 */
#include "postvane/settings/email_validation.h"

#include <gtest/gtest.h>

#include "postvane/settings/email_man_exception.h"

namespace CorvantiPellora::Postvane {
namespace {

// A record that passes every check, so each case spoils only the fields it is about and the
// failure it expects is the only one present.
EmailSettingsCtx ValidSettings() {
  EmailSettingsCtx settings;
  settings.mail_from = L"alarms@example.com";
  settings.smtp_server = L"mail.example.com";
  settings.user_name = L"alarms";
  settings.password = L"secret";
  return settings;
}

TEST(EmailValidationTest, AddressExpression) {
  struct Case {
    const wchar_t* address;
    bool valid;
  };
  // Quoted local parts pass only with the space escaped. Bracketed literals pass only with octets
  // up to 255. A host without a dot, an underscore, a non-ASCII letter, surrounding blanks,
  // doubled or edge dots and hyphens, and an address followed by a CR LF command are all refused.
  const Case cases[] = {
      {L"user@example.com", true},
      {L"USER@EXAMPLE.COM", true},
      {L"First.Last@Sub.Example.Co.Uk", true},
      {L"a!#$%&'*+/=?^_`{|}~-b@example.com", true},
      {L"user@[192.168.0.1]", true},
      {L"user@[255.255.255.255]", true},
      {L"user@[256.1.1.1]", false},
      {L"\"john doe\"@example.com", false},
      {L"\"john\\ doe\"@example.com", true},
      {L"\"quoted\"@example.com", true},
      {L"user@a-b.example.com", true},
      {L"user@localhost", false},
      {L" user@example.com", false},
      {L"user@example.com ", false},
      {L"user..name@example.com", false},
      {L".user@example.com", false},
      {L"user.@example.com", false},
      {L"user@-example.com", false},
      {L"user@example-.com", false},
      {L"user@example..com", false},
      {L"userexample.com", false},
      {L"user@@example.com", false},
      {L"", false},
      {L"us er@example.com", false},
      {L"user@exa_mple.com", false},
      {L"jörg@example.com", false},
      {L"user@example.com\r\nRCPT TO:<x@example.com>", false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(testing::Message() << "address #" << (&test - cases));
    EXPECT_EQ(ValidateEmailAddress(test.address), test.valid);
  }
}

TEST(EmailValidationTest, AddressIsCutAtItsFirstNul) {
  // The length is given so the NUL stays in the string: 16 characters of address, the NUL and 7 of
  // "garbage" make 24. Only the part before the NUL is judged, so the second string (5 + 1 + 11 =
  // 17) is judged as "user@" alone and fails.
  EXPECT_TRUE(ValidateEmailAddress(std::wstring(L"user@example.com\0garbage", 24)));
  EXPECT_FALSE(ValidateEmailAddress(std::wstring(L"user@\0example.com", 17)));
}

// A tagged literal of escaped pairs without its closing bracket can be split in
// two ways at every pair, more than the matcher will try.
TEST(EmailValidationTest, AddressThatExhaustsTheMatcherIsNotValid) {
  // The loop adds 20 backslash pairs. With "]" appended the same text is valid, so the refusal
  // that follows comes from the missing bracket and the matcher's limit, not from the pairs.
  std::wstring almost = L"a@[1.2.3.a:";
  for (int pair = 0; pair < 20; ++pair) almost += L"\\a";
  EXPECT_TRUE(ValidateEmailAddress(almost + L"]"));
  EXPECT_FALSE(ValidateEmailAddress(almost));

  // The same address put in mail_from comes back through the record check as the sender's failure,
  // code 2, rather than as any other kind of error.
  EmailSettingsCtx settings = ValidSettings();
  settings.mail_from = almost;
  try {
    ValidateEmailSettings(settings);
    FAIL() << "no exception";
  } catch (const EmailManException& error) {
    EXPECT_EQ(error.code, 2);
    EXPECT_EQ(error.message, L"Email is not valid.");
  }
}

TEST(EmailValidationTest, ChecksRunInOrderAndTheFirstFailureIsThrown) {
  struct Case {
    const char* name;
    void (*spoil)(EmailSettingsCtx&);
    int code;
    const wchar_t* message;
  };
  // Each case spoils two fields and expects the failure of the one checked first. For example, an
  // empty server with port 0 gives 4 and not 3, so the server is checked before the port. A
  // cleared record fails on its sender.
  const Case cases[] = {
      {"new record", [](EmailSettingsCtx& s) { s = EmailSettingsCtx(); }, 2, L"Email is not valid."},
      {"bad sender, no server",
       [](EmailSettingsCtx& s) {
         s.mail_from = L"nobody";
         s.smtp_server.clear();
       },
       2, L"Email is not valid."},
      {"no server, port 0",
       [](EmailSettingsCtx& s) {
         s.smtp_server.clear();
         s.port = 0;
       },
       4, L"SMTP Server is not valid."},
      {"port 0, no user",
       [](EmailSettingsCtx& s) {
         s.port = 0;
         s.user_name.clear();
       },
       3, L"SMTP Port is not valid."},
      {"port -1", [](EmailSettingsCtx& s) { s.port = -1; }, 3, L"SMTP Port is not valid."},
      {"no user, no password",
       [](EmailSettingsCtx& s) {
         s.user_name.clear();
         s.password.clear();
       },
       5, L"Username not valid."},
      {"no password", [](EmailSettingsCtx& s) { s.password.clear(); }, 6, L"Passwod is not valid."},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    EmailSettingsCtx settings = ValidSettings();
    test.spoil(settings);
    try {
      ValidateEmailSettings(settings);
      // ADD_FAILURE rather than FAIL, so a case that throws nothing does not stop the loop from
      // trying the rest.
      ADD_FAILURE() << "no exception";
    } catch (const EmailManException& error) {
      EXPECT_EQ(error.code, test.code);
      EXPECT_EQ(error.message, test.message);
    }
  }
}

// Port 70000 passes, so the port check refuses only values like 0 and -1. The server check accepts
// text with spaces, and the display name and via_vigilor are not looked at.
TEST(EmailValidationTest, WhatIsNotCheckedPasses) {
  EmailSettingsCtx settings = ValidSettings();
  settings.port = 70000;
  settings.display_name.clear();
  settings.via_vigilor = false;
  settings.smtp_server = L"not even a host name";
  EXPECT_NO_THROW(ValidateEmailSettings(settings));
}

// use_above_setting set to true does not skip any check. A sender in mixed case passes, and port 0
// still fails with code 3.
TEST(EmailValidationTest, QueueRecordTakesTheSameChecksWhateverItsFlag) {
  EmailQueueSettingsCtx queue;
  queue.use_above_setting = true;
  queue.mail_from = L"Queue@Example.com";
  queue.smtp_server = L"mail.example.com";
  queue.user_name = L"queue";
  queue.password = L"secret";
  EXPECT_NO_THROW(ValidateQueueSettings(queue));
  queue.port = 0;
  try {
    ValidateQueueSettings(queue);
    FAIL() << "no exception";
  } catch (const EmailManException& error) {
    EXPECT_EQ(error.code, 3);
    EXPECT_EQ(error.message, L"SMTP Port is not valid.");
  }
}

}  // namespace
}  // namespace CorvantiPellora::Postvane
