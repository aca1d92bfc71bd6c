#include "Encryption.h"

#include <algorithm>

#include "Wire.h"
#include "crypto/Aes.h"
#include "crypto/SecuredTelegram.h"

namespace sim {
namespace {

constexpr std::size_t kHeaderEnd = 19;  // 68 L L 68 C A CI and the 12-byte header
constexpr std::size_t kMaxL = 255;
constexpr std::uint8_t kFiller = 0x2F;

ms::Bytes Wrap(std::uint8_t c, std::uint8_t a, const ms::Bytes& userData) {
    ms::Bytes f;
    f.reserve(userData.size() + 8);
    f.insert(f.end(), {0x68, 0, 0, 0x68, c, a});
    f.insert(f.end(), userData.begin(), userData.end());
    f[1] = f[2] = static_cast<std::uint8_t>(f.size() - 4);
    f.push_back(Checksum(f.data() + 4, f.size() - 4));
    f.push_back(0x16);
    return f;
}

}  // namespace

ms::Bytes EncryptRspUd(const ms::Bytes& plain, int mode, const ms::crypto::MeterKey& key,
                       std::uint32_t counter) {
    if ((mode != 5 && mode != 7) || !IsLongFrame(plain) || plain.size() < kHeaderEnd + 2 ||
        plain[6] != 0x72)
        return plain;
    // L = C, A, CI, header, (mode 7: the 17-byte authentication layer and the
    // configuration field extension), then the payload.
    const std::size_t overhead = 3 + 12 + (mode == 7 ? 17 + 1 : 0);
    const std::size_t room = kMaxL - overhead;
    ms::Bytes records(plain.begin() + kHeaderEnd, plain.end() - 2);
    records.resize(std::min(records.size(), room - 2));

    // Fillers go right behind 2F 2F, so that a final DIF 1Fh stays the last record. Where
    // the padded records do not fit, only their whole leading blocks are encrypted.
    ms::Bytes payload = {kFiller, kFiller};
    const std::size_t padded = (2 + records.size() + 15) / 16 * 16;
    std::size_t encrypted = padded;
    if (padded <= room) {
        payload.resize(padded - records.size(), kFiller);
    } else {
        encrypted = (2 + records.size()) / 16 * 16;
    }
    payload.insert(payload.end(), records.begin(), records.end());

    ms::Bytes header(plain.begin() + 7, plain.begin() + kHeaderEnd);
    header[10] = static_cast<std::uint8_t>((encrypted / 16) << 4);
    header[11] = static_cast<std::uint8_t>(mode);

    ms::crypto::Block cipherKey{};
    ms::crypto::Block macKey{};
    ms::crypto::Block iv{};
    const std::uint8_t mcr[4] = {static_cast<std::uint8_t>(counter),
                                 static_cast<std::uint8_t>(counter >> 8),
                                 static_cast<std::uint8_t>(counter >> 16),
                                 static_cast<std::uint8_t>(counter >> 24)};
    if (mode == 5) {
        cipherKey = key.bytes();
        const std::uint8_t head[8] = {header[4], header[5], header[0], header[1],
                                      header[2], header[3], header[6], header[7]};
        std::copy(head, head + 8, iv.begin());
        std::fill(iv.begin() + 8, iv.end(), header[8]);
    } else {
        const std::uint8_t id[4] = {header[0], header[1], header[2], header[3]};
        if (!ms::crypto::DeriveMode7Keys(key, mcr, id, cipherKey, macKey)) return plain;
    }
    ms::Bytes out(encrypted);
    const bool ok = ms::crypto::AesCbcEncrypt(cipherKey, iv, payload.data(), encrypted, out.data());
    ms::crypto::Wipe(cipherKey.data(), cipherKey.size());
    if (!ok) {
        ms::crypto::Wipe(macKey.data(), macKey.size());
        ms::crypto::Wipe(payload.data(), payload.size());
        return plain;
    }

    ms::Bytes tpl = {0x72};
    tpl.insert(tpl.end(), header.begin(), header.end());
    if (mode == 7) tpl.push_back(0x10);  // configuration field extension: key derivation 1
    tpl.insert(tpl.end(), out.begin(), out.end());
    tpl.insert(tpl.end(), payload.begin() + static_cast<std::ptrdiff_t>(encrypted), payload.end());
    ms::crypto::Wipe(payload.data(), payload.size());
    if (mode == 5) return Wrap(plain[4], plain[5], tpl);

    // AFL: FCL 2C00h (message control, counter, MAC), MCL 25h (8-byte AES-CMAC).
    ms::Bytes macInput = {0x25, mcr[0], mcr[1], mcr[2], mcr[3]};
    macInput.insert(macInput.end(), tpl.begin(), tpl.end());
    ms::crypto::Block mac{};
    const bool macOk = ms::crypto::AesCmac(macKey, macInput.data(), macInput.size(), mac);
    ms::crypto::Wipe(macKey.data(), macKey.size());
    if (!macOk) return plain;
    ms::Bytes user = {0x90, 0x0F, 0x00, 0x2C, 0x25, mcr[0], mcr[1], mcr[2], mcr[3]};
    user.insert(user.end(), mac.begin(), mac.begin() + 8);
    user.insert(user.end(), tpl.begin(), tpl.end());
    return Wrap(plain[4], plain[5], user);
}

}  // namespace sim
