#pragma once
// The meters of a simulated bus and the bus description file they come from.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bus/Link.h"

namespace sim {

enum class Fault {
    None,
    Silent,       // never answers anything
    Late,         // data answers (RSP_UD) come lateMs later than usual
    BadChecksum,  // data answers carry a wrong check sum
};

struct SlaveSpec {
    std::string name;                // free label, used in messages
    int primary = 0;                 // primary address 0..250
    std::string id = "00000000";     // identification number, 8 hex digits (normally 0-9)
    std::uint16_t manufacturer = 0;  // EN 13757-3 manufacturer code
    std::uint8_t version = 0;
    std::uint8_t medium = 0;
    std::uint8_t status = 0;
    std::uint8_t baud = 4;    // baud-rate code 1..6, 8, 9 (4 = 2400 bps)
    std::uint8_t parity = 2;  // parity code 0 NONE, 1 ODD, 2 EVEN
    // Each telegram: its data-record part, or a whole RSP_UD frame (CI 72h) of which
    // only the records are used. The simulator builds the header from the fields
    // above and appends DIF 1Fh to every telegram but the last (a final 1Fh record
    // in the given telegram is dropped).
    std::vector<ms::Bytes> telegrams;
    Fault fault = Fault::None;
    int lateMs = 0;   // extra delay of data answers with Fault::Late
    int delayMs = 0;  // extra reaction time of every answer
};

class BusModel {
  public:
    std::vector<SlaveSpec> slaves;

    // Both return an empty text on success, else a message naming the line at fault;
    // on failure the model keeps its previous slaves.
    std::string loadFile(const std::filesystem::path& path);
    // Telegram files named in the text are looked up relative to baseDir.
    std::string loadText(const std::string& text, const std::filesystem::path& baseDir = {});

    // Adds a slave whose data are taken from a whole RSP_UD frame (CI 72h): primary
    // address, identification number, manufacturer, version, medium and status come
    // from the frame's header. Returns an empty text or the reason it was refused.
    std::string addFromFrame(const ms::Bytes& frame, std::uint8_t baud = 4,
                             std::uint8_t parity = 2);
};

// Splits a whole RSP_UD long frame with CI 72h into header fields and records; the
// records go to spec.telegrams as one telegram. Empty text on success.
std::string TakeApartFrame(const ms::Bytes& frame, SlaveSpec& spec);
// Bytes written as hexadecimal text ("68 0B 0b68", blanks and line breaks ignored);
// false on an odd digit count or a non-hex character.
bool ParseHexText(const std::string& text, ms::Bytes& out);

}  // namespace sim
