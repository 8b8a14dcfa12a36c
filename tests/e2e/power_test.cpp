// p(X), the power into an element or unit instance, through the kernel:
// against v^2/R, v*i and the power balance of whole circuits, at the
// operating point and at every accepted time point.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "netlist/netlist.h"
#include "output/probes.h"
#include "simulator.h"

namespace {

std::string example_text(const std::string& name) {
    std::ifstream in(std::string(AMS_SOURCE_DIR) + "/examples/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The probes' values at every accepted point, time first.
struct Recorder : sc::TranObserver {
    sc::Simulator* sim = nullptr;
    const sc::output::ProbeSet* probes = nullptr;
    std::vector<std::vector<double>> rows;
    void point(double t) override {
        std::vector<double> row(probes->analog.size() + 1);
        row[0] = t;
        probes->sample(*sim, row.data() + 1);
        rows.push_back(std::move(row));
    }
};

struct Metered {
    sc::netlist::Netlist nl;
    std::unique_ptr<sc::Simulator> sim = std::make_unique<sc::Simulator>();
    sc::output::ProbeSet probes;
    explicit Metered(const std::string& text) : nl(sc::netlist::parse_netlist(text, "power.cir")) {
        sim->load(nl);
        sim->finalize();
        probes = sc::output::ProbeSet::from_netlist(*sim, nl.probes);
    }
    std::vector<double> op() {
        EXPECT_TRUE(sim->run_op().converged);
        std::vector<double> v(probes.analog.size());
        probes.sample(*sim, v.data());
        return v;
    }
    std::vector<std::vector<double>> tran(double tstep, double tstop) {
        Recorder r;
        r.sim = sim.get();
        r.probes = &probes;
        sc::TranSettings s{tstep, tstop, 0.0, 0.0};
        EXPECT_TRUE(sim->run_tran(s, &r).completed);
        return r.rows;
    }
};

TEST(Power, ResistorSourceAndDiodeAtTheOperatingPoint) {
    Metered run(
        "* a diode fed through 2 ohm\n"
        "V1 in 0 10\nR1 in a 2\nXd stdparts.d p=a m=0\n"
        ".probe v(in) v(a) i(V1) p(R1) p(V1) p(Xd) P(xd)\n.op\n.end\n");
    const auto v = run.op();
    const double vin = v[0], va = v[1], iv = v[2], pr = v[3], pv = v[4], pd = v[5];
    const double i = (vin - va) / 2.0;  // through R1 into the diode
    ASSERT_GT(i, 1.0);
    EXPECT_NEAR(pr, (vin - va) * (vin - va) / 2.0, 1e-12 * pr);
    // The source delivers: the power into it is negative, v times the
    // current from its + node through it.
    EXPECT_LT(pv, 0.0);
    EXPECT_NEAR(pv, vin * iv, 1e-12 * std::fabs(pv));
    EXPECT_NEAR(pd, va * i, 1e-9 * pd);
    EXPECT_EQ(v[6], pd);  // names regardless of case
    EXPECT_NEAR(pr + pv + pd, 0.0, 1e-9 * std::fabs(pv));
}

// An assembly's power is what enters at its ports: the sum over its parts,
// whose internal node carries no net power in or out.
TEST(Power, SubcircuitIsTheSumOfItsParts) {
    Metered run(
        ".subckt pair in out\nR1 in mid 1k\nR2 mid out 3k\n.ends\n"
        "V1 a 0 8\nX1 a b pair\nR3 b 0 4k\n"
        ".probe p(X1) p(X1.R1) p(X1.R2) p(R3) p(V1)\n.op\n.end\n");
    const auto v = run.op();
    const double i = 8.0 / 8e3;
    EXPECT_NEAR(v[0], 4e3 * i * i, 1e-12);
    EXPECT_NEAR(v[1], 1e3 * i * i, 1e-12);
    EXPECT_NEAR(v[2], 3e3 * i * i, 1e-12);
    EXPECT_NEAR(v[3], 4e3 * i * i, 1e-12);
    EXPECT_NEAR(v[4], -8.0 * i, 1e-12);
}

// A charging capacitor takes v*i, peaking at a quarter of V^2/R; the three
// elements' powers add up to zero at every accepted point.
TEST(Power, CapacitorChargingTakesTheResistorsCurrentTimesItsVoltage) {
    Metered run(
        "* RC charge\nV1 in 0 1\nR1 in a 1k\nC1 a 0 1u ic=0\n"
        ".probe v(a) p(C1) p(R1) p(V1)\n.tran 10u 5m\n.end\n");
    const auto rows = run.tran(10e-6, 5e-3);
    ASSERT_GT(rows.size(), 100u);
    double largest = 0.0;
    for (const auto& r : rows) {
        const double va = r[1], i = (1.0 - va) / 1e3;
        largest = std::max(largest, r[2]);
        EXPECT_NEAR(r[2], va * i, 1e-9) << "t=" << r[0];
        EXPECT_NEAR(r[3], (1.0 - va) * i, 1e-12) << "t=" << r[0];
        EXPECT_NEAR(r[2] + r[3] + r[4], 0.0, 1e-9) << "t=" << r[0];
    }
    // v(1-v)/R peaks at v = 1/2: 0.25 mW.
    EXPECT_NEAR(largest, 0.25e-3, 1e-6);
}

// The chopper: every element's power adds up to zero at every point, and
// the energy the inductor took is its 1/2 L i^2 at the end.
TEST(Power, ChopperBalancesAtEveryPointAndTheInductorStoresHalfLISquared) {
    std::string text = example_text("chopper.cir");
    text.replace(text.find(".probe"), std::string(".probe").size(),
                 ".probe p(Vdc) p(Xs) p(Xf) p(Rl) p(Xl) i(Rl)\n*");
    Metered run(text);
    const auto rows = run.tran(1e-6, 5e-3);
    ASSERT_GT(rows.size(), 1000u);
    double energy = 0.0, delivered = 0.0;
    for (size_t k = 0; k < rows.size(); ++k) {
        const auto& r = rows[k];
        delivered = std::max(delivered, -r[1]);
        EXPECT_NEAR(r[1] + r[2] + r[3] + r[4] + r[5], 0.0, 1e-6 * std::fabs(r[1]) + 1e-9)
            << "t=" << r[0];
        if (k > 0) energy += (r[0] - rows[k - 1][0]) * (r[5] + rows[k - 1][5]) / 2.0;
    }
    ASSERT_GT(delivered, 100.0);
    const double i = rows.back()[6];
    EXPECT_NEAR(energy, 0.5 * 10e-3 * i * i, 1e-3 * 0.5 * 10e-3 * i * i);
}

// Metering evaluates the metered units once more at each point: their
// state and the step control must come out as if nothing had looked.
TEST(Power, MeteringLeavesTheRunAsItWas) {
    const std::string plain = example_text("chopper.cir");
    std::string metered = plain;
    metered.replace(metered.find(".probe"), std::string(".probe").size(),
                    ".probe p(Xs) p(Xf) p(Xl) v(ctrl) v(sw) i(Rl)\n*");
    Metered a(plain), b(metered);
    const auto ra = a.tran(1e-6, 5e-3), rb = b.tran(1e-6, 5e-3);
    ASSERT_EQ(ra.size(), rb.size());
    for (size_t k = 0; k < ra.size(); ++k) {
        ASSERT_EQ(ra[k][0], rb[k][0]) << k;
        for (size_t j = 1; j < ra[k].size(); ++j) ASSERT_EQ(ra[k][j], rb[k][j + 3]) << k;
    }
    EXPECT_EQ(a.sim->stats.newton_iterations, b.sim->stats.newton_iterations);
}

TEST(Power, NamesWhatItCannotFind) {
    const auto nl =
        sc::netlist::parse_netlist("V1 a 0 1\nR1 a 0 1\n.probe p(R9)\n.op\n.end\n", "bad.cir");
    sc::Simulator sim;
    sim.load(nl);
    sim.finalize();
    try {
        sc::output::ProbeSet::from_netlist(sim, nl.probes);
        FAIL() << "p(R9) was accepted";
    } catch (const sc::netlist::NetlistError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "bad.cir:3:8: unknown probe 'p(R9)': no element or unit instance named R9");
    }
}

}  // namespace
