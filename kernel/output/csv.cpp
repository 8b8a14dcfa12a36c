#include "output/csv.h"

#include <fmt/compile.h>
#include <fmt/format.h>

namespace sc::output {

std::string csv_field(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

void CsvFile::field(std::string_view text) {
    if (started_) line_ += ',';
    started_ = true;
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        line_ += text;
    } else {
        line_ += csv_field(text);
    }
}

void CsvFile::field(double number) {
    if (started_) line_ += ',';
    started_ = true;
    // Compiled in: no format string is parsed per number.
    char text[32];
    const char* end = fmt::format_to(text, FMT_COMPILE("{}"), number);
    line_.append(text, size_t(end - text));
}

void CsvFile::end_row() {
    line_ += '\n';
    file_.write(line_);
    line_.clear();
    started_ = false;
}

}  // namespace sc::output
