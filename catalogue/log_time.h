// The time text of the station's logs, written after "* " in a banner and
// after " at " in a fault line: "Thu Dec 10 09:53:12 2026\n" (weekday,
// month, day with a leading zero, 24-hour time, year; the C locale's words;
// the local time zone), and read back.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace catalogue {

// The time text of `when` with its line end (25 characters for years of
// four digits).
std::string TimeText(std::time_t when);

// The local time a time text (without its line end) names, as seconds since
// the epoch (the local time zone of this process, as the station wrote it);
// nullopt when the text is not a time text. The weekday must match the date.
std::optional<std::time_t> ParseTimeText(std::string_view text);

// Days in `month` (1..12) of `year` in the Gregorian calendar.
int DaysInMonth(int year, int month);

}  // namespace catalogue
