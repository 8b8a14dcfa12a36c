// Small-signal analysis through the kernel and the c model.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "netlist/netlist.h"
#include "simulator.h"

namespace {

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
    settings.fstart = settings.fstop = corner;
    const auto r = sim.run_ac(settings, &s);
    ASSERT_TRUE(r.completed) << r.failure;
    ASSERT_EQ(s.f.size(), 1u);
    EXPECT_NEAR(std::hypot(s.re[0], s.im[0]), 1.0 / std::sqrt(2.0), 1e-6);
    EXPECT_NEAR(std::atan2(s.im[0], s.re[0]) * 180.0 / M_PI, -45.0, 1e-6);
}

TEST(SmallSignal, DecadeSweepFollowsTheTransferFunction) {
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
        EXPECT_NEAR(s.re[k], h.real(), 1e-9) << s.f[k];
        EXPECT_NEAR(s.im[k], h.imag(), 1e-9) << s.f[k];
    }
}

}  // namespace
