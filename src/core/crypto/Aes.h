#pragma once
// AES-128 in CBC mode (no padding) and AES-CMAC, through OpenSSL's libcrypto (EVP).
// Nothing here logs or keeps the keys it is given.
#include <array>
#include <cstddef>
#include <cstdint>

namespace ms::crypto {

constexpr std::size_t kBlockSize = 16;
using Block = std::array<std::uint8_t, kBlockSize>;  // a key, an IV or a MAC

// Decrypts / encrypts `size` bytes (a multiple of 16; 0 is allowed) from `in` into `out`
// (which may not overlap `in`). Returns false for a size that is not a multiple of 16 or
// when the library fails; `out` is then not to be used.
bool AesCbcDecrypt(const Block& key, const Block& iv, const std::uint8_t* in, std::size_t size,
                   std::uint8_t* out);
bool AesCbcEncrypt(const Block& key, const Block& iv, const std::uint8_t* in, std::size_t size,
                   std::uint8_t* out);

// AES-CMAC (RFC 4493) of `size` bytes with a 128-bit key: the full 16-byte tag.
bool AesCmac(const Block& key, const std::uint8_t* data, std::size_t size, Block& mac);

// Compares two byte ranges in a time that does not depend on where they differ.
bool SameBytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t size);

// Overwrites memory with zeros in a way the compiler cannot leave out.
void Wipe(void* data, std::size_t size);

}  // namespace ms::crypto
