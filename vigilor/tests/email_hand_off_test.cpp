#include "vigilor/email_hand_off.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "postvane/settings/email_man_exception.h"
#include "vigilor/tests/test_support.h"

namespace CorvantiPellora::Tocsinet {
namespace {

using Testing::Gate;

AlarmMail Mail(const std::wstring& subject, std::size_t recipients = 1) {
  AlarmMail mail;
  mail.alarm = L"Alarm " + subject;
  mail.message.subject = subject;
  for (std::size_t at = 0; at < recipients; ++at) mail.message.recipients.push_back({L"N", L"n@example.org"});
  return mail;
}

std::vector<std::wstring> Subjects(const std::vector<AlarmMail>& mails) {
  std::vector<std::wstring> subjects;
  for (const AlarmMail& mail : mails) subjects.push_back(mail.message.subject);
  return subjects;
}

TEST(AlarmEmailQueueTest, SendsOffTheCallerInTheOrderPosted) {
  Gate gate;
  std::vector<std::wstring> sent;
  AlarmEmailQueue queue(
      [&](const Postvane::EmailMessage& message) {
        gate.Pass();
        sent.push_back(message.subject);
      },
      {});
  // The first exchange hangs; the caller posts on all the same.
  for (const wchar_t* subject : {L"first", L"second", L"third", L"fourth"}) queue.Post(Mail(subject));
  gate.Open();
  queue.Wait();
  EXPECT_EQ(sent, (std::vector<std::wstring>{L"first", L"second", L"third", L"fourth"}));
}

TEST(AlarmEmailQueueTest, AFailedSendIsReportedWithItsReasonAndTheNextGoesOut) {
  std::vector<std::wstring> sent;
  std::vector<std::string> said;
  {
    AlarmEmailQueue queue(
        [&](const Postvane::EmailMessage& message) {
          if (message.subject == L"refused") {
            throw Postvane::EmailManException(8, L"RCPT failed: 451 \u00DCberlastet");
          }
          if (message.subject == L"broken") throw std::runtime_error("broken");
          if (message.subject == L"odd") throw 7;
          sent.push_back(message.subject);
        },
        [&](const AlarmMail& mail, const std::string& reason) { said.push_back(NotSentLine(mail, reason)); });
    queue.Post(Mail(L"refused", 2));
    queue.Post(Mail(L"one"));
    queue.Post(Mail(L"broken", 1));
    queue.Post(Mail(L"odd", 3));
    queue.Post(Mail(L"two"));
    // Destroyed with mails queued: they are sent first.
  }
  EXPECT_EQ(sent, (std::vector<std::wstring>{L"one", L"two"}));
  EXPECT_EQ(said, (std::vector<std::string>{
                      "vigilor: alarm \"Alarm refused\": the mail to 2 recipients was not sent: RCPT failed: 451 "
                      "\xC3\x9C" "berlastet",
                      "vigilor: alarm \"Alarm broken\": the mail to 1 recipient was not sent: broken",
                      "vigilor: alarm \"Alarm odd\": the mail to 3 recipients was not sent: an unknown failure",
                  }));
}

TEST(AlarmEmailQueueTest, FinishWaitsNoLongerThanItsDeadlineAndAnswersWhatDidNotGo) {
  auto gate = std::make_shared<Gate>();
  auto entered = std::make_shared<Gate>();
  std::vector<std::string> failed;
  std::vector<AlarmMail> unsent;
  {
    AlarmEmailQueue queue(
        [gate, entered](const Postvane::EmailMessage&) {
          entered->Open();
          gate->Pass();
        },
        [&](const AlarmMail&, const std::string&) { failed.push_back("failed"); });
    for (const wchar_t* subject : {L"hanging", L"queued 1", L"queued 2"}) queue.Post(Mail(subject));
    // The first exchange has begun and hangs, as against a server that never answers.
    entered->Pass();
    unsent = queue.Finish(std::chrono::steady_clock::now());
    EXPECT_TRUE(queue.Abandoned());
    // Taken no more.
    queue.Post(Mail(L"late"));
    EXPECT_TRUE(queue.Finish(std::chrono::steady_clock::now()).empty());
  }
  // The one in the exchange first, then those never tried.
  EXPECT_EQ(Subjects(unsent), (std::vector<std::wstring>{L"hanging", L"queued 1", L"queued 2"}));
  // The abandoned exchange ends later without calling back into the gone queue.
  gate->Open();
  EXPECT_TRUE(failed.empty());
}

TEST(AlarmEmailQueueTest, FinishOfAnIdleQueueEndsItsThread) {
  std::vector<std::wstring> sent;
  AlarmEmailQueue queue([&](const Postvane::EmailMessage& message) { sent.push_back(message.subject); }, {});
  queue.Post(Mail(L"quick"));
  queue.Wait();
  EXPECT_TRUE(queue.Finish(std::chrono::steady_clock::now()).empty());
  EXPECT_FALSE(queue.Abandoned());
  EXPECT_EQ(sent, (std::vector<std::wstring>{L"quick"}));
}

}  // namespace
}  // namespace CorvantiPellora::Tocsinet
