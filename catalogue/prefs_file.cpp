#include "prefs_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace catalogue {

namespace {

bool ParseInt(std::string_view word, int* value) {
    std::string text(word);
    errno = 0;
    char* end = nullptr;
    long long n = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || errno != 0 || n < INT_MIN || n > INT_MAX) {
        return false;
    }
    *value = static_cast<int>(n);
    return true;
}

}  // namespace

std::vector<std::string_view> PrefsWords(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (i < text.size()) {
        while (i < text.size() && blank(text[i])) ++i;
        std::size_t start = i;
        while (i < text.size() && !blank(text[i])) ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

Prefs ParsePrefs(std::string_view text, bool* complete) {
    Prefs prefs;
    std::vector<std::string_view> words = PrefsWords(text);
    std::string* header[] = {&prefs.serial, &prefs.initials, &prefs.stamp};
    std::size_t i = 0;
    for (; i < kPrefsHeaderWords && i < words.size(); ++i) *header[i] = std::string(words[i]);
    if (complete) *complete = words.size() >= kPrefsHeaderWords;
    for (; i + 1 < words.size(); i += 2) {
        PrefsCounter counter{std::string(words[i]), 0};
        if (!ParseInt(words[i + 1], &counter.number)) break;
        // Only a serial number's first counter line counts; a later one (a
        // hand-edited or merged file) is dropped, so every rewrite keeps one
        // line per serial number and a program run keeps one log.
        auto same = [&](const PrefsCounter& c) { return c.serial == counter.serial; };
        if (std::none_of(prefs.counters.begin(), prefs.counters.end(), same))
            prefs.counters.push_back(counter);
    }
    return prefs;
}

std::string FormatPrefs(const Prefs& prefs) {
    std::string text = prefs.serial + "\n" + prefs.initials + "\n" + prefs.stamp + "\n";
    for (const PrefsCounter& counter : prefs.counters) {
        text += counter.serial + "\t" + std::to_string(counter.number) + "\n";
    }
    return text;
}

std::vector<std::string> SerialsNamedIn(std::string_view text) {
    const std::vector<std::string_view> words = PrefsWords(text);
    std::vector<std::string> serials;
    if (!words.empty()) serials.emplace_back(words[0]);
    for (std::size_t w = kPrefsHeaderWords; w < words.size(); w += 2)
        serials.emplace_back(words[w]);
    return serials;
}

bool UsableIdentity(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u <= ' ' || u == 127 || c == '/') return false;
    }
    return true;
}

int NextSequence(int n) {
    long long next = (n < 0 ? -static_cast<long long>(n) : n) + 1LL;
    return next > INT_MAX ? INT_MAX : static_cast<int>(next);
}

}  // namespace catalogue
