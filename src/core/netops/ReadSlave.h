#pragma once
// Reading one slave of the list: by primary address (following multi-telegram answers up
// to the cut-after limit) or by secondary address (selection, then REQ_UD2 to FDh).
#include <optional>
#include <string>

#include "AppState.h"
#include "bus/Bus.h"

namespace ms {

// "0" characters put in front until the text has `length` characters.
std::string PadLeftZeros(const std::string& text, std::size_t length);

// Both update the slave in place and return true when a valid RSP_UD came.
bool ReadSlavePrimary(Bus& bus, TSlaveM_bus& slave);
bool ReadSlaveSecondary(Bus& bus, TSlaveM_bus& slave);
// The same with the selection frame given: manufacturer, version and medium (or nibbles
// of the number left open as F) chosen by the caller.
bool ReadSlaveSecondary(Bus& bus, TSlaveM_bus& slave, const Bytes& selection);

struct ReadOutcome {
    bool ran = false;    // a slave was looked up and read
    bool taken = false;  // the slave in state.activeList() was replaced: ShowSlaves on it
    bool snifferEnded = false;  // the sniffer was closed as by "STOP" before the read
    // New text for the "Secondary Addresss" cell of the selected row, when normalised.
    std::optional<std::string> secondaryCell;
};

// The pop-up entries "Read Slave by Primary Address" and "Read Slave by Secondary
// Address", everything but the grids; `primaryCell` is the selected row's
// "Primary Addresss" cell. The slave read is the selected row's own (SelectedSlaveRow)
// when it has that address, else the first slave with it. While the sniffer listens
// the read ends it as "STOP" does, then runs; while another bus operation runs it is
// refused with a message.
ReadOutcome ReadSlaveByPrimaryAddress(Bus& bus, const std::string& primaryCell);
ReadOutcome ReadSlaveBySecondaryAddress(Bus& bus, const std::string& primaryCell);

}  // namespace ms
