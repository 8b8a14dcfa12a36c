/*
 * Registers an instance once, however many meters ask for it, and lists the rows whose residual is
 * read around its evaluation.
 */
#include "solver/power_meters.h"

#include <algorithm>

namespace sc {

size_t PowerMeters::watch(Instance& in) {
    if (in.watched >= 0) return size_t(in.watched);
    Entry e;
    e.instance = &in;
    e.kept_state.reserve(in.state_trial.size());
    auto take = [&e](const Node* n) {
        if (!n || n->kind != NodeKind::Terminal || n->row < 0) return;
        // Two pins on one net share a balance row, whose change already holds both currents;
        // listing it twice would double its power.
        if (std::find(e.terminals.begin(), e.terminals.end(), n) != e.terminals.end()) return;
        e.terminals.push_back(n);
        e.rows.push_back(n->row);
    };
    for (vhdl_node h : in.nodes) take(reinterpret_cast<const Node*>(h));
    // A unit may also write a terminal's balance it reached through a
    // declaration only.
    for (const Contribution& c : in.declared) take(c.row);
    e.current.assign(e.terminals.size(), 0.0);
    entries_.push_back(std::move(e));
    in.watched = int(entries_.size() - 1);
    return size_t(in.watched);
}

}  // namespace sc
