#pragma once
// Builds encrypted telegrams from plain long frames, the way a meter does: the records
// behind 2F 2F, encrypted in security mode 5 (IV from the header) or mode 7 (keys derived
// per message, behind an authentication layer CI 90h with message counter and MAC).
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/Aes.h"
#include "crypto/SecuredTelegram.h"

namespace ms::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes FromHexText(const std::string& text) {
    Bytes b;
    std::istringstream in(text);
    for (std::string byte; in >> byte;) {
        for (std::size_t i = 0; i + 1 < byte.size(); i += 2) {
            b.push_back(static_cast<std::uint8_t>(std::stoul(byte.substr(i, 2), nullptr, 16)));
        }
    }
    return b;
}

inline Bytes ReadHexFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return FromHexText(s.str());
}

inline crypto::Block BlockFromHex(const std::string& hex) {
    const Bytes b = FromHexText(hex);
    crypto::Block k{};
    for (std::size_t i = 0; i < k.size() && i < b.size(); ++i) k[i] = b[i];
    return k;
}

// 68 L L 68 C A, then `userData` (CI onwards), check sum and stop byte.
inline Bytes WrapFrame(std::uint8_t c, std::uint8_t a, const Bytes& userData) {
    Bytes f = {0x68, 0, 0, 0x68, c, a};
    f.insert(f.end(), userData.begin(), userData.end());
    f[1] = f[2] = static_cast<std::uint8_t>(f.size() - 4);
    std::uint8_t sum = 0;
    for (std::size_t i = 4; i < f.size(); ++i) sum = static_cast<std::uint8_t>(sum + f[i]);
    f.push_back(sum);
    f.push_back(0x16);
    return f;
}

enum class Blocks {
    All,      // 2F 2F, the records and 2F fillers up to a whole block, all encrypted
    Leading,  // only the whole blocks of 2F 2F + records; the rest follows unencrypted
};

struct Parts {
    Bytes header;     // the 12 header bytes after CI 72h, configuration field set
    Bytes encrypted;  // the encrypted blocks
    Bytes tail;       // what follows them unencrypted
    Bytes clear;      // the plain counterpart of header + blocks + tail (records from 19)
    std::size_t blocks = 0;
};

// Splits a plain CI 72h long frame and encrypts its records; false when they would need
// more than 15 blocks.
inline bool Encrypt(const Bytes& plain, int mode, const crypto::Block& key, Blocks how,
                    const crypto::Block& iv, Parts& p) {
    if (plain.size() < 21) return false;
    Bytes payload = {0x2F, 0x2F};
    payload.insert(payload.end(), plain.begin() + 19, plain.end() - 2);
    std::size_t encryptedSize = 0;
    if (how == Blocks::All) {
        while (payload.size() % 16 != 0) payload.push_back(0x2F);
        encryptedSize = payload.size();
    } else {
        while (payload.size() < 16) payload.push_back(0x2F);
        encryptedSize = payload.size() / 16 * 16;
    }
    p.blocks = encryptedSize / 16;
    if (p.blocks > 15) return false;
    p.header.assign(plain.begin() + 7, plain.begin() + 19);
    p.header[10] = static_cast<std::uint8_t>(p.blocks << 4);
    p.header[11] = static_cast<std::uint8_t>(mode);
    p.encrypted.resize(encryptedSize);
    if (!crypto::AesCbcEncrypt(key, iv, payload.data(), encryptedSize, p.encrypted.data())) {
        return false;
    }
    p.tail.assign(payload.begin() + static_cast<std::ptrdiff_t>(encryptedSize), payload.end());
    p.clear = {0x72};
    p.clear.insert(p.clear.end(), plain.begin() + 7, plain.begin() + 19);
    p.clear.insert(p.clear.end(), payload.begin(), payload.end());
    return true;
}

inline crypto::Block Mode5Iv(const Bytes& plain) {
    crypto::Block iv{};
    const std::uint8_t head[8] = {plain[11], plain[12], plain[7],  plain[8],
                                  plain[9],  plain[10], plain[13], plain[14]};
    for (int i = 0; i < 8; ++i) iv[i] = head[i];
    for (int i = 8; i < 16; ++i) iv[i] = plain[15];  // access number
    return iv;
}

struct Built {
    Bytes frame;  // the encrypted telegram
    Bytes clear;  // the plain telegram with the same bytes as the decrypted one
};

inline bool BuildMode5(const Bytes& plain, const crypto::Block& key, Blocks how, Built& out) {
    Parts p;
    if (!Encrypt(plain, 5, key, how, Mode5Iv(plain), p)) return false;
    Bytes user = {0x72};
    user.insert(user.end(), p.header.begin(), p.header.end());
    user.insert(user.end(), p.encrypted.begin(), p.encrypted.end());
    user.insert(user.end(), p.tail.begin(), p.tail.end());
    if (user.size() + 2 > 255) return false;
    out.frame = WrapFrame(plain[4], plain[5], user);
    out.clear = WrapFrame(plain[4], plain[5], p.clear);
    return true;
}

// Mode 7 with AFL: FCL 2C00h (message control, counter and MAC present), MCL 25h (8-byte
// AES-CMAC, counter in the message), the counter, the MAC.
inline bool BuildMode7(const Bytes& plain, const crypto::Block& key, std::uint32_t counter,
                       Blocks how, Built& out) {
    const std::uint8_t mcr[4] = {static_cast<std::uint8_t>(counter),
                                 static_cast<std::uint8_t>(counter >> 8),
                                 static_cast<std::uint8_t>(counter >> 16),
                                 static_cast<std::uint8_t>(counter >> 24)};
    const std::uint8_t id[4] = {plain[7], plain[8], plain[9], plain[10]};
    crypto::Block kenc{};
    crypto::Block kmac{};
    if (!crypto::DeriveMode7Keys(crypto::MeterKey(key), mcr, id, kenc, kmac)) return false;
    Parts p;
    if (!Encrypt(plain, 7, kenc, how, crypto::Block{}, p)) return false;
    Bytes tpl = {0x72};
    tpl.insert(tpl.end(), p.header.begin(), p.header.end());
    tpl.push_back(0x10);  // configuration field extension: key derivation 1
    tpl.insert(tpl.end(), p.encrypted.begin(), p.encrypted.end());
    tpl.insert(tpl.end(), p.tail.begin(), p.tail.end());
    Bytes macInput = {0x25, mcr[0], mcr[1], mcr[2], mcr[3]};
    macInput.insert(macInput.end(), tpl.begin(), tpl.end());
    crypto::Block mac{};
    if (!crypto::AesCmac(kmac, macInput.data(), macInput.size(), mac)) return false;
    Bytes user = {0x90, 0x0F, 0x00, 0x2C, 0x25, mcr[0], mcr[1], mcr[2], mcr[3]};
    user.insert(user.end(), mac.begin(), mac.begin() + 8);
    user.insert(user.end(), tpl.begin(), tpl.end());
    if (user.size() + 2 > 255) return false;
    out.frame = WrapFrame(plain[4], plain[5], user);
    out.clear = WrapFrame(plain[4], plain[5], p.clear);
    return true;
}

}  // namespace ms::test
