#pragma once
// Process-wide state, created once at start and passed by reference.
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "bus/AnswerTiming.h"
#include "bus/Codes.h"
#include "bus/Link.h"
#include "link/LinkKinds.h"
#include "crypto/KeyStore.h"
#include "decode/Types.h"

namespace ms {

struct LinkSettings {
    int comPort = 0;            // number found in the port name, 0 = none chosen
    std::string comPortName;    // full device name (e.g. /dev/ttyUSB0)
    std::string ipAddress;      // destination of every datagram, "a.b.c.d"
    int ip[4] = {0, 0, 0, 0};
    std::string subnetMask;
    int mask[4] = {0, 0, 0, 0};
    int ethernetPort = 0;
    // A TCP gateway (raw or RFC 2217): its host name or address and its port.
    std::string gatewayHost;
    int gatewayPort = 10001;
};

struct MbusOptions {
    bool sendSndNke = false;
    bool sendAppReset = false;
    int cutAfterEnabled = 0;
    int cutAfterLimit = 0;
    // How long answers are waited for (a choice of ours beside the M-Bus options).
    AnswerTiming timing;
};

struct AppState {
    // Flags read inside waiting loops; the sniffer flag is also read by the UDP listener.
    std::atomic<bool> operationFlag{false};
    std::atomic<bool> snifferFlag{false};
    bool connected = false;
    bool projectSaved = true;
    // The kind of link the user chose for the next connect (the dialog, a project). The
    // kind in force is the open link's own (Bus::link()).
    LinkKind linkChoice = LinkKind::Com;
    LinkSettings link;

    ScanTable scanTable = MakeScanTable();
    Combination current{1, 0};
    // What InitHardware last set the hardware to; empty until it ran (or when the
    // hardware did not confirm it over UDP).
    std::optional<Combination> hardwareSetting;
    // The combinations of the last scan whose pass did not run because the link did not
    // take them, and how many passes ran.
    std::vector<Combination> skippedPasses;
    int passesRun = 0;
    MbusOptions options;
    // UDP reply time-out in ms (see Bus::setReplyTimeoutFor).
    int replyTimeoutMs = ReplyTimeoutFor(1);

    std::vector<TSlaveM_bus> SlaveList;
    std::vector<TSlaveM_bus> ProjectSlaveList;
    // The slaves a listening sniffer has heard so far; they replace SlaveList when it ends.
    std::vector<TSlaveM_bus> SniffedSlaves;
    // Answers of the running sniffer that left SniffedSlaves to keep it within its limit.
    std::size_t sniffedDropped = 0;
    int NumberOfSlaves = 0;
    int SelectedSlaveRow = -1;
    RecordDecoderState decoder;

    // The meters' keys of the open project (its keys file); every long frame the
    // operations decode goes through them.
    crypto::KeyStore keys;

    // Project identity.
    std::string projectName;
    std::string projectDir;
    std::string projectFile;
    std::string scanTableFile;

    // The list the grids show: the project's when it holds a slave, else the working list.
    std::vector<TSlaveM_bus>& activeList() {
        return ProjectSlaveList.empty() ? SlaveList : ProjectSlaveList;
    }
};

}  // namespace ms
