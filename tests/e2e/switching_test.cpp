// Switching circuits run to their end with each switch architecture at tight
// tolerances: the buck converter of tests/circuits against its mean output
// voltage, and cases of bench/robustness's table where Newton once cycled at
// the switches' knees (the full table: bench/robustness).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "netlist/netlist.h"
#include "simulator.h"

namespace {

std::string file_text(const std::string& path) {
    std::ifstream in(std::string(AMS_SOURCE_DIR) + "/" + path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every instance of `unit` (written "stdparts.d" or "stdparts.d(equiv)") gets
// `architecture`; the tolerances go before the analysis, vntol and abstol
// scaled with reltol as bench/robustness does.
std::string variant(std::string text, const std::string& unit, const std::string& architecture,
                    double reltol) {
    const std::regex instance("(" + std::regex_replace(unit, std::regex("\\."), "\\.") +
                              ")(\\(\\w*\\))?(?=\\s)");
    text = std::regex_replace(text, instance, "$1(" + architecture + ")");
    std::ostringstream options;
    options << ".options reltol=" << reltol << " vntol=" << reltol * 1e-3
            << " abstol=" << reltol * 1e-6 << "\n";
    const size_t tran = text.find("\n.tran");
    text.insert(tran + 1, options.str());
    return text;
}

struct Mean : sc::TranObserver {
    const sc::Simulator* sim = nullptr;
    const sc::Node *p = nullptr, *m = nullptr;
    double from = 0.0, area = 0.0, last_t = 0.0, last_v = 0.0, end = 0.0;
    bool started = false;
    void point(double t) override {
        const double v = sim->value(p) - (m ? sim->value(m) : 0.0);
        if (t > from && started) area += (t - std::max(last_t, from)) * (v + last_v) / 2.0;
        started = true;
        last_t = t;
        last_v = v;
        end = t;
    }
    double mean() const { return area / (end - from); }
};

struct TranRun {
    sc::Simulator sim;
    Mean probe;
    sc::TranResult result;
    double tstop = 0.0;
    TranRun(const std::string& text, const std::string& p, const std::string& m, double from) {
        const auto nl = sc::netlist::parse_netlist(text, "variant.cir");
        sim.load(nl);
        sim.finalize();
        probe.sim = &sim;
        probe.p = sim.circuit.find_node(p);
        probe.m = m.empty() ? nullptr : sim.circuit.find_node(m);
        probe.from = from;
        sc::TranSettings s;
        const auto& a = nl.analyses.at(0).args;
        s.tstep = a.at(0);
        s.tstop = tstop = a.at(1);
        if (a.size() > 3) s.tmax = a[3];
        result = sim.run_tran(s, &probe);
    }
};

// The buck converter of tests/circuits/buck.cir: both switches in one
// architecture, run at a tolerance where Newton once stopped (at 0.5 ms, where
// the inductor current first dies away, or at the first turn-on). In steady
// state the mean output is D * 24 V less the mean drop, D * vce + (1 - D) * vd,
// each switch carrying the load current I = Vout / R: vt ln(I / isat + 1) for
// the exponential law (its change over the 1.5 A ripple moves the mean by
// about 1 mV), vf + rb I for the piecewise-linear one. The filter's start
// has died away to well under a millivolt by 15 ms.
struct buck_case {
    const char* architecture;
    double reltol;
};

class Buck : public testing::TestWithParam<buck_case> {};

TEST_P(Buck, RunsToTheEndWithItsMeanOutput) {
    const buck_case c = GetParam();
    std::string text =
        variant(file_text("tests/circuits/buck.cir"), "stdparts.igbt", c.architecture, c.reltol);
    text = variant(text, "stdparts.d", c.architecture, c.reltol);
    TranRun run(text, "out", "", 15e-3);
    ASSERT_TRUE(run.result.completed) << run.result.failure;
    EXPECT_DOUBLE_EQ(run.result.end_time, 20e-3);
    const double mean = run.probe.mean(), load = mean / 6.0;
    const double drop = std::string(c.architecture) == "behav"
                            ? 0.035 * std::log(load / 1e-12 + 1.0)
                            : 0.8 + 1e-3 * load;
    EXPECT_NEAR(mean, 0.5 * 24.0 - drop, 0.01) << "drop " << drop;
}

INSTANTIATE_TEST_SUITE_P(Architectures, Buck,
                         testing::Values(buck_case{"behav", 1e-3}, buck_case{"behav", 1e-4},
                                         buck_case{"behav", 1e-6}, buck_case{"equiv", 1e-3},
                                         buck_case{"equiv", 1e-6}),
                         [](const auto& test) {
                             return std::string(test.param.architecture) + "_reltol_" +
                                    std::to_string(
                                        int(std::lround(-std::log10(test.param.reltol))));
                         });

// A boost converter as a user writes it from the README: the gate a PULSE
// quantity, so the IGBT turns off exactly at the fall's end corner, where
// the switch node jumps from the IGBT's drop to the output. In continuous
// conduction the mean output is (Vin - D vce) / (1 - D) - vd = 22.5 V with
// the knees' 0.8 V and 0.7 V (the slope resistances move it by millivolts).
// The steps used to creep up on every such corner down to the shortest
// step, some forty rejections a corner (11,250 in the run).
TEST(Boost, MeanOutputWithoutCreepingOnTheGateCorners) {
    const std::string text =
        "* boost\n"
        "Vin in 0 12\n"
        "L1 in sw 100u\n"
        "Qg gate PULSE(0 1 0 10n 10n 24.98u 50u)\n"
        "Xs stdparts.igbt(equiv) ctrl=gate c=sw e=0\n"
        "D1 sw out fast\n"
        ".model fast stdparts.d(equiv) vf=0.7\n"
        "C1 out 0 100u\n"
        "Rl out 0 20\n"
        ".tran 1u 20m\n";
    TranRun run(text, "out", "", 15e-3);
    ASSERT_TRUE(run.result.completed) << run.result.failure;
    EXPECT_NEAR(run.probe.mean(), (12.0 - 0.5 * 0.8) / 0.5 - 0.7, 0.06);
    EXPECT_LE(run.sim.stats.rejected_steps, 2500);
}

// Which units switched inside a trial step is asked of their
// update_conditions, which at an accepted point also tick the crossing
// signals. Asked of a trial (one the error estimate may still reject), the
// query reports the diode's new branch and leaves the IGBT's crossing
// signal, and the event queue, as they were: a tick there switched the
// IGBT at the next accepted point, ahead of its crossing.
TEST(TrialSwitched, ReportsABranchAndTicksNoCrossing) {
    const auto nl = sc::netlist::parse_netlist(
        "* chopper leg\n"
        "Vdc dc 0 10\n"
        "Qg ctrl DC -1\n"
        "Xs stdparts.igbt(equiv) ctrl=ctrl c=dc e=sw\n"
        "Xf stdparts.d(equiv) p=0 m=sw\n"
        "Rl sw 0 10\n"
        ".tran 1u 1m\n",
        "leg.cir");
    sc::Simulator sim;
    sim.load(nl);
    ASSERT_TRUE(sim.initial_point().converged);
    sc::Instance* igbt = sim.circuit.find_instance("Xs");
    sc::Instance* diode = sim.circuit.find_instance("Xf");
    sc::Signal* crossing = sim.circuit.find_signal("Xs.ctrl_attr_above2");
    ASSERT_TRUE(igbt && diode && crossing);
    const uint64_t before = crossing->record.value;
    sc::Simulator::Activation on(sim);
    // The trial has ctrl past its crossing (the IGBT's first state word).
    const double past = 0.5;
    std::memcpy(&igbt->state_trial[0], &past, sizeof past);
    EXPECT_FALSE(sim.trial_switched());  // a crossing is no branch of an if
    diode->state_trial[0] ^= 1;          // the diode's one branch flag
    EXPECT_TRUE(sim.trial_switched());
    EXPECT_EQ(crossing->record.value, before);
    EXPECT_FALSE(sim.scheduler().pending());
}

// Cases of the robustness table (the chopper's stopped with "time step too
// small" before Newton's line search, the others guard it on the thyristor
// bridge and the exponential diode bridge): each runs to its end, and the
// probed waveform keeps its mean over the stated window.
struct matrix_case {
    const char* name;
    const char* file;
    const char* unit;  // the unit whose architecture is set ("" for none)
    const char* architecture;
    double reltol;
    const char *p, *m;
    double from, mean, tolerance;
};

class RobustnessCases : public testing::TestWithParam<matrix_case> {};

TEST_P(RobustnessCases, RunToTheEnd) {
    const matrix_case c = GetParam();
    std::string text = file_text(c.file);
    text = variant(text, *c.unit ? c.unit : "none.none", c.architecture, c.reltol);
    TranRun run(text, c.p, c.m, c.from);
    ASSERT_TRUE(run.result.completed) << run.result.failure;
    EXPECT_DOUBLE_EQ(run.result.end_time, run.tstop);
    if (c.tolerance > 0.0) {
        EXPECT_NEAR(run.probe.mean(), c.mean, c.tolerance);
    }
}

// The chopper's mean load-side voltage over its last period (1 ms): 0.503 of
// 100 V less the drops. The thyristor bridge settles at about 465.7 V (its
// netlist's comment). The diode bridge's ripple leaves no simple mean.
INSTANTIATE_TEST_SUITE_P(
    Table, RobustnessCases,
    testing::Values(matrix_case{"chopper_igbt_behav_1e5", "examples/chopper.cir", "stdparts.igbt",
                                "behav", 1e-5, "sw", "", 4e-3, 0.503 * 100.0 - 1.0, 1.0},
                    matrix_case{"thyristor6_1e5", "bench/circuits/thyristor6.cir", "", "", 1e-5,
                                "dcp", "dcm", 80e-3, 465.7, 5.0},
                    matrix_case{"rectifier_6pulse_exp_1e6", "examples/rectifier_6pulse.cir",
                                "stdparts.rectifier_6pulse", "exp", 1e-6, "dcp", "dcm", 0.0, 0.0,
                                0.0}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
