#pragma once
// The codes of the gateway configuration document as data: the size code and register
// count of each DIF data-field code, and the three VIFE code tables. The VIFE tables are
// keyed by the first VIFE without its extension bit (0..7Fh); codes not in a row give 0.
#include <array>
#include <cstdint>

namespace ms::exportcodes {

// What a variable occupies in the gateway's register map (16-bit registers).
struct SizeRow {
    std::uint8_t dim;        // "Dim"
    std::uint8_t registers;  // registers taken; for variable length see kVariableLength
};

inline constexpr std::uint8_t kVariableLength = 13;  // data-field code of variable length
inline constexpr SizeRow kUnknownSize{255, 0};

// Indexed by the data-field code (DIF and 0Fh).
inline constexpr std::array<SizeRow, 16> kSizes = {{
    kUnknownSize,  // 0 no data
    {0, 1},        // 1 8-bit integer
    {1, 1},        // 2 16-bit integer
    {4, 2},        // 3 24-bit integer
    {2, 2},        // 4 32-bit integer
    {6, 2},        // 5 32-bit real
    {5, 3},        // 6 48-bit integer
    {3, 4},        // 7 64-bit integer
    kUnknownSize,  // 8 selection for readout
    {0, 1},        // 9 2-digit BCD
    {1, 1},        // 10 4-digit BCD
    {4, 2},        // 11 6-digit BCD
    {2, 2},        // 12 8-digit BCD
    {7, 0},        // 13 variable length: registers from the byte count
    {5, 3},        // 14 12-digit BCD
    kUnknownSize,  // 15 special functions
}};

struct VifeRow {
    std::uint8_t from;
    std::uint8_t to;
    std::uint8_t code;
};

// E1: after VIF FDh, the main extension table.
inline constexpr VifeRow kE1[] = {
    {0x00, 0x03, 1},   {0x04, 0x07, 2},   {0x08, 0x08, 3},   {0x09, 0x09, 4},   {0x0A, 0x0A, 5},
    {0x0B, 0x0B, 6},   {0x0C, 0x0C, 7},   {0x0D, 0x0D, 8},   {0x0E, 0x0E, 9},   {0x0F, 0x0F, 10},
    {0x10, 0x10, 11},  {0x11, 0x11, 12},  {0x12, 0x12, 13},  {0x13, 0x13, 14},  {0x14, 0x14, 15},
    {0x15, 0x15, 16},  {0x16, 0x16, 17},  {0x17, 0x17, 18},  {0x18, 0x18, 19},  {0x19, 0x19, 126},
    {0x1A, 0x1A, 20},  {0x1B, 0x1B, 21},  {0x1C, 0x1C, 22},  {0x1D, 0x1D, 23},  {0x1E, 0x1E, 24},
    {0x1F, 0x1F, 127}, {0x20, 0x20, 25},  {0x21, 0x21, 26},  {0x22, 0x22, 27},  {0x24, 0x27, 28},
    {0x28, 0x28, 29},  {0x29, 0x29, 30},  {0x2A, 0x2A, 128}, {0x2B, 0x2B, 129}, {0x2C, 0x2F, 31},
    {0x30, 0x30, 32},  {0x31, 0x33, 33},  {0x34, 0x37, 34},  {0x38, 0x38, 35},  {0x39, 0x39, 36},
    {0x3A, 0x3A, 37},  {0x3B, 0x3B, 130}, {0x3C, 0x3F, 131}, {0x40, 0x4F, 38},  {0x50, 0x5F, 39},
    {0x60, 0x60, 40},  {0x61, 0x61, 41},  {0x62, 0x62, 42},  {0x63, 0x63, 43},  {0x64, 0x64, 44},
    {0x65, 0x65, 45},  {0x66, 0x66, 46},  {0x67, 0x67, 47},  {0x68, 0x6B, 48},  {0x6C, 0x6F, 49},
    {0x70, 0x70, 50},  {0x71, 0x71, 132}, {0x72, 0x72, 133}, {0x73, 0x73, 134}, {0x74, 0x74, 135},
    {0x75, 0x75, 136},
};

// E2: after VIF FBh, the alternate extension table.
inline constexpr VifeRow kE2[] = {
    {0x00, 0x01, 51}, {0x02, 0x03, 137}, {0x04, 0x05, 138}, {0x08, 0x09, 52},  {0x0C, 0x0F, 139},
    {0x10, 0x11, 53}, {0x14, 0x17, 140}, {0x18, 0x19, 54},  {0x1A, 0x1B, 141}, {0x20, 0x20, 142},
    {0x21, 0x21, 55}, {0x22, 0x22, 56},  {0x23, 0x23, 57},  {0x24, 0x24, 58},  {0x25, 0x25, 59},
    {0x26, 0x26, 60}, {0x28, 0x29, 61},  {0x2A, 0x2A, 143}, {0x2B, 0x2B, 144}, {0x2C, 0x2F, 145},
    {0x30, 0x31, 62}, {0x34, 0x37, 146}, {0x58, 0x5B, 63},  {0x5C, 0x5F, 64},  {0x60, 0x63, 65},
    {0x64, 0x67, 66}, {0x70, 0x73, 67},  {0x74, 0x77, 68},  {0x78, 0x7F, 69},
};

// E3: combinable VIFEs after a primary VIF with its extension bit set.
inline constexpr VifeRow kE3[] = {
    {0x00, 0x00, 108}, {0x01, 0x01, 109}, {0x02, 0x02, 110}, {0x03, 0x03, 111}, {0x04, 0x04, 112},
    {0x05, 0x05, 113}, {0x06, 0x06, 114}, {0x07, 0x07, 115}, {0x0B, 0x0B, 116}, {0x0C, 0x0C, 117},
    {0x0D, 0x0D, 118}, {0x0E, 0x0E, 119}, {0x0F, 0x0F, 120}, {0x15, 0x15, 121}, {0x16, 0x16, 122},
    {0x17, 0x17, 123}, {0x18, 0x18, 124}, {0x1C, 0x1C, 125}, {0x20, 0x20, 70},  {0x21, 0x21, 71},
    {0x22, 0x22, 72},  {0x23, 0x23, 73},  {0x24, 0x24, 74},  {0x25, 0x25, 75},  {0x26, 0x26, 76},
    {0x27, 0x27, 77},  {0x28, 0x29, 78},  {0x2A, 0x2B, 79},  {0x2C, 0x2C, 80},  {0x2D, 0x2D, 81},
    {0x2E, 0x2E, 82},  {0x2F, 0x2F, 83},  {0x30, 0x30, 84},  {0x31, 0x31, 85},  {0x32, 0x32, 86},
    {0x33, 0x33, 87},  {0x34, 0x34, 88},  {0x35, 0x35, 89},  {0x36, 0x36, 90},  {0x37, 0x37, 91},
    {0x38, 0x38, 92},  {0x39, 0x39, 93},  {0x3A, 0x3A, 94},  {0x3B, 0x3B, 95},  {0x3C, 0x3C, 96},
    {0x3D, 0x3D, 147}, {0x3E, 0x3E, 148}, {0x40, 0x40, 97},  {0x41, 0x41, 98},  {0x42, 0x43, 99},
    {0x46, 0x47, 99},  {0x48, 0x48, 97},  {0x49, 0x49, 98},  {0x4A, 0x4B, 99},  {0x4E, 0x4F, 99},
    {0x50, 0x5F, 100}, {0x60, 0x67, 101}, {0x68, 0x68, 149}, {0x69, 0x69, 150}, {0x6A, 0x6B, 102},
    {0x6C, 0x6C, 149}, {0x6D, 0x6D, 151}, {0x6E, 0x6F, 102}, {0x70, 0x77, 103}, {0x78, 0x7B, 104},
    {0x7D, 0x7D, 105}, {0x7E, 0x7E, 106}, {0x7F, 0x7F, 107},
};

// The code of every e = 0..7Fh, built once at compile time (0 where no row holds e).
template <std::size_t N>
constexpr std::array<std::uint8_t, 128> CodesOf(const VifeRow (&rows)[N]) {
    std::array<std::uint8_t, 128> codes{};
    for (const VifeRow& r : rows)
        for (unsigned e = r.from; e <= r.to && e < 128; ++e) codes[e] = r.code;
    return codes;
}

inline constexpr std::array<std::uint8_t, 128> kE1Codes = CodesOf(kE1);
inline constexpr std::array<std::uint8_t, 128> kE2Codes = CodesOf(kE2);
inline constexpr std::array<std::uint8_t, 128> kE3Codes = CodesOf(kE3);

// Gateway types 0..11 by the parts of the document they get.
enum class GatewayGroup : std::uint8_t {
    Plain,         // neither "ID" nor groups
    Addressed,     // each Nodo carries "ID"
    Concentrator,  // Nodo elements wrapped in Group by baud rate and parity, with "ID" and
                   // "Secondary_address"
};

inline constexpr std::array<GatewayGroup, 12> kGatewayGroups = {
    GatewayGroup::Plain,         // 0 QD5101 M-Bus / Modbus
    GatewayGroup::Plain,         // 1 QD5102 M-Bus / Modbus TCP
    GatewayGroup::Addressed,     // 2 QD5103 M-Bus / CANopen
    GatewayGroup::Plain,         // 3 QD5104 M-Bus / PROFIBUS
    GatewayGroup::Concentrator,  // 4 QD5105 M-Bus - Concentrator
    GatewayGroup::Addressed,     // 5 QD5106 Modbus Slave / M-Bus Master
    GatewayGroup::Plain,         // 6 QD5107 M-Bus / BACnet
    GatewayGroup::Concentrator,  // 7 QD5108 M-Bus - Concentrator
    GatewayGroup::Addressed,     // 8 QD5109 M-Bus / DeviceNet
    GatewayGroup::Plain,         // 9 QD5110 M-Bus Multi-Master / Modbus
    GatewayGroup::Addressed,     // 10 QD5111 EtherNet/IP / M-Bus
    GatewayGroup::Plain,         // 11 QD5112 PROFINET / M-Bus
};

}  // namespace ms::exportcodes
