// Whose a station's test log is: the name (catalogue/log_name.h) runs the
// serial number and the initials together; here is how the import splits
// them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log_file_name.h"
#include "prefs_file.h"

namespace report {

using catalogue::LogName;
using catalogue::ParseLogName;

using catalogue::Identity;

// Splits `serialAndInitials`: after `serial` when given (nullopt when the
// text does not begin with it), else after the longest of `knownSerials`
// it begins with, else all of it is the serial number and the initials are
// empty.
std::optional<Identity> SplitIdentity(std::string_view serialAndInitials,
                                      const std::optional<std::string>& serial,
                                      const std::vector<std::string>& knownSerials);

// The serial numbers a Prefs.dat names: its first word and the first word
// of every counter line after the three header words.
std::vector<std::string> SerialsInPrefs(std::string_view prefsText);

}  // namespace report
