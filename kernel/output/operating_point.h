// The operating point as a table: what amsim prints and writes after .op.
#pragma once

#include <string>
#include <vector>

#include "engine_api.h"
#include "output/writer.h"

namespace sc {
class Simulator;
}

namespace sc::output {

struct OpEntry {
    std::string name;  // "out", "i(R1)", "v(Xthy)"
    double value = 0.0;
    std::string unit;  // "V", "A", "" for a quantity without one
    TraceKind kind = TraceKind::Quantity;
};

struct OpTable {
    std::vector<OpEntry> nodes;     // every top-level net and quantity
    std::vector<OpEntry> branches;  // built-ins' currents, model instances' branch values
};

// The table of the present solution (after run_op).
SC_ENGINE_API OpTable operating_point_table(Simulator& sim);

}  // namespace sc::output
