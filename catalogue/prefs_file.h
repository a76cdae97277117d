// Prefs.dat, the station's preferences file, as text: three header words
// (the serial number, the technician's initials and the yymmdd date stamp
// of its counters), then one "serial<TAB>number" counter line per serial
// number tested that day. The station reads and rewrites it (app/prefs,
// app/test_log); the import reads the serial numbers it names. Both read it
// through PrefsWords, so there is one reading of the file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace catalogue {

inline constexpr const char* kPrefsFile = "Prefs.dat";
inline constexpr const char* kDefaultSerialNumber = "HND000";
inline constexpr const char* kDefaultInitials = "--";

// Who and what is being tested: the hand's serial number and the
// technician's initials, fields 1 and 2 of the form, the first two words of
// Prefs.dat, and the part of a log's name before its date.
struct Identity {
    std::string serialNumber = kDefaultSerialNumber;
    std::string userInitials = kDefaultInitials;
};

// One counter line: the number of the log last used for a serial number on
// the stamp's day; negative when an earlier program run used it.
struct PrefsCounter {
    std::string serial;
    int number = 0;
    bool operator==(const PrefsCounter&) const = default;
};

struct Prefs {
    std::string serial;
    std::string initials;
    std::string stamp;
    std::vector<PrefsCounter> counters;
};

// The file's words, split on any white space (blank, tab, line ends, form
// feed, vertical tab): the three header words, then (serial, number) pairs.
std::vector<std::string_view> PrefsWords(std::string_view text);
inline constexpr std::size_t kPrefsHeaderWords = 3;

// Reads the file's words: three header words, then (word, number) pairs up to
// the end or up to the first pair whose number is not a 32-bit decimal
// integer; of several pairs for one serial number only the first is kept.
// Header words that are missing stay empty; *complete (when given)
// says whether all three were there.
Prefs ParsePrefs(std::string_view text, bool* complete = nullptr);
// The file's text: the header lines, then one "serial<TAB>number" line each.
std::string FormatPrefs(const Prefs& prefs);

// Every word the file gives as a serial number: its first word and the first
// word of every pair after the header, whatever follows it (a file the
// station would stop reading at a bad number still names its serials).
std::vector<std::string> SerialsNamedIn(std::string_view text);

// True when a text can be a serial number or initials: not empty, no blank,
// no "/", no control character.
bool UsableIdentity(std::string_view text);
// The next sequence number after counter n: |n| + 1, at most INT_MAX.
int NextSequence(int n);

}  // namespace catalogue
