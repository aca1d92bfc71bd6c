#pragma once
// Watching chosen meters: reads them one after another in rounds, a read interval apart,
// keeps each record's latest value and a bounded history for plotting, and appends the
// records of every good read, and a line for every failed one, to a CSV log. A read
// follows the meter's telegrams up to a limit, drops whatever is pending on the link
// before each request and takes an answer only from the meter it asked. A read ended by
// Stop, Pause or "STOP" counts for nothing; a link that goes away is reopened with a
// growing wait between attempts, and the run goes on by itself. The bus stays taken from
// Start to Stop, so other operations are refused meanwhile. Nothing here waits for a
// person: errors become trace lines and the monitor's state.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bus/Bus.h"
#include "decode/Types.h"

namespace ms {

// Readings a record keeps for its chart: at a 1 s interval five and a half hours in full,
// the older part of a longer run thinned (the log keeps every reading).
inline constexpr std::size_t kMonitorSeriesCapacity = 20000;
inline constexpr int kMonitorDefaultIntervalMs = 10000;
inline constexpr int kMonitorDefaultTelegramLimit = 10;
inline constexpr int kMonitorMaxTelegramLimit = 100;
// Waits between attempts to reopen a lost link: the first, doubled up to the last.
inline constexpr int kMonitorFirstRetryMs = 1000;
inline constexpr int kMonitorLongestRetryMs = 60000;
inline constexpr std::size_t kMonitorFailureMarks = 10000;
// Shown when another bus operation is asked for while the monitor runs.
inline constexpr const char* kMonitorRefusal =
    "The monitor is reading meters. Stop the monitor before starting another bus operation.";

struct MonitorPoint {
    std::int64_t wallMs = 0;  // milliseconds since 1970-01-01 UTC
    double value = 0;
    // Readings are missing before this one (a failed read, a pause, a stop, a lost
    // link): a chart leaves a gap here instead of a line.
    bool gapBefore = false;
};

// A history that never holds more than its capacity: once full, every second point of
// the older half is dropped, so the whole run stays covered, the past at a coarser step.
// Held in small blocks, so that a long history costs its points and not a doubled array.
class ThinnedSeries {
  public:
    explicit ThinnedSeries(std::size_t capacity = kMonitorSeriesCapacity);
    void add(MonitorPoint point);
    const std::deque<MonitorPoint>& points() const { return points_; }
    std::size_t capacity() const { return capacity_; }
    void clear() { points_.clear(); }

  private:
    std::size_t capacity_;
    std::deque<MonitorPoint> points_;
};

// One data record of a watched meter, by its place in the meter's answer.
struct MonitorRecord {
    std::string description;
    std::string unit;
    std::string value;  // locale-free text of the latest good read
    std::optional<double> number;  // set when the record is a number
    int listNumber = 0;    // its number in the variable list, from 1
    std::string function;  // "Instantaneous value", "Maximum value", ...
    std::int64_t storage = 0;
    int tariff = 0;
    int subunit = 0;
    std::int64_t lastGoodWallMs = -1;
    bool plotted = false;
    bool gapPending = false;  // the next point starts a new stretch
    ThinnedSeries series;
};

// The point of a history nearest to a time, or none when the history is empty.
const MonitorPoint* NearestPoint(const std::deque<MonitorPoint>& points, double wallMs);

// How a meter is reached: by identification number when it has one, else by primary
// address; at its own baud rate and parity.
struct MonitorTarget {
    bool bySecondary = false;
    std::uint16_t primary = 0;
    std::string secondary;  // 8 digits
    std::uint8_t baud = 4;
    std::uint8_t parity = 2;
    bool operator==(const MonitorTarget&) const = default;
};

struct MonitorMeter {
    MonitorTarget target;
    std::string number;        // identification number, or "P" and the primary address
    std::string manufacturer;  // three letters, once a read succeeded
    std::vector<MonitorRecord> records;
    std::uint64_t reads = 0;
    std::uint64_t failures = 0;
    std::int64_t lastGoodWallMs = -1;
    int lastAnswerMs = -1;  // how long the last read took, good or not
    bool lastFailed = false;
    std::string lastFailure;  // why the last failed read failed
    // Wall times of failed reads (the oldest go first beyond kMonitorFailureMarks).
    std::deque<std::int64_t> failureWallMs;
    // Records (numbers in the variable list) to tick once the meter was read: the ticks
    // a saved watch list brought along.
    std::vector<int> wantPlotted;
};

// The target for a slave of the list (an identification number of 8 digits, not all
// zeros or wildcards, counts as one).
MonitorTarget MonitorTargetOf(const TSlaveM_bus& slave);

// "record" is the record's number in the variable list (from 1).
inline constexpr const char* kMonitorCsvHeader =
    "time,meter,manufacturer,record,description,value,unit,storage,tariff,subunit,function";

class Monitor {
  public:
    // Retrying: running, but the link is gone and is being reopened.
    enum class Status { Stopped, Running, Paused, Retrying };

    explicit Monitor(Bus& bus);
    ~Monitor();
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    std::vector<MonitorMeter>& meters() { return meters_; }
    const std::vector<MonitorMeter>& meters() const { return meters_; }
    // False when a meter with the same target is watched already. A meter added while a
    // round runs joins when the round is over.
    bool addMeter(const MonitorTarget& target);
    // Ignored while a round runs.
    void removeMeter(std::size_t index);

    // The wanted interval between round starts; a round that takes longer pushes the
    // next one back, so rounds never overlap or pile up.
    void setIntervalMs(int ms) { intervalMs_ = ms < 1 ? 1 : ms; }
    int intervalMs() const { return intervalMs_; }
    // The interval in force: the wanted one, or the last round's duration when longer.
    int effectiveIntervalMs() const;
    int lastRoundMs() const { return lastRoundMs_; }

    // How many telegrams a read follows at most (a meter that says more follow).
    void setTelegramLimit(int n) { telegramLimit_ = std::clamp(n, 1, kMonitorMaxTelegramLimit); }
    int telegramLimit() const { return telegramLimit_; }

    // Reopens the link the bus had; returns an empty text, or why it could not. Without
    // it a lost link ends the run.
    void setLinkReopener(std::function<std::string()> reopen) { reopen_ = std::move(reopen); }
    // While retrying: why the link was lost or the last attempt failed, the attempts
    // made, and the wait before the next one.
    const std::string& linkProblem() const { return linkProblem_; }
    int retryAttempts() const { return retryAttempts_; }
    int retryWaitMs() const { return retryWaitMs_; }

    // With it set, the trace keeps only the lines of reads that failed.
    // Without charts (the command line) the records keep no history, only their latest
    // reading: a day of a thousand meters costs nothing that grows.
    void setKeepHistory(bool on) { keepHistory_ = on; }

    void setFailuresOnlyTrace(bool on) { failuresOnly_ = on; }
    bool failuresOnlyTrace() const { return failuresOnly_; }

    // Where wall time comes from (ms since 1970 UTC); by default the system clock.
    void setWallClock(std::function<std::int64_t()> wall) { wall_ = std::move(wall); }

    Status status() const { return status_; }
    bool running() const { return status_ != Status::Stopped; }
    // Takes the bus and opens the log (empty path: no log; an existing file is appended
    // to, the header written only into an empty one). Only a regular file is taken, and
    // only one that is empty or starts with this monitor's header. Returns an empty text,
    // or why it could not start (then nothing was started). The first round is due at
    // once.
    std::string start(const std::string& csvPath);
    // The log file of the run (empty: none).
    const std::string& logPath() const { return logPath_; }
    void pause();
    void resume();
    // Ends the run: the log is closed and the bus given back. Safe to call at any time,
    // also from inside a round (the round ends after the current read).
    void stop();

    // One round: every meter read once, unless paused or stopped; while retrying, one
    // attempt to reopen the link (and the round at once when it worked). True when it ran.
    bool runRound();
    // Clock time (Clock::nowMs) at which the next round is due.
    std::int64_t nextRoundAtMs() const { return nextRoundAtMs_; }
    // Milliseconds until the next round is due (0: now); -1 when stopped or paused.
    std::int64_t msUntilNextRound();
    // Without a window: rounds on time until clock time `endMs` or a stop, sleeping on
    // the clock between rounds.
    void runUntil(std::int64_t endMs);

    std::uint64_t csvLines() const { return csvLines_; }
    // Called when the state changes without a read (link lost, retried, back).
    std::function<void()> onStateChanged;
    const std::string& logError() const { return logError_; }

    // Called after each read of a meter (index), and after each round.
    std::function<void(std::size_t)> onMeterRead;
    // Called after each good read, before onMeterRead, with the meter (index) and its
    // answer as decoded, the records of all its telegrams together.
    std::function<void(std::size_t, const TSlaveM_bus&)> onAnswer;
    std::function<void()> onRoundDone;

  private:
    enum class ReadEnd { Good, Failed, Interrupted, LinkLost };
    ReadEnd readMeter(std::size_t index);
    ReadEnd readTelegrams(const MonitorMeter& meter, TSlaveM_bus& slave, std::string& why);
    ReadEnd send(const Bytes& frame, const std::string& txLine, std::string& why);
    ReadEnd interruption(std::string& why);
    void linkLost(const std::string& why);
    void retry();
    void markGaps();
    void writeFailure(const MonitorMeter& meter, std::int64_t wallMs, const std::string& why);
    void takeRecords(MonitorMeter& meter, const TSlaveM_bus& slave, std::int64_t wallMs);
    void writeCsv(const MonitorMeter& meter, std::int64_t wallMs);
    void release();
    std::int64_t wallNow() const;

    Bus& bus_;
    std::vector<MonitorMeter> meters_;
    std::vector<MonitorMeter> joining_;  // added during a round
    int intervalMs_ = kMonitorDefaultIntervalMs;
    int lastRoundMs_ = 0;
    int telegramLimit_ = kMonitorDefaultTelegramLimit;
    std::function<std::string()> reopen_;
    std::string linkProblem_;
    int retryAttempts_ = 0;
    int retryWaitMs_ = 0;
    std::string logPath_;
    // A read was cut short: its answer may still come, so the next read lets the link
    // settle first and drops it.
    bool unsettled_ = false;
    bool failuresOnly_ = false;
    bool keepHistory_ = true;
    std::function<std::int64_t()> wall_;
    Status status_ = Status::Stopped;
    std::unique_ptr<OperationScope> scope_;
    // Appends one whole line to the log; a write that fails is taken back, so that the
    // file always ends with the last whole line. False (errno set) on failure. Monitors
    // of one process that share a log file write one line at a time.
    bool appendLogLine(const std::string& line);

    int logFd_ = -1;
    std::string logError_;
    std::uint64_t csvLines_ = 0;
    std::int64_t nextRoundAtMs_ = 0;
    bool inRound_ = false;
    bool stopAfterRound_ = false;
};

}  // namespace ms
