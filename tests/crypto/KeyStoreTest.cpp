// Keys per meter: lookup by identification number and refinements, the keys file's text,
// and the owner-only file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "EncryptedFrames.h"
#include "crypto/KeyStore.h"

namespace ms {
namespace {

using crypto::KeyStore;
using crypto::MeterIdentity;
using crypto::MeterKey;

// Fills key stores from text, or from a saved file, and checks what lookup, formatting, replacing
// and removing then give. The three keys differ, so the bytes that come back tell which entry
// answered. The file test is one ordered sequence on a single folder: a file others can read is
// replaced, loaded back, then the folder is locked for a save that must fail, and unlocked for the
// cleanup.
const char* const kA = "000102030405060708090A0B0C0D0E0F";
const char* const kB = "0102030405060708090A0B0C0D0E0F11";
const char* const kC = "CAFEBABE123456789ABCDEF0CAFEBABE";

// Dereferences the parse result unchecked, so pass only well-formed keys of 32 hexadecimal digits.
// Malformed text belongs in the ParseKeys cases, where the failure is reported.
MeterKey Key(const char* hex) { return *MeterKey::FromHex(hex); }

// Also unchecked: the argument must be three letters. The code packs them in five bits apiece, A
// being 1, so ELS is 5 * 1024 + 12 * 32 + 19 = 1593h.
std::uint16_t Man(const char* letters) { return *crypto::ManufacturerCode(letters); }

TEST(KeyStore, FindsTheMostSpecificEntryThenTheDefault) {
    KeyStore store;
    std::string error;
    // One number with three degrees of refinement: bare, fully qualified, and medium only. The
    // comment line and the blank line add no entry, hence three entries from five lines.
    ASSERT_TRUE(crypto::ParseKeys("# two meters share 12345678\n"
                                  "12345678 " + std::string(kA) + "\n"
                                  "\n"
                                  "12345678 ELS 33 03 " + kB + "   # the gas meter\n"
                                  "12345678 * * 07 " + kC + "\n",
                                  store, error))
        << error;
    ASSERT_EQ(store.Entries().size(), 3u);
    const auto find = [&](MeterIdentity m) { return store.Find(m); };
    // The bare and the full entry both fit this meter, and the full one wins. The next meter
    // differs in manufacturer and version but has medium 07, so the starred entry beats the bare
    // one; with medium 02 only the bare entry is left.
    EXPECT_EQ(find({0x12345678, Man("ELS"), 0x33, 0x03})->bytes(), Key(kB).bytes());
    EXPECT_EQ(find({0x12345678, Man("KAM"), 0x01, 0x07})->bytes(), Key(kC).bytes());
    EXPECT_EQ(find({0x12345678, Man("KAM"), 0x01, 0x02})->bytes(), Key(kA).bytes());
    // Has to run before SetDefaultKey: without a default an unlisted number gives null, afterwards
    // it gives the default key.
    EXPECT_EQ(find({0x87654321, Man("ELS"), 0x33, 0x03}), nullptr);
    store.SetDefaultKey(Key(kC));
    EXPECT_EQ(find({0x87654321, 0, 0, 0})->bytes(), Key(kC).bytes());
    // A meter's own entry still wins over the default.
    EXPECT_EQ(find({0x12345678, Man("KAM"), 0x01, 0x02})->bytes(), Key(kA).bytes());
}

TEST(KeyStore, TextRoundTripsAndSetReplacesTheSameMeter) {
    KeyStore store;
    std::string error;
    // The input is deliberately not in the written form: a short number, lower-case letters and a
    // lower-case key. The output must pad 1234 to 00001234 and use capitals.
    ASSERT_TRUE(crypto::ParseKeys("1234 " + std::string(kA) + "\n"
                                  "12345678 els * 07 cafebabe123456789abcdef0cafebabe\n",
                                  store, error))
        << error;
    const std::string text = crypto::FormatKeys(store);
    EXPECT_NE(text.find("00001234 " + std::string(kA)), std::string::npos) << text;
    EXPECT_NE(text.find("12345678 ELS * 07 " + std::string(kC)), std::string::npos) << text;
    KeyStore again;
    ASSERT_TRUE(crypto::ParseKeys(text, again, error)) << error;
    ASSERT_EQ(again.Entries().size(), 2u);
    // A copy with only the key changed still names the same meter, so Set must overwrite in place:
    // the count stays at 2 and the entry keeps index 0.
    crypto::KeyEntry e = again.Entries()[0];
    e.key = Key(kB);
    again.Set(e);
    ASSERT_EQ(again.Entries().size(), 2u);
    EXPECT_EQ(again.Entries()[0].key.bytes(), Key(kB).bytes());
    EXPECT_TRUE(again.Remove(e));
    EXPECT_EQ(again.Entries().size(), 1u);
}

TEST(KeyStore, BadLinesAreNamedWithoutTheirKey) {
    const std::string key = kC;
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"12345678\n", "line 1: expected IDENTIFICATION-NUMBER [MANUFACTURER VERSION MEDIUM] KEY"},
        {"# c\n123456789 " + key, "line 2: the identification number must be up to 8 hexadecimal digits"},
        {"12345678 " + key.substr(0, 30), "line 1: the key must be 32 hexadecimal digits"},
        {"12345678 " + key + "00", "line 1: the key must be 32 hexadecimal digits"},
        {"12345678 " + key.substr(0, 31) + "G", "line 1: the key must be 32 hexadecimal digits"},
        {"12345678 E1S 33 03 " + key, "line 1: the manufacturer must be three letters or *"},
        {"12345678 ELS 333 03 " + key, "line 1: the version must be two hexadecimal digits or *"},
        {"12345678 ELS 33 X3 " + key, "line 1: the medium must be two hexadecimal digits or *"},
        {"12345678 " + key + "\n12345678 " + key, "line 2: this meter already has a key on line 1"},
        {"12345678 " + key + " extra", "line 1: expected IDENTIFICATION-NUMBER [MANUFACTURER VERSION MEDIUM] KEY"},
    };
    for (const auto& c : cases) {
        KeyStore store;
        std::string error;
        EXPECT_FALSE(crypto::ParseKeys(c.text, store, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        // The shortened keys still begin with these eight digits, so a message that quoted the
        // rejected field would be caught here too.
        EXPECT_EQ(error.find(key.substr(0, 8)), std::string::npos);
    }
    // A bad line anywhere gives no keys at all, not those of the lines before it.
    KeyStore store;
    std::string error;
    // The first line is valid and the second has a key of 31 digits, so an entry stored before the
    // fault was found would show in Empty().
    EXPECT_FALSE(crypto::ParseKeys("87654321 " + std::string(kA) + "\n12345678 " + key.substr(1),
                                   store, error));
    EXPECT_EQ(error, "line 2: the key must be 32 hexadecimal digits");
    EXPECT_TRUE(store.Empty());
}

TEST(KeyStore, FileIsWrittenOwnerOnlyAndReplacedWhole) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(::testing::TempDir()) / "meterscope_keystore_test";
    // Leftovers of an interrupted run would spoil the count of files below.
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path file = dir / crypto::kKeysFileName;
    // An older file readable by everybody is replaced by an owner-only one.
    std::ofstream(file) << "old\n";
    // Set explicitly because the mode of a newly created file depends on the umask.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
    EXPECT_TRUE(crypto::KeysFileIsOpenToOthers(file));
    KeyStore store;
    std::string error;
    ASSERT_TRUE(crypto::ParseKeys("12345678 ELS 33 03 " + std::string(kB) + "\n", store, error));
    ASSERT_TRUE(crypto::SaveKeysFile(file, store, error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits that stat returns along with the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(crypto::KeysFileIsOpenToOthers(file));
    int files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++files;
    EXPECT_EQ(files, 1);  // no temporary file left behind
    KeyStore loaded;
    ASSERT_TRUE(crypto::LoadKeysFile(file, loaded, error)) << error;
    ASSERT_EQ(loaded.Entries().size(), 1u);
    EXPECT_EQ(loaded.Find({0x12345678, Man("ELS"), 0x33, 0x03})->bytes(), Key(kB).bytes());

    // A folder that cannot be written leaves the file as it was.
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    // The store now differs from the file, so a save that got through would show as two entries
    // instead of one.
    store.SetDefaultKey(Key(kA));
    crypto::KeyEntry other;
    other.id = 0x11111111;
    other.key = Key(kA);
    store.Set(other);
    // Root is not held back by folder permissions, so the save would succeed there; the failure is
    // only expected for other users.
    if (::geteuid() != 0) {
        EXPECT_FALSE(crypto::SaveKeysFile(file, store, error));
        EXPECT_NE(error.find(file.string()), std::string::npos) << error;
    }
    // Write permission must come back before remove_all, which cannot delete the file inside a
    // locked folder.
    fs::permissions(dir, fs::perms::owner_all);
    KeyStore unchanged;
    ASSERT_TRUE(crypto::LoadKeysFile(file, unchanged, error)) << error;
    EXPECT_EQ(unchanged.Entries().size(), 1u);

    KeyStore none;
    // A missing file is an error that names the path, not an empty store.
    EXPECT_FALSE(crypto::LoadKeysFile(dir / "missing.txt", none, error));
    EXPECT_NE(error.find("missing.txt"), std::string::npos) << error;
    fs::remove_all(dir);
}

}  // namespace
}  // namespace ms
