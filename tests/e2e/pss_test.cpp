// The periodic steady state against long transients and against circuits
// that have none at the frequency asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>

#include "amsim_run.h"
#include "netlist/netlist.h"
#include "simulator.h"

namespace {

struct Trace : sc::TranObserver {
    std::function<double()> probe;
    std::vector<double> t, v;
    void point(double time) override {
        t.push_back(time);
        v.push_back(probe());
    }
    // The time-weighted mean and the swing over the points in [from, to].
    std::pair<double, double> mean_and_ripple(double from, double to) const {
        double area = 0.0, lo = 1e300, hi = -1e300, first = -1.0, last = 0.0;
        for (size_t k = 0; k < t.size(); ++k) {
            if (t[k] < from - 1e-12 || t[k] > to + 1e-12) continue;
            lo = std::min(lo, v[k]);
            hi = std::max(hi, v[k]);
            if (first < 0.0) {
                first = t[k];
            } else {
                area += (t[k] - t[k - 1]) * (v[k] + v[k - 1]) / 2;
            }
            last = t[k];
        }
        return {area / (last - first), hi - lo};
    }
};

struct Circuit {
    sc::Simulator sim;
    Trace trace;
    explicit Circuit(const std::string& text) {
        const auto nl = sc::netlist::parse_netlist(text, "test.cir");
        sim.load(nl);
        sim.finalize();
        const sc::Node* p = sim.circuit.find_node("dcp");
        const sc::Node* m = sim.circuit.find_node("dcm");
        trace.probe = [this, p, m] { return sim.value(p) - sim.value(m); };
    }
};

// The bridge of examples/rectifier_pss.cir: its DC link settles over about
// 40 periods.
const std::string bridge =
    "* bridge\n"
    ".param vll=400 f=50\n"
    "Va a 0 SIN(0 {vll*sqrt(2/3)} {f} 0 0 0)\n"
    "Vb b 0 SIN(0 {vll*sqrt(2/3)} {f} 0 0 -120)\n"
    "Vc c 0 SIN(0 {vll*sqrt(2/3)} {f} 0 0 120)\n"
    "Ra a a1 2\nRb b b1 2\nRc c c1 2\n"
    "Qlv lval DC 0.5m\n"
    "Xla stdparts.l l=lval p=a1 m=a2 use_i0=false\n"
    "Xlb stdparts.l l=lval p=b1 m=b2 use_i0=false\n"
    "Xlc stdparts.l l=lval p=c1 m=c2 use_i0=false\n"
    "Xbr stdparts.rectifier_6pulse(equiv) a=a2 b=b2 c=c2 p=dcp m=dcm vf=0.8 rb=1m\n"
    "Rl dcp dcm 100\n"
    "Qcl cval DC 10m\n"
    "Xcl stdparts.c c=cval p=dcp m=dcm use_v0=false\n";

TEST(Pss, DiodeBridgeMatchesTheSettledTransientInAFewPeriods) {
    const double period = 20e-3;
    Circuit pss(bridge + ".end\n");
    sc::TranResult tran;
    const sc::PssResult r = pss.sim.run_pss({50.0, 0.0, 0, 0.0}, tran, &pss.trace);
    ASSERT_TRUE(tran.completed) << tran.failure;
    ASSERT_TRUE(r.converged) << r.residual << " at " << r.worst;
    // The written period repeats the settled one to the transient's noise.
    EXPECT_LE(r.residual, 10.0);
    EXPECT_GE(r.iterations, 1);
    // 8 periods where plain periods take about 40 to settle to 1e-5.
    EXPECT_LE(r.periods, 15);
    EXPECT_NEAR(pss.trace.t.back(), period, 1e-12);

    Circuit ref(bridge + ".end\n");
    sc::TranSettings s;
    s.tstep = period / 50;
    s.tstop = 3.0;
    ASSERT_TRUE(ref.sim.run_tran(s, &ref.trace).completed);
    const auto [mean, ripple] = pss.trace.mean_and_ripple(0.0, period);
    const auto [ref_mean, ref_ripple] = ref.trace.mean_and_ripple(3.0 - period, 3.0);
    // Measured: 2.2e-5 of the mean, 3e-6 of it for the ripple: the
    // transient's own repeatability from period to period.
    EXPECT_NEAR(mean, ref_mean, 1e-4 * ref_mean);
    EXPECT_NEAR(ripple, ref_ripple, 2e-5 * ref_mean);
}

// A half-wave rectifier into 1 kohm and 100 uF: the capacitor recharges
// near each peak, so the period map contracts fast and the state at the
// boundaries settles in two periods, to the waveform of a fine transient
// within the accuracy of the transient at the pss's print step.
const std::string halfwave =
    "* half-wave\nV1 in 0 SIN(0 10 50)\nD1 in dcp\nR1 dcp dcm 1k\nC1 dcp dcm 100u\nVm dcm 0 0\n";

TEST(Pss, HalfWaveRectifierSettlesInAFewPeriodsToTheFineTransient) {
    const double period = 20e-3;
    Circuit ref(halfwave + ".options reltol=1e-7\n.end\n");
    sc::TranSettings s;
    s.tstep = 10e-6;
    s.tstop = 10 * period;
    ASSERT_TRUE(ref.sim.run_tran(s, &ref.trace).completed);
    const auto [ref_mean, ref_ripple] = ref.trace.mean_and_ripple(s.tstop - period, s.tstop);
    struct Case {
        const char* options;
        double tstep;  // the print step; 0: a fiftieth of the period
        // Apart from the fine transient, in the mean: measured 1e-3 and -2.6e-3
        // at the defaults, 8e-5 and -2.2e-4 at reltol 1e-5 (a peak between
        // points 400 us apart), and with a print step of 40 us at the
        // default reltol 3.8e-6 and -9e-5; the change over the written period in its
        // tolerance 1.5e-4 and 6e-5 (1.45 when every boundary restarted).
        double mean, ripple, residual;
    } cases[] = {{"", 0.0, 2e-3, 4e-3, 1.0},
                 {".options reltol=1e-5\n", 0.0, 2e-4, 5e-4, 0.01},
                 {"", 40e-6, 2e-5, 2e-4, 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " tstep " + std::to_string(c.tstep));
        Circuit pss(halfwave + c.options + ".end\n");
        sc::TranResult tran;
        const sc::PssResult r = pss.sim.run_pss({50.0, 0.0, 0, 0.0, c.tstep}, tran, &pss.trace);
        ASSERT_TRUE(tran.completed) << tran.failure;
        ASSERT_TRUE(r.converged) << r.residual << " at " << r.worst;
        EXPECT_LE(r.periods, 5);
        // Nothing happens at the boundary (the diode blocks, the capacitor
        // discharges smoothly): landing a step there must not restart the
        // integration, which would make each period's steps and end differ.
        EXPECT_LT(r.residual, c.residual);
        const auto [mean, ripple] = pss.trace.mean_and_ripple(0.0, period);
        EXPECT_NEAR(mean, ref_mean, c.mean * ref_mean);
        EXPECT_NEAR(ripple, ref_ripple, c.ripple * ref_mean);
    }
}

TEST(Pss, ACircuitNotPeriodicAtTheFrequencySaysSo) {
    // A 1 kHz sine into an RC, asked for its period at 300 Hz: the state at
    // the boundaries never repeats.
    Circuit run(
        "* rc\nV1 in 0 SIN(0 1 1k)\nR1 in dcp 10\nVm dcm 0 0\nQc cval DC 10u\n"
        "Xc stdparts.c c=cval p=dcp m=dcm use_v0=false\n.end\n");
    sc::TranResult tran;
    const sc::PssResult r = run.sim.run_pss({300.0, 0.0, 30, 0.0}, tran, &run.trace);
    ASSERT_TRUE(tran.completed) << tran.failure;
    EXPECT_FALSE(r.converged);
    EXPECT_EQ(r.periods, 30);
    EXPECT_GT(r.residual, 100.0);
    EXPECT_EQ(r.worst, "Xc.charge");
    // The last period is still what the observer got.
    EXPECT_NEAR(run.trace.t.back(), 1.0 / 300.0, 1e-12);
}

// amsim writes the settled period as a transient writes its waveforms, its
// event signals included, on an axis from 0. A comparator on an RC lowpass
// driven at 1 kHz (RC = 1 ms) switches where the output crosses zero: it
// lags the source by atan(w R C) / w.
TEST(PssRun, WritesTheSettledPeriodWithItsSignalsFromZero) {
    const std::string dir = amsim_run::fresh_folder("pss_signals");
    std::ofstream(dir + "/cmp.cir")
        << "* comparator\nV1 in 0 SIN(0 1 1k)\nR1 in out 1k\nC1 out 0 1u\n"
           "S1 pos BOOL {v(out) > 0}\n.probe v(out) s(pos)\n.pss 1k\n";
    const amsim_run::Outcome r = amsim_run::run("cmp.cir", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("cmp.cir:7: periodic steady state from t = "), std::string::npos) << r.out;
    for (const char* file : {"cmp.pss.csv", "cmp.pss.raw", "cmp.pss.vcd"})
        EXPECT_NE(r.out.find(std::string("wrote ./") + file), std::string::npos) << r.out;
    // The VCD's time stamps are in femtoseconds.
    std::vector<double> stamps;
    std::vector<char> levels;
    const auto lines = amsim_run::lines_of(amsim_run::read_text(dir + "/cmp.pss.vcd"));
    for (size_t k = 0; k < lines.size(); ++k) {
        if (lines[k].empty() || lines[k][0] != '#') continue;
        stamps.push_back(std::stod(lines[k].substr(1)) * 1e-15);
        levels.push_back(k + 1 < lines.size() && !lines[k + 1].empty() ? lines[k + 1][0] : ' ');
    }
    const double w = 2 * M_PI * 1e3, lag = std::atan(w * 1e-3) / w;
    ASSERT_EQ(stamps.size(), 4u);  // 0, the rise, the fall, the end
    EXPECT_EQ(stamps.front(), 0.0);
    EXPECT_NEAR(stamps[1], lag, 1e-6);
    EXPECT_EQ(levels[1], '1');
    EXPECT_NEAR(stamps[2], lag + 0.5e-3, 1e-6);
    EXPECT_EQ(levels[2], '0');
    EXPECT_NEAR(stamps[3], 1e-3, 1e-12);
}

// Driven at 1 kHz but asked for 300 Hz: the extrapolations stop helping,
// amsim says it goes on with plain periods, and at the end that the circuit
// did not settle, naming the state; the last period is written all the same.
TEST(PssRun, ACircuitNotPeriodicAtTheFrequencyFallsBackAndSaysSo) {
    const std::string dir = amsim_run::fresh_folder("pss_fallback");
    std::ofstream(dir + "/np.cir")
        << "* rc\nV1 in 0 SIN(0 1 1k)\nR1 in out 10\nC1 out 0 10u\n.pss 300\n";
    const amsim_run::Outcome r = amsim_run::run("np.cir", dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("np.cir:5: note: the extrapolation of the period map did not converge ("),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("going on with plain periods"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("np.cir:5: the circuit did not settle to a period of 3.333 ms: 200 "
                         "periods after tstab"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("(at C1.charge)"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("wrote ./np.pss.csv"), std::string::npos) << r.out;
}

}  // namespace
