// Tokens of one netlist statement. Private to the reader.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sc::netlist::detail {

struct Token {
    enum class Kind { Word, String, Brace, LParen, RParen, Comma, Equals };
    Kind kind = Kind::Word;
    std::string text;  // Word: as written; String: without the quotes; Brace: with the braces
    int line = 0;
    int column = 0;
};

// The token as it stands in the source, for messages.
std::string display(const Token& token);

// Appends the tokens of one physical line, from byte `start` on, to `out`.
// An inline comment (';' anywhere, '$' after a blank) ends the line. Throws
// NetlistError for an unterminated '{' or string or a stray '}'.
void lex_line(std::string_view line, size_t start, int line_number, const std::string& file,
              std::vector<Token>& out);

inline bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace sc::netlist::detail
