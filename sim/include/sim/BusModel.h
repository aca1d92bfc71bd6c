#pragma once
// The meters of a simulated bus and the bus description file they come from.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bus/Link.h"
#include "crypto/KeyStore.h"

namespace sim {

enum class Fault {
    None,
    Silent,       // never answers anything
    Late,         // data answers (RSP_UD) come lateMs later than usual
    BadChecksum,  // data answers carry a wrong check sum
};

// A time on the bus: bit times at the bus baud rate plus milliseconds.
struct BusTime {
    int bits = 0;
    int ms = 0;
    bool operator==(const BusTime&) const = default;
};

// How long a meter takes from the end of a request to its first start bit.
enum class Reaction {
    Staggered,  // 11 bit times + 2 ms + 2 bit times for each meter before it in the list
    Fixed,      // reactionTime, the same for every answer
    Spread,     // each answer its own time within 11 bit times .. 330 bit times + 50 ms,
                // drawn from reactionSeed
};

// What a meter sends in reply to REQ_UD2.
enum class DataReply { RspUd, HeaderOnly, Ack };

// How a meter takes the commands that change it (new primary address, identification
// number, baud rate; application reset).
enum class CommandReply {
    Ack,     // carries them out and acknowledges with E5h
    Silent,  // carries them out without acknowledging
    Ignore,  // neither carries them out nor acknowledges
};

// Which frames wake a meter that answers nothing until woken.
enum class Wake { Always, SndNke, AppReset, Either };

// Which answers a disturbance (noise, truncation) hits.
enum class AnswerKinds { All, Data, Ack };

// A record value that changes with the simulator's time (seconds since it started).
struct Variation {
    enum class Kind {
        Counter,  // grows by `a` per second
        Sine,     // swings by `a` around the telegram's value, one period every `b` seconds
        Step,     // the telegram's value until second `a`, then `b`
    };
    Kind kind = Kind::Counter;
    int record = 0;  // 0-based, among the data records of the first telegram
    double a = 0;
    double b = 0;
    bool operator==(const Variation&) const = default;
};

struct MeterDefinition {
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

    Reaction reaction = Reaction::Staggered;
    BusTime reactionTime;  // with Reaction::Fixed: 11..330 bits plus 0..50 ms
    std::uint32_t reactionSeed = 1;
    BusTime gap;        // idle time between the bytes of an answer
    int gapAfter = -1;  // -1: after every byte; n: only after the n-th byte (1-based)
    ms::Bytes noiseBefore, noiseAfter;  // bytes sent before / after the answer
    AnswerKinds noiseOn = AnswerKinds::All;
    int truncate = 0;  // not 0: answers end after this many bytes
    AnswerKinds truncateOn = AnswerKinds::All;
    int lengthError = 0;  // added to both L fields of the RSP_UD (check sum unchanged)
    DataReply dataReply = DataReply::RspUd;
    Wake wake = Wake::Always;
    bool sleepsAfterRead = false;          // with a wake: asleep again after each data answer
    bool selectFullIdOnly = false;         // a selection with an open digit is ignored
    bool selectNeedsManufacturer = false;  // a selection must name the manufacturer
    CommandReply commands = CommandReply::Ack;
    std::vector<Variation> variations;
    // Answers nothing from second outageFrom until second outageTo (outageTo < 0: none).
    double outageFrom = 0;
    double outageTo = -1;
    // Encrypted answers: security mode 5 or 7 (0: plain) under the meter's key. The key
    // is set whenever the mode is not 0.
    int security = 0;
    std::optional<ms::crypto::MeterKey> key;
};

// The master hardware's own behaviour.
struct MasterBehaviour {
    int settingDelayMs = 0;  // a new bus baud rate and parity takes effect this much later
};

class BusModel {
  public:
    std::vector<MeterDefinition> slaves;
    MasterBehaviour master;

    // Both return an empty text on success, else a message naming the line at fault;
    // on failure the model keeps its previous slaves and master settings.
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
// records go to meter.telegrams as one telegram. Empty text on success.
std::string TakeApartFrame(const ms::Bytes& frame, MeterDefinition& meter);
// Bytes written as hexadecimal text ("68 0B 0b68", blanks and line breaks ignored);
// false on an odd digit count or a non-hex character.
bool ParseHexText(const std::string& text, ms::Bytes& out);

}  // namespace sim
