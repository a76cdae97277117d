#include "time_text.h"

#include "log_time.h"

#include <cstdio>

namespace report {

namespace {

bool Digits(std::string_view text, std::size_t at, std::size_t count, int* value) {
    if (at + count > text.size()) return false;
    int v = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    *value = v;
    return true;
}

}  // namespace

std::string IsoUtc(std::time_t when) {
    std::tm utc{};
    gmtime_r(&when, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.000Z", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

std::optional<std::string> StoreTimeFromArgument(std::string_view text, bool endOfDay) {
    int year = 0, month = 0, day = 0;
    if (!Digits(text, 0, 4, &year) || text.size() < 10 || text[4] != '-' || text[7] != '-' ||
        !Digits(text, 5, 2, &month) || !Digits(text, 8, 2, &day) || month < 1 || month > 12 ||
        day < 1 || day > catalogue::DaysInMonth(year, month))
        return std::nullopt;
    int hour = endOfDay ? 23 : 0, minute = endOfDay ? 59 : 0, second = endOfDay ? 59 : 0;
    int millis = endOfDay ? 999 : 0;
    std::string_view rest = text.substr(10);
    if (!rest.empty()) {
        if (rest.size() < 6 || rest[0] != 'T' || rest[3] != ':' || !Digits(rest, 1, 2, &hour) ||
            !Digits(rest, 4, 2, &minute) || hour > 23 || minute > 59)
            return std::nullopt;
        second = 0;
        millis = 0;
        rest.remove_prefix(6);
        if (!rest.empty() && rest[0] == ':') {
            if (!Digits(rest, 1, 2, &second) || second > 60) return std::nullopt;
            rest.remove_prefix(3);
            if (!rest.empty() && rest[0] == '.') {
                if (!Digits(rest, 1, 3, &millis)) return std::nullopt;
                rest.remove_prefix(4);
            }
        }
        if (rest == "Z") rest.remove_prefix(1);
        if (!rest.empty()) return std::nullopt;
    }
    char out[64];
    std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", year, month, day, hour,
                  minute, second, millis);
    return std::string(out);
}

}  // namespace report
