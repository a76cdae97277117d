#include "log_file_name.h"

#include <cstdio>

namespace catalogue {

namespace {

constexpr std::string_view kExtension = ".txt";
constexpr std::size_t kDateDigits = 6;

bool AllDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

int Number(std::string_view digits) {
    int value = 0;
    for (char c : digits) value = value * 10 + (c - '0');
    return value;
}

}  // namespace

std::string DateStamp(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[16];
    std::snprintf(text, sizeof text, "%2.2d%2.2d%2.2d", (local.tm_year % 100 + 100) % 100,
                  local.tm_mon + 1, local.tm_mday);
    return text;
}

std::string LogFileName(const std::string& serial, const std::string& initials, std::time_t when,
                        int sequence) {
    return serial + initials + DateStamp(when) + "_" + std::to_string(sequence) +
           std::string(kExtension);
}

std::optional<LogName> ParseLogName(std::string_view fileName) {
    if (fileName.size() <= kExtension.size() || !fileName.ends_with(kExtension))
        return std::nullopt;
    std::string_view stem = fileName.substr(0, fileName.size() - kExtension.size());
    const std::size_t underscore = stem.rfind('_');
    if (underscore == std::string_view::npos) return std::nullopt;
    const std::string_view sequence = stem.substr(underscore + 1);
    // A sequence number is a positive int: at most nine digits keeps it one.
    if (!AllDigits(sequence) || sequence.size() > 9 || Number(sequence) < 1) return std::nullopt;
    const std::string_view front = stem.substr(0, underscore);
    if (front.size() < kDateDigits || !AllDigits(front.substr(front.size() - kDateDigits)))
        return std::nullopt;
    const std::string_view date = front.substr(front.size() - kDateDigits);
    LogName name;
    name.serialAndInitials = std::string(front.substr(0, front.size() - kDateDigits));
    name.year = 2000 + Number(date.substr(0, 2));
    name.month = Number(date.substr(2, 2));
    name.day = Number(date.substr(4, 2));
    name.sequence = Number(sequence);
    if (name.month < 1 || name.month > 12 || name.day < 1 || name.day > 31) return std::nullopt;
    return name;
}

}  // namespace catalogue
