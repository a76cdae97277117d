#include "framework_fixture.h"

#include <filesystem>

#include "suite_setup.h"

using namespace shell;

namespace fs = std::filesystem;

namespace {

PtyPeer* peer = nullptr;

class PeerEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        peer = new PtyPeer({.holdHostEnd = true});
        // Every command gets an empty answer until a test sets its own.
        peer->AnswerCommands([](const std::string&) { return std::optional<std::string>(""); });
        home.emplace(TempDir::Entered("zhand-framework"));
        fs::create_symlink(peer->SlavePath(), "COM1");
        RequireForSuite(ProgramHand().Initialize(1, 15) == 0, "the hand does not open COM1");
        // A silent hand fails a read after a fifth of a second.
        ProgramHand().SetTimeouts(0, 1, 200, 1, 200);
    }
    void TearDown() override {
        home.reset();
        delete peer;  // the program's hand sees the line hang up, and sends nothing more
        peer = nullptr;
    }
    std::optional<TempDir> home;
};

[[maybe_unused]] const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new PeerEnvironment);

}  // namespace

PtyPeer& Peer() {
    return *peer;
}

void Framework::SetUp() {
    runDir.emplace(TempDir::Entered("zhand-framework-run"));
    dir = runDir->str();
    store = dir + "/results.db";
    results::JournalOptions options;
    options.target = store;
    options.station = "bench-1";
    options.software = "test";
    journal = std::make_unique<results::Journal>(options);
    ASSERT_TRUE(journal->Open());
    NewStation();
    answers = std::make_shared<AnswerScript>();
    ScriptHand();
    Peer().AnswerCommands(
        [a = answers](const std::string& c) { return std::optional<std::string>(a->Next(c)); });
    Peer().TakeCommands();
}

void Framework::ScriptHand() {
    for (const char* motor : {"1", "2", "3", "S"}) {
        ClosesTo(motor, std::string(motor) == "S" ? 3100 : 16000);
        answers->Set(std::string(motor) + "FGET MOV", {"50"});
    }
    answers->Set("GFGET SG", {"100 200 300"});
    answers->Set("PGET TEMP", {"250"});
}

void Framework::ClosesTo(const std::string& motor, int closed) {
    answers->Set(motor + "FGET P", {std::to_string(closed), "0"});
}

void Framework::TearDown() {
    context.reset();
    journal.reset();
    runDir.reset();
}

void Framework::NewStation() {
    context = std::make_unique<TestStation>(journal.get());
    station = &context->station;
    station->clock.UseFake(kFrameworkStart, kFrameworkStartTick);
    station->console.UseKeyScript("");
    RegisterTests(*station);
}

int Framework::Run(TestProc proc, int slot) {
    StdoutCapture capture;
    const int result = proc(*station, slot);
    screen = capture.Take();
    return result;
}
