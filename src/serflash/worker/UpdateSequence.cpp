#include "UpdateSequence.h"

#include <system_error>

#include "UpdateFiles.h"

namespace sf {
namespace {

namespace fs = std::filesystem;

// The time the worker gets to open the port.
constexpr int kPortOpenMs = 1200;
// The longest wait for a protection answer: the block answer's own time-out plus the
// time of the request.
constexpr int kProtectionWaitMarginMs = 200;
constexpr int kProtectionPollMs = 10;
// The pause after each step, so that its line can be read.
constexpr int kStepPauseMs = 500;

}  // namespace

bool OpenDevicePort(Tarm_SER& worker, const std::string& port, UpdateHost& host) {
    worker.start(port);
    host.wait(kPortOpenMs);
    return worker.portOpen() == 1;
}

bool DeviceWritable(Tarm_SER& worker, UpdateHost& host) {
    if (worker.startProtectionQuery() == kStarted) {
        // The query ends by itself within the block answer's time-out.
        const int bound = worker.timing().blockAnswerMs + kProtectionWaitMarginMs;
        for (int waited = 0; !worker.idle() && waited < bound && !host.aborted();
             waited += kProtectionPollMs)
            host.wait(kProtectionPollMs);
    }
    return worker.idle() && IsUnprotected(worker.protectionWord());
}

UpdateSequence::UpdateSequence(const Orders& orders, Tarm_SER& worker, UpdateHost& host)
    : orders_(orders), worker_(worker), host_(host) {}

void UpdateSequence::show() {
    host_.statusChanged(status_);
}

void UpdateSequence::stopWorker() {
    host_.wait(kStepPauseMs);
    if (!host_.aborted()) worker_.stopRequest();
}

void UpdateSequence::run() {
    using enum UpdateState;
    status_ = {Waiting, orders_.writeFirmware ? Waiting : NotUsed,
               orders_.writeProject ? Waiting : NotUsed};
    show();
    if (!OpenDevicePort(worker_, orders_.port, host_)) {
        if (!host_.aborted()) {
            status_.init = DeviceNotFound;
            show();
        }
        return;
    }
    if (!DeviceWritable(worker_, host_)) {
        if (!host_.aborted()) {
            status_ = {Protected, Protected, Protected};
            show();
        }
        return;
    }
    status_.init = Ok;
    show();
    host_.wait(kStepPauseMs);
    if (host_.aborted()) return;

    if (orders_.writeFirmware) {
        const fs::path file = orders_.firmwareFile;
        const UpdateState outcome =
            updateArea(&UpdateStatus::firmware, AreaId::Firmware, file, orders_.readFirmware,
                       FirmwareReadBackFile(file, TimeStampDigits(NowLocal())));
        if (host_.aborted()) return;
        status_.firmware = outcome;
        show();
    }
    host_.wait(kStepPauseMs);
    // The project is written only after a good firmware (or none ordered).
    if (status_.firmware != NotUsed && status_.firmware != Ok) return stopWorker();

    if (orders_.writeProject) {
        host_.progressRestarts();
        const UpdateState outcome = updateArea(
            &UpdateStatus::project, AreaId::Project, orders_.projectFile(), orders_.readProject,
            ProjectReadBackFile(orders_.projectDir, TimeStampDigits(NowLocal())));
        if (host_.aborted()) return;
        status_.project = outcome;
        show();
    }
    if (status_.project == Ok || status_.project == FileNotFound) stopWorker();
}

UpdateState UpdateSequence::updateArea(UpdateState UpdateStatus::*line, AreaId area,
                                       const fs::path& file, bool readBack,
                                       const fs::path& readBackFile) {
    using enum UpdateState;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return FileNotFound;
    std::uint32_t size = 0;
    const int started = worker_.startWrite(area, file, &size);
    status_.*line = started == kStarted ? Writing : Error;
    show();
    if (started == kStarted) host_.followJob();
    host_.wait(kStepPauseMs);
    if (host_.aborted()) return Error;
    // A write that could not start or gave up leaves the area unknown: reading it back
    // would only hide the cause behind "Error After Read".
    if (started != kStarted || worker_.failed()) return Error;
    if (!readBack) return Ok;

    host_.progressRestarts();
    if (worker_.startRead(area, size, readBackFile) != kStarted) return Error;
    status_.*line = ReadingBack;
    show();
    host_.followJob();
    if (host_.aborted()) return Error;
    if (worker_.failed()) {
        worker_.closeJob();
        fs::remove(readBackFile, ec);
        return Error;
    }
    return SameAsWritten(file, readBackFile) ? Ok : ErrorAfterRead;
}

}  // namespace sf
