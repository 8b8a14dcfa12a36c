/*
 * Turns expression text into postfix code for a small stack machine and runs that code, with first
 * derivatives on request. compile() drives the Parser, which emits instructions while it reads,
 * folds constant operations at once and asks a Names object what parameters, nets and elements
 * mean. Root 0 is the expression itself and each ddt or idt argument becomes a further root; a
 * last pass numbers the corners, where an operation switches branch, and records the stack depth
 * per root. An Evaluator sizes its stack from those depths and keeps a pointer to the Program,
 * which must therefore outlive it. For each evaluation the caller supplies the leaves in the order
 * of the program's references and, if branches are to be frozen, one held state per corner.
 */
#include "expr/program.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "text.h"

namespace sc::expr {

using netlist::NetlistError;
using netlist::SourceLoc;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// A newline is not among them, so skip() does not step over one.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }
using text::in_name;
using text::same_word;
using text::starts_name;

// Needs i inside s. ".5" starts a number, a '.' without a digit after it does not.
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
    // An 'e' opens an exponent only if a digit follows, after an optional sign. "1e-3" is taken up
    // to the 3; in "2e+x" the 'e' is left for the loop below, which takes it as a trailing letter
    // and stops at the '+'.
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

// Returns i itself when s[i] cannot be in a name; callers test the first character with
// starts_name().
size_t name_end(std::string_view s, size_t i) {
    while (i < s.size() && in_name(s[i])) ++i;
    return i;
}

std::string quoted(std::string_view s) {
    constexpr size_t longest = 64;
    // A text of 65 characters or more is cut to its first 61 plus "...", 64 in all, so a long
    // token cannot flood a message.
    if (s.size() > longest) return "'" + std::string(s.substr(0, longest - 3)) + "...'";
    return "'" + std::string(s) + "'";
}

// What a function name means. The circuit readers and ddt/idt are read by
// the parser itself; the others become one operation over their arguments.
enum class Special : uint8_t { None, Fold, Voltage, Current, Quantity, Signal, Ddt, Idt };

// One row per function name. For the circuit readers, ddt and idt the op is not used: call() hands
// those rows to reader() or storage() before it would emit it.
struct Function {
    const char* name;
    int min_args;
    int max_args;  // -1: any number, folded pairwise
    Op op;
    Special special = Special::None;
};

// clang-format off
const Function functions[] = {
    {"sqrt",  1, 1, Op::Sqrt},  {"exp",   1, 1, Op::Exp},   {"log",   1, 1, Op::Log},
    {"ln",    1, 1, Op::Log},   {"log10", 1, 1, Op::Log10}, {"sin",   1, 1, Op::Sin},
    {"cos",   1, 1, Op::Cos},   {"tan",   1, 1, Op::Tan},   {"asin",  1, 1, Op::Asin},
    {"acos",  1, 1, Op::Acos},  {"atan",  1, 1, Op::Atan},  {"sinh",  1, 1, Op::Sinh},
    {"cosh",  1, 1, Op::Cosh},  {"tanh",  1, 1, Op::Tanh},  {"abs",   1, 1, Op::Abs},
    {"sgn",   1, 1, Op::Sgn},   {"floor", 1, 1, Op::Floor}, {"ceil",  1, 1, Op::Ceil},
    {"atan2", 2, 2, Op::Atan2}, {"pow",   2, 2, Op::Pow},   {"limit", 3, 3, Op::Limit},
    {"if",    3, 3, Op::Select},
    {"min",   2, -1, Op::Min, Special::Fold},
    {"max",   2, -1, Op::Max, Special::Fold},
    {"v",     1, 2, Op::Read, Special::Voltage},
    {"i",     1, 1, Op::Read, Special::Current},
    {"q",     1, 1, Op::Read, Special::Quantity},
    {"s",     1, 1, Op::Read, Special::Signal},
    {"ddt",   1, 1, Op::Read, Special::Ddt},
    {"idt",   1, 2, Op::Read, Special::Idt},
};
// clang-format on

const Function* find_function(std::string_view name) {
    // The result points into the static table and so stays valid; null means the name is no
    // function.
    for (const Function& f : functions)
        if (same_word(name, f.name)) return &f;
    return nullptr;
}

// The operands an operation pops; it pushes one result. Folding and the stack depths both rest on
// this, so an operation that does not take exactly one operand has to be listed here. Three is the
// most that emit() has room for.
int arity(Op op) {
    switch (op) {
    case Op::Const:
    case Op::Read: return 0;
    case Op::Add:
    case Op::Sub:
    case Op::Mul:
    case Op::Div:
    case Op::Pow:
    case Op::Eq:
    case Op::Ne:
    case Op::Lt:
    case Op::Le:
    case Op::Gt:
    case Op::Ge:
    case Op::And:
    case Op::Or:
    case Op::Atan2:
    case Op::Min:
    case Op::Max: return 2;
    case Op::Select:
    case Op::Limit: return 3;
    default: return 1;
    }
}

// How many consecutive corner indices an operation owns. It must agree with the corners finish()
// appends and with the branch() calls in execute(). Eq, Ne, Select, Floor and Ceil have none, so a
// held state does not freeze them.
int corner_count(Op op) {
    switch (op) {
    case Op::Lt:
    case Op::Le:
    case Op::Gt:
    case Op::Ge:
    case Op::Abs:
    case Op::Sgn:
    case Op::Min:
    case Op::Max: return 1;
    case Op::Limit: return 2;
    default: return 0;
    }
}

// The value of an operation on known operands: what constant parts fold to,
// and the rule the dual evaluation below follows branch for branch.
double fold(Op op, const double* a) {
    switch (op) {
    case Op::Neg: return -a[0];
    case Op::Not: return a[0] == 0 ? 1.0 : 0.0;
    case Op::Add: return a[0] + a[1];
    case Op::Sub: return a[0] - a[1];
    case Op::Mul: return a[0] * a[1];
    case Op::Div: return a[0] / a[1];  // IEEE: x/0 is inf; the caller judges the result
    case Op::Pow: return std::pow(a[0], a[1]);
    case Op::Eq: return a[0] == a[1] ? 1.0 : 0.0;
    case Op::Ne: return a[0] != a[1] ? 1.0 : 0.0;
    case Op::Lt: return a[0] < a[1] ? 1.0 : 0.0;
    case Op::Le: return a[0] <= a[1] ? 1.0 : 0.0;
    case Op::Gt: return a[0] > a[1] ? 1.0 : 0.0;
    case Op::Ge: return a[0] >= a[1] ? 1.0 : 0.0;
    case Op::And: return (a[0] != 0 && a[1] != 0) ? 1.0 : 0.0;
    case Op::Or: return (a[0] != 0 || a[1] != 0) ? 1.0 : 0.0;
    case Op::Select: return a[0] != 0 ? a[1] : a[2];
    case Op::Sqrt: return std::sqrt(a[0]);
    case Op::Exp: return std::exp(a[0]);
    case Op::Log: return std::log(a[0]);
    case Op::Log10: return std::log10(a[0]);
    case Op::Sin: return std::sin(a[0]);
    case Op::Cos: return std::cos(a[0]);
    case Op::Tan: return std::tan(a[0]);
    case Op::Asin: return std::asin(a[0]);
    case Op::Acos: return std::acos(a[0]);
    case Op::Atan: return std::atan(a[0]);
    case Op::Sinh: return std::sinh(a[0]);
    case Op::Cosh: return std::cosh(a[0]);
    case Op::Tanh: return std::tanh(a[0]);
    case Op::Abs: return std::fabs(a[0]);
    // Gives 1, 0 or -1; the comparisons are both false for a NaN, which therefore gives 0.
    case Op::Sgn: return double((a[0] > 0) - (a[0] < 0));
    case Op::Floor: return std::floor(a[0]);
    case Op::Ceil: return std::ceil(a[0]);
    case Op::Atan2: return std::atan2(a[0], a[1]);
    case Op::Min: return std::fmin(a[0], a[1]);
    case Op::Max: return std::fmax(a[0], a[1]);
    // The lower bound is tested first and wins if the bounds are crossed: limit(5, 8, 3) is 8.
    // execute() keeps the same order.
    case Op::Limit: return a[0] < a[1] ? a[1] : a[0] > a[2] ? a[2] : a[0];
    case Op::Const:
    case Op::Read: break;
    }
    // Const and Read have no operands to combine, and emit() is not called with them.
    return 0.0;
}

enum class Binary { None, Or, And, Eq, Ne, Lt, Le, Gt, Ge, Add, Sub, Mul, Div };

// Higher binds tighter. The levels start at 1, which is the minimum ternary() asks for, so the 0
// of None is below every level in use.
int precedence(Binary op) {
    switch (op) {
    case Binary::Or: return 1;
    case Binary::And: return 2;
    case Binary::Eq:
    case Binary::Ne: return 3;
    case Binary::Lt:
    case Binary::Le:
    case Binary::Gt:
    case Binary::Ge: return 4;
    case Binary::Add:
    case Binary::Sub: return 5;
    case Binary::Mul:
    case Binary::Div: return 6;
    case Binary::None: break;
    }
    return 0;
}

// binary() returns on None before it gets here, so the Const at the end only completes the
// function.
Op op_of(Binary b) {
    switch (b) {
    case Binary::Or: return Op::Or;
    case Binary::And: return Op::And;
    case Binary::Eq: return Op::Eq;
    case Binary::Ne: return Op::Ne;
    case Binary::Lt: return Op::Lt;
    case Binary::Le: return Op::Le;
    case Binary::Gt: return Op::Gt;
    case Binary::Ge: return Op::Ge;
    case Binary::Add: return Op::Add;
    case Binary::Sub: return Op::Sub;
    case Binary::Mul: return Op::Mul;
    case Binary::Div: return Op::Div;
    case Binary::None: break;
    }
    return Op::Const;
}

// Recursive descent, binary operators by precedence climbing, emitting
// postfix code as it goes. Every path that can recurse without bound passes a
// Nesting guard.
class Parser {
public:
    // The text and the names are held by view and reference, so both must live until run()
    // returns.
    Parser(std::string_view text, const SourceLoc& loc, const Names& names)
        : s_(text), loc_(loc), names_(names) {}

    Program run() {
        program_.text = std::string(s_);
        // Root 0 is the expression; storage() appends the roots of ddt and idt behind it.
        program_.roots.emplace_back();
        code_ = 0;
        skip();
        if (pos_ == s_.size()) fail(pos_, "empty expression");
        ternary();
        skip();
        // A complete expression was read, so whatever is left cannot belong to it. A stray ')'
        // gets a message of its own.
        if (pos_ < s_.size()) {
            if (s_[pos_] == ')') fail(pos_, "unmatched ')'");
            unexpected();
        }
        finish();
        // The program is moved out, so a Parser serves for one run.
        return std::move(program_);
    }

private:
    // Counts one level for as long as it lives, so the depth falls again on every normal return.
    // If the constructor throws, the destructor does not run and the count stays raised, but that
    // error ends the parse.
    struct Nesting {
        Nesting(Parser& p) : p(p) {
            if (++p.depth_ > max_depth)
                p.fail(p.pos_,
                       "expression nested deeper than " + std::to_string(max_depth) + " levels");
        }
        ~Nesting() { --p.depth_; }
        Parser& p;
    };

    SourceLoc at(size_t offset) const {
        SourceLoc loc = loc_;
        // A column of 0 or less is left as it is; otherwise the offset in bytes is added, so
        // column 10 and offset 3 give column 13.
        if (loc.column > 0) loc.column += int(offset);
        return loc;
    }
    [[noreturn]] void fail(size_t offset, const std::string& message) const {
        throw NetlistError(at(offset), message);
    }
    // The token at pos_ that cannot stand there: a whole word or number, or one character.
    [[noreturn]] void unexpected() const {
        // Needs pos_ inside the text; callers deal with the end of the text first. For a character
        // outside names, the UTF-8 continuation bytes (10xxxxxx) after it are taken along, so the
        // message does not quote half a character.
        size_t end = pos_ + 1;
        if (in_name(s_[pos_]) || s_[pos_] == '.') {
            while (end < s_.size() && (in_name(s_[end]) || s_[end] == '.')) ++end;
        } else {
            while (end < s_.size() && (static_cast<unsigned char>(s_[end]) & 0xc0) == 0x80) ++end;
        }
        fail(pos_, "unexpected " + quoted(s_.substr(pos_, end - pos_)) + " in expression");
    }

    void skip() {
        while (pos_ < s_.size() && is_blank(s_[pos_])) ++pos_;
    }
    // Skips blanks but leaves the character itself unread; the caller advances pos_ when it
    // accepts it.
    bool next_is(char c) {
        skip();
        return pos_ < s_.size() && s_[pos_] == c;
    }

    // Looked up by index on every use, because storage() appends roots while an outer one is still
    // being written, and growing the vector would leave a kept reference dangling.
    std::vector<Instr>& code() { return program_.roots[size_t(code_)]; }
    void emit_const(double k) { code().push_back({Op::Const, -1, k}); }
    // An operation whose operands are all constants is folded into one.
    void emit(Op op) {
        std::vector<Instr>& c = code();
        const size_t n = size_t(arity(op));
        // In postfix code a constant is a complete operand, so n constants at the end are exactly
        // the n operands. 2*3 becomes the single constant 6. x*2*3 keeps both products: it is read
        // as (x*2)*3, and when the second one is emitted the last two instructions are Mul and 3.
        if (c.size() >= n && std::all_of(c.end() - long(n), c.end(),
                                         [](const Instr& i) { return i.op == Op::Const; })) {
            double args[3] = {0.0, 0.0, 0.0};
            // Copied in source order before the code is cut back, since fold() expects the left
            // operand first.
            for (size_t k = 0; k < n; ++k) args[k] = c[c.size() - n + k].k;
            c.resize(c.size() - n);
            emit_const(fold(op, args));
            return;
        }
        c.push_back({op, -1, 0.0});
    }
    // Each occurrence gets its own entry, even for a name used before: v(a)+v(a) makes two
    // references, and the evaluator expects a leaf for each.
    void emit_reference(Reference r) {
        program_.references.push_back(std::move(r));
        code().push_back({Op::Read, int(program_.references.size() - 1), 0.0});
    }

    // Emits the condition, both alternatives and then Select. There is no jump, so both
    // alternatives are computed whichever is chosen. Reading the last part through ternary() again
    // makes a ? b : c ? d : e group as a ? b : (c ? d : e).
    void ternary() {
        Nesting nesting(*this);
        binary(1);
        if (!next_is('?')) return;
        const size_t question = pos_++;
        ternary();
        // Reported at the '?', since the place where the ':' was expected may be far behind it or
        // at the end of the text.
        if (!next_is(':')) fail(question, "'?' without ':'");
        ++pos_;
        ternary();
        emit(Op::Select);
    }

    // Only looks: pos_ stays put, and length tells binary() how far to move once it accepts the
    // operator. A single '|', '&', '=' or '!' is no binary operator and ends the expression here.
    Binary peek_operator(size_t& length) const {
        length = 1;
        if (pos_ >= s_.size()) return Binary::None;
        const char c = s_[pos_];
        const char d = pos_ + 1 < s_.size() ? s_[pos_ + 1] : '\0';
        switch (c) {
        case '|': return d == '|' ? (length = 2, Binary::Or) : Binary::None;
        case '&': return d == '&' ? (length = 2, Binary::And) : Binary::None;
        case '=': return d == '=' ? (length = 2, Binary::Eq) : Binary::None;
        case '!': return d == '=' ? (length = 2, Binary::Ne) : Binary::None;
        case '<': return d == '=' ? (length = 2, Binary::Le) : Binary::Lt;
        case '>': return d == '=' ? (length = 2, Binary::Ge) : Binary::Gt;
        case '+': return Binary::Add;
        case '-': return Binary::Sub;
        // '**' is a power and belongs to power(), so its first '*' must not pass as a product.
        case '*': return d == '*' ? Binary::None : Binary::Mul;
        case '/': return Binary::Div;
        default: return Binary::None;
        }
    }

    // Reads operators of at least the given level. In 1+2*3 the '+' (5) reads its right side with
    // binary(6), which takes 2*3 whole before Add is emitted.
    void binary(int min_precedence) {
        unary();
        for (;;) {
            skip();
            size_t length = 0;
            const Binary op = peek_operator(length);
            const int p = precedence(op);
            if (op == Binary::None || p < min_precedence) return;
            pos_ += length;
            // One level higher, so an equal operator ends the right side and the chain groups from
            // the left: 8-3-2 is (8-3)-2 = 3. It also bounds this recursion by the number of
            // levels, which is why no Nesting guard is needed here.
            binary(p + 1);
            emit(op_of(op));
        }
    }

    void unary() {
        skip();
        if (pos_ < s_.size() && (s_[pos_] == '-' || s_[pos_] == '+' || s_[pos_] == '!')) {
            const char sign = s_[pos_++];
            // A run of signs such as ----x recurses once per sign without passing ternary(), hence
            // a guard of its own.
            Nesting nesting(*this);
            unary();
            // The operand, including any power, is already emitted, so the sign applies to all of
            // it. A '+' emits nothing.
            if (sign == '-') emit(Op::Neg);
            if (sign == '!') emit(Op::Not);
            return;
        }
        power();
    }

    // Binds tighter than a sign on its left (-2^2 is -4) and takes one on its
    // right (2^-1); right-associative (2^3^2 is 2^9).
    void power() {
        primary();
        skip();
        size_t length = 0;
        if (pos_ < s_.size() && s_[pos_] == '^') {
            length = 1;
        } else if (pos_ + 1 < s_.size() && s_[pos_] == '*' && s_[pos_ + 1] == '*') {
            length = 2;
        } else {
            return;
        }
        pos_ += length;
        Nesting nesting(*this);
        // unary() admits a sign and leads back to power() for a further '^', which is what groups
        // the chain from the right. The guard above limits long chains.
        unary();
        emit(Op::Pow);
    }

    void primary() {
        skip();
        if (pos_ >= s_.size()) fail(pos_, "unexpected end of expression");
        const char c = s_[pos_];
        if (c == '(') {
            const size_t open = pos_++;
            // Parentheses leave no trace in the code; the order of emission already expresses
            // them.
            ternary();
            close(open);
            return;
        }
        if (starts_number(s_, pos_)) {
            const size_t start = pos_;
            pos_ = number_end(s_, pos_);
            const std::string token(s_.substr(start, pos_ - start));
            if (auto n = netlist::parse_number(token)) return emit_const(*n);
            fail(start, netlist::number_fault(token));
        }
        if (starts_name(c)) {
            const size_t start = pos_;
            pos_ = name_end(s_, pos_);
            const std::string_view name = s_.substr(start, pos_ - start);
            // Tested before parameters, so a name followed by '(' is a call even if a parameter
            // shares the name. Blanks in between are allowed.
            if (next_is('(')) return call(name, start);
            // The parameter's value is written into the code as a constant, so a later change of
            // the parameter needs a new compile().
            if (auto v = names_.parameter(name, at(start))) return emit_const(*v);
            // v, i, q, s, ddt and idt stay free as names of nets and parameters.
            if (const Function* f = find_function(name);
                f && (f->special == Special::None || f->special == Special::Fold))
                fail(start, "missing '(' after function " + quoted(name));
            // Parameters come first, so a user's own 'e' is not lost to the constant.
            if (same_word(name, "pi")) return emit_const(M_PI);
            if (same_word(name, "e")) return emit_const(M_E);
            // From here on a name can only come from the circuit, so 'time' too is refused where
            // the circuit cannot be read.
            if (!names_.reads_circuit()) fail(start, "unknown parameter " + quoted(name));
            Reference r;
            r.loc = at(start);
            if (same_word(name, "time")) {
                r.kind = Reference::Kind::Time;
            } else {
                r.kind = Reference::Kind::Name;
                r.name = names_.net(name);
            }
            return emit_reference(std::move(r));
        }
        unexpected();
    }

    // After a parenthesised part: its ')' or a clear fault.
    void close(size_t open) {
        // At the end of the text the fault is placed at the opening parenthesis; otherwise at the
        // token that stands where ')' should.
        skip();
        if (pos_ >= s_.size()) fail(open, "unclosed '('");
        if (s_[pos_] != ')') unexpected();
        ++pos_;
    }

    // A circuit name inside v(), i(), q() or s(): anything up to a blank, ',' or ')'.
    std::string circuit_name(const char* function) {
        skip();
        const size_t start = pos_;
        // Characters that are operators elsewhere belong to the name here, so v(a-b) reads one net
        // named a-b. A '(' ends the name as well, so v(a(b)) is refused by close() at the inner
        // parenthesis.
        while (pos_ < s_.size() && !is_blank(s_[pos_]) && s_[pos_] != ',' && s_[pos_] != ')' &&
               s_[pos_] != '(')
            ++pos_;
        if (pos_ == start) {
            if (pos_ >= s_.size()) fail(start, "unexpected end of expression");
            fail(start, std::string("expected a name in ") + function + "()");
        }
        return std::string(s_.substr(start, pos_ - start));
    }

    // Entered with pos_ on the '(', as next_is() left it in primary(); storage() and call() rely
    // on the same.
    void reader(const Function& f, size_t at_name) {
        if (!names_.reads_circuit())
            fail(at_name, std::string(f.name) +
                              "() reads the circuit, which only B, E, G, Q and S expressions "
                              "may: a parameter or element value is a constant");
        const size_t open = pos_++;
        Reference r;
        r.loc = at(at_name);
        const std::string first = circuit_name(f.name);
        switch (f.special) {
        case Special::Voltage:
            r.kind = Reference::Kind::Voltage;
            r.name = names_.net(first);
            // Only v() consumes a comma. Any comma still standing after the switch is one name too
            // many and is reported below.
            if (next_is(',')) {
                ++pos_;
                r.minus = names_.net(circuit_name(f.name));
            }
            break;
        case Special::Current:
            r.kind = Reference::Kind::Current;
            r.name = names_.element(first);
            break;
        case Special::Quantity:
            r.kind = Reference::Kind::Quantity;
            r.name = names_.net(first);
            break;
        default:
            r.kind = Reference::Kind::Signal;
            r.name = names_.net(first);
            break;
        }
        if (next_is(','))
            fail(pos_, std::string(f.name) + "() takes " +
                           (f.max_args == 2 ? "one or two names" : "one name"));
        close(open);
        emit_reference(std::move(r));
    }

    // ddt(x), idt(x [, initial]): x becomes a root of its own.
    void storage(const Function& f, size_t at_name) {
        if (!names_.reads_circuit())
            fail(at_name, std::string(f.name) +
                              "() works over time, which only B, E, G, Q and S expressions "
                              "may: a parameter or element value is a constant");
        const size_t open = pos_++;
        Storage st;
        st.integral = f.special == Special::Idt;
        // The index is taken before the root is appended, and code_ then directs everything
        // emitted for the argument there. The outer root receives a single Read instead.
        st.root = int(program_.roots.size());
        program_.roots.emplace_back();
        const int outer = code_;
        code_ = st.root;
        if (next_is(')')) fail(pos_, std::string(f.name) + "() needs an argument");
        ternary();
        if (st.integral && next_is(',')) {
            ++pos_;
            const size_t start = pos_;
            const size_t size = program_.references.size();
            // The initial value is compiled into a temporary root, to use the full grammar and the
            // folding, and removed again once its constant is taken.
            code_ = int(program_.roots.size());
            program_.roots.emplace_back();
            ternary();
            const std::vector<Instr> initial = program_.roots.back();
            program_.roots.pop_back();
            // The code alone does not settle it: with ddt(3) as initial value the last root holds
            // the single constant 3. The reference that ddt adds gives it away, and the same test
            // catches reads of the circuit.
            if (initial.size() != 1 || initial[0].op != Op::Const ||
                program_.references.size() != size)
                fail(start, "idt's initial value must be a constant (a number or parameters)");
            st.initial = initial[0].k;
        }
        code_ = outer;
        if (next_is(','))
            fail(pos_, std::string(f.name) + " takes " +
                           (st.integral ? "1 to 2 arguments" : "1 argument"));
        close(open);
        // Appended only after the argument is parsed, so inner storages come before outer ones. In
        // ddt(ddt(x)) the inner one is storage 0 with root 2, the outer one storage 1 with root 1.
        program_.storages.push_back(st);
        Reference r;
        r.kind = st.integral ? Reference::Kind::Integral : Reference::Kind::Derivative;
        r.storage = int(program_.storages.size() - 1);
        r.loc = at(at_name);
        emit_reference(std::move(r));
    }

    void call(std::string_view name, size_t at_name) {
        const Function* f = find_function(name);
        if (!f) fail(at_name, "unknown function " + quoted(name));
        if (f->special == Special::Voltage || f->special == Special::Current ||
            f->special == Special::Quantity || f->special == Special::Signal)
            return reader(*f, at_name);
        if (f->special == Special::Ddt || f->special == Special::Idt) return storage(*f, at_name);
        const size_t open = pos_++;
        int count = 0;
        if (!next_is(')')) {
            for (;;) {
                ternary();
                // Each argument after the first is combined at once: min(a, b, c) becomes a b Min
                // c Min, so the stack need not hold all arguments together.
                if (f->special == Special::Fold && count >= 1) emit(f->op);
                ++count;
                if (!next_is(',')) break;
                ++pos_;
            }
        }
        close(open);
        // Checked only after all arguments are read, so the message can give the number found. The
        // code emitted up to then is dropped with the parse.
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
        if (f->special != Special::Fold) emit(f->op);
    }

    // Corners numbered in code order, and the stack each root needs.
    void finish() {
        // Has to run after parsing: folding removes instructions until then, and numbers given
        // earlier could leave corners that no instruction owns.
        for (auto& root : program_.roots) {
            int depth = 0, deepest = 0;
            for (Instr& in : root) {
                const int n = corner_count(in.op);
                if (n > 0) {
                    in.index = int(program_.corners.size());
                    switch (in.op) {
                    case Op::Lt: program_.corners.push_back(Corner::Lt); break;
                    case Op::Le: program_.corners.push_back(Corner::Le); break;
                    case Op::Gt: program_.corners.push_back(Corner::Gt); break;
                    case Op::Ge: program_.corners.push_back(Corner::Ge); break;
                    case Op::Abs: program_.corners.push_back(Corner::Abs); break;
                    case Op::Sgn: program_.corners.push_back(Corner::Sgn); break;
                    case Op::Min: program_.corners.push_back(Corner::Min); break;
                    case Op::Max: program_.corners.push_back(Corner::Max); break;
                    default:
                        // Limit owns two neighbouring corners, the lower bound at index and the
                        // upper at index + 1; execute() relies on this order.
                        program_.corners.push_back(Corner::Below);
                        program_.corners.push_back(Corner::Above);
                        break;
                    }
                }
                // An operation pops its operands and pushes one result. For a b Add the depth runs
                // 1, 2, 1, so two entries are needed.
                depth += 1 - arity(in.op);
                deepest = std::max(deepest, depth);
            }
            program_.depth.push_back(deepest);
        }
    }

    std::string_view s_;
    SourceLoc loc_;
    const Names& names_;
    Program program_;
    int code_ = 0;  // the root being emitted
    size_t pos_ = 0;
    int depth_ = 0;
};

}  // namespace

// The state for a crossing value v, which for two operands is the first minus the second: 2 < 3
// gives v = -1 and so 1 for Lt. Abs yields 1 or -1, not 0, because execute() multiplies by it. On
// a tie Min and Max both take the first operand.
int8_t corner_state(Corner corner, double v) {
    switch (corner) {
    case Corner::Gt: return v > 0.0;
    case Corner::Ge: return v >= 0.0;
    case Corner::Lt: return v < 0.0;
    case Corner::Le: return v <= 0.0;
    case Corner::Abs: return v >= 0.0 ? 1 : -1;
    case Corner::Sgn: return int8_t((v > 0.0) - (v < 0.0));
    case Corner::Min: return v <= 0.0;
    case Corner::Max: return v >= 0.0;
    case Corner::Below: return v < 0.0;
    case Corner::Above: return v > 0.0;
    }
    return 0;
}

Program compile(std::string_view text, const SourceLoc& loc, const Names& names) {
    return Parser(text, loc, names).run();
}

// Scans the words without parsing, so faulty text is accepted. It lists names not followed by '(',
// repeats included, also those inside a reader: "2*gain+v(out)" gives gain and out. The results
// are views into text, which must outlive them.
std::vector<std::string_view> value_names(std::string_view text) {
    std::vector<std::string_view> names;
    size_t i = 0;
    while (i < text.size()) {
        // Numbers go first and whole, so that the letter in "1k" is not taken for a name.
        if (starts_number(text, i)) {
            i = number_end(text, i);
        } else if (starts_name(text[i])) {
            const size_t end = name_end(text, i);
            size_t after = end;
            while (after < text.size() && is_blank(text[after])) ++after;
            if (after == text.size() || text[after] != '(')
                names.push_back(text.substr(i, end - i));
            i = end;
        } else {
            ++i;
        }
    }
    return names;
}

// Only for a program without references: no leaves are passed, and a Read would index a null
// pointer. Corners follow their own values, as no state is held.
double Program::constant_value() const {
    Evaluator e(*this, 0);
    return e.value(0, nullptr, nullptr, nullptr);
}

Evaluator::Evaluator(const Program& program, int slots) : program_(&program), slots_(slots) {
    // At least one entry, so the result can always be read from the bottom of the stack. A depth
    // of 3 with 2 slots takes 3 * (2 + 1) = 9 doubles. Evaluations overwrite this one buffer, so
    // two must not run at once on the same Evaluator.
    int deepest = 1;
    for (int d : program.depth) deepest = std::max(deepest, d);
    stack_.assign(size_t(deepest) * size_t(slots + 1), 0.0);
}

// partials, if not null, needs room for one double per slot. crossings and held may be null; both
// are indexed by corner number across the whole program, and only the corners of this root are
// touched.
double Evaluator::run(int root, const Leaf* leaves, double* partials, double* crossings,
                      const int8_t* held) {
    return execute<true>(root, leaves, partials, crossings, held);
}

// Same result without the derivative work: an entry shrinks to a single double.
double Evaluator::value(int root, const Leaf* leaves, double* crossings, const int8_t* held) {
    return execute<false>(root, leaves, nullptr, crossings, held);
}

// Forward-mode differentiation: each stack entry is a value followed by its
// partials with respect to the slots. A corner's branch is chosen once, by
// the held state or by its crossing value, and value and partials follow it.
template <bool Partials>
double Evaluator::execute(int root, const Leaf* leaves, double* partials, double* crossings,
                          const int8_t* held) {
    const int n = Partials ? slots_ : 0;
    const size_t stride = size_t(n) + 1;
    double* const base = stack_.data();
    double* top = base;  // the next free entry
    const std::vector<Corner>& corners = program_->corners;
    auto branch = [&](int c, double v) -> int8_t {
        // The crossing value is stored even when the state is held, so the caller can see that a
        // frozen branch no longer matches its operands.
        if (crossings) crossings[c] = v;
        return held ? held[c] : corner_state(corners[size_t(c)], v);
    };
    // The top entry becomes f(x), its partials scaled by f'(x).
    auto chain = [&](double f, double g) {
        // Zero partials are left alone rather than multiplied: at sqrt(0) the slope is infinite,
        // and 0 times infinity would turn an unaffected slot into NaN.
        double* a = top - stride;
        a[0] = f;
        for (int k = 1; k <= n; ++k)
            if (a[k] != 0.0) a[k] *= g;
    };
    // For results that are flat between their jumps: all partials become zero.
    auto constant = [&](double f) {
        double* a = top - stride;
        a[0] = f;
        for (int k = 1; k <= n; ++k) a[k] = 0.0;
    };
    for (const Instr& in : program_->roots[size_t(root)]) {
        // The last operand and the one before it (only formed where they exist).
        const size_t used = size_t(top - base);
        double* a = used >= stride ? top - stride : base;
        double* b = used >= 2 * stride ? top - 2 * stride : base;
        switch (in.op) {
        case Op::Const:
            top[0] = in.k;
            for (int k = 1; k <= n; ++k) top[k] = 0.0;
            top += stride;
            break;
        case Op::Read: {
            const Leaf& l = leaves[in.index];
            top[0] = l.value;
            for (int k = 1; k <= n; ++k) top[k] = 0.0;
            // A negative slot means no dependence. Weights are added, so weights 1 and -1 on slots
            // 0 and 2 of three give the partials 1, 0, -1, and two weights on the same slot sum
            // up. A slot must be below the count given to the constructor.
            for (int s = 0; s < 2 && Partials; ++s)
                if (l.slot[s] >= 0) top[1 + l.slot[s]] += l.weight[s];
            top += stride;
            break;
        }
        case Op::Neg: chain(-a[0], -1.0); break;
        case Op::Not: constant(a[0] == 0 ? 1.0 : 0.0); break;
        case Op::Sqrt: {
            const double f = std::sqrt(a[0]);
            chain(f, 0.5 / f);
            break;
        }
        case Op::Exp: {
            const double f = std::exp(a[0]);
            chain(f, f);
            break;
        }
        case Op::Log: chain(std::log(a[0]), 1.0 / a[0]); break;
        case Op::Log10: chain(std::log10(a[0]), 1.0 / (a[0] * M_LN10)); break;
        case Op::Sin: chain(std::sin(a[0]), std::cos(a[0])); break;
        case Op::Cos: chain(std::cos(a[0]), -std::sin(a[0])); break;
        case Op::Tan: {
            const double c = std::cos(a[0]);
            chain(std::tan(a[0]), 1.0 / (c * c));
            break;
        }
        case Op::Asin: chain(std::asin(a[0]), 1.0 / std::sqrt(1.0 - a[0] * a[0])); break;
        case Op::Acos: chain(std::acos(a[0]), -1.0 / std::sqrt(1.0 - a[0] * a[0])); break;
        case Op::Atan: chain(std::atan(a[0]), 1.0 / (1.0 + a[0] * a[0])); break;
        case Op::Sinh: chain(std::sinh(a[0]), std::cosh(a[0])); break;
        case Op::Cosh: chain(std::cosh(a[0]), std::sinh(a[0])); break;
        case Op::Tanh: {
            const double f = std::tanh(a[0]);
            chain(f, 1.0 - f * f);
            break;
        }
        case Op::Abs: {
            // With a held state the branch is continued past its corner: state 1 at -0.1 gives
            // -0.1 with slope 1, not 0.1 with slope -1.
            const double s = branch(in.index, a[0]);
            chain(s * a[0], s);
            break;
        }
        case Op::Sgn: constant(branch(in.index, a[0])); break;
        case Op::Floor: constant(std::floor(a[0])); break;
        case Op::Ceil: constant(std::ceil(a[0])); break;
        case Op::Add:
            b[0] += a[0];
            for (int k = 1; k <= n; ++k) b[k] += a[k];
            top -= stride;
            break;
        case Op::Sub:
            b[0] -= a[0];
            for (int k = 1; k <= n; ++k) b[k] -= a[k];
            top -= stride;
            break;
        case Op::Mul:
            // The partials need the old b[0], so the value is multiplied last.
            for (int k = 1; k <= n; ++k) b[k] = b[k] * a[0] + b[0] * a[k];
            b[0] *= a[0];
            top -= stride;
            break;
        case Op::Div: {
            const double f = b[0] / a[0];
            // The quotient rule written with the quotient f: for 6/2 with both partials 1 it gives
            // (1 - 3*1)/2 = -1.
            for (int k = 1; k <= n; ++k) b[k] = (b[k] - f * a[k]) / a[0];
            b[0] = f;
            top -= stride;
            break;
        }
        case Op::Pow: {
            const double u = b[0], v = a[0], f = std::pow(u, v);
            // Skips the extra pow and log when only the value is wanted. With exponent 0 the slope
            // in u is set to 0 directly, as 0 * pow(0, -1) would be NaN. For 2^3 the slopes are
            // 3*4 = 12 in u and 8*ln 2, about 5.55, in v.
            if (n > 0) {
                // d(u^v) = v u^(v-1) du + u^v ln(u) dv; each term only where it moves.
                const double gu = v == 0.0 ? 0.0 : v * std::pow(u, v - 1.0);
                // The logarithm is real only for a positive base; otherwise the exponent's
                // partials contribute nothing.
                const double gv = u > 0.0 ? f * std::log(u) : 0.0;
                for (int k = 1; k <= n; ++k)
                    b[k] = (b[k] != 0.0 ? gu * b[k] : 0.0) + (a[k] != 0.0 ? gv * a[k] : 0.0);
            }
            b[0] = f;
            top -= stride;
            break;
        }
        case Op::Atan2: {
            const double y = b[0], x = a[0], r2 = x * x + y * y;
            for (int k = 1; k <= n; ++k) b[k] = (x * b[k] - y * a[k]) / r2;
            b[0] = std::atan2(y, x);
            top -= stride;
            break;
        }
        case Op::Eq:
        case Op::Ne:
        case Op::And:
        case Op::Or: {
            // The operands are copied first, because after the pop constant() writes its result
            // over the left one.
            const double args[2] = {b[0], a[0]};
            top -= stride;
            constant(fold(in.op, args));
            break;
        }
        case Op::Lt:
        case Op::Le:
        case Op::Gt:
        case Op::Ge: {
            // The difference serves as the crossing value, so its sign change marks where the
            // comparison flips.
            const double v = b[0] - a[0];
            top -= stride;
            constant(branch(in.index, v) ? 1.0 : 0.0);
            break;
        }
        case Op::Min:
        case Op::Max: {
            // The state says whether the first operand is the one taken.
            const bool first = branch(in.index, b[0] - a[0]) != 0;
            // Value and partials move together. For min(2, 5) the crossing value is -3, the first
            // operand is taken and already lies in place.
            if (!first) std::memcpy(b, a, stride * sizeof(double));
            top -= stride;
            break;
        }
        case Op::Select: {
            double* c = top - 3 * stride;
            // The condition's entry is replaced by the chosen one, so its own partials do not
            // reach the result.
            std::memcpy(c, c[0] != 0 ? b : a, stride * sizeof(double));
            top -= 2 * stride;
            break;
        }
        case Op::Limit: {
            double* x = top - 3 * stride;  // x, lo (b), hi (a)
            // Both corners are evaluated before either is used, so both crossing values are
            // recorded each time. limit(7, 0, 5) gives 7 and 2: not below, but above, so x becomes
            // the upper bound 5 with that bound's partials.
            const bool below = branch(in.index, x[0] - b[0]) != 0;
            const bool above = branch(in.index + 1, x[0] - a[0]) != 0;
            if (below) {
                std::memcpy(x, b, stride * sizeof(double));
            } else if (above) {
                std::memcpy(x, a, stride * sizeof(double));
            }
            top -= 2 * stride;
            break;
        }
        }
    }
    // The code of a root leaves one entry, at the bottom: its value, then its partials.
    if (Partials && partials) std::memcpy(partials, base + 1, size_t(n) * sizeof(double));
    return base[0];
}

}  // namespace sc::expr
