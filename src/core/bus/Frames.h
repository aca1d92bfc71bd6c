#pragma once
// M-Bus frames the program sends, the tests by which it accepts an answer, and the
// texts of the trace lines that show them.
#include <array>
#include <cstdint>
#include <string>

#include "bus/Link.h"

namespace ms {

inline constexpr std::uint8_t kAck = 0xE5;
inline constexpr std::uint8_t kAddrSelected = 0xFD;
inline constexpr std::uint8_t kAddrBroadcast = 0xFF;
inline constexpr std::uint8_t kCtrlSndNke = 0x40;
inline constexpr std::uint8_t kCtrlReqUd2Fcb = 0x7B;    // frame count bit set
inline constexpr std::uint8_t kCtrlReqUd2NoFcb = 0x5B;  // frame count bit clear
inline constexpr std::uint8_t kCtrlSndUd = 0x73;

// 10 C A CS 16
Bytes ShortFrame(std::uint8_t control, std::uint8_t address);
Bytes SndNke(std::uint8_t address);
Bytes ReqUd2(std::uint8_t address, bool frameCountBit = true);
// 68 L L 68 C A CI data.. CS 16
Bytes LongFrame(std::uint8_t control, std::uint8_t address, std::uint8_t ci, const Bytes& data);
// 68 03 03 68 73 A 50 CS 16
Bytes ApplicationReset(std::uint8_t address);

// Identification number bytes, least significant first, as they go into a selection.
using IdBytes = std::array<std::uint8_t, 4>;
// From the eight digit characters of a secondary address: characters 7-8 give the first
// byte, 1-2 the last; each pair c1 c2 gives (16 * c1 + c2 - 48) mod 256, the BCD byte of
// two decimal digits. Shorter texts are taken as if padded with "0" on the left.
IdBytes IdBytesFromText(const std::string& eightDigits);
// From eight nibbles, most significant digit first; 0xF leaves a digit open.
IdBytes IdBytesFromDigits(const std::array<std::uint8_t, 8>& digits);
// SND_UD with CI 52h to FDh: identification number, then manufacturer, version and
// medium all left open (FF FF FF FF). 17 bytes.
Bytes SelectionFrame(const IdBytes& id);

// Commands to one slave (SND_UD, C = 73h unless said otherwise):
// 68 06 06 68 73 FD 51 01 7A P CS 16: new primary address P to the selected slave.
Bytes NewPrimaryAddressFrame(std::uint8_t newPrimary);
// 68 0D 0D 68 73 A 51 07 79 I0 I1 I2 I3 FF FF FF FF CS 16: new identification number to
// primary address A; manufacturer, version and medium are left as they are.
Bytes NewIdentificationFrame(std::uint8_t address, const IdBytes& id);
// CI B8h..BFh for the baud-rate codes 1..6, 8, 9; 0 for any other code.
std::uint8_t BaudRateCi(std::uint8_t baudCode);
// 68 03 03 68 53 FD CI CS 16: the selected slave switches to the rate of the CI.
Bytes NewBaudRateFrame(std::uint8_t ci);

// A data answer (RSP_UD) the program takes: 68 L L 68 .. CS 16 with a matching check sum,
// more than 21 bytes, and exactly L + 6 bytes (a frame with bytes missing or following is
// no answer, however its check sum happens to come out).
bool IsAcceptedRspUd(const Bytes& answer);
// Why an answer fails that test, or nullptr when it passes.
const char* RspUdRejection(const Bytes& answer);
// After SND_NKE and application reset: exactly one byte E5h.
bool IsAck(const Bytes& answer);
// After a selection: the first byte is E5h, whatever follows.
bool IsSelectionAck(const Bytes& answer);

// The length the frame starting `bytes` has by its own start: 1 for E5h, 5 for a short
// frame (10h), L + 6 for a long frame whose two L fields agree; 0 when the start names
// no frame (noise, a collision, too few bytes to tell).
std::size_t FrameLengthByStart(const Bytes& bytes);

// "10 7B 05 80 16": two upper-case hex digits a byte, one blank between.
std::string HexBytes(const std::uint8_t* data, std::size_t count);
std::string TxLine(const Bytes& frame);
std::string RxLine(const Bytes& answer);
// Tx line of a selection, then "  (" + the identification digits (bytes 10, 9, 8, 7) + ")".
std::string SelectionTxLine(const Bytes& frame);
// The identification number a selection (68 0B 0B 68 53|73 FD 52 ...) asks for, as its
// eight digits with F where one is left open; empty for any other frame.
std::string SelectedIdText(const Bytes& frame);
// Tx line of a frame carrying an identification number: "  (" + I3 I2 I1 I0 + ")" after it.
std::string TxLineWithId(const Bytes& frame, const IdBytes& id);
// "Send: " then " XX" for each byte, so that two blanks follow the colon.
std::string SendLine(const Bytes& frame);

}  // namespace ms
