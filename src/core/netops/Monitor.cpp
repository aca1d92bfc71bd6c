#include "netops/Monitor.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bus/Frames.h"
#include "decode/Decode.h"
#include "decode/RecordNaming.h"
#include "decode/Value.h"
#include "netops/ReadSlave.h"
#include "netops/SecuredDecode.h"
#include "project/Readings.h"
#include "text/Csv.h"
#include "text/LocalTime.h"

namespace ms {
namespace {

const char* const kNoReply = "Error: The device have never replied!";
const char* const kAnotherRequest = "Another REQ_UD2 required!";
constexpr int kAfterInitSecondaryMs = 100;
constexpr int kAfterSelectionMs = 500;
constexpr int kAfterSelectedRequestMs = 2000;
// After a read was cut short: time for its late answer to arrive, so that it can be
// dropped instead of being taken for the answer to the next request.
constexpr int kSettleMs = 1500;

// Eight decimal digits that are not all zero. "00000000" or a text with a letter is no
// identification number, and MonitorTargetOf then falls back to the primary address.
bool IsRealId(const std::string& id) {
    if (id.size() != 8) return false;
    bool nonZero = false;
    for (char c : id) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        if (c != '0') nonZero = true;
    }
    return nonZero;
}

// Only the address in use counts, together with the line settings: the same primary address at two
// baud rates makes two different meters.
bool SameTarget(const MonitorTarget& a, const MonitorTarget& b) {
    if (a.bySecondary != b.bySecondary || a.baud != b.baud || a.parity != b.parity) return false;
    return a.bySecondary ? a.secondary == b.secondary : a.primary == b.primary;
}

// Opens the log for appending. Anything but a regular file is refused, and without
// waiting: a FIFO with nobody reading it would block an ordinary open for ever.
std::string OpenLog(const std::string& path, int& fd) {
    // A failure found after the open leaves fd set; start() closes it when it gets a reason back.
    fd = -1;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return "it is not a regular file";
    // Reading is needed for the header check, and O_APPEND puts each write at the end of the file
    // wherever the offset stands.
    fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return std::strerror(errno);
    // It may have been swapped for something else in between.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return "it is not a regular file";
    // Not blocking was wanted for the open alone; later writes should wait rather than fail with
    // EAGAIN.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::strerror(errno);
    return {};
}

// True when the file's first line is the monitor's header.
bool StartsWithHeader(int fd) {
    const std::string header = kMonitorCsvHeader;
    // Two bytes more than the header are enough for either line ending. A shorter file leaves a
    // shorter text, which fails the comparison.
    std::string first(header.size() + 2, '\0');
    std::size_t got = 0;
    while (got < first.size()) {
        // pread may deliver less than asked, so the loop goes on from what it has. The file offset
        // does not move.
        const ssize_t n = ::pread(fd, first.data() + got, first.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    first.resize(got);
    return first.rfind(header + "\n", 0) == 0 || first.rfind(header + "\r\n", 0) == 0;
}

}  // namespace

// With at least 4 points the older half holds at least 2, so thinning always frees a place.
ThinnedSeries::ThinnedSeries(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 4)) {}

void ThinnedSeries::add(MonitorPoint point) {
    // Example with a capacity of 8: half is 4, the points 0, 2, 4, 5, 6 and 7 stay, and the new
    // one becomes the seventh. Old times grow coarser with each pass while the series keeps its
    // full span.
    if (points_.size() >= capacity_) {
        // Every second point of the older half goes; the newer half keeps its detail.
        const std::size_t half = points_.size() / 2;
        std::size_t out = 0;
        bool gap = false;  // a gap before a dropped point moves to the next kept one
        for (std::size_t i = 0; i < points_.size(); ++i) {
            gap = gap || points_[i].gapBefore;
            if (i >= half || i % 2 == 0) {
                // Compacting in place works because out never runs ahead of i.
                points_[out] = points_[i];
                points_[out++].gapBefore = gap;
                gap = false;
            }
        }
        points_.resize(out);
    }
    points_.push_back(point);
}

// The points must be in ascending order of wallMs, as the search is binary. A tie goes to the
// earlier point: 1500 between 1000 and 2000 gives 1000. The pointer leads into the deque and is
// valid only while that point stays there.
const MonitorPoint* NearestPoint(const std::deque<MonitorPoint>& points, double wallMs) {
    if (points.empty()) return nullptr;
    const auto after = std::lower_bound(points.begin(), points.end(), wallMs,
                                        [](const MonitorPoint& p, double t) { return static_cast<double>(p.wallMs) < t; });
    if (after == points.begin()) return &*after;
    if (after == points.end()) return &points.back();
    const auto before = std::prev(after);
    return wallMs - static_cast<double>(before->wallMs) <= static_cast<double>(after->wallMs) - wallMs ? &*before
                                                                                                       : &*after;
}

MonitorTarget MonitorTargetOf(const TSlaveM_bus& slave) {
    MonitorTarget t;
    t.primary = slave.Primary_Addresss;
    t.baud = slave.BaudRate;
    t.parity = slave.parity;
    // Padding restores leading zeros that were lost: "1234567" becomes "01234567", the form later
    // compared with the meter's answer.
    const std::string id = PadLeftZeros(slave.Secondary_Addresss, 8);
    if (IsRealId(id)) {
        t.bySecondary = true;
        t.secondary = id;
    }
    return t;
}

Monitor::Monitor(Bus& bus) : bus_(bus) {}

Monitor::~Monitor() {
    stopAfterRound_ = false;
    if (running()) {
        status_ = Status::Stopped;
        release();
    }
}

bool Monitor::addMeter(const MonitorTarget& target) {
    // Meters waiting in joining_ are searched as well, or the same one could be added twice during
    // a round.
    for (const auto* list : {&meters_, &joining_})
        for (const auto& m : *list)
            if (SameTarget(m.target, target)) return false;
    MonitorMeter meter;
    meter.target = target;
    meter.number = target.bySecondary ? target.secondary : "P" + std::to_string(target.primary);
    // The round on the stack holds a reference into meters_.
    (inRound_ ? joining_ : meters_).push_back(std::move(meter));
    return true;
}

void Monitor::removeMeter(std::size_t index) {
    // Erasing during a round would shift the meters under the reference readMeter holds, so the
    // call then does nothing.
    if (index < meters_.size() && !inRound_) meters_.erase(meters_.begin() + static_cast<std::ptrdiff_t>(index));
}

// A round longer than the interval stretches it: with 10000 ms wanted and 14000 ms used, the next
// round is due as soon as the last one ends.
int Monitor::effectiveIntervalMs() const { return std::max(intervalMs_, lastRoundMs_); }

std::int64_t Monitor::wallNow() const {
    return wall_ ? wall_() : WallClockMs();
}

std::string Monitor::start(const std::string& csvPath) {
    if (running()) return {};
    // The bus is claimed before the log is touched, so a refused start neither creates nor changes
    // a file.
    scope_ = std::make_unique<OperationScope>(bus_);
    if (!*scope_) {
        scope_.reset();
        return "Another bus operation is running.";
    }
    logError_.clear();
    csvLines_ = 0;
    logPath_ = csvPath;
    if (!csvPath.empty()) {
        std::string why = OpenLog(csvPath, logFd_);
        if (why.empty()) {
            struct stat st {};
            // An empty file gets the header. One with content must already begin with it, so that
            // readings are not appended to some other file.
            if (::fstat(logFd_, &st) != 0) {
                why = std::strerror(errno);
            } else if (st.st_size == 0) {
                if (!appendLogLine(std::string(kMonitorCsvHeader) + "\n"))
                    why = std::string("the header could not be written: ") + std::strerror(errno);
            } else if (!StartsWithHeader(logFd_)) {
                why = "it is no log of this monitor (its first line is not \"" +
                      std::string(kMonitorCsvHeader) + "\"); choose another file";
            }
        }
        // Each failure above ends here and is undone as a whole: file closed, bus given back, path
        // forgotten. errno was put into words before close could change it.
        if (!why.empty()) {
            if (logFd_ >= 0) ::close(logFd_);
            logFd_ = -1;
            scope_.reset();
            logPath_.clear();
            return "The log file " + csvPath + " cannot be opened: " + why;
        }
    }
    bus_.setRefusalMessage(kMonitorRefusal);
    // An error the hardware set-up would show in a box becomes a red line.
    bus_.setMessageSink([this](MessageKind, const std::string& text) { bus_.host().appendTrace(text, TraceColor::Red); });
    linkProblem_.clear();
    retryAttempts_ = 0;
    retryWaitMs_ = 0;
    // Points kept from an earlier run must not be joined to the new ones across the time between.
    markGaps();
    // The flag has to be set before the first msUntilNextRound, which takes a cleared one for a
    // stop.
    bus_.state().operationFlag = true;
    status_ = Status::Running;
    stopAfterRound_ = false;
    nextRoundAtMs_ = bus_.clock().nowMs();
    return {};
}

void Monitor::pause() {
    // Only the Running state can be paused; during Retrying the call has no effect.
    if (status_ != Status::Running) return;
    status_ = Status::Paused;
    // A read under way ends now; the flag is set again when it has unwound.
    if (inRound_) bus_.state().operationFlag = false;
}

void Monitor::resume() {
    if (status_ != Status::Paused) return;
    status_ = Status::Running;
    bus_.state().operationFlag = true;
    markGaps();
    // A pause does not bring the next round forward. Due at 5000 and resumed at 3000, it stays at
    // 5000; resumed at 8000, it is due at once.
    nextRoundAtMs_ = std::max(nextRoundAtMs_, bus_.clock().nowMs());
}

void Monitor::stop() {
    if (!running()) return;
    status_ = Status::Stopped;
    // A read under way sees the cleared flag at its next test and unwinds; runRound then calls
    // release().
    bus_.state().operationFlag = false;
    if (inRound_)
        stopAfterRound_ = true;  // the read on the stack still uses the bus
    else
        release();
}

void Monitor::release() {
    if (logFd_ >= 0) {
        ::close(logFd_);
        logFd_ = -1;
    }
    bus_.setTraceSink({});
    // This sink holds a pointer to the monitor, so it must not outlive it.
    bus_.setMessageSink({});
    bus_.setRefusalMessage({});
    linkProblem_.clear();
    scope_.reset();
}

std::int64_t Monitor::msUntilNextRound() {
    // "STOP" on the window clears the operation flag: that ends the monitor as well. A
    // link that went away clears it too, and leaves the master disconnected.
    if ((status_ == Status::Running || status_ == Status::Retrying) && !bus_.state().operationFlag) {
        // Only a running monitor with a dropped connection and a way to reopen it goes on to
        // retry. A flag cleared during Retrying is "STOP". Paused is left out above, because
        // pause() clears the flag itself.
        if (status_ == Status::Running && !bus_.state().connected && reopen_)
            linkLost("the link went away");
        else
            stop();
    }
    // -1 means that no round comes by itself; 0 means one is due now.
    if (status_ != Status::Running && status_ != Status::Retrying) return -1;
    return std::max<std::int64_t>(0, nextRoundAtMs_ - bus_.clock().nowMs());
}

bool Monitor::runRound() {
    // Taken before msUntilNextRound, which may itself switch the state to Retrying.
    const bool wasRetrying = status_ == Status::Retrying;
    // inRound_ keeps a callback from starting a round inside a round. Time still left to wait is
    // not tested: the caller decides when, and an early call runs early.
    if (msUntilNextRound() < 0 || inRound_) return false;
    if (status_ == Status::Retrying) {
        if (!wasRetrying) return true;  // the loss was noticed just now: the first wait begins
        retry();
        // After a successful reopening the same call goes on to read the meters.
        if (status_ != Status::Running) return true;
    }
    inRound_ = true;
    Clock& clock = bus_.clock();
    const std::int64_t begin = clock.nowMs();
    // The state is tested before each meter, so a pause or stop leaves the rest of the round
    // unread.
    for (std::size_t i = 0; i < meters_.size() && status_ == Status::Running; ++i) {
        const ReadEnd end = readMeter(i);
        if (end == ReadEnd::LinkLost) {
            if (onMeterRead) onMeterRead(i);
            break;
        }
        // pause() and stop() change the state before they clear the flag, so a cleared flag with
        // Running still set came from elsewhere.
        if (!bus_.state().operationFlag && status_ == Status::Running) stop();
        if (onMeterRead) onMeterRead(i);
    }
    // A pause ended the read under way by clearing the flag; "STOP" must still be seen.
    if (status_ == Status::Paused) bus_.state().operationFlag = true;
    const std::int64_t end = clock.nowMs();
    lastRoundMs_ = static_cast<int>(std::min<std::int64_t>(end - begin, 1 << 30));
    // The interval runs from start to start of a round. While retrying, the time set by linkLost()
    // stays.
    if (status_ != Status::Retrying) nextRoundAtMs_ = begin + effectiveIntervalMs();
    inRound_ = false;
    // No reference into meters_ is in use any more, so it may grow now.
    for (auto& m : joining_) meters_.push_back(std::move(m));
    joining_.clear();
    if (stopAfterRound_) {
        stopAfterRound_ = false;
        release();
    }
    // Called last, when meters can be added and removed again and a postponed release is done.
    if (onRoundDone) onRoundDone();
    return true;
}

void Monitor::runUntil(std::int64_t endMs) {
    Clock& clock = bus_.clock();
    while (running() && clock.nowMs() < endMs) {
        const std::int64_t wait = msUntilNextRound();
        if (wait < 0) break;
        if (wait > 0) {
            // The sleep ends at endMs at the latest, but a round begun before endMs is finished
            // even if it runs past it.
            clock.sleepMs(static_cast<int>(std::min<std::int64_t>(wait, endMs - clock.nowMs())));
            continue;
        }
        runRound();
    }
}

// The next number stored for each record will carry gapBefore, which marks the break in its
// history.
void Monitor::markGaps() {
    for (auto* list : {&meters_, &joining_})
        for (auto& meter : *list)
            for (auto& rec : meter.records) rec.gapPending = true;
}

void Monitor::linkLost(const std::string& why) {
    markGaps();
    // What the program does about a link found gone (its disconnected state, which ends
    // every wait) comes first: the retries begin after it, not under it.
    bus_.host().processMessages();
    if (!reopen_) {
        bus_.host().appendTrace("Monitor: the link is lost (" + why + "); the monitor stopped", TraceColor::Red);
        stop();
        return;
    }
    status_ = Status::Retrying;
    linkProblem_ = why;
    retryAttempts_ = 0;
    retryWaitMs_ = kMonitorFirstRetryMs;
    nextRoundAtMs_ = bus_.clock().nowMs() + retryWaitMs_;
    // The flag stays set while retrying, so that "STOP" is seen.
    bus_.state().operationFlag = true;
    bus_.host().appendTrace("Monitor: the link is lost (" + why + "); it is reopened until it is back",
                            TraceColor::Red);
    if (onStateChanged) onStateChanged();
}

void Monitor::retry() {
    ++retryAttempts_;
    const std::string why = reopen_ ? reopen_() : std::string("nothing can reopen it");
    // reopen_ may have led to a stop() meanwhile; its result must not bring the monitor back to
    // Running.
    if (status_ != Status::Retrying) return;  // stopped meanwhile
    const std::int64_t now = bus_.clock().nowMs();
    if (why.empty()) {
        bus_.host().appendTrace("Monitor: the link is back after " + std::to_string(retryAttempts_) +
                                    (retryAttempts_ == 1 ? " attempt" : " attempts"),
                                TraceColor::Green);
        status_ = Status::Running;
        bus_.state().operationFlag = true;
        linkProblem_.clear();
        retryAttempts_ = 0;
        retryWaitMs_ = 0;
        // The first read after reopening first waits and drops whatever is left of the interrupted
        // one.
        unsettled_ = true;
        nextRoundAtMs_ = now;
    } else {
        linkProblem_ = why;
        // The wait doubles with each failed attempt up to the longest: w, 2w, 4w and so on.
        retryWaitMs_ = std::min(retryWaitMs_ * 2, kMonitorLongestRetryMs);
        nextRoundAtMs_ = now + retryWaitMs_;
    }
    if (onStateChanged) onStateChanged();
}

// Tells the two reasons for a cleared flag apart: a master that is no longer connected means a
// lost link, anything else was a stop or pause and leaves `why` untouched.
Monitor::ReadEnd Monitor::interruption(std::string& why) {
    if (!bus_.state().connected) {
        why = "the link went away";
        return ReadEnd::LinkLost;
    }
    return ReadEnd::Interrupted;
}

Monitor::ReadEnd Monitor::send(const Bytes& frame, const std::string& txLine, std::string& why) {
    if (!bus_.state().operationFlag) return interruption(why);
    // Whatever is pending (a late answer to an earlier request, noise) is no answer to
    // this one. Over UDP the send itself drops a datagram that came before it.
    if (!bus_.datagramLink())
        if (ByteStream* port = bus_.byteStream(); port && port->bytesWaiting() > 0) port->discardInput();
    if (bus_.SendToLink(frame) == WriteResult::Rejected) {
        why = "the request could not be written";
        return ReadEnd::LinkLost;
    }
    bus_.traceSent(frame, txLine);
    return ReadEnd::Good;
}

Monitor::ReadEnd Monitor::readTelegrams(const MonitorMeter& meter, TSlaveM_bus& slave, std::string& why) {
    AppState& state = bus_.state();
    const MonitorTarget& target = meter.target;
    const std::string address = std::to_string(target.primary);
    const std::string begin = target.bySecondary ? "--Scan slave Secondary Address " + target.secondary + "--"
                                                 : "--Scan slave Primary Address " + address + "--";
    bus_.trace(begin, TraceColor::Black);
    bus_.InitHardware(target.baud, target.parity);
    bus_.pauseAfterSetting(target.bySecondary ? kAfterInitSecondaryMs : bus_.afterHardwareSettingMs());
    if (!state.operationFlag) return interruption(why);

    if (target.bySecondary) {
        const Bytes selection = SelectionFrame(IdBytesFromText(target.secondary));
        if (const ReadEnd e = send(selection, SelectionTxLine(selection), why); e != ReadEnd::Good) return e;
        bus_.longWindowPause(kAfterSelectionMs);
        const bool got = bus_.ReceiveAnswer() && !bus_.receivedFrame().empty();
        if (!state.operationFlag) return interruption(why);
        if (!got) {
            bus_.trace(kNoReply, TraceColor::Red);
            why = "no answer to the selection";
            return ReadEnd::Failed;
        }
        const Bytes first{bus_.receivedFrame().front()};
        if (!IsSelectionAck(first)) {
            bus_.traceReceived(first, false);
            why = "the selection was not acknowledged";
            return ReadEnd::Failed;
        }
        bus_.traceReceived(first, true);
    }

    const std::uint8_t to = target.bySecondary ? kAddrSelected : static_cast<std::uint8_t>(target.primary & 0xFF);
    std::vector<TstrutturaDato> records;
    bool frameCountBit = true;
    for (int telegram = 1;; ++telegram) {
        if (telegram > 1) bus_.trace(kAnotherRequest, TraceColor::Navy);
        frameCountBit = !frameCountBit;  // the first request goes out with the bit clear
        const Bytes request = ReqUd2(to, frameCountBit);
        if (const ReadEnd e = send(request, TxLine(request), why); e != ReadEnd::Good) return e;
        if (target.bySecondary) bus_.longWindowPause(kAfterSelectedRequestMs);
        const bool got = bus_.ReceiveAnswer();
        if (!state.operationFlag) return interruption(why);
        const std::string which = telegram == 1 ? "" : " to the request for telegram " + std::to_string(telegram);
        if (!got) {
            bus_.trace(kNoReply, TraceColor::Red);
            why = "no answer" + which;
            return ReadEnd::Failed;
        }
        const Bytes& frame = bus_.receivedFrame();
        if (!IsAcceptedRspUd(frame)) {
            bus_.traceReceived(frame, false);
            why = "no valid answer" + which;
            return ReadEnd::Failed;
        }
        TSlaveM_bus part = slave;
        state.decoder.MoreRecordsFollow = false;
        // Encrypted telegrams are opened with the project's keys.
        const crypto::SecuredTelegram opened =
            DecodeReceived(bus_, frame, part, target.baud, target.parity, WalkMode::Read);
        // Only the meter asked may answer: anything else is taken for nobody's answer.
        const std::string id = PadLeftZeros(part.Secondary_Addresss, 8);
        if (target.bySecondary ? id != target.secondary
                               : target.primary <= 250 && part.Primary_Addresss != target.primary) {
            bus_.traceReceived(frame, false);
            why = "the answer came from another meter (" +
                  (target.bySecondary ? "identification number " + id
                                      : "primary address " + std::to_string(part.Primary_Addresss)) +
                  ")";
            return ReadEnd::Failed;
        }
        if (!opened.ShowsRecords()) {
            bus_.traceReceived(frame, false);
            why = opened.Text();
            return ReadEnd::Failed;
        }
        bus_.traceReceived(frame, true);
        const bool more = state.decoder.MoreRecordsFollow;
        records.insert(records.end(), part.Variables.begin(), part.Variables.end());
        slave = std::move(part);
        if (!more) break;
        if (telegram >= telegramLimit_) {
            bus_.trace("Attention: the meter has more telegrams than the monitor reads (" +
                           std::to_string(telegramLimit_) + ")",
                       TraceColor::Navy);
            break;
        }
    }
    slave.Variables = std::move(records);
    if (!target.bySecondary) bus_.trace("--Scan slave Primary Address " + address + ": Finished--", TraceColor::Black);
    return ReadEnd::Good;
}

Monitor::ReadEnd Monitor::readMeter(std::size_t index) {
    MonitorMeter& meter = meters_[index];
    TSlaveM_bus slave;
    slave.Primary_Addresss = meter.target.primary;
    slave.Secondary_Addresss = meter.target.secondary;
    slave.BaudRate = meter.target.baud;
    slave.parity = meter.target.parity;

    struct Line {
        std::string text;
        TraceColor color;
    };
    std::vector<Line> held;
    if (failuresOnly_)
        bus_.setTraceSink([&held](const std::string& text, TraceColor color) { held.push_back({text, color}); });

    Clock& clock = bus_.clock();
    if (unsettled_) {
        // The answer to a read cut short may still be under way: it is let in and dropped.
        bus_.pause(kSettleMs);
        if (ByteStream* port = bus_.byteStream(); port && !bus_.datagramLink()) port->discardInput();
        unsettled_ = false;
    }
    const std::int64_t begin = clock.nowMs();
    std::string why;
    const ReadEnd end = readTelegrams(meter, slave, why);
    bus_.setTraceSink({});
    if (end == ReadEnd::Interrupted) {
        // Stop, Pause or "STOP": nothing the meter did; its answer may still come.
        unsettled_ = true;
        return end;
    }
    meter.lastAnswerMs = static_cast<int>(std::min<std::int64_t>(clock.nowMs() - begin, 1 << 30));
    if (failuresOnly_ && end != ReadEnd::Good)
        for (const Line& line : held) bus_.host().appendTrace(line.text, line.color);

    const std::int64_t wall = wallNow();
    if (end == ReadEnd::LinkLost) {
        // The log shows where the outage began; the meter is not blamed for it.
        unsettled_ = true;
        writeFailure(meter, wall, "the link is lost: " + why);
        linkLost(why);
        return end;
    }
    ++meter.reads;
    meter.lastFailed = end != ReadEnd::Good;
    if (end != ReadEnd::Good) {
        ++meter.failures;
        meter.lastFailure = why;
        meter.failureWallMs.push_back(wall);
        if (meter.failureWallMs.size() > kMonitorFailureMarks) meter.failureWallMs.pop_front();
        for (auto& rec : meter.records) rec.gapPending = true;
        writeFailure(meter, wall, why);
        return end;
    }
    meter.lastFailure.clear();
    meter.lastGoodWallMs = wall;
    meter.manufacturer = ManufacturerLetters(slave.Manifacture);
    takeRecords(meter, slave, wall);
    writeCsv(meter, wall);
    if (onAnswer) onAnswer(index, slave);
    return end;
}

void Monitor::takeRecords(MonitorMeter& meter, const TSlaveM_bus& slave, std::int64_t wallMs) {
    // Markers carry no value and are left out.
    std::vector<const TstrutturaDato*> records;
    for (const auto& rec : slave.Variables)
        if (!IsMarkerRecord(rec)) records.push_back(&rec);
    meter.records.resize(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const TstrutturaDato& rec = *records[i];
        MonitorRecord& out = meter.records[i];
        const RecordValue value = DecodeValue(rec);
        const std::string description = RecordName(rec, RecordNaming::Described);
        // A record that changed its meaning starts a new history.
        if (out.lastGoodWallMs >= 0 && (out.description != description || out.unit != value.unit))
            out.series.clear();
        out.description = description;
        out.unit = value.unit;
        out.value = PlainValueText(value);
        out.listNumber = static_cast<int>(records[i] - slave.Variables.data()) + 1;
        out.function = RecordFunctionText(rec.function_fild);
        out.storage = rec.storage_number;
        out.tariff = rec.tarif;
        out.subunit = rec.device;
        if (out.lastGoodWallMs < 0 && value.kind == RecordValue::Kind::Number &&
            std::find(meter.wantPlotted.begin(), meter.wantPlotted.end(), out.listNumber) != meter.wantPlotted.end())
            out.plotted = true;
        out.lastGoodWallMs = wallMs;
        out.number.reset();
        if (value.kind == RecordValue::Kind::Number) {
            out.number = value.number;
            if (keepHistory_) out.series.add({wallMs, value.number, out.gapPending && !out.series.points().empty()});
            out.gapPending = false;
        }
    }
}

bool Monitor::appendLogLine(const std::string& line) {
    // Taking a failed write back must not cut a line another monitor wrote meanwhile.
    static std::mutex oneWriter;
    const std::lock_guard lock(oneWriter);
    struct stat st {};
    if (::fstat(logFd_, &st) != 0) return false;
    const off_t before = st.st_size;
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(logFd_, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int why = n < 0 ? errno : ENOSPC;
            // No cut line stays behind for the next one to be glued to.
            if (done > 0) {
                while (::ftruncate(logFd_, before) != 0 && errno == EINTR) {
                }
            }
            errno = why;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void Monitor::writeFailure(const MonitorMeter& meter, std::int64_t wallMs, const std::string& why) {
    if (logFd_ < 0) return;
    // No record and no value: the description says what went wrong.
    std::string line;
    CsvLine(line)
        .field(IsoLocalTime(wallMs))
        .text(meter.number)
        .text(meter.manufacturer)
        .blank()
        .text("Read failed: " + why)
        .blank(6)
        .end("\n");
    if (!appendLogLine(line)) {
        if (logError_.empty()) {
            logError_ = "The monitor log could not be written: " + std::string(std::strerror(errno));
            bus_.host().appendTrace(logError_, TraceColor::Red);
        }
        return;
    }
    ++csvLines_;
}

void Monitor::writeCsv(const MonitorMeter& meter, std::int64_t wallMs) {
    if (logFd_ < 0) return;
    const std::string time = IsoLocalTime(wallMs);
    for (std::size_t i = 0; i < meter.records.size(); ++i) {
        const MonitorRecord& r = meter.records[i];
        // Texts from the meters never start a formula in a spreadsheet; a number is no text.
        std::string line;
        CsvLine csv(line);
        csv.field(time).text(meter.number).text(meter.manufacturer);
        csv.field(std::to_string(r.listNumber)).text(r.description);
        r.number ? csv.field(r.value) : csv.text(r.value);
        csv.text(r.unit).field(std::to_string(r.storage)).field(std::to_string(r.tariff));
        csv.field(std::to_string(r.subunit)).text(r.function).end("\n");
        // One whole line at a time, handed to the system at once: a crash or a full disk
        // loses at most the line being written.
        if (!appendLogLine(line)) {
            if (logError_.empty()) {
                logError_ = "The monitor log could not be written: " + std::string(std::strerror(errno));
                bus_.host().appendTrace(logError_, TraceColor::Red);
            }
            continue;
        }
        ++csvLines_;
    }
}

}  // namespace ms
