#pragma once
// Commands that change or reset a slave: SND_NKE and application reset (to one address
// or to all), new primary address, new identification number, new baud rate. The bus
// operations, and the pop-up entries around them (lookup of the selected row's slave,
// write-back into the list).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "AppState.h"
#include "bus/Bus.h"

namespace ms {

// --- Bus operations; each returns true for success ---------------------------------

bool SndNkeToAddress(Bus& bus, std::uint8_t address, std::uint8_t baudCode,
                     std::uint8_t parityCode);
bool SndNkeToAll(Bus& bus);
bool ApplicationResetToAddress(Bus& bus, std::uint8_t address, std::uint8_t baudCode,
                               std::uint8_t parityCode);
bool ApplicationResetToAll(Bus& bus);
// The slave selected by its identification number takes slave.Primary_Addresss.
bool SetPrimaryAddressByIdentificationNumber(Bus& bus, const TSlaveM_bus& slave);
// The slave at slave.Primary_Addresss takes slave.Secondary_Addresss. When it does not
// acknowledge but answers a read check with a data answer, that counts as success and
// the slave's header fields are refreshed from the answer.
bool SetIdentificationNumberByPrimaryAddress(Bus& bus, TSlaveM_bus& slave);
// The slave selected by its identification number, reached at its own baud rate and
// parity, switches to newBaudCode. False without sending when the rate is the same.
bool ChangeBaudRate(Bus& bus, const TSlaveM_bus& slave, std::uint8_t newBaudCode);

// The identification number as it is sent: cut to 8 characters or padded with "0".
std::string EightCharacterId(const std::string& text);
// True when the text holds only the digits 0 to 9 (what a BCD number can carry).
bool IsDecimalId(const std::string& text);

// --- Pop-up entries ----------------------------------------------------------------

enum class SlaveCommand {
    SndNkeToAddress,
    SndNkeToAll,
    ApplicationResetToAddress,
    ApplicationResetToAll,
    SetPrimaryAddress,        // "Set Primary Address via Identification Number"
    SetIdentificationNumber,  // "Set Identification Number via Primary Address"
    ChangeBaudRate,           // "Change BaudRate..."
};

// What the window supplies while a command runs.
struct CommandUi {
    // The padded identification number for the selected row's cell (before sending).
    std::function<void(const std::string&)> showSecondary;
    // "Change BaudRate...": the new baud-rate code, or nothing on Cancel.
    std::function<std::optional<std::uint8_t>()> askBaudCode;
    // The identification number the row's meter had before the user typed a new one
    // into the row; empty when the row's number was not edited.
    std::string idBeforeEdit;
};

// What the window has to do after a command returned.
struct CommandOutcome {
    bool ran = false;      // a bus operation ran
    bool success = false;  // it succeeded
    // The sniffer was listening and was closed as by "STOP" before the command ran: the
    // window hides its gap selector.
    bool snifferEnded = false;
    // The list entry was rewritten (new address, number or baud rate), and the list the
    // grids show is still the one it belongs to: write these into the selected row.
    bool written = false;
    std::optional<std::string> primaryCell;
    std::optional<std::string> secondaryCell;
    std::optional<std::uint8_t> baudCode;
};

// Runs one entry on the slave of the selected row; `primaryCell` is that row's
// "Primary Addresss" cell. Nothing runs when no list holds a slave, no row is selected or
// no slave has the row's address. While the sniffer listens the command ends it as "STOP"
// does, then runs; while another bus operation runs it is refused with a message. A
// command that sends an identification number refuses one that is not made of decimal
// digits. When other listed meters share the row's primary address (rows of one meter,
// as the sniffer lists it again for every answer, count once), the new identification
// number is refused and the two resets to the address ask first. Over a listening
// sniffer, what the command changed is carried into the slaves the sniffer heard.
CommandOutcome RunSlaveCommand(Bus& bus, SlaveCommand command, const std::string& primaryCell,
                               const CommandUi& ui = {});

}  // namespace ms
