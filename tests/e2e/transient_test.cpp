// Transients of real netlists through the kernel and the c and l models,
// against closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "netlist/netlist.h"
#include "simulator.h"

namespace {

// The kernel calls point for the points of a run, and each call appends one time and one probed
// value, so t and v share an index. The probe has to be set before the run starts, since calling
// an empty std::function throws.
struct Recorder : sc::TranObserver {
    std::function<double()> probe;
    std::vector<double> t, v;
    void point(double time) override {
        t.push_back(time);
        v.push_back(probe());
    }
};

// One complete run per object: the constructor parses, loads, finalizes and simulates, so a test
// has just the result and the trace to look at.
struct TranRun {
    sc::Simulator sim;
    Recorder trace;
    sc::TranResult result;
    // The text needs a .tran line as its first analysis, with the step and the stop time as its
    // first two arguments. With minus given, the trace is the difference of the two nodes,
    // otherwise the voltage of probe_node to ground.
    TranRun(const std::string& text, const std::string& probe_node, const std::string& minus = "") {
        const auto nl = sc::netlist::parse_netlist(text, "test.cir");
        sim.load(nl);
        sim.finalize();
        const sc::Node* a = sim.circuit.find_node(probe_node);
        const sc::Node* b = minus.empty() ? nullptr : sim.circuit.find_node(minus);
        // The lambda holds this and reads sim each time it is called, so the object has to stay
        // where it was built while the probe is in use.
        trace.probe = [this, a, b] { return sim.value(a) - (b ? sim.value(b) : 0.0); };
        sc::TranSettings s;
        s.tstep = nl.analyses.at(0).args.at(0);
        s.tstop = nl.analyses.at(0).args.at(1);
        result = sim.run_tran(s, &trace);
    }
    // Largest error against the closed form, relative to the scale.
    double worst(const std::function<double(double)>& exact, double scale,
                 double from = 0.0) const {
        double w = 0.0;
        for (size_t k = 0; k < trace.t.size(); ++k) {
            // A start later than zero keeps the points on a source's ramp out of the comparison.
            if (trace.t[k] >= from)
                w = std::max(w, std::fabs(trace.v[k] - exact(trace.t[k])) / scale);
        }
        return w;
    }
};

// It is pasted between two netlist lines, so the text before it must end with a newline, as this
// one does.
const char* tight = ".options reltol=1e-6 vntol=1e-9 abstol=1e-12\n";

TEST(Transient, RcStepFromRestWithUseV0False) {
    // A 1 V step at t = 0 through 1 kohm into 1 uF: tau = 1 ms.
    TranRun run(std::string("* rc\nV1 in 0 PWL(0 0 1n 1)\nR1 in out 1k\nQc cval DC 1u\n"
                            "Xc stdparts.c c=cval p=out m=0 use_v0=false\n") +
                    tight + ".tran 10u 5m\n.end\n",
                "out");
    ASSERT_TRUE(run.result.completed) << run.result.failure;
    // The source ramps over 1 ns, and the formula treats it as a step at the middle of the ramp,
    // 0.5 ns. With a time constant of 1 ms the difference is far below the 1e-4 allowed.
    const double err = run.worst(
        [](double t) { return t < 1e-9 ? 0.0 : 1.0 - std::exp(-(t - 0.5e-9) / 1e-3); }, 1.0, 1e-6);
    EXPECT_LT(err, 1e-4);
}

TEST(Transient, RcDischargeFromV0) {
    // use_v0 holds 2 V at the operating point; then it discharges through 1 kohm.
    TranRun run(
        std::string(
            "* rc\nR1 out 0 1k\nQc cval DC 1u\nXc stdparts.c c=cval p=out m=0 use_v0=true v0=2\n") +
            tight + ".tran 10u 5m\n.end\n",
        "out");
    ASSERT_TRUE(run.result.completed) << run.result.failure;
    EXPECT_DOUBLE_EQ(run.trace.v.front(), 2.0);
    EXPECT_LT(run.worst([](double t) { return 2.0 * std::exp(-t / 1e-3); }, 2.0), 1e-4);
}

TEST(Transient, RlCurrentRise) {
    // 1 V into 10 ohm + 10 mH: i = 0.1 (1 - exp(-t / 1 ms)), read across the resistor.
    TranRun run(std::string("* rl\nV1 in 0 PWL(0 0 1n 1)\nR1 in mid 10\nQl lval DC 10m\n"
                            "Xl stdparts.l l=lval p=mid m=0 use_i0=true i0=0\n") +
                    tight + ".tran 10u 5m\n.end\n",
                "in", "mid");
    ASSERT_TRUE(run.result.completed) << run.result.failure;
    EXPECT_LT(run.worst(
                  [](double t) {
                      return t < 1e-9 ? 0.0 : 10.0 * 0.1 * (1.0 - std::exp(-(t - 0.5e-9) / 1e-3));
                  },
                  1.0, 1e-6),
              1e-4);
}

TEST(Transient, LcTankPeriodAndEnergyWithTheDefaultMethod) {
    // 1 mH and 1 uF from 1 V: period 2 pi sqrt(LC), energy conserved.
    TranRun run(
        "* lc\nQl lval DC 1m\nQc cval DC 1u\nXl stdparts.l l=lval p=a m=0 use_i0=true i0=0\n"
        "Xc stdparts.c c=cval p=a m=0 use_v0=true v0=1\n.tran 1u 20m\n.end\n",
        "a");
    ASSERT_TRUE(run.result.completed) << run.result.failure;
    std::vector<double> rising;
    const auto& t = run.trace.t;
    const auto& v = run.trace.v;
    for (size_t k = 1; k < t.size(); ++k) {
        // One side is strict and the other is not, so a sample exactly at zero counts once and the
        // divisor below is above zero. From -0.02 to 0.03 the crossing lies 0.4 of the way through
        // the step.
        if (v[k - 1] < 0.0 && v[k] >= 0.0)
            rising.push_back(t[k - 1] + (t[k] - t[k - 1]) * -v[k - 1] / (v[k] - v[k - 1]));
    }
    // The period is about 198.7 us, so 20 ms holds 100.66 of them. A cosine first rises through
    // zero at three quarters of a period, which gives 100 crossings.
    ASSERT_GE(rising.size(), 99u);
    const double period = (rising.back() - rising.front()) / double(rising.size() - 1);
    const double exact = 2.0 * M_PI * std::sqrt(1e-3 * 1e-6);
    EXPECT_LT(std::fabs(period - exact) / exact, 1e-4);
    // Energy over the last period against the first: the peak voltage squared.
    double first = 0.0, last = 0.0;
    for (size_t k = 0; k < t.size(); ++k) {
        if (t[k] < exact) first = std::max(first, std::fabs(v[k]));
        if (t[k] > t.back() - exact) last = std::max(last, std::fabs(v[k]));
    }
    EXPECT_LT(std::fabs(last * last - first * first) / (first * first), 0.01);
}

}  // namespace
