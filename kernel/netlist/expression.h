// Arithmetic in braces: {vll*sqrt(2/3)}. Private to the reader.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "expr/program.h"
#include "netlist/netlist.h"

namespace sc::netlist::detail {

// Where an expression finds the values of the names it uses.
class NameValues {
public:
    // The number `name` stands for, or nullopt when there is no such name. May
    // throw NetlistError at `loc`, for a name whose value is not a number.
    virtual std::optional<double> value(std::string_view name, const SourceLoc& loc) const = 0;

protected:
    ~NameValues() = default;
};

// Deeper nesting than this is refused, so that no input can exhaust the stack.
constexpr int max_expression_depth = expr::max_depth;

// Evaluates `text`, the inside of a pair of braces. `loc` is where text[0]
// stands; errors name the column of the offending token. Names not known to
// `names` fall back to the constants pi and e. The result may be inf or nan:
// only the caller knows whether it needs a finite number.
SC_ENGINE_API double evaluate_expression(std::string_view text, const SourceLoc& loc,
                                         const NameValues& names);

// The names `text` refers to as values (not function names), in order, with
// repeats, for ordering parameters before evaluating them. Malformed text is
// scanned as far as it goes; evaluation reports its faults.
SC_ENGINE_API std::vector<std::string_view> expression_names(std::string_view text);

}  // namespace sc::netlist::detail
