#pragma once
// A meter read from a real telegram, for tests of what is made of a read slave.
#include <cstdint>

#include "decode/Decode.h"

namespace mstest {

// GWF water meter at 2400 bps EVEN: fabrication number 00182007 and volume 269 m³, read
// on 14/12/26 at 17:00:00.
inline ms::TSlaveM_bus WaterMeter() {
    const std::uint8_t frame[] = {0x68, 0x1B, 0x1B, 0x68, 0x08, 0x01, 0x72, 0x07, 0x20, 0x18, 0x00,
                                  0xE6, 0x1E, 0x35, 0x07, 0x4C, 0x00, 0x00, 0x00, 0x0C, 0x78, 0x07,
                                  0x20, 0x18, 0x00, 0x0C, 0x16, 0x69, 0x02, 0x00, 0x00, 0x96, 0x16};
    ms::TSlaveM_bus s;
    ms::RecordDecoderState st;
    ms::DecodeSlaveHeader(frame, sizeof frame, s, 4, 2, true, st, ms::WalkMode::Read,
                          ms::DecodeStamp{"14/12/26", "17:00:00"});
    return s;
}

}  // namespace mstest
