#include "Wire.h"

namespace sim {

std::optional<std::uint8_t> BaudCodeForRate(long rate) {
    const ms::BaudRow* row = ms::FindRow(ms::kBaudRows, &ms::BaudRow::rate, rate);
    return row ? std::optional<std::uint8_t>(row->code) : std::nullopt;
}

int RateOfBaudCode(std::uint8_t code) {
    const ms::BaudRow* row = ms::BaudRowOf(code);
    return row ? row->rate : 0;
}

std::uint8_t Checksum(const std::uint8_t* data, std::size_t count) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += data[i];
    return static_cast<std::uint8_t>(sum & 0xFF);
}

bool IsLongFrame(const ms::Bytes& b) {
    if (b.size() < 9 || b[0] != 0x68 || b[3] != 0x68 || b[1] != b[2]) return false;
    if (b.size() != static_cast<std::size_t>(b[1]) + 6 || b.back() != 0x16) return false;
    return Checksum(b.data() + 4, b[1]) == b[b.size() - 2];
}

// Walks the records by their DIF/DIFE/VIF/VIFE and data lengths; true when the last
// one is DIF 1Fh ("more records follow"). A walk that does not fit says false.
bool EndsWithMoreFollows(const ms::Bytes& r) {
    static constexpr int kDataLength[16] = {0, 1, 2, 3, 4, 4, 6, 8, 0, 1, 2, 3, 4, -1, 6, 0};
    std::size_t pos = 0;
    while (pos < r.size()) {
        const std::uint8_t dif = r[pos++];
        if (dif == 0x2F) continue;  // idle filler
        if ((dif & 0x0F) == 0x0F) return dif == 0x1F && pos == r.size();
        for (std::uint8_t e = dif; (e & 0x80) && pos < r.size();) e = r[pos++];
        if (pos >= r.size()) return false;
        std::uint8_t vif = r[pos++];
        const bool plainText = (vif & 0x7F) == 0x7C;
        for (std::uint8_t e = vif; (e & 0x80) && pos < r.size();) e = r[pos++];
        if (plainText) {
            if (pos >= r.size()) return false;
            pos += 1 + r[pos];
        }
        int length = kDataLength[dif & 0x0F];
        if (length < 0) {  // variable length
            if (pos >= r.size()) return false;
            const std::uint8_t lvar = r[pos++];
            length = lvar < 0xC0   ? lvar
                     : lvar < 0xE0 ? (lvar - 0xC0) * 2
                     : lvar < 0xF0 ? (lvar - 0xE0) * 2
                                   : 0;
        }
        pos += static_cast<std::size_t>(length);
    }
    return false;
}

ms::Bytes RecordPart(const ms::Bytes& telegram) {
    ms::Bytes records = telegram;
    if (IsLongFrame(telegram) && telegram.size() >= 21 && telegram[6] == 0x72)
        records.assign(telegram.begin() + 19, telegram.end() - 2);
    if (EndsWithMoreFollows(records)) records.pop_back();
    return records;
}

}  // namespace sim
