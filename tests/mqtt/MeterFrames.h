#pragma once
// Meters for the MQTT tests: real telegrams of the decode corpus (tests/data/telegrams),
// decoded by the core decoder as a read would.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "decode/Decode.h"

namespace mstest {

// A frame file of the corpus ("test-frames/ZRM_Minol-Minocal-C2.hex") decoded into a
// slave with its records.
inline ms::TSlaveM_bus CorpusMeter(const std::string& file) {
    std::ifstream in(std::string(METERSCOPE_TELEGRAMS_DIR) + "/" + file);
    std::vector<std::uint8_t> bytes;
    std::string hex;
    while (in >> hex) {
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    ms::TSlaveM_bus slave;
    ms::RecordDecoderState state;
    if (!bytes.empty())
        ms::DecodeSlaveHeader(bytes.data(), bytes.size(), slave, 4, 2, true, state);
    return slave;
}

// A heat meter with energy, volume, power, flow and temperature records, also of past
// storages and with maxima.
inline constexpr const char* kHeatMeter = "test-frames/ZRM_Minol-Minocal-C2.hex";

}  // namespace mstest
