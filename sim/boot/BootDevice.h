#pragma once
// The master hardware's bootloader as the simulator plays it: takes request lines,
// keeps the program and external memory, and answers with block answers or
// acknowledgements, with faults on demand.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace bootsim {

inline constexpr std::size_t kProgramSize = 0x40000;
inline constexpr std::size_t kExternalSize = 0x20000;
inline constexpr std::uint32_t kProtectionAddress = 0x03F000;
inline constexpr std::uint32_t kUnprotectedWord = 0x5A5AA5A5;
inline constexpr std::uint32_t kProtectedWord = 0x0000C0DE;

enum class Fault {
    None,
    BadCheck,      // block answer with wrong check digits
    Silent,        // no answer at all
    Truncated,     // answer cut short
    LowerCase,     // block answer digits in lower case
    OkWrongPlace,  // "O.K." at characters 1 to 4
    Late,          // the answer comes after the block answer's time-out
    Refuse,        // negative acknowledgement
    Forget,        // a write acknowledged but not stored
};

struct FaultKindName {
    const char* name;
    Fault fault;
};
inline constexpr std::array<FaultKindName, 8> kFaultNames{{
    {"forget", Fault::Forget},
    {"badcheck", Fault::BadCheck},
    {"silent", Fault::Silent},
    {"truncated", Fault::Truncated},
    {"lowercase", Fault::LowerCase},
    {"okwrongplace", Fault::OkWrongPlace},
    {"late", Fault::Late},
    {"refuse", Fault::Refuse},
}};

// A fault for `count` answers (0: every answer) after the first `skip` answers.
struct FaultPlan {
    Fault fault = Fault::None;
    int count = 0;
    int skip = 0;
};

// Parses "kind[,count[,skip]]"; fault None on an unknown kind.
FaultPlan ParseFaultPlan(std::string_view text);

struct Timing {
    int readMs = 1;     // preparing a block answer
    int writeMs = 4;    // programming one block of flash
    int eraseMs = 400;  // erasing the external memory
    int lateMs = 800;   // extra delay of a late answer
};

struct Reply {
    int delayMs = 0;  // device time before the first character
    std::string text;
};

// The request lines kept for a look back: the newest ones only, so that a long run
// does not grow without bound.
inline constexpr std::size_t kKeptRequests = 4096;
// A line longer than any request (273 characters) is dropped as refused once this long.
inline constexpr std::size_t kLongestLine = 1024;

class BootDevice {
  public:
    explicit BootDevice(bool protectedDevice = false, Timing timing = {});

    // The only fault plan.
    void setFault(FaultPlan plan) { plans_.assign(1, plan); }
    // One more fault plan; where plans overlap, the one added first applies.
    void addFault(FaultPlan plan) { plans_.push_back(plan); }
    // Takes received characters; returns the answers to the requests they completed.
    std::vector<Reply> feed(std::string_view chars);

    std::vector<std::uint8_t>& program() { return program_; }
    std::vector<std::uint8_t>& external() { return external_; }
    // The last kKeptRequests request lines, oldest first.
    const std::deque<std::string>& requests() const { return requests_; }
    void clearRequests() { requests_.clear(); }
    // Lines with a bad format or check that were refused.
    int refused() const { return refused_; }

  private:
    Reply handle(const std::string& line);
    Fault nextFault();
    std::vector<std::uint8_t>* memoryOf(int selector);

    std::vector<std::uint8_t> program_;
    std::vector<std::uint8_t> external_;
    bool protected_;
    Timing timing_;
    std::vector<FaultPlan> plans_;
    int answers_ = 0;
    int refused_ = 0;
    std::string pending_;
    bool overlong_ = false;  // the line in hand passed kLongestLine and is dropped
    std::deque<std::string> requests_;
};

}  // namespace bootsim
