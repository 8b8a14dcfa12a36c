/*
 * Turns the instances' declared (row, column) pairs into compressed columns, then walks the same
 * declarations again to look up where each one landed. The slots are indices into the pattern just
 * set, so they are looked up only after it is accepted, and each slot list is cleared and refilled
 * on every build.
 */
#include "solver/pattern.h"

#include <fmt/format.h>
#include <algorithm>
#include <utility>
#include <vector>

#include "loader/library.h"

namespace sc {

namespace {

// A terminal's balance row is numbered apart from its index as an unknown; a quantity has no row,
// so it gives -1 like a null node.
int row_of(const Node* r) {
    if (!r) return -1;
    if (r->kind == NodeKind::Row) return r->index;
    if (r->kind == NodeKind::Terminal) return r->row;
    return -1;
}

int column_of(const Node* c) {
    if (!c) return -1;
    return (c->kind == NodeKind::Terminal || c->kind == NodeKind::Quantity) ? c->index : -1;
}

}  // namespace

void PatternBuilder::build() {
    const int n = int(sys_.unknowns.size());
    std::vector<std::pair<int, int>> entries;  // (column, row)
    for (const auto& in : circuit_.instances) {
        for (const auto& c : in.declared) {
            const int r = row_of(c.row), col = column_of(c.column);
            if (r >= 0 && col >= 0) entries.emplace_back(col, r);
        }
    }
    // Diagonal of every terminal, for gmin.
    for (auto* u : sys_.unknowns) {
        if (u->kind == NodeKind::Terminal) entries.emplace_back(u->index, u->row);
    }
    for (const auto& [r, c] : sys_.coupled) entries.emplace_back(c, r);
    // Ordering by column, then row, is what lets the rows be appended column by column; merged
    // duplicates make instances that write the same position share one slot.
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    std::vector<int> starts(size_t(n) + 1, 0), rows;
    rows.reserve(entries.size());
    for (const auto& e : entries) {
        ++starts[size_t(e.first) + 1];
        rows.push_back(e.second);
    }
    // Running sums turn counts into offsets: columns with 2, 0 and 1 entries hold 0, 2, 0, 1 here
    // and become 0, 2, 2, 3.
    for (int c = 0; c < n; ++c) starts[size_t(c) + 1] += starts[size_t(c)];
    if (!sys_.matrix.set_pattern(n, std::move(starts), std::move(rows))) {
        throw Error(fmt::format("the circuit's equations cannot be set up for solving: {}",
                                sys_.matrix.failure_message()));
    }
    const int nnz = sys_.matrix.nonzeros();
    const int trash = nnz;  // entries on ground or constants land here
    sys_.values.assign(size_t(nnz) + 1, 0.0);
    sys_.constant_values.assign(size_t(nnz) + 1, 0.0);
    for (auto& in : circuit_.instances) {
        in.variable_slots.clear();
        for (const auto& c : in.declared) {
            const int r = row_of(c.row), col = column_of(c.column);
            const int slot = (r >= 0 && col >= 0) ? sys_.matrix.position(r, col) : trash;
            if (c.constant) {
                sys_.constant_values[size_t(slot)] += c.value;
            } else {
                in.variable_slots.push_back(slot);
            }
        }
    }
    // Constants declared on ground were summed into this slot too, and belong to no equation.
    sys_.constant_values[size_t(trash)] = 0.0;
    sys_.gmin_slots.clear();
    for (auto* u : sys_.unknowns) {
        if (u->kind == NodeKind::Terminal)
            sys_.gmin_slots.push_back(sys_.matrix.position(u->row, u->index));
    }
    sys_.coupled_slots.clear();
    for (const auto& [r, c] : sys_.coupled)
        sys_.coupled_slots.push_back(sys_.matrix.position(r, c));
    sys_.held_slots.clear();
    for (int c : sys_.held)
        sys_.held_slots.push_back(sys_.matrix.position(sys_.unknowns[size_t(c)]->row, c));
}

}  // namespace sc
