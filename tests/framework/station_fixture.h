// Helpers for running the station's test procedures inside a test program:
// the test table filled as at start-up, the log file read back, and standard
// input and output redirected (the working directory is a TempDir's).
#pragma once

#include <string>

#include "std_redirect.h"
#include "test_station.h"

// Fills the station's table with the ten procedures and runs LoadPrefs, as
// start-up does.
void RegisterTests(shell::Station& station);

// The whole content of the one test log in the working directory ("" if none).
std::string ReadTestLog();
