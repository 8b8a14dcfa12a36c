// Small-signal analysis through the kernel and the c model.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <fstream>

#include "amsim_run.h"
#include "netlist/netlist.h"
#include "simulator.h"

namespace {

// Records the complex value of one node at each frequency the analysis reports; entry k of the
// three vectors belongs to the same point. Both pointers must be set before run_ac, since point()
// reads through them, and the node is looked up after the netlist is loaded.
struct Sampler : sc::AcObserver {
    sc::Simulator* sim = nullptr;
    const sc::Node* out = nullptr;
    std::vector<double> f, re, im;
    void point(double frequency) override {
        double r, i;
        sim->complex_value(out, r, i);
        f.push_back(frequency);
        re.push_back(r);
        im.push_back(i);
    }
};

TEST(SmallSignal, RcLowPassAtItsCorner) {
    // With R = 1k and C = 1u, RC is 1e-3 s and the corner lies near 159.15 Hz.
    const double corner = 1.0 / (2.0 * M_PI * 1e3 * 1e-6);
    const auto nl = sc::netlist::parse_netlist(
        "* rc\nV1 in 0 DC 0 AC 1\nR1 in out 1k\nQc cval DC 1u\n"
        "Xc stdparts.c c=cval p=out m=0 use_v0=false\n.end\n",
        "ac.cir");
    sc::Simulator sim;
    sim.load(nl);
    Sampler s;
    s.sim = &sim;
    s.out = sim.circuit.find_node("out");
    sc::AcSettings settings;
    settings.sweep = "lin";
    settings.points = 1;
    // Equal ends with one linear point leave a single frequency to solve.
    settings.fstart = settings.fstop = corner;
    const auto r = sim.run_ac(settings, &s);
    ASSERT_TRUE(r.completed) << r.failure;
    ASSERT_EQ(s.f.size(), 1u);
    // At the corner wRC = 1, so H = 1 / (1 + j) = 0.5 - 0.5j: magnitude 0.7071, phase -45 degrees.
    // The source has magnitude 1 and no phase, so the output equals H itself.
    EXPECT_NEAR(std::hypot(s.re[0], s.im[0]), 1.0 / std::sqrt(2.0), 1e-6);
    EXPECT_NEAR(std::atan2(s.im[0], s.re[0]) * 180.0 / M_PI, -45.0, 1e-6);
}

TEST(SmallSignal, DecadeSweepFollowsTheTransferFunction) {
    // The DC value of 2 must leave no trace in the results: the expected values use only the AC
    // magnitude and phase.
    const auto nl = sc::netlist::parse_netlist(
        "* rc\nV1 in 0 DC 2 AC 1 30\nR1 in out 1k\nQc cval DC 1u\n"
        "Xc stdparts.c c=cval p=out m=0 use_v0=false\n.end\n",
        "ac.cir");
    sc::Simulator sim;
    sim.load(nl);
    Sampler s;
    s.sim = &sim;
    s.out = sim.circuit.find_node("out");
    sc::AcSettings settings;
    settings.sweep = "dec";
    settings.points = 5;
    settings.fstart = 1.0;
    settings.fstop = 1e5;
    ASSERT_TRUE(sim.run_ac(settings, &s).completed);
    EXPECT_EQ(s.f.size(), 26u);  // 5 per decade over 5 decades, both ends
    for (size_t k = 0; k < s.f.size(); ++k) {
        // The source's 30 degrees carry through H = 1 / (1 + j w R C).
        const std::complex<double> h =
            std::polar(1.0, M_PI / 6.0) / std::complex<double>(1.0, 2.0 * M_PI * s.f[k] * 1e-3);
        // The tolerance is absolute. At 1e5 Hz wRC is about 628 and the magnitude about 1.6e-3,
        // still far above it.
        EXPECT_NEAR(s.re[k], h.real(), 1e-9) << s.f[k];
        EXPECT_NEAR(s.im[k], h.imag(), 1e-9) << s.f[k];
    }
}

// The AC table as a CSV reader sees it: a differential probe's name holds
// a comma, so it is quoted and every row has as many fields as the header.
// Across the capacitor of the RC: v(in,out) = jwRC / (1 + jwRC).
TEST(SmallSignal, CsvQuotesDifferentialProbes) {
    const std::string dir = amsim_run::fresh_folder("ac_csv");
    std::ofstream(dir + "/rc.cir") << "* rc\nV1 in 0 DC 0 AC 1\nR1 in out 1k\nQc cval DC 1u\n"
                                      "Xc stdparts.c c=cval p=out m=0 use_v0=false\n"
                                      ".ac dec 4 10 10k\n.probe v(in,out) v(out)\n.end\n";
    const auto r = amsim_run::run("rc.cir --format csv -q", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = amsim_run::lines_of(amsim_run::read_text(dir + "/rc.ac.csv"));
    // A header and 13 points: 4 per decade over the 3 decades from 10 Hz to 10 kHz, plus the
    // closing end.
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(
        lines[0],
        "frequency,\"mag(v(in,out))\",\"phase_deg(v(in,out))\",mag(v(out)),phase_deg(v(out))");
    const auto header = amsim_run::csv_fields(lines[0]);
    for (size_t k = 1; k < lines.size(); ++k) {
        const auto fields = amsim_run::csv_fields(lines[k]);
        ASSERT_EQ(fields.size(), header.size()) << lines[k];
        const double wrc = 2 * M_PI * std::stod(fields[0]) * 1e-3;
        const std::complex<double> across =
            std::complex<double>(0, wrc) / (1.0 + std::complex<double>(0, wrc));
        // At 10 Hz, for example, wRC is 0.0628, giving a magnitude near 0.0627 and a phase near
        // 86.4 degrees.
        EXPECT_NEAR(std::stod(fields[1]), std::abs(across), 1e-9) << lines[k];
        EXPECT_NEAR(std::stod(fields[2]), std::arg(across) * 180 / M_PI, 1e-6) << lines[k];
        EXPECT_NEAR(std::stod(fields[3]), std::abs(1.0 / (1.0 + std::complex<double>(0, wrc))),
                    1e-9);
    }
}

}  // namespace
