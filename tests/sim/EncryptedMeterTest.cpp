// Encrypted meters of the simulated bus: the bus-file keys and the telegrams they send in
// security modes 5 and 7, opened with the core's decryption.
#include <gtest/gtest.h>

#include <algorithm>

#include "SimFixture.h"
#include "crypto/SecuredTelegram.h"

using namespace simtest;
using ms::Bytes;

namespace {

const char* kKeyHex = "000102030405060708090A0B0C0D0E0F";
const char* kOtherKeyHex = "F0E0D0C0B0A090807060504030201000";

ms::crypto::KeyStore StoreWith(const char* hex) {
    ms::crypto::KeyStore keys;
    keys.SetDefaultKey(*ms::crypto::MeterKey::FromHex(hex));
    return keys;
}

// The records of a long frame (from byte 19 to the check sum), idle fillers 2F left out.
Bytes RecordsWithoutFillers(const Bytes& frame) {
    Bytes r(frame.begin() + 19, frame.end() - 2);
    std::size_t i = 0;
    while (i < r.size() && r[i] == 0x2F) ++i;
    return Bytes(r.begin() + static_cast<std::ptrdiff_t>(i), r.end());
}

TEST(BusFile, EncryptionKeys) {
    sim::BusModel bus;
    ASSERT_EQ(bus.loadText("[slave]\ntelegram = 04 13 01 00 00 00\nkey = " + std::string(kKeyHex) +
                           "\n[slave]\ntelegram = 04 13 01 00 00 00\nsecurity = 7\nkey = " +
                           kKeyHex + "\n[slave]\ntelegram = 04 13 01 00 00 00\n"),
              "");
    ASSERT_EQ(bus.slaves.size(), 3u);
    EXPECT_EQ(bus.slaves[0].security, 5) << "a key alone means mode 5";
    EXPECT_EQ(bus.slaves[1].security, 7);
    ASSERT_TRUE(bus.slaves[1].key);
    EXPECT_EQ(bus.slaves[1].key->bytes(), ms::crypto::MeterKey::FromHex(kKeyHex)->bytes());
    EXPECT_EQ(bus.slaves[2].security, 0);
    EXPECT_FALSE(bus.slaves[2].key);

    const std::string badKey = "00112233445566778899AABBCCDDEEF";  // 31 digits
    const struct {
        std::string text;
        std::string error;
    } bad[] = {
        {"[slave]\ntelegram = 04 13 01 00 00 00\nkey = " + badKey + "\n",
         "line 3: key must be 32 hexadecimal digits"},
        {"[slave]\ntelegram = 04 13 01 00 00 00\nsecurity = 7\n", "line 1: security 7 needs a key"},
        {"[slave]\ntelegram = 04 13 01 00 00 00\nsecurity = 13\n",
         "line 3: security must be 0, 5 or 7, not '13'"},
    };
    for (const auto& c : bad) {
        sim::BusModel model;
        const std::string error = model.loadText(c.text);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(error.find(badKey.substr(0, 8)), std::string::npos) << "the key is never quoted";
    }
}

TEST_F(SimModel, EncryptedMetersSendTheirRecordsOnlyToTheRightKey) {
    // Three telegrams: a small one, one long enough to fill many blocks, and the last;
    // the first two end in DIF 1Fh.
    Bytes big;
    for (std::uint8_t n = 0; n < 36; ++n) big.insert(big.end(), {0x04, 0x13, n, 0x00, 0x00, 0x00});
    const std::vector<Bytes> telegrams = {Records(1), big, Records(3)};
    for (int mode : {5, 7}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        sim::MeterDefinition plain = Meter(5, "12345678");
        plain.telegrams = telegrams;
        sim::MeterDefinition secured = plain;
        secured.primary = 6;
        secured.security = mode;
        secured.key = *ms::crypto::MeterKey::FromHex(kKeyHex);
        bus.slaves = {plain, secured};
        master = std::make_unique<sim::InProcessMaster>(bus, clock);
        setBus(3, 1);
        clock.advance(10);
        readAll();

        const auto right = StoreWith(kKeyHex);
        const auto wrong = StoreWith(kOtherKeyHex);
        const ms::crypto::KeyStore none;
        Bytes lastCounter;
        for (std::size_t i = 0; i < telegrams.size(); ++i) {
            const bool fcb = i % 2 == 0;
            const Bytes clear = exchange(ReqUd2(5, fcb), 3000);
            const Bytes sent = exchange(ReqUd2(6, fcb), 3000);
            ASSERT_TRUE(ValidLong(clear));
            ASSERT_TRUE(ValidLong(sent)) << "telegram " << i + 1 << ": " << sent.size() << " bytes";
            EXPECT_EQ(sent[6], mode == 7 ? 0x90 : 0x72);
            const auto opened = ms::crypto::OpenTelegram(sent.data(), sent.size(), right);
            ASSERT_EQ(opened.status, ms::crypto::SecurityStatus::Decrypted) << opened.Text();
            EXPECT_EQ(opened.mode, mode);
            // The same header (but the configuration field) and the same records.
            EXPECT_EQ(Bytes(opened.frame.begin() + 7, opened.frame.begin() + 17),
                      Bytes(clear.begin() + 7, clear.begin() + 17));
            EXPECT_EQ(RecordsWithoutFillers(opened.frame), RecordsWithoutFillers(clear))
                << "telegram " << i + 1;
            // The records are not readable on the wire.
            const Bytes wire(sent.begin() + 19, sent.end() - 2);
            EXPECT_EQ(std::search(wire.begin(), wire.end(), telegrams[i].begin(),
                                  telegrams[i].end()),
                      wire.end());

            EXPECT_EQ(ms::crypto::OpenTelegram(sent.data(), sent.size(), none).status,
                      ms::crypto::SecurityStatus::NoKey);
            EXPECT_EQ(ms::crypto::OpenTelegram(sent.data(), sent.size(), wrong).status,
                      mode == 7 ? ms::crypto::SecurityStatus::MacFailed
                                : ms::crypto::SecurityStatus::WrongKey);
            if (mode == 7) {
                const Bytes counter(sent.begin() + 11, sent.begin() + 15);
                EXPECT_NE(counter, lastCounter) << "a new message counter for every telegram";
                lastCounter = counter;
            }
        }
    }
}

}  // namespace
