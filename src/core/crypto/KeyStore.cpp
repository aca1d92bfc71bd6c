/*
 * Turns lines of text into meter keys, finds the key that fits a meter, and reads and writes the
 * text as a file. Loading reads the whole file first, and the parser adds entries to the store
 * only once the last line has passed. Lookup prefers the matching entry with the most optional
 * fields set and falls back to the default key. Saving writes the form the parser reads into a
 * temporary file, which then takes the place of the old one. The assembled text is wiped after use
 * in both directions.
 */
#include "crypto/KeyStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "decode/HexText.h"

namespace ms::crypto {

namespace {

// Takes exactly two digits: "2F" gives 2 * 16 + 15 = 47, while "F" and "02F" give nothing.
std::optional<std::uint8_t> HexByte(std::string_view text) {
    if (text.size() != 2) return std::nullopt;
    const int hi = hex::Nibble(text[0]);
    const int lo = hex::Nibble(text[1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    return static_cast<std::uint8_t>(hi << 4 | lo);
}

// From 0 to 3; Find uses it to rank entries that match the same meter.
int Refinements(const KeyEntry& e) {
    return int{e.manufacturer.has_value()} + int{e.version.has_value()} +
           int{e.medium.has_value()};
}

// The identification number must be equal; an optional field that is not set matches every value.
bool Matches(const KeyEntry& e, const MeterIdentity& m) {
    return e.id == m.id && (!e.manufacturer || *e.manufacturer == m.manufacturer) &&
           (!e.version || *e.version == m.version) && (!e.medium || *e.medium == m.medium);
}

// Carriage return counts as blank so that lines ending in CR LF parse like the others; ParseKeys
// has already cut at the line feed.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The pieces are views into the caller's text and are valid only as long as it is.
std::vector<std::string_view> Tokens(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsBlank(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !IsBlank(line[i])) ++i;
        // Blanks at the end of the line leave i equal to start, and no empty token is added.
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

void AppendHex(std::string& s, std::uint8_t b) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    s.push_back(kDigits[b >> 4]);
    s.push_back(kDigits[b & 0x0F]);
}

std::string LineError(std::size_t line, std::string_view what) {
    return "line " + std::to_string(line) + ": " + std::string(what);
}

// Reads errno, so it must be called before another system call can change it.
std::string SystemError(std::string_view what, const std::filesystem::path& path) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

}  // namespace

std::optional<MeterKey> MeterKey::FromHex(std::string_view text) {
    if (text.size() != 2 * kBlockSize) return std::nullopt;
    Block bytes{};
    for (std::size_t i = 0; i < kBlockSize; ++i) {
        const auto b = HexByte(text.substr(2 * i, 2));
        if (!b) {
            // Digits already converted are part of a key, so they are cleared on the failure path
            // too.
            Wipe(bytes.data(), bytes.size());
            return std::nullopt;
        }
        bytes[i] = *b;
    }
    MeterKey key(bytes);
    Wipe(bytes.data(), bytes.size());
    return key;
}

std::optional<std::uint32_t> ParseIdentificationNumber(std::string_view text) {
    if (text.empty() || text.size() > 8) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : text) {
        const int d = hex::Nibble(c);
        if (d < 0) return std::nullopt;
        // Each digit takes four bits, so "12345678" becomes 0x12345678, not the decimal value, and
        // "42" equals "00000042". The limit of eight digits keeps the shift from losing any.
        v = v << 4 | static_cast<std::uint32_t>(d);
    }
    return v;
}

std::optional<std::uint16_t> ManufacturerCode(std::string_view letters) {
    if (letters.size() != 3) return std::nullopt;
    std::uint16_t code = 0;
    for (char c : letters) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c < 'A' || c > 'Z') return std::nullopt;
        // Five bits a letter with A = 1: "ABC" gives 1 * 1024 + 2 * 32 + 3 = 1091 (0x0443). Three
        // letters fill 15 bits, so the code fits.
        code = static_cast<std::uint16_t>(code << 5 | (c - 'A' + 1));
    }
    return code;
}

void KeyStore::Set(const KeyEntry& entry) {
    for (auto& e : entries_) {
        if (e.SameMeter(entry)) {
            // The key is replaced in place, so the entry keeps its position, which decides ties in
            // Find.
            e.key = entry.key;
            return;
        }
    }
    entries_.push_back(entry);
}

bool KeyStore::Remove(const KeyEntry& meter) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->SameMeter(meter)) {
            // Erasing invalidates the iterator, so the loop has to end here.
            entries_.erase(it);
            return true;
        }
    }
    return false;
}

// The result points into the store and must not be kept across a change to it.
const MeterKey* KeyStore::Find(const MeterIdentity& meter) const {
    const KeyEntry* best = nullptr;
    for (const auto& e : entries_) {
        // The strict comparison lets the earlier entry win a tie: one that sets only the version
        // and one that sets only the medium both count 1.
        if (Matches(e, meter) && (best == nullptr || Refinements(e) > Refinements(*best))) {
            best = &e;
        }
    }
    if (best != nullptr) return &best->key;
    return default_ ? &*default_ : nullptr;
}

// All or nothing: entries gather in a local list, and an error returns before the store is
// touched.
bool ParseKeys(std::string_view text, KeyStore& store, std::string& error) {
    std::vector<KeyEntry> read;
    std::vector<std::size_t> lines;
    std::size_t lineNumber = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // Without a final line feed this goes one past the end, and the loop condition stops
        // before the next substr.
        start = end + 1;
        ++lineNumber;
        if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) {
            line = line.substr(0, hash);
        }
        const auto tokens = Tokens(line);
        if (tokens.empty()) continue;
        // The three refinements come together or not at all; one that is left open is written as
        // *.
        if (tokens.size() != 2 && tokens.size() != 5) {
            error = LineError(lineNumber,
                              "expected IDENTIFICATION-NUMBER [MANUFACTURER VERSION MEDIUM] KEY");
            return false;
        }
        KeyEntry e;
        const auto id = ParseIdentificationNumber(tokens[0]);
        if (!id) {
            error = LineError(lineNumber,
                              "the identification number must be up to 8 hexadecimal digits");
            return false;
        }
        e.id = *id;
        if (tokens.size() == 5) {
            if (tokens[1] != "*") {
                e.manufacturer = ManufacturerCode(tokens[1]);
                // An empty result here means unreadable text. Letting it through would turn a
                // typing error into an entry for every manufacturer; version and medium are
                // checked for the same reason.
                if (!e.manufacturer) {
                    error = LineError(lineNumber, "the manufacturer must be three letters or *");
                    return false;
                }
            }
            if (tokens[2] != "*") {
                e.version = HexByte(tokens[2]);
                if (!e.version) {
                    error = LineError(lineNumber,
                                      "the version must be two hexadecimal digits or *");
                    return false;
                }
            }
            if (tokens[3] != "*") {
                e.medium = HexByte(tokens[3]);
                if (!e.medium) {
                    error = LineError(lineNumber,
                                      "the medium must be two hexadecimal digits or *");
                    return false;
                }
            }
        }
        auto key = MeterKey::FromHex(tokens.back());
        if (!key) {
            // The message leaves out the rejected text, which may be most of a real key.
            error = LineError(lineNumber, "the key must be 32 hexadecimal digits");
            return false;
        }
        e.key = *key;
        // Set would silently let the later line win, so repeats within one text are refused here;
        // lines[i] is the line read[i] came from.
        for (std::size_t i = 0; i < read.size(); ++i) {
            if (read[i].SameMeter(e)) {
                error = LineError(lineNumber, "this meter already has a key on line " +
                                                  std::to_string(lines[i]));
                return false;
            }
        }
        read.push_back(e);
        lines.push_back(lineNumber);
    }
    // Entries are merged: a meter already in the store gets the new key, and those the text does
    // not name stay.
    for (const auto& e : read) store.Set(e);
    return true;
}

std::string FormatKeys(const KeyStore& store) {
    std::string text =
        "# Meter keys: IDENTIFICATION-NUMBER [MANUFACTURER VERSION MEDIUM] KEY\n";
    for (const auto& e : store.Entries()) {
        // Writes all eight digits from the top four bits down, so 0x42 becomes "00000042".
        for (int shift = 28; shift >= 0; shift -= 4) {
            text.push_back("0123456789ABCDEF"[(e.id >> shift) & 0x0F]);
        }
        // One refinement is enough to need all three columns, since the parser takes two or five
        // tokens.
        if (e.manufacturer || e.version || e.medium) {
            text.push_back(' ');
            if (e.manufacturer) {
                for (int shift = 10; shift >= 0; shift -= 5) {
                    // Reverses ManufacturerCode: 0x0443 splits into 1, 2 and 3, which give "ABC".
                    text.push_back(static_cast<char>('A' - 1 + ((*e.manufacturer >> shift) & 31)));
                }
            } else {
                text.push_back('*');
            }
            text.push_back(' ');
            if (e.version) AppendHex(text, *e.version); else text.push_back('*');
            text.push_back(' ');
            if (e.medium) AppendHex(text, *e.medium); else text.push_back('*');
        }
        text.push_back(' ');
        for (std::uint8_t b : e.key.bytes()) AppendHex(text, b);
        text.push_back('\n');
    }
    return text;
}

bool LoadKeysFile(const std::filesystem::path& path, KeyStore& store, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = SystemError("cannot read", path);
        return false;
    }
    std::string text;
    char buffer[4096];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            // A signal interrupted the read before any data came; it is simply repeated.
            if (errno == EINTR) continue;
            error = SystemError("cannot read", path);
            ok = false;
            break;
        }
        // Tested before appending, so text never grows beyond 1 MiB; a file of exactly 1048576
        // bytes is still taken.
        if (text.size() + static_cast<std::size_t>(n) > (1u << 20)) {
            error = path.string() + ": not a keys file (larger than 1 MiB)";
            ok = false;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    Wipe(buffer, sizeof buffer);
    ::close(fd);
    if (ok) {
        std::string lineError;
        ok = ParseKeys(text, store, lineError);
        if (!ok) error = path.string() + ": " + lineError;
    }
    Wipe(text.data(), text.size());
    return ok;
}

bool SaveKeysFile(const std::filesystem::path& path, const KeyStore& store, std::string& error) {
    // A bare file name has an empty parent path, which stands for the current folder. The
    // temporary file must share the target's folder because rename cannot cross file systems.
    const std::filesystem::path folder =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::string temp = (folder / (path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());  // created 0600
    if (fd < 0) {
        error = SystemError("cannot write to the folder of", path);
        return false;
    }
    std::string text = FormatKeys(store);
    bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    std::size_t done = 0;
    // A write may take only part of the text, so each round goes on from the bytes already
    // written.
    while (ok && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    Wipe(text.data(), text.size());
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on an incomplete file.
    ok = ok && ::fsync(fd) == 0;
    if (!ok) error = SystemError("cannot write", path);
    // The descriptor is closed on failure too, but a close error is reported only when no earlier
    // one is.
    if (::close(fd) != 0 && ok) {
        error = SystemError("cannot write", path);
        ok = false;
    }
    // Rename replaces the target in one step, so a reader finds either the old file or the
    // complete new one.
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        error = SystemError("cannot replace", path);
        ok = false;
    }
    // Up to here the old file is unchanged, so a failed save only has its temporary file to
    // remove.
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

// Any permission bit for group or others counts: mode 0640 gives true, 0600 false. A path that
// stat cannot examine, such as a missing file, also gives false.
bool KeysFileIsOpenToOthers(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    return (st.st_mode & (S_IRWXG | S_IRWXO)) != 0;
}

}  // namespace ms::crypto
