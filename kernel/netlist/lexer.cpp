/*
 * Splits one physical line into tokens, left to right, appending to the caller's list so that
 * several lines can build one statement. Braces and strings are taken whole, so comment characters
 * and delimiters inside them have no effect; everything else is punctuation or a word.
 */
#include "netlist/lexer.h"

#include "netlist/netlist.h"

namespace sc::netlist::detail {

std::string display(const Token& token) {
    if (token.kind == Token::Kind::String) return '"' + token.text + '"';
    return token.text;
}

namespace {

// '$' is absent, so it can sit inside a word. '}' is present, so a stray one after a word reaches
// the main loop and is reported there.
bool ends_word(char c) {
    switch (c) {
    case '(':
    case ')':
    case ',':
    case '=':
    case '{':
    case '}':
    case '"':
    case ';': return true;
    default: return is_blank(c);
    }
}

}  // namespace

void lex_line(std::string_view line, size_t start, int line_number, const std::string& file,
              std::vector<Token>& out) {
    auto fail = [&](size_t at, const std::string& message) {
        // Offsets count from the start of the line, not from `start`, and columns are 1-based.
        throw NetlistError({file, line_number, int(at) + 1}, message);
    };
    auto push = [&](Token::Kind kind, size_t at, std::string_view text) {
        out.push_back({kind, std::string(text), line_number, int(at) + 1});
    };
    size_t i = start;
    const size_t n = line.size();
    while (i < n) {
        const char c = line[i];
        if (is_blank(c)) {
            ++i;
            continue;
        }
        if (c == ';') return;
        // '$' starts a comment only after a blank, so "a$b" stays one name.
        if (c == '$' && (i == start || is_blank(line[i - 1]))) return;
        switch (c) {
        case '(':
            push(Token::Kind::LParen, i, "(");
            ++i;
            continue;
        case ')':
            push(Token::Kind::RParen, i, ")");
            ++i;
            continue;
        case ',':
            push(Token::Kind::Comma, i, ",");
            ++i;
            continue;
        case '=':
            push(Token::Kind::Equals, i, "=");
            ++i;
            continue;
        case '}': fail(i, "unmatched '}'"); break;
        case '{': {
            int depth = 0;
            size_t j = i;
            // Counts nesting to find the matching brace: in "{a*{b}}" the depth runs 1, 2, 1, 0,
            // and the scan stops at the last brace.
            for (; j < n; ++j) {
                if (line[j] == '{') ++depth;
                if (line[j] == '}' && --depth == 0) break;
            }
            if (j == n) fail(i, "unterminated '{'");
            push(Token::Kind::Brace, i, line.substr(i, j + 1 - i));
            i = j + 1;
            continue;
        }
        case '"': {
            const size_t close = line.find('"', i + 1);
            if (close == std::string_view::npos) fail(i, "unterminated string");
            // There are no escapes: the next quote closes the string, and "" gives an empty String
            // token.
            push(Token::Kind::String, i, line.substr(i + 1, close - i - 1));
            i = close + 1;
            continue;
        }
        default: break;
        }
        // The character at i is already known to be no delimiter, so a word has at least one
        // character and the loop advances.
        size_t j = i + 1;
        while (j < n && !ends_word(line[j])) ++j;
        push(Token::Kind::Word, i, line.substr(i, j - i));
        i = j;
    }
}

}  // namespace sc::netlist::detail
