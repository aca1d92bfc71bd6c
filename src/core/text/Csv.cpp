#include "text/Csv.h"

namespace ms {
namespace {

bool StartsFormula(std::string_view text) {
    return !text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos;
}

void AppendField(std::string& out, std::string_view field) {
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

}  // namespace

std::string SpreadsheetInert(std::string text) {
    if (StartsFormula(text)) text.insert(text.begin(), '\'');
    return text;
}

std::string CsvField(std::string_view text) {
    std::string out;
    AppendField(out, text);
    return out;
}

void CsvLine::separate() {
    if (!first_) out_ += ',';
    first_ = false;
}

CsvLine& CsvLine::field(std::string_view value) {
    separate();
    AppendField(out_, value);
    return *this;
}

CsvLine& CsvLine::text(std::string_view value) {
    if (!StartsFormula(value)) return field(value);
    separate();
    AppendField(out_, "'" + std::string(value));
    return *this;
}

CsvLine& CsvLine::blank(int count) {
    for (int i = 0; i < count; ++i) separate();
    return *this;
}

void CsvLine::end(std::string_view lineEnd) {
    out_ += lineEnd;
    first_ = true;
}

}  // namespace ms
