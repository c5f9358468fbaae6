/*
 * Builds a popup's text: a fixed heading, the alarm's name and its time, or "Invalid DateTime"
 * when the time's fields are not a date an OLE date accepts.
 */
#include "vigilor/gui/alarm_window_text.h"

#include <cwchar>
#include <ctime>

#include "common/time_conversion.h"

namespace CorvantiPellora::Tocsinet::Gui {
namespace {

bool IsLeapYear(int year) {
  // 1900 is not a leap year, 2000 is.
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// What an OLE date accepts: years 100 to 9999 and a real calendar day and time.
bool IsOleDate(const CPCommon::SystemTime& fields) {
  // February's 28 becomes 29 below in leap years.
  static constexpr int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (fields.wYear < 100 || fields.wYear > 9999) return false;
  if (fields.wMonth < 1 || fields.wMonth > 12) return false;
  int days = kDaysInMonth[fields.wMonth - 1];
  if (fields.wMonth == 2 && IsLeapYear(fields.wYear)) ++days;
  if (fields.wDay < 1 || fields.wDay > days) return false;
  return fields.wHour < 24 && fields.wMinute < 60 && fields.wSecond < 60;
}

std::wstring FormatTime(std::int64_t time) {
  CPCommon::SystemTime fields;
  CPCommon::TimeToSystemTime(time, fields);
  // Checked before std::tm is filled, so no out-of-range field reaches wcsftime.
  if (!IsOleDate(fields)) return L"Invalid DateTime";
  std::tm calendar{};
  calendar.tm_year = fields.wYear - 1900;
  calendar.tm_mon = fields.wMonth - 1;
  calendar.tm_mday = fields.wDay;
  calendar.tm_hour = fields.wHour;
  calendar.tm_min = fields.wMinute;
  calendar.tm_sec = fields.wSecond;
  wchar_t text[128];
  // In the C locale this gives, for example, "14:05 03 Mar 2024"; the month name follows LC_TIME,
  // and 0 means the text did not fit in 128 characters.
  const std::size_t length = std::wcsftime(text, sizeof text / sizeof text[0], L"%H:%M %d %b %Y", &calendar);
  if (length == 0) return L"Invalid DateTime";
  return std::wstring(text, length);
}

}  // namespace

std::wstring FormatAlarmText(const std::wstring& name, std::int64_t time) {
  return L"Corvanti Pellora Alarm\n\n" + name + L"\n" + FormatTime(time);
}

}  // namespace CorvantiPellora::Tocsinet::Gui
