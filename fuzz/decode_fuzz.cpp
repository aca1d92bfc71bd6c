// Fuzz target: any bytes as a received frame through the header, the record walk (both
// modes, the read one carrying its state across inputs as a real read does), DescribeVif
// and the value decoder; and any bytes as the stored fields of a record, as a project
// file may give them back.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "decode/Decode.h"
#include "decode/Value.h"

namespace {

void Value(const ms::TstrutturaDato& r) {
    const ms::RecordValue v = ms::DecodeValue(r);
    (void)ms::PlainValueText(v);
}

// A record whose fields are cut from the input: data field code, VIF, table choice, VIFE
// text, data text and type text, whatever they hold.
void StoredRecord(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return;
    static constexpr long double kDimensions[] = {-1, 16, 1e30L,
                                                  std::numeric_limits<long double>::quiet_NaN(),
                                                  std::numeric_limits<long double>::infinity()};
    ms::TstrutturaDato r;
    r.dimension = (data[0] & 0x10) ? kDimensions[data[0] % 5] : (data[0] & 0x0F);
    r.VIF = data[1];
    r.casovif = data[2] % 4 == 3 ? 101 : data[2] % 4;
    r.vifvalue = static_cast<std::int8_t>(data[3]);
    r.errflag = data[0] >> 7;
    const std::string rest(reinterpret_cast<const char*>(data + 4), size - 4);
    const std::size_t third = rest.size() / 3;
    r.VIFE = rest.substr(0, third);
    r.totdati = rest.substr(third, third);
    r.descdim = (data[2] & 0x10) ? "Variable length: Negative BCD" : "Variable length: ASCII";
    r.descdim += rest.substr(2 * third);
    r.VIFASCII = rest.substr(2 * third);
    Value(r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ms::RecordDecoderState readState;
    static const ms::DecodeStamp stamp{"01/01/26", "00:00:00"};
    ms::TSlaveM_bus slave;
    ms::DecodeSlaveHeader(data, size, slave, 1, 0, true, readState, ms::WalkMode::Read, stamp);
    ms::RecordDecoderState sniffer;
    ms::DecodeRecords(data, size, sniffer, ms::WalkMode::Sniffer, stamp);
    for (auto& r : slave.Variables) {
        ms::DescribeVif(r);
        Value(r);
    }
    for (auto& r : sniffer.DecodedRecords) {
        // Also the tables with every class choice, whatever the walk set.
        for (std::uint8_t c : {0, 1, 2, 100, 101, 102, 7}) {
            r.casovif = c;
            ms::DescribeVif(r);
            Value(r);
        }
    }
    StoredRecord(data, size);
    if (readState.DecodedRecords.size() > 256) readState = {};
    return 0;
}
