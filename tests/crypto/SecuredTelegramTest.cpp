// Encrypted telegrams: the corpus's plain frames encrypted here in modes 5 and 7 decode to
// exactly their records; published example telegrams decrypt with their keys; every
// failed check shows the header alone with its reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "EncryptedFrames.h"
#include "bus/Frames.h"
#include "crypto/SecuredTelegram.h"
#include "decode/Decode.h"

namespace ms {
namespace {

using crypto::KeyStore;
using crypto::MeterIdentity;
using crypto::SecurityStatus;
using test::Blocks;
using test::BlockFromHex;
using test::Built;
using test::Bytes;
using test::FromHexText;

const DecodeStamp kStamp{"01/02/26", "10:00:00"};
const char* const kKey = "F00DCAFE0123456789ABCDEFFEEDBEEF";

std::vector<std::pair<std::string, Bytes>> CorpusFrames(const char* folder) {
    std::vector<std::pair<std::string, Bytes>> all;
    const auto dir = std::filesystem::path(METERSCOPE_TELEGRAMS_DIR) / folder;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.path().extension() == ".hex") {
            all.emplace_back(e.path().filename().string(), test::ReadHexFile(e.path().string()));
        }
    }
    std::sort(all.begin(), all.end());
    return all;
}

TSlaveM_bus Plain(const Bytes& f) {
    TSlaveM_bus s;
    RecordDecoderState st;
    DecodeSlaveHeader(f.data(), f.size(), s, 1, 0, true, st, WalkMode::Read, kStamp);
    return s;
}

struct Opened {
    crypto::SecuredTelegram t;
    TSlaveM_bus slave;
};

Opened Open(const Bytes& f, const KeyStore& keys, const MeterIdentity* link = nullptr) {
    Opened o;
    RecordDecoderState st;
    o.t = crypto::DecodeSecuredSlave(f.data(), f.size(), keys, o.slave, 1, 0, st, WalkMode::Read,
                                     kStamp, link);
    return o;
}

KeyStore KeysFor(const Bytes& plain, const char* hex) {
    KeyStore keys;
    crypto::KeyEntry e;
    e.id = static_cast<std::uint32_t>(plain[7] | plain[8] << 8 | plain[9] << 16 |
                                      static_cast<std::uint32_t>(plain[10]) << 24);
    e.key = *crypto::MeterKey::FromHex(hex);
    keys.Set(e);
    return keys;
}

void Recheck(Bytes& f) {
    std::uint8_t sum = 0;
    for (std::size_t i = 4; i + 2 < f.size(); ++i) sum = static_cast<std::uint8_t>(sum + f[i]);
    f[f.size() - 2] = sum;
}

TEST(SecuredTelegram, CorpusFramesEncryptedInModes5And7DecodeToTheirRecords) {
    const crypto::Block key = BlockFromHex(kKey);
    int checked = 0;
    for (const auto& [name, plain] : CorpusFrames("test-frames")) {
        if (RspUdRejection(plain) != nullptr || plain[6] != 0x72) continue;
        const KeyStore keys = KeysFor(plain, kKey);
        const TSlaveM_bus expected = Plain(plain);
        for (int mode : {5, 7}) {
            for (Blocks how : {Blocks::All, Blocks::Leading}) {
                SCOPED_TRACE(name + " mode " + std::to_string(mode) +
                             (how == Blocks::All ? " all" : " leading"));
                Built b;
                const bool built = mode == 5 ? test::BuildMode5(plain, key, how, b)
                                             : test::BuildMode7(plain, key, 0x1234 + checked,
                                                                how, b);
                if (!built) continue;  // too long for one telegram
                const Opened o = Open(b.frame, keys);
                ASSERT_EQ(o.t.status, SecurityStatus::Decrypted) << o.t.Text();
                EXPECT_EQ(o.t.mode, mode);
                EXPECT_EQ(o.t.Text(), "decrypted (security mode " + std::to_string(mode) + ")");
                // The decrypted telegram decodes exactly as the same bytes sent in the clear.
                EXPECT_EQ(o.slave, Plain(b.clear));
                // Without fillers after the records, that is the corpus frame itself.
                if (how == Blocks::Leading) {
                    EXPECT_EQ(o.slave, expected);
                }
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 200);
}

// Published example telegrams with their keys. They are wireless M-Bus telegrams; the part
// from the first CI on is sent here in a wired long frame, and the link layer's address
// (manufacturer 1593h ELS, number 12345678, version 33h, medium 03h) is given as the
// identity of the meter where the transport layer header is short (CI 7Ah).
//  - OMS Specification Vol. 2, Annex N: security profile A (mode 5), key 01 02 .. 0F 11,
//    and security profile B (mode 7 with AFL), key 00 01 .. 0F; both carry volume
//    28504.27 m3, 2008-05-31 23:50 and error flags 0000 (as the tests of the open-source
//    wireless-mbus-parser and jMBus use them).
//  - A long header (CI 72h) mode 5 telegram of an AMB radio converter, key
//    CAFEBABE123456789ABCDEF0CAFEBABE, from the tests of wireless-mbus-parser
//    (test/applicationLayer.spec.ts).
TEST(SecuredTelegram, PublishedExamplesDecrypt) {
    const MeterIdentity link{0x12345678, 0x1593, 0x33, 0x03};
    const auto keysOf = [](const char* hex) {
        KeyStore k;
        k.SetDefaultKey(*crypto::MeterKey::FromHex(hex));
        return k;
    };
    const auto expectOmsRecords = [](const Opened& o) {
        ASSERT_EQ(o.t.status, SecurityStatus::Decrypted) << o.t.Text();
        EXPECT_EQ(o.slave.Secondary_Addresss, "12345678");
        EXPECT_EQ(o.slave.descManifacture, "ELS");
        EXPECT_EQ(o.slave.Version, 0x33);
        EXPECT_EQ(o.slave.Medium, 0x03);
        ASSERT_EQ(o.slave.Variables.size(), 3u);
        EXPECT_EQ(o.slave.Variables[0].VIF, 0x14);  // volume, 0.01 m3
        EXPECT_EQ(o.slave.Variables[0].totdati, "27048502");
        EXPECT_EQ(o.slave.Variables[1].VIF, 0x6D);  // date and time
        EXPECT_EQ(o.slave.Variables[1].totdati, "32371F15");
        EXPECT_EQ(o.slave.Variables[2].vifvalue, 0x17);  // error flags
        EXPECT_EQ(o.slave.Variables[2].totdati, "0000");
    };

    const Bytes mode5 = test::WrapFrame(
        0x08, 0x01,
        FromHexText("7A2A0020255923C95AAA26D1B2E7493B013EC4A6F6D3529B520EDFF0EA6DEFC99D6D69EBF3"));
    expectOmsRecords(Open(mode5, keysOf("0102030405060708090A0B0C0D0E0F11"), &link));
    // Without the link's identity the short header gives neither key nor IV.
    const Opened noIdentity = Open(mode5, keysOf("0102030405060708090A0B0C0D0E0F11"));
    EXPECT_EQ(noIdentity.t.status, SecurityStatus::Malformed);
    EXPECT_EQ(noIdentity.t.Text(),
              "the short header does not give the meter's identification number");
    EXPECT_TRUE(noIdentity.slave.Variables.empty());

    const std::string afl = "900F002C25B30A000021924D4F2FB66E01";
    const std::string tpl =
        "7A75002007109058475F4BC91DF878B80A1B0F98B629024AAC727942BFC549233C0140829B93";
    const Bytes mode7 = test::WrapFrame(0x08, 0x01, FromHexText(afl + tpl));
    expectOmsRecords(Open(mode7, keysOf("000102030405060708090A0B0C0D0E0F"), &link));
    // One bit of the MAC changed (2F -> 3F).
    std::string badAfl = afl;
    badAfl.replace(afl.find("2FB6"), 2, "3F");
    const Opened bad = Open(test::WrapFrame(0x08, 0x01, FromHexText(badAfl + tpl)),
                            keysOf("000102030405060708090A0B0C0D0E0F"), &link);
    EXPECT_EQ(bad.t.status, SecurityStatus::MacFailed);
    EXPECT_EQ(bad.t.Text(), "MAC check failed");
    EXPECT_TRUE(bad.slave.Variables.empty());

    const Bytes longHeader = test::WrapFrame(
        0x08, 0x01,
        FromHexText("7244000057A2050C37A3003005D898C64FD0C9BD2634365084E4DF946736C71A2103E45A19"
                    "0CAA1A49B602E46C9F45FCEE79AFBE34F0C167FD857F659E"));
    const Opened amb = Open(longHeader, keysOf("CAFEBABE123456789ABCDEF0CAFEBABE"));
    ASSERT_EQ(amb.t.status, SecurityStatus::Decrypted) << amb.t.Text();
    EXPECT_EQ(amb.slave.Secondary_Addresss, "57000044");
    EXPECT_EQ(amb.slave.descManifacture, "AMB");
    EXPECT_EQ(amb.slave.Version, 12);
    ASSERT_EQ(amb.slave.Variables.size(), 2u);
    EXPECT_EQ(amb.slave.Variables[0].VIF, 0x13);  // volume, 12 BCD digits
    EXPECT_EQ(amb.slave.Variables[0].totdati, "750600000000");
    EXPECT_EQ(amb.slave.Variables[1].nbyte, 32);  // an ASCII text of 32 characters
}

TEST(SecuredTelegram, FailedChecksShowTheHeaderAlone) {
    const Bytes plain = test::ReadHexFile(std::string(METERSCOPE_TELEGRAMS_DIR) +
                                          "/test-frames/ACW_Itron-BM-plus-m.hex");
    const crypto::Block key = BlockFromHex(kKey);
    Built m5;
    Built m7;
    ASSERT_TRUE(test::BuildMode5(plain, key, Blocks::All, m5));
    ASSERT_TRUE(test::BuildMode7(plain, key, 77, Blocks::All, m7));
    const KeyStore right = KeysFor(plain, kKey);
    const KeyStore wrong = KeysFor(plain, "000102030405060708090A0B0C0D0E0F");
    const KeyStore otherMeter = [] {
        KeyStore k;
        crypto::KeyEntry e;
        e.id = 0x11111111;
        e.key = *crypto::MeterKey::FromHex(kKey);
        k.Set(e);
        return k;
    }();
    const auto changed = [](Bytes f, std::size_t at, std::uint8_t x) {
        f[at] ^= x;
        Recheck(f);
        return f;
    };
    Bytes mode13 = m5.frame;
    mode13[18] = 13;
    Recheck(mode13);
    Bytes tooManyBlocks = m5.frame;
    tooManyBlocks[17] = 0xF0;
    Recheck(tooManyBlocks);
    // Mode 7 without its authentication layer: the transport layer alone.
    Bytes noAfl(m7.frame.begin(), m7.frame.begin() + 6);
    noAfl.insert(noAfl.end(), m7.frame.begin() + 6 + 17, m7.frame.end());
    Recheck(noAfl);
    noAfl[1] = noAfl[2] = static_cast<std::uint8_t>(noAfl.size() - 6);

    const struct {
        const char* what;
        Bytes frame;
        const KeyStore* keys;
        SecurityStatus status;
        int mode;
        std::string text;
    } cases[] = {
        {"mode 5, no key", m5.frame, &otherMeter, SecurityStatus::NoKey, 5,
         "encrypted, no key for this meter"},
        {"mode 7, no key", m7.frame, &otherMeter, SecurityStatus::NoKey, 7,
         "encrypted, no key for this meter"},
        {"mode 5, wrong key", m5.frame, &wrong, SecurityStatus::WrongKey, 5,
         "the key does not decrypt this telegram (2F 2F check failed)"},
        {"mode 5, first block changed", changed(m5.frame, 19, 0x01), &right,
         SecurityStatus::WrongKey, 5,
         "the key does not decrypt this telegram (2F 2F check failed)"},
        {"mode 7, wrong key", m7.frame, &wrong, SecurityStatus::MacFailed, 7, "MAC check failed"},
        {"mode 7, MAC changed", changed(m7.frame, 15, 0x80), &right, SecurityStatus::MacFailed, 7,
         "MAC check failed"},
        {"mode 7, counter changed", changed(m7.frame, 11, 0x01), &right,
         SecurityStatus::MacFailed, 7, "MAC check failed"},
        {"mode 7, status byte changed", changed(m7.frame, 23 + 10, 0x04), &right,
         SecurityStatus::MacFailed, 7, "MAC check failed"},
        {"mode 7, last block changed", changed(m7.frame, m7.frame.size() - 3, 0x01), &right,
         SecurityStatus::MacFailed, 7, "MAC check failed"},
        {"mode 13", mode13, &right, SecurityStatus::Unsupported, 13,
         "security mode 13, not supported"},
        {"15 blocks announced", tooManyBlocks, &right, SecurityStatus::Malformed, 5,
         "the encrypted blocks run past the end of the telegram"},
        {"mode 7 without CI 90h", noAfl, &right, SecurityStatus::Malformed, 7,
         "mode 7 without the message counter and MAC of an authentication layer (CI 90h)"},
    };
    const TSlaveM_bus expected = Plain(plain);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(RspUdRejection(c.frame), nullptr);
        const Opened o = Open(c.frame, *c.keys);
        EXPECT_EQ(o.t.status, c.status);
        EXPECT_EQ(o.t.mode, c.mode);
        EXPECT_EQ(o.t.Text(), c.text);
        EXPECT_FALSE(o.t.ShowsRecords());
        // The header and nothing after it: 68 L L 68 C A CI, 12 header bytes, CS 16.
        EXPECT_EQ(o.t.frame.size(), 21u);
        EXPECT_TRUE(o.slave.Variables.empty());
        EXPECT_EQ(o.slave.Secondary_Addresss, expected.Secondary_Addresss);
        EXPECT_EQ(o.slave.Manifacture, expected.Manifacture);
        EXPECT_EQ(o.slave.Medium, expected.Medium);
    }
}

// Unencrypted telegrams go to the record walk as received. Some older meters fill the two
// bytes of the configuration field with a signature of their own (amt_calec_mb FF FF,
// example_data_01 27 B6); modes 16 to 31 are the manufacturers' own, and these telegrams
// stay plain.
TEST(SecuredTelegram, UnencryptedCorpusFramesStayPlain) {
    const KeyStore keys = KeysFor(Bytes(21, 0), kKey);
    int checked = 0;
    for (const char* folder : {"test-frames", "error-frames", "unsupported-frames"}) {
        for (const auto& [name, f] : CorpusFrames(folder)) {
            SCOPED_TRACE(name);
            const Opened o = Open(f, keys);
            EXPECT_EQ(o.t.status, SecurityStatus::Plain);
            EXPECT_TRUE(o.t.frame.empty());
            EXPECT_EQ(o.t.Text(), "");
            EXPECT_EQ(o.slave, Plain(f));
            ++checked;
        }
    }
    EXPECT_GT(checked, 90);
    const auto calec = test::ReadHexFile(std::string(METERSCOPE_TELEGRAMS_DIR) +
                                         "/test-frames/amt_calec_mb.hex");
    EXPECT_EQ(Open(calec, keys).t.mode, 31);
    EXPECT_FALSE(Plain(calec).Variables.empty());
}

}  // namespace
}  // namespace ms
