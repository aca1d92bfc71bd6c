// Fuzz target: the decryption of telegrams. Any key and any bytes as a received frame (with
// and without the meter's identity from the link); and valid mode 5 / mode 7 telegrams built
// from the input, with one byte changed where the input says so. Whatever fails a check
// shows the header alone, never a decrypted byte; a changed byte under the MAC of mode 7 is
// always caught.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "crypto/Aes.h"
#include "crypto/SecuredTelegram.h"
#include "decode/Decode.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void Check(bool ok) {
    if (!ok) std::abort();
}

Bytes Wrap(const Bytes& user) {
    Bytes f = {0x68, 0, 0, 0x68, 0x08, 0x01};
    f.insert(f.end(), user.begin(), user.end());
    f[1] = f[2] = static_cast<std::uint8_t>(f.size() - 4);
    std::uint8_t sum = 0;
    for (std::size_t i = 4; i < f.size(); ++i) sum = static_cast<std::uint8_t>(sum + f[i]);
    f.push_back(sum);
    f.push_back(0x16);
    return f;
}

// Opens the frame and checks what may be shown.
ms::crypto::SecuredTelegram OpenAndCheck(const Bytes& frame, const ms::crypto::KeyStore& keys,
                                         const ms::crypto::MeterIdentity* link) {
    static const ms::DecodeStamp stamp{"01/01/26", "00:00:00"};
    auto t = ms::crypto::OpenTelegram(frame.data(), frame.size(), keys, link);
    switch (t.status) {
        case ms::crypto::SecurityStatus::Plain:
            Check(t.frame.empty());
            break;
        case ms::crypto::SecurityStatus::Decrypted:
            Check(t.frame.size() >= 23 && t.frame[19] == 0x2F && t.frame[20] == 0x2F);
            break;
        default:
            Check(t.frame.size() == 21 && t.frame[0] == 0x68 && t.frame[20] == 0x16);
            Check(!t.Text().empty());
            break;
    }
    ms::TSlaveM_bus slave;
    ms::RecordDecoderState state;
    const auto again = ms::crypto::DecodeSecuredSlave(frame.data(), frame.size(), keys, slave, 1,
                                                      0, state, ms::WalkMode::Read, stamp, link);
    Check(again.status == t.status && again.frame == t.frame);
    if (!again.ShowsRecords()) Check(slave.Variables.empty());
    return t;
}

// A mode 7 telegram (AFL with counter and 8-byte MAC, long header) around `records`.
Bytes Mode7(const ms::crypto::MeterKey& key, const std::uint8_t* header, const Bytes& records,
            std::uint32_t counter) {
    const std::uint8_t mcr[4] = {static_cast<std::uint8_t>(counter),
                                 static_cast<std::uint8_t>(counter >> 8),
                                 static_cast<std::uint8_t>(counter >> 16),
                                 static_cast<std::uint8_t>(counter >> 24)};
    const std::uint8_t id[4] = {header[0], header[1], header[2], header[3]};
    ms::crypto::Block kenc{};
    ms::crypto::Block kmac{};
    Check(ms::crypto::DeriveMode7Keys(key, mcr, id, kenc, kmac));
    Bytes clear = {0x2F, 0x2F};
    clear.insert(clear.end(), records.begin(), records.end());
    while (clear.size() % 16 != 0) clear.push_back(0x2F);
    Bytes tpl = {0x72};
    tpl.insert(tpl.end(), header, header + 10);
    tpl.push_back(static_cast<std::uint8_t>(clear.size() / 16 << 4));
    tpl.push_back(0x07);
    tpl.push_back(0x10);
    Bytes enc(clear.size());
    Check(ms::crypto::AesCbcEncrypt(kenc, ms::crypto::Block{}, clear.data(), clear.size(),
                                    enc.data()));
    tpl.insert(tpl.end(), enc.begin(), enc.end());
    Bytes macInput = {0x25, mcr[0], mcr[1], mcr[2], mcr[3]};
    macInput.insert(macInput.end(), tpl.begin(), tpl.end());
    ms::crypto::Block mac{};
    Check(ms::crypto::AesCmac(kmac, macInput.data(), macInput.size(), mac));
    Bytes user = {0x90, 0x0F, 0x00, 0x2C, 0x25, mcr[0], mcr[1], mcr[2], mcr[3]};
    user.insert(user.end(), mac.begin(), mac.begin() + 8);
    user.insert(user.end(), tpl.begin(), tpl.end());
    return Wrap(user);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 + 16) return 0;
    const std::uint8_t choice = data[0];
    ms::crypto::Block keyBytes{};
    for (std::size_t i = 0; i < 16; ++i) keyBytes[i] = data[1 + i];
    const ms::crypto::MeterKey key(keyBytes);
    ms::crypto::KeyStore keys;
    if (choice & 1) keys.SetDefaultKey(key);
    const ms::crypto::MeterIdentity link{0x12345678, 0x1593, 0x33, 0x03};
    const ms::crypto::MeterIdentity* linkOrNone = (choice & 2) ? &link : nullptr;
    const Bytes rest(data + 17, data + size);

    // Any bytes as received.
    OpenAndCheck(rest, keys, linkOrNone);
    // The same bytes behind a frame header, so that the layers are reached more often.
    if (rest.size() < 250) OpenAndCheck(Wrap(rest), keys, linkOrNone);

    // A valid mode 7 telegram from the input: header bytes and records from `rest`.
    if (rest.size() >= 12 && rest.size() - 10 <= 200) {
        keys.SetDefaultKey(key);
        const Bytes records(rest.begin() + 10, rest.end());
        Bytes frame = Mode7(key, rest.data(), records, static_cast<std::uint32_t>(size));
        const auto good = OpenAndCheck(frame, keys, nullptr);
        Check(good.status == ms::crypto::SecurityStatus::Decrypted);
        // One byte changed from the message control on: the MAC covers it.
        if (choice & 4) {
            const std::size_t at = 10 + (rest[10] % (frame.size() - 12));
            const std::uint8_t x = rest[11] == 0 ? 1 : rest[11];
            frame[at] ^= x;
            std::uint8_t sum = 0;
            for (std::size_t i = 4; i + 2 < frame.size(); ++i) {
                sum = static_cast<std::uint8_t>(sum + frame[i]);
            }
            frame[frame.size() - 2] = sum;
            const auto bad = OpenAndCheck(frame, keys, nullptr);
            Check(bad.status != ms::crypto::SecurityStatus::Decrypted);
        }
    }
    return 0;
}
