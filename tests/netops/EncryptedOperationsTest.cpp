// Encrypted meters read, scanned and decoded again through the state's keys: the records
// of the plain meter with the right key, the header and the reason without it.
#include <gtest/gtest.h>

#include <memory>

#include "SimBus.h"
#include "netops/Monitor.h"
#include "netops/ReadSlave.h"
#include "netops/ScanPrimary.h"
#include "netops/SecuredDecode.h"

namespace {

using mstest::k2400Even;
using mstest::kFlowTemp;
using mstest::kVolume;
using mstest::Meter;
using mstest::SimRig;

const char* kKeyHex = "2B7E151628AED2A6ABF7158809CF4F3C";
const char* kWrongHex = "000102030405060708090A0B0C0D0E0F";

ms::crypto::KeyEntry EntryFor(const char* hex, std::uint32_t id = 0x00001234) {
    ms::crypto::KeyEntry e;
    e.id = id;
    e.key = *ms::crypto::MeterKey::FromHex(hex);
    return e;
}

// The records as the lists show them, without the decoding time.
std::vector<ms::TstrutturaDato> Records(const ms::TSlaveM_bus& slave) {
    auto records = slave.Variables;
    for (auto& r : records) {
        r.datagiorno.clear();
        r.tempo.clear();
    }
    return records;
}

ms::TSlaveM_bus Listed(int primary, const std::string& secondary) {
    ms::TSlaveM_bus slave;
    slave.Primary_Addresss = static_cast<std::uint16_t>(primary);
    slave.Secondary_Addresss = secondary;
    slave.BaudRate = k2400Even.baud;
    slave.parity = k2400Even.parity;
    return slave;
}

// Reads the meter at primary 5 (two telegrams) and gives what the list then holds.
ms::TSlaveM_bus ReadMeter(SimRig& rig, int security, const char* keyInStore) {
    sim::MeterDefinition spec = Meter(5, "00001234", k2400Even, {kVolume, kFlowTemp});
    if (security != 0) {
        spec.security = security;
        spec.key = *ms::crypto::MeterKey::FromHex(kKeyHex);
    }
    rig.model.slaves = {spec};
    if (keyInStore) rig.state.keys.Set(EntryFor(keyInStore));
    rig.state.SlaveList = {Listed(5, "00001234")};
    rig.state.SelectedSlaveRow = 1;
    ms::ReadSlaveByPrimaryAddress(rig.bus, "5");
    return rig.state.SlaveList[0];
}

bool TraceHolds(const SimRig& rig, const std::string& text) {
    for (const auto& line : rig.host.trace)
        if (line.text.find(text) != std::string::npos) return true;
    return false;
}

TEST(EncryptedRead, RightKeyShowsThePlainMetersRecordsAndOtherwiseTheReason) {
    SimRig plainRig;
    const ms::TSlaveM_bus plain = ReadMeter(plainRig, 0, nullptr);
    ASSERT_EQ(plain.Variables.size(), 3u);  // two records and the DIF 1Fh marker
    EXPECT_EQ(plain.securityText, "");
    EXPECT_FALSE(plain.decrypted);

    const struct {
        int mode;
        const char* key;
        std::string text;
    } cases[] = {
        {5, kKeyHex, "decrypted (security mode 5)"},
        {7, kKeyHex, "decrypted (security mode 7)"},
        {5, nullptr, "encrypted, no key for this meter"},
        {7, nullptr, "encrypted, no key for this meter"},
        {5, kWrongHex, "the key does not decrypt this telegram (2F 2F check failed)"},
        {7, kWrongHex, "MAC check failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " in mode " + std::to_string(c.mode));
        SimRig rig;
        const ms::TSlaveM_bus read = ReadMeter(rig, c.mode, c.key);
        EXPECT_EQ(read.securityText, c.text);
        const bool right = c.key == kKeyHex;
        EXPECT_EQ(read.decrypted, right);
        // The header is shown either way.
        EXPECT_EQ(read.Secondary_Addresss, "1234");
        EXPECT_EQ(read.Manifacture, plain.Manifacture);
        EXPECT_EQ(read.Medium, plain.Medium);
        if (right) {
            EXPECT_TRUE(Records(read) == Records(plain));
            EXPECT_EQ(read.receivedFrames.size(), 2u) << "both telegrams are kept";
            EXPECT_TRUE(rig.linesOf(ms::TraceColor::Red).empty());
        } else {
            EXPECT_TRUE(read.Variables.empty());
            EXPECT_EQ(rig.linesOf(ms::TraceColor::Red),
                      std::vector<std::string>{"Error: slave 1234: " + c.text});
        }
        EXPECT_FALSE(TraceHolds(rig, kKeyHex));
        EXPECT_FALSE(TraceHolds(rig, kWrongHex));
    }
}

TEST(EncryptedRead, ANewKeyDecodesTheKeptTelegramsAgain) {
    for (int mode : {5, 7}) {
        SCOPED_TRACE(mode);
        SimRig plainRig;
        const ms::TSlaveM_bus plain = ReadMeter(plainRig, 0, nullptr);
        SimRig rig;
        ms::TSlaveM_bus slave = ReadMeter(rig, mode, nullptr);
        ASSERT_TRUE(slave.Variables.empty());

        ms::crypto::KeyStore keys;
        keys.Set(EntryFor(kKeyHex));
        ms::RecordDecoderState decoder;
        ASSERT_TRUE(ms::DecodeAgain(slave, keys, decoder));
        EXPECT_TRUE(slave.decrypted);
        // Without a key the read could not see that more telegrams follow: the first
        // telegram is what it kept.
        ASSERT_EQ(slave.receivedFrames.size(), 1u);
        auto first = Records(plain);
        first.resize(2);  // the volume and the DIF 1Fh marker
        EXPECT_TRUE(Records(slave) == first);

        ASSERT_TRUE(ms::DecodeAgain(slave, ms::crypto::KeyStore{}, decoder));
        EXPECT_FALSE(slave.decrypted);
        EXPECT_TRUE(slave.Variables.empty());
        EXPECT_EQ(slave.securityText, "encrypted, no key for this meter");
    }
    ms::TSlaveM_bus never;
    ms::RecordDecoderState decoder;
    EXPECT_FALSE(ms::DecodeAgain(never, ms::crypto::KeyStore{}, decoder));
}

TEST(EncryptedScan, ScanByPrimaryAddressDecryptsWithTheKey) {
    SimRig rig;
    sim::MeterDefinition secured = Meter(4, "00001234", k2400Even, {kVolume});
    secured.security = 7;
    secured.key = *ms::crypto::MeterKey::FromHex(kKeyHex);
    sim::MeterDefinition locked = Meter(6, "00005678", k2400Even, {kVolume});
    locked.security = 5;
    locked.key = *ms::crypto::MeterKey::FromHex(kKeyHex);
    rig.model.slaves = {Meter(2, "00009999", k2400Even, {kVolume}), secured, locked};
    rig.state.keys.Set(EntryFor(kKeyHex));
    rig.enable(k2400Even);
    ms::ScanByPrimaryAddress(rig.bus);
    ASSERT_EQ(rig.foundAddresses(), (std::vector<int>{2, 4, 6}));
    EXPECT_TRUE(Records(rig.state.SlaveList[1]) == Records(rig.state.SlaveList[0]));
    EXPECT_TRUE(rig.state.SlaveList[1].decrypted);
    EXPECT_TRUE(rig.state.SlaveList[2].Variables.empty());
    EXPECT_EQ(rig.state.SlaveList[2].Secondary_Addresss, "5678");
    EXPECT_EQ(rig.linesOf(ms::TraceColor::Red),
              std::vector<std::string>{"Error: slave 5678: encrypted, no key for this meter"});
}

// The monitor reads through the same keys: an encrypted meter gives its records with the
// key and, without one, a failed read that names the reason (never records of garbage).
TEST(EncryptedMonitor, ReadsWithTheKeyAndFailsWithTheReasonWithout) {
    for (const bool withKey : {true, false}) {
        SCOPED_TRACE(withKey ? "with the key" : "without a key");
        SimRig rig;
        sim::MeterDefinition secured = Meter(4, "00001234", k2400Even, {kVolume, kFlowTemp});
        secured.security = 5;
        secured.key = *ms::crypto::MeterKey::FromHex(kKeyHex);
        rig.model.slaves = {secured};
        if (withKey) rig.state.keys.Set(EntryFor(kKeyHex));
        ms::Monitor monitor(rig.bus);
        ASSERT_TRUE(monitor.addMeter({true, 0, "00001234", k2400Even.baud, k2400Even.parity}));
        monitor.setIntervalMs(10000);
        ASSERT_EQ(monitor.start(""), "");
        monitor.runUntil(rig.clock.nowMs() + 15000);
        monitor.stop();
        const ms::MonitorMeter& meter = monitor.meters()[0];
        EXPECT_EQ(meter.reads, 2u);
        EXPECT_EQ(meter.failures, withKey ? 0u : 2u);
        EXPECT_EQ(meter.records.size(), withKey ? 2u : 0u);
        EXPECT_EQ(meter.lastFailure, withKey ? "" : "encrypted, no key for this meter");
    }
}

}  // namespace
