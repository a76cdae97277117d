#include "station_fixture.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "test_log.h"
#include "test_table.h"

using namespace shell;
using namespace procedures;

namespace fs = std::filesystem;

void RegisterTests(Station& station) {
    FillTestTable(station.tests);
    LoadPrefs(station);
}

std::string ReadTestLog() {
    for (const auto& entry : fs::directory_iterator(fs::current_path())) {
        if (entry.path().extension() != ".txt") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    return "";
}
