#pragma once
// The configuration document for the M-Bus gateways: which slaves a gateway reads, at
// which baud rate and parity, and where each value lands in its register map.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "AppState.h"

namespace ms {

// The program's version as the document's closing comment carries it.
inline constexpr std::string_view kProgramVersion = "4.007";
// The name the save dialog offers.
inline constexpr std::string_view kConfigurationFileName = "M_Bus.xml";
inline constexpr int kGatewayTypeCount = 12;
// The gateway of each type number, in the order of the window's "Select type" list (the
// number meterscope-project's --type takes).
inline constexpr std::array<std::string_view, kGatewayTypeCount> kGatewayTypeNames = {
    "Series QD5101 (M-Bus / Modbus)",
    "Series QD5102 (M-Bus / Modbus TCP)",
    "Series QD5103 (M-Bus / CANopen)",
    "Series QD5104 (M-Bus / PROFIBUS)",
    "Series QD5105 (M-Bus - Concentrator)",
    "Series QD5106 (Modbus  Slave /  M-Bus Master)",
    "Series QD5107 (M-Bus / BACnet)",
    "Series QD5108 (M-Bus - Concentrator)",
    "Series QD5109 (M-Bus / DeviceNet)",
    "Series QD5110 (M-Bus Multi-Master / Modbus)",
    "Series QD5111 (EtherNet/IP / M-Bus)",
    "Series QD5112 (PROFINET / M-Bus)"};

// The configuration document for gateway type 0..11, as the bytes written to disk.
std::string ConfigurationDocument(const AppState& state, int gatewayType);
// Builds and writes it atomically; empty text on success, else the reason.
std::string ExportConfiguration(const AppState& state, int gatewayType,
                                const std::filesystem::path& file);

// The slave list that is exported (and saved): the working list when it holds a slave
// or the project's list is empty, else the project's list.
const std::vector<TSlaveM_bus>& ExportedSlaveList(const AppState& state);

// The slaves of the exported list whose baud-rate and parity codes match no combination
// (none of the 24, nor the current one), in list order. The document holds an empty entry
// for each at its end instead of their data.
std::vector<const TSlaveM_bus*> LeftOutSlaves(const AppState& state);
// What the user is told before such a document is written: which slaves are left out and
// why, one line each after the explanation. Empty when no slave is left out.
std::string LeftOutNotice(const AppState& state);

// A chosen file name gets ".xml" appended unless it holds ".xml" somewhere (exact case).
std::string WithXmlExtension(std::string name);

// Registers a variable of the given data-field code and byte count takes, and its "Dim".
struct RegisterSize {
    int dim;
    std::int64_t registers;
};
RegisterSize SizeOfVariable(long double dimension, std::int32_t nbyte);

// "VIFE" of a record: from its VIF, VIF table choice and first VIFE.
int VifeCode(std::uint8_t vif, std::uint8_t casovif, std::int32_t prinvife);

}  // namespace ms
