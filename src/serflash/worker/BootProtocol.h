#pragma once
// The bootloader's ASCII protocol: request lines, block answers, acknowledgements and
// the device's memory map. Pure functions, no port.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace sf {

inline constexpr std::size_t kBlockSize = 128;
// A block answer: 256 data digits and two check digits.
inline constexpr std::size_t kBlockAnswerMin = 258;
// The most characters taken from the port for one block answer.
inline constexpr std::size_t kBlockAnswerMax = 321;
// The most characters taken for one acknowledgement.
inline constexpr std::size_t kAckMax = 256;
inline constexpr std::size_t kShortRequestSize = 15;
inline constexpr std::size_t kWriteRequestSize = 273;

enum class Selector : std::uint8_t { Program = 0x00, External = 0x01 };
enum class Command : std::uint8_t { Write = 0x02, Read = 0x03, Erase = 0x04 };

struct Area {
    const char* name;
    Selector selector;
    std::uint32_t first;
    std::uint32_t last;
    constexpr std::uint32_t size() const { return last - first + 1; }
};

enum class AreaId { Firmware, Project, Protection, ExternalPG, ExternalVar };

inline constexpr std::array<Area, 5> kAreas{{
    {"firmware", Selector::Program, 0x004000, 0x023FFF},
    {"project", Selector::Program, 0x024000, 0x027FFF},
    {"protection", Selector::Program, 0x03F000, 0x03F07F},
    {"PG", Selector::External, 0x000000, 0x00FFFF},
    {"Var", Selector::External, 0x010000, 0x01FFFF},
}};

constexpr const Area& AreaOf(AreaId id) {
    return kAreas[static_cast<std::size_t>(id)];
}

// The protection word of a device whose memory may be written, besides 0. The device
// firmware writes it into the first four bytes of the protection block.
inline constexpr std::uint32_t kUnprotectedMarker = 0x5A5AA5A5;

using Block = std::array<std::uint8_t, kBlockSize>;

// "SSAAAAAACCNNNN\r": a read request for one block.
std::string ReadRequest(Selector selector, std::uint32_t address);
// The erase of the external memory: "01000000040000\r".
std::string EraseRequest();
// A write request: the header, 256 data digits, two check digits, carriage return.
std::string WriteRequest(Selector selector, std::uint32_t address, const Block& data);

// The exclusive-or of the bytes.
std::uint8_t XorOf(std::span<const std::uint8_t> bytes);

struct BlockAnswer {
    bool good = false;
    Block data{};
    std::size_t count = 0;  // bytes decoded (at most kBlockSize stored)
};

// Decodes the characters taken from the port: the last two are the check digits, the
// others data, where anything but 0-9 and A-F is skipped.
BlockAnswer DecodeBlockAnswer(std::string_view chars);

// True when characters 4 to 7 read "O.K.".
bool IsPositiveAck(std::string_view chars);

// True when the protection word lets the device be written.
constexpr bool IsUnprotected(std::int32_t word) {
    return word == 0 || static_cast<std::uint32_t>(word) == kUnprotectedMarker;
}

}  // namespace sf
