#pragma once
// Texts of the project files: what XML 1.0 cannot hold, how attribute values are
// escaped, and the 8-bit encodings of files made by other programs.
#include <string>
#include <string_view>

namespace ms::xmltext {

// Which texts a stored value holds. Plain-text units were once stored with their Latin-1
// bytes escaped ("m\xB3"); for them alone such an escape still reads as the character.
enum class StoredKind { Text, Unit };

// Text made storable in XML 1.0: control characters other than tab, line feed and carriage
// return become "\xHH"; a backslash that would read back as such an escape becomes "\x5C"
// (the "x" and digits after it stay as they are). Everything else, any other backslash
// included, is written as it is; bytes that are not UTF-8 and the code points U+FFFE and
// U+FFFF, which XML cannot hold either, become U+FFFD. DecodeStored undoes exactly these
// escapes, so DecodeStored(EncodeStored(t)) == t for all other text and a file this
// program wrote loads and saves byte for byte the same.
std::string EncodeStored(std::string_view text, StoredKind kind = StoredKind::Text);
std::string DecodeStored(std::string_view stored, StoredKind kind = StoredKind::Text);

// True when `text` is valid UTF-8 made only of characters XML 1.0 may hold.
bool IsStorable(std::string_view text);

// Appends `value` as the content of a double-quoted attribute: & < > " escaped, tab,
// line feed and carriage return as character references (so they survive attribute
// value normalisation). `value` must already be storable (EncodeStored).
void AppendAttributeValue(std::string& out, std::string_view value);

bool IsValidUtf8(std::string_view text);
// Bytes of the Windows-1252 code page (a superset of ISO 8859-1's printable range) as
// UTF-8.
std::string Windows1252ToUtf8(std::string_view bytes);

}  // namespace ms::xmltext
