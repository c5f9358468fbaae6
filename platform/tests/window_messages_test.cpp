/*
 * These tests check the registry of message numbers and the copy-data view. Registering a name
 * twice gives the same number, distinct names get distinct numbers in the registered range, and a
 * number maps back to its first spelling. Empty or oversized names get 0, numbers never handed out
 * have no name, and CopyDataOf reflects a message's bytes.
 */
#include "platform/window_messages.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace CorvantiPellora::Platform {
namespace {

TEST(WindowMessagesTest, RegisteredNumbersAreStableDistinctAndInTheirRange) {
  const std::wstring names[] = {L"{25CF4C12-9420-4a28-A22B-CDE3A3245458}", L"{988E5DB2-6FDE-478e-9590-03714F01AB40}",
                                L"window-messages-test \u00e9t\u00e9", L"x"};
  std::set<std::uint32_t> numbers;
  for (const std::wstring& name : names) {
    // Each wide code unit is narrowed to one char, so non-ASCII names only approximate the trace
    // label.
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    const std::uint32_t number = RegisterWindowMessage(name);
    EXPECT_GE(number, kFirstRegisteredMessage);
    EXPECT_LE(number, kLastRegisteredMessage);
    EXPECT_EQ(RegisterWindowMessage(name), number);
    EXPECT_EQ(RegisteredMessageName(number), name);
    numbers.insert(number);
  }
  // All four insertions must have kept the set growing, which proves the numbers distinct.
  EXPECT_EQ(numbers.size(), std::size(names));
  // ASCII letters are folded; the first spelling stays the name that travels.
  EXPECT_EQ(RegisterWindowMessage(L"{25cf4c12-9420-4A28-a22b-cde3a3245458}"), RegisterWindowMessage(names[0]));
  EXPECT_EQ(RegisteredMessageName(RegisterWindowMessage(names[0])), names[0]);
  // Only A–Z fold: "ÉTÉ" lowers its T but keeps É, so it stays a name apart from "été".
  EXPECT_NE(RegisterWindowMessage(L"window-messages-test \u00c9T\u00c9"), RegisterWindowMessage(names[2]));
}

TEST(WindowMessagesTest, NamesThatCannotBeRegistered) {
  EXPECT_EQ(RegisterWindowMessage(L""), 0u);
  // 257 ASCII characters are 257 UTF-8 bytes, one over kMaxNameBytes.
  EXPECT_EQ(RegisterWindowMessage(std::wstring(257, L'n')), 0u);
  // The bound counts UTF-8 bytes: 128 two-byte characters fit, 129 do not.
  EXPECT_NE(RegisterWindowMessage(std::wstring(128, L'\u00e9')), 0u);
  EXPECT_EQ(RegisterWindowMessage(std::wstring(129, L'\u00e9')), 0u);
  // Exactly 256 bytes fits: the bound is inclusive.
  EXPECT_NE(RegisterWindowMessage(std::wstring(256, L'n')), 0u);
}

TEST(WindowMessagesTest, OnlyHandedOutNumbersHaveNames) {
  // kLastRegisteredMessage is unnamed because numbers go out upward and reaching it would take
  // 16384 registrations.
  for (const std::uint32_t number : {0u, WM_USER, kFirstRegisteredMessage - 1, kLastRegisteredMessage,
                                     kLastRegisteredMessage + 1}) {
    SCOPED_TRACE(number);
    EXPECT_EQ(RegisteredMessageName(number), std::nullopt);
  }
}

TEST(WindowMessagesTest, CopyDataRecordOverTheMessage) {
  WindowMessage message;
  message.message = WM_COPYDATA;
  message.dwData = 0x1122334455667788u;
  EXPECT_EQ(CopyDataOf(message).lpData, nullptr);
  EXPECT_EQ(CopyDataOf(message).cbData, 0u);
  message.data = {1, 2, 3};
  const CopyDataRecord record = CopyDataOf(message);
  EXPECT_EQ(record.dwData, 0x1122334455667788u);
  EXPECT_EQ(record.cbData, 3u);
  // The record points into message.data itself, not a copy.
  EXPECT_EQ(record.lpData, message.data.data());
}

}  // namespace
}  // namespace CorvantiPellora::Platform
