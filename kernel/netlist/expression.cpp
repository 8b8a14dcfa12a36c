/*
 * Adapts the netlist reader's name lookup to the shared expression compiler, so that braces
 * holding constants follow the same grammar as circuit expressions.
 */
#include "netlist/expression.h"

#include "expr/program.h"

namespace sc::netlist::detail {

namespace {

// The constant context of the one expression grammar: parameters by name.
class Constants final : public expr::Names {
public:
    explicit Constants(const NameValues& names) : names_(names) {}
    std::optional<double> parameter(std::string_view name, const SourceLoc& loc) const override {
        return names_.value(name, loc);
    }

private:
    const NameValues& names_;
};

}  // namespace

double evaluate_expression(std::string_view text, const SourceLoc& loc, const NameValues& names) {
    // The temporary Constants lives until the whole statement ends, so it outlasts both compiling
    // and evaluating.
    return expr::compile(text, loc, Constants(names)).constant_value();
}

std::vector<std::string_view> expression_names(std::string_view text) {
    return expr::value_names(text);
}

}  // namespace sc::netlist::detail
