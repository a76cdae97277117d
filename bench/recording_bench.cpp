// What recording costs a test: the station's own Multi-Axis procedure runs
// its cycles against the in-process simulator at a speed where the hand
// moves at once, with the results store off; on as the station has it (the
// journal's writer thread gathers a few milliseconds of facts into one
// commit); on with the writer committing whatever each wake-up finds; and
// on with each fact committed before Put returns; in rounds that take the
// four in turn. The figures are wall time per cycle (what a technician would
// see), CPU of the station's thread per cycle (the procedure, the recorder
// and the hand-over to the writer) and CPU of all the process's threads per
// cycle (with the hand's I/O thread, the simulator and the writer).
//
// The first two modes are the figure the goal is judged by. On a shared
// machine one round can be several per cent off either way, so they run many
// rounds, and the median of the rounds' differences comes with its 95 %
// interval. The other two modes (with --all) show where a commit's cost goes.
//
//     recording_bench [--cycles N] [--rounds R] [--all]
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "journal.h"
#include "procedures.h"
#include "run_ids.h"
#include "temp_dir.h"
#include "test_station.h"
#include "test_table.h"
#include "zhand_sim.h"

using namespace shell;
using namespace procedures;

namespace {

constexpr int kMultiAxis = 5;

double CpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Figures {
    double wallUs = 0;     // per cycle
    double cpuUs = 0;      // per cycle, the station's thread
    double processUs = 0;  // per cycle, every thread: station, I/O, simulator, writer
};

// How the record is kept: not at all; as the station keeps it (the writer
// thread gathers the facts of a few milliseconds into one commit); by the
// writer, one commit for each wake-up; committed before Put returns.
struct StoreMode {
    const char* name;
    bool store;
    bool background;
    int gatherMs;
};
const StoreMode kModes[] = {
    {"store off", false, false, 0},
    {"store on (station)", true, true, results::JournalOptions{}.gatherMs},
    {"writer, each wake-up", true, true, 0},
    {"store on, commit in Put", true, false, 0},
};
constexpr int kAllModes = sizeof kModes / sizeof kModes[0];
constexpr int kOff = 0;
constexpr int kStation = 1;

// One Multi-Axis run of `cycles` cycles; with `store` its record goes there.
Figures RunMultiAxis(ZHand& hand, int cycles, const std::string& store, const StoreMode& mode) {
    std::unique_ptr<results::Journal> journal;
    if (!store.empty()) {
        results::JournalOptions options;
        options.target = store;
        options.station = "bench";
        options.software = "bench";
        options.background = mode.background;
        options.gatherMs = mode.gatherMs;
        journal = std::make_unique<results::Journal>(options);
        if (!journal->Open()) {
            std::fprintf(stderr, "cannot open %s\n", store.c_str());
            std::exit(1);
        }
    }
    TestStation context(journal.get(), hand);
    FillTestTable(context.tests);
    context.tests.cycles[kMultiAxis] = cycles;
    // The countdown after the run passes at once; nothing else reads the
    // clock's waits.
    context.clock.UseFake(std::time(nullptr));
    context.console.UseKeyScript("");
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const double processStart = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    context.tests.procs[kMultiAxis](context.station, kMultiAxis);
    const double cpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpuStart;
    const double process = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {wall * 1e6 / cycles, cpu * 1e6 / cycles, process * 1e6 / cycles};
}

double Best(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Each round's difference of `mode` to `off`, in per cent of `off`.
std::vector<double> Paired(const std::vector<double>& mode, const std::vector<double>& off) {
    std::vector<double> paired;
    for (std::size_t r = 0; r < mode.size(); ++r)
        paired.push_back(100 * (mode[r] - off[r]) / off[r]);
    return paired;
}

// The median's 95 % interval, from resampling the values with replacement.
std::pair<double, double> MedianInterval(const std::vector<double>& values) {
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;  // fixed: the same figures give the same interval
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    std::vector<double> medians, sample(values.size());
    for (int i = 0; i < 2000; ++i) {
        for (double& v : sample) v = values[next() % values.size()];
        medians.push_back(Median(sample));
    }
    std::sort(medians.begin(), medians.end());
    return {medians[medians.size() * 25 / 1000], medians[medians.size() * 975 / 1000]};
}

// What one heartbeat costs as the station records it: put by its own
// thread, committed by the writer into the store the runs went to. The
// beats come one at a time, each flushed, as every 10 s they do; the
// figure per beat is CPU of the whole process (the commit included).
void MeasureHeartbeats(const std::string& store, int beats) {
    results::JournalOptions options;
    options.target = store;
    options.station = "bench";
    options.background = true;
    results::Journal journal(options);
    if (!journal.Open()) return;
    std::vector<double> putUs, processUs;
    for (int i = 0; i < beats; ++i) {
        const double processStart = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const double threadStart = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        journal.Put(results::StationBeat{"", results::NowIso(), "idle", ""});
        const double put = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - threadStart;
        journal.Flush();
        processUs.push_back((CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart) * 1e6);
        putUs.push_back(put * 1e6);
    }
    const double each = Median(processUs);
    std::printf(
        "Heartbeat, %d beats one at a time: the station's thread %.1f us to put one, the"
        " process %.0f us with its commit (median); one every 10 s is %.4f %% of a core\n",
        beats, Median(putUs), each, each / 1e6 / 10 * 100);
}

}  // namespace

int main(int argc, char** argv) {
    int cycles = 200;
    int rounds = 100;
    int modeCount = 2;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--all") == 0) modeCount = kAllModes;
        if (i + 1 == argc) break;
        if (std::strcmp(argv[i], "--cycles") == 0) cycles = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
    }
    if (cycles < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: recording_bench [--cycles N] [--rounds R] [--all]\n");
        return 2;
    }
    TempDir scratch = TempDir::Entered("zhand-recording");
    const std::string dir = scratch.str();

    zhandsim::SimulatorOptions options;
    options.directory = dir;
    options.speed = 10000;  // a finger closes in about a tenth of a millisecond
    options.pace = false;   // an instant peer
    zhandsim::Simulator sim(options);
    std::string error;
    if (!sim.Start(&error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        return 1;
    }
    ZHand hand;
    if (hand.Initialize(1, 15) != 0) {
        std::fprintf(stderr, "no hand on COM1\n");
        return 1;
    }
    // The screen goes nowhere, as on a terminal nobody reads; the figures go
    // to the real standard output.
    std::fflush(stdout);
    const int out = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);

    std::vector<double> wall[kAllModes], cpu[kAllModes], process[kAllModes];
    RunMultiAxis(hand, cycles / 10 + 1, "", kModes[kOff]);  // warm up the hand and the code
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < modeCount; ++k) {
            const int mode = (r + k) % modeCount;  // each mode goes first in turn
            // Each mode keeps one store through all rounds, as a station keeps
            // its results.db through the days.
            const std::string store =
                !kModes[mode].store ? "" : dir + "/mode" + std::to_string(mode) + ".db";
            const Figures f = RunMultiAxis(hand, cycles, store, kModes[mode]);
            wall[mode].push_back(f.wallUs);
            cpu[mode].push_back(f.cpuUs);
            process[mode].push_back(f.processUs);
        }
    }
    std::fflush(stdout);
    dup2(out, 1);

    std::printf("Multi-Axis, %d cycles a run, %d rounds of each mode in turn\n", cycles, rounds);
    {
        const std::vector<double> paired = Paired(wall[kStation], wall[kOff]);
        const auto [low, high] = MedianInterval(paired);
        std::printf(
            "  recording costs %+.2f %% of a cycle (median of the rounds; 95 %% interval"
            " %+.2f to %+.2f %%)\n",
            Median(paired), low, high);
    }
    // The best round is the one least disturbed by other work on the
    // machine; the median says how a disturbed one goes. A round's modes
    // run one after the other and meet the machine in much the same state,
    // so the median of each round's own difference to the store off is the
    // steadiest figure of the three.
    const double bestOff = Best(wall[kOff]), medianOff = Median(wall[kOff]);
    const double cpuOff = Median(cpu[kOff]), processOff = Median(process[kOff]);
    for (int mode = 0; mode < modeCount; ++mode) {
        const double best = Best(wall[mode]), median = Median(wall[mode]), c = Median(cpu[mode]);
        const double all = Median(process[mode]);
        std::printf(
            "  %-24s wall us/cycle best %5.0f (%+6.2f %%), median %5.0f (%+6.2f %%),"
            " paired %+6.2f %%; CPU us/cycle, station thread %4.0f (%+4.0f),"
            " all threads %4.0f (%+4.0f)\n",
            kModes[mode].name, best, 100 * (best - bestOff) / bestOff, median,
            100 * (median - medianOff) / medianOff, Median(Paired(wall[mode], wall[kOff])), c,
            c - cpuOff, all, all - processOff);
    }
    for (int mode = 0; mode < modeCount && rounds <= 30; ++mode) {
        std::printf("  %-24s rounds, wall us/cycle:", kModes[mode].name);
        for (double w : wall[mode]) std::printf(" %.0f", w);
        std::printf("\n");
    }
    MeasureHeartbeats(dir + "/mode" + std::to_string(kStation) + ".db", 200);
    return 0;
}
