/*
 * Tests AlarmEmailQueue. Post hands each AlarmMail to a send function that runs off the caller's
 * thread, in the order posted. Failures go to a callback with a reason and a kind, and successful
 * sends go to a further callback. A test Gate holds a send until the test opens it, which stands
 * in for a server that does not answer. Finish with a deadline gives up on a hanging send and
 * returns the mail in progress and the queued mails. Sends still running after that report their
 * outcomes only through what the callbacks captured.
 */
#include "vigilor/email_hand_off.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/text_conversion.h"
#include "postvane/settings/email_man_exception.h"
#include "vigilor/tests/test_support.h"

namespace CorvantiPellora::Tocsinet {
namespace {

using Testing::Gate;

// The alarm name is "Alarm " plus the subject. The recipient count shows up in failure lines as
// "to 1 recipient" or "to N recipients".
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
  // The empty second argument means no failure callback.
  AlarmEmailQueue queue(
      [&](const Postvane::EmailMessage& message) {
        // The first send waits here until the gate opens, while the test keeps posting; Wait then
        // returns only after all four mails have gone.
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
  std::vector<std::wstring> told;
  std::vector<std::string> said;
  {
    AlarmEmailQueue queue(
        [&](const Postvane::EmailMessage& message) {
          if (message.subject == L"refused") {
            // The reason contains a non-ASCII character and must reach the line as UTF-8.
            throw Postvane::EmailManException(8, L"RCPT failed: 451 \u00DCberlastet");
          }
          // The third argument marks the failure as lasting, which is reported as
          // MailFailure::kLasting.
          if (message.subject == L"for good") throw Postvane::EmailManException(8, L"550 everyone", true);
          if (message.subject == L"broken") throw std::runtime_error("broken");
          // A thrown value of no exception type is reported as "an unknown failure".
          if (message.subject == L"odd") throw 7;
          sent.push_back(message.subject);
        },
        [&](const AlarmMail& mail, const std::string& reason, MailFailure kind) {
          said.push_back(NotSentLine(mail, reason) + (kind == MailFailure::kLasting ? " (lasting)" : ""));
        },
        [&](const AlarmMail& mail) { told.push_back(mail.message.subject); });
    queue.Post(Mail(L"refused", 2));
    queue.Post(Mail(L"one"));
    queue.Post(Mail(L"broken", 1));
    queue.Post(Mail(L"odd", 3));
    queue.Post(Mail(L"for good"));
    queue.Post(Mail(L"two"));
    // Destroyed with mails queued: they are sent first.
  }
  EXPECT_EQ(sent, (std::vector<std::wstring>{L"one", L"two"}));
  // Only the mails that went are told as sent.
  EXPECT_EQ(told, sent);
  EXPECT_EQ(said, (std::vector<std::string>{
                      "vigilor: alarm \"Alarm refused\": the mail to 2 recipients was not sent: RCPT failed: 451 "
                      "\xC3\x9C" "berlastet",
                      "vigilor: alarm \"Alarm broken\": the mail to 1 recipient was not sent: broken",
                      "vigilor: alarm \"Alarm odd\": the mail to 3 recipients was not sent: an unknown failure",
                      "vigilor: alarm \"Alarm for good\": the mail to 1 recipient was not sent: 550 everyone (lasting)",
                  }));
}

// What the queue's callbacks see, shared with a sender's thread that outlives the
// queue.
struct Outcomes {
  // Reached through a shared_ptr, so the send thread can still report after the queue and this
  // test iteration's scope have gone.
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> said;
};

// The exchange that the end does not wait for ends later: its outcome is still told,
// through callbacks that hold what they use, and never to the gone queue.
TEST(AlarmEmailQueueTest, FinishWaitsNoLongerThanItsDeadlineAndTheAbandonedSendStillTellsItsOutcome) {
  const struct {
    const char* what;
    bool fails;
    std::string told;
  } cases[] = {
      {"it goes out", false, "sent hanging"},
      {"it fails", true, "failed hanging: refused at last"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Captured by value in the callbacks, because the abandoned send runs on after the queue is
    // destroyed.
    auto gate = std::make_shared<Gate>();
    auto entered = std::make_shared<Gate>();
    auto outcomes = std::make_shared<Outcomes>();
    const auto tell = [outcomes](const std::string& line) {
      std::lock_guard guard(outcomes->lock);
      outcomes->said.push_back(line);
      outcomes->changed.notify_all();
    };
    AlarmEmailQueue::Unfinished unfinished;
    {
      AlarmEmailQueue queue(
          [gate, entered, fails = c.fails](const Postvane::EmailMessage&) {
            entered->Open();
            gate->Pass();
            if (fails) throw Postvane::EmailManException(8, L"refused at last");
          },
          [tell](const AlarmMail& mail, const std::string& reason, MailFailure) {
            tell("failed " + CPCommon::WideToUtf8(mail.message.subject) + ": " + reason);
          },
          [tell](const AlarmMail& mail) { tell("sent " + CPCommon::WideToUtf8(mail.message.subject)); });
      for (const wchar_t* subject : {L"hanging", L"queued 1", L"queued 2"}) queue.Post(Mail(subject));
      // The first exchange has begun and hangs, as against a server that never answers.
      entered->Pass();
      // A deadline of now does not wait. The hanging mail comes back in sending and the two queued
      // ones in queued, and the queue counts as abandoned.
      unfinished = queue.Finish(std::chrono::steady_clock::now());
      EXPECT_TRUE(queue.Abandoned());
      // Taken no more.
      queue.Post(Mail(L"late"));
      // Once finished, the queue drops later posts, and a second Finish has nothing left to
      // return.
      const AlarmEmailQueue::Unfinished again = queue.Finish(std::chrono::steady_clock::now());
      EXPECT_FALSE(again.sending.has_value());
      EXPECT_TRUE(again.queued.empty());
    }
    ASSERT_TRUE(unfinished.sending.has_value());
    EXPECT_EQ(unfinished.sending->message.subject, L"hanging");
    EXPECT_EQ(Subjects(unfinished.queued), (std::vector<std::wstring>{L"queued 1", L"queued 2"}));
    {
      std::lock_guard guard(outcomes->lock);
      // Nothing is reported before the gate opens, so the queued mails were not sent after the
      // queue gave up.
      EXPECT_TRUE(outcomes->said.empty());
    }
    gate->Open();
    std::unique_lock guard(outcomes->lock);
    // Opening the gate lets the abandoned send end, and exactly one outcome line, success or
    // failure, is reported.
    outcomes->changed.wait(guard, [&] { return !outcomes->said.empty(); });
    EXPECT_EQ(outcomes->said, std::vector<std::string>{c.told});
  }
}

// Because the queue is already idle, Finish gives back nothing and does not mark the queue as
// abandoned.
TEST(AlarmEmailQueueTest, FinishOfAnIdleQueueEndsItsThread) {
  std::vector<std::wstring> sent;
  AlarmEmailQueue queue([&](const Postvane::EmailMessage& message) { sent.push_back(message.subject); }, {});
  queue.Post(Mail(L"quick"));
  queue.Wait();
  const AlarmEmailQueue::Unfinished unfinished = queue.Finish(std::chrono::steady_clock::now());
  EXPECT_FALSE(unfinished.sending.has_value());
  EXPECT_TRUE(unfinished.queued.empty());
  EXPECT_FALSE(queue.Abandoned());
  EXPECT_EQ(sent, (std::vector<std::wstring>{L"quick"}));
}

}  // namespace
}  // namespace CorvantiPellora::Tocsinet
