#include "netops/Monitor.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "decode/Decode.h"
#include "decode/Value.h"
#include "netops/ReadSlave.h"
#include "project/Readings.h"

namespace ms {
namespace {

bool IsRealId(const std::string& id) {
    if (id.size() != 8) return false;
    bool nonZero = false;
    for (char c : id) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        if (c != '0') nonZero = true;
    }
    return nonZero;
}

bool SameTarget(const MonitorTarget& a, const MonitorTarget& b) {
    if (a.bySecondary != b.bySecondary || a.baud != b.baud || a.parity != b.parity) return false;
    return a.bySecondary ? a.secondary == b.secondary : a.primary == b.primary;
}

std::string RecordDescription(const TstrutturaDato& rec) {
    if (!rec.Description.empty()) return rec.Description;
    TstrutturaDato copy = rec;
    return DescribeVif(copy).quantity;
}

// Opens the log for appending. Anything but a regular file is refused, and without
// waiting: a FIFO with nobody reading it would block an ordinary open for ever.
std::string OpenLog(const std::string& path, int& fd) {
    fd = -1;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return "it is not a regular file";
    fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return std::strerror(errno);
    // It may have been swapped for something else in between.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return "it is not a regular file";
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::strerror(errno);
    return {};
}

// True when the file's first line is the monitor's header.
bool StartsWithHeader(int fd) {
    const std::string header = kMonitorCsvHeader;
    std::string first(header.size() + 2, '\0');
    std::size_t got = 0;
    while (got < first.size()) {
        const ssize_t n = ::pread(fd, first.data() + got, first.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    first.resize(got);
    return first.rfind(header + "\n", 0) == 0 || first.rfind(header + "\r\n", 0) == 0;
}

}  // namespace

ThinnedSeries::ThinnedSeries(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 4)) {}

void ThinnedSeries::add(MonitorPoint point) {
    if (points_.size() >= capacity_) {
        // Every second point of the older half goes; the newer half keeps its detail.
        const std::size_t half = points_.size() / 2;
        std::size_t out = 0;
        for (std::size_t i = 0; i < points_.size(); ++i)
            if (i >= half || i % 2 == 0) points_[out++] = points_[i];
        points_.resize(out);
    }
    points_.push_back(point);
}

MonitorTarget MonitorTargetOf(const TSlaveM_bus& slave) {
    MonitorTarget t;
    t.primary = slave.Primary_Addresss;
    t.baud = slave.BaudRate;
    t.parity = slave.parity;
    const std::string id = PadLeftZeros(slave.Secondary_Addresss, 8);
    if (IsRealId(id)) {
        t.bySecondary = true;
        t.secondary = id;
    }
    return t;
}

std::string IsoLocalTime(std::int64_t wallMs) {
    const std::time_t seconds = static_cast<std::time_t>(wallMs >= 0 ? wallMs / 1000 : (wallMs - 999) / 1000);
    const int millis = static_cast<int>(wallMs - static_cast<std::int64_t>(seconds) * 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    const long offset = local.tm_gmtoff;
    const long abs = offset < 0 ? -offset : offset;
    char tail[32];
    std::snprintf(tail, sizeof tail, ".%03d%c%02ld:%02ld", millis, offset < 0 ? '-' : '+', abs / 3600,
                  (abs % 3600) / 60);
    return std::string(text) + tail;
}

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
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
    if (index < meters_.size() && !inRound_) meters_.erase(meters_.begin() + static_cast<std::ptrdiff_t>(index));
}

int Monitor::effectiveIntervalMs() const { return std::max(intervalMs_, lastRoundMs_); }

std::int64_t Monitor::wallNow() const {
    if (wall_) return wall_();
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string Monitor::start(const std::string& csvPath) {
    if (running()) return {};
    scope_ = std::make_unique<OperationScope>(bus_);
    if (!*scope_) {
        scope_.reset();
        return "Another bus operation is running.";
    }
    logError_.clear();
    csvLines_ = 0;
    if (!csvPath.empty()) {
        std::string why = OpenLog(csvPath, logFd_);
        if (why.empty()) {
            struct stat st {};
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
        if (!why.empty()) {
            if (logFd_ >= 0) ::close(logFd_);
            logFd_ = -1;
            scope_.reset();
            return "The log file " + csvPath + " cannot be opened: " + why;
        }
    }
    bus_.setRefusalMessage(kMonitorRefusal);
    bus_.state().operationFlag = true;
    status_ = Status::Running;
    stopAfterRound_ = false;
    nextRoundAtMs_ = bus_.clock().nowMs();
    return {};
}

void Monitor::pause() {
    if (status_ == Status::Running) status_ = Status::Paused;
}

void Monitor::resume() {
    if (status_ != Status::Paused) return;
    status_ = Status::Running;
    bus_.state().operationFlag = true;
    nextRoundAtMs_ = std::max(nextRoundAtMs_, bus_.clock().nowMs());
}

void Monitor::stop() {
    if (!running()) return;
    status_ = Status::Stopped;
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
    bus_.setRefusalMessage({});
    scope_.reset();
}

std::int64_t Monitor::msUntilNextRound() {
    // "STOP" on the window clears the operation flag: that ends the monitor as well.
    if (running() && !bus_.state().operationFlag) stop();
    if (status_ != Status::Running) return -1;
    return std::max<std::int64_t>(0, nextRoundAtMs_ - bus_.clock().nowMs());
}

bool Monitor::runRound() {
    if (msUntilNextRound() < 0 || inRound_) return false;
    inRound_ = true;
    Clock& clock = bus_.clock();
    const std::int64_t begin = clock.nowMs();
    for (std::size_t i = 0; i < meters_.size() && status_ == Status::Running; ++i) {
        readMeter(i);
        if (!bus_.state().operationFlag && status_ == Status::Running) stop();
        if (onMeterRead) onMeterRead(i);
    }
    const std::int64_t end = clock.nowMs();
    lastRoundMs_ = static_cast<int>(std::min<std::int64_t>(end - begin, 1 << 30));
    nextRoundAtMs_ = begin + effectiveIntervalMs();
    inRound_ = false;
    for (auto& m : joining_) meters_.push_back(std::move(m));
    joining_.clear();
    if (stopAfterRound_) {
        stopAfterRound_ = false;
        release();
    }
    if (onRoundDone) onRoundDone();
    return true;
}

void Monitor::runUntil(std::int64_t endMs) {
    Clock& clock = bus_.clock();
    while (running() && clock.nowMs() < endMs) {
        const std::int64_t wait = msUntilNextRound();
        if (wait < 0) break;
        if (wait > 0) {
            clock.sleepMs(static_cast<int>(std::min<std::int64_t>(wait, endMs - clock.nowMs())));
            continue;
        }
        runRound();
    }
}

void Monitor::readMeter(std::size_t index) {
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
    const std::int64_t begin = clock.nowMs();
    const bool good = meter.target.bySecondary ? ReadSlaveSecondary(bus_, slave) : ReadSlavePrimary(bus_, slave);
    meter.lastAnswerMs = static_cast<int>(std::min<std::int64_t>(clock.nowMs() - begin, 1 << 30));
    bus_.setTraceSink({});
    if (failuresOnly_ && !good)
        for (const Line& line : held) bus_.host().appendTrace(line.text, line.color);

    ++meter.reads;
    meter.lastFailed = !good;
    if (!good) {
        ++meter.failures;
        return;
    }
    const std::int64_t wall = wallNow();
    meter.lastGoodWallMs = wall;
    meter.manufacturer = ManufacturerLetters(slave.Manifacture);
    takeRecords(meter, slave, wall);
    writeCsv(meter, wall);
}

void Monitor::takeRecords(MonitorMeter& meter, const TSlaveM_bus& slave, std::int64_t wallMs) {
    // DIF 0Fh/1Fh markers carry no value and are left out.
    std::vector<const TstrutturaDato*> records;
    for (const auto& rec : slave.Variables)
        if (rec.DIF != "$0F" && rec.DIF != "$1F" && rec.DIF != "$2F") records.push_back(&rec);
    meter.records.resize(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const TstrutturaDato& rec = *records[i];
        MonitorRecord& out = meter.records[i];
        const RecordValue value = DecodeValue(rec);
        const std::string description = RecordDescription(rec);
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
        out.lastGoodWallMs = wallMs;
        out.number.reset();
        if (value.kind == RecordValue::Kind::Number) {
            out.number = value.number;
            out.series.add({wallMs, value.number});
        }
    }
}

bool Monitor::appendLogLine(const std::string& line) {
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

void Monitor::writeCsv(const MonitorMeter& meter, std::int64_t wallMs) {
    if (logFd_ < 0) return;
    const std::string time = IsoLocalTime(wallMs);
    // Texts from the meters never start a formula in a spreadsheet.
    const auto text = [](const std::string& s) { return CsvField(SpreadsheetInert(s)); };
    for (std::size_t i = 0; i < meter.records.size(); ++i) {
        const MonitorRecord& r = meter.records[i];
        const std::string line = time + "," + text(meter.number) + "," + text(meter.manufacturer) +
                                 "," + std::to_string(r.listNumber) + "," + text(r.description) + "," +
                                 (r.number ? CsvField(r.value) : text(r.value)) + "," +
                                 text(r.unit) + "," + std::to_string(r.storage) + "," +
                                 std::to_string(r.tariff) + "," + std::to_string(r.subunit) + "," +
                                 text(r.function) + "\n";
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
