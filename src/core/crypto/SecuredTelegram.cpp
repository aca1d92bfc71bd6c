/*
 * Finds the transport layer header of a received long frame, decrypts the blocks behind it and
 * rebuilds an ordinary frame with a long header and clear records. Control runs one way through
 * OpenTelegram: the optional layer with CI 90h, the header, the configuration field, the block
 * range, the key, the MAC, and last the decryption. A step that fails ends the run with a status
 * and a frame holding the header alone. State is kept in locals, so calls share nothing here but
 * the key store they read. DecodeSecuredSlave then hands either the received or the rebuilt frame
 * to the decoder.
 */
#include "crypto/SecuredTelegram.h"

#include <algorithm>
#include <cstring>

namespace ms::crypto {

namespace {

constexpr std::size_t kCi = 6;  // the first CI field, counted from the first 68h
constexpr std::uint8_t kAflCi = 0x90;
// Offsets used below: 0..3 identification number, 4..5 manufacturer, 6 version, 7 medium, 8 access
// number, 9 status, 10..11 configuration field. The short header's four bytes equal offsets 8..11,
// which is why it can be copied to header + 8.
constexpr std::size_t kLongHeader = 12;  // after the CI: id, manufacturer, version, medium,
                                         // access number, status, configuration field
constexpr std::size_t kShortHeader = 4;  // access number, status, configuration field

// Decides how many bytes follow the CI and whether the identity is among them.
enum class HeaderKind { None, Short, Long };

// Transport layer CI fields with a header: responses, alarms, application errors, the
// transport layer alone, and data to the meter.
HeaderKind KindOf(std::uint8_t ci) {
    switch (ci) {
        case 0x72: case 0x75: case 0x6F: case 0x8B: case 0x5B: return HeaderKind::Long;
        case 0x7A: case 0x74: case 0x6E: case 0x8A: case 0x5A: return HeaderKind::Short;
        default: return HeaderKind::None;
    }
}

// Must keep step with KindOf: a CI listed there as Short needs its partner here, because
// BuildFrame always writes twelve header bytes. Without the entry the rebuilt frame would announce
// a short header in front of a long one.
std::uint8_t LongSibling(std::uint8_t ci) {
    switch (ci) {
        case 0x7A: return 0x72;
        case 0x74: return 0x75;
        case 0x6E: return 0x6F;
        case 0x8A: return 0x8B;
        case 0x5A: return 0x5B;
        default: return ci;
    }
}

// AFL.MCL authentication types 3..7: AES-CMAC-128 cut to 2, 4, 8, 12 or 16 bytes.
std::size_t MacLength(std::uint8_t type) {
    switch (type) {
        case 3: return 2;
        case 4: return 4;
        case 5: return 8;
        case 6: return 12;
        case 7: return 16;
        // Zero marks a type that is not handled. ReadAfl refuses it, so hasMac implies a length of
        // at least 2 and a comparison over no bytes cannot pass as a match.
        default: return 0;
    }
}

// The authentication and fragmentation layer (CI 90h).
struct Afl {
    bool present = false;
    bool moreFragments = false;
    bool hasControl = false;
    std::uint8_t control = 0;  // AFL.MCL
    bool hasCounter = false;
    // Kept in the order sent, since these bytes go unchanged into the key derivation and the MAC
    // input.
    std::uint8_t counter[4] = {};  // AFL.MCR as sent
    bool hasMac = false;
    // Points into the received frame and owns nothing, so the frame must outlive this struct.
    const std::uint8_t* mac = nullptr;
    std::size_t macLength = 0;
    bool hasLength = false;
    std::uint8_t length[2] = {};  // AFL.ML as sent
};

// Reads the AFL at `pos` (its CI); returns where the next layer starts, or 0 with
// `reason` set.
std::size_t ReadAfl(const std::uint8_t* f, std::size_t pos, std::size_t end, Afl& afl,
                    std::string& reason) {
    afl.present = true;
    // The CI, the length byte and the two bytes of the fragmentation control field must be there
    // before any of them is read.
    if (pos + 4 > end) {
        reason = "the authentication layer (CI 90h) is cut short";
        return 0;
    }
    // The length byte counts what follows it, the two control bytes included, hence the minimum of
    // 2. With pos = 6 and a length of 15 the layer ends before index 23: control field 2, message
    // control 1, counter 4, MAC 8.
    const std::size_t fieldsEnd = pos + 2 + f[pos + 1];
    if (fieldsEnd > end || f[pos + 1] < 2) {
        reason = "the authentication layer (CI 90h) is cut short";
        return 0;
    }
    const unsigned fcl = f[pos + 2] | f[pos + 3] << 8;
    std::size_t p = pos + 4;
    // Hands out the next n bytes and moves on, or gives nullptr without moving when they would
    // pass the layer's own end, even if the frame has more.
    const auto take = [&](std::size_t n) -> const std::uint8_t* {
        if (p + n > fieldsEnd) return nullptr;
        const std::uint8_t* at = f + p;
        p += n;
        return at;
    };
    bool ok = true;
    afl.moreFragments = (fcl & 0x4000) != 0;
    // Fields are read in the order they are sent, which is not the order of their bits. A control
    // field of 2C00h, for example, announces message control, counter and MAC. Reordering these
    // steps would shift the fields behind them.
    if (fcl & 0x2000) {  // message control
        const std::uint8_t* at = take(1);
        ok = ok && at != nullptr;
        if (at) { afl.hasControl = true; afl.control = *at; }
    }
    // Skipped, but it must still be consumed so that the counter behind it is read from the right
    // place.
    if (ok && (fcl & 0x0200)) ok = take(2) != nullptr;  // key information
    if (ok && (fcl & 0x0800)) {                        // message counter
        const std::uint8_t* at = take(4);
        ok = at != nullptr;
        if (at) { afl.hasCounter = true; std::memcpy(afl.counter, at, 4); }
    }
    if (ok && (fcl & 0x0400)) {  // MAC; its length comes with the message control
        afl.macLength = afl.hasControl ? MacLength(afl.control & 0x0F) : 0;
        if (afl.macLength == 0) {
            reason = "the authentication layer's MAC type is not supported";
            return 0;
        }
        afl.mac = take(afl.macLength);
        ok = afl.mac != nullptr;
        afl.hasMac = ok;
    }
    if (ok && (fcl & 0x1000)) {  // message length
        const std::uint8_t* at = take(2);
        ok = at != nullptr;
        if (at) { afl.hasLength = true; std::memcpy(afl.length, at, 2); }
    }
    if (!ok) {
        reason = "the authentication layer (CI 90h) is cut short";
        return 0;
    }
    if (afl.moreFragments) {
        reason = "fragmented telegram (more fragments follow), not supported";
        return 0;
    }
    // Returns the declared end rather than p, so bytes after the known fields are passed over. A
    // successful result is at least 10, which leaves 0 free to mean failure.
    return fieldsEnd;
}

// AFL.MAC = CMAC(Kmac, AFL.MCL || AFL.MCR || {AFL.ML ||} next CI || ... || last byte).
bool MacMatches(const Afl& afl, const Block& macKey, const std::uint8_t* from,
                std::size_t size) {
    // The caller must have made sure that the MAC and the counter are present. The control byte is
    // then present too, as ReadAfl accepts no MAC without it.
    std::vector<std::uint8_t> input;
    // At most 7 bytes go in front: control 1, counter 4, length 2.
    input.reserve(7 + size);
    input.push_back(afl.control);
    input.insert(input.end(), afl.counter, afl.counter + 4);
    if (afl.hasLength) input.insert(input.end(), afl.length, afl.length + 2);
    input.insert(input.end(), from, from + size);
    Block mac{};
    // The full 16-byte CMAC is computed, but just its first macLength bytes are compared, as the
    // sender cut it to that size.
    const bool ok = AesCmac(macKey, input.data(), input.size(), mac) &&
                    SameBytes(mac.data(), afl.mac, afl.macLength);
    Wipe(mac.data(), mac.size());
    return ok;
}

std::vector<std::uint8_t> BuildFrame(const std::uint8_t* f, std::uint8_t ci,
                                     const std::uint8_t (&header)[kLongHeader],
                                     const std::uint8_t* body, std::size_t bodySize,
                                     const std::uint8_t* tail, std::size_t tailSize) {
    std::vector<std::uint8_t> out;
    out.reserve(kCi + 1 + kLongHeader + bodySize + tailSize + 2);
    // The length counts the C field, address and CI (3), the header and the data: 15 for a frame
    // without records, 21 bytes in all with start, length, check sum and stop bytes.
    const std::size_t l = 3 + kLongHeader + bodySize + tailSize;
    // A short header grows by 8 bytes when made long, so a nearly full telegram can pass 255. The
    // length bytes are then capped while the vector keeps all the data.
    const auto lByte = static_cast<std::uint8_t>(std::min<std::size_t>(l, 255));
    out.insert(out.end(), {0x68, lByte, lByte, 0x68, f[4], f[5], ci});
    out.insert(out.end(), header, header + kLongHeader);
    if (bodySize) out.insert(out.end(), body, body + bodySize);
    if (tailSize) out.insert(out.end(), tail, tail + tailSize);
    std::uint8_t sum = 0;
    // The check sum runs from the C field to the last data byte, modulo 256: C = 08h, address 05h,
    // CI 72h and a zero header give 7Fh.
    for (std::size_t i = 4; i < out.size(); ++i) sum = static_cast<std::uint8_t>(sum + out[i]);
    out.push_back(sum);
    out.push_back(0x16);
    return out;
}

// The frame passed in must hold no decrypted bytes. Text() shows the reason for Malformed alone;
// other statuses leave it empty.
SecuredTelegram Failed(SecurityStatus status, int mode, std::vector<std::uint8_t> headerOnly,
                       std::string reason = {}) {
    SecuredTelegram r;
    r.status = status;
    r.mode = mode;
    r.frame = std::move(headerOnly);
    r.reason = std::move(reason);
    return r;
}

}  // namespace

bool DeriveMode7Keys(const MeterKey& key, const std::uint8_t (&counter)[4],
                     const std::uint8_t (&id)[4], Block& encryptionKey, Block& macKey) {
    // Exactly one cipher block: 1 + 4 + 4 + 7 bytes. Both keys come from it with just the first
    // byte changed between the two calls. After a false result neither output may be used, as the
    // second may not have been computed.
    std::uint8_t input[kBlockSize] = {0x00, counter[0], counter[1], counter[2], counter[3],
                                      id[0], id[1], id[2], id[3],
                                      0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07};
    bool ok = AesCmac(key.bytes(), input, sizeof input, encryptionKey);
    input[0] = 0x01;
    ok = ok && AesCmac(key.bytes(), input, sizeof input, macKey);
    return ok;
}

SecuredTelegram OpenTelegram(const std::uint8_t* f, std::size_t length, const KeyStore& keys,
                             const MeterIdentity* linkIdentity) {
    SecuredTelegram plain;
    // Nine bytes reach from the start byte through the CI at index 6 to the check sum and stop
    // byte, so f[4] to f[6] can be read from here on. Anything else is returned as Plain with an
    // empty frame.
    if (f == nullptr || length < kCi + 3 || f[0] != 0x68) return plain;
    const std::size_t end = length - 2;  // the check sum

    Afl afl;
    std::string reason;
    std::size_t tpl = kCi;
    if (f[kCi] == kAflCi) {
        tpl = ReadAfl(f, kCi, end, afl, reason);
        // Where the header starts is unknown here, so a zeroed one under CI 72h stands in for it.
        if (tpl == 0) {
            std::uint8_t none[kLongHeader] = {};
            return Failed(SecurityStatus::Malformed, 0,
                          BuildFrame(f, 0x72, none, nullptr, 0, nullptr, 0), reason);
        }
    }
    // The layer with CI 90h may fill the frame up to the check sum, leaving no CI to read at tpl.
    const HeaderKind kind = tpl < end ? KindOf(f[tpl]) : HeaderKind::None;
    const std::size_t headerSize = kind == HeaderKind::Long ? kLongHeader : kShortHeader;
    if (kind == HeaderKind::None || tpl + 1 + headerSize > end) {
        if (!afl.present) return plain;  // no transport layer header: nothing to open
        std::uint8_t none[kLongHeader] = {};
        return Failed(SecurityStatus::Malformed, 0,
                      BuildFrame(f, 0x72, none, nullptr, 0, nullptr, 0),
                      "no transport layer header after the authentication layer (CI 90h)");
    }

    // The header in its long form; a short one takes the identity from the link.
    std::uint8_t header[kLongHeader] = {};
    bool haveIdentity = true;
    if (kind == HeaderKind::Long) {
        std::memcpy(header, f + tpl + 1, kLongHeader);
    } else {
        // A missing identity is only noted here and refused further down, so plain short-header
        // telegrams still decode without one. Number 12345678h is laid out as 78 56 34 12, the
        // order a long header sends.
        if (linkIdentity != nullptr) {
            for (int i = 0; i < 4; ++i) {
                header[i] = static_cast<std::uint8_t>(linkIdentity->id >> (8 * i));
            }
            header[4] = static_cast<std::uint8_t>(linkIdentity->manufacturer);
            header[5] = static_cast<std::uint8_t>(linkIdentity->manufacturer >> 8);
            header[6] = linkIdentity->version;
            header[7] = linkIdentity->medium;
        } else {
            haveIdentity = false;
        }
        std::memcpy(header + 8, f + tpl + 1, kShortHeader);
    }
    // The low byte is sent first: 30 05 gives 0530h, thus mode 5 with N = 3. FF FF gives mode 31
    // and 27 B6 mode 22, which both count as plain below.
    const unsigned cfg = header[10] | header[11] << 8;
    const int mode = static_cast<int>((cfg >> 8) & 0x1F);
    // Mode 0 is plain. Modes 16 to 31 are the manufacturers' own; meters older than these
    // security modes fill the two bytes with a signature of their own (FF FF, 27 B6, ...)
    // and send plain records, which are decoded as they always were.
    if (mode == 0 || mode >= 16) {
        plain.mode = mode;
        return plain;
    }
    const std::uint8_t ci = LongSibling(f[tpl]);
    // Captures by reference, so it must not be called before the header is filled.
    auto headerOnly = [&] { return BuildFrame(f, ci, header, nullptr, 0, nullptr, 0); };
    if (mode != 5 && mode != 7) return Failed(SecurityStatus::Unsupported, mode, headerOnly());

    std::size_t data = tpl + 1 + headerSize;
    if (mode == 7) {
        if (data >= end) {
            return Failed(SecurityStatus::Malformed, mode, headerOnly(),
                          "the configuration field extension of mode 7 is missing");
        }
        // Bits 4 and 5 select the key derivation; an extension byte of 10h gives 1, the one
        // DeriveMode7Keys implements.
        const unsigned kdf = (f[data] >> 4) & 3;
        if (kdf != 1) {
            return Failed(SecurityStatus::Malformed, mode, headerOnly(),
                          "key derivation " + std::to_string(kdf) + " of mode 7 is not supported");
        }
        // The extension byte is not encrypted, so the blocks start one byte later than in mode 5.
        ++data;
        if (!afl.present || !afl.hasCounter || !afl.hasMac) {
            return Failed(SecurityStatus::Malformed, mode, headerOnly(),
                          "mode 7 without the message counter and MAC of an authentication "
                          "layer (CI 90h)");
        }
    }
    // Reached with this condition in mode 5 alone, as mode 7 has already insisted on both. The
    // counter feeds both the MAC key and the MAC input.
    if (afl.hasMac && !afl.hasCounter) {
        return Failed(SecurityStatus::Malformed, mode, headerOnly(),
                      "the authentication layer (CI 90h) has a MAC but no message counter");
    }
    const std::size_t blocks = (cfg >> 4) & 0x0F;
    // N = 0: every whole block after the header is encrypted.
    const std::size_t encrypted = blocks != 0 ? blocks * kBlockSize
                                              : (end - data) / kBlockSize * kBlockSize;
    // With N = 0 and 50 bytes left, 48 are decrypted and 2 stay as a clear tail; with fewer than
    // 16 left nothing remains to decrypt, which is refused too. Past this check at least one block
    // exists, so clear[0] and clear[1] can be read later.
    if (encrypted == 0 || data + encrypted > end) {
        return Failed(SecurityStatus::Malformed, mode, headerOnly(),
                      "the encrypted blocks run past the end of the telegram");
    }
    if (!haveIdentity) {
        return Failed(SecurityStatus::Malformed, mode, headerOnly(),
                      "the short header does not give the meter's identification number");
    }
    // The top byte is widened to unsigned before its shift by 24, as a byte from 80h up would not
    // fit a signed int there.
    const MeterIdentity identity{
        static_cast<std::uint32_t>(header[0] | header[1] << 8 | header[2] << 16 |
                                   static_cast<std::uint32_t>(header[3]) << 24),
        static_cast<std::uint16_t>(header[4] | header[5] << 8), header[6], header[7]};
    const MeterKey* key = keys.Find(identity);
    if (key == nullptr) return Failed(SecurityStatus::NoKey, mode, headerOnly());

    Block cipherKey{};
    Block iv{};
    bool ok = true;
    // The MAC covers the still encrypted bytes from the transport layer's CI up to the check sum,
    // so it is tested before decryption. A mode 5 telegram that carries one is tested as well. A
    // failed key derivation also ends as MacFailed.
    if (afl.hasMac) {
        Block macKey{};
        const std::uint8_t id[4] = {header[0], header[1], header[2], header[3]};
        ok = DeriveMode7Keys(*key, afl.counter, id, cipherKey, macKey);
        const bool macOk = ok && MacMatches(afl, macKey, f + tpl, end - tpl);
        Wipe(macKey.data(), macKey.size());
        if (!macOk) {
            Wipe(cipherKey.data(), cipherKey.size());
            return Failed(SecurityStatus::MacFailed, mode, headerOnly());
        }
    }
    // Mode 5 uses the meter's key itself and overwrites any derived one. Mode 7 keeps the derived
    // key, which is always set here because that mode requires a MAC, and leaves the IV zero.
    if (mode == 5) {
        cipherKey = key->bytes();
        // Manufacturer, identification number, version, medium, then the access number.
        const std::uint8_t ivHead[8] = {header[4], header[5], header[0], header[1],
                                        header[2], header[3], header[6], header[7]};
        std::memcpy(iv.data(), ivHead, sizeof ivHead);
        std::fill(iv.begin() + 8, iv.end(), header[8]);
    }
    std::vector<std::uint8_t> clear(encrypted);
    ok = AesCbcDecrypt(cipherKey, iv, f + data, encrypted, clear.data());
    Wipe(cipherKey.data(), cipherKey.size());
    SecuredTelegram r;
    if (!ok) {
        r = Failed(SecurityStatus::Malformed, mode, headerOnly(),
                   "the cryptographic library could not decrypt the telegram");
    } else if (clear[0] != 0x2F || clear[1] != 0x2F) {
        r = Failed(SecurityStatus::WrongKey, mode, headerOnly());
    } else {
        r.status = SecurityStatus::Decrypted;
        r.mode = mode;
        // The layer with CI 90h and the mode 7 extension byte are dropped. The leading 2F 2F stays
        // in front of the records, and the unencrypted tail follows them unchanged.
        r.frame = BuildFrame(f, ci, header, clear.data(), clear.size(), f + data + encrypted,
                             end - data - encrypted);
    }
    // Runs on all three outcomes; after a success r.frame holds its own copy of the records.
    Wipe(clear.data(), clear.size());
    return r;
}

std::string SecuredTelegram::Text() const {
    switch (status) {
        case SecurityStatus::Plain: return {};
        case SecurityStatus::Decrypted:
            return "decrypted (security mode " + std::to_string(mode) + ")";
        case SecurityStatus::NoKey: return "encrypted, no key for this meter";
        case SecurityStatus::WrongKey:
            return "the key does not decrypt this telegram (2F 2F check failed)";
        case SecurityStatus::MacFailed: return "MAC check failed";
        case SecurityStatus::Unsupported:
            return "security mode " + std::to_string(mode) + ", not supported";
        case SecurityStatus::Malformed: return reason;
    }
    return {};
}

const char* SecuredTelegram::Name() const {
    switch (status) {
        case SecurityStatus::Plain: return "plain";
        case SecurityStatus::Decrypted: return "decrypted";
        case SecurityStatus::NoKey: return "no_key";
        // Programs compare these strings, so changing one breaks its readers. They are literals
        // and need no freeing.
        case SecurityStatus::WrongKey: return "wrong_key";
        case SecurityStatus::MacFailed: return "mac_failed";
        case SecurityStatus::Unsupported: return "unsupported";
        case SecurityStatus::Malformed: return "malformed";
    }
    return "plain";
}

SecuredTelegram DecodeSecuredSlave(const std::uint8_t* frame, std::size_t length,
                                   const KeyStore& keys, TSlaveM_bus& slave,
                                   std::uint8_t baudCode, std::uint8_t parityCode,
                                   RecordDecoderState& state, WalkMode mode,
                                   const DecodeStamp& stamp, const MeterIdentity* linkIdentity) {
    SecuredTelegram t = OpenTelegram(frame, length, keys, linkIdentity);
    // A Plain result has an empty frame, so the received one must be used. In the other cases
    // t.frame is decoded, so the slave still gets its header after a failure, with no records
    // behind it. The returned status tells the caller which case it was.
    if (t.status == SecurityStatus::Plain) {
        DecodeSlaveHeader(frame, length, slave, baudCode, parityCode, true, state, mode, stamp);
    } else {
        DecodeSlaveHeader(t.frame.data(), t.frame.size(), slave, baudCode, parityCode, true,
                          state, mode, stamp);
    }
    return t;
}

}  // namespace ms::crypto
