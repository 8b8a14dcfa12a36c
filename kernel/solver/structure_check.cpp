#include "solver/structure_check.h"

#include <fmt/format.h>
#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <vector>

#include "loader/library.h"
#include "netlist/netlist.h"

namespace sc {

// "file:line:col" of the first instance that uses `node`, when it has one.
void StructureCheck::fail_at(const Node* node, const std::string& message) const {
    for (const auto& in : circuit_.instances) {
        const std::string where = in.context ? in.context->where : std::string();
        const auto uses = [node](vhdl_node h) { return reinterpret_cast<const Node*>(h) == node; };
        if (where.empty() || std::none_of(in.nodes.begin(), in.nodes.end(), uses)) continue;
        const size_t col = where.rfind(':');
        const size_t line =
            col == std::string::npos || col == 0 ? std::string::npos : where.rfind(':', col - 1);
        if (line == std::string::npos) break;
        throw netlist::NetlistError({where.substr(0, line), std::atoi(where.c_str() + line + 1),
                                     std::atoi(where.c_str() + col + 1)},
                                    message);
    }
    throw Error(message);
}

void StructureCheck::verify() const {
    const int n = int(sys_.unknowns.size());
    // A quantity that nothing defines leaves the system short of an equation.
    for (auto* u : sys_.unknowns) {
        if (u->kind == NodeKind::Quantity && !u->driven) {
            fail_at(u,
                    fmt::format(
                        "quantity {} has no equation (drive it with a Q source or an output port)",
                        u->name()));
        }
    }
    if (sys_.n_rows != n) {
        throw Error(fmt::format("the circuit has {} unknowns but {} equations", n, sys_.n_rows));
    }
    // A circuit that never names ground floats as a whole; the entries alone
    // may still link it to ground through a gate or a meter's quantity, and
    // the matrix would then fail only once the run is under way.
    if (!circuit_.ground_named) {
        for (auto* u : sys_.unknowns) {
            if (u->kind == NodeKind::Terminal && u->top_level)
                fail_at(u, fmt::format("no element connects to ground: tie one net of the circuit "
                                       "to 0 (terminal {} floats with everything it reaches)",
                                       u->name()));
        }
    }
    // Terminals must reach ground through the entries of the equations.
    // Vertices: unknowns, then equation rows, then ground.
    std::vector<int> parent(size_t(n + sys_.n_rows + 1));
    std::iota(parent.begin(), parent.end(), 0);
    auto find = [&](int a) {
        while (parent[size_t(a)] != a) a = parent[size_t(a)] = parent[size_t(parent[size_t(a)])];
        return a;
    };
    auto unite = [&](int a, int b) { parent[size_t(find(a))] = find(b); };
    const int ground = n + sys_.n_rows;
    auto vertex_of_row = [&](const Node* r) {
        if (r->kind == NodeKind::Terminal) return r->index;
        if (r->kind == NodeKind::Row) return n + r->index;
        return ground;
    };
    auto vertex_of_column = [&](const Node* c) {
        if (c->kind == NodeKind::Terminal || c->kind == NodeKind::Quantity) return c->index;
        return ground;
    };
    std::vector<char> row_used(size_t(sys_.n_rows), 0), column_used(size_t(n), 0);
    for (const auto& in : circuit_.instances) {
        for (const auto& c : in.declared) {
            if (!c.row || !c.column) continue;
            unite(vertex_of_row(c.row), vertex_of_column(c.column));
            const int r = c.row->kind == NodeKind::Row ? c.row->index : c.row->row;
            if (r >= 0) row_used[size_t(r)] = 1;
            if (c.column->index >= 0 && c.column->kind != NodeKind::Row)
                column_used[size_t(c.column->index)] = 1;
        }
    }
    for (auto* u : sys_.unknowns) {
        if (u->kind == NodeKind::Terminal &&
            (!row_used[size_t(u->row)] || find(u->index) != find(ground))) {
            fail_at(u, fmt::format("terminal {} is floating (no path to ground)", u->name()));
        }
        if (!column_used[size_t(u->index)]) {
            fail_at(
                u, fmt::format("{} {} appears in no equation",
                               u->kind == NodeKind::Terminal ? "terminal" : "quantity", u->name()));
        }
    }
    for (int r = 0; r < sys_.n_rows; ++r) {
        if (!row_used[size_t(r)])
            throw Error(fmt::format("equation {} is empty", sys_.row_name(r)));
    }
}

}  // namespace sc
