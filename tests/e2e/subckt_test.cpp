// Subcircuits through the kernel: flattened names reach the probes.
#include <gtest/gtest.h>

#include "netlist/netlist.h"
#include "output/probes.h"
#include "simulator.h"

namespace {

TEST(Subcircuits, NestedNodeProbedByItsHierarchicalName) {
    const auto nl = sc::netlist::parse_netlist(
        "* nested dividers\n"
        ".subckt half in out\nR1 in out 1k\nR2 out 0 1k\n.ends\n"
        ".subckt quarter in out\nXa in mid half\nXb mid out half\n.ends\n"
        "V1 a 0 8\nX1 a b quarter\n.probe v(X1.mid) v(b) i(X1.Xa.R1)\n.op\n.end\n",
        "nested.cir");
    sc::Simulator sim;
    sim.load(nl);
    ASSERT_TRUE(sim.initial_point().converged);
    const auto probes = sc::output::ProbeSet::from_netlist(sim, nl.probes);
    ASSERT_EQ(probes.analog.size(), 3u);
    std::vector<double> v(3);
    probes.sample(sim, v.data());
    // Xa's bottom leg sees Xb's two 1k in series: 2k || 1k = 2/3 k.
    const double mid = 8.0 * (2.0 / 3.0) / (1.0 + 2.0 / 3.0);
    EXPECT_NEAR(v[0], mid, 1e-9);
    EXPECT_NEAR(v[1], mid / 2.0, 1e-9);
    EXPECT_NEAR(v[2], (8.0 - mid) / 1e3, 1e-12);
    // Nets inside a subcircuit are not top-level outputs by default.
    for (const auto& p : sc::output::ProbeSet::defaults(sim).analog) {
        EXPECT_EQ(p.info.name.find('.'), std::string::npos) << p.info.name;
    }
}

}  // namespace
