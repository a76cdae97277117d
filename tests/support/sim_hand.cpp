#include "sim_hand.h"

#include <system_error>
#include <utility>

#include "suite_setup.h"

namespace fs = std::filesystem;

SimHand::SimHand(ZHand& hand, const SimHandOptions& options) : hand_(hand), dir_(options.prefix) {
    zhandsim::SimulatorOptions sim;
    sim.directory = dir_.path();
    sim.speed = options.speed;
    sim.pace = false;  // an instant peer
    sim.seed = options.seed;
    sim.minSpreadVelocity = options.minSpreadVelocity;
    sim.trace = options.trace != SimTrace::None;
    sim.traceSink = [this, all = options.trace == SimTrace::All](std::string_view line) {
        if (!all && !line.starts_with("<- ")) return;
        std::lock_guard lock(traceMutex_);
        trace_.emplace_back(line);
    };
    sim_ = std::make_unique<zhandsim::Simulator>(sim);
    std::string error;
    if (!sim_->Start(&error)) {
        problem_ = "the simulator does not start: " + error;
        return;
    }
    // The driver opens ./COM1 of the working directory.
    const fs::path previous = fs::current_path();
    fs::current_path(dir_.path());
    if (hand_.Initialize(1, options.priority) != 0) problem_ = "the hand does not open COM1";
    if (options.enter)
        dir_.Enter();
    else
        fs::current_path(previous);
}

SimHand::~SimHand() {
    sim_->Stop();
}

std::vector<std::string> SimHand::TakeCommands() {
    std::vector<std::string> commands;
    for (const std::string& line : TakeTrace())
        if (line.starts_with("<- ")) commands.push_back(line.substr(3));
    return commands;
}

std::vector<std::string> SimHand::TakeTrace() {
    std::lock_guard lock(traceMutex_);
    return std::exchange(trace_, {});
}

void SimHand::LineFaultAhead(zhandsim::Fault fault, int ahead) {
    fault.after = static_cast<int>(sim_->State().commands) + ahead;
    sim_->InjectFault(fault);
}

void SimHand::FaultOnMove(zhandsim::FaultKind kind, int motor, bool closing, int ahead, int at) {
    const zhandsim::MotorState state = sim_->State().motors[static_cast<std::size_t>(motor - 1)];
    zhandsim::Fault fault = MotionFault(kind, motor, at);
    fault.from = (closing ? state.closes : state.opens) + ahead;
    fault.once = true;
    sim_->InjectFault(fault);
}

void SimHand::LinkComHere() const {
    std::error_code error;
    if (fs::is_symlink(fs::symlink_status("COM1", error))) return;
    fs::create_symlink(sim_->LinkPath(), "COM1");
}

zhandsim::Fault MotionFault(zhandsim::FaultKind kind, int motor, int at) {
    zhandsim::Fault fault;
    fault.kind = kind;
    fault.motor = motor;
    fault.at = at;
    return fault;
}

void SimHandEnvironment::SetUp() {
    simHand_.emplace(hand_, options_);
    RequireForSuite(simHand_->Open(), simHand_->Problem());
    instance_ = &*simHand_;
}

void SimHandEnvironment::TearDown() {
    instance_ = nullptr;
    simHand_.reset();
}
