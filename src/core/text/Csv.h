#pragma once
// CSV as the readings export and the monitor log write it (RFC 4180, UTF-8): a field is
// quoted when it holds a comma, a quote or a line break, and texts that come from meters
// never start a formula in a spreadsheet.
#include <string>
#include <string_view>

namespace ms {

// A text a spreadsheet would run as a formula (it starts with =, +, -, @, a tab or a
// carriage return) with a leading apostrophe; other texts as they are.
std::string SpreadsheetInert(std::string text);

// One field: quoted, its quotes doubled, when it holds a comma, a quote or a line break.
std::string CsvField(std::string_view text);

// Appends one line to `out`, field by field, a comma between the fields.
class CsvLine {
  public:
    explicit CsvLine(std::string& out) : out_(out) {}
    // As it is (numbers, names, texts made inert already).
    CsvLine& field(std::string_view value);
    // A text from a meter or a person: made inert first.
    CsvLine& text(std::string_view value);
    // `count` empty fields.
    CsvLine& blank(int count = 1);
    // Ends the line with `lineEnd` ("\n", "\r\n"); the next field starts a new line.
    void end(std::string_view lineEnd);

  private:
    void separate();

    std::string& out_;
    bool first_ = true;
};

}  // namespace ms
