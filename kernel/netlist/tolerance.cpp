/*
 * Finds gauss(...) and uniform(...) calls in the inside of a braced value and can replace each by
 * its first argument. tolerance_calls() makes one scan from left to right and reports the outer
 * calls as offsets into the text it was given; nominal_text() copies what lies between them and
 * calls itself on each first argument, which is how nested calls are reached. Since offsets count
 * from the start of the scanned piece, every step inwards also moves the location with advance(),
 * so that errors point at the right column.
 */
#include "netlist/tolerance.h"

#include "netlist/expression.h"
#include "text.h"

namespace sc::netlist::detail {

namespace {

using text::in_name;
using text::same_word;
using text::starts_name;

// Narrows offsets and copies nothing. A blank range ends with first == last, which
// tolerance_calls() takes as an empty argument.
std::pair<size_t, size_t> trimmed(std::string_view text, size_t first, size_t last) {
    while (first < last && is_blank(text[first])) ++first;
    while (last > first && is_blank(text[last - 1])) --last;
    return {first, last};
}

}  // namespace

bool is_sweep_command(std::string_view command) {
    return command == ".step" || command == ".mc" || command == ".meas" || command == ".measure";
}

SourceLoc advance(const SourceLoc& loc, size_t offset) {
    SourceLoc at = loc;
    // A column of 0 stays 0: adding an offset to it would make up a position.
    if (at.column > 0) at.column += int(offset);
    return at;
}

std::vector<ToleranceCall> tolerance_calls(std::string_view text, const SourceLoc& loc) {
    std::vector<ToleranceCall> calls;
    size_t i = 0;
    while (i < text.size()) {
        // A name begins only where no name character or '.' stands before it, so neither
        // "mygauss(" nor "x.gauss(" is taken for a call.
        if (!starts_name(text[i]) || (i > 0 && (in_name(text[i - 1]) || text[i - 1] == '.'))) {
            ++i;
            continue;
        }
        const size_t begin = i;
        while (i < text.size() && in_name(text[i])) ++i;
        const std::string_view name = text.substr(begin, i - begin);
        const bool gauss = same_word(name, "gauss");
        // The scan goes on right after the name, so a call inside another function, as in
        // max(gauss(1,2),3), is still found.
        if (!gauss && !same_word(name, "uniform")) continue;
        size_t open = i;
        while (open < text.size() && is_blank(text[open])) ++open;
        if (open == text.size() || text[open] != '(') continue;  // a parameter of that name

        ToleranceCall call;
        call.kind = gauss ? ToleranceCall::Kind::Gauss : ToleranceCall::Kind::Uniform;
        call.begin = begin;
        // Depth 1 is the call's own level: gauss(max(1,2),5%) splits into "max(1,2)" and "5%", as
        // the inner comma stands at depth 2.
        int depth = 0;
        size_t arg_start = open + 1;
        size_t k = open;
        for (; k < text.size(); ++k) {
            if (text[k] == '(') {
                ++depth;
            } else if (text[k] == ')') {
                if (--depth == 0) break;
            } else if (text[k] == ',' && depth == 1) {
                call.args.push_back(trimmed(text, arg_start, k));
                arg_start = k + 1;
            }
        }
        if (k == text.size())
            throw NetlistError(advance(loc, begin), "missing ')' after " + std::string(name) + "(");
        // No comma follows the last argument, so it is added here; "gauss()" thus has one empty
        // argument, refused below.
        call.args.push_back(trimmed(text, arg_start, k));
        call.end = k + 1;
        const size_t most = gauss ? 3 : 2;
        bool empty = false;
        for (const auto& [first, last] : call.args) empty = empty || first == last;
        if (call.args.size() < 2 || call.args.size() > most || empty)
            throw NetlistError(advance(loc, begin),
                               gauss ? "gauss takes (nominal, tolerance[, sigmas])"
                                     : "uniform takes (nominal, tolerance)");
        // Going on past the ')' keeps the calls in order and apart, as nominal_text() needs for
        // its copying.
        i = call.end;
        calls.push_back(std::move(call));
    }
    return calls;
}

std::string percent_as_fraction(std::string_view argument) {
    if (argument.empty() || argument.back() != '%') return std::string(argument);
    // The parentheses make the percent cover the whole argument: "2+3%" becomes (2+3)/100.
    return "(" + std::string(argument.substr(0, argument.size() - 1)) + ")/100";
}

namespace {

std::string nominal_text(std::string_view text, const SourceLoc& loc, int depth) {
    if (depth > max_expression_depth)
        throw NetlistError(
            loc, "tolerance calls nested deeper than " + std::to_string(max_expression_depth));
    const std::vector<ToleranceCall> calls = tolerance_calls(text, loc);
    if (calls.empty()) return std::string(text);
    std::string out;
    size_t pos = 0;
    for (const ToleranceCall& call : calls) {
        // args[0] exists, since tolerance_calls() throws for fewer than two arguments. The
        // parentheses put around it keep its value whole: 2*gauss(1+1,5%) becomes 2*(1+1).
        const auto [first, last] = call.args[0];
        out += text.substr(pos, call.begin - pos);
        out += "(" +
               nominal_text(text.substr(first, last - first), advance(loc, first), depth + 1) + ")";
        pos = call.end;
    }
    out += text.substr(pos);
    return out;
}

}  // namespace

void nominal_tolerances(Token& value, const std::string& file) {
    // Two characters at least, or the size() - 2 below would wrap around.
    if (value.kind != Token::Kind::Brace || value.text.size() < 2) return;
    const std::string_view inside = std::string_view(value.text).substr(1, value.text.size() - 2);
    const SourceLoc loc{file, value.line, value.column > 0 ? value.column + 1 : 0};
    value.text = "{" + nominal_text(inside, loc, 0) + "}";
}

}  // namespace sc::netlist::detail
