// Fuzz target: any bytes as a received frame through the header, the record walk (both
// modes, the read one carrying its state across inputs as a real read does) and DescribeVif.
#include <cstddef>
#include <cstdint>

#include "decode/Decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ms::RecordDecoderState readState;
    static const ms::DecodeStamp stamp{"01/01/26", "00:00:00"};
    ms::TSlaveM_bus slave;
    ms::DecodeSlaveHeader(data, size, slave, 1, 0, true, readState, ms::WalkMode::Read, stamp);
    ms::RecordDecoderState sniffer;
    ms::DecodeRecords(data, size, sniffer, ms::WalkMode::Sniffer, stamp);
    for (auto& r : slave.Variables) ms::DescribeVif(r);
    for (auto& r : sniffer.DecodedRecords) {
        // Also the tables with every class choice, whatever the walk set.
        for (std::uint8_t c : {0, 1, 2, 100, 101, 102, 7}) {
            r.casovif = c;
            ms::DescribeVif(r);
        }
    }
    if (readState.DecodedRecords.size() > 256) readState = {};
    return 0;
}
