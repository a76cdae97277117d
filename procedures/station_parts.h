// The parts of the station's shell that the test procedures work through,
// by their short names: the station context and what it hands down.
#pragma once

#include "station.h"

namespace procedures {

using shell::Clock;
using shell::Console;
using shell::Identity;
using shell::kTestCount;
using shell::Recorder;
using shell::Station;
using shell::TestProc;
using shell::TestTable;

}  // namespace procedures
