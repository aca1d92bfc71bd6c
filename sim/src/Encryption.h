#pragma once
// Encrypted answers of simulated meters (security modes 5 and 7).
#include <cstdint>

#include "bus/Link.h"
#include "crypto/KeyStore.h"

namespace sim {

// Turns a plain RSP_UD (CI 72h, long header) into the telegram an encrypting meter sends:
// 2F 2F, 2F fillers up to a whole block and the records, encrypted with AES-128-CBC.
//   Mode 5: the key itself, IV = manufacturer, identification number, version, medium and
//           the access number eight times.
//   Mode 7: keys derived from the key, `counter` and the identification number; an
//           authentication layer (CI 90h) with the counter and an 8-byte AES-CMAC goes in
//           front, the configuration field extension (key derivation 1) after the header.
// Records that would not fit in a long frame with the added bytes are cut; where the
// padded records would not fit, only their whole leading blocks are encrypted and the rest
// follows unencrypted (as the configuration field's block count allows).
// Returns the plain frame unchanged for mode 0 or a frame that is not such an RSP_UD.
ms::Bytes EncryptRspUd(const ms::Bytes& plain, int mode, const ms::crypto::MeterKey& key,
                       std::uint32_t counter);

}  // namespace sim
