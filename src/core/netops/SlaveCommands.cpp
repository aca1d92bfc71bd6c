#include "netops/SlaveCommands.h"

#include <algorithm>
#include <array>

#include "bus/Frames.h"
#include "crypto/SecuredTelegram.h"
#include "decode/Decode.h"
#include "netops/ReadSlave.h"
#include "netops/ScanCommon.h"
#include "netops/SlaveLookup.h"
#include "netops/Sniffer.h"
#include "netops/Stop.h"

namespace ms {
namespace {

constexpr int kBeforeAckCommandMs = 500;
constexpr int kAfterInitMs = 500;
constexpr int kAfterSelectionMs = 500;
constexpr int kAfterNewAddressMs = 2000;
constexpr int kAfterNewIdMs = 500;
constexpr int kBeforeBaudSelectionMs = 100;
constexpr int kAfterNewBaudMs = 2000;
// M-Bus keeps higher values for other uses, such as FDh (253) for the selected slave.
constexpr std::uint16_t kHighestPrimary = 250;

// The test for an empty answer comes first because front() needs a byte. Anything after the E5h is
// ignored.
bool FirstByteIsAck(const Bytes& answer) {
    return !answer.empty() && answer.front() == kAck;
}

// Texts of the four acknowledge commands: header (N is put between head and tail when
// the command goes to one address), success and failure lines.
struct AckCommandTexts {
    const char* header;
    // Empty in the broadcast texts, where the number is empty as well, so one concatenation serves
    // both kinds of command.
    const char* headerTail;
    const char* success;
    const char* successTail;
    const char* failure;
    const char* failureTail;
};

constexpr AckCommandTexts kSndNkeOne{"--Send SND_NKE at Primary Address: ", "--",
                                     "Send SND_NKE at Address: ",           " is succeded",
                                     "Error! Send SND_NKE at Address: ",    " not is succeded"};
constexpr AckCommandTexts kSndNkeAll{"--Send SND_NKE All slave",
                                     "",
                                     "Send SND_NKE All slave  is succeded",
                                     "",
                                     "Error! Send SND_NKE All slave not is succeded",
                                     ""};
constexpr AckCommandTexts kResetOne{
    "--Send Aplication reset at Primary Address: ", "--",
    "Send Application Resset at Address: ",         " is succeded",
    "Error! Send Application Resset at Address: ",  " not is succeded"};
constexpr AckCommandTexts kResetAll{"--Send Application Reset All slave",
                                    "",
                                    "Send Application reset All slave  is succeded",
                                    "",
                                    "Error! Send Application reset All slave not is succeded",
                                    ""};

// The slave a command goes to: its address and the rate and parity it listens at.
struct Addressed {
    std::uint8_t address;
    Combination setting;
};

// Header, the hardware set to the slave's rate (not for broadcasts), "Send:" line,
// 500 ms, one exchange; success when the answer starts with E5h.
bool AckCommand(Bus& bus, const AckCommandTexts& texts, const Bytes& frame,
                std::optional<Addressed> to) {
    const std::string number = to ? std::to_string(to->address) : "";
    bus.trace(texts.header + number + texts.headerTail, TraceColor::Black);
    if (to) bus.InitHardware(to->setting.baud, to->setting.parity);
    bus.traceSent(frame, SendLine(frame));
    if (to)
        bus.pauseAfterSetting(kBeforeAckCommandMs);
    else
        bus.longWindowPause(kBeforeAckCommandMs);
    const bool ok = bus.RawExchange(frame) && FirstByteIsAck(bus.answerBuffer());
    if (ok)
        bus.trace(texts.success + number + texts.successTail, TraceColor::Green);
    else
        bus.trace(texts.failure + number + texts.failureTail, TraceColor::Red);
    return ok;
}

// A frame written with SendToLink and no trace line; a rejected write ends the command.
bool SendQuietly(Bus& bus, const Bytes& frame) {
    if (bus.SendToLink(frame) != WriteResult::Rejected) return true;
    bus.state().operationFlag = false;
    bus.host().message(MessageKind::Error, "Write error", Buttons::Ok);
    return false;
}

// False covers both silence and an answer that is no acknowledge; callers that need to know which
// must look themselves.
bool ReceiveAck(Bus& bus) {
    return bus.ReceiveAnswer() && FirstByteIsAck(bus.receivedFrame());
}

// 260 would become 4, another meter's address. RunSlaveCommand therefore refuses values above 250
// for the commands that use the address.
std::uint8_t LowByte(std::uint16_t value) {
    return static_cast<std::uint8_t>(value & 0xFF);
}

// The two broadcasts need no list entry, so they skip the lookup and the checks on address and
// number.
bool AddressesOneSlave(SlaveCommand command) {
    return command != SlaveCommand::SndNkeToAll && command != SlaveCommand::ApplicationResetToAll;
}

// These commands either select the meter by its number or write a new one, so the text must turn
// into valid BCD digits. The two resets to one address do not use the number.
bool SendsIdentificationNumber(SlaveCommand command) {
    return command == SlaveCommand::SetPrimaryAddress ||
           command == SlaveCommand::SetIdentificationNumber ||
           command == SlaveCommand::ChangeBaudRate;
}

// `slave` can be changed: setting an identification number may fill it from the meter's own
// answer. `newBaud` matters only for the baud rate change.
bool RunOperation(Bus& bus, SlaveCommand command, TSlaveM_bus& slave, std::uint8_t newBaud) {
    const std::uint8_t address = LowByte(slave.Primary_Addresss);
    switch (command) {
        case SlaveCommand::SndNkeToAddress:
            return SndNkeToAddress(bus, address, slave.BaudRate, slave.parity);
        case SlaveCommand::SndNkeToAll:
            return SndNkeToAll(bus);
        case SlaveCommand::ApplicationResetToAddress:
            return ApplicationResetToAddress(bus, address, slave.BaudRate, slave.parity);
        case SlaveCommand::ApplicationResetToAll:
            return ApplicationResetToAll(bus);
        case SlaveCommand::SetPrimaryAddress:
            return SetPrimaryAddressByIdentificationNumber(bus, slave);
        case SlaveCommand::SetIdentificationNumber:
            return SetIdentificationNumberByPrimaryAddress(bus, slave);
        case SlaveCommand::ChangeBaudRate:
            return ChangeBaudRate(bus, slave, newBaud);
    }
    // Reached only for a value outside the cases above; the switch has no default.
    return false;
}

}  // namespace

bool SndNkeToAddress(Bus& bus, std::uint8_t address, std::uint8_t baudCode,
                     std::uint8_t parityCode) {
    return AckCommand(bus, kSndNkeOne, SndNke(address), Addressed{address, {baudCode, parityCode}});
}

bool SndNkeToAll(Bus& bus) {
    return AckCommand(bus, kSndNkeAll, SndNke(kAddrBroadcast), std::nullopt);
}

bool ApplicationResetToAddress(Bus& bus, std::uint8_t address, std::uint8_t baudCode,
                               std::uint8_t parityCode) {
    return AckCommand(bus, kResetOne, ApplicationReset(address),
                      Addressed{address, {baudCode, parityCode}});
}

bool ApplicationResetToAll(Bus& bus) {
    return AckCommand(bus, kResetAll, ApplicationReset(kAddrBroadcast), std::nullopt);
}

bool SetPrimaryAddressByIdentificationNumber(Bus& bus, const TSlaveM_bus& slave) {
    const std::string primary = std::to_string(slave.Primary_Addresss);
    bus.trace("--Set Prymary Address" + primary + " by Secondary Address " +
                  slave.Secondary_Addresss + "--",
              TraceColor::Black);
    bus.InitHardware(slave.BaudRate, slave.parity);
    bus.pauseAfterSetting(kAfterInitMs);

    bool success = false;
    const Bytes selection = SelectionFrame(IdBytesFromText(slave.Secondary_Addresss));
    if (SendFrame(bus, selection, SelectionTxLine(selection))) {
        bus.longWindowPause(kAfterSelectionMs);
        // After "STOP" the acknowledge already waiting is still read, but the meter is
        // not changed any more.
        if (ReceiveAck(bus) && bus.state().operationFlag) {
            bus.traceReceived(bus.receivedFrame(), true);
            const Bytes change = NewPrimaryAddressFrame(LowByte(slave.Primary_Addresss));
            if (SendFrame(bus, change)) {
                bus.longWindowPause(kAfterNewAddressMs);
                success = ReceiveAck(bus);
            }
        }
    }
    if (success) {
        bus.traceReceived(Bytes{kAck}, true);
        bus.trace("Primary Address Changed with success. New Primary Address: " + primary,
                  TraceColor::Green);
    } else {
        bus.trace("Error! Primary Address is not Changed ", TraceColor::Red);
    }
    return success;
}

bool SetIdentificationNumberByPrimaryAddress(Bus& bus, TSlaveM_bus& slave) {
    const std::uint8_t address = LowByte(slave.Primary_Addresss);
    bus.trace("--Set Secondary Address " + slave.Secondary_Addresss + " by Primary Address " +
                  std::to_string(slave.Primary_Addresss) + "--",
              TraceColor::Black);
    bus.InitHardware(slave.BaudRate, slave.parity);

    const IdBytes id = IdBytesFromText(slave.Secondary_Addresss);
    const Bytes change = NewIdentificationFrame(address, id);
    if (!SendFrame(bus, change, TxLineWithId(change, id))) {
        bus.trace("Error! Secondary Address is not Changed ", TraceColor::Red);
        return false;
    }
    bus.longWindowPause(kAfterNewIdMs);
    if (ReceiveAck(bus)) {
        bus.trace("Secondary Address Changed with success. New Secondary Address: " +
                      slave.Secondary_Addresss,
                  TraceColor::Green);
        return true;
    }
    bus.trace("Error! Secondary Address is not Changed ", TraceColor::Red);
    if (!bus.state().operationFlag) return false;

    // The meter may have taken the number without acknowledging it: its data answer
    // tells what it holds now.
    if (!SendQuietly(bus, ReqUd2(address))) return false;
    if (!bus.ReceiveAnswer() || !IsAcceptedRspUd(bus.receivedFrame())) return false;
    const Bytes& answer = bus.receivedFrame();
    // An encrypted answer's header sits behind its authentication layer, if any.
    const crypto::SecuredTelegram opened =
        crypto::OpenTelegram(answer.data(), answer.size(), bus.state().keys);
    const Bytes& header =
        opened.status == crypto::SecurityStatus::Plain ? answer : opened.frame;
    DecodeSlaveHeader(header.data(), header.size(), slave, slave.BaudRate, slave.parity, false,
                      bus.state().decoder);
    return true;
}

bool ChangeBaudRate(Bus& bus, const TSlaveM_bus& slave, std::uint8_t newBaudCode) {
    bus.InitHardware(slave.BaudRate, slave.parity);
    const std::uint8_t ci = BaudRateCi(newBaudCode);
    if (newBaudCode == slave.BaudRate || ci == 0) return false;
    bus.pauseAfterSetting(kBeforeBaudSelectionMs);
    const Bytes selection =
        SelectionFrame(IdBytesFromText(EightCharacterId(slave.Secondary_Addresss)));
    if (!SendFrame(bus, selection, SelectionTxLine(selection))) return false;
    bus.longWindowPause(kAfterSelectionMs);
    if (!ReceiveAck(bus) || !bus.state().operationFlag) return false;
    if (!SendFrame(bus, NewBaudRateFrame(ci))) return false;
    bus.longWindowPause(kAfterNewBaudMs);
    return ReceiveAck(bus);
}

// "1234567" becomes "01234567", "123456789" becomes "12345678" and an empty text eight zeros.
// Eight characters pass through unchanged.
std::string EightCharacterId(const std::string& text) {
    return text.size() > 8 ? text.substr(0, 8) : PadLeftZeros(text, 8);
}

// An empty text would pass, as all_of is true for an empty range. The caller hands in the padded
// form, which is never empty.
bool IsDecimalId(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

CommandOutcome RunSlaveCommand(Bus& bus, SlaveCommand command, const std::string& primaryCell,
                               const CommandUi& ui) {
    CommandOutcome outcome;
    // A command chosen while the sniffer listens ends it as "STOP" does, then runs.
    OperationScope scope(bus, ScopeKind::EndsSniffer);
    if (!scope) {
        TellAnotherOperationRuns(bus);
        return outcome;
    }
    AppState& state = bus.state();
    if ((state.ProjectSlaveList.empty() && state.SlaveList.empty()) || state.SelectedSlaveRow <= 0)
        return outcome;
    const auto endSniffer = [&] {
        if (scope.insideSniffer()) outcome.snifferEnded = StopOperation(bus);
    };

    if (!AddressesOneSlave(command)) {
        endSniffer();
        outcome.ran = true;
        state.operationFlag = true;
        bus.host().showWaitDialog();
        outcome.success =
            command == SlaveCommand::SndNkeToAll ? SndNkeToAll(bus) : ApplicationResetToAll(bus);
        bus.host().hideWaitDialog();
        state.operationFlag = false;
        return outcome;
    }

    // The selected row's own entry of the list the grids show; it is read and written
    // back, never an entry of the other list or another slave at the same address.
    const std::optional<SelectedEntry> entry = SelectedEntry::Find(state, primaryCell);
    if (!entry) return outcome;
    TSlaveM_bus slave = entry->found();

    // A typo must not reach a meter: an address above 250 would go out as its low byte
    // (another meter, or the broadcast), letters would become a garbage BCD number.
    if (command != SlaveCommand::ChangeBaudRate && slave.Primary_Addresss > kHighestPrimary) {
        bus.host().message(MessageKind::Warning,
                           "The primary address " + std::to_string(slave.Primary_Addresss) +
                               " is not valid: it must be 0 to 250. Nothing was sent.",
                           Buttons::Ok);
        return outcome;
    }
    const std::string eight = EightCharacterId(slave.Secondary_Addresss);
    if (SendsIdentificationNumber(command) && !IsDecimalId(eight)) {
        bus.host().message(MessageKind::Warning,
                           "The identification number \"" + slave.Secondary_Addresss +
                               "\" is not valid: it must have up to 8 decimal digits (0 to 9). "
                               "Nothing was sent.",
                           Buttons::Ok);
        return outcome;
    }

    // Every meter at the address takes what is sent to it. After a scan by secondary
    // address many share one (often 0): a new identification number would go to all of
    // them, so it is refused; the two resets reach all of them only when the user says so.
    // The sniffer lists a meter once for every answer it hears: such rows are one meter.
    TSlaveM_bus meter = slave;  // the selected row's meter as it is now
    if (!ui.idBeforeEdit.empty()) meter.Secondary_Addresss = ui.idBeforeEdit;
    std::vector<const TSlaveM_bus*> meters{&meter};
    for (std::size_t i = 0; i < entry->list().size(); ++i) {
        const TSlaveM_bus& other = entry->list()[i];
        if (i == entry->index() || other.Primary_Addresss != slave.Primary_Addresss) continue;
        if (std::none_of(meters.begin(), meters.end(),
                         [&](const TSlaveM_bus* known) { return SameMeter(*known, other); }))
            meters.push_back(&other);
    }
    const auto sharing = static_cast<long>(meters.size());
    if (sharing > 1) {
        const std::string shared = std::to_string(sharing) +
                                   " meters in the list share the primary address " +
                                   std::to_string(slave.Primary_Addresss);
        if (command == SlaveCommand::SetIdentificationNumber) {
            bus.host().message(MessageKind::Warning,
                               shared +
                                   ": a new identification number sent to this address would "
                                   "reach all of them. Give each meter its own primary address "
                                   "first with \"Set Primary Address via Identification "
                                   "Number\". Nothing was sent.",
                               Buttons::Ok);
            return outcome;
        }
        if ((command == SlaveCommand::SndNkeToAddress ||
             command == SlaveCommand::ApplicationResetToAddress) &&
            bus.host().message(MessageKind::Confirmation,
                               shared + ": the command reaches all of them. Send it anyway?",
                               Buttons::YesNo) != Answer::Yes)
            return outcome;
    }

    std::uint8_t newBaud = 0;
    if (command == SlaveCommand::ChangeBaudRate) {
        const std::optional<std::uint8_t> chosen = ui.askBaudCode ? ui.askBaudCode() : std::nullopt;
        if (!chosen) return outcome;
        newBaud = *chosen;
    } else if (command == SlaveCommand::SetPrimaryAddress ||
               command == SlaveCommand::SetIdentificationNumber) {
        if (eight != slave.Secondary_Addresss) {
            slave.Secondary_Addresss = eight;
            if (ui.showSecondary) ui.showSecondary(eight);
        }
    }

    endSniffer();
    outcome.ran = true;
    state.operationFlag = true;
    bus.host().showWaitDialog();
    outcome.success = RunOperation(bus, command, slave, newBaud);
    bus.host().hideWaitDialog();
    state.operationFlag = false;

    const bool changesEntry = command == SlaveCommand::SetPrimaryAddress ||
                              command == SlaveCommand::SetIdentificationNumber ||
                              command == SlaveCommand::ChangeBaudRate;
    if (outcome.success && changesEntry) {
        // Only the entry still in its place, with the addresses it had, takes the result.
        if (TSlaveM_bus* target = entry->current()) {
            if (command == SlaveCommand::ChangeBaudRate) {
                target->BaudRate = newBaud;
                outcome.baudCode = newBaud;
            } else {
                *target = slave;
                if (command == SlaveCommand::SetPrimaryAddress)
                    outcome.primaryCell = std::to_string(slave.Primary_Addresss);
                else
                    outcome.secondaryCell = slave.Secondary_Addresss;
            }
            state.projectSaved = false;
            outcome.written = &state.activeList() == &entry->list();
        }
        // The slaves the sniffer heard before the command get what the meter now has.
        if (scope.insideSniffer()) {
            TSlaveM_bus now = slave;
            if (command == SlaveCommand::ChangeBaudRate) now.BaudRate = newBaud;
            CarryIntoSniffedSlaves(state, meter, now, false);
        }
    }
    if (command == SlaveCommand::ChangeBaudRate) {
        if (outcome.success) {
            bus.host().message(MessageKind::Information, "The requested operation is successful.",
                               Buttons::Ok);
            // A raw gateway's serial side is set on the gateway only.
            if (bus.link() && TakesOneRateOnly(bus.link()->kind()))
                bus.host().message(MessageKind::Information,
                                   "The meter now answers at " + BaudCodeText(newBaud) +
                                       " only. Set the TCP gateway's serial side to " +
                                       BaudCodeText(newBaud) +
                                       " as well (on the gateway itself): Meterscope cannot change "
                                       "it over a raw TCP connection.",
                                   Buttons::Ok);
        } else
            bus.host().message(MessageKind::Warning,
                               "Attention. The requested operation has failed, try again.",
                               Buttons::Ok);
    }
    return outcome;
}

}  // namespace ms
