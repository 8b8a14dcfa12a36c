// Subcircuits through the kernel: flattened names reach the probes.
#include <gtest/gtest.h>

#include <cmath>

#include "netlist/netlist.h"
#include "output/probes.h"
#include "simulator.h"

namespace {

// Checks subcircuit expansion in two ways: an operating point against hand-computed divider
// voltages, and a transient in which a bridge used twice through .subckt must match the same
// twelve diodes written out flat. For the transient, run() parses a deck, loads and finalizes a
// simulator, then hands Waves to run_tran, which records the chosen nets at each accepted point.
// Both the simulator and the node pointers Waves holds are local to run(), so only the copied rows
// leave it.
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
    // sample() gets a bare pointer, so the size assertion above must pass before this three-value
    // buffer is used.
    std::vector<double> v(3);
    probes.sample(sim, v.data());
    // Xa's bottom leg sees Xb's two 1k in series: 2k || 1k = 2/3 k.
    const double mid = 8.0 * (2.0 / 3.0) / (1.0 + 2.0 / 3.0);
    // The values follow the order in .probe: mid is 3.2 V, Xb halves it to 1.6 V at b, and
    // X1.Xa.R1 carries 4.8 V / 1k = 4.8 mA.
    EXPECT_NEAR(v[0], mid, 1e-9);
    EXPECT_NEAR(v[1], mid / 2.0, 1e-9);
    EXPECT_NEAR(v[2], (8.0 - mid) / 1e3, 1e-12);
    // Nets inside a subcircuit are not top-level outputs by default.
    for (const auto& p : sc::output::ProbeSet::defaults(sim).analog) {
        EXPECT_EQ(p.info.name.find('.'), std::string::npos) << p.info.name;
    }
}

// Every accepted point's values of the named nets.
struct Waves : sc::TranObserver {
    sc::Simulator* sim = nullptr;
    std::vector<const sc::Node*> nodes;
    std::vector<std::vector<double>> rows;
    void point(double t) override {
        // Column 0 is the time; net j of the list lands in column j + 1.
        std::vector<double> row{t};
        for (const auto* n : nodes) row.push_back(sim->value(n));
        rows.push_back(std::move(row));
    }
};

std::vector<std::vector<double>> run(const std::string& text,
                                     const std::vector<std::string>& nets) {
    const auto nl = sc::netlist::parse_netlist(text, "bridge.cir");
    sc::Simulator sim;
    sim.load(nl);
    sim.finalize();
    Waves w;
    w.sim = &sim;
    for (const auto& n : nets) w.nodes.push_back(sim.circuit.find_node(n));
    // The deck's first analysis must be its .tran with both arguments, here 20u and 40m.
    sc::TranSettings s{nl.analyses[0].args[0], nl.analyses[0].args[1], 0.0, 0.0};
    // A fatal ASSERT needs a void function, so a failed run is recorded here and its rows are
    // still returned.
    EXPECT_TRUE(sim.run_tran(s, &w).completed);
    return w.rows;
}

TEST(Subcircuits, BridgeTwiceAsASubcircuitGivesTheFlatWaveforms) {
    const std::string sources =
        "* two bridges\n"
        "Va a 0 SIN(0 326.6 50 0 0 0)\nVb b 0 SIN(0 326.6 50 0 0 -120)\nVc c 0 SIN(0 326.6 50 0 0 "
        "120)\n";
    // The first word goes to the diode's p pin and the second to its m pin.
    const std::string diodes[] = {"a p", "b p", "c p", "m a", "m b", "m c"};
    std::string bridge = ".subckt bridge a b c p m\n";
    for (int k = 0; k < 6; ++k) {
        const auto sp = diodes[k].find(' ');
        bridge += "Xd" + std::to_string(k + 1) + " stdparts.d(equiv) p=" + diodes[k].substr(0, sp) +
                  " m=" + diodes[k].substr(sp + 1) + "\n";
    }
    bridge += ".ends\n";
    const std::string loads =
        "R1 p1 m1 20\nRg1 m1 0 1meg\nR2 p2 m2 40\nRg2 m2 0 1meg\n.tran 20u 40m\n.end\n";
    const std::string hier =
        sources + bridge + "X1 a b c p1 m1 bridge\nX2 a b c p2 m2 bridge\n" + loads;
    std::string flat = sources;
    for (const char* inst : {"X1", "X2"}) {
        const std::string p = std::string("p") + inst[1], m = std::string("m") + inst[1];
        for (int k = 0; k < 6; ++k) {
            std::string ends = diodes[k];
            // Only the bridge's outputs are renamed, since a, b and c are the same nets outside:
            // for X2, "m a" becomes X2.Xd4 with p=m2 m=a.
            auto map = [&](const std::string& n) { return n == "p" ? p : n == "m" ? m : n; };
            const auto sp = ends.find(' ');
            flat += std::string(inst) + ".Xd" + std::to_string(k + 1) +
                    " stdparts.d(equiv) p=" + map(ends.substr(0, sp)) +
                    " m=" + map(ends.substr(sp + 1)) + "\n";
        }
    }
    flat += loads;
    const std::vector<std::string> nets = {"p1", "m1", "p2", "m2"};
    const auto a = run(hier, nets);
    const auto b = run(flat, nets);
    ASSERT_GT(a.size(), 100u);
    // The loop indexes b by a's size, so unequal step counts must stop the test here.
    ASSERT_EQ(a.size(), b.size());
    for (size_t k = 0; k < a.size(); ++k) {
        for (size_t j = 0; j < a[k].size(); ++j) {
            EXPECT_NEAR(a[k][j], b[k][j], 1e-9 * (1.0 + std::fabs(b[k][j])))
                << "point " << k << " column " << j;
        }
    }
    // And it rectifies: the mean DC voltage over the last period is near 1.35 x 400 V less two
    // drops.
    double sum = 0.0, span = 0.0;
    for (size_t k = 1; k < a.size(); ++k) {
        // Skips the first 50 Hz period; dividing by the summed span allows for an interval that
        // straddles 20 ms.
        if (a[k][0] < 20e-3) continue;
        const double dt = a[k][0] - a[k - 1][0];
        sum += 0.5 * dt * ((a[k][1] - a[k][2]) + (a[k - 1][1] - a[k - 1][2]));
        span += dt;
    }
    // A 326.6 V phase peak is 400 V line-to-line RMS, so the target is 540 - 1.6 = 538.4 V, within
    // 5.4 V.
    EXPECT_NEAR(sum / span, 1.35 * 400.0 - 2 * 0.8, 0.01 * 540.0);
}

}  // namespace
