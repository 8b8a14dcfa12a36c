// Tolerance functions in .param values, gauss(nominal, tol[, sigmas]) and
// uniform(nominal, tol), and the sweep lines a single run skips. Private to
// the reader and the sweep plan.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "netlist/lexer.h"
#include "netlist/netlist.h"

namespace sc::netlist::detail {

// .step, .mc, .meas and .measure (the command in lower case): read by
// read_sweep_plan, nothing to a single run.
bool is_sweep_command(std::string_view command);

struct ToleranceCall {
    enum class Kind { Gauss, Uniform };
    Kind kind = Kind::Gauss;
    size_t begin = 0, end = 0;                    // the call, from its name to past its ')'
    std::vector<std::pair<size_t, size_t>> args;  // each argument, [first, last), blanks trimmed
};

// The calls at the outer level of `text`, the inside of a pair of braces, in
// order; calls inside their arguments are found by scanning those. `loc` is
// where text[0] stands. Throws NetlistError for a call without its ')' or
// with the wrong number of arguments.
std::vector<ToleranceCall> tolerance_calls(std::string_view text, const SourceLoc& loc);

// Where text[offset] stands, given where text[0] does.
SourceLoc advance(const SourceLoc& loc, size_t offset);

// A tolerance argument may end in '%': "5%" is read as (5)/100.
std::string percent_as_fraction(std::string_view argument);

// Replaces every tolerance call of a {value} by its nominal value in
// parentheses: one run of the netlist is the nominal circuit. Other tokens
// are left alone.
void nominal_tolerances(Token& value, const std::string& file);

}  // namespace sc::netlist::detail
