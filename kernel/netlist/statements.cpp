/*
 * Turns netlist text into whole statements and passes them to a handler in reading order.
 * read_text() splits the lines, gathers one statement with its '+' lines in a pending token list
 * and flushes that list when the next statement starts; a flushed .include goes to include(),
 * which loads the named file and calls read_text() again. The recursion rests on includes_, the
 * chain of files now open, which serves the cycle check, the depth limit and the test for the top
 * file.
 */
#include "netlist/statements.h"

#include <cctype>
#include <filesystem>
#include <system_error>

#include "netlist/netlist.h"
#include "text.h"

namespace sc::netlist::detail {

namespace {

using Kind = Token::Kind;
using text::clip;
using text::in_quotes;
using text::lower;

// Bounds that keep hostile input from exhausting the stack.
constexpr size_t max_include_depth = 100;

// Gives two spellings of one file the same string, so that the cycle check can compare text. Each
// step down is used when the one before sets ec, ending with the name as given, so a path that
// cannot be resolved raises no filesystem error here.
std::string canonical_path(const std::string& file) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::path(file), ec);
    if (ec) p = fs::absolute(fs::path(file), ec).lexically_normal();
    if (ec) return file;
    return p.string();
}

// An element's name as netlists write them, a letter and a number in it
// (R1, Vin2): a first line that begins so is an element, faults and all,
// never a title in words.
bool looks_like_element_name(std::string_view line, size_t from) {
    size_t end = from;
    bool digit = false;
    while (end < line.size() && !is_blank(line[end])) {
        const auto c = static_cast<unsigned char>(line[end]);
        if (!std::isalnum(c) && c != '_') return false;
        digit = digit || std::isdigit(c);
        ++end;
    }
    return digit && std::isalpha(static_cast<unsigned char>(line[from]));
}

}  // namespace

bool looks_binary(std::string_view s) {
    // A few Latin-1 letters in comments stay well below the share.
    if (s.find('\0') != std::string_view::npos) return true;
    size_t odd = 0;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if ((c < 0x20 && !is_blank(char(c)) && c != '\n') || c == 0x7f) ++odd;
            ++i;
            continue;
        }
        const size_t length = c >= 0xc2 && c <= 0xdf   ? 2
                              : c >= 0xe0 && c <= 0xef ? 3
                              : c >= 0xf0 && c <= 0xf4 ? 4
                                                       : 0;
        bool valid = length != 0 && i + length <= s.size();
        for (size_t k = 1; valid && k < length; ++k)
            valid = (static_cast<unsigned char>(s[i + k]) & 0xc0) == 0x80;
        if (valid) {
            i += length;
        } else {
            ++odd;
            ++i;
        }
    }
    // More than three tenths must be odd: 3 odd bytes in 10 pass (30 > 30 is false), 4 do not.
    // Empty text gives 0 > 0 and is not binary.
    return odd * 10 > s.size() * 3;
}

std::string_view without_bom(std::string_view text) {
    if (text.substr(0, 3) == "\xef\xbb\xbf") text.remove_prefix(3);
    return text;
}

void StatementReader::read(std::string_view text, const std::string& file,
                           StatementHandler& handler) {
    // push_back on a deque leaves references to its elements valid, which a vector would not;
    // includes_ keeps pointers to these names while more files are added.
    files_.push_back(file);
    includes_.push_back({canonical_path(file), &files_.back()});
    read_text(without_bom(text), files_.back(), handler);
    includes_.pop_back();
}

void StatementReader::read_text(std::string_view text, const std::string& file,
                                StatementHandler& handler) {
    const bool top = includes_.size() == 1;
    handler.begin_file(file);
    std::vector<Token> pending;
    // A statement is complete once the next one begins, for a '+' line may still add to it. An
    // .include is therefore carried out here, before the next line is lexed, and the handler does
    // not see it as a statement.
    auto flush = [&] {
        if (pending.empty()) return;
        const std::string command = pending[0].kind == Kind::Word ? lower(pending[0].text) : "";
        if (command == ".include" || command == ".inc") {
            include(pending, file, handler);
        } else {
            handler.statement(pending, file);
        }
        pending.clear();
    };
    int line_number = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        // LF, CRLF and a lone CR (old Macintosh editors) all end a line.
        const size_t newline = text.find_first_of("\r\n", pos);
        const size_t end = newline == std::string_view::npos ? text.size() : newline;
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        // CR LF is one line end: with a CR at 1 and an LF at 2, pos is first 2 and then 3, so the
        // line count stays right.
        if (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n') ++pos;
        ++line_number;

        size_t i = 0;
        while (i < line.size() && is_blank(line[i])) ++i;
        if (i == line.size()) continue;
        auto trimmed = [&line](size_t from) {
            std::string_view t = line.substr(from);
            while (!t.empty() && is_blank(t.front())) t.remove_prefix(1);
            while (!t.empty() && is_blank(t.back())) t.remove_suffix(1);
            return std::string(t);
        };
        // A comment line leaves pending alone, so a '+' line after it still continues the
        // statement before it.
        if (line[i] == '*') {
            if (top && line_number == 1) title_ = trimmed(i + 1);
            continue;
        }
        if (line[i] == '+') {
            // pending is local to one file, so an included file cannot begin by continuing the
            // statement of its includer.
            if (pending.empty())
                throw NetlistError({file, line_number, int(i) + 1},
                                   "continuation line without a statement before it");
            lex_line(line, i + 1, line_number, file, pending);
            continue;
        }
        if (top && line_number == 1 && line[i] != '.' && !looks_like_element_name(line, i)) {
            // A SPICE title such as "Buck {draft}" need not lex as a statement.
            first_line_ = trimmed(i);
            try {
                lex_line(line, i, line_number, file, pending);
            } catch (const NetlistError&) {
                // lex_line may have added tokens before it threw; left here, they would go out as
                // a statement.
                pending.clear();
                title_ = first_line_;
                first_line_.clear();
            }
            continue;
        }
        flush();
        lex_line(line, i, line_number, file, pending);
        // Nothing after .end is read, not even to lex it; in an included file
        // it ends that file only.
        if (!pending.empty() && pending[0].kind == Kind::Word && lower(pending[0].text) == ".end") {
            pending.clear();
            break;
        }
    }
    flush();
    handler.end_file(file);
}

void StatementReader::include(const std::vector<Token>& t, const std::string& file,
                              StatementHandler& handler) {
    namespace fs = std::filesystem;
    auto fail = [&](const Token& at, const std::string& message) {
        throw NetlistError({file, at.line, at.column}, message);
    };
    const std::string command = lower(t[0].text);
    if (t.size() < 2) fail(t[0], command + " needs a file name");
    if (t[1].kind != Kind::Word && t[1].kind != Kind::String)
        fail(t[1], "bad file name " + in_quotes(display(t[1])) + " in " + command);
    if (t.size() > 2) fail(t[2], "unexpected " + in_quotes(display(t[2])) + " in " + command);
    fs::path path(t[1].text);
    // Relative names start at the folder of the including file: c.inc inside a/b.cir becomes
    // a/c.inc. With no folder in that file's name, the path stays relative to the working
    // directory.
    if (path.is_relative()) {
        const fs::path base = fs::path(file).parent_path();
        if (!base.empty()) path = base / path;
    }
    const std::string shown = path.lexically_normal().string();
    const std::string canonical = canonical_path(shown);
    for (size_t k = 0; k < includes_.size(); ++k) {
        // includes_ holds the open files and not those already finished, so including one file
        // twice in a row is no cycle.
        if (includes_[k].canonical != canonical) continue;
        std::string chain;
        for (size_t j = k; j < includes_.size(); ++j) chain += clip(*includes_[j].file) + " -> ";
        fail(t[0], "include cycle: " + chain + clip(shown));
    }
    // The top file counts too: with 100 files open one more may be opened, with 101 it fails.
    if (includes_.size() > max_include_depth)
        fail(t[0], "includes nested deeper than " + std::to_string(max_include_depth) + " files");
    std::string text, reason;
    if (!text::read_file(shown, text, reason))
        fail(t[1], "cannot include " + in_quotes(shown) + ": " + reason);
    const std::string_view body = without_bom(text);
    if (looks_binary(body))
        fail(t[1], "cannot include " + in_quotes(shown) + ": binary file, not a netlist");
    files_.push_back(shown);
    includes_.push_back({canonical, &files_.back()});
    read_text(body, files_.back(), handler);
    includes_.pop_back();
}

}  // namespace sc::netlist::detail
