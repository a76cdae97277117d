// The name of a station's test log: serial number and initials run together,
// the date as yymmdd, an underscore, the day's sequence number, ".txt"
// ("HND123AB240615_2.txt"). The station names its logs with LogFileName, the
// import reads the names back with ParseLogName.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace catalogue {

// The local date of `when` as yymmdd (also the date stamp of Prefs.dat).
std::string DateStamp(std::time_t when);
// "<serial><initials><yymmdd>_<sequence>.txt" with the local date of `when`.
std::string LogFileName(const std::string& serial, const std::string& initials, std::time_t when,
                        int sequence);

struct LogName {
    std::string serialAndInitials;  // the part before the date
    int year = 0;                   // 2000 + yy
    int month = 0;
    int day = 0;
    int sequence = 0;
};

// nullopt when `fileName` (no directory) is not such a name.
std::optional<LogName> ParseLogName(std::string_view fileName);

}  // namespace catalogue
