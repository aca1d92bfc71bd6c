// The record walk: DIF/DIFE, VIF/VIFE, plain-text VIF and data bytes of an RSP_UD frame,
// one TstrutturaDato per record.
//
// The walk never reads outside [first record, check sum) and consumes at least one byte per
// round, so it ends for every input. Where the telegram does not say how to go on, the walk
// stops rather than guess (see the notes at each place).
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "decode/Decode.h"
#include "decode/HexText.h"

namespace ms {

namespace {

constexpr std::size_t kFirstRecord = 19;
constexpr int kMaxExtensions = 10;        // DIFEs, and VIFEs, of one record
constexpr std::size_t kMaxPlainText = 192;

constexpr std::string_view kErrManufacturer = "Errore Frame dati costruttore non analizzabili";
constexpr std::string_view kErrDataType = "Errore tipo di dati non analizzabili";
constexpr std::string_view kErrNotAnalysable = "Non analizabile";

struct Parsed {
    std::uint8_t dif = 0;
    std::uint8_t difes[kMaxExtensions];  // the first difeCount are read
    int difeCount = 0;
    std::uint8_t vif = 0;
    const std::uint8_t* text = nullptr;
    std::size_t textLength = 0;
    std::uint8_t vifes[kMaxExtensions];  // the first vifeCount are read
    int vifeCount = 0;
    std::uint8_t lvar = 0;
    const std::uint8_t* data = nullptr;
    std::size_t dataLength = 0;
    // How far the parse got; a record that breaks off keeps what was read.
    bool haveVif = false;
    bool haveLength = false;    // data length known (data field 8 included)
    bool lvarReserved = false;  // LVAR FBh..FFh: the length is not defined
    bool haveData = false;
    bool broken = false;  // ran into the check sum, too many extensions, overlong text
};

struct Cursor {
    const std::uint8_t* frame;
    std::size_t pos;
    std::size_t end;  // the check sum byte
    std::size_t left() const { return end - pos; }
};

// Reads an extension chain (DIFEs or VIFEs). More than ten, or a chain that runs into the
// check sum, breaks the record.
bool ReadChain(Cursor& c, std::uint8_t (&out)[kMaxExtensions], int& count) {
    for (;;) {
        if (count == kMaxExtensions || c.left() == 0) return false;
        const std::uint8_t e = c.frame[c.pos++];
        out[count++] = e;
        if ((e & 0x80) == 0) return true;
    }
}

// Number of data bytes of a fixed data field code (0..15 but 13).
constexpr std::uint8_t kFixedLength[16] = {0, 1, 2, 3, 4, 4, 6, 8, 0, 1, 2, 3, 4, 0, 6, 0};

bool LvarReserved(std::uint8_t lvar) { return lvar >= 0xFB; }

std::size_t LvarLength(std::uint8_t lvar) {
    if (lvar <= 0xBF) return lvar;
    // F0h..FAh announce 4 * (LVAR - ECh) bytes (16 to 56), not LVAR - F0h: counting the low
    // nibble would read F0h as an empty field and walk the number's bytes as records.
    if (lvar >= 0xF0) return 4u * (lvar - 0xECu);
    return static_cast<std::size_t>(lvar & 0x0F);  // C0h..EFh: low nibble is the count
}

void Parse(Cursor& c, Parsed& p) {
    p.dif = c.frame[c.pos++];
    if (p.dif & 0x80) {
        if (!ReadChain(c, p.difes, p.difeCount)) { p.broken = true; return; }
    }
    if (c.left() == 0) { p.broken = true; return; }
    p.vif = c.frame[c.pos++];
    p.haveVif = true;
    // A plain-text VIF carries its length byte and text right after the VIF; the VIFEs
    // come after the text (as the meters send it).
    if ((p.vif & 0x7F) == 0x7C) {
        if (c.left() == 0) { p.broken = true; return; }
        p.textLength = c.frame[c.pos++];
        if (p.textLength > kMaxPlainText || p.textLength > c.left()) {
            p.textLength = 0;
            p.broken = true;
            return;
        }
        p.text = c.frame + c.pos;
        c.pos += p.textLength;
    }
    if (p.vif & 0x80) {
        if (!ReadChain(c, p.vifes, p.vifeCount)) { p.broken = true; return; }
    }
    const std::uint8_t field = p.dif & 0x0F;
    std::size_t length = kFixedLength[field];
    if (field == 13) {
        if (c.left() == 0) { p.broken = true; return; }
        p.lvar = c.frame[c.pos++];
        // LVAR FBh..FFh gives no length: the record stops the walk (handled when built).
        if (LvarReserved(p.lvar)) {
            p.lvarReserved = true;
            return;
        }
        length = LvarLength(p.lvar);
    }
    p.haveLength = true;
    if (field == 8) return;  // selection for readout: no data, the walk ends
    if (length > c.left()) { p.broken = true; return; }
    p.data = c.frame + c.pos;
    p.dataLength = length;
    c.pos += length;
    p.haveData = true;
}

// Sets a text, keeping the buffer the record's text already has.
void SetText(std::string& s, std::string_view text) { s.assign(text.data(), text.size()); }

void SetDataType(TstrutturaDato& r, const Parsed& p) {
    static constexpr std::string_view kTexts[16] = {
        "No data",       "8 Bit Integer", "16 Bit Integer", "24 Bit Integer",
        "32 Bit Integer", "32 Bit real",  "48 Bit Integer", "64 Bit Integer",
        "Selection for Readout", "2 digit BCD", "4 digit BCD", "6 digit BCD",
        "8 digit BCD",   "",              "12 digit BCD",   ""};
    const std::uint8_t field = p.dif & 0x0F;
    r.dimension = field;
    if (field != 13) {
        SetText(r.descdim, kTexts[field]);
        r.nbyte = kFixedLength[field];
        return;
    }
    const std::uint8_t lvar = p.lvar;
    const std::string k = std::to_string(LvarLength(lvar));
    if (lvar <= 0xBF) {
        r.descdim = "Variable length: ASCII string with " + k + " characters";
    } else if (lvar <= 0xCF) {
        r.descdim = "Variable length: Positive BCD number with " + k + " *2 digits";
    } else if (lvar <= 0xDF) {
        r.descdim = "Variable length: Negative BCD number with " + k + " *2 digits";
    } else if (lvar <= 0xEF) {
        r.descdim = "Variable length: Binary number with " + k + " bytes";
    } else if (lvar <= 0xFA) {
        r.descdim = "Variable length: Floating Point number with " + k + " bytes";
    } else {
        r.descdim = "Variable length: Reserved";
        return;
    }
    r.nbyte = static_cast<std::int32_t>(LvarLength(lvar));
}

void SetDif(TstrutturaDato& r, const Parsed& p) {
    r.function_fild = static_cast<std::uint16_t>((p.dif >> 4) & 3);
    r.datafield = p.dif & 0x0F;
    // The last DIFE is the most significant; the storage bit of the DIF is the lowest.
    std::uint64_t storage = 0;
    std::uint32_t tariff = 0;
    std::uint32_t subunit = 0;
    for (int i = 0; i < p.difeCount; ++i) {
        const std::uint8_t e = p.difes[i];
        storage |= static_cast<std::uint64_t>(e & 0x0F) << (4 * i);
        tariff |= static_cast<std::uint32_t>((e >> 4) & 3) << (2 * i);
        subunit |= static_cast<std::uint32_t>((e >> 6) & 1) << i;
        hex::AppendDollarByte(r.DIFE, e);
        r.DIFE.push_back(' ');
    }
    r.numdife = p.difeCount;
    r.storage_number = static_cast<std::int64_t>(((p.dif >> 6) & 1) + 2 * storage);
    // Ten DIFEs hold up to 20 tariff bits; the record keeps the low 16.
    r.tarif = static_cast<std::uint16_t>(tariff);
    r.device = static_cast<std::uint16_t>(subunit);
}

void SetVif(TstrutturaDato& r, const Parsed& p) {
    switch (p.vif) {
        case 0xFB: r.casovif = 2; break;
        case 0xFD: r.casovif = 1; break;
        case 0x7C: case 0xFC: r.casovif = 101; break;
        case 0x7F: case 0xFF: r.casovif = 100; break;
        default: r.casovif = 0; break;
    }
    if (p.vif == 0xFB || p.vif == 0xFD) {
        r.vifvalue = p.vifeCount > 0 ? p.vifes[0] : -1;
    } else if ((p.vif & 0x7F) <= 0x7A) {
        r.vifvalue = p.vif;
    }
    // The unit's bytes are Latin-1 characters, last byte first; held as UTF-8.
    for (std::size_t i = p.textLength; i > 0; --i) {
        const std::uint8_t c = p.text[i - 1];
        if (c < 0x80) {
            r.VIFASCII.push_back(static_cast<char>(c));
        } else {
            r.VIFASCII.push_back(static_cast<char>(0xC0 | (c >> 6)));
            r.VIFASCII.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    for (int i = 0; i < p.vifeCount; ++i) {
        if (i == 0) r.prinvife = p.vifes[0];
        hex::AppendDollarByte(r.VIFE, p.vifes[i]);
        r.VIFE.push_back(' ');
    }
    r.numvife = p.vifeCount;
}

void SetData(TstrutturaDato& r, const Parsed& p) {
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    r.totdati.reserve(2 * p.dataLength);
    for (std::size_t k = 0; k < p.dataLength; ++k) {
        const std::uint8_t byte = p.data[k];
        hex::AppendByte(r.totdati, byte);
        if (k < 4) {
            a += static_cast<std::uint32_t>(byte) << (8 * k);
        } else {
            b += static_cast<std::uint32_t>(byte) << (8 * ((k - 4) % 4));
        }
    }
    r.dato_A = static_cast<std::int32_t>(a);
    r.dato_B = static_cast<std::int32_t>(b);
}

void Flag(TstrutturaDato& r, std::string_view text) {
    r.errflag = 1;
    SetText(r.errtext, text);
}

// Gives a record of an earlier walk the values of a new one; its texts keep their buffers.
// Lists every field of TstrutturaDato.
void Reset(TstrutturaDato& r) {
    r.dato_A = 0;
    r.dato_B = 0;
    r.dimension = 0;
    r.function_fild = 0;
    r.storage_number = 0;
    r.tarif = 0;
    r.device = 0;
    r.type_data = 0;
    r.scale = 0;
    r.errflag = 0;
    r.errtext.clear();
    r.nbyte = 0;
    r.descdim.clear();
    r.numdife = 0;
    r.numvife = 0;
    r.vifvalue = -1;
    r.prinvife = 0;
    r.casovif = 0;
    r.numdato = 0;
    r.VIF = 0;
    r.VIFE.clear();
    r.DIF.clear();
    r.DIFE.clear();
    r.totdati.clear();
    r.VIFASCII.clear();
    r.Description.clear();
    r.datagiorno.clear();
    r.tempo.clear();
    r.icon.clear();
    r.datafield = 0;
}

// The records of one walk. Those an earlier walk left behind are filled again before new
// ones are added, so that walking telegram after telegram mostly reuses what the last one
// allocated; any left over are dropped at the end.
struct Output {
    std::vector<TstrutturaDato>& records;
    std::size_t used;

    TstrutturaDato& Next() {
        if (used < records.size()) {
            TstrutturaDato& r = records[used++];
            Reset(r);
            return r;
        }
        ++used;
        return records.emplace_back();
    }
    void Finish() {
        if (used < records.size()) {
            records.erase(records.begin() + static_cast<std::ptrdiff_t>(used), records.end());
        }
    }
};

enum class Next { Go, Stop };

Next WalkRecord(Cursor& c, RecordDecoderState& state, Output& out, const DecodeStamp& stamp) {
    const std::uint8_t dif = c.frame[c.pos];
    if (dif == 0x2F) {  // idle filler: no record, the next byte is a DIF again
        ++c.pos;
        return Next::Go;
    }
    TstrutturaDato& r = out.Next();
    hex::AppendDollarByte(r.DIF, dif);
    r.datagiorno = stamp.date;
    r.tempo = stamp.time;

    if ((dif & 0x0F) == 0x0F) {
        ++c.pos;
        if (dif == 0x0F || dif == 0x1F) {
            SetText(r.descdim, "Manufacturer Specific Data");
            r.casovif = 102;
            Flag(r, kErrManufacturer);
            if (dif == 0x1F) state.MoreRecordsFollow = true;
        } else {
            // 3Fh..7Fh, and 8Fh..FFh (special functions with an extension bit, which no
            // telegram defines): the length of what follows is unknown, so the walk ends.
            Flag(r, kErrDataType);
        }
        return Next::Stop;
    }

    Parsed p;
    Parse(c, p);
    if (p.haveLength || p.lvarReserved) {
        SetDataType(r, p);
        if ((p.dif & 0x0F) == 8) {
            Flag(r, kErrNotAnalysable);
            return Next::Stop;
        }
    }
    SetDif(r, p);
    if (p.haveVif) {
        r.VIF = p.vif;
        if ((p.vif & 0x7F) == 0x7E) {  // no VIFE text and no data; the walk ends
            if (p.broken) Flag(r, kErrNotAnalysable);
            return Next::Stop;
        }
        SetVif(r, p);
    }
    if (p.haveData) {
        SetData(r, p);
        return Next::Go;
    }
    // Either the record broke off (ran into the check sum, more than ten DIFEs or VIFEs, a
    // plain text longer than 192 characters) or LVAR FBh..FFh left the length open: no
    // later record can be found for sure, so the walk stops here.
    Flag(r, kErrNotAnalysable);
    return Next::Stop;
}

}  // namespace

DecodeStamp CurrentDecodeStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[64];
    char time[64];
    const std::size_t nd = std::strftime(date, sizeof date, "%x", &local);
    const std::size_t nt = std::strftime(time, sizeof time, "%X", &local);
    return {std::string(date, nd), std::string(time, nt)};
}

const DecodeStamp& CurrentDecodeStamp(RecordDecoderState& state) {
    const std::int64_t second = static_cast<std::int64_t>(std::time(nullptr));
    if (second != state.stampSecond) {
        state.stamp = CurrentDecodeStamp();
        state.stampSecond = second;
    }
    return state.stamp;
}

void DecodeRecords(const std::uint8_t* frame, std::size_t length, RecordDecoderState& state,
                   WalkMode mode) {
    // A copy: the walk must not read a stamp that it may replace itself.
    const DecodeStamp stamp = CurrentDecodeStamp(state);
    DecodeRecords(frame, length, state, mode, stamp);
}

void DecodeRecords(const std::uint8_t* frame, std::size_t length, RecordDecoderState& state,
                   WalkMode mode, const DecodeStamp& stamp) {
    Output out{state.DecodedRecords, mode == WalkMode::Sniffer || !state.MoreRecordsFollow
                                         ? 0
                                         : state.DecodedRecords.size()};
    state.MoreRecordsFollow = false;
    // Nothing to walk without at least one byte between the header and the check sum.
    if (frame != nullptr && length >= kFirstRecord + 3) {
        Cursor c{frame, kFirstRecord, length - 2};
        while (c.pos < c.end) {
            if (WalkRecord(c, state, out, stamp) == Next::Stop) break;
        }
    }
    out.Finish();
}

}  // namespace ms
