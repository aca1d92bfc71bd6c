/*
 * Runs AES-128-CBC and AES-CMAC through libcrypto contexts that are created and freed within one
 * call, so calls share no cipher state. Both CBC directions use one helper and differ only in its
 * encrypt flag. Failures come back as false.
 */
#include "crypto/Aes.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <climits>

namespace ms::crypto {

namespace {

bool Cbc(int encrypt, const Block& key, const Block& iv, const std::uint8_t* in, std::size_t size,
         std::uint8_t* out) {
    // EVP takes the length as an int, so a larger size is refused before the cast below. 32 bytes
    // pass; 17 do not.
    if (size % kBlockSize != 0 || size > static_cast<std::size_t>(INT_MAX)) return false;
    if (size == 0) return true;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) return false;
    int written = 0;
    int last = 0;
    // The chain stops at the first call that fails. Padding must be off before the update:
    // otherwise encrypting 32 bytes would give 48, and decrypting would try to strip padding that
    // is not there.
    const bool ok =
        EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data(), encrypt) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
        EVP_CipherUpdate(ctx, out, &written, in, static_cast<int>(size)) == 1 &&
        EVP_CipherFinal_ex(ctx, out + written, &last) == 1 &&
        static_cast<std::size_t>(written) + static_cast<std::size_t>(last) == size;
    EVP_CIPHER_CTX_free(ctx);  // also clears the expanded key
    return ok;
}

}  // namespace

bool AesCbcDecrypt(const Block& key, const Block& iv, const std::uint8_t* in, std::size_t size,
                   std::uint8_t* out) {
    return Cbc(0, key, iv, in, size, out);
}

bool AesCbcEncrypt(const Block& key, const Block& iv, const std::uint8_t* in, std::size_t size,
                   std::uint8_t* out) {
    return Cbc(1, key, iv, in, size, out);
}

bool AesCmac(const Block& key, const std::uint8_t* data, std::size_t size, Block& mac) {
    EVP_MAC* algorithm = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
    if (algorithm == nullptr) return false;
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(algorithm);
    char cipher[] = "AES-128-CBC";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher, 0),
        OSSL_PARAM_construct_end()};
    // Gives the update call a valid address when the message is empty and data may be null; the
    // size stays 0, so this byte does not enter the MAC.
    static const std::uint8_t kNothing = 0;
    std::size_t length = 0;
    const bool ok = ctx != nullptr && EVP_MAC_init(ctx, key.data(), key.size(), params) == 1 &&
                    EVP_MAC_update(ctx, size == 0 ? &kNothing : data, size) == 1 &&
                    EVP_MAC_final(ctx, mac.data(), &length, mac.size()) == 1 &&
                    length == mac.size();
    // Freeing a null context does nothing, so a failed EVP_MAC_CTX_new needs no path of its own.
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(algorithm);
    return ok;
}

bool SameBytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t size) {
    // Two empty ranges are equal, and their pointers are not looked at.
    return size == 0 || CRYPTO_memcmp(a, b, size) == 0;
}

void Wipe(void* data, std::size_t size) {
    if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

}  // namespace ms::crypto
