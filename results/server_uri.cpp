#include "server_uri.h"

#include <libpq-fe.h>

#include <regex>
#include <string_view>

namespace results {

namespace {

constexpr const char* kMask = "***";

// The value of one keyword as libpq reads the URI ("" when absent).
std::string ConninfoValue(const std::string& uri, std::string_view keyword) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(uri.c_str(), &error);
    PQfreemem(error);
    std::string value;
    for (PQconninfoOption* o = options; o != nullptr && o->keyword != nullptr; ++o) {
        if (keyword == o->keyword && o->val != nullptr) value = o->val;
    }
    PQconninfoFree(options);
    return value;
}

std::string Default(std::string_view keyword) {
    PQconninfoOption* defaults = PQconndefaults();
    std::string value;
    for (PQconninfoOption* o = defaults; o != nullptr && o->keyword != nullptr; ++o) {
        if (keyword == o->keyword && o->val != nullptr) value = o->val;
    }
    PQconninfoFree(defaults);
    return value;
}

std::string First(const std::string& list) {
    return list.substr(0, list.find(','));
}

void ReplaceAll(std::string& text, const std::string& what) {
    if (what.empty()) return;
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + std::string_view(kMask).size())) {
        text.replace(at, what.size(), kMask);
    }
}

}  // namespace

bool IsServerUri(const std::string& target) {
    return target.starts_with("postgresql://") || target.starts_with("postgres://");
}

std::string ServerAddress(const std::string& uri) {
    std::string host = First(ConninfoValue(uri, "host"));
    if (host.empty()) host = First(ConninfoValue(uri, "hostaddr"));
    if (host.empty()) host = Default("host");
    if (host.empty()) host = "localhost";
    std::string port = First(ConninfoValue(uri, "port"));
    if (port.empty()) port = Default("port");
    if (port.empty()) port = "5432";
    return host + ":" + port;
}

std::string MaskedUri(const std::string& uri) {
    std::string masked = uri;
    // scheme://user:password@host...
    const std::size_t scheme = masked.find("://");
    if (scheme != std::string::npos) {
        const std::size_t start = scheme + 3;
        const std::size_t end = masked.find_first_of("/?", start);
        const std::string_view authority(masked.data() + start,
                                         (end == std::string::npos ? masked.size() : end) - start);
        const std::size_t at = authority.rfind('@');
        if (at != std::string_view::npos) {
            const std::size_t colon = authority.substr(0, at).find(':');
            if (colon != std::string_view::npos) {
                masked.replace(start + colon + 1, at - colon - 1, kMask);
            }
        }
    }
    // ...?password=secret&... and password=secret in key=value form.
    static const std::regex keyword(R"((password\s*=\s*)('(?:[^'\\]|\\.)*'|[^\s&]*))",
                                    std::regex::icase);
    masked = std::regex_replace(masked, keyword, std::string("$1") + kMask);
    return WithoutPassword(masked, uri);
}

std::string WithoutPassword(std::string text, const std::string& uri) {
    const std::string password = ConninfoValue(uri, "password");
    ReplaceAll(text, password);
    // As written in the URI, where it was percent-encoded.
    static const std::regex userinfo(R"(://[^:/?@]*:([^@/?]*)@)");
    std::smatch match;
    if (std::regex_search(uri, match, userinfo)) ReplaceAll(text, match[1].str());
    return text;
}

}  // namespace results
