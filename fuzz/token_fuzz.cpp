// Fuzz target: any bytes as the text of the custom frame field, through the key filter,
// the reformatting and the token parser; the reformatted text must parse to exactly its
// digit pairs, and no parse may yield more bytes than the buffer holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "netops/HexInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (std::size_t i = 0; i < size && i < 64; ++i) ms::IsCustomFrameKey(data[i]);

    const ms::ParsedFrame raw = ms::ParseCustomFrame(text);
    if (raw.bytes.size() > ms::kCustomFrameCapacity) std::abort();

    const std::string formatted = ms::ReformatHexInput(text);
    const ms::ParsedFrame pairs = ms::ParseCustomFrame(formatted);
    std::size_t digits = 0;
    for (char c : formatted)
        if (c != ' ') ++digits;
    const std::size_t expected = (digits + 1) / 2;
    if (expected <= ms::kCustomFrameCapacity && (pairs.tooLong || pairs.bytes.size() != expected))
        std::abort();
    if (expected > ms::kCustomFrameCapacity && !pairs.tooLong) std::abort();
    if (ms::ReformatHexInput(formatted) != formatted) std::abort();

    const std::string line = ms::AnswerLine(raw.bytes);
    if (line.size() != raw.bytes.size() * 3) std::abort();
    return 0;
}
