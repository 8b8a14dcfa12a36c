// The operating-point table the engine gives amsim: the top-level nodes with
// their units, then each built-in's current and each model instance's
// branch value. 10 V over 3 ohm, an ammeter and 2 ohm with a voltmeter across.
#include <gtest/gtest.h>

#include "netlist/netlist.h"
#include "output/operating_point.h"
#include "simulator.h"

namespace {

using sc::output::TraceKind;

TEST(OperatingPointTable, NodesThenBranchesWithTheirUnits) {
    const auto nl = sc::netlist::parse_netlist(
        "* meters\nV1 a 0 DC 10\nR1 a b 3\nXam stdparts.am i=i p=b m=c\nR2 c 0 2\n"
        "Xvm stdparts.vm v=v p=c m=0\nQk k DC 5\n.op\n",
        "m.cir");
    sc::Simulator sim;
    sim.load(nl);
    sim.finalize();
    ASSERT_TRUE(sim.run_op().converged);
    const auto table = sc::output::operating_point_table(sim);
    const struct {
        const char* name;
        double value;
        const char* unit;
        TraceKind kind;
    } nodes[] = {{"a", 10, "V", TraceKind::Voltage}, {"b", 4, "V", TraceKind::Voltage},
                 {"i", 2, "A", TraceKind::Quantity}, {"c", 4, "V", TraceKind::Voltage},
                 {"v", 4, "V", TraceKind::Quantity}, {"k", 5, "", TraceKind::Quantity}},
      branches[] = {{"i(V1)", -2, "A", TraceKind::Current},
                    {"i(R1)", 2, "A", TraceKind::Current},
                    {"v(Xam)", 0, "V", TraceKind::Voltage},
                    {"i(R2)", 2, "A", TraceKind::Current},
                    {"vg(Xvm)", 4, "V", TraceKind::Voltage}};
    auto expect = [](const std::vector<sc::output::OpEntry>& got, const auto& want) {
        ASSERT_EQ(got.size(), std::size(want));
        for (size_t k = 0; k < got.size(); ++k) {
            SCOPED_TRACE(want[k].name);
            EXPECT_EQ(got[k].name, want[k].name);
            EXPECT_NEAR(got[k].value, want[k].value, 1e-9);
            EXPECT_EQ(got[k].unit, want[k].unit);
            EXPECT_EQ(got[k].kind, want[k].kind);
        }
    };
    // The quantity source's value is its quantity's, among the nodes: it is no branch.
    expect(table.nodes, nodes);
    expect(table.branches, branches);
}

}  // namespace
