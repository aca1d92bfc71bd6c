#include "bus/Frames.h"

#include <algorithm>

#include "bus/Codes.h"
#include "decode/HexText.h"

namespace ms {
namespace {

std::uint8_t Sum(Bytes::const_iterator first, Bytes::const_iterator last) {
    unsigned sum = 0;
    for (auto it = first; it != last; ++it) sum += *it;
    return static_cast<std::uint8_t>(sum);
}

}  // namespace

Bytes ShortFrame(std::uint8_t control, std::uint8_t address) {
    return {0x10, control, address, static_cast<std::uint8_t>(control + address), 0x16};
}

Bytes SndNke(std::uint8_t address) { return ShortFrame(kCtrlSndNke, address); }

Bytes ReqUd2(std::uint8_t address, bool frameCountBit) {
    return ShortFrame(frameCountBit ? kCtrlReqUd2Fcb : kCtrlReqUd2NoFcb, address);
}

Bytes LongFrame(std::uint8_t control, std::uint8_t address, std::uint8_t ci, const Bytes& data) {
    const auto length = static_cast<std::uint8_t>(3 + data.size());
    Bytes frame;
    frame.reserve(data.size() + 9);
    for (std::uint8_t b : {std::uint8_t{0x68}, length, length, std::uint8_t{0x68}, control, address, ci})
        frame.push_back(b);
    for (std::uint8_t b : data) frame.push_back(b);
    frame.push_back(Sum(frame.begin() + 4, frame.end()));
    frame.push_back(0x16);
    return frame;
}

Bytes ApplicationReset(std::uint8_t address) { return LongFrame(kCtrlSndUd, address, 0x50, {}); }

IdBytes IdBytesFromText(const std::string& eightDigits) {
    std::string text = eightDigits;
    if (text.size() < 8) text.insert(0, 8 - text.size(), '0');
    IdBytes id{};
    for (int i = 0; i < 4; ++i) {
        // Byte i comes from characters 7-2i and 8-2i (1-based).
        const auto c1 = static_cast<unsigned char>(text[6 - 2 * i]);
        const auto c2 = static_cast<unsigned char>(text[7 - 2 * i]);
        id[i] = static_cast<std::uint8_t>(16 * c1 + c2 - 48);
    }
    return id;
}

IdBytes IdBytesFromDigits(const std::array<std::uint8_t, 8>& digits) {
    IdBytes id{};
    for (int i = 0; i < 4; ++i) {
        const auto high = digits[6 - 2 * i] & 0x0F;
        const auto low = digits[7 - 2 * i] & 0x0F;
        id[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return id;
}

Bytes SelectionFrame(const IdBytes& id) {
    return LongFrame(kCtrlSndUd, kAddrSelected, 0x52,
                     {id[0], id[1], id[2], id[3], 0xFF, 0xFF, 0xFF, 0xFF});
}

Bytes NewPrimaryAddressFrame(std::uint8_t newPrimary) {
    return LongFrame(kCtrlSndUd, kAddrSelected, 0x51, {0x01, 0x7A, newPrimary});
}

Bytes NewIdentificationFrame(std::uint8_t address, const IdBytes& id) {
    return LongFrame(kCtrlSndUd, address, 0x51,
                     {0x07, 0x79, id[0], id[1], id[2], id[3], 0xFF, 0xFF, 0xFF, 0xFF});
}

std::uint8_t BaudRateCi(std::uint8_t baudCode) {
    const BaudRow* row = BaudRowOf(baudCode);
    return row ? row->ci : 0;
}

Bytes NewBaudRateFrame(std::uint8_t ci) { return LongFrame(0x53, kAddrSelected, ci, {}); }

const char* RspUdRejection(const Bytes& a) {
    const auto n = a.size();
    if (n <= 21) return "frame shorter than 22 bytes";
    if (a[0] != 0x68 || a[3] != 0x68) return "start byte is not 68h";
    if (a[1] != a[2]) return "length bytes differ";
    if (static_cast<std::size_t>(a[1]) + 6 != n) return "length byte does not match the frame";
    if (a[n - 1] != 0x16) return "stop byte is not 16h";
    if (a[n - 2] != Sum(a.begin() + 4, a.end() - 2)) return "check sum wrong";
    return nullptr;
}

bool IsAcceptedRspUd(const Bytes& a) { return RspUdRejection(a) == nullptr; }

std::size_t FrameLengthByStart(const Bytes& b) {
    if (b.empty()) return 0;
    if (b[0] == kAck) return 1;
    if (b[0] == 0x10) return 5;
    if (b[0] != 0x68 || b.size() < 4 || b[1] != b[2] || b[3] != 0x68) return 0;
    return static_cast<std::size_t>(b[1]) + 6;
}

bool IsAck(const Bytes& a) { return a.size() == 1 && a[0] == kAck; }

bool IsSelectionAck(const Bytes& a) { return !a.empty() && a[0] == kAck; }

std::string HexBytes(const std::uint8_t* data, std::size_t count) {
    std::string text;
    text.reserve(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        if (i) text += ' ';
        hex::AppendByte(text, data[i]);
    }
    return text;
}

std::string TxLine(const Bytes& frame) { return "Tx: " + HexBytes(frame.data(), frame.size()); }

std::string RxLine(const Bytes& answer) { return "Rx: " + HexBytes(answer.data(), answer.size()); }

namespace {

// "12345678" from the identification number's four bytes, least significant first.
std::string IdDigits(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) {
    const std::uint8_t shown[4] = {b3, b2, b1, b0};
    std::string digits = HexBytes(shown, 4);
    digits.erase(std::remove(digits.begin(), digits.end(), ' '), digits.end());
    return digits;
}

}  // namespace

std::string SelectionTxLine(const Bytes& frame) {
    std::string line = TxLine(frame);
    if (frame.size() < 11) return line;
    return line + "  (" + IdDigits(frame[7], frame[8], frame[9], frame[10]) + ")";
}

std::string SelectedIdText(const Bytes& frame) {
    if (frame.size() < 11 || frame[0] != 0x68 || frame[1] != 0x0B || frame[2] != 0x0B || frame[3] != 0x68 ||
        (frame[4] != 0x53 && frame[4] != 0x73) || frame[5] != 0xFD || frame[6] != 0x52)
        return {};
    return IdDigits(frame[7], frame[8], frame[9], frame[10]);
}

std::string TxLineWithId(const Bytes& frame, const IdBytes& id) {
    return TxLine(frame) + "  (" + IdDigits(id[0], id[1], id[2], id[3]) + ")";
}

std::string SendLine(const Bytes& frame) {
    std::string line = "Send: ";
    for (std::uint8_t b : frame) {
        line += ' ';
        hex::AppendByte(line, b);
    }
    return line;
}

}  // namespace ms
