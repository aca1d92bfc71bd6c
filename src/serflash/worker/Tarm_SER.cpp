/*
 * Carries out one bootloader job at a time on a thread that sleeps while job_ is 0. A start
 * function checks for idle, prepares the file and block range and then publishes the job. The
 * worker advances it by one exchange per step, repeating a failed block, until finish sets the job
 * back to idle. wakeMutex_ covers the changes of job_ and quit_ that sleepers wait for, and
 * fileMutex_ covers the job file, which both threads may close. Jobs need start to have been
 * called, since it creates the thread and opens the port.
 */
#include "Tarm_SER.h"

#include <chrono>
#include <system_error>

namespace sf {
namespace {

// The steady clock keeps time-outs right when the system time is changed.
std::int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Longest single wait on the port, so that the join in the destructor does not have to sit out an
// 11 s acknowledgement time-out.
constexpr int kQuitSliceMs = 50;
// An acknowledgement is whole once a line end comes after its 7th character.
constexpr std::size_t kAckLineEndAfter = 7;

}  // namespace

Tarm_SER::Tarm_SER(std::unique_ptr<BootPort> port) : Tarm_SER(std::move(port), Timing{}) {}

Tarm_SER::Tarm_SER(std::unique_ptr<BootPort> port, Timing timing)
    : port_(std::move(port)), timing_(timing) {}

Tarm_SER::~Tarm_SER() {
    {
        // Set under the lock: otherwise the worker could test quit_, miss the notification and
        // then sleep for good.
        std::lock_guard lock(wakeMutex_);
        quit_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(fileMutex_);
    if (file_) std::fclose(file_);
}

void Tarm_SER::start(const std::string& portName) {
    if (thread_.joinable()) return;
    // Set before the thread exists, so the worker can read it without a lock.
    portName_ = portName;
    thread_ = std::thread([this] { run(); });
}

void Tarm_SER::setJob(Job job) {
    {
        std::lock_guard lock(wakeMutex_);
        job_ = static_cast<int>(job);
    }
    wake_.notify_all();
}

bool Tarm_SER::waitIdle(int timeoutMs) const {
    std::unique_lock lock(wakeMutex_);
    return wake_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [this] { return job_.load() == 0; });
}

bool Tarm_SER::jobFileOpen() const {
    std::lock_guard lock(fileMutex_);
    return file_ != nullptr;
}

int Tarm_SER::startRead(AreaId id, std::uint32_t length, const std::filesystem::path& file) {
    if (!idle()) return kBusy;
    const Area& area = AreaOf(id);
    std::FILE* f = std::fopen(file.string().c_str(), "wb");
    if (!f) return kFileError;
    adoptJobFile(f);
    // The last address is inclusive and a length of 0 means the whole area. Steps read whole
    // blocks, so a length of 200 takes two blocks and leaves 256 bytes in the file.
    beginJob(Job::Read, static_cast<std::uint8_t>(area.selector), area.first,
             length != 0 ? area.first + length - 1 : area.last);
    return kStarted;
}

int Tarm_SER::startWrite(AreaId id, const std::filesystem::path& file, std::uint32_t* size) {
    if (!idle()) return kBusy;
    const Area& area = AreaOf(id);
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(file, ec);
    if (ec) return kFileError;
    // Reported before the size check, so the caller also learns the size of a file that is
    // refused.
    if (size) *size = static_cast<std::uint32_t>(bytes);
    // Writing past the area would overwrite the next one (the project area or the
    // protection block): refused before anything is sent.
    if (bytes == 0 || bytes > area.size()) return kTooLarge;
    std::FILE* f = std::fopen(file.string().c_str(), "rb");
    if (!f) return kFileError;
    adoptJobFile(f);
    // 300 bytes at 0x004000 give the last address 0x00412B and three blocks, at 0x004000, 0x004080
    // and 0x004100.
    beginJob(Job::Write, static_cast<std::uint8_t>(area.selector), area.first,
             area.first + static_cast<std::uint32_t>(bytes) - 1);
    return kStarted;
}

int Tarm_SER::startErase() {
    if (!idle()) return kBusy;
    beginJob(Job::Erase, static_cast<std::uint8_t>(Selector::External), 0, 0);
    return kStarted;
}

int Tarm_SER::startProtectionQuery() {
    if (!idle()) return kBusy;
    const Area& area = AreaOf(AreaId::Protection);
    // Forgets the word of an earlier query: a query that fails leaves -1, which IsUnprotected does
    // not accept.
    protection_ = -1;
    beginJob(Job::Protection, static_cast<std::uint8_t>(area.selector), area.first, area.last);
    return kStarted;
}

void Tarm_SER::adoptJobFile(std::FILE* file) {
    std::lock_guard lock(fileMutex_);
    if (file_) std::fclose(file_);
    file_ = file;
}

void Tarm_SER::beginJob(Job job, std::uint8_t selector, std::uint32_t first, std::uint32_t last) {
    selector_ = selector;
    first_ = first;
    last_ = last;
    next_ = first;
    blocks_ = 0;
    error_ = false;
    failed_ = false;
    failingSinceMs_ = -1;
    // Must come last: from here on the worker may read the range and counters set above.
    setJob(job);
}

void Tarm_SER::stopRequest() {
    setJob(Job::Stop);
}

void Tarm_SER::closeJob() {
    // Idle comes before closing: a read or write step still under way then finds the job changed
    // or file_ null and leaves without touching the file.
    setJob(Job::Idle);
    std::lock_guard lock(fileMutex_);
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

void Tarm_SER::run() {
    // The port is tried once. After a failure the thread lives on, and step ends each job with the
    // error flags, so a waiting caller is still released.
    portOpen_ = port_->open(portName_) ? 1 : 0;
    for (;;) {
        Job job;
        {
            std::unique_lock lock(wakeMutex_);
            // Idle costs nothing: the window's start wakes the worker.
            wake_.wait(lock, [this] { return quit_.load() || job_.load() != 0; });
            if (quit_) return;
            job = static_cast<Job>(job_.load());
        }
        // Runs without wakeMutex_, so the window can stop or close the job during a long exchange.
        step(job);
    }
}

void Tarm_SER::step(Job job) {
    // Stop passes even without a port, so that stopping does not raise the error flags.
    if (portOpen_ != 1 && job != Job::Stop) {
        // Without a port every exchange fails at once.
        error_ = true;
        failed_ = true;
        finish();
        return;
    }
    switch (job) {
        case Job::Read:
            readStep();
            break;
        case Job::Write:
            writeStep();
            break;
        case Job::Erase:
            eraseStep();
            break;
        case Job::Protection:
            protectionStep();
            break;
        case Job::Stop:
            // The job file stays open after a stop; closeJob, the next adopted file or the
            // destructor closes it.
            setJob(Job::Idle);
            break;
        case Job::Idle:
            break;
    }
}

void Tarm_SER::finish() {
    // The exchange below sets idle only if job_ still holds this value. A stop that arrives in
    // between is thus kept and handled by the next step.
    int expected = job_.load();
    if (expected == 0) return;
    {
        std::lock_guard lock(fileMutex_);
        // The file is closed before the job turns idle, so a caller that waited for the job to end
        // can read the complete file.
        if (job_.load() != static_cast<int>(Job::Stop) && file_) {
            std::fclose(file_);
            file_ = nullptr;
        }
    }
    {
        std::lock_guard lock(wakeMutex_);
        job_.compare_exchange_strong(expected, 0);
    }
    wake_.notify_all();
}

void Tarm_SER::pause(int ms) {
    std::unique_lock lock(wakeMutex_);
    // Waits on the condition instead of sleeping, so the destructor can cut the pause short. A new
    // job does not end it, as only quit_ is tested.
    wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return quit_.load(); });
}

bool Tarm_SER::waitPort(int timeoutMs) {
    const std::int64_t end = NowMs() + timeoutMs;
    for (;;) {
        if (quit_) return false;
        const std::int64_t left = end - NowMs();
        if (left <= 0) return false;
        // A wait of 120 ms is cut into slices of about 50, 50 and 20 ms, with quit_ looked at
        // before each.
        if (port_->waitForMore(static_cast<int>(left < kQuitSliceMs ? left : kQuitSliceMs)))
            return true;
    }
}

bool Tarm_SER::sendRequest(const std::string& line) {
    // Drops what has already arrived, so it is not read as this request's answer. It cannot drop
    // an answer still on its way; settleAfterMiss deals with that.
    port_->purge();
    return port_->write(line);
}

BlockAnswer Tarm_SER::receiveBlock() {
    BlockAnswer answer;
    // One limit for the whole answer: arriving characters do not extend it.
    const std::int64_t end = NowMs() + timing_.blockAnswerMs;
    while (port_->waiting() < kBlockAnswerMin) {
        const std::int64_t left = end - NowMs();
        if (left <= 0 || !waitPort(static_cast<int>(left))) break;
    }
    // Counted again because the last characters may have reached the buffer just before a wait
    // that then timed out.
    const bool missed = port_->waiting() < kBlockAnswerMin;
    if (missed) missed_ = Missed::DataBlock;
    if (!missed) answer = DecodeBlockAnswer(port_->read(kBlockAnswerMax));
    // Empties the buffer of a partial answer or of characters beyond the maximum.
    port_->read(static_cast<std::size_t>(-1));
    return answer;
}

void Tarm_SER::settleLine(int quietMs, int mostMs) {
    const std::int64_t end = NowMs() + mostMs;
    port_->read(static_cast<std::size_t>(-1));
    while (NowMs() < end && waitPort(quietMs)) port_->read(static_cast<std::size_t>(-1));
    // Cleared even if the line never became quiet, so one miss is settled once and the job can go
    // on.
    missed_ = Missed::Nothing;
}

void Tarm_SER::settleAfterMiss() {
    // A late block answer comes within a few of its time-outs. An acknowledgement may
    // come long after its time-out (a slow flash page or erase): the line has to stay
    // quiet for a whole acknowledgement time-out, or the late "O.K." of one request
    // would be taken for the answer to the next one and a refused block counted as
    // written.
    constexpr int kBlockMostMs = 3000;
    switch (missed_) {
        case Missed::DataBlock:
            settleLine(timing_.blockAnswerMs, kBlockMostMs);
            break;
        case Missed::Acknowledgement:
            // With the default timing the line must be quiet for 11 s, and no further wait begins
            // once 22 s have passed.
            settleLine(timing_.ackSilenceMs, 2 * timing_.ackSilenceMs);
            break;
        case Missed::Nothing:
            break;
    }
}

bool Tarm_SER::receiveAck() {
    // The long time-out applies only to the first character; after it the short settle time rules.
    // A line end among the first seven characters does not complete the answer.
    if (port_->waiting() == 0 && !waitPort(timing_.ackSilenceMs)) {
        missed_ = Missed::Acknowledgement;
        return false;
    }
    // The answer is complete when no character came for the settle time, or as soon as
    // a line end follows the "O.K." place.
    std::size_t seen = port_->waiting();
    while (!port_->endsLine(kAckLineEndAfter) && waitPort(timing_.ackSettleMs) &&
           port_->waiting() != seen)
        seen = port_->waiting();
    return IsPositiveAck(port_->read(kAckMax));
}

void Tarm_SER::blockFailed(std::uint32_t address) {
    // Stays set even when a retry succeeds; failed_ follows only when the block is given up.
    error_ = true;
    const std::int64_t now = NowMs();
    // Retries of the same block keep the time of its first failure. With the default timing, a
    // write that gets no answer fails, settles for 11 s and waits 11 s again: 22 s exceed the 10 s
    // limit, so the second failure ends the job.
    if (failingSinceMs_ < 0 || failingAddress_ != address) {
        failingAddress_ = address;
        failingSinceMs_ = now;
    }
    if (now - failingSinceMs_ >= timing_.blockGiveUpMs) {
        failed_ = true;
        failingSinceMs_ = -1;
        finish();
    }
}

void Tarm_SER::blockDone() {
    failingSinceMs_ = -1;
    ++blocks_;
    next_ += kBlockSize;
    // last_ is inclusive. With last_ at 0x00412B the third block moves next_ to 0x004180 and the
    // job ends.
    if (next_.load() > last_.load()) finish();
}

void Tarm_SER::readStep() {
    const std::uint32_t address = next_;
    if (address > last_) return finish();
    const auto selector = static_cast<Selector>(selector_.load());
    settleAfterMiss();
    if (!sendRequest(ReadRequest(selector, address))) return blockFailed(address);
    const BlockAnswer answer = receiveBlock();
    // next_ is not moved, so the next step asks for the same block again.
    if (!answer.good) {
        blockFailed(address);
        pause(timing_.retryPauseMs);
        return;
    }
    // The job was stopped or closed during the exchange: its block is dropped and not counted.
    if (job_.load() != static_cast<int>(Job::Read)) return;
    {
        std::lock_guard lock(fileMutex_);
        if (!file_) return;
        if (std::fwrite(answer.data.data(), 1, answer.count, file_) != answer.count) {
            // A file error ends the job at once, without the retries a failed exchange gets.
            error_ = true;
            failed_ = true;
        }
        std::fflush(file_);
    }
    if (failed_) return finish();
    blockDone();
}

void Tarm_SER::writeStep() {
    const std::uint32_t address = next_;
    if (address > last_) return finish();
    // Zeros fill the part of the last block that the file does not cover: for 300 bytes the third
    // block holds 44 from the file and 84 zeros.
    Block block{};
    {
        std::lock_guard lock(fileMutex_);
        if (!file_) return;
        // The same block is read again for a retry.
        if (std::fseek(file_, static_cast<long>(address - first_), SEEK_SET) == 0)
            (void)std::fread(block.data(), 1, block.size(), file_);
    }
    const auto selector = static_cast<Selector>(selector_.load());
    settleAfterMiss();
    // Settling can take many seconds; a job stopped meanwhile must not send another block.
    if (job_.load() != static_cast<int>(Job::Write)) return;
    if (!sendRequest(WriteRequest(selector, address, block)) || !receiveAck())
        return blockFailed(address);
    if (job_.load() != static_cast<int>(Job::Write)) return;
    blockDone();
}

void Tarm_SER::eraseStep() {
    settleAfterMiss();
    const bool ok = sendRequest(EraseRequest()) && receiveAck();
    // The erase is tried once: a refusal or a missing answer sets error_ but leaves failed_ clear.
    if (!ok) error_ = true;
    pause(timing_.eraseEndMs);
    finish();
}

void Tarm_SER::protectionStep() {
    const Area& area = AreaOf(AreaId::Protection);
    BlockAnswer answer;
    settleAfterMiss();
    if (sendRequest(ReadRequest(area.selector, area.first))) answer = receiveBlock();
    if (answer.good) {
        const auto& d = answer.data;
        // The first byte is the highest: 5A 5A A5 A5 becomes 0x5A5AA5A5, the value of
        // kUnprotectedMarker.
        protection_ =
            static_cast<std::int32_t>(std::uint32_t{d[0]} << 24 | std::uint32_t{d[1]} << 16 |
                                      std::uint32_t{d[2]} << 8 | d[3]);
        ++blocks_;
        // Moves past the last address, as after any finished block, so the progress fields show
        // the query as complete.
        next_ = area.last + 1;
    } else {
        error_ = true;
    }
    finish();
}

}  // namespace sf
