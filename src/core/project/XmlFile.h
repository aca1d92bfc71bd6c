#pragma once
// Reading an XML file of a project folder into a pugixml document, whatever program
// wrote it: UTF-8 with or without a byte order mark, UTF-16, or an 8-bit code page
// named in the declaration (or none, when the bytes are not UTF-8).
#include <cstdint>
#include <filesystem>
#include <pugixml.hpp>
#include <string>
#include <string_view>

namespace ms {

// Parses `bytes` (changed in place: converted to UTF-8 where needed). The document keeps
// pointers into `bytes`, which must outlive it. Returns an empty text or the parser's
// reason.
std::string ParseXmlBytes(std::string& bytes, pugi::xml_document& doc);

// Reads a whole file no larger than maxBytes into bytes; the reason names the file.
std::string ReadFileBytes(const std::filesystem::path& file, std::uintmax_t maxBytes,
                          std::string& bytes);

}  // namespace ms
