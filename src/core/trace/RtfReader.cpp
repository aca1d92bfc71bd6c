// Reads the coloured lines of a rich-text document: our own trace files and what a
// Windows rich-edit control writes (font and colour tables, \cfN, \par, \'hh in code
// page 1252, \uN with \ucN, ignorable and unknown destinations skipped). Any fault
// rejects the whole document with a text saying what and where.
#include <array>
#include <cstdint>
#include <optional>

#include "trace/Rtf.h"
#include "trace/Utf8.h"

namespace ms {
namespace {

constexpr int kMaxDepth = 1000;

// Code page 1252 between 80h and 9Fh; the rest of the page equals Latin-1.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

char32_t FromCp1252(unsigned char b) {
    return b >= 0x80 && b < 0xA0 ? char32_t{kCp1252High[b - 0x80]} : char32_t{b};
}

// Destinations whose text is not part of the document.
constexpr std::array<std::string_view, 52> kSkippedDestinations = {
    "fonttbl",   "stylesheet", "info",       "pict",        "object",      "objdata",
    "header",    "headerl",    "headerr",    "headerf",     "footer",      "footerl",
    "footerr",   "footerf",    "footnote",   "annotation",  "atnid",       "atnauthor",
    "bkmkstart", "bkmkend",    "fldinst",    "xe",          "tc",          "txe",
    "rxe",       "listtable",  "listoverridetable",         "revtbl",      "rsidtbl",
    "generator", "filetbl",    "template",   "private",     "comment",     "title",
    "subject",   "author",     "operator",   "keywords",    "doccomm",     "nonshppict",
    "shp",       "shpinst",    "themedata",  "colorschememapping",         "latentstyles",
    "datastore", "xmlnstbl",   "pgdsctbl",   "userprops",   "docvar",      "mmathPr"};

enum class Dest { Text, ColorTable, Skip };

struct Group {
    Dest dest = Dest::Text;
    int cf = 0;
    int uc = 1;
};

struct PendingColor {
    int r = 0, g = 0, b = 0;
    bool any = false;
};

class Parser {
public:
    Parser(std::string_view data, const RtfLineSink& sink) : s_(data), sink_(sink) {}

    std::string run() { return parse() ? std::string() : std::move(error_); }

private:

    bool fail(std::string text) {
        error_ = std::move(text);
        return false;
    }
    bool failAt(const std::string& what, std::size_t pos) {
        return fail(what + " at byte " + std::to_string(pos));
    }

    bool parse() {
        std::size_t start = 0;
        if (s_.substr(0, 3) == "\xEF\xBB\xBF") start = 3;
        while (start < s_.size() && IsSpace(s_[start])) ++start;
        if (s_.size() - start == 0) return fail("the file is empty");
        if (s_.substr(start, 5) != "{\\rtf") {
            return fail("not a rich-text file: it does not begin with \"{\\rtf\"");
        }
        pos_ = start;
        while (pos_ < s_.size()) {
            const char c = s_[pos_];
            if (c == '{') {
                if (stack_.size() >= kMaxDepth) return failAt("groups nested too deeply", pos_);
                stack_.push_back(stack_.empty() ? Group{} : stack_.back());
                skipUnits_ = 0;
                ++pos_;
            } else if (c == '}') {
                stack_.pop_back();
                skipUnits_ = 0;
                ++pos_;
                if (stack_.empty()) return finish();
            } else if (c == '\\') {
                if (!controlWord()) return false;
            } else {
                ++pos_;
                if (c == '\r' || c == '\n') continue;
                plainChar(static_cast<unsigned char>(c));
            }
        }
        return fail("the file is truncated: " + std::to_string(stack_.size()) +
                    (stack_.size() == 1 ? " group is" : " groups are") + " not closed");
    }

    // After the outer group: only blanks and the NUL a rich-edit control may append.
    bool finish() {
        for (std::size_t i = pos_; i < s_.size(); ++i) {
            if (!IsSpace(s_[i]) && s_[i] != '\0') {
                return failAt("unexpected data after the end of the document", i);
            }
        }
        if (!current_.empty() || highSurrogate_) endLine();
        return true;
    }

    static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    static bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

    Group& group() { return stack_.back(); }

    bool controlWord() {
        const std::size_t at = pos_;
        ++pos_;
        if (pos_ >= s_.size()) return fail("the file is truncated after a backslash");
        const char c = s_[pos_];
        if (!IsLetter(c)) {
            ++pos_;
            return controlSymbol(c, at);
        }
        const std::size_t wordStart = pos_;
        while (pos_ < s_.size() && IsLetter(s_[pos_])) ++pos_;
        const std::string_view word = s_.substr(wordStart, pos_ - wordStart);
        std::optional<long> param;
        bool negative = false;
        if (pos_ < s_.size() && s_[pos_] == '-') {
            negative = true;
            ++pos_;
        }
        if (pos_ < s_.size() && IsDigit(s_[pos_])) {
            long value = 0;
            while (pos_ < s_.size() && IsDigit(s_[pos_])) {
                if (value < 100000000) value = value * 10 + (s_[pos_] - '0');
                ++pos_;
            }
            param = negative ? -value : value;
        } else if (negative) {
            return failAt("malformed control word \\" + std::string(word), at);
        }
        if (pos_ < s_.size() && s_[pos_] == ' ') ++pos_;
        return applyWord(word, param, at);
    }

    bool controlSymbol(char c, std::size_t at) {
        switch (c) {
            case '\\':
            case '{':
            case '}': text(static_cast<unsigned char>(c)); return true;
            case '\'': return hexEscape(at);
            case '*': group().dest = Dest::Skip; return true;
            case '~': text(0xA0); return true;
            case '_': text('-'); return true;
            case '\r':
            case '\n': lineBreak(); return true;
            default: countSkipped(); return true;  // \- \| \: and the like carry no text
        }
    }

    bool hexEscape(std::size_t at) {
        auto digit = [](char h) -> int {
            if (h >= '0' && h <= '9') return h - '0';
            if (h >= 'a' && h <= 'f') return h - 'a' + 10;
            if (h >= 'A' && h <= 'F') return h - 'A' + 10;
            return -1;
        };
        if (pos_ + 2 > s_.size()) return fail("the file is truncated inside a \\' escape");
        const int hi = digit(s_[pos_]);
        const int lo = digit(s_[pos_ + 1]);
        if (hi < 0 || lo < 0) return failAt("bad \\' escape", at);
        pos_ += 2;
        plainChar(static_cast<unsigned char>(hi * 16 + lo));
        return true;
    }

    bool applyWord(std::string_view word, std::optional<long> param, std::size_t at) {
        if (word == "bin") {
            // Binary data follows; it is never text, but it must not be read as RTF.
            const long n = param.value_or(0);
            if (n < 0) return failAt("negative \\bin length", at);
            if (static_cast<std::size_t>(n) > s_.size() - pos_) {
                return fail("the file is truncated inside \\bin data");
            }
            pos_ += static_cast<std::size_t>(n);
            return true;
        }
        if (word == "u") {
            unicode(param.value_or(0));
            return true;
        }
        if (skipUnits_ > 0) {
            --skipUnits_;
            return true;
        }
        Group& g = group();
        if (word == "colortbl") {
            g.dest = Dest::ColorTable;
        } else if (IsSkippedDestination(word)) {
            g.dest = Dest::Skip;
        } else if (g.dest == Dest::ColorTable) {
            if (word == "red") pending_.r = Channel(param), pending_.any = true;
            if (word == "green") pending_.g = Channel(param), pending_.any = true;
            if (word == "blue") pending_.b = Channel(param), pending_.any = true;
        } else if (word == "cf") {
            g.cf = static_cast<int>(param.value_or(0));
        } else if (word == "plain") {
            g.cf = 0;
        } else if (word == "uc") {
            g.uc = static_cast<int>(std::max(0L, std::min(param.value_or(1), 10L)));
        } else if (word == "par" || word == "line" || word == "sect" || word == "page" ||
                   word == "row") {
            lineBreak();
        } else if (word == "tab" || word == "cell") {
            text('\t');
        } else if (word == "emdash") {
            text(0x2014);
        } else if (word == "endash") {
            text(0x2013);
        } else if (word == "bullet") {
            text(0x2022);
        } else if (word == "lquote") {
            text(0x2018);
        } else if (word == "rquote") {
            text(0x2019);
        } else if (word == "ldblquote") {
            text(0x201C);
        } else if (word == "rdblquote") {
            text(0x201D);
        }
        return true;
    }

    static bool IsSkippedDestination(std::string_view word) {
        for (std::string_view d : kSkippedDestinations) {
            if (d == word) return true;
        }
        return false;
    }

    static int Channel(std::optional<long> v) {
        return static_cast<int>(std::max(0L, std::min(v.value_or(0), 255L)));
    }

    void unicode(long n) {
        if (group().dest != Dest::Text) return;
        if (skipUnits_ > 0) {
            --skipUnits_;
            return;
        }
        if (n < 0) n += 65536;
        const auto unit = static_cast<char32_t>(n & 0xFFFF);
        if (unit >= 0xD800 && unit < 0xDC00) {
            if (highSurrogate_) {  // the previous high half lost its partner: one mark
                highSurrogate_ = 0;
                emit(0xFFFD);
            }
            highSurrogate_ = unit;
        } else if (unit >= 0xDC00 && unit < 0xE000) {
            const char32_t high = highSurrogate_;
            highSurrogate_ = 0;
            emit(high ? 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00) : char32_t{0xFFFD});
        } else {
            emit(unit);
        }
        skipUnits_ = group().uc;
    }

    // A character of the document body or of a \' escape, in code page 1252.
    void plainChar(unsigned char b) {
        if (skipUnits_ > 0) {
            --skipUnits_;
            return;
        }
        if (group().dest == Dest::ColorTable) {
            if (b == ';') {
                colors_.push_back(pending_.any ? std::optional<Rgb>(Rgb{
                                                     static_cast<std::uint8_t>(pending_.r),
                                                     static_cast<std::uint8_t>(pending_.g),
                                                     static_cast<std::uint8_t>(pending_.b)})
                                               : std::nullopt);
                pending_ = {};
            }
            return;
        }
        if (b < 0x20 && b != '\t') return;
        text(FromCp1252(b));
    }

    void text(char32_t cp) {
        if (group().dest != Dest::Text) return;
        emit(cp);
    }

    void emit(char32_t cp) {
        if (highSurrogate_) {  // a high surrogate not followed by its low half
            highSurrogate_ = 0;
            emit(0xFFFD);
        }
        if (!lineCf_) lineCf_ = group().cf;
        AppendUtf8(current_, cp);
    }

    void countSkipped() {
        if (skipUnits_ > 0) --skipUnits_;
    }

    void lineBreak() {
        if (group().dest != Dest::Text) return;
        skipUnits_ = 0;
        endLine();
    }

    void endLine() {
        const int cf = stack_.empty() ? 0 : group().cf;
        if (highSurrogate_) {  // a dangling high surrogate: mark the loss
            highSurrogate_ = 0;
            if (!lineCf_) lineCf_ = cf;
            AppendUtf8(current_, 0xFFFD);
        }
        sink_(std::move(current_), colorOf(lineCf_.value_or(cf)));
        current_.clear();
        lineCf_.reset();
    }

    // \cf0 and indexes outside the table are the default colour, black.
    Rgb colorOf(int cf) const {
        if (cf > 0 && static_cast<std::size_t>(cf) < colors_.size() && colors_[cf]) {
            return *colors_[cf];
        }
        return {0, 0, 0};
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    std::vector<Group> stack_;
    std::vector<std::optional<Rgb>> colors_;
    PendingColor pending_;
    const RtfLineSink& sink_;
    std::string current_;
    std::optional<int> lineCf_;
    char32_t highSurrogate_ = 0;
    int skipUnits_ = 0;
    std::string error_;
};

}  // namespace

std::string ReadRtf(std::string_view data, const RtfLineSink& sink) {
    return Parser(data, sink).run();
}

RtfReadResult ReadRtf(std::string_view data) {
    RtfReadResult result;
    result.error = ReadRtf(data, [&result](std::string&& text, Rgb color) {
        result.lines.push_back({std::move(text), color});
    });
    if (!result.ok()) result.lines = {};
    return result;
}

}  // namespace ms
