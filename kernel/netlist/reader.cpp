#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "netlist/lexer.h"
#include "netlist/netlist.h"

namespace sc::netlist {

namespace {

std::string format_what(const SourceLoc& loc, const std::string& message) {
    std::string what = loc.file;
    if (loc.line > 0) {
        what += ':' + std::to_string(loc.line);
        if (loc.column > 0) what += ':' + std::to_string(loc.column);
    }
    what += ": ";
    what += message;
    return what;
}

}  // namespace

NetlistError::NetlistError(SourceLoc loc, const std::string& message)
    : std::runtime_error(format_what(loc, message)), loc_(std::move(loc)), message_(message) {}

namespace {

using detail::display;
using detail::is_blank;
using detail::Token;
using Kind = Token::Kind;

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

bool is_identifier(std::string_view s) {
    auto alpha = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    };
    if (s.empty() || !alpha(s[0])) return false;
    for (char c : s)
        if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
    return true;
}

// A word that can only have been meant as a number.
bool looks_numeric(std::string_view s) {
    return !s.empty() &&
           ((s[0] >= '0' && s[0] <= '9') || s[0] == '.' || s[0] == '+' || s[0] == '-');
}

bool is_value_token(const Token& t) { return t.kind == Kind::Word || t.kind == Kind::Brace; }

bool is_source_keyword(const Token& t) {
    if (t.kind != Kind::Word) return false;
    const std::string k = lower(t.text);
    return k == "dc" || k == "ac" || k == "sin" || k == "pulse" || k == "pwl";
}

// Messages name tokens, but a runaway one (a binary blob, a missing newline)
// must not make the message itself unreadable.
std::string clip(std::string_view s) {
    constexpr size_t longest = 64;
    if (s.size() <= longest) return std::string(s);
    return std::string(s.substr(0, longest - 3)) + "...";
}

std::string in_quotes(std::string_view s) { return "'" + clip(s) + "'"; }

std::string count_of(size_t n, const char* noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

// Text that is not a netlist: NUL bytes, or control bytes and broken UTF-8 in
// a share no text file has. A few Latin-1 letters in comments stay well below it.
bool looks_binary(std::string_view s) {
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
    return odd * 10 > s.size() * 3;
}

class Reader {
public:
    Reader(std::string_view text, const std::string& file) : text_(text), file_(file) {}
    Netlist run();

private:
    struct Parameter {
        Value value;
        int line;
    };

    SourceLoc at(const Token& t) const { return {file_, t.line, t.column}; }
    [[noreturn]] void fail(const Token& t, const std::string& message) const {
        throw NetlistError(at(t), message);
    }
    [[noreturn]] void unexpected(const Token& t, const std::string& where) const {
        fail(t, "unexpected " + in_quotes(display(t)) + " in " + where);
    }

    // Every value written in the netlist goes through here: a number, a
    // parameter (bare or in braces), an identifier or a string.
    Value evaluate_value(const Token& token, const SourceLoc& loc) const;
    double number(const Token& t) const;
    double boolean(const Token& t, const std::string& element) const;
    std::string name_token(const Token& t, const char* what, const std::string& element) const;

    void statement(const std::vector<Token>& t);
    void element(const std::vector<Token>& t);
    void resistor(const std::vector<Token>& t, Element& e);
    void source(const std::vector<Token>& t, size_t i, Element& e);
    size_t waveform(const std::vector<Token>& t, size_t i, Element& e);
    void signal(const std::vector<Token>& t, Element& e);
    void instance(const std::vector<Token>& t, Element& e);
    void library(const std::vector<Token>& t);
    void parameters(const std::vector<Token>& t);
    void tran(const std::vector<Token>& t);
    void ac(const std::vector<Token>& t);
    void options(const std::vector<Token>& t);
    void probes(const std::vector<Token>& t);

    std::string_view text_;
    const std::string& file_;
    Netlist netlist_;
    std::unordered_map<std::string, int> element_lines_;
    std::unordered_map<std::string, int> library_lines_;
    std::unordered_map<std::string, Parameter> parameters_;
};

Netlist Reader::run() {
    netlist_.file = file_;
    std::string_view text = text_;
    if (text.substr(0, 3) == "\xef\xbb\xbf") text.remove_prefix(3);
    if (looks_binary(text)) throw NetlistError({file_, 0, 0}, "binary file, not a netlist");
    if (text.find_first_not_of(" \t\r\f\v\n") == std::string_view::npos)
        throw NetlistError({file_, 0, 0}, "empty netlist");

    std::vector<Token> pending;
    int line_number = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t newline = text.find('\n', pos);
        const size_t end = newline == std::string_view::npos ? text.size() : newline;
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++line_number;

        size_t i = 0;
        while (i < line.size() && is_blank(line[i])) ++i;
        if (i == line.size()) continue;
        if (line[i] == '*') {
            if (line_number == 1) netlist_.title = std::string(trim(line.substr(i + 1)));
            continue;
        }
        if (line[i] == '+') {
            if (pending.empty())
                throw NetlistError({file_, line_number, int(i) + 1},
                                   "continuation line without a statement before it");
            detail::lex_line(line, i + 1, line_number, file_, pending);
            continue;
        }
        if (!pending.empty()) statement(pending);
        pending.clear();
        detail::lex_line(line, i, line_number, file_, pending);
        // Nothing after .end is read, not even to lex it.
        if (!pending.empty() && pending[0].kind == Kind::Word && lower(pending[0].text) == ".end")
            return std::move(netlist_);
    }
    if (!pending.empty()) statement(pending);
    return std::move(netlist_);
}

Value Reader::evaluate_value(const Token& token, const SourceLoc& loc) const {
    Value v;
    v.loc = loc;
    v.text = token.text;
    auto substitute = [&v](const Value& p) {
        v.kind = p.kind;
        v.number = p.number;
        if (p.kind != Value::Kind::Number) v.text = p.text;
        return v;
    };
    switch (token.kind) {
    case Kind::Word: {
        if (auto n = parse_number(token.text)) {
            v.kind = Value::Kind::Number;
            v.number = *n;
            return v;
        }
        auto p = parameters_.find(token.text);
        if (p != parameters_.end()) return substitute(p->second.value);
        v.kind = Value::Kind::Identifier;
        return v;
    }
    case Kind::String: v.kind = Value::Kind::String; return v;
    case Kind::Brace: {
        const std::string inner(
            trim(std::string_view(token.text).substr(1, token.text.size() - 2)));
        if (inner.empty()) throw NetlistError(loc, "empty expression " + in_quotes(token.text));
        if (is_identifier(inner)) {
            auto p = parameters_.find(inner);
            if (p == parameters_.end())
                throw NetlistError(loc, "unknown parameter " + in_quotes(inner));
            return substitute(p->second.value);
        }
        if (auto n = parse_number(inner)) {
            v.kind = Value::Kind::Number;
            v.number = *n;
            return v;
        }
        throw NetlistError(loc, "expressions are not supported yet: " + in_quotes(token.text));
    }
    default: throw NetlistError(loc, "expected a value, got " + in_quotes(display(token)));
    }
}

double Reader::number(const Token& t) const {
    const Value v = evaluate_value(t, at(t));
    if (v.kind == Value::Kind::Number) return v.number;
    if (t.kind == Kind::Word) fail(t, "malformed number " + in_quotes(t.text));
    fail(t, "expected a number, got " + in_quotes(display(t)));
}

double Reader::boolean(const Token& t, const std::string& element) const {
    const Value v = evaluate_value(t, at(t));
    if (v.kind == Value::Kind::Number && (v.number == 0.0 || v.number == 1.0)) return v.number;
    if (v.kind == Value::Kind::Identifier) {
        const std::string word = lower(v.text);
        if (word == "true") return 1.0;
        if (word == "false") return 0.0;
    }
    fail(t, in_quotes(display(t)) + " in " + element + " is not a boolean (true, false, 1 or 0)");
}

std::string Reader::name_token(const Token& t, const char* what, const std::string& element) const {
    if (t.kind != Kind::Word)
        fail(t, std::string("bad ") + what + " name " + in_quotes(display(t)) + " in " + element);
    return t.text;
}

void Reader::statement(const std::vector<Token>& t) {
    const Token& head = t[0];
    if (head.kind != Kind::Word)
        fail(head, "unexpected " + in_quotes(display(head)) + " at the start of a statement");
    if (head.text[0] != '.') {
        element(t);
        return;
    }
    const std::string command = lower(head.text);
    if (command == ".lib") {
        library(t);
    } else if (command == ".param") {
        parameters(t);
    } else if (command == ".op") {
        if (t.size() > 1) unexpected(t[1], ".op");
        netlist_.analyses.push_back({Analysis::Kind::Op, {}, "", at(head)});
    } else if (command == ".tran") {
        tran(t);
    } else if (command == ".ac") {
        ac(t);
    } else if (command == ".options" || command == ".option") {
        options(t);
    } else if (command == ".probe") {
        probes(t);
    } else {
        fail(head, "unknown dot-command " + in_quotes(head.text));
    }
}

void Reader::element(const std::vector<Token>& t) {
    const Token& head = t[0];
    Element e;
    switch (lower(head.text[0])) {
    case 'r': e.kind = Element::Kind::Resistor; break;
    case 'v': e.kind = Element::Kind::VoltageSource; break;
    case 'i': e.kind = Element::Kind::CurrentSource; break;
    case 'q': e.kind = Element::Kind::Quantity; break;
    case 's': e.kind = Element::Kind::Signal; break;
    case 'x': e.kind = Element::Kind::Instance; break;
    default: fail(head, "unknown element " + in_quotes(head.text));
    }
    const auto [first, inserted] = element_lines_.emplace(head.text, head.line);
    if (!inserted)
        fail(head, "duplicate element name " + in_quotes(head.text) + " (first defined on line " +
                       std::to_string(first->second) + ")");
    e.name = head.text;
    e.loc = at(head);
    const std::string name = clip(e.name);
    switch (e.kind) {
    case Element::Kind::Resistor: resistor(t, e); break;
    case Element::Kind::VoltageSource:
    case Element::Kind::CurrentSource:
        if (t.size() < 4) fail(head, name + " needs two nets and a value or waveform");
        e.nets = {name_token(t[1], "net", name), name_token(t[2], "net", name)};
        source(t, 3, e);
        break;
    case Element::Kind::Quantity:
        if (t.size() < 3) fail(head, name + " needs a quantity name and a value or waveform");
        e.nets = {name_token(t[1], "quantity", name)};
        source(t, 2, e);
        break;
    case Element::Kind::Signal: signal(t, e); break;
    case Element::Kind::Instance: instance(t, e); break;
    }
    netlist_.elements.push_back(std::move(e));
}

void Reader::resistor(const std::vector<Token>& t, Element& e) {
    const std::string name = clip(e.name);
    if (t.size() < 4) fail(t[0], name + " needs two nets and a value");
    e.nets = {name_token(t[1], "net", name), name_token(t[2], "net", name)};
    e.value = number(t[3]);
    if (t.size() > 4) unexpected(t[4], name);
}

// [DC] value | SIN(...) | PULSE(...) | PWL(...), and AC mag [phase], in any order.
void Reader::source(const std::vector<Token>& t, size_t i, Element& e) {
    const std::string name = clip(e.name);
    Waveform& w = e.waveform;
    bool have_value = false;
    auto claim_value = [&](const Token& k) {
        if (have_value)
            fail(k, name + " has more than one value or waveform (" + in_quotes(display(k)) + ")");
        have_value = true;
    };
    auto takes_value = [&](size_t k) {
        return k < t.size() && is_value_token(t[k]) && !is_source_keyword(t[k]);
    };
    while (i < t.size()) {
        const Token& k = t[i];
        const std::string keyword = k.kind == Kind::Word ? lower(k.text) : std::string();
        if (keyword == "dc") {
            claim_value(k);
            if (!takes_value(i + 1)) fail(k, "DC needs a value in " + name);
            w.kind = Waveform::Kind::DC;
            w.args = {number(t[i + 1])};
            i += 2;
        } else if (keyword == "ac") {
            if (w.has_ac) fail(k, "AC given twice in " + name);
            if (!takes_value(i + 1)) fail(k, "AC needs a magnitude in " + name);
            w.has_ac = true;
            w.ac_magnitude = number(t[i + 1]);
            i += 2;
            if (takes_value(i)) w.ac_phase_deg = number(t[i++]);
        } else if (keyword == "sin" || keyword == "pulse" || keyword == "pwl") {
            claim_value(k);
            i = waveform(t, i, e);
        } else if (is_value_token(k)) {
            claim_value(k);
            w.kind = Waveform::Kind::DC;
            w.args = {number(k)};
            ++i;
        } else {
            unexpected(k, name);
        }
    }
    if (!have_value) {
        w.kind = Waveform::Kind::DC;
        w.args = {0.0};
    }
}

// SIN/PULSE/PWL at t[i], its arguments in parentheses separated by blanks or
// commas. Returns the index after the ')'.
size_t Reader::waveform(const std::vector<Token>& t, size_t i, Element& e) {
    const std::string name = clip(e.name);
    const Token& k = t[i];
    const std::string keyword = lower(k.text);
    const std::string shape = keyword == "sin" ? "SIN" : keyword == "pulse" ? "PULSE" : "PWL";
    const std::string where = shape + "(...)";
    size_t j = i + 1;
    if (j >= t.size() || t[j].kind != Kind::LParen)
        fail(k, "expected '(' after " + shape + " in " + name);
    const Token& open = t[j++];
    std::vector<const Token*> args;
    const Token* comma = nullptr;  // a ',' still waiting for the value after it
    for (;; ++j) {
        if (j >= t.size()) fail(open, "missing ')' in " + where);
        const Token& a = t[j];
        if (a.kind == Kind::RParen) {
            if (comma) unexpected(*comma, where);
            break;
        }
        if (a.kind == Kind::Comma) {
            if (args.empty() || comma) unexpected(a, where);
            comma = &a;
        } else if (is_value_token(a)) {
            args.push_back(&a);
            comma = nullptr;
        } else {
            unexpected(a, where);
        }
    }
    const size_t n = args.size();
    Waveform& w = e.waveform;
    if (shape == "SIN") {
        if (n < 3 || n > 6) fail(k, "SIN needs 3 to 6 arguments, got " + std::to_string(n));
        w.kind = Waveform::Kind::Sin;
    } else if (shape == "PULSE") {
        if (n < 2 || n > 7) fail(k, "PULSE needs 2 to 7 arguments, got " + std::to_string(n));
        w.kind = Waveform::Kind::Pulse;
    } else {
        if (n < 2 || n % 2 != 0)
            fail(k, "PWL needs time-value pairs, got " + count_of(n, "argument"));
        w.kind = Waveform::Kind::Pwl;
    }
    w.args.clear();
    for (size_t a = 0; a < n; ++a) {
        w.args.push_back(number(*args[a]));
        if (w.kind == Waveform::Kind::Pwl && a % 2 == 0 && a >= 2 && w.args[a] < w.args[a - 2])
            fail(*args[a], "PWL time " + in_quotes(args[a]->text) +
                               " is before the previous time " + in_quotes(args[a - 2]->text));
    }
    return j + 1;
}

// S name BOOL|REAL init [t1 v1 t2 v2 ...]
void Reader::signal(const std::vector<Token>& t, Element& e) {
    const std::string name = clip(e.name);
    if (t.size() < 4) fail(t[0], name + " needs a signal name, BOOL or REAL, and an initial value");
    e.nets = {name_token(t[1], "signal", name)};
    const std::string type = t[2].kind == Kind::Word ? lower(t[2].text) : std::string();
    if (type != "bool" && type != "real")
        fail(t[2], name + " type must be BOOL or REAL, got " + in_quotes(display(t[2])));
    e.signal_is_real = type == "real";
    auto value_of = [&](const Token& v) { return e.signal_is_real ? number(v) : boolean(v, name); };
    e.signal_init = value_of(t[3]);
    for (size_t i = 4; i < t.size(); i += 2) {
        const double time = number(t[i]);
        if (time < 0)
            fail(t[i], "event time " + in_quotes(t[i].text) + " in " + name + " is negative");
        if (!e.signal_events.empty() && time <= e.signal_events.back().first)
            fail(t[i], "event times must increase in " + name + ": " + in_quotes(t[i].text) +
                           " is not after " + in_quotes(t[i - 2].text));
        if (i + 1 >= t.size())
            fail(t[i], "event time " + in_quotes(t[i].text) + " in " + name + " has no value");
        e.signal_events.emplace_back(time, value_of(t[i + 1]));
    }
}

// X<name> lib.unit[(arch)] positional... name=value...
void Reader::instance(const std::vector<Token>& t, Element& e) {
    const std::string name = clip(e.name);
    if (t.size() < 2) fail(t[0], name + " needs lib.unit and its connections");
    const Token& u = t[1];
    const size_t dot = u.text.find('.');
    if (u.kind != Kind::Word || dot == std::string::npos || dot == 0 || dot + 1 == u.text.size() ||
        u.text.find('.', dot + 1) != std::string::npos)
        fail(u, "expected lib.unit after " + name + ", got " + in_quotes(display(u)));
    e.library = u.text.substr(0, dot);
    e.unit = u.text.substr(dot + 1);
    size_t i = 2;
    if (i < t.size() && t[i].kind == Kind::LParen) {
        if (i + 1 < t.size() && t[i + 1].kind == Kind::RParen)
            fail(t[i], "empty architecture in " + name);
        if (i + 1 >= t.size() || t[i + 1].kind != Kind::Word)
            fail(t[i], "expected an architecture name after '(' in " + name);
        if (i + 2 >= t.size() || t[i + 2].kind != Kind::RParen)
            fail(t[i], "missing ')' after the architecture in " + name);
        e.architecture = t[i + 1].text;
        i += 3;
    }
    std::unordered_set<std::string> formals;
    bool named = false;
    while (i < t.size()) {
        const Token& a = t[i];
        if (a.kind == Kind::Word && i + 1 < t.size() && t[i + 1].kind == Kind::Equals) {
            if (i + 2 >= t.size() || !(is_value_token(t[i + 2]) || t[i + 2].kind == Kind::String))
                fail(t[i + 1], "missing value after " + in_quotes(a.text + "=") + " in " + name);
            if (!formals.insert(a.text).second)
                fail(a, in_quotes(a.text) + " given twice in " + name);
            const Token& v = t[i + 2];
            // Only the loader knows which formals are ports: it keeps each pair
            // from the list that fits and ignores it in the other.
            e.generics.push_back({a.text, evaluate_value(v, at(v)), at(a)});
            e.connections.push_back({a.text, v.text, at(a)});
            named = true;
            i += 3;
        } else if (a.kind == Kind::Word) {
            if (named)
                fail(a,
                     "positional connection " + in_quotes(a.text) + " after named ones in " + name);
            e.connections.push_back({"", a.text, at(a)});
            ++i;
        } else {
            unexpected(a, name);
        }
    }
}

void Reader::library(const std::vector<Token>& t) {
    if (t.size() < 3) fail(t[0], ".lib needs a library name and a folder");
    const std::string name = name_token(t[1], "library", ".lib");
    if (t[2].kind != Kind::Word && t[2].kind != Kind::String)
        fail(t[2], "bad folder " + in_quotes(display(t[2])) + " in .lib");
    if (t.size() > 3) unexpected(t[3], ".lib");
    const auto [first, inserted] = library_lines_.emplace(name, t[1].line);
    if (!inserted)
        fail(t[1], "duplicate library " + in_quotes(name) + " (first mapped on line " +
                       std::to_string(first->second) + ")");
    namespace fs = std::filesystem;
    fs::path folder(t[2].text);
    if (folder.is_relative()) {
        const fs::path base = fs::path(file_).parent_path();
        if (!base.empty()) folder = (base / folder).lexically_normal();
    }
    netlist_.libraries.push_back({name, folder.string(), at(t[0])});
}

void Reader::parameters(const std::vector<Token>& t) {
    if (t.size() < 2) fail(t[0], ".param needs name=value");
    for (size_t i = 1; i < t.size(); i += 3) {
        const Token& n = t[i];
        if (n.kind != Kind::Word || i + 1 >= t.size() || t[i + 1].kind != Kind::Equals)
            fail(n, ".param needs name=value, got " + in_quotes(display(n)));
        if (!is_identifier(n.text)) fail(n, "bad parameter name " + in_quotes(n.text));
        if (i + 2 >= t.size() || !(is_value_token(t[i + 2]) || t[i + 2].kind == Kind::String))
            fail(t[i + 1], "missing value after " + in_quotes(n.text + "=") + " in .param");
        const Token& v = t[i + 2];
        if (v.kind == Kind::Word && looks_numeric(v.text) && !parse_number(v.text))
            fail(v, "malformed number " + in_quotes(v.text));
        Value value = evaluate_value(v, at(v));
        const auto [first, inserted] = parameters_.try_emplace(n.text, Parameter{value, n.line});
        if (!inserted)
            fail(n, "duplicate parameter " + in_quotes(n.text) + " (first defined on line " +
                        std::to_string(first->second.line) + ")");
    }
}

void Reader::tran(const std::vector<Token>& t) {
    Analysis a{Analysis::Kind::Tran, {}, "", at(t[0])};
    for (size_t i = 1; i < t.size(); ++i) {
        if (a.args.size() == 4) unexpected(t[i], ".tran");
        a.args.push_back(number(t[i]));
    }
    if (a.args.size() < 2) fail(t[0], ".tran needs tstep and tstop");
    auto check = [&](size_t k, bool ok, const char* rule) {
        if (!ok) fail(t[k + 1], std::string(".tran ") + rule + ", got " + in_quotes(t[k + 1].text));
    };
    check(0, a.args[0] > 0, "tstep must be positive");
    check(1, a.args[1] > 0, "tstop must be positive");
    if (a.args.size() > 2)
        check(2, a.args[2] >= 0 && a.args[2] < a.args[1],
              "tstart must be at least 0 and below tstop");
    if (a.args.size() > 3) check(3, a.args[3] > 0, "tmax must be positive");
    netlist_.analyses.push_back(std::move(a));
}

void Reader::ac(const std::vector<Token>& t) {
    if (t.size() < 5) fail(t[0], ".ac needs dec, oct or lin, a point count, fstart and fstop");
    const std::string sweep = t[1].kind == Kind::Word ? lower(t[1].text) : std::string();
    if (sweep != "dec" && sweep != "oct" && sweep != "lin")
        fail(t[1], ".ac sweep must be dec, oct or lin, got " + in_quotes(display(t[1])));
    const double points = number(t[2]);
    // Bounded so that whoever converts it to an int may.
    if (!(points >= 1 && points <= 2147483647.0 && points == std::floor(points)))
        fail(t[2], ".ac point count must be a positive integer, got " + in_quotes(t[2].text));
    const double fstart = number(t[3]);
    const double fstop = number(t[4]);
    if (sweep == "lin" ? fstart < 0 : fstart <= 0)
        fail(t[3], std::string(".ac fstart must be ") +
                       (sweep == "lin" ? "at least 0" : "positive") + ", got " +
                       in_quotes(t[3].text));
    if (fstop < fstart)
        fail(t[4], ".ac fstop must not be below fstart, got " + in_quotes(t[4].text));
    if (t.size() > 5) unexpected(t[5], ".ac");
    netlist_.analyses.push_back({Analysis::Kind::Ac, {points, fstart, fstop}, sweep, at(t[0])});
}

void Reader::options(const std::vector<Token>& t) {
    const std::string command = lower(t[0].text);
    if (t.size() < 2) fail(t[0], command + " needs name=value");
    for (size_t i = 1; i < t.size(); i += 3) {
        const Token& n = t[i];
        if (n.kind != Kind::Word || i + 1 >= t.size() || t[i + 1].kind != Kind::Equals)
            fail(n, command + " needs name=value, got " + in_quotes(display(n)));
        if (i + 2 >= t.size() || !(is_value_token(t[i + 2]) || t[i + 2].kind == Kind::String))
            fail(t[i + 1], "missing value after " + in_quotes(n.text + "=") + " in " + command);
        const Token& v = t[i + 2];
        netlist_.options.emplace_back(n.text, evaluate_value(v, at(v)));
    }
}

// Items: a bare name, or f(a) / f(a,b) with f one of v, i, q, s. The text is
// kept as written, without the blanks, commas between the names.
void Reader::probes(const std::vector<Token>& t) {
    if (t.size() < 2) fail(t[0], ".probe needs at least one item");
    size_t i = 1;
    while (i < t.size()) {
        const Token& head = t[i++];
        if (head.kind != Kind::Word) unexpected(head, ".probe");
        Probe probe{head.text, at(head)};
        if (i < t.size() && t[i].kind == Kind::LParen) {
            const Token& open = t[i++];
            std::string inside;
            size_t names = 0;
            const Token* comma = nullptr;
            bool closed = false;
            while (i < t.size() && !closed) {
                const Token& a = t[i++];
                if (a.kind == Kind::RParen) {
                    if (comma) unexpected(*comma, ".probe");
                    closed = true;
                } else if (a.kind == Kind::Comma) {
                    if (names == 0 || comma) unexpected(a, ".probe");
                    comma = &a;
                } else if (a.kind == Kind::Word) {
                    if (names++ > 0) inside += ',';
                    inside += a.text;
                    comma = nullptr;
                } else {
                    unexpected(a, ".probe");
                }
            }
            probe.text = head.text + "(" + inside;
            if (!closed) fail(open, "missing ')' in probe " + in_quotes(probe.text));
            probe.text += ")";
            const std::string function = lower(head.text);
            if (names == 0) fail(head, "empty probe " + in_quotes(probe.text));
            if (function == "v") {
                if (names > 2)
                    fail(head, "probe " + in_quotes(probe.text) + " takes one or two nets");
            } else if (function == "i" || function == "q" || function == "s") {
                if (names > 1) fail(head, "probe " + in_quotes(probe.text) + " takes one name");
            } else {
                fail(head, "unknown probe function " + in_quotes(head.text) + " in " +
                               in_quotes(probe.text));
            }
        }
        netlist_.probes.push_back(std::move(probe));
    }
}

}  // namespace

Netlist parse_netlist(const std::string& text, const std::string& file) {
    return Reader(text, file).run();
}

Netlist read_netlist_file(const std::string& path) {
    auto fail = [&](const std::string& message) { throw NetlistError({path, 0, 0}, message); };
    auto system_error = [](int code) { return std::generic_category().message(code); };
    // O_NONBLOCK so that a FIFO given by mistake cannot block the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) fail("cannot read: " + system_error(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) fail("cannot read: " + system_error(errno));
    if (S_ISDIR(info.st_mode)) fail("cannot read: is a directory");
    if (!S_ISREG(info.st_mode)) fail("cannot read: not a regular file");
    constexpr off_t max_size = off_t(1) << 30;
    if (info.st_size > max_size) fail("cannot read: larger than 1 GiB");
    std::string text(size_t(info.st_size), '\0');
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t got = ::read(fd, text.data() + done, text.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fail("cannot read: " + system_error(errno));
        if (got == 0) break;
        done += size_t(got);
    }
    text.resize(done);
    return parse_netlist(text, path);
}

}  // namespace sc::netlist
