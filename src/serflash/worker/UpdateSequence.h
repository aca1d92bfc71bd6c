#pragma once
// The automatic update: opens the port, checks the device's protection, writes the
// firmware and then the project (each read back and compared when ordered). It runs on
// the caller's thread; its waits go through the host, so that a window keeps painting
// meanwhile, and the host is told each change of the three status lines (the init line,
// the firmware line, the project line).
#include <cstdint>
#include <filesystem>
#include <string>

#include "BootProtocol.h"
#include "CommandLine.h"
#include "Tarm_SER.h"

namespace sf {

// What a status line says: a step in progress or its outcome.
enum class UpdateState : std::uint8_t {
    NotUsed,         // the orders leave this area alone
    Waiting,         // not reached yet
    Ok,              // the device answers and may be written; the area is written (and
                     // read back the same when ordered)
    DeviceNotFound,  // the port did not open
    Protected,       // the device refuses to be written, or its protection word did not come
    Writing,
    ReadingBack,
    Error,           // the write could not start, or a block kept failing
    ErrorAfterRead,  // what was read back differs from the file
    FileNotFound,
};

struct UpdateStatus {
    UpdateState init = UpdateState::Waiting;
    UpdateState firmware = UpdateState::NotUsed;
    UpdateState project = UpdateState::NotUsed;
    bool operator==(const UpdateStatus&) const = default;
};

// The side that runs the sequence: its clock, its view of the worker's jobs and the
// status lines.
class UpdateHost {
  public:
    virtual ~UpdateHost() = default;
    virtual void statusChanged(const UpdateStatus& status) = 0;
    // A transfer is about to begin: its progress starts again from 0.
    virtual void progressRestarts() = 0;
    // Lets `ms` milliseconds pass; returns early once aborted.
    virtual void wait(int ms) = 0;
    // Follows the worker's job just started until the worker is idle (or aborted).
    virtual void followJob() = 0;
    // True once the sequence has to give up at once (its window closes).
    virtual bool aborted() const = 0;
};

// Starts the worker on `port` and gives it 1200 ms to open it; true when open.
bool OpenDevicePort(Tarm_SER& worker, const std::string& port, UpdateHost& host);
// Asks the device's protection word and waits for it (at most the block answer's
// time-out and a margin); true when the device may be written.
bool DeviceWritable(Tarm_SER& worker, UpdateHost& host);

class UpdateSequence {
  public:
    UpdateSequence(const Orders& orders, Tarm_SER& worker, UpdateHost& host);
    // Runs the sequence once; it returns when done or aborted. After a firmware that
    // failed, and after a project written or not found, the worker is stopped.
    void run();
    const UpdateStatus& status() const { return status_; }

  private:
    void show();
    // The outcome of the area's line: Ok, Error, ErrorAfterRead or FileNotFound, while
    // the line shows the steps.
    UpdateState updateArea(UpdateState UpdateStatus::*line, AreaId area,
                           const std::filesystem::path& file, bool readBack,
                           const std::filesystem::path& readBackFile);
    // The last wait of the sequence, then the worker stops.
    void stopWorker();

    const Orders& orders_;
    Tarm_SER& worker_;
    UpdateHost& host_;
    UpdateStatus status_;
};

}  // namespace sf
