#pragma once
// Encrypted RSP_UD telegrams (EN 13757-7 / OMS security modes 5 and 7).
//
// The transport layer header (CI 72h long, 7Ah short, and their siblings) carries the
// configuration field: bits 8..12 the security mode, bits 4..7 the number N of encrypted
// 16-byte blocks. The blocks follow the header (in mode 7 after one more byte, the
// configuration field extension); bytes after them are not encrypted.
//   Mode 5: AES-128-CBC, IV = manufacturer, identification number, version, medium (as
//           sent) and the access number eight times.
//   Mode 7: AES-128-CBC with IV zero under a key derived per message by AES-CMAC from the
//           meter's key, the message counter and the identification number; the
//           authentication and fragmentation layer (CI 90h) in front of the transport
//           layer carries the counter and the MAC, which is checked before decrypting.
// Decrypted data begin with 2F 2F when the key is right.
//
// OpenTelegram turns a received long frame into one the record walk (decode/Decode.h)
// reads exactly as a plain frame: the header as a long one at its usual place and the
// records after it. After a failed check nothing decrypted leaves this module.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/KeyStore.h"
#include "decode/Decode.h"

namespace ms::crypto {

enum class SecurityStatus {
    Plain,        // not encrypted (mode 0): decode the received frame as it is
    Decrypted,    // checks passed; `frame` holds the decrypted telegram
    NoKey,        // encrypted and no key for this meter
    WrongKey,     // decrypted data do not begin with 2F 2F
    MacFailed,    // the MAC of the authentication layer does not match
    Unsupported,  // a security mode other than 0, 5 and 7
    Malformed,    // fields or blocks the mode needs are missing; `reason` says which
};

struct SecuredTelegram {
    SecurityStatus status = SecurityStatus::Plain;
    int mode = 0;        // the security mode of the configuration field
    std::string reason;  // for Malformed
    // Decrypted: the telegram with a long header and the decrypted records. Any status but
    // Plain and Decrypted: the header alone (no records). Plain: empty.
    std::vector<std::uint8_t> frame;

    // The text for the header view: "" for Plain, else e.g. "encrypted, no key for this
    // meter" or "security mode 13, not supported".
    std::string Text() const;
    // A short fixed name of the status for programs: "plain", "decrypted", "no_key",
    // "wrong_key", "mac_failed", "unsupported", "malformed".
    const char* Name() const;
    bool ShowsRecords() const {
        return status == SecurityStatus::Plain || status == SecurityStatus::Decrypted;
    }
};

// Opens a complete long frame (first 68h .. stop byte). `linkIdentity` is the meter's
// identity where the frame does not carry it (a short header); without it such a telegram
// cannot be decrypted.
SecuredTelegram OpenTelegram(const std::uint8_t* frame, std::size_t length, const KeyStore& keys,
                             const MeterIdentity* linkIdentity = nullptr);

// DecodeSlaveHeader (records included) on what OpenTelegram gives: the received frame when
// plain, the decrypted one, or the header alone when the telegram cannot be shown.
SecuredTelegram DecodeSecuredSlave(const std::uint8_t* frame, std::size_t length,
                                   const KeyStore& keys, TSlaveM_bus& slave,
                                   std::uint8_t baudCode, std::uint8_t parityCode,
                                   RecordDecoderState& state, WalkMode mode,
                                   const DecodeStamp& stamp,
                                   const MeterIdentity* linkIdentity = nullptr);

// The per-message keys of mode 7 (KDF-A): CMAC(key, D || counter || id || 07h x 7) with
// D = 00h for encryption and 01h for the MAC, counter and id as sent (least significant
// byte first).
bool DeriveMode7Keys(const MeterKey& key, const std::uint8_t (&counter)[4],
                     const std::uint8_t (&id)[4], Block& encryptionKey, Block& macKey);

}  // namespace ms::crypto
