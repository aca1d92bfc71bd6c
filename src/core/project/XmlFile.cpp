#include "project/XmlFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "project/XmlText.h"

namespace ms {
namespace {

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// The encoding the declaration names, in lower case; empty without one.
std::string DeclaredEncoding(std::string_view bytes) {
    if (!StartsWith(bytes, "<?xml")) return {};
    const std::string_view decl = bytes.substr(0, bytes.find("?>"));
    const std::size_t key = decl.find("encoding");
    if (key == std::string_view::npos) return {};
    std::size_t i = decl.find_first_of("\"'", key);
    if (i == std::string_view::npos) return {};
    const std::size_t end = decl.find(decl[i], i + 1);
    if (end == std::string_view::npos) return {};
    std::string name(decl.substr(i + 1, end - i - 1));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name;
}

bool IsUnicodeName(const std::string& name) {
    return name.empty() || name == "utf-8" || name == "utf8" || name == "utf-16" ||
           name == "utf16" || name == "unicode";
}

}  // namespace

std::string ParseXmlBytes(std::string& bytes, pugi::xml_document& doc) {
    const std::string_view head(bytes.data(), std::min<std::size_t>(bytes.size(), 4));
    pugi::xml_encoding encoding = pugi::encoding_utf8;
    std::size_t skip = 0;
    if (StartsWith(head, "\xFF\xFE") || StartsWith(head, "\xFE\xFF") ||
        StartsWith(head, std::string_view("\0\0\xFE\xFF", 4)) ||
        StartsWith(head, std::string_view("<\0?\0", 4)) ||
        StartsWith(head, std::string_view("\0<\0?", 4))) {
        encoding = pugi::encoding_auto;  // UTF-16 or UTF-32: pugixml converts it
    } else {
        if (StartsWith(head, "\xEF\xBB\xBF")) skip = 3;
        const std::string_view text = std::string_view(bytes).substr(skip);
        if (!IsUnicodeName(DeclaredEncoding(text)) || !xmltext::IsValidUtf8(text)) {
            bytes = xmltext::Windows1252ToUtf8(text);
            skip = 0;
        }
    }
    const pugi::xml_parse_result result = doc.load_buffer_inplace(
        bytes.data() + skip, bytes.size() - skip, pugi::parse_default, encoding);
    if (result) return {};
    return std::string(result.description()) + " at offset " + std::to_string(result.offset);
}

std::string ReadFileBytes(const std::filesystem::path& file, std::uintmax_t maxBytes,
                          std::string& bytes) {
    const std::string name = "\"" + file.string() + "\"";
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec) return "Cannot read " + name + ": " + ec.message();
    if (size > maxBytes)
        return "Cannot read " + name + ": the file is larger than " +
               std::to_string(maxBytes >> 20) + " MiB";
    std::ifstream in(file, std::ios::binary);
    if (!in) return "Cannot read " + name + ": " + std::strerror(errno);
    bytes.resize(static_cast<std::size_t>(size));
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (in.bad()) return "Cannot read " + name;
    return {};
}

}  // namespace ms
