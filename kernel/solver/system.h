// The assembled equations of one circuit: its unknowns and rows, the
// solution and residual vectors and the sparse Jacobian. The models write
// into it through the C operations; Newton and the analyses read it.
#pragma once

#include <string>
#include <vector>

#include "circuit/circuit.h"
#include "solver/klu_matrix.h"

namespace sc {

struct System {
    std::vector<Node*> unknowns;
    std::vector<Node*> row_nodes;  // row index -> terminal or Row node
    int n_rows = 0;
    // One slot past the end of each: writes to ground and constants land there.
    std::vector<double> x, f, dx;
    std::vector<double> x_dc;  // the accepted operating point
    std::vector<double> values, constant_values;
    std::vector<int> gmin_slots;  // the diagonal of every terminal
    KluMatrix matrix;
    // The absolute part of each unknown's step tolerance, by its kind.
    std::vector<double> step_tolerance;
    // What the homotopies vary: a conductance to ground on every terminal,
    // and the scale of every independent source.
    double gmin = 0.0;
    double source_factor = 1.0;
    // Where the operating point's forced values leave unknowns free: a
    // conductance to ground on the `held` terminals, and a unit entry at each
    // `coupled` (row, column). Assembled only while `holding`.
    std::vector<int> held, held_slots;
    std::vector<std::pair<int, int>> coupled;
    std::vector<int> coupled_slots;
    bool holding = false;

    size_t size() const { return unknowns.size(); }
    // "current balance of out", or an equation row's own name.
    std::string row_name(int row) const {
        if (row < 0 || row >= int(row_nodes.size())) return "?";
        const Node* r = row_nodes[size_t(row)];
        return r->kind == NodeKind::Terminal ? "current balance of " + r->name() : r->name();
    }
    // The name of unknown `column`, "?" when out of range.
    std::string unknown_name(int column) const {
        return column >= 0 && column < int(unknowns.size()) ? unknowns[size_t(column)]->name()
                                                            : std::string("?");
    }
};

}  // namespace sc
