#include "BootDevice.h"

#include <cstdlib>

namespace bootsim {
namespace {

constexpr char kUpper[] = "0123456789ABCDEF";
constexpr char kLower[] = "0123456789abcdef";
constexpr std::size_t kBlock = 128;

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Upper-case hexadecimal field of `width` digits at `pos`; -1 when malformed.
long Field(const std::string& line, std::size_t pos, std::size_t width) {
    if (line.size() < pos + width) return -1;
    long v = 0;
    for (std::size_t i = pos; i < pos + width; ++i) {
        const int d = HexValue(line[i]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

const std::string kAck = "00 O.K.\r\n";
const std::string kNack = "00 ERR!\r\n";

}  // namespace

FaultPlan ParseFaultPlan(std::string_view text) {
    FaultPlan plan;
    const std::string s(text);
    const auto c1 = s.find(',');
    const std::string kind = s.substr(0, c1);
    for (const auto& row : kFaultNames)
        if (kind == row.name) plan.fault = row.fault;
    if (c1 != std::string::npos) {
        plan.count = std::atoi(s.c_str() + c1 + 1);
        const auto c2 = s.find(',', c1 + 1);
        if (c2 != std::string::npos) plan.skip = std::atoi(s.c_str() + c2 + 1);
    }
    return plan;
}

BootDevice::BootDevice(bool protectedDevice, Timing timing)
    : program_(kProgramSize, 0xFF),
      external_(kExternalSize, 0xFF),
      protected_(protectedDevice),
      timing_(timing) {
    const std::uint32_t word = protectedDevice ? kProtectedWord : kUnprotectedWord;
    for (int i = 0; i < 4; ++i)
        program_[kProtectionAddress + i] = static_cast<std::uint8_t>(word >> (24 - 8 * i));
}

std::vector<std::uint8_t>* BootDevice::memoryOf(int selector) {
    if (selector == 0) return &program_;
    if (selector == 1) return &external_;
    return nullptr;
}

Fault BootDevice::nextFault() {
    const int n = answers_++;
    for (const FaultPlan& plan : plans_) {
        if (plan.fault == Fault::None || n < plan.skip) continue;
        if (plan.count != 0 && n >= plan.skip + plan.count) continue;
        return plan.fault;
    }
    return Fault::None;
}

std::vector<Reply> BootDevice::feed(std::string_view chars) {
    std::vector<Reply> replies;
    for (char c : chars) {
        if (c != '\r') {
            if (c == '\n' || overlong_) continue;
            pending_.push_back(c);
            if (pending_.size() > kLongestLine) {
                overlong_ = true;
                pending_.clear();
            }
            continue;
        }
        std::string line;
        line.swap(pending_);
        if (overlong_) {
            // No request is this long: refused like any other malformed line.
            overlong_ = false;
            line = "overlong line";
        }
        if (requests_.size() >= kKeptRequests) requests_.pop_front();
        requests_.push_back(line);
        Reply r = handle(line);
        if (!r.text.empty()) replies.push_back(std::move(r));
    }
    return replies;
}

Reply BootDevice::handle(const std::string& line) {
    const long selector = Field(line, 0, 2);
    const long address = Field(line, 2, 6);
    const long command = Field(line, 8, 2);
    const long count = Field(line, 10, 4);
    std::vector<std::uint8_t>* memory = memoryOf(static_cast<int>(selector));
    const Fault fault = nextFault();

    Reply reply;
    if (fault == Fault::Silent) return reply;
    const bool shortLine = line.size() == 14;
    if (command == 3 && shortLine && memory && count == static_cast<long>(kBlock) && address >= 0 &&
        static_cast<std::size_t>(address) + kBlock <= memory->size()) {
        const char* digits = fault == Fault::LowerCase ? kLower : kUpper;
        std::uint8_t x = 0;
        for (std::size_t i = 0; i < kBlock; ++i) {
            const std::uint8_t b = (*memory)[static_cast<std::size_t>(address) + i];
            reply.text.push_back(digits[b >> 4]);
            reply.text.push_back(digits[b & 0xF]);
            x ^= b;
        }
        if (fault == Fault::BadCheck) x ^= 0x5A;
        reply.text.push_back(kUpper[x >> 4]);
        reply.text.push_back(kUpper[x & 0xF]);
        if (fault == Fault::Truncated) reply.text.resize(200);
        reply.delayMs = timing_.readMs;
    } else if (command == 2 && line.size() == 14 + 2 * kBlock + 2 && memory &&
               count == static_cast<long>(kBlock) && address >= 0 &&
               static_cast<std::size_t>(address) + kBlock <= memory->size() && !protected_) {
        std::uint8_t block[kBlock];
        std::uint8_t x = 0;
        bool good = true;
        for (std::size_t i = 0; i < kBlock && good; ++i) {
            const long b = Field(line, 14 + 2 * i, 2);
            good = b >= 0;
            block[i] = static_cast<std::uint8_t>(b);
            x ^= block[i];
        }
        good = good && Field(line, 14 + 2 * kBlock, 2) == x;
        if (good && fault != Fault::Refuse) {
            if (fault != Fault::Forget) std::copy(block, block + kBlock, memory->begin() + address);
            reply.text = kAck;
        } else {
            if (!good) ++refused_;
            reply.text = kNack;
        }
        reply.delayMs = timing_.writeMs;
    } else if (command == 4 && shortLine && selector == 1 && address == 0 && count == 0 &&
               !protected_) {
        if (fault != Fault::Refuse) {
            std::fill(external_.begin(), external_.end(), 0xFF);
            reply.text = kAck;
        } else {
            reply.text = kNack;
        }
        reply.delayMs = timing_.eraseMs;
    } else {
        ++refused_;
        reply.text = kNack;
        reply.delayMs = timing_.readMs;
    }
    if (reply.text == kAck || reply.text == kNack) {
        if (fault == Fault::OkWrongPlace) reply.text = "O.K.\r\n";
        if (fault == Fault::Truncated) reply.text = "00";
    }
    if (fault == Fault::Late) reply.delayMs += timing_.lateMs;
    return reply;
}

}  // namespace bootsim
