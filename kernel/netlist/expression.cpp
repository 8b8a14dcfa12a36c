#include "netlist/expression.h"

#include <cmath>
#include <string>

#include "netlist/lexer.h"
#include "text.h"

namespace sc::netlist::detail {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
using text::in_name;
using text::same_word;
using text::starts_name;

bool starts_number(std::string_view s, size_t i) {
    return is_digit(s[i]) || (s[i] == '.' && i + 1 < s.size() && is_digit(s[i + 1]));
}

// The end of the number at s[i]: mantissa, exponent, then every letter, digit
// and '.' after it, so that "1k2" and "1..2" are read whole and refused whole.
size_t number_end(std::string_view s, size_t i) {
    const size_t n = s.size();
    while (i < n && is_digit(s[i])) ++i;
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && is_digit(s[i])) ++i;
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        size_t j = i + 1;
        if (j < n && (s[j] == '+' || s[j] == '-')) ++j;
        if (j < n && is_digit(s[j])) {
            while (j < n && is_digit(s[j])) ++j;
            i = j;
        }
    }
    while (i < n && (in_name(s[i]) || s[i] == '.')) ++i;
    return i;
}

size_t name_end(std::string_view s, size_t i) {
    while (i < s.size() && in_name(s[i])) ++i;
    return i;
}

size_t skip_blanks(std::string_view s, size_t i) {
    while (i < s.size() && is_blank(s[i])) ++i;
    return i;
}

std::string quoted(std::string_view s) {
    constexpr size_t longest = 64;
    if (s.size() > longest) return "'" + std::string(s.substr(0, longest - 3)) + "...'";
    return "'" + std::string(s) + "'";
}

struct Function {
    const char* name;
    int min_args;
    int max_args;  // -1: any number, folded pairwise
    double (*one)(double);
    double (*two)(double, double);
};

// clang-format off
const Function functions[] = {
    {"sqrt",  1, 1, [](double x) { return std::sqrt(x); }, nullptr},
    {"exp",   1, 1, [](double x) { return std::exp(x); }, nullptr},
    {"log",   1, 1, [](double x) { return std::log(x); }, nullptr},
    {"log10", 1, 1, [](double x) { return std::log10(x); }, nullptr},
    {"sin",   1, 1, [](double x) { return std::sin(x); }, nullptr},
    {"cos",   1, 1, [](double x) { return std::cos(x); }, nullptr},
    {"tan",   1, 1, [](double x) { return std::tan(x); }, nullptr},
    {"atan",  1, 1, [](double x) { return std::atan(x); }, nullptr},
    {"abs",   1, 1, [](double x) { return std::fabs(x); }, nullptr},
    {"floor", 1, 1, [](double x) { return std::floor(x); }, nullptr},
    {"ceil",  1, 1, [](double x) { return std::ceil(x); }, nullptr},
    {"atan2", 2, 2, nullptr, [](double y, double x) { return std::atan2(y, x); }},
    {"pow",   2, 2, nullptr, [](double x, double y) { return std::pow(x, y); }},
    {"min",   2, -1, nullptr, [](double a, double b) { return std::fmin(a, b); }},
    {"max",   2, -1, nullptr, [](double a, double b) { return std::fmax(a, b); }},
};
// clang-format on

const Function* find_function(std::string_view name) {
    for (const Function& f : functions)
        if (same_word(name, f.name)) return &f;
    return nullptr;
}

enum class Op { None, Or, And, Eq, Ne, Lt, Le, Gt, Ge, Add, Sub, Mul, Div };

int precedence(Op op) {
    switch (op) {
    case Op::Or: return 1;
    case Op::And: return 2;
    case Op::Eq:
    case Op::Ne: return 3;
    case Op::Lt:
    case Op::Le:
    case Op::Gt:
    case Op::Ge: return 4;
    case Op::Add:
    case Op::Sub: return 5;
    case Op::Mul:
    case Op::Div: return 6;
    case Op::None: break;
    }
    return 0;
}

double apply(Op op, double a, double b) {
    switch (op) {
    case Op::Or: return (a != 0 || b != 0) ? 1.0 : 0.0;
    case Op::And: return (a != 0 && b != 0) ? 1.0 : 0.0;
    case Op::Eq: return a == b ? 1.0 : 0.0;
    case Op::Ne: return a != b ? 1.0 : 0.0;
    case Op::Lt: return a < b ? 1.0 : 0.0;
    case Op::Le: return a <= b ? 1.0 : 0.0;
    case Op::Gt: return a > b ? 1.0 : 0.0;
    case Op::Ge: return a >= b ? 1.0 : 0.0;
    case Op::Add: return a + b;
    case Op::Sub: return a - b;
    case Op::Mul: return a * b;
    case Op::Div: return a / b;  // IEEE: x/0 is inf; the caller judges the result
    case Op::None: break;
    }
    return 0.0;
}

// Recursive descent, binary operators by precedence climbing. Every path
// that can recurse without bound passes a Nesting guard.
class Parser {
public:
    Parser(std::string_view text, const SourceLoc& loc, const NameValues& names)
        : s_(text), loc_(loc), names_(names) {}

    double run() {
        skip();
        if (pos_ == s_.size()) fail(pos_, "empty expression");
        const double value = ternary();
        skip();
        if (pos_ < s_.size()) {
            if (s_[pos_] == ')') fail(pos_, "unmatched ')'");
            unexpected();
        }
        return value;
    }

private:
    struct Nesting {
        Nesting(Parser& p) : p(p) {
            if (++p.depth_ > max_expression_depth)
                p.fail(p.pos_, "expression nested deeper than " +
                                   std::to_string(max_expression_depth) + " levels");
        }
        ~Nesting() { --p.depth_; }
        Parser& p;
    };

    SourceLoc at(size_t offset) const {
        SourceLoc loc = loc_;
        if (loc.column > 0) loc.column += int(offset);
        return loc;
    }
    [[noreturn]] void fail(size_t offset, const std::string& message) const {
        throw NetlistError(at(offset), message);
    }
    // The token at pos_ that cannot stand there: a whole word or number, or one character.
    [[noreturn]] void unexpected() const {
        size_t end = pos_ + 1;
        if (in_name(s_[pos_]) || s_[pos_] == '.') {
            while (end < s_.size() && (in_name(s_[end]) || s_[end] == '.')) ++end;
        } else {
            while (end < s_.size() && (static_cast<unsigned char>(s_[end]) & 0xc0) == 0x80) ++end;
        }
        fail(pos_, "unexpected " + quoted(s_.substr(pos_, end - pos_)) + " in expression");
    }

    void skip() { pos_ = skip_blanks(s_, pos_); }
    bool next_is(char c) {
        skip();
        return pos_ < s_.size() && s_[pos_] == c;
    }

    double ternary() {
        Nesting nesting(*this);
        const double condition = binary(1);
        if (!next_is('?')) return condition;
        const size_t question = pos_++;
        const double yes = ternary();
        if (!next_is(':')) fail(question, "'?' without ':'");
        ++pos_;
        const double no = ternary();
        return condition != 0 ? yes : no;
    }

    Op peek_operator(size_t& length) const {
        length = 1;
        if (pos_ >= s_.size()) return Op::None;
        const char c = s_[pos_];
        const char d = pos_ + 1 < s_.size() ? s_[pos_ + 1] : '\0';
        switch (c) {
        case '|': return d == '|' ? (length = 2, Op::Or) : Op::None;
        case '&': return d == '&' ? (length = 2, Op::And) : Op::None;
        case '=': return d == '=' ? (length = 2, Op::Eq) : Op::None;
        case '!': return d == '=' ? (length = 2, Op::Ne) : Op::None;
        case '<': return d == '=' ? (length = 2, Op::Le) : Op::Lt;
        case '>': return d == '=' ? (length = 2, Op::Ge) : Op::Gt;
        case '+': return Op::Add;
        case '-': return Op::Sub;
        case '*': return d == '*' ? Op::None : Op::Mul;
        case '/': return Op::Div;
        default: return Op::None;
        }
    }

    double binary(int min_precedence) {
        double left = unary();
        for (;;) {
            skip();
            size_t length = 0;
            const Op op = peek_operator(length);
            const int p = precedence(op);
            if (op == Op::None || p < min_precedence) return left;
            pos_ += length;
            left = apply(op, left, binary(p + 1));
        }
    }

    double unary() {
        skip();
        if (pos_ < s_.size() && (s_[pos_] == '-' || s_[pos_] == '+' || s_[pos_] == '!')) {
            const char sign = s_[pos_++];
            Nesting nesting(*this);
            const double operand = unary();
            if (sign == '-') return -operand;
            if (sign == '!') return operand == 0 ? 1.0 : 0.0;
            return operand;
        }
        return power();
    }

    // Binds tighter than a sign on its left (-2^2 is -4) and takes one on its
    // right (2^-1); right-associative (2^3^2 is 2^9).
    double power() {
        const double base = primary();
        skip();
        size_t length = 0;
        if (pos_ < s_.size() && s_[pos_] == '^') {
            length = 1;
        } else if (pos_ + 1 < s_.size() && s_[pos_] == '*' && s_[pos_ + 1] == '*') {
            length = 2;
        } else {
            return base;
        }
        pos_ += length;
        Nesting nesting(*this);
        return std::pow(base, unary());
    }

    double primary() {
        skip();
        if (pos_ >= s_.size()) fail(pos_, "unexpected end of expression");
        const char c = s_[pos_];
        if (c == '(') {
            const size_t open = pos_++;
            const double value = ternary();
            close(open);
            return value;
        }
        if (starts_number(s_, pos_)) {
            const size_t start = pos_;
            pos_ = number_end(s_, pos_);
            const std::string token(s_.substr(start, pos_ - start));
            if (auto n = parse_number(token)) return *n;
            fail(start, number_fault(token));
        }
        if (starts_name(c)) {
            const size_t start = pos_;
            pos_ = name_end(s_, pos_);
            const std::string_view name = s_.substr(start, pos_ - start);
            if (next_is('(')) return call(name, start);
            if (auto v = names_.value(name, at(start))) return *v;
            if (find_function(name)) fail(start, "missing '(' after function " + quoted(name));
            // Parameters come first, so a user's own 'e' is not lost to the constant.
            if (same_word(name, "pi")) return M_PI;
            if (same_word(name, "e")) return M_E;
            fail(start, "unknown parameter " + quoted(name));
        }
        unexpected();
    }

    // After a parenthesised part: its ')' or a clear fault.
    void close(size_t open) {
        skip();
        if (pos_ >= s_.size()) fail(open, "unclosed '('");
        if (s_[pos_] != ')') unexpected();
        ++pos_;
    }

    double call(std::string_view name, size_t at_name) {
        const Function* f = find_function(name);
        if (!f) fail(at_name, "unknown function " + quoted(name));
        const size_t open = pos_++;
        double args[2] = {0.0, 0.0};
        int count = 0;
        if (!next_is(')')) {
            for (;;) {
                const double v = ternary();
                if (f->max_args < 0 && count >= 1) {
                    args[0] = f->two(args[0], v);
                } else if (count < 2) {
                    args[count] = v;
                }
                ++count;
                if (!next_is(',')) break;
                ++pos_;
            }
        }
        close(open);
        if (count < f->min_args || (f->max_args >= 0 && count > f->max_args)) {
            std::string rule;
            if (f->max_args < 0) {
                rule = "at least " + std::to_string(f->min_args);
            } else {
                rule = std::to_string(f->min_args);
            }
            fail(at_name, std::string(f->name) + " takes " + rule +
                              (f->min_args == 1 && f->max_args == 1 ? " argument" : " arguments") +
                              ", got " + std::to_string(count));
        }
        if (f->max_args < 0) return args[0];
        return f->one ? f->one(args[0]) : f->two(args[0], args[1]);
    }

    std::string_view s_;
    SourceLoc loc_;
    const NameValues& names_;
    size_t pos_ = 0;
    int depth_ = 0;
};

}  // namespace

double evaluate_expression(std::string_view text, const SourceLoc& loc, const NameValues& names) {
    return Parser(text, loc, names).run();
}

std::vector<std::string_view> expression_names(std::string_view text) {
    std::vector<std::string_view> names;
    size_t i = 0;
    while (i < text.size()) {
        if (starts_number(text, i)) {
            i = number_end(text, i);
        } else if (starts_name(text[i])) {
            const size_t end = name_end(text, i);
            const size_t after = skip_blanks(text, end);
            if (after == text.size() || text[after] != '(')
                names.push_back(text.substr(i, end - i));
            i = end;
        } else {
            ++i;
        }
    }
    return names;
}

}  // namespace sc::netlist::detail
