// Tarm_SER and the automatic update sequence against the bootloader simulator on a
// pseudo-terminal (in-process, without wire pacing so that whole areas go by quickly).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BootServer.h"
#include "PosixBootPort.h"
#include "Tarm_SER.h"
#include "UpdateSequence.h"

namespace sf {
namespace {

namespace fs = std::filesystem;

Tarm_SER::Timing FastTiming() {
    Tarm_SER::Timing t;
    t.ackSilenceMs = 400;
    t.blockGiveUpMs = 1500;
    return t;
}

class WorkerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        dir = fs::temp_directory_path() /
              ("serflash-worker-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
               std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        worker.reset();
        stop = true;
        if (server.joinable()) server.join();
        fs::remove_all(dir);
    }
    // Starts the device and the worker on the pseudo-terminal.
    void start(bool isProtected = false, bootsim::FaultPlan fault = {},
               bootsim::Timing timing = {0, 1, 20, 800}) {
        device = std::make_unique<bootsim::BootDevice>(isProtected, timing);
        device->setFault(fault);
        server = std::thread([this] {
            bootsim::ServerOptions unpaced;
            unpaced.baud = 0;
            bootsim::ServeBoot(pty.master(), *device, unpaced, stop);
        });
        worker = std::make_unique<Tarm_SER>(std::make_unique<PosixBootPort>(), FastTiming());
        worker->start(pty.path());
        for (int i = 0; i < 200 && worker->portOpen() < 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(worker->portOpen(), 1);
    }
    fs::path file(const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return dir / name;
    }
    static std::string Bytes(std::size_t n, int seed = 1) {
        std::string s(n, '\0');
        for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 31 + seed);
        return s;
    }
    std::string memory(std::uint32_t address, std::size_t n) const {
        return std::string(device->program().begin() + address,
                           device->program().begin() + address + n);
    }
    static std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Request headers (selector, address, command) seen by the device.
    std::vector<std::string> headers() const {
        std::vector<std::string> out;
        for (const auto& r : device->requests()) out.push_back(r.substr(0, 10));
        return out;
    }

    bootsim::Pty pty;
    std::unique_ptr<bootsim::BootDevice> device;
    std::atomic<bool> stop{false};
    std::thread server;
    std::unique_ptr<Tarm_SER> worker;
    fs::path dir;
};

TEST_F(WorkerTest, WritesTwoBlocksForTwoHundredAndTwoHundredFiftySixBytes) {
    start();
    for (std::size_t size : {256u, 200u}) {
        const std::string data = Bytes(size, static_cast<int>(size));
        std::uint32_t reported = 0;
        ASSERT_EQ(worker->startWrite(AreaId::Project, file("bank.bin", data), &reported), kStarted);
        EXPECT_EQ(reported, size);
        ASSERT_TRUE(worker->waitIdle(5000));
        EXPECT_EQ(headers(), (std::vector<std::string>{"0002400002", "0002408002"}));
        EXPECT_EQ(worker->blocks(), 2u);
        EXPECT_FALSE(worker->errorFlag());
        EXPECT_EQ(memory(0x024000, size), data);
        EXPECT_EQ(memory(0x024000 + size, 256 - size), std::string(256 - size, '\0'));
        EXPECT_FALSE(worker->jobFileOpen());
        device->clearRequests();
    }
}

TEST_F(WorkerTest, ReadsWholeAreaOrTheGivenLengthInBlocks) {
    start();
    const std::string firmware = Bytes(131072, 5);
    std::copy(firmware.begin(), firmware.end(), device->program().begin() + 0x4000);

    ASSERT_EQ(worker->startRead(AreaId::Firmware, 0, dir / "all.b79"), kStarted);
    ASSERT_TRUE(worker->waitIdle(60000));
    ASSERT_EQ(device->requests().size(), 1024u);
    EXPECT_EQ(device->requests().front(), "00004000030080");
    EXPECT_EQ(device->requests().back(), "00023F80030080");
    EXPECT_EQ(Read(dir / "all.b79"), firmware);
    EXPECT_EQ(worker->blocks(), 1024u);

    device->clearRequests();
    ASSERT_EQ(worker->startRead(AreaId::Firmware, 300, dir / "part.b79"), kStarted);
    ASSERT_TRUE(worker->waitIdle(5000));
    EXPECT_EQ(device->requests().size(), 3u);
    EXPECT_EQ(Read(dir / "part.b79"), firmware.substr(0, 384));
}

// One faulty answer: the error flag is set, the same block is asked again and the job
// ends with the right data.
TEST_F(WorkerTest, FaultyAnswerIsRetried) {
    struct Case {
        const char* fault;
        bool write;
    };
    const Case cases[] = {
        {"badcheck,1,1", false}, {"lowercase,1,1", false}, {"truncated,1,1", false},
        {"silent,1,1", false},   {"late,1,1", false},      {"okwrongplace,1,1", true},
        {"refuse,1,1", true},    {"silent,1,1", true},     {"truncated,1,1", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + (c.write ? " write" : " read"));
        TearDown();
        stop = false;
        SetUp();
        start(false, bootsim::ParseFaultPlan(c.fault));
        const std::string data = Bytes(384, 9);
        if (c.write) {
            ASSERT_EQ(worker->startWrite(AreaId::Project, file("bank.bin", data)), kStarted);
        } else {
            std::copy(data.begin(), data.end(), device->program().begin() + 0x24000);
            ASSERT_EQ(worker->startRead(AreaId::Project, 384, dir / "r.b79"), kStarted);
        }
        ASSERT_TRUE(worker->waitIdle(10000));
        EXPECT_TRUE(worker->errorFlag());
        EXPECT_FALSE(worker->failed());
        EXPECT_EQ(worker->blocks(), 3u);
        const auto h = headers();
        ASSERT_EQ(h.size(), 4u);
        EXPECT_EQ(h[1], h[2]);  // the second block twice
        if (c.write) {
            EXPECT_EQ(memory(0x24000, 384), data);
        } else {
            EXPECT_EQ(Read(dir / "r.b79"), data);
        }
    }
}

// An acknowledgement that comes a little after its time-out (11.5 s against 11 s on the
// device, here scaled down) must not be taken for the answer to the block sent next:
// the last block is then refused, once or for good. The job ends good only when the
// device holds the whole file.
TEST_F(WorkerTest, LateAcknowledgementIsNotTakenForTheNextBlock) {
    struct Case {
        const char* refusal;
        bool good;
    };
    const Case cases[] = {{"refuse,1,3", true}, {"refuse,0,3", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal);
        TearDown();
        stop = false;
        SetUp();
        // Answers: 0 first block, 1 second block (late), 2 its resend, 3 the third block.
        // The device takes 20 ms per block, so that the resend's own "O.K." follows the
        // late one after the worker has moved on.
        const int ackSilenceMs = FastTiming().ackSilenceMs;
        start(false, bootsim::ParseFaultPlan("late,1,1"),
              bootsim::Timing{0, 20, 20, ackSilenceMs + ackSilenceMs / 4});
        device->addFault(bootsim::ParseFaultPlan(c.refusal));
        const std::string data = Bytes(384, 3);
        ASSERT_EQ(worker->startWrite(AreaId::Project, file("bank.bin", data)), kStarted);
        ASSERT_TRUE(worker->waitIdle(15000));
        EXPECT_TRUE(worker->errorFlag());
        EXPECT_EQ(worker->failed(), !c.good);
        if (!worker->failed()) {
            EXPECT_EQ(memory(0x24000, 384), data);
        }
        if (c.good) {
            EXPECT_EQ(worker->blocks(), 3u);
        }
        const auto h = headers();
        ASSERT_GE(h.size(), 4u);
        EXPECT_EQ(h[1], h[2]);  // the late block once more, then the third
        EXPECT_EQ(h[3], "0002410002");
    }
}

TEST_F(WorkerTest, BlockThatKeepsFailingEndsTheJobWithTheErrorFlag) {
    for (const bool write : {false, true}) {
        SCOPED_TRACE(write ? "write" : "read");
        TearDown();
        stop = false;
        SetUp();
        start(false, bootsim::ParseFaultPlan(write ? "refuse,0,1" : "badcheck,0,1"));
        const std::string data = Bytes(384);
        const int started = write ? worker->startWrite(AreaId::Project, file("bank.bin", data))
                                  : worker->startRead(AreaId::Project, 384, dir / "r.b79");
        ASSERT_EQ(started, kStarted);
        ASSERT_TRUE(worker->waitIdle(10000));
        EXPECT_TRUE(worker->failed());
        EXPECT_TRUE(worker->errorFlag());
        EXPECT_EQ(worker->blocks(), 1u);
        EXPECT_FALSE(worker->jobFileOpen());
    }
}

TEST_F(WorkerTest, StopDuringReadLeavesTheFileOpenUntilClosed) {
    start();
    ASSERT_EQ(worker->startRead(AreaId::Firmware, 0, dir / "r.b79"), kStarted);
    while (worker->blocks() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    worker->stopRequest();
    ASSERT_TRUE(worker->waitIdle(2000));
    EXPECT_TRUE(worker->jobFileOpen());
    EXPECT_LT(worker->blocks(), 1024u);
    EXPECT_EQ(worker->startRead(AreaId::Firmware, 0, dir / "next.b79"), kStarted);
    worker->stopRequest();
    ASSERT_TRUE(worker->waitIdle(2000));
    worker->closeJob();
    EXPECT_FALSE(worker->jobFileOpen());
    EXPECT_EQ(fs::file_size(dir / "r.b79") % 128, 0u);
    EXPECT_LT(fs::file_size(dir / "r.b79"), 131072u);
}

TEST_F(WorkerTest, ProtectionWord) {
    start(true);
    ASSERT_EQ(worker->startProtectionQuery(), kStarted);
    ASSERT_TRUE(worker->waitIdle(2000));
    EXPECT_EQ(worker->protectionWord(), static_cast<std::int32_t>(bootsim::kProtectedWord));
    EXPECT_FALSE(IsUnprotected(worker->protectionWord()));
    EXPECT_EQ(device->requests().back(), "0003F000030080");
}

TEST_F(WorkerTest, ProtectionWordOfAnUnprotectedDeviceAndOfASilentOne) {
    start(false, bootsim::ParseFaultPlan("silent,1,1"));
    ASSERT_EQ(worker->startProtectionQuery(), kStarted);
    ASSERT_TRUE(worker->waitIdle(2000));
    EXPECT_TRUE(IsUnprotected(worker->protectionWord()));
    ASSERT_EQ(worker->startProtectionQuery(), kStarted);
    ASSERT_TRUE(worker->waitIdle(2000));
    EXPECT_EQ(worker->protectionWord(), -1);
    EXPECT_TRUE(worker->errorFlag());
}

TEST_F(WorkerTest, RefusesFilesLargerThanTheirAreaAndBusyStarts) {
    start();
    EXPECT_EQ(worker->startWrite(AreaId::Firmware, file("big.sim", Bytes(131073))), kTooLarge);
    EXPECT_EQ(worker->startWrite(AreaId::Project, file("empty.bin", "")), kTooLarge);
    EXPECT_EQ(worker->startWrite(AreaId::Firmware, dir / "missing.sim"), kFileError);
    EXPECT_EQ(worker->startRead(AreaId::Firmware, 0, dir / "no" / "such" / "dir.b79"), kFileError);
    EXPECT_TRUE(worker->idle());
    EXPECT_TRUE(device->requests().empty());

    ASSERT_EQ(worker->startRead(AreaId::Firmware, 0, dir / "r.b79"), kStarted);
    EXPECT_EQ(worker->startProtectionQuery(), kBusy);
    EXPECT_EQ(worker->startErase(), kBusy);
    worker->stopRequest();
    ASSERT_TRUE(worker->waitIdle(2000));
}

TEST_F(WorkerTest, EraseOnceWhateverTheAnswer) {
    start(false, bootsim::ParseFaultPlan("refuse,1,1"));
    device->external()[0x100] = 0x12;
    ASSERT_EQ(worker->startErase(), kStarted);
    ASSERT_TRUE(worker->waitIdle(3000));
    EXPECT_FALSE(worker->errorFlag());
    EXPECT_EQ(device->external()[0x100], 0xFF);
    ASSERT_EQ(worker->startErase(), kStarted);
    ASSERT_TRUE(worker->waitIdle(3000));
    EXPECT_TRUE(worker->errorFlag());
    EXPECT_EQ(device->requests().back(), "01000000040000");
    EXPECT_EQ(device->requests().size(), 2u);
}

// The host of the sequence as a trace: each status (init, firmware and project line),
// each wait, each job followed and each restart of the progress.
class TraceHost : public UpdateHost {
  public:
    explicit TraceHost(Tarm_SER& worker) : worker_(worker) {}
    void statusChanged(const UpdateStatus& s) override {
        trace.push_back(Name(s.init) + " " + Name(s.firmware) + " " + Name(s.project));
    }
    void progressRestarts() override { trace.push_back("progress 0"); }
    // The 10 ms polls for the protection answer are as many as the device takes: left out.
    // The other waits are kept in the trace and go by in 10 ms.
    void wait(int ms) override {
        if (ms != 10) trace.push_back("wait " + std::to_string(ms));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    void followJob() override {
        trace.push_back("follow");
        EXPECT_TRUE(worker_.waitIdle(30000));
    }
    bool aborted() const override { return false; }

    std::vector<std::string> trace;

  private:
    static std::string Name(UpdateState state) {
        static constexpr const char* kNames[] = {
            "NotUsed", "Waiting",     "Ok",    "DeviceNotFound", "Protected",
            "Writing", "ReadingBack", "Error", "ErrorAfterRead", "FileNotFound"};
        return kNames[static_cast<int>(state)];
    }
    Tarm_SER& worker_;
};

TEST_F(WorkerTest, UpdateSequenceStepsOnTheStatusLines) {
    struct Case {
        const char* name;
        bool isProtected;
        const char* fault;                // answer 0 is the protection word's
        std::vector<std::string> orders;  // the four order words and the firmware file
        std::vector<std::string> trace;
    };
    const Case cases[] = {
        {"firmware and project, both read back",
         false,
         "",
         {"FW", "FR", "PW", "PR", "fw.sim"},
         {"Waiting Waiting Waiting",
          "wait 1200",
          "Ok Waiting Waiting",
          "wait 500",
          "Ok Writing Waiting",
          "follow",
          "wait 500",
          "progress 0",
          "Ok ReadingBack Waiting",
          "follow",
          "Ok Ok Waiting",
          "wait 500",
          "progress 0",
          "Ok Ok Writing",
          "follow",
          "wait 500",
          "progress 0",
          "Ok Ok ReadingBack",
          "follow",
          "Ok Ok Ok",
          "wait 500"}},
        // The second block is refused for good: the project is left alone.
        {"refused block",
         false,
         "refuse,0,2",
         {"FW", "FR", "PW", "PR", "fw.sim"},
         {"Waiting Waiting Waiting", "wait 1200", "Ok Waiting Waiting", "wait 500",
          "Ok Writing Waiting", "follow", "wait 500", "Ok Error Waiting", "wait 500", "wait 500"}},
        {"read back differs",
         false,
         "forget,1,3",
         {"FW", "FR", "NO", "NO", "fw.sim"},
         {"Waiting Waiting NotUsed", "wait 1200", "Ok Waiting NotUsed", "wait 500",
          "Ok Writing NotUsed", "follow", "wait 500", "progress 0", "Ok ReadingBack NotUsed",
          "follow", "Ok ErrorAfterRead NotUsed", "wait 500", "wait 500"}},
        {"firmware file missing",
         false,
         "",
         {"FW", "NO", "PW", "PR", "missing.sim"},
         {"Waiting Waiting Waiting", "wait 1200", "Ok Waiting Waiting", "wait 500",
          "Ok FileNotFound Waiting", "wait 500", "wait 500"}},
        {"protected device",
         true,
         "",
         {"FW", "FR", "PW", "PR", "fw.sim"},
         {"Waiting Waiting Waiting", "wait 1200", "Protected Protected Protected"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        stop = false;
        SetUp();
        start(c.isProtected, bootsim::ParseFaultPlan(c.fault));
        const std::string firmware = Bytes(1000, 4), bank = Bytes(300, 7);
        file("fw.sim", firmware);
        file("bank.bin", bank);
        std::vector<std::string> args{pty.path()};
        args.insert(args.end(), c.orders.begin(), c.orders.end() - 1);
        args.push_back((dir / c.orders.back()).string());
        args.push_back(dir.string() + "/");
        const Orders orders = ParseOrders(args);
        TraceHost host(*worker);
        UpdateSequence sequence(orders, *worker, host);
        sequence.run();
        EXPECT_EQ(host.trace, c.trace);
        const bool good =
            sequence.status() == UpdateStatus{UpdateState::Ok, UpdateState::Ok, UpdateState::Ok};
        if (good) {
            EXPECT_EQ(memory(0x4000, firmware.size()), firmware);
            EXPECT_EQ(memory(0x24000, bank.size()), bank);
        }
        // The read-back files go, whatever the comparison found.
        for (const auto& entry : fs::directory_iterator(dir))
            EXPECT_NE(entry.path().extension(), ".b79") << entry.path();
    }
}

TEST(UpdateSequence, PortThatCannotBeOpened) {
    Tarm_SER worker(std::make_unique<PosixBootPort>());
    TraceHost host(worker);
    Orders orders;
    orders.port = "/nonexistent/serflash-port";
    orders.writeProject = true;
    UpdateSequence(orders, worker, host).run();
    EXPECT_EQ(host.trace, (std::vector<std::string>{"Waiting NotUsed Waiting", "wait 1200",
                                                    "DeviceNotFound NotUsed Waiting"}));
}

TEST(WorkerPort, PortThatCannotBeOpened) {
    Tarm_SER worker(std::make_unique<PosixBootPort>());
    worker.start("/nonexistent/serflash-port");
    for (int i = 0; i < 200 && worker.portOpen() < 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(worker.portOpen(), 0);
    ASSERT_EQ(worker.startProtectionQuery(), kStarted);
    ASSERT_TRUE(worker.waitIdle(1000));
    EXPECT_EQ(worker.protectionWord(), -1);
    EXPECT_EQ(DevicePathOf("COM3"), "/dev/ttyS2");
    EXPECT_EQ(DevicePathOf("/dev/ttyUSB0"), "/dev/ttyUSB0");
}

}  // namespace
}  // namespace sf
