#include "log_name.h"

#include "prefs_file.h"

namespace report {

std::optional<Identity> SplitIdentity(std::string_view serialAndInitials,
                                      const std::optional<std::string>& serial,
                                      const std::vector<std::string>& knownSerials) {
    if (serial) {
        if (!serialAndInitials.starts_with(*serial)) return std::nullopt;
        return Identity{*serial, std::string(serialAndInitials.substr(serial->size()))};
    }
    std::size_t end = 0;
    for (const std::string& known : knownSerials)
        if (known.size() > end && serialAndInitials.starts_with(known)) end = known.size();
    if (end == 0) end = serialAndInitials.size();
    return Identity{std::string(serialAndInitials.substr(0, end)),
                    std::string(serialAndInitials.substr(end))};
}

std::vector<std::string> SerialsInPrefs(std::string_view prefsText) {
    return catalogue::SerialsNamedIn(prefsText);
}

}  // namespace report
