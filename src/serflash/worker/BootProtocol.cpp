/*
 * Builds the bootloader's request lines as upper-case hex digits and turns the characters of its
 * answers back into bytes or a yes or no. Read, erase and write requests share one 14-digit
 * header; a write adds its data and two check digits. The check is the exclusive-or of the data
 * bytes in both directions. No function keeps state between calls.
 */
#include "BootProtocol.h"

namespace sf {
namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// Writes the highest digit first, so 128 at width 4 gives "0080". A value too large for `width`
// loses its upper digits without notice.
void AppendHex(std::string& out, std::uint32_t value, int width) {
    for (int shift = (width - 1) * 4; shift >= 0; shift -= 4)
        out.push_back(kDigits[(value >> shift) & 0xF]);
}

std::string Header(Selector selector, std::uint32_t address, Command command, std::uint16_t count) {
    std::string line;
    line.reserve(kWriteRequestSize);
    AppendHex(line, static_cast<std::uint8_t>(selector), 2);
    AppendHex(line, address & 0xFFFFFF, 6);
    AppendHex(line, static_cast<std::uint8_t>(command), 2);
    AppendHex(line, count, 4);
    return line;
}

// Value of an upper-case data digit, else -1.
int DataDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Value of a check digit: either case.
int CheckDigit(char c) {
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return DataDigit(c);
}

}  // namespace

std::string ReadRequest(Selector selector, std::uint32_t address) {
    return Header(selector, address, Command::Read, kBlockSize) + '\r';
}

std::string EraseRequest() {
    return Header(Selector::External, 0, Command::Erase, 0) + '\r';
}

std::string WriteRequest(Selector selector, std::uint32_t address, const Block& data) {
    std::string line = Header(selector, address, Command::Write, kBlockSize);
    for (std::uint8_t b : data) AppendHex(line, b, 2);
    AppendHex(line, XorOf(data), 2);
    line.push_back('\r');
    return line;
}

std::uint8_t XorOf(std::span<const std::uint8_t> bytes) {
    std::uint8_t x = 0;
    for (std::uint8_t b : bytes) x ^= b;
    return x;
}

BlockAnswer DecodeBlockAnswer(std::string_view chars) {
    BlockAnswer answer;
    // Too short to hold the two check digits: the answer stays not good with a count of 0.
    if (chars.size() < 2) return answer;
    const std::string_view data = chars.substr(0, chars.size() - 2);
    std::uint8_t x = 0;
    int high = -1;
    std::size_t decoded = 0;
    for (char c : data) {
        const int d = DataDigit(c);
        // A skipped character leaves a pending high digit in place, so a line break between the
        // two digits of a byte does no harm.
        if (d < 0) continue;
        if (high < 0) {
            high = d;
            continue;
        }
        const auto byte = static_cast<std::uint8_t>(high << 4 | d);
        high = -1;
        // Bytes beyond the block are not stored but still enter the check value.
        if (decoded < kBlockSize) answer.data[decoded] = byte;
        ++decoded;
        x ^= byte;
    }
    answer.count = decoded < kBlockSize ? decoded : kBlockSize;
    const int c1 = CheckDigit(chars[chars.size() - 2]);
    const int c2 = CheckDigit(chars[chars.size() - 1]);
    // The digits '5' and 'A' give 5 << 4 | 10 = 0x5A. A character that is no hex digit yields -1
    // and makes the answer bad.
    answer.good = c1 >= 0 && c2 >= 0 && static_cast<std::uint8_t>(c1 << 4 | c2) == x;
    return answer;
}

bool IsPositiveAck(std::string_view chars) {
    // The size test comes first because substr throws when its start lies beyond the end.
    return chars.size() >= 7 && chars.substr(3, 4) == "O.K.";
}

}  // namespace sf
