// The simulator served on a real pty, talked to by a bare raw-mode client:
// the link, framing, reopening, line rates seen through the master, the
// loaders, pacing, tracing and the hang-up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "raw_port.h"
#include "temp_dir.h"
#include "zhand_sim.h"

namespace zhandsim {
namespace {

using test::RawPort;
using namespace std::chrono_literals;

std::string LinkTarget(const std::filesystem::path& link) {
    std::error_code error;
    return std::filesystem::read_symlink(link, error).string();
}

std::vector<std::uint8_t> FileBytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

SimulatorOptions Options(int port = 1, int graceMs = 500, bool pace = false) {
    SimulatorOptions options;
    options.port = port;
    options.graceMs = graceMs;
    options.pace = pace;
    return options;
}

class SimOnPty : public ::testing::Test {
  protected:
    void Start(SimulatorOptions options = Options()) {
        options.directory = dir.path();
        if (options.speed == 1) options.speed = 100;
        sim = std::make_unique<Simulator>(options);
        std::string error;
        ASSERT_TRUE(sim->Start(&error)) << error;
        ASSERT_TRUE(port.Open(sim->LinkPath().string()));
    }

    TempDir dir{"zhand-sim-test"};
    std::unique_ptr<Simulator> sim;
    RawPort port;
};

TEST_F(SimOnPty, LinksTheDeviceAndRemovesTheLinkWhenStopped) {
    Start(Options(3));
    const std::filesystem::path link = dir.path() / "COM3";
    EXPECT_EQ(sim->LinkPath(), link);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(LinkTarget(link), sim->DevicePath());
    EXPECT_TRUE(sim->DevicePath().starts_with("/dev/pts/"));
    std::string error;
    EXPECT_FALSE(sim->Start(&error));  // a second start leaves the running one alone
    EXPECT_EQ(error, "already running");
    EXPECT_EQ(port.Exchange("PGET BAUD"), "PGET BAUD\r\n96\r\n=> ");
    port.Close();
    sim->Stop();
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

TEST_F(SimOnPty, ReplacesAStaleLinkButNeverAFile) {
    const std::filesystem::path link = dir.path() / "COM1";
    std::filesystem::create_symlink("/dev/pts/no-such-device", link);
    Start();
    EXPECT_EQ(LinkTarget(link), sim->DevicePath());
    port.Close();
    sim->Stop();

    const std::filesystem::path file = dir.path() / "COM2";
    std::ofstream(file) << "keep me";
    SimulatorOptions options = Options(2);
    options.directory = dir.path();
    Simulator other(options);
    std::string error;
    EXPECT_FALSE(other.Start(&error));
    EXPECT_NE(error.find("not a symbolic link"), std::string::npos) << error;
    std::string content;
    std::getline(std::ifstream(file), content);
    EXPECT_EQ(content, "keep me");
}

TEST_F(SimOnPty, EchoReplyPromptAndRealTimeFrames) {
    Start();
    EXPECT_EQ(port.Exchange(""), "\r\n=> ");
    EXPECT_EQ(port.Exchange("1FGET P"), "1FGET P\r\n0\r\n=> ");
    EXPECT_EQ(port.Exchange("XYZ"), "XYZ\r\nERR 1\r\n=> ");
    EXPECT_EQ(port.Exchange("GC"), "GC\r\n=> ");  // answered when the fingers are closed
    EXPECT_GE(sim->State().motors[0].position, 15100);
    EXPECT_EQ(port.Exchange("123FSET LCV 1 LCPG 0 LFV 0 LFS 1 LFAP 1 LFDP 0"),
              "123FSET LCV 1 LCPG 0 LFV 0 LFS 1 LFAP 1 LFDP 0\r\n=> ");
    port.Write("123LOOP\r");
    EXPECT_EQ(port.ReadCount(8, 2000), "123LOOP*");
    port.Write(std::string("C\x81\x81\x81", 4));  // three fingers opening
    const std::string frame = port.ReadCount(10, 2000);
    ASSERT_EQ(frame.size(), 10u);  // "*" and strain, position high, low per finger
    EXPECT_EQ(frame[0], '*');
    port.Write("a");
    EXPECT_EQ(port.ReadCount(1, 2000), "*");
    port.Write("\x03");
    EXPECT_EQ(port.ReadUntil("=> ", 2000), "\r\n=> ");
    EXPECT_EQ(sim->State().mode, Mode::Command);
}

TEST_F(SimOnPty, KeepsServingAcrossClosesAndReopens) {
    Start();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(port.Exchange("PGET BAUD"), "PGET BAUD\r\n96\r\n=> ");
        port.Close();
        ASSERT_TRUE(port.Open(sim->LinkPath().string()));
    }
}

TEST_F(SimOnPty, FloodWhileAMoveRunsIsSurvived) {
    Start();
    EXPECT_EQ(port.Exchange("1FSET MCV 1"), "1FSET MCV 1\r\n=> ");
    port.Write("1C\r");  // a second of real time at speed 100
    EXPECT_GT(port.Flood('A', 1 << 20), 0u);
    ASSERT_TRUE(sim->WaitFor([](const HandState& s) { return s.motors[0].position > 17000; }, 5s));
    // The echoes of the flood overflow the client's buffer, as on a wire
    // nobody reads; once they stop, byte 3 drops whatever line is left.
    EXPECT_FALSE(port.Drain(500).empty());
    EXPECT_EQ(port.Exchange("\x03"), "\r\n=> ");
    EXPECT_EQ(port.Exchange("PGET BAUD"), "PGET BAUD\r\n96\r\n=> ");
}

// Exclusive mode of the device, -1 while it cannot be opened (busy).
int Exclusive(const std::filesystem::path& link) {
    const int fd = open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    int exclusive = 0;
    ioctl(fd, TIOCGEXCL, &exclusive);
    close(fd);
    return exclusive;
}

TEST_F(SimOnPty, ExclusiveModeOfAProgramThatHasGoneIsCleared) {
    Start();
    port.Close();
    const int station = open(sim->LinkPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(station, 0);
    ASSERT_EQ(flock(station, LOCK_EX | LOCK_NB), 0);
    ASSERT_EQ(ioctl(station, TIOCEXCL), 0);
    std::this_thread::sleep_for(1200ms);
    EXPECT_NE(Exclusive(sim->LinkPath()), 0);  // kept while its holder is there
    close(station);                            // gone without clearing it
    int exclusive = -1;
    for (int i = 0; i < 300 && exclusive != 0; ++i) {
        std::this_thread::sleep_for(10ms);
        exclusive = Exclusive(sim->LinkPath());
    }
    EXPECT_EQ(exclusive, 0);
}

TEST_F(SimOnPty, HostAtAnotherRateGetsGarbage) {
    Start(Options(1, 50));
    ASSERT_TRUE(port.SetRate(19200));
    port.Write("1FGET P\r");
    std::string got = port.ReadCount(8, 5000);
    got += port.ReadFor(300);
    EXPECT_EQ(got.find("=> "), std::string::npos);
    EXPECT_EQ(got.size(), 8u);  // the garbled bytes echoed, nothing answered
    ASSERT_TRUE(port.SetRate(9600));
    EXPECT_EQ(port.Exchange("\x03"), "\r\n=> ");
}

TEST_F(SimOnPty, SetBaudAndResetSwitchTheLine) {
    Start();
    port.Write("PSET BAUD 384\r");
    EXPECT_EQ(port.ReadCount(13, 2000), "PSET BAUD 384");
    ASSERT_TRUE(port.SetRate(38400));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(port.Exchange(""), "\r\n=> ");
    EXPECT_EQ(sim->State().handBaud, 38400);
    EXPECT_EQ(port.Exchange("PGET BAUD"), "PGET BAUD\r\n384\r\n=> ");
    port.Purge();
    port.Write("RESET\r");
    EXPECT_EQ(port.ReadCount(5, 2000), "RESET");
    ASSERT_TRUE(port.SetRate(9600));
    EXPECT_EQ(port.ReadUntil("=> ", 2000), "\r\n" + std::string(Controller::kBanner) + "\r\n=> ");
    EXPECT_EQ(port.Exchange("PGET BAUD"), "PGET BAUD\r\n96\r\n=> ");
}

// Sends a byte and waits for its echo, as the loaders do.
bool SendEchoed(RawPort& port, char byte) {
    port.Write(std::string(1, byte));
    for (int i = 0; i < 100; ++i) {
        const std::string got = port.ReadCount(1, 2000);
        if (got.empty()) return false;
        if (got[0] == byte) return true;
    }
    return false;
}

TEST_F(SimOnPty, EepromLoaderAt4800And5908WritesTheImage) {
    Start();
    const std::string loader("\x02\x10\x00\x7E\xFF", 5);
    std::string image;
    for (int i = 0; i < 300; ++i) image += static_cast<char>((i * 7) & 0xFF);
    ASSERT_TRUE(port.SetRate(4800));
    port.Write(loader.substr(0, 1));  // the first byte has no echo
    for (char c : loader.substr(1)) ASSERT_TRUE(SendEchoed(port, c));
    ASSERT_TRUE(port.SetRate(5908));
    port.Purge();
    ASSERT_TRUE(SendEchoed(port, 'I'));
    for (char c : image) ASSERT_TRUE(SendEchoed(port, c));
    ASSERT_TRUE(port.SetRate(9600));
    const auto eeprom = sim->LoaderPath(LoaderFile::Eeprom);
    ASSERT_TRUE(sim->WaitFor([](const HandState& s) { return s.mode == Mode::Command; }, 2s));
    EXPECT_EQ(FileBytes(eeprom), std::vector<std::uint8_t>(image.begin(), image.end()));
    EXPECT_EQ(FileBytes(sim->LoaderPath(LoaderFile::BootLoader)),
              std::vector<std::uint8_t>(loader.begin(), loader.end()));
    EXPECT_EQ(sim->EepromImage(), FileBytes(eeprom));
    EXPECT_EQ(port.Exchange("RESET"), "RESET\r\n" + std::string(Controller::kBanner) + "\r\n=> ");
}

TEST_F(SimOnPty, FirmwareLoaderTakesRecordPackets) {
    Start();
    port.Write("X");
    EXPECT_EQ(port.ReadUntil(":", 3000), "X:");
    port.Write("\xFF");
    struct Record {
        unsigned address;
        std::string data;
    };
    const Record records[] = {
        {0x8000, "\x01\x02\x03\x04"}, {0x8004, std::string("\x00\xFF\x55", 3)}, {0xC000, ""}};
    for (const Record& r : records) {
        port.Write("\xFF");
        ASSERT_TRUE(SendEchoed(port, static_cast<char>(r.address & 0xFF)));
        ASSERT_TRUE(SendEchoed(port, static_cast<char>(r.address >> 8)));
        ASSERT_TRUE(SendEchoed(port, static_cast<char>(r.data.size())));
        port.Write("\xFF");
        for (char c : r.data) ASSERT_TRUE(SendEchoed(port, c));
    }
    // Any byte but FF where a packet starts ends the download. No purge
    // here: on a pty it would also drop the last marker not yet read.
    port.Write("\r");
    EXPECT_EQ(port.ReadUntil("=> ", 2000), "\r\n=> ");
    const std::vector<std::uint8_t> memory = FileBytes(sim->LoaderPath(LoaderFile::Firmware));
    ASSERT_EQ(memory.size(), 65536u);
    const std::vector<std::uint8_t> loaded(memory.begin() + 0x8000, memory.begin() + 0x8008);
    EXPECT_EQ(loaded, (std::vector<std::uint8_t>{1, 2, 3, 4, 0, 0xFF, 0x55, 0xFF}));
    EXPECT_EQ(memory[0x7FFF], 0xFF);
    EXPECT_EQ(sim->State().firmwarePackets, 3);
}

TEST_F(SimOnPty, PacedBytesTakeTheirTimeOnTheWire) {
    Start(Options(1, 500, true));
    ASSERT_TRUE(port.SetRate(9600));
    port.Exchange("");
    const auto start = std::chrono::steady_clock::now();
    const std::string list = port.Exchange("FLISTAV");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(list.ends_with("=> "));
    // ten bits a byte at 9600 baud, both ways: no faster than the wire
    EXPECT_GE(elapsed, std::chrono::microseconds(1041 * (list.size() + 1)));

    // a real-time update is answered the moment it is in, but its answer
    // still comes after the wire has carried all 17 bytes
    port.Exchange("123FSET LCV 1 LCPG 0 LFV 1 LFS 0 LFAP 1 LFDP 1");
    port.Write("123LOOP\r");
    ASSERT_EQ(port.ReadCount(8, 2000), "123LOOP*");
    for (int i = 0; i < 3; ++i) {
        const auto sent = std::chrono::steady_clock::now();
        port.Write(std::string("C\x10\x10\x10", 4));
        ASSERT_EQ(port.ReadCount(13, 2000).size(), 13u);
        EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::microseconds(1041 * 17));
    }
}

TEST_F(SimOnPty, TraceShowsCommandsAndReplies) {
    std::vector<std::string> lines;
    std::mutex mutex;
    SimulatorOptions options = Options();
    options.trace = true;
    options.traceSink = [&](std::string_view text) {
        std::lock_guard lock(mutex);
        lines.emplace_back(text);
    };
    Start(options);
    port.Exchange("1FGET MOV");
    std::lock_guard lock(mutex);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "<- 1FGET MOV"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "-> 100"), lines.end());
}

TEST_F(SimOnPty, HangupClosesTheLineAndOffersANewOne) {
    SimulatorOptions options = Options();
    options.faults = {Fault{.kind = FaultKind::Hangup, .after = 1, .downMs = 500}};
    Start(options);
    const std::string first = sim->DevicePath();
    EXPECT_EQ(port.Exchange("T"), "T\r\n=> ");
    port.Write("T\r");
    EXPECT_TRUE(port.HungUp(2000));
    ASSERT_TRUE(sim->WaitFor([](const HandState& s) { return s.hangups == 1; }, 2s));
    // While the line is down its link leads nowhere: the old pty's number may
    // already belong to someone else's new one.
    if (!sim->State().lineUp) {
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(sim->LinkPath())));
    }
    ASSERT_TRUE(sim->WaitFor([](const HandState& s) { return s.hangups == 1 && s.lineUp; }, 2s));
    EXPECT_NE(sim->DevicePath(), first);  // the old device is still held open here
    EXPECT_EQ(LinkTarget(sim->LinkPath()), sim->DevicePath());
    ASSERT_TRUE(port.Open(sim->LinkPath().string()));
    EXPECT_EQ(port.Exchange("PGET BAUD"), "PGET BAUD\r\n96\r\n=> ");
}

TEST_F(SimOnPty, FaultsAndSpeedChangeWhileRunning) {
    Start();
    sim->InjectFault(Fault{.kind = FaultKind::JamOpen, .motor = 2, .at = 1234});
    port.Exchange("GC");
    EXPECT_EQ(port.Exchange("2FGET P"), "2FGET P\r\n1234\r\n=> ");
    sim->ClearFaults();
    sim->SetSpeed(1000);
    port.Exchange("GO");
    port.Exchange("GC");
    EXPECT_GE(sim->State().motors[1].position, 15100);
    EXPECT_EQ(sim->Parameter(4, "MCV"), 50);
}

}  // namespace
}  // namespace zhandsim
