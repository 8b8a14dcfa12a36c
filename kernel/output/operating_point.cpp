/*
 * Turns the simulator's present solution into two lists, first the top-level unknowns, then the
 * instances that have a current or branch value. It reads values through the simulator and solves
 * nothing itself.
 */
#include "output/operating_point.h"

#include <fmt/format.h>

#include "output/probes.h"
#include "simulator.h"

namespace sc::output {

OpTable operating_point_table(Simulator& sim) {
    OpTable table;
    for (const auto* n : sim.unknowns()) {
        if (!n->top_level) continue;
        const auto kind = n->kind == NodeKind::Terminal ? TraceKind::Voltage : TraceKind::Quantity;
        table.nodes.push_back({n->name(), sim.value(n), unit_of(sim, *n), kind});
    }
    for (auto& in : sim.circuit.instances) {
        double v = 0.0;
        if (in.builtin) {
            // A quantity source's value is its quantity's, in the nodes already.
            if (in.builtin_letter == 'Q') continue;
            table.branches.push_back({fmt::format("i({})", in.element), sim.builtin_current(in),
                                      "A", TraceKind::Current});
        } else if (in.record.descriptor && in.record.descriptor->name && sim.branch_value(in, v)) {
            table.branches.push_back({fmt::format("{}({})", in.record.descriptor->name, in.element),
                                      v, "V", TraceKind::Voltage});
        }
    }
    return table;
}

}  // namespace sc::output
