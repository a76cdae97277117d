#include "survival_support.h"

#include <algorithm>
#include <random>

#include "parameters.h"

const char* BadKindName(BadKind kind) {
    switch (kind) {
        case BadKind::Empty:
            return "Empty";
        case BadKind::Truncated:
            return "Truncated";
        case BadKind::Binary:
            return "Binary";
        case BadKind::Huge:
            return "Huge";
    }
    return "?";
}

std::string BadVariant(const std::string& good, BadKind kind, std::size_t hugeBytes) {
    switch (kind) {
        case BadKind::Empty:
            return {};
        case BadKind::Truncated: {
            // Cut in the middle of the last non-empty line, no line end after it.
            std::size_t end = good.find_last_not_of("\r\n");
            std::size_t start = good.rfind('\n', end);
            start = start == std::string::npos ? 0 : start + 1;
            return good.substr(0, start + (end - start + 1) / 2);
        }
        case BadKind::Binary: {
            std::mt19937 random(7);
            std::string bytes(std::max<std::size_t>(good.size(), 512), '\0');
            for (char& c : bytes) c = static_cast<char>(random());
            // The bytes that trouble text readers most, for certain.
            bytes.replace(0, 12, std::string("\0\r\n\xff\x1a\x1b[2J%s%n", 12));
            return bytes;
        }
        case BadKind::Huge: {
            std::string text;
            text.reserve(hugeBytes + good.size());
            while (text.size() < hugeBytes) text += good;
            return text + BadVariant(good, BadKind::Truncated, 0);
        }
    }
    return {};
}

std::string FactoryDefaults() {
    std::string text;
    for (const zhandsim::ParameterInfo& p : zhandsim::ParameterTable()) {
        if (p.readOnly) continue;
        text += std::string(p.name);
        for (int v : p.defaults) text += "\t" + std::to_string(v);
        text += "\n";
    }
    return text;
}
