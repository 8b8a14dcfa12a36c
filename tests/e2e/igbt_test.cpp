// The chopper example: an IGBT gated by a PULSE quantity on ctrl, an RL load
// and a free-wheeling diode. Every switching of the IGBT is located at a true
// zero crossing of ctrl, within the crossing tolerance the kernel hands the
// IGBT's check_step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "netlist/netlist.h"
#include "simulator.h"

namespace {

std::string example_text(const std::string& name) {
    std::ifstream in(std::string(AMS_SOURCE_DIR) + "/examples/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Notes the tolerance the kernel passes with every trial step; the crossings
// are located against it.
struct check_step_spy {
    static inline check_step_fn original = nullptr;
    static inline double tolerance = 0.0;
    static int32_t call(analog_instance* self, double step, double tol, double* new_step) {
        tolerance = std::max(tolerance, tol);
        return original(self, step, tol, new_step);
    }
};

struct sample {
    double t, ctrl, load_current;
    bool conducting;  // the branch the solution at t was computed on
};

struct Recorder : sc::TranObserver {
    const sc::Simulator* sim = nullptr;
    const sc::Instance* igbt = nullptr;
    const sc::Node *ctrl = nullptr, *mid = nullptr, *sw = nullptr;
    const sc::Signal* sw_on = nullptr;
    double load = 0.0;
    std::vector<sample> points;
    std::vector<std::pair<double, bool>> gate_changes;  // sw_on's new value and when

    void point(double t) override {
        points.push_back({t, sim->value(ctrl), (sim->value(sw) - sim->value(mid)) / load,
                          igbt->state_accepted.at(1) == 1});
    }
    void signals_changed(double t) override {
        const bool on = sw_on->record.value == 1;
        const bool before = gate_changes.empty() ? false : gate_changes.back().second;
        if (on != before) gate_changes.emplace_back(t, on);
    }
};

// The zero crossings of PULSE(v1 v2 td tr tf pw per) from v1 < 0 < v2, up to tstop.
struct crossing {
    double t;
    bool rising;
};
std::vector<crossing> pulse_crossings(const std::vector<double>& a, double tstop) {
    const double v1 = a.at(0), v2 = a.at(1), td = a.at(2), tr = a.at(3), tf = a.at(4), pw = a.at(5),
                 per = a.at(6);
    std::vector<crossing> out;
    for (double start = td; start < tstop; start += per) {
        const double up = start + tr * (0.0 - v1) / (v2 - v1);
        const double down = start + tr + pw + tf * (v2 - 0.0) / (v2 - v1);
        if (up < tstop) out.push_back({up, true});
        if (down < tstop) out.push_back({down, false});
    }
    return out;
}

struct chopper_case {
    const char* name;   // also the test's name
    const char* igbt;   // architecture of the switch
    const char* diode;  // and of the free-wheeling diode
    const char* skip;   // why the case cannot run yet, or null
    // Rejected steps in the run at most: the crossings' retries, and for a
    // behavioural law the error control of its smooth turn-on and -off.
    long most_rejected;
};

const chopper_case chopper_cases[] = {
    {"example", "equiv", "equiv", nullptr, 30},
    // At the turn-off the diode's forward law comes down from its linear
    // continuation by about vt per Newton iteration: these need more than
    // twenty iterations in that one step.
    {"behav_diode", "equiv", "behav", nullptr, 60},
    {"behav_switch", "behav", "equiv", nullptr, 160},
    {"behav_both", "behav", "behav", nullptr, 160},
};

class Chopper : public ::testing::TestWithParam<chopper_case> {};

TEST_P(Chopper, SwitchesAtEachZeroCrossingOfCtrl) {
    const chopper_case& c = GetParam();
    if (c.skip) GTEST_SKIP() << c.skip;
    std::string text = example_text("chopper.cir");
    ASSERT_NE(text.find("stdparts.igbt(equiv)"), std::string::npos);
    ASSERT_NE(text.find("stdparts.d(equiv)"), std::string::npos);
    text = replaced(text, "stdparts.igbt(equiv)", std::string("stdparts.igbt(") + c.igbt + ")");
    text = replaced(text, "stdparts.d(equiv)", std::string("stdparts.d(") + c.diode + ")");
    const auto nl = sc::netlist::parse_netlist(text, "chopper.cir");
    std::vector<double> pulse;
    double load = 0.0;
    for (const sc::netlist::Element& e : nl.elements) {
        if (e.name == "Qg") pulse = e.waveform.args;
        if (e.name == "Rl") load = e.value;
    }
    ASSERT_EQ(pulse.size(), 7u);
    ASSERT_LT(pulse[0], 0.0);
    ASSERT_GT(pulse[1], 0.0);

    sc::Simulator sim;
    sim.load(nl);
    sim.finalize();
    sc::Instance* igbt = sim.circuit.find_instance("Xs");
    ASSERT_NE(igbt, nullptr);
    check_step_spy::original = igbt->record.check_step;
    check_step_spy::tolerance = 0.0;
    igbt->record.check_step = check_step_spy::call;
    Recorder r;
    r.sim = &sim;
    r.igbt = igbt;
    r.ctrl = sim.circuit.find_node("ctrl");
    r.mid = sim.circuit.find_node("mid");
    r.sw = sim.circuit.find_node("sw");
    r.sw_on = sim.circuit.find_signal("Xs.sw_on");
    r.load = load;
    ASSERT_TRUE(r.ctrl && r.mid && r.sw && r.sw_on);
    sc::TranSettings s;
    s.tstep = nl.analyses.at(0).args.at(0);
    s.tstop = nl.analyses.at(0).args.at(1);
    const sc::TranResult result = sim.run_tran(s, &r);
    ASSERT_TRUE(result.completed) << result.failure;

    const double tau = check_step_spy::tolerance;
    ASSERT_GT(tau, 0.0);
    const std::vector<crossing> crossings = pulse_crossings(pulse, s.tstop);
    ASSERT_EQ(crossings.size(), 10u);
    // sw_on follows ctrl'above(0.0): one change per crossing, each at an
    // accepted point within the tolerance of it.
    ASSERT_EQ(r.gate_changes.size(), crossings.size());
    // The conducting flag changes only there, once per crossing.
    std::vector<size_t> flips;
    for (size_t k = 1; k < r.points.size(); ++k) {
        if (r.points[k].conducting != r.points[k - 1].conducting) flips.push_back(k);
    }
    ASSERT_EQ(flips.size(), crossings.size());

    double worst = 0.0;
    for (size_t n = 0; n < crossings.size(); ++n) {
        const crossing& x = crossings[n];
        worst = std::max(worst, std::fabs(r.gate_changes[n].first - x.t));
        SCOPED_TRACE(std::string(x.rising ? "rising" : "falling") + " crossing at " +
                     std::to_string(x.t * 1e3) + " ms");
        EXPECT_EQ(r.gate_changes[n].second, x.rising);
        EXPECT_NEAR(r.gate_changes[n].first, x.t, tau);
        const sample& before = r.points[flips[n] - 1];
        const sample& after = r.points[flips[n]];
        EXPECT_EQ(after.conducting, x.rising);
        if (x.rising) {
            // Off up to the point at the crossing, where sw_on turns true; on
            // from the very next point.
            EXPECT_NEAR(before.t, x.t, tau);
            EXPECT_EQ(before.t, r.gate_changes[n].first);
            EXPECT_GE(before.t, x.t - tau);
        } else {
            // On until ctrl falls to 0.0: the first point at or past the
            // crossing blocks, and is within the tolerance of it.
            EXPECT_NEAR(after.t, x.t, tau);
            EXPECT_LE(after.ctrl, 0.0);
            // (A point on the crossing itself holds ctrl at zero to rounding.)
            EXPECT_GT(before.ctrl, -1e-9);
            EXPECT_LE(before.t, x.t + tau);
            // The inductor keeps its current: the diode takes it over (the
            // switch alone would leave a milliampere through rr).
            EXPECT_GT(after.load_current, 0.99 * before.load_current);
            EXPECT_GT(before.load_current, 1.0);
        }
    }
    // Each crossing is found by its own interpolation, a retry or two; cut
    // by the error estimate of a step past the switch, the steps crept up
    // on it with four to six rejections each (83 to 219 in these runs).
    EXPECT_LE(sim.stats.rejected_steps, c.most_rejected);
    char figure[32];
    std::snprintf(figure, sizeof figure, "%.3g", tau);
    RecordProperty("crossing_tolerance_s", figure);
    std::snprintf(figure, sizeof figure, "%.3g", worst);
    RecordProperty("worst_gate_offset_s", figure);
}

INSTANTIATE_TEST_SUITE_P(Example, Chopper, ::testing::ValuesIn(chopper_cases),
                         [](const ::testing::TestParamInfo<chopper_case>& p) {
                             return std::string(p.param.name);
                         });

}  // namespace
