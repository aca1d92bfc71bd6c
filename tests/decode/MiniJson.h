/*
 * Parses a JSON text by recursive descent into a tree of Json values that tests can index by key.
 * ParseJson runs a JsonReader over the text; value() looks at the next non-blank character and
 * calls itself for nested arrays and objects. All steps share one read position, which only moves
 * forward. Malformed input ends in an exception, while looking up an absent key does not.
 */
#pragma once
// Just enough JSON reading for the tests: objects, arrays, strings, numbers, literals.
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ms::test {

// The kind tells which of the other members holds the value; the rest keep their defaults.
struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool b = false;
    double num = 0;
    std::string str;
    std::vector<Json> arr;
    std::map<std::string, Json> obj;

    // An absent key gives one shared Null value, so chained lookups work even on something that is
    // no object. Use has() to tell an absent key from a stored null.
    const Json& operator[](const std::string& k) const {
        static const Json none;
        auto it = obj.find(k);
        return it == obj.end() ? none : it->second;
    }
    bool has(const std::string& k) const { return obj.count(k) != 0; }
    long long i() const { return static_cast<long long>(num); }
};

class JsonReader {
public:
    explicit JsonReader(const std::string& s) : s_(s) {}
    Json parse() {
        Json v = value();
        ws();
        if (p_ != s_.size()) fail();
        return v;
    }

private:
    [[noreturn]] void fail() { throw std::runtime_error("bad JSON at " + std::to_string(p_)); }
    void ws() {
        while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\n' || s_[p_] == '\t')) ++p_;
    }
    // Skips blanks and throws at the end of the text, so callers may use the character at p_
    // without a bounds check.
    char peek() {
        ws();
        if (p_ >= s_.size()) fail();
        return s_[p_];
    }
    void expect(char c) {
        if (peek() != c) fail();
        ++p_;
    }
    std::string string() {
        expect('"');
        std::string out;
        // The loop also stops at the end of the text; the expect after it then throws for the
        // missing quote.
        while (p_ < s_.size() && s_[p_] != '"') {
            char c = s_[p_++];
            // Without the cast, UTF-8 bytes from 80h up would be negative where char is signed and
            // be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20) fail();
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (p_ >= s_.size()) fail();
            c = s_[p_++];
            switch (c) {
                case '"': case '\\': case '/': out.push_back(c); break;
                case 'n': out.push_back('\n'); break;
                case 't': out.push_back('\t'); break;
                case 'r': out.push_back('\r'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'u': {
                    if (p_ + 4 > s_.size()) fail();
                    // The four hex digits become UTF-8: 00B3 is below 800h and gives the two bytes
                    // C2 B3.
                    const unsigned cp = std::stoul(s_.substr(p_, 4), nullptr, 16);
                    p_ += 4;
                    if (cp < 0x80) {
                        out.push_back(static_cast<char>(cp));
                    } else if (cp < 0x800) {
                        out.push_back(static_cast<char>(0xC0 | cp >> 6));
                        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
                    } else {
                        out.push_back(static_cast<char>(0xE0 | cp >> 12));
                        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
                        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
                    }
                    break;
                }
                default: fail();
            }
        }
        expect('"');
        return out;
    }
    Json value() {
        Json v;
        const char c = peek();
        if (c == '{') {
            v.kind = Json::Object;
            ++p_;
            if (peek() == '}') { ++p_; return v; }
            for (;;) {
                std::string k = string();
                expect(':');
                // A repeated key keeps its last value.
                v.obj[k] = value();
                if (peek() == ',') { ++p_; continue; }
                expect('}');
                return v;
            }
        }
        if (c == '[') {
            v.kind = Json::Array;
            ++p_;
            if (peek() == ']') { ++p_; return v; }
            for (;;) {
                v.arr.push_back(value());
                if (peek() == ',') { ++p_; continue; }
                expect(']');
                return v;
            }
        }
        if (c == '"') {
            v.kind = Json::String;
            v.str = string();
            return v;
        }
        for (const char* lit : {"true", "false", "null"}) {
            const std::string l = lit;
            if (s_.compare(p_, l.size(), l) == 0) {
                p_ += l.size();
                v.kind = l == "null" ? Json::Null : Json::Bool;
                v.b = l == "true";
                return v;
            }
        }
        std::size_t used = 0;
        v.kind = Json::Number;
        // Copying at most 32 characters avoids copying the rest of the document for each number.
        // The count in used moves the position on: 54.321 followed by a comma gives 6.
        v.num = std::stod(s_.substr(p_, 32), &used);
        if (used == 0) fail();
        p_ += used;
        return v;
    }
    // Only a reference is kept, so the text must outlive the reader; the Json result holds its own
    // copies.
    const std::string& s_;
    std::size_t p_ = 0;
};

inline Json ParseJson(const std::string& s) { return JsonReader(s).parse(); }

}  // namespace ms::test
