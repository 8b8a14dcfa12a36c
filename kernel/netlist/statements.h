// A netlist's statements as every reader of it sees them: each line joined
// with its '+' continuations, comments dropped, .include files read where
// they stand, nothing after .end. The netlist reader and the sweep plan
// both walk this one stream. Private to the readers.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "netlist/lexer.h"

namespace sc::netlist::detail {

class StatementHandler {
public:
    virtual ~StatementHandler() = default;
    // The statements of `file` follow: the top file first, then each
    // included file where its .include stands.
    virtual void begin_file(const std::string& /*file*/) {}
    virtual void statement(const std::vector<Token>& tokens, const std::string& file) = 0;
    virtual void end_file(const std::string& /*file*/) {}
};

class StatementReader {
public:
    // Hands every statement of `text` (named `file` in messages, the folder
    // of relative includes) to the handler, in order. Throws NetlistError
    // for a continuation without a statement, a malformed token, and an
    // include that is missing, binary, cyclic or nested too deep.
    void read(std::string_view text, const std::string& file, StatementHandler& handler);
    // The first line of the top file, when it is a comment or cannot be lexed.
    const std::string& title() const { return title_; }
    // The first line of the top file when it is a statement other than a
    // dot-command: SPICE reads it as the title, so the netlist reader takes it
    // as one when it does not read as an element.
    const std::string& first_line() const { return first_line_; }

private:
    void read_text(std::string_view text, const std::string& file, StatementHandler& handler);
    void include(const std::vector<Token>& t, const std::string& file, StatementHandler& handler);

    std::deque<std::string> files_;  // every file read; the names handed out point here
    struct Included {
        std::string canonical;
        const std::string* file;
    };
    std::vector<Included> includes_;  // the chain of files being read
    std::string title_;
    std::string first_line_;
};

// Text that is not a netlist: NUL bytes, or control bytes and broken UTF-8 in
// a share no text file has.
bool looks_binary(std::string_view s);
std::string_view without_bom(std::string_view text);

}  // namespace sc::netlist::detail
