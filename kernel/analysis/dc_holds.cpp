// What the operating point does when the forced values of the storage
// elements leave its Jacobian singular. A capacitor may force its voltage
// and an inductor its current there, so a node reached only through forced
// currents (the star point of an RL load) or open capacitors has no DC path:
// its value is arbitrary and the transient determines it, so it is held by a
// small conductance for the operating point only. Forced values that
// disagree with each other or with a source have no operating point at all:
// that circuit is refused with the element and the generic to change.
#include <fmt/format.h>
#include <algorithm>
#include <cmath>

#include "simulator.h"
#include "solver/dc_structure.h"
#include "solver/pattern.h"

namespace sc {

namespace {

// Small beside any real path to ground, large enough to pivot on (the
// warning says 1 nS).
constexpr double hold_conductance = 1e-9;

// A unit's generic pair "use_X" (boolean) and "X": what it forces at the
// operating point when use_X is true.
struct ForcingGeneric {
    std::string value_name, switch_name, unit_symbol;
    bool on = false;
    std::string value_text;
};

bool forcing_generic(const Context& ctx, ForcingGeneric& out) {
    if (!ctx.library) return false;
    const UnitInterface& iface = ctx.library->interface();
    for (const auto& g : iface.generics) {
        if (g.value_type != ValueType::Boolean || g.name.rfind("use_", 0) != 0) continue;
        const GenericInfo* value = iface.generic(g.name.substr(4));
        if (!value || value->value_type != ValueType::Real) continue;
        out.value_name = value->name;
        out.switch_name = g.name;
        out.unit_symbol = value->unit_symbol;
        std::string on = g.has_default ? g.default_text : "true";
        out.value_text = value->has_default ? value->default_text : "0";
        for (const auto& [name, text] : ctx.generics) {
            if (name == g.name) on = text;
            if (name == value->name) out.value_text = text;
        }
        std::transform(on.begin(), on.end(), on.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        out.on = on == "true" || on == "1";
        return true;
    }
    return false;
}

// A C or L line sets its forced start with ic=, not with the unit's
// generics: the advice must name what that line can say.
bool written_as_letter(const Instance& in) {
    const size_t dot = in.element.rfind('.');
    const char letter = in.element.empty() ? 0 : in.element[dot == std::string::npos ? 0 : dot + 1];
    return letter == 'C' || letter == 'c' || letter == 'L' || letter == 'l';
}

std::string number(double v) {
    if (std::fabs(v) < 1e-12) v = 0.0;
    return fmt::format("{:.6g}", v);
}

}  // namespace

std::string Simulator::held_current() const {
    double worst = 0.0;
    const Node* at = nullptr;
    for (int c : sys_.held) {
        const double i = std::fabs(hold_conductance * sys_.x[size_t(c)]);
        if (i > worst) {
            worst = i;
            at = sys_.unknowns[size_t(c)];
        }
    }
    // A free node's hold carries nothing; one that carries current was
    // needed by forced currents that do not balance.
    if (!at || worst <= 1e3 * options.abstol) return {};
    // At the first element on the node that says where it stands.
    std::string where;
    for (const auto& in : circuit.instances) {
        const bool on = std::any_of(in.nodes.begin(), in.nodes.end(), [at](vhdl_node h) {
            return reinterpret_cast<const Node*>(h) == at;
        });
        if (on && in.context && !in.context->where.empty()) {
            where = in.context->where + ": ";
            break;
        }
    }
    return where +
           fmt::format(
               "the forced currents into {} do not balance at the operating point ({} A would have "
               "no path there): give the inductors or current sources there matching values, or "
               "the inductors use_i0=false",
               at->name(), number(worst));
}

void Simulator::apply_holds(int eval_flags) {
    for (size_t k = 0; k < sys_.held.size(); ++k) {
        const Node* u = sys_.unknowns[size_t(sys_.held[k])];
        if (eval_flags & eval_jacobian) sys_.values[size_t(sys_.held_slots[k])] -= hold_conductance;
        sys_.f[size_t(u->row)] -= hold_conductance * sys_.x[size_t(u->index)];
    }
    // An unknown that only a redundant equation could fix (the current of a
    // capacitor forced to its source's voltage) is pinned to zero there.
    for (size_t k = 0; k < sys_.coupled.size(); ++k) {
        if (eval_flags & eval_jacobian) sys_.values[size_t(sys_.coupled_slots[k])] += 1.0;
        sys_.f[size_t(sys_.coupled[k].first)] += sys_.x[size_t(sys_.coupled[k].second)];
    }
}

bool Simulator::hold_free_unknowns(OpResult& result) {
    op_structure_checked_ = true;
    const int n = int(sys_.unknowns.size());
    // Read the structure where the products of unknowns in the entries look
    // like the solution's: at the point gmin on every terminal reaches, if
    // it reaches one.
    const std::vector<double> start = sys_.x;
    if (!newton_.solve(*this, newton_settings(options.max_iterations, 1e-9)).converged)
        sys_.x = start;
    sys_.gmin = 0.0;
    load_system(eval_residual | eval_jacobian);
    const dc::SparseView a{n, &sys_.matrix.column_starts(), &sys_.matrix.row_indices(),
                           sys_.values.data()};
    std::vector<int> terminal_row(size_t(n), -1);
    for (const Node* u : sys_.unknowns) {
        if (u->kind == NodeKind::Terminal) terminal_row[size_t(u->index)] = u->row;
    }
    dc::Plan plan = dc::plan(a, sys_.f, sys_.x, terminal_row, options.reltol, options.restol);
    if (plan.contradiction) {
        result.refused = true;
        result.converged = false;
        result.kind = SolveFailure::Contradiction;
        result.failure = contradiction(plan.rows, plan.columns);
        return false;
    }
    if (plan.held.empty() && plan.coupled.empty()) {
        // Regular in structure, singular in value: nodes joined to each
        // other (a resistor between two forced inductors) with no path to
        // ground. The factorization names a column where the pivot vanishes:
        // hold that terminal and factor again. Whether the held nodes were
        // really free is checked on the solution (held_current).
        std::vector<double> trial = sys_.values;
        for (int round = 0; round < n && !sys_.matrix.factor(trial.data()); ++round) {
            const int c = sys_.matrix.singular_column();
            if (c < 0 || c >= n || terminal_row[size_t(c)] < 0 ||
                std::find(plan.held.begin(), plan.held.end(), c) != plan.held.end()) {
                plan.held.clear();
                break;
            }
            plan.held.push_back(c);
            trial[size_t(sys_.matrix.position(terminal_row[size_t(c)], c))] -= hold_conductance;
        }
        sys_.matrix.invalidate();
        if (plan.held.empty()) return false;
    }
    sys_.held = std::move(plan.held);
    sys_.coupled = std::move(plan.coupled);
    PatternBuilder(circuit, sys_).build();

    std::string nodes, others;
    for (int c : sys_.held) nodes += (nodes.empty() ? "" : ", ") + sys_.unknowns[size_t(c)]->name();
    for (const auto& rc : sys_.coupled)
        others += (others.empty() ? "" : ", ") + sys_.unknowns[size_t(rc.second)]->name();
    Diagnostic d;
    d.severity = Severity::Warning;
    d.kind = DiagnosticKind::Convergence;
    if (!nodes.empty()) {
        d.message = fmt::format(
            "no DC path at the operating point to {} (forced currents or open capacitors "
            "only): held by 1 nS to ground for the operating point alone, the transient "
            "runs without it",
            nodes);
    }
    if (!others.empty()) {
        d.message +=
            fmt::format("{}{} not fixed by the forced values at the operating point: taken as 0",
                        d.message.empty() ? "" : "; ", others);
    }
    hold_warning_ = std::move(d);
    return true;
}

// Names the first element whose forced value the other surplus rows
// contradict, what it forces, who holds it otherwise and what to change.
std::string Simulator::contradiction(const std::vector<int>& rows,
                                     const std::vector<int>& columns) {
    const int n = int(sys_.unknowns.size());
    std::vector<char> in_rows(size_t(sys_.n_rows), 0);
    for (int r : rows) in_rows[size_t(r)] = 1;
    const auto& starts = sys_.matrix.column_starts();
    const auto& row_index = sys_.matrix.row_indices();
    // Row r's linear part at a point: sum of J[r][c] * x[c].
    auto row_dot = [&](int r, const std::vector<double>& x) {
        double sum = 0.0;
        for (int c : columns) {
            for (int k = starts[size_t(c)]; k < starts[size_t(c) + 1]; ++k) {
                if (row_index[size_t(k)] == r) sum += sys_.values[size_t(k)] * x[size_t(c)];
            }
        }
        return sum;
    };
    auto instance_row = [&](const Instance& in) {
        for (vhdl_node h : in.rows) {
            const Node* r = reinterpret_cast<const Node*>(h);
            if (r->index >= 0 && r->index < sys_.n_rows && in_rows[size_t(r->index)])
                return r->index;
        }
        return -1;
    };
    auto where = [](const Instance& in) {
        return in.context && !in.context->where.empty() ? in.context->where + ": " : std::string();
    };
    // The element to blame: a model whose generics force a value, or one
    // with such generics switched off.
    const Instance* blamed = nullptr;
    ForcingGeneric forcing;
    for (int pass = 0; pass < 2 && !blamed; ++pass) {
        for (const auto& in : circuit.instances) {
            if (in.builtin || !in.context || instance_row(in) < 0) continue;
            ForcingGeneric g;
            if (forcing_generic(*in.context, g) && (g.on || pass == 1)) {
                blamed = &in;
                forcing = g;
                break;
            }
        }
    }
    // Who else: a source or element with a surplus row, or a current source
    // into a node whose balance is one.
    auto other_than = [&](const Instance* not_this) -> const Instance* {
        for (const auto& in : circuit.instances) {
            if (&in != not_this && instance_row(in) >= 0 && in.builtin_letter != 'Q') return &in;
        }
        for (const auto& in : circuit.instances) {
            if (in.builtin_letter != 'I') continue;
            for (vhdl_node h : in.nodes) {
                const Node* t = reinterpret_cast<const Node*>(h);
                if (t->kind == NodeKind::Terminal && in_rows[size_t(t->row)]) return &in;
            }
        }
        return nullptr;
    };
    // A row that fixes only currents (no terminal in it) holds a current.
    auto holds_current = [&](int row) {
        for (int c : columns) {
            for (int k = starts[size_t(c)]; k < starts[size_t(c) + 1]; ++k) {
                if (row_index[size_t(k)] == row && sys_.values[size_t(k)] != 0.0 &&
                    sys_.unknowns[size_t(c)]->kind == NodeKind::Terminal)
                    return false;
            }
        }
        return true;
    };
    auto describe = [&](const Instance& in, int row) {
        if (in.builtin_letter == 'V') {
            return fmt::format("{} holds its terminals at {} V", in.element,
                               number(row_dot(row, sys_.x) - sys_.f[size_t(row)]));
        }
        if (in.builtin_letter == 'I') {
            return fmt::format("{} drives {} A through it", in.element,
                               number(builtin_current(in)));
        }
        ForcingGeneric g;
        if (in.context && forcing_generic(*in.context, g) && g.on) {
            return fmt::format("{} forces {} = {} {}", in.element, g.value_name,
                               number(row_dot(row, sys_.x) - sys_.f[size_t(row)]), g.unit_symbol);
        }
        if (row >= 0) {
            return fmt::format(
                "{} holds its {} at {} {}", in.element, holds_current(row) ? "current" : "voltage",
                number(row_dot(row, sys_.x) - sys_.f[size_t(row)]), holds_current(row) ? "A" : "V");
        }
        return fmt::format("{} holds it otherwise", in.element);
    };
    // A node whose balance is among the rows: where a DC path would help.
    std::string node;
    for (int r : rows) {
        if (sys_.row_nodes[size_t(r)]->kind == NodeKind::Terminal) {
            node = sys_.row_nodes[size_t(r)]->name();
            break;
        }
    }

    if (!blamed || !forcing.on) {
        const Instance* first = blamed ? blamed : other_than(nullptr);
        const Instance* second = first ? other_than(first) : nullptr;
        if (!first || !second) {
            std::string names;
            for (int r : rows) names += (names.empty() ? "" : ", ") + row_name(r);
            return fmt::format("the operating point has no solution: {} contradict each other",
                               names);
        }
        std::string change = "change one of them";
        if (blamed) {
            change = written_as_letter(*blamed)
                         ? fmt::format("give {} an ic=", blamed->element)
                         : fmt::format("give {} {}=true", blamed->element, forcing.switch_name);
            if (!node.empty()) change += fmt::format(", or node {} a DC path", node);
        }
        return fmt::format("{}{} at the operating point{}, but {}: {}", where(*first),
                           describe(*first, instance_row(*first)),
                           !blamed ? std::string()
                           : written_as_letter(*blamed)
                               ? std::string(" (no ic=)")
                               : fmt::format(" ({} false)", forcing.switch_name),
                           describe(*second, instance_row(*second)), change);
    }
    const int row = instance_row(*blamed);
    const double forced = row_dot(row, sys_.x) - sys_.f[size_t(row)];
    // What the other surplus rows alone make of the blamed element's row.
    std::vector<int> rest;
    for (int r : rows) {
        if (r != row) rest.push_back(r);
    }
    const dc::SparseView a{n, &starts, &row_index, sys_.values.data()};
    const dc::Fit fit = dc::fit(a, sys_.f, rest, columns, 1e-9);
    bool known = fit.consistent;
    std::vector<double> solved = sys_.x;
    for (size_t j = 0; j < columns.size(); ++j) {
        solved[size_t(columns[j])] += fit.dx[j];
        for (int k = starts[size_t(columns[j])]; k < starts[size_t(columns[j]) + 1]; ++k) {
            if (row_index[size_t(k)] == row && sys_.values[size_t(k)] != 0.0 && !fit.determined[j])
                known = false;
        }
    }
    const Instance* other = other_than(blamed);
    int other_row = -1;
    if (other) other_row = instance_row(*other);
    const std::string held_by =
        other ? describe(*other, other_row) : std::string("the circuit holds it otherwise");
    // A C or L line's forced start is its ic=, an X line's the unit's generics.
    const bool letter = written_as_letter(*blamed);
    const std::string value_name = letter ? std::string("ic") : forcing.value_name;
    std::string change =
        letter ? fmt::format("drop ic= from {}", blamed->element)
               : fmt::format("give {} {}=false", blamed->element, forcing.switch_name);
    if (known) change += fmt::format(", or {}={}", value_name, number(row_dot(row, solved)));
    return fmt::format(
        "{}{} forces {} = {} {} at the operating point{}, but {}: {}", where(*blamed),
        blamed->element, value_name, number(forced), forcing.unit_symbol,
        letter ? std::string() : " (" + forcing.switch_name + " true)", held_by, change);
}

}  // namespace sc
