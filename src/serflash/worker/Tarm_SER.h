#pragma once
// The bootloader worker: one thread that owns the port and carries out one job at a
// time (read blocks into a file, write a file in blocks, erase the external memory,
// read the protection word). The window starts jobs while the worker is idle and
// reads its progress fields; every shared field is atomic, the job file is guarded.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "BootPort.h"
#include "BootProtocol.h"

namespace sf {

enum class Job : int { Idle = 0, Erase = 4, Read = 5, Write = 6, Stop = 7, Protection = 10 };

// Results of the start operations.
inline constexpr int kStarted = 1;
inline constexpr int kBusy = -1;
inline constexpr int kFileError = -2;
// The file to write is empty or larger than its area: nothing is sent.
inline constexpr int kTooLarge = -3;

class Tarm_SER {
  public:
    struct Timing {
        int blockAnswerMs = 500;   // 50 polls of 10 ms for a block answer
        int ackSilenceMs = 11000;  // 1100 polls of 10 ms without a character
        int ackSettleMs = 10;      // no new character for this long ends an answer
        int retryPauseMs = 10;     // after a bad block answer
        int eraseEndMs = 30;       // after the erase answer
        // A block that keeps failing for this long ends its job with the error flag.
        int blockGiveUpMs = 10000;
    };

    explicit Tarm_SER(std::unique_ptr<BootPort> port);
    Tarm_SER(std::unique_ptr<BootPort> port, Timing timing);
    ~Tarm_SER();
    Tarm_SER(const Tarm_SER&) = delete;
    Tarm_SER& operator=(const Tarm_SER&) = delete;

    // Starts the thread, which opens the port as its first action. Once only.
    void start(const std::string& portName);

    int startRead(AreaId area, std::uint32_t length, const std::filesystem::path& file);
    // `size` receives the size of the file.
    int startWrite(AreaId area, const std::filesystem::path& file, std::uint32_t* size = nullptr);
    int startErase();
    int startProtectionQuery();
    void stopRequest();
    // Job idle and job file closed.
    void closeJob();

    const Timing& timing() const { return timing_; }

    // Shared fields, read by the window.
    Job job() const { return static_cast<Job>(job_.load()); }
    bool idle() const { return job() == Job::Idle; }
    // -1 before the first open attempt ended, then 1 (open) or 0 (failed).
    int portOpen() const { return portOpen_.load(); }
    std::uint32_t blocks() const { return blocks_.load(); }
    bool errorFlag() const { return error_.load(); }
    // True when the last job ended because a block kept failing.
    bool failed() const { return failed_.load(); }
    std::uint32_t firstAddress() const { return first_.load(); }
    std::uint32_t nextAddress() const { return next_.load(); }
    std::uint32_t lastAddress() const { return last_.load(); }
    std::int32_t protectionWord() const { return protection_.load(); }
    bool jobFileOpen() const;

    // Waits until the worker is idle or `timeoutMs` passed; true when idle.
    bool waitIdle(int timeoutMs) const;

  private:
    void run();
    void step(Job job);
    void readStep();
    void writeStep();
    void eraseStep();
    void protectionStep();
    void finish();
    // A failed exchange: error flag; the job ends once the block failed for too long.
    void blockFailed(std::uint32_t address);
    void blockDone();
    void setJob(Job job);
    // Makes `file` the job's file, closing the one before.
    void adoptJobFile(std::FILE* file);
    // Sets up the block range first..last of the selector with fresh counters and flags,
    // then starts `job`.
    void beginJob(Job job, std::uint8_t selector, std::uint32_t first, std::uint32_t last);
    bool sendRequest(const std::string& line);
    BlockAnswer receiveBlock();
    // After an answer that did not come in time: drops what still arrives until the line
    // stayed quiet for that answer's time-out (or `mostMs` passed), so that a late answer
    // is not taken for the answer to the next request.
    void settleLine(int quietMs, int mostMs);
    // Before a request: settles the line when the previous answer was missed.
    void settleAfterMiss();
    // The acknowledgement of the request just sent; a time-out marks the answer as missed.
    bool receiveAck();
    void pause(int ms);
    // Waits on the port for more characters, in slices so that the end of the program
    // is noticed; false on time-out.
    bool waitPort(int timeoutMs);

    std::unique_ptr<BootPort> port_;
    Timing timing_;
    std::string portName_;

    std::atomic<int> job_{0};
    std::atomic<int> portOpen_{-1};
    std::atomic<std::uint32_t> blocks_{0};
    std::atomic<bool> error_{false};
    std::atomic<bool> failed_{false};
    std::atomic<std::uint8_t> selector_{0};
    std::atomic<std::uint32_t> first_{0}, next_{0}, last_{0};
    std::atomic<std::int32_t> protection_{-1};

    mutable std::mutex fileMutex_;
    std::FILE* file_ = nullptr;

    // The block that is failing and since when (worker only).
    std::uint32_t failingAddress_ = 0;
    std::int64_t failingSinceMs_ = -1;
    // The answer to the last request did not come in time and may still arrive: a block
    // answer or an acknowledgement.
    enum class Missed { Nothing, DataBlock, Acknowledgement };
    Missed missed_ = Missed::Nothing;

    mutable std::mutex wakeMutex_;
    mutable std::condition_variable wake_;
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

}  // namespace sf
