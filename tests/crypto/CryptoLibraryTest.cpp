// The library calls against published test vectors, and the mode 7 key derivation.
#include <gtest/gtest.h>

#include "EncryptedFrames.h"
#include "crypto/Aes.h"
#include "crypto/SecuredTelegram.h"

namespace ms {
namespace {

using crypto::Block;
using test::BlockFromHex;
using test::FromHexText;

// NIST SP 800-38A, "Recommendation for Block Cipher Modes of Operation", appendix F.2.1
// (CBC-AES128.Encrypt) and F.2.2 (CBC-AES128.Decrypt).
const char* const kNistKey = "2b7e151628aed2a6abf7158809cf4f3c";
const char* const kNistIv = "000102030405060708090a0b0c0d0e0f";
const char* const kNistPlain =
    "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710";
const char* const kNistCipher =
    "7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2"
    "73bed6b8e3c1743b7116e69e22229516 3ff1caa1681fac09120eca307586e1a7";

TEST(CryptoLibrary, AesCbcMatchesNistSp800_38A) {
    const Block key = BlockFromHex(kNistKey);
    const Block iv = BlockFromHex(kNistIv);
    const auto plain = FromHexText(kNistPlain);
    const auto cipher = FromHexText(kNistCipher);
    std::vector<std::uint8_t> out(plain.size());
    ASSERT_TRUE(crypto::AesCbcEncrypt(key, iv, plain.data(), plain.size(), out.data()));
    EXPECT_EQ(out, cipher);  // F.2.1
    ASSERT_TRUE(crypto::AesCbcDecrypt(key, iv, cipher.data(), cipher.size(), out.data()));
    EXPECT_EQ(out, plain);  // F.2.2
    // No padding: a length that is not a whole number of blocks is refused.
    EXPECT_FALSE(crypto::AesCbcDecrypt(key, iv, cipher.data(), 17, out.data()));
}

// RFC 4493, "The AES-CMAC Algorithm", section 4: examples 1 to 4 (0, 16, 40, 64 bytes).
TEST(CryptoLibrary, AesCmacMatchesRfc4493) {
    const Block key = BlockFromHex(kNistKey);
    const auto message = FromHexText(kNistPlain);
    const struct {
        std::size_t length;
        const char* mac;
    } examples[] = {{0, "bb1d6929e95937287fa37d129b756746"},
                    {16, "070a16b46b4d4144f79bdd9dd04a287c"},
                    {40, "dfa66747de9ae63030ca32611497c827"},
                    {64, "51f0bebf7e3b9d92fc49741779363cfe"}};
    for (const auto& e : examples) {
        Block mac{};
        ASSERT_TRUE(crypto::AesCmac(key, message.data(), e.length, mac));
        EXPECT_EQ(mac, BlockFromHex(e.mac)) << e.length << " bytes";
    }
}

// The example of security mode 7 in OMS Specification Vol. 2 (Annex N): key 00 01 .. 0F,
// message counter B3 0A 00 00, identification number 12345678. The derived keys are those
// under which the published telegram's MAC (21 92 4D 4F 2F B6 6E 01) matches and its
// blocks decrypt (see SecuredTelegram.PublishedExamplesDecrypt).
TEST(CryptoLibrary, Mode7KeyDerivation) {
    const crypto::MeterKey key(BlockFromHex("000102030405060708090A0B0C0D0E0F"));
    const std::uint8_t counter[4] = {0xB3, 0x0A, 0x00, 0x00};
    const std::uint8_t id[4] = {0x78, 0x56, 0x34, 0x12};
    Block kenc{};
    Block kmac{};
    ASSERT_TRUE(crypto::DeriveMode7Keys(key, counter, id, kenc, kmac));
    EXPECT_EQ(kenc, BlockFromHex("ECCF39D475D730B8284FDFDC1995D52F"));
    EXPECT_EQ(kmac, BlockFromHex("C9CD19FF5A9AAD5A6BBDA13BD2C4C7AD"));
}

}  // namespace
}  // namespace ms
