#pragma once
// The meters' AES keys: one per meter, found by identification number and, where two
// meters share a number, by manufacturer, version and medium. The keys file holds one
// key a line:
//
//   # comment
//   12345678 000102030405060708090A0B0C0D0E0F
//   12345678 ELS 33 03 000102030405060708090A0B0C0D0E0F
//
// i.e. IDENTIFICATION-NUMBER [MANUFACTURER VERSION MEDIUM] KEY, where the number is written
// as the meter shows it (up to 8 digits), MANUFACTURER is three letters, VERSION and MEDIUM
// two hexadecimal digits each, any of the three "*" for "any", and KEY 32 hexadecimal
// digits. The file is written owner-only (0600). Key bytes are cleared when a key goes
// away; messages never quote a key or the line that holds it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/Aes.h"

namespace ms::crypto {

// The name of the keys file inside a project's folder.
inline constexpr const char* kKeysFileName = "MeterKeys.txt";

class MeterKey {
public:
    MeterKey() = default;
    explicit MeterKey(const Block& bytes) : bytes_(bytes) {}
    MeterKey(const MeterKey&) = default;
    MeterKey& operator=(const MeterKey&) = default;
    ~MeterKey() { Wipe(bytes_.data(), bytes_.size()); }

    // 32 hexadecimal digits, nothing else.
    static std::optional<MeterKey> FromHex(std::string_view text);

    const Block& bytes() const { return bytes_; }

private:
    Block bytes_{};
};

// Who sent a telegram: the identification number as the four bytes read least significant
// first (so that number 12345678 is 0x12345678), the manufacturer code, version, medium.
struct MeterIdentity {
    std::uint32_t id = 0;
    std::uint16_t manufacturer = 0;
    std::uint8_t version = 0;
    std::uint8_t medium = 0;
};

struct KeyEntry {
    std::uint32_t id = 0;
    std::optional<std::uint16_t> manufacturer;  // unset: any
    std::optional<std::uint8_t> version;
    std::optional<std::uint8_t> medium;
    MeterKey key;

    bool SameMeter(const KeyEntry& other) const {
        return id == other.id && manufacturer == other.manufacturer &&
               version == other.version && medium == other.medium;
    }
};

class KeyStore {
public:
    // Adds the entry, or replaces the key of the entry for the same meter.
    void Set(const KeyEntry& entry);
    // Removes the entry for the same meter; false if there was none.
    bool Remove(const KeyEntry& meter);
    // A key used for every meter that has no entry of its own.
    void SetDefaultKey(const MeterKey& key) { default_ = key; }

    // The key of the entry that matches the identification number and every refinement it
    // gives; of several, the one that gives the most refinements (the first of equals).
    // The default key when none matches; nullptr when there is none either.
    const MeterKey* Find(const MeterIdentity& meter) const;

    const std::vector<KeyEntry>& Entries() const { return entries_; }
    bool Empty() const { return entries_.empty() && !default_; }

private:
    std::vector<KeyEntry> entries_;
    std::optional<MeterKey> default_;
};

// Reads keys-file text into `store` (added to what it holds). On a bad line nothing is
// added and `error` says which line and what is wrong ("line 3: ...").
bool ParseKeys(std::string_view text, KeyStore& store, std::string& error);
// The keys-file text of every entry (the default key is not written). The caller clears
// the text when done with it (Wipe).
std::string FormatKeys(const KeyStore& store);

bool LoadKeysFile(const std::filesystem::path& path, KeyStore& store, std::string& error);
// Writes the file owner-only (0600) through a temporary file in the same folder that then
// replaces it, so that a failed write leaves the old file as it was.
bool SaveKeysFile(const std::filesystem::path& path, const KeyStore& store, std::string& error);
// True when the file can be read or written by users other than its owner.
bool KeysFileIsOpenToOthers(const std::filesystem::path& path);

// "12345678" as the meter shows it -> 0x12345678; up to 8 hexadecimal digits.
std::optional<std::uint32_t> ParseIdentificationNumber(std::string_view text);
// "ELS" -> the manufacturer code of the header (three letters A..Z).
std::optional<std::uint16_t> ManufacturerCode(std::string_view letters);

}  // namespace ms::crypto
