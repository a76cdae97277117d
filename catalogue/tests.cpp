#include "tests.h"

namespace catalogue {

const TestInfo* TestNamed(std::string_view name) {
    for (const TestInfo& test : kTests)
        if (test.name == name) return &test;
    return nullptr;
}

const TestInfo* TestTitled(std::string_view title) {
    for (const TestInfo& test : kTests)
        if (test.title == title) return &test;
    return nullptr;
}

int PlannedCycles(const TestInfo& test, int slotCycles) {
    return test.kind == Kind::OneSession || test.kind == Kind::Fingerprint ? 1 : slotCycles;
}

}  // namespace catalogue
