// C, L and D lines as SPICE users write them, and values on input quantity
// ports, through the real kernel against closed forms. Without ic= a C line
// is open and an L line a short at the operating point; ic= forces the start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "netlist/netlist.h"
#include "output/probes.h"
#include "simulator.h"

namespace {

struct Recorder : sc::TranObserver {
    std::function<double()> probe;
    std::vector<double> t, v;
    void point(double time) override {
        t.push_back(time);
        v.push_back(probe());
    }
};

const char* tight = ".options reltol=1e-6 vntol=1e-9 abstol=1e-12\n";

struct Bench {
    sc::Simulator sim;
    Recorder trace;
    explicit Bench(const std::string& text) {
        const auto nl = sc::netlist::parse_netlist(text, "t.cir");
        sim.load(nl);
        sim.finalize();
    }
    double v(const std::string& a, const std::string& b = "") {
        const sc::Node* pa = sim.circuit.find_node(a);
        const sc::Node* pb = b.empty() ? nullptr : sim.circuit.find_node(b);
        EXPECT_NE(pa, nullptr) << a;
        return pa ? sim.value(pa) - (pb ? sim.value(pb) : 0.0) : NAN;
    }
    double op() {
        const sc::OpResult r = sim.run_op();
        EXPECT_TRUE(r.converged) << r.failure;
        return 0.0;
    }
    // Runs .tran tstep tstop recording v(a) - v(b); the largest error against
    // `exact` over the run, relative to `scale`.
    double tran(double tstep, double tstop, const std::string& a, const std::string& b,
                const std::function<double(double)>& exact, double scale) {
        const sc::Node* pa = sim.circuit.find_node(a);
        const sc::Node* pb = b.empty() ? nullptr : sim.circuit.find_node(b);
        trace.probe = [this, pa, pb] { return sim.value(pa) - (pb ? sim.value(pb) : 0.0); };
        sc::TranSettings s;
        s.tstep = tstep;
        s.tstop = tstop;
        const sc::TranResult r = sim.run_tran(s, &trace);
        EXPECT_TRUE(r.completed) << r.failure;
        double worst = 0.0;
        for (size_t k = 0; k < trace.t.size(); ++k)
            worst = std::max(worst, std::fabs(trace.v[k] - exact(trace.t[k])) / scale);
        return worst;
    }
};

// 1 V through 1 kohm into 1 uF, written every way a capacitance can be: the
// charge from 0 V (forced by ic=0) has tau = 1 ms in each.
TEST(SpiceLetters, CapacitorChargeForEachFormOfTheValue) {
    const struct {
        const char* lines;
    } cases[] = {
        {"C1 out 0 1u ic=0\n"},
        {"C1 out 0 1uF IC=0\n"},
        {".param cv=0.5u\nC1 out 0 {2*cv} ic={cv-cv}\n"},
        {".param cv=1u\nC1 out 0 cv ic=0\n"},
        {"Qc cq DC 1u\nC1 out 0 cq ic=0\n"},
        {"Xc stdparts.c c=1u p=out m=0\n"},  // X keeps use_v0=true, v0=0
        {"Xc stdparts.c {1e-6} out 0\n"},    // a value by position
        {"Xc stdparts.c c={0.5u*2} p=out m=0 use_v0=true v0=0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        Bench run(std::string("* rc\nV1 in 0 1\nR1 in out 1k\n") + c.lines + tight);
        run.op();
        EXPECT_NEAR(run.v("out"), 0.0, 1e-12);
        EXPECT_LT(
            run.tran(
                10e-6, 5e-3, "out", "", [](double t) { return 1.0 - std::exp(-t / 1e-3); }, 1.0),
            1e-4);
    }
}

// Without ic= the capacitor is open at the operating point: the node sits at
// the source and stays there; ic=V starts the discharge from V.
TEST(SpiceLetters, CapacitorWithoutIcIsOpenAtTheOperatingPoint) {
    Bench open("* rc\nV1 in 0 1\nR1 in out 1k\nC1 out 0 1u\n");
    open.op();
    EXPECT_NEAR(open.v("out"), 1.0, 1e-9);
    EXPECT_LT(open.tran(
                  10e-6, 2e-3, "out", "", [](double) { return 1.0; }, 1.0),
              1e-6);

    Bench forced(std::string("* rc\nR1 out 0 1k\nC1 out 0 1u ic=2\n") + tight);
    forced.op();
    EXPECT_NEAR(forced.v("out"), 2.0, 1e-12);
    EXPECT_LT(forced.tran(
                  10e-6, 5e-3, "out", "", [](double t) { return 2.0 * std::exp(-t / 1e-3); }, 2.0),
              1e-4);
}

// 1 V into 10 ohm and 10 mH: without ic= the inductor is a short at the
// operating point (0.1 A, all of the volt across the resistor); with ic=0 the
// current rises as 0.1 (1 - exp(-t / 1 ms)), read across the resistor.
TEST(SpiceLetters, InductorShortAtTheOperatingPointOrRisingFromIc) {
    Bench shorted("* rl\nV1 in 0 1\nR1 in mid 10\nL1 mid 0 10m\n");
    shorted.op();
    EXPECT_NEAR(shorted.v("in", "mid"), 1.0, 1e-9);
    EXPECT_NEAR(shorted.v("mid"), 0.0, 1e-9);

    const char* rising[] = {
        "L1 mid 0 10m ic=0\n", "Ql lq DC 10m\nL1 mid 0 lq ic=0\n",
        "Xl stdparts.l l=10m p=mid m=0\n",  // X keeps use_i0=true, i0=0
    };
    for (const char* lines : rising) {
        SCOPED_TRACE(lines);
        Bench run(std::string("* rl\nV1 in 0 1\nR1 in mid 10\n") + lines + tight);
        run.op();
        EXPECT_NEAR(run.v("in", "mid"), 0.0, 1e-9);
        EXPECT_LT(
            run.tran(
                10e-6, 5e-3, "in", "mid", [](double t) { return 1.0 - std::exp(-t / 1e-3); }, 1.0),
            1e-4);
    }
    // ic=50m: the current starts at half its final value.
    Bench half(std::string("* rl\nV1 in 0 1\nR1 in mid 10\nL1 mid 0 10m ic=50m\n") + tight);
    half.op();
    EXPECT_NEAR(half.v("in", "mid"), 0.5, 1e-9);
}

// An IGBT gate held by a number on its input quantity: on (ctrl=1), the
// equiv switch drops vf + rb i; off ({-1}), its leakage rr carries the rest.
TEST(SpiceLetters, ConstantOnAQuantityPort) {
    const double vf = 0.8, rb = 1e-3, rr = 1e5;
    const struct {
        const char* ctrl;
        double vb;
    } cases[] = {
        {"1", vf + rb * (10.0 - vf) / (10.0 + rb)},
        {"{2-3}", 10.0 * rr / (10.0 + rr)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ctrl);
        Bench run(std::string("* sw\nV1 a 0 10\nR1 a b 10\nXs stdparts.igbt(equiv) ctrl=") +
                  c.ctrl + " c=b e=0\n");
        EXPECT_LT(run.tran(
                      1e-6, 10e-6, "b", "", [&](double) { return c.vb; }, 1.0),
                  1e-9);
    }
}

// i(X) of a C, L or D line, as a probe and inside an expression: the unit's
// own current from p to m. At the operating point L1 is a short (10 V over
// 1 kohm: 10 mA), C1 is open, D1 carries what R2 brings it.
TEST(SpiceLetters, CurrentOfAnLcOrDLineIsItsOwnCurrent) {
    Bench b(
        "* currents\nV1 a 0 10\nR1 a l 1k\nL1 l 0 1m\nC1 a 0 1u\nV2 c 0 5\nR2 c d 1k\nD1 d 0\n"
        "B1 out 0 V={1000*i(L1) + i(C1)}\nRout out 0 1k\n.op\n.end\n");
    b.op();
    const auto probes = sc::output::ProbeSet::from_netlist(
        b.sim, {{"i(L1)", {}}, {"i(C1)", {}}, {"i(D1)", {}}, {"i(R2)", {}}});
    std::vector<double> got(probes.analog.size());
    probes.sample(b.sim, got.data());
    ASSERT_EQ(got.size(), 4u);
    EXPECT_NEAR(got[0], 10e-3, 1e-9);
    EXPECT_NEAR(got[1], 0.0, 1e-12);
    EXPECT_GT(got[2], 3e-3);  // from the anode into the cathode: positive
    EXPECT_NEAR(got[2], got[3], 1e-9);
    EXPECT_NEAR(b.v("out"), 10.0, 1e-6);
}

TEST(SpiceLetters, ValueOnANetIsRefused) {
    const auto nl =
        sc::netlist::parse_netlist("* x\nV1 a 0 1\nXc stdparts.c c=1u p={1} m=0\n", "t.cir");
    sc::Simulator sim;
    try {
        sim.load(nl);
        FAIL() << "loaded";
    } catch (const sc::netlist::NetlistError& e) {
        EXPECT_EQ(e.loc().line, 3);
        EXPECT_NE(e.message().find("port p of stdparts.c takes a net"), std::string::npos)
            << e.message();
    }
}

}  // namespace

namespace {

// A .model card shared by many lines: the equiv diode above its knee drops
// vf + rb i, so 10 V through 100 ohm leaves v(b) = vf + rb (10 - vf) / (100 + rb).
TEST(SpiceModels, CardSetsTheGenericsOfEveryLineThatNamesIt) {
    const double rb = 1e-3;
    auto drop = [&](double vf) { return vf + rb * (10.0 - vf) / (100.0 + rb); };
    const struct {
        const char* lines;
        double vf;
    } cases[] = {
        {".model dm stdparts.d(equiv) vf=0.5\nD1 b 0 dm\n", 0.5},
        {"D1 b 0 DM\n.model dm stdparts.d(equiv) vf=0.5\n", 0.5},  // later, other case
        {".model dm stdparts.d(equiv) vf=0.5\nXd dm p=b m=0\n", 0.5},
        {".model dm stdparts.d(equiv) vf=0.5\nXd dm p=b m=0 vf=0.3\n", 0.3},  // the line wins
        {".param drop=0.6\n.model dm stdparts.d(equiv) vf={drop}\nD1 b 0 dm\n", 0.6},
        {".model dm stdparts.d(equiv)\nD1 b 0 dm\n", 0.8},                 // the unit's default
        {".model 1N4148 stdparts.d(equiv) vf=0.6\nD1 b 0 1n4148\n", 0.6},  // a part number
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        Bench run(std::string("* d\nV1 a 0 10\nR1 a b 100\n") + c.lines + tight);
        run.op();
        EXPECT_NEAR(run.v("b"), drop(c.vf), 1e-9);
    }
    // Six diodes, one card.
    std::string six = "* six\nV1 a 0 10\n.model dm stdparts.d(equiv) vf=0.4\n";
    for (int k = 1; k <= 6; ++k) {
        six += "R" + std::to_string(k) + " a b" + std::to_string(k) + " 100\n";
        six += "D" + std::to_string(k) + " b" + std::to_string(k) + " 0 dm\n";
    }
    Bench run(six + tight);
    run.op();
    for (int k = 1; k <= 6; ++k) EXPECT_NEAR(run.v("b" + std::to_string(k)), drop(0.4), 1e-9) << k;
}

}  // namespace

namespace {

// OUT and out are one node, as in SPICE; the results spell it as first
// written, probes included. A subcircuit's ports compare the same way, and
// GND is ground.
TEST(SpiceCase, NodeNamesCompareWithoutRegardToCase) {
    const std::string text =
        "* case\n.probe v(out) v(In,mid)\nV1 IN 0 1\nR1 in OUT 1k\nR2 out Gnd 1k\n"
        ".subckt half A B\nR1 a Mid 1k\nR2 MID b 1k\n.ends\nX1 in 0 half\n";
    const auto nl = sc::netlist::parse_netlist(text, "t.cir");
    ASSERT_EQ(nl.probes.size(), 2u);
    EXPECT_EQ(nl.probes[0].text, "v(OUT)");
    EXPECT_EQ(nl.probes[1].text, "v(IN,mid)");  // mid is no top-level node: as written
    Bench run(text);
    run.op();
    EXPECT_NEAR(run.v("OUT"), 0.5, 1e-12);
    EXPECT_NEAR(run.v("X1.Mid"), 0.5, 1e-12);
    EXPECT_EQ(run.sim.circuit.find_node("out"), nullptr);
    EXPECT_EQ(run.sim.circuit.find_node("in"), nullptr);
}

// Library, unit and architecture names compare without regard to case too:
// each spelling finds the same voltmeter, which reads 4 V across 2 ohm of a
// 3 + 2 ohm divider on 10 V. A .model card's unit is found the same way, and
// a second .lib of a library in another case is the same library.
TEST(SpiceCase, LibraryUnitAndArchitectureNamesCompareWithoutRegardToCase) {
    for (const char* meter : {"Xm stdparts.vm v=vq p=b m=0", "Xm STDPARTS.VM v=vq p=b m=0",
                              "Xm StdParts.Vm(BEHAV) vq b 0", "Xm meter v=vq p=b m=0"}) {
        SCOPED_TRACE(meter);
        Bench run(std::string("V1 a 0 10\nR1 a b 3\nR2 b 0 2\n.model METER Stdparts.VM(Behav)\n") +
                  meter + "\n");
        run.op();
        EXPECT_NEAR(run.v("vq"), 4.0, 1e-12);
    }
    try {
        sc::netlist::parse_netlist(".lib mine a\n.lib MINE b\nR1 a 0 1\n.op\n", "t.cir");
        ADD_FAILURE() << "accepted";
    } catch (const sc::netlist::NetlistError& e) {
        EXPECT_EQ(e.message(), "duplicate library 'MINE' (first mapped on line 1)");
    }
}

// EXP and SFFM sources as ngspice writes them, across a resistor: every
// time point is the closed form, and the step lands on EXP's two corners.
TEST(SpiceWaveforms, ExpAndSffmAcrossAResistor) {
    const double pi = std::acos(-1.0);
    auto exp_wave = [](double t) {
        double v = 1.0;  // EXP(1 5 1.0037m 0.5m 3.0051m 1m)
        if (t > 1.0037e-3) v += 4.0 * (1 - std::exp(-(t - 1.0037e-3) / 0.5e-3));
        if (t > 3.0051e-3) v -= 4.0 * (1 - std::exp(-(t - 3.0051e-3) / 1e-3));
        return v;
    };
    auto fm = [pi](double t) {  // SFFM(0.5 2 2k 4 250 30)
        return 0.5 + 2 * std::sin(2 * pi * 2e3 * t + pi / 6 + 4 * std::sin(2 * pi * 250 * t));
    };
    const struct {
        const char* source;
        std::function<double(double)> exact;
    } cases[] = {
        {"V1 a 0 EXP(1 5 1.0037m 0.5m 3.0051m 1m)", exp_wave},
        {"V1 a 0 sffm(0.5, 2, 2k, 4, 250, 30)", fm},
        {"I1 0 a EXP(1 5 1.0037m 0.5m 3.0051m 1m)", exp_wave},  // 1 ohm: the same volts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        Bench run(std::string(c.source) + "\nR1 a 0 1\n");
        EXPECT_LT(run.tran(10e-6, 6e-3, "a", "", c.exact, 1.0), 1e-12);
        for (double corner : {1.0037e-3, 3.0051e-3}) {
            if (std::string(c.source).find("EXP") == std::string::npos) continue;
            const auto hit = std::find_if(run.trace.t.begin(), run.trace.t.end(),
                                          [&](double t) { return std::fabs(t - corner) < 1e-12; });
            EXPECT_NE(hit, run.trace.t.end()) << "no time point at " << corner;
        }
    }
}

// .ic holds node voltages during a transient's operating point and lets go
// for the time steps, as in SPICE: an RC charges from the value .ic gives,
// and a node with no DC path (between two open capacitors) starts there too.
TEST(SpiceInitialConditions, IcSetsTheStartOfATransient) {
    const double tau = 1e-3;
    const struct {
        const char* what;
        const char* netlist;
        const char* node;
        std::function<double(double)> exact;
    } cases[] = {
        {"charge from 0.5 V", "V1 in 0 1\nR1 in out 1k\nC1 out 0 1u\n.ic v(out)=0.5\n", "out",
         [&](double t) { return 1 - 0.5 * std::exp(-t / tau); }},
        {"discharge from 2 V", "V1 in 0 0\nR1 in OUT 1k\nC1 out 0 1u\n.ic V(Out)=2\n", "OUT",
         [&](double t) { return 2 * std::exp(-t / tau); }},
        // Neither node has a DC path but the .ic's: a at 1 V and b at 0, then
        // C1 shares its charge with C2 through R1 with tau/2.
        {"charge sharing, a", "C1 a 0 1u\nR1 a b 1k\nC2 b 0 1u\n.ic v(a)=1 v(b)=0\n", "a",
         [&](double t) { return 0.5 + 0.5 * std::exp(-2 * t / tau); }},
        {"charge sharing, b", "C1 a 0 1u\nR1 a b 1k\nC2 b 0 1u\n.ic v(a)=1\n+ v(b)=0\n", "b",
         [&](double t) { return 0.5 - 0.5 * std::exp(-2 * t / tau); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bench run(std::string(c.netlist) + tight);
        EXPECT_LT(run.tran(10e-6, 5e-3, c.node, "", c.exact, 1.0), 2e-5);
        ASSERT_FALSE(run.trace.v.empty());
        EXPECT_NEAR(run.trace.v.front(), c.exact(0.0), 1e-9);
    }
}

// .ic belongs to the transient's operating point alone: an .op keeps the
// divider's 0.5 V, and a transient shows the forced 0.9 V at t = 0 only.
TEST(SpiceInitialConditions, IcLeavesTheOperatingPointAndIsReleasedAfterIt) {
    Bench run(std::string("V1 in 0 1\nR1 in out 1k\nR2 out 0 1k\n.ic v(out)=0.9\n") + tight);
    run.op();
    EXPECT_NEAR(run.v("out"), 0.5, 1e-12);
    run.tran(
        10e-6, 1e-4, "out", "", [](double) { return 0.0; }, 1.0);
    ASSERT_GT(run.trace.v.size(), 2u);
    EXPECT_NEAR(run.trace.v.front(), 0.9, 1e-9);
    EXPECT_NEAR(run.trace.v.back(), 0.5, 1e-9);
}

// .nodeset is only a first guess: a diode's operating point is the same
// from far away, from near it and without one, and the guess at the
// solution saves Newton iterations (so it was used).
TEST(SpiceInitialConditions, NodesetGuessesButDoesNotChooseADiodesPoint) {
    auto solve = [](const std::string& nodeset, double& va) {
        Bench run("V1 in 0 10\nR1 in a 1k\nD1 a 0\n" + nodeset + tight);
        const sc::OpResult r = run.sim.run_op();
        EXPECT_TRUE(r.converged) << r.failure;
        va = run.v("a");
        return r.iterations;
    };
    double plain = 0, near = 0, far = 0;
    const int plain_iterations = solve("", plain);
    ASSERT_GT(plain, 0.3);
    ASSERT_LT(plain, 1.0);
    const int near_iterations = solve(".nodeset v(a)=" + std::to_string(plain) + "\n", near);
    solve(".nodeset v(a)=-5\n", far);
    EXPECT_NEAR(near, plain, 1e-9);
    EXPECT_NEAR(far, plain, 1e-9);
    EXPECT_LT(near_iterations, plain_iterations);
}

}  // namespace
