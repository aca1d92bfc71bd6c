#pragma once
// A small JSON writer for one line of output: objects, arrays, numbers and strings.
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace ms::json {

class Writer {
public:
    Writer& beginObject();
    Writer& endObject();
    Writer& beginArray();
    Writer& endArray();
    Writer& key(std::string_view name);
    Writer& value(std::string_view text);
    Writer& value(std::int64_t number);
    // A number already written as JSON number text ("12345.6", "-4", "1.5e+12").
    Writer& numberText(std::string_view number);

    template <typename T>
    Writer& field(std::string_view name, const T& v) {
        key(name);
        if constexpr (std::is_convertible_v<const T&, std::string_view>) {
            return value(std::string_view(v));
        } else {
            return value(static_cast<std::int64_t>(v));
        }
    }

    const std::string& text() const { return out_; }

private:
    void separate();
    std::string out_;
    bool needComma_ = false;
};

// Appends text as a JSON string literal. Valid UTF-8 passes as it is; control characters
// are escaped, and a byte that is not part of valid UTF-8 (plain texts from meters) is
// written as the Latin-1 character of that byte.
void AppendString(std::string& out, std::string_view text);

}  // namespace ms::json
