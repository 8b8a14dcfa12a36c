// Behavioural and controlled sources through the kernel, against closed
// forms: operating points, small-signal responses, ddt and idt under each
// integration method, and the instants at which conditions switch.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <vector>

#include "netlist/netlist.h"
#include "simulator.h"

namespace {

double op_value(const std::string& text, const std::string& node) {
    sc::Simulator sim;
    sim.load(sc::netlist::parse_netlist(text, "b.cir"));
    const sc::OpResult r = sim.run_op();
    EXPECT_TRUE(r.converged) << r.failure;
    const sc::Node* n = sim.circuit.find_node(node);
    EXPECT_NE(n, nullptr) << node;
    return n ? sim.value(n) : NAN;
}

TEST(ControlledSources, OperatingPointsFollowTheirGains) {
    struct Case {
        const char* what;
        const char* netlist;
        const char* node;
        double expected;
    };
    // i(V1) is the current from V1's + end through it: -v/R where V1 feeds R.
    const Case cases[] = {
        {"E: gain times the control voltage", "V1 in 0 2\nR0 in 0 1k\nE1 out 0 in 0 -3.5\n", "out",
         -7.0},
        {"E: a differential control pair", "V1 a 0 2\nV2 b 0 0.5\nR0 a b 1k\nE1 out 0 a b 4\n",
         "out", 6.0},
        {"E: value={expr}", "V1 a 0 2\nR0 a 0 1k\nE1 out 0 value={v(a)*v(a)+1}\n", "out", 5.0},
        {"G: current from n+ through it to n-",
         "V1 in 0 2\nR0 in 0 1k\nG1 0 out in 0 1m\n"
         "Rl out 0 2k\n",
         "out", 4.0},
        {"F: through a V source's current", "V1 in 0 3\nR1 in 0 1k\nF1 0 out V1 -2\nRl out 0 1k\n",
         "out", 6.0},
        {"F: through a resistor's current", "V1 in 0 3\nR1 in 0 1k\nF1 0 out R1 2\nRl out 0 1k\n",
         "out", 6.0},
        {"H: transresistance", "V1 in 0 3\nR1 in 0 1k\nH1 out 0 V1 500\n", "out", -1.5},
        {"H: through an E source's current",
         "V1 in 0 1\nE1 a 0 in 0 2\nR1 a 0 1k\nH1 out 0 E1 1k\n", "out", -2.0},
        {"B V=: a nonlinear law", "V1 in 0 2\nR0 in 0 1k\nB1 out 0 V={v(in)^2/2 + 1}\n", "out",
         3.0},
        // (1 - v)/1k = 1m v^2: v = (sqrt(5) - 1)/2, reached by Newton on the expression's slope.
        {"B I=: a law the solution feeds back into",
         "V1 in 0 1\nR1 in out 1k\n"
         "B1 out 0 I={1m*v(out)^2}\n",
         "out", (std::sqrt(5.0) - 1.0) / 2.0},
        {"Q {expr}: a quantity reading itself", "Qx x {0.5*x + 1}\n", "x", 2.0},
        {"Q {expr}: reading a quantity and a current",
         "V1 a 0 4\nR1 a 0 2k\nQy y {i(R1)*1k}\n"
         "Qz z {y*3 + q(y)}\n",
         "z", 8.0},
        {"a quantity defined further down", "Qa a {2*b}\nQb b {time + 3}\n", "a", 6.0},
        {"H through a B V= line further down",
         "H1 o 0 B2 2k\nRo o 0 1k\nB2 x 0 V={1}\n"
         "Rx x 0 1k\n",
         "o", -2.0},
        {"parameters and a subcircuit's own nets",
         ".param k=3\n.subckt amp i o params: g=1\n"
         "E1 o 0 i 0 {g}\n.ends\nV1 in 0 2\n"
         "R0 in 0 1k\nX1 in out amp g={k}\n",
         "out", 6.0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(op_value(std::string("* b\n") + c.netlist + ".op\n", c.node), c.expected,
                    1e-9 * std::max(1.0, std::fabs(c.expected)))
            << c.what;
}

struct AcSample : sc::AcObserver {
    sc::Simulator* sim = nullptr;
    const sc::Node* out = nullptr;
    std::vector<std::complex<double>> v;
    std::vector<double> f;
    void point(double frequency) override {
        double re, im;
        sim->complex_value(out, re, im);
        v.emplace_back(re, im);
        f.push_back(frequency);
    }
};

TEST(ControlledSources, SmallSignalResponsesMatchTheirTransferFunctions) {
    struct Case {
        const char* what;
        const char* netlist;
        std::function<std::complex<double>(double)> h;  // out / in at omega
    };
    const std::complex<double> j(0.0, 1.0);
    const Case cases[] = {
        {"E: flat gain", "E1 out 0 in 0 5\nRl out 0 1k\n", [](double) { return 5.0; }},
        {"G into R || C: gm R / (1 + jwRC)", "G1 0 out in 0 2m\nRl out 0 1k\nC1 out 0 1u\n",
         [j](double w) { return 2.0 / (1.0 + j * w * 1e-3); }},
        {"B I={C ddt(v)} as a capacitor: 1 / (1 + jwRC)",
         "R1 in out 1k\nB1 out 0 I={1u*ddt(v(out))}\n",
         [j](double w) { return 1.0 / (1.0 + j * w * 1e-3); }},
        {"idt: an integrator, 1 / (jw)", "Qx x {idt(v(in))}\nB1 out 0 V={x}\nRl out 0 1k\n",
         [j](double w) { return 1.0 / (j * w); }},
        {"H through a sense source: 2k / 1k", "R1 in c 1k\nVs c 0 0\nH1 out 0 Vs 2k\nRl out 0 1k\n",
         [](double) { return 2.0; }},
        // d(v(b) v(in)) / dv(in) at the operating point, where v(b) = 3 V.
        {"B V= linearised at its operating point",
         "V2 b 0 3\nRb b 0 1k\n"
         "B1 out 0 V={v(b)*v(in) + v(b)^2}\nRl out 0 1k\n",
         [](double) { return 3.0; }},
        {"F on a derivative's current: -2 jwC R",
         "B1 c 0 I={1u*ddt(v(in))}\nVs c 0 0\n"
         "F1 0 out Vs -2\nRl out 0 1k\n",
         [j](double w) { return 2.0 * j * w * 1e-6 * 1e3; }},
    };
    for (const Case& c : cases) {
        sc::Simulator sim;
        sim.load(sc::netlist::parse_netlist(
            std::string("* ac\nV1 in 0 DC 0 AC 1\nRin in 0 1k\n") + c.netlist, "ac.cir"));
        AcSample s;
        s.sim = &sim;
        s.out = sim.circuit.find_node("out");
        ASSERT_NE(s.out, nullptr) << c.what;
        sc::AcSettings settings;
        settings.sweep = "dec";
        settings.points = 3;
        settings.fstart = 10.0;
        settings.fstop = 1e5;
        const sc::AcResult r = sim.run_ac(settings, &s);
        ASSERT_TRUE(r.completed) << c.what << ": " << r.failure;
        ASSERT_EQ(s.f.size(), 13u);
        for (size_t k = 0; k < s.f.size(); ++k) {
            const std::complex<double> expected = c.h(2.0 * M_PI * s.f[k]);
            EXPECT_NEAR(std::abs(s.v[k] - expected), 0.0, 1e-9 * std::abs(expected))
                << c.what << " at " << s.f[k] << " Hz";
        }
    }
}

struct Trace : sc::TranObserver {
    std::vector<std::function<double()>> probes;
    std::vector<double> t;
    std::vector<std::vector<double>> v;
    std::vector<double> signal_times;
    void point(double time) override {
        t.push_back(time);
        v.emplace_back();
        for (auto& p : probes) v.back().push_back(p());
    }
    void signals_changed(double time) override { signal_times.push_back(time); }
};

// ddt and idt of a 1 kHz sine under each method: the derivative and the
// integral against their closed forms, relative to their amplitudes, at
// steps of at most 20 us (w h = 0.126). The bounds sit about 1.5 times above
// what the runs give: backward Euler's error goes as w h / 2, the second-order
// methods' as (w h)^2 times their error constants.
TEST(StoredQuantities, DdtAndIdtOfASineUnderEachMethod) {
    struct Case {
        const char* method;
        double ddt_bound, idt_bound;
    };
    const Case cases[] = {
        {"trap", 3.5e-3, 4e-3},
        {"bdf2", 8e-3, 1.6e-2},
        {"gear", 8e-3, 1.6e-2},
        {"euler", 8e-2, 8.5e-2},
    };
    const double w = 2.0 * M_PI * 1e3;
    for (const Case& c : cases) {
        sc::Simulator sim;
        const auto nl = sc::netlist::parse_netlist(
            std::string("* ddt idt\nV1 in 0 SIN(0 1 1k)\nRin in 0 1k\n"
                        "B1 d 0 V={ddt(v(in))}\nRd d 0 1k\nQi xi {idt(v(in), 0.5)}\n"
                        ".options method=") +
                c.method + "\n.tran 20u 3m\n",
            "ddt.cir");
        sim.load(nl);
        sim.finalize();
        Trace trace;
        const sc::Node* d = sim.circuit.find_node("d");
        const sc::Node* xi = sim.circuit.find_node("xi");
        trace.probes = {[&] { return sim.value(d); }, [&] { return sim.value(xi); }};
        sc::TranSettings s;
        s.tstep = 20e-6;
        s.tstop = 3e-3;
        const sc::TranResult r = sim.run_tran(s, &trace);
        ASSERT_TRUE(r.completed) << c.method << ": " << r.failure;
        double ddt_error = 0.0, idt_error = 0.0;
        for (size_t k = 0; k < trace.t.size(); ++k) {
            const double t = trace.t[k];
            // The first steps start from rest with backward Euler.
            if (t > 20e-6)
                ddt_error = std::max(ddt_error, std::fabs(trace.v[k][0] - w * std::cos(w * t)) / w);
            const double integral = 0.5 + (1.0 - std::cos(w * t)) / w;
            idt_error = std::max(idt_error, std::fabs(trace.v[k][1] - integral) * w);
        }
        EXPECT_LT(ddt_error, c.ddt_bound) << c.method;
        EXPECT_LT(idt_error, c.idt_bound) << c.method;
        EXPECT_GT(trace.t.size(), 30u) << c.method;  // the error control saw the stored quantities
    }
}

// An RC charging from rest crosses half its final value at tau ln 2; the
// comparator's signal switches there, and a source driven by the signal
// switches with it.
TEST(Conditions, AComparatorSwitchesWhereTheRcCrossesItsThreshold) {
    sc::Simulator sim;
    sim.load(
        sc::netlist::parse_netlist("* comparator\nV1 in 0 1\nR1 in a 1k\nC1 a 0 1u ic=0\n"
                                   "S1 cmp BOOL {v(a) > 0.5}\n"
                                   "B1 o 0 V={s(cmp) ? 5 : -5}\nRo o 0 1k\n",
                                   "cmp.cir"));
    sim.finalize();
    Trace trace;
    const sc::Node* o = sim.circuit.find_node("o");
    const sc::Node* a = sim.circuit.find_node("a");
    trace.probes = {[&] { return sim.value(o); }, [&] { return sim.value(a); }};
    sc::TranSettings s;
    s.tstep = 10e-6;
    s.tstop = 2e-3;
    const sc::TranResult r = sim.run_tran(s, &trace);
    ASSERT_TRUE(r.completed) << r.failure;
    ASSERT_EQ(trace.signal_times.size(), 1u);
    // The closed form within the RC's own integration error (a few uV at
    // 500 V/s), and the computed v(a) at the switching point within a uV.
    EXPECT_NEAR(trace.signal_times[0], 1e-3 * std::log(2.0), 1e-8);
    size_t at = 0;
    while (at < trace.t.size() && trace.t[at] < trace.signal_times[0]) ++at;
    ASSERT_LT(at, trace.t.size());
    EXPECT_NEAR(trace.v[at][1], 0.5, 1e-6);
    EXPECT_EQ(sim.circuit.find_signal("cmp")->record.value, 1u);
    EXPECT_DOUBLE_EQ(trace.v.back()[0], 5.0);
    EXPECT_DOUBLE_EQ(trace.v.front()[0], -5.0);
}

// A Schmitt trigger on a triangle: on above 0.6, off below 0.4, its own
// signal choosing the threshold. 0 -> 1 V over 1 ms and back: on at 0.6 ms,
// off at 1.6 ms; without the hysteresis it would switch at 0.5 and 1.5 ms.
TEST(Conditions, HysteresisReadsItsOwnSignal) {
    sc::Simulator sim;
    sim.load(
        sc::netlist::parse_netlist("* schmitt\nV1 in 0 PWL(0 0 1m 1 2m 0)\nR1 in 0 1k\n"
                                   "S1 h BOOL {s(h) ? v(in) > 0.4 : v(in) > 0.6}\n",
                                   "schmitt.cir"));
    sim.finalize();
    Trace trace;
    sc::TranSettings s;
    s.tstep = 10e-6;
    s.tstop = 2e-3;
    const sc::TranResult r = sim.run_tran(s, &trace);
    ASSERT_TRUE(r.completed) << r.failure;
    ASSERT_EQ(trace.signal_times.size(), 2u);
    EXPECT_NEAR(trace.signal_times[0], 0.6e-3, 1e-9);
    EXPECT_NEAR(trace.signal_times[1], 1.6e-3, 1e-9);
}

// |sin| has a kink at each zero of the sine: the steps land on it, so the
// rectified wave is followed without a step across its corner.
TEST(Conditions, AKinkIsAnAcceptedPoint) {
    sc::Simulator sim;
    sim.load(
        sc::netlist::parse_netlist("* abs\nV1 in 0 SIN(0 1 1k)\nR1 in 0 1k\n"
                                   "B1 o 0 V={abs(v(in))}\nRo o 0 1k\n",
                                   "abs.cir"));
    sim.finalize();
    Trace trace;
    const sc::Node* o = sim.circuit.find_node("o");
    trace.probes = {[&] { return sim.value(o); }};
    sc::TranSettings s;
    s.tstep = 10e-6;
    s.tstop = 2e-3;
    const sc::TranResult r = sim.run_tran(s, &trace);
    ASSERT_TRUE(r.completed) << r.failure;
    for (double kink : {0.5e-3, 1e-3, 1.5e-3}) {
        double nearest = 1.0;
        for (double t : trace.t) nearest = std::min(nearest, std::fabs(t - kink));
        EXPECT_LT(nearest, 1e-9) << kink;
    }
    for (size_t k = 0; k < trace.t.size(); ++k)
        EXPECT_NEAR(trace.v[k][0], std::fabs(std::sin(2.0 * M_PI * 1e3 * trace.t[k])), 1e-6);
}

}  // namespace
