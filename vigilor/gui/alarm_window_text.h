#pragma once

#include <cstdint>
#include <string>

namespace CorvantiPellora::Tocsinet::Gui {

// The body of an alarm's popup: "Corvanti Pellora Alarm\n\n", the alarm's name, "\n",
// then its time as "%H:%M %d %b %Y". The time is local wall-clock seconds and is
// split without any zone shift; the month's abbreviation is that of the current
// LC_TIME locale. A time outside the years an OLE date holds (here anything before
// 1970 or after 3000, which TimeToSystemTime does not split) reads "Invalid DateTime".
std::wstring FormatAlarmText(const std::wstring& name, std::int64_t time);

}  // namespace CorvantiPellora::Tocsinet::Gui
