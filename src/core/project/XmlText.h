#pragma once
// Texts of the project files: what XML 1.0 cannot hold, how attribute values are
// escaped, and the 8-bit encodings of files made by other programs.
#include <string>
#include <string_view>

namespace ms::xmltext {

// Text from the bus or the user made storable: control bytes other than tab, line feed
// and carriage return, bytes that are not valid UTF-8 and the code points U+FFFE and
// U+FFFF become "\xHH" per byte; a backslash that would read as such an escape becomes
// "\x5C". DecodeStored gives the original bytes back.
std::string EncodeStored(std::string_view text);
std::string DecodeStored(std::string_view stored);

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
