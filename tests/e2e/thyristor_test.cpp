// The ideal thyristor on an AC source with a resistive load, from the example
// netlist through the kernel: where it conducts, where it turns itself off,
// and which gate pulses fire it, against closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "netlist/netlist.h"
#include "simulator.h"

namespace {

// The example's circuit: 10 V peak at 50 Hz starting at its crest, 10 ohm,
// the thyristor with its default generics.
constexpr double peak = 10.0, omega = 2.0 * M_PI * 50.0, load = 10.0;
constexpr double ron = 1.0e-5, goff = 1.0e-5, vknee = 0.8;
constexpr double fired_at = 17e-3;  // the gate pulse that fires it

double source(double t) { return peak * std::cos(omega * t); }

// It conducts until its current falls to goff * vknee, where the source
// stands at vknee + load * goff * vknee on its way down after 20 ms.
const double turn_off = 20e-3 + std::acos(vknee * (1.0 + load * goff) / peak) / omega;
// The kernel ends a step within 1e-9 of tstop (40 ps here) of a crossing;
// the turn-off is found within this of the closed form...
constexpr double located = 1e-10;
// ...which leaves the current this far from the knee (the load current's slope there).
constexpr double knee_current_tolerance = peak * omega / load * located;
// Newton stops with residuals below the kernel's residual tolerance; the
// linear equations are then met to rounding, v * i only to that.
constexpr double residual_tolerance = 1e-9;

struct sample {
    double t, vs, v, i, s, powerloss;
    bool off;  // the state the solution at t was computed in
};

struct Recorder : sc::TranObserver {
    sc::Simulator* sim = nullptr;
    const sc::Node *src = nullptr, *anode = nullptr, *i = nullptr, *s = nullptr, *pl = nullptr;
    const sc::Signal* off = nullptr;
    std::vector<sample> points;
    std::vector<std::pair<double, bool>> off_changes;  // time, new value

    void point(double t) override {
        points.push_back({t, sim->value(src), sim->value(anode), sim->value(i), sim->value(s),
                          sim->value(pl), off->record.value != 0});
    }
    void signals_changed(double t) override {
        const bool now_off = off->record.value != 0;
        const bool before = off_changes.empty() ? true : off_changes.back().second;
        if (now_off != before) off_changes.emplace_back(t, now_off);
    }
};

class ThyristorAc : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        run = new Run;
        const auto nl = sc::netlist::read_netlist_file(std::string(AMS_SOURCE_DIR) +
                                                       "/examples/thyristor_ac.cir");
        run->sim.load(nl);
        run->sim.finalize();
        Recorder& r = run->recorder;
        r.sim = &run->sim;
        r.src = run->sim.circuit.find_node("src");
        r.anode = run->sim.circuit.find_node("a");
        r.i = run->sim.circuit.find_node("Xthy.i");
        r.s = run->sim.circuit.find_node("Xthy.s");
        r.pl = run->sim.circuit.find_node("ploss");
        r.off = run->sim.circuit.find_signal("Xthy.off");
        if (!r.src || !r.anode || !r.i || !r.s || !r.pl || !r.off) return;
        sc::TranSettings settings;
        settings.tstep = nl.analyses.at(0).args.at(0);
        settings.tstop = nl.analyses.at(0).args.at(1);
        run->tstop = settings.tstop;
        run->result = run->sim.run_tran(settings, &r);
    }
    static void TearDownTestSuite() {
        delete run;
        run = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(run->result.completed) << run->result.failure;
        ASSERT_FALSE(run->recorder.points.empty());
    }
    static const std::vector<sample>& points() { return run->recorder.points; }

    struct Run {
        sc::Simulator sim;
        Recorder recorder;
        sc::TranResult result;
        double tstop = 0.0;
    };
    static Run* run;
};

ThyristorAc::Run* ThyristorAc::run = nullptr;

TEST_F(ThyristorAc, RunsToTheEnd) {
    EXPECT_NEAR(run->result.end_time, run->tstop, 1e-15);
    EXPECT_NEAR(points().back().t, run->tstop, 1e-15);
}

// Forward biased at 10 V with the gate true from the operating point on: the
// quiescent domain keeps it off, and the gate falls before anything wakes the latch.
TEST_F(ThyristorAc, AGateAtTheOperatingPointDoesNotFire) {
    const sample& op = points().front();
    EXPECT_EQ(op.t, 0.0);
    EXPECT_TRUE(op.off);
    EXPECT_NEAR(op.vs, peak, 1e-12);
    // blocking: v = vs / (1 + load goff), i = goff v
    EXPECT_NEAR(op.v, peak / (1.0 + load * goff), 1e-9);
    EXPECT_NEAR(op.i, goff * op.v, 1e-15);
    for (const sample& p : points()) {
        if (p.t > fired_at - 1e-15) break;
        EXPECT_TRUE(p.off) << "on at t = " << p.t;
    }
}

// The state seen at every point, against the times the closed form gives:
// off before the firing pulse, on after it until the located turn-off, off
// to the end (the pulse at 27 ms comes while reverse biased). At the pulse's
// own time the point solved before its events is off, one solved after on.
TEST_F(ThyristorAc, ConductsFromItsGatePulseUntilTheCurrentFallsBelowTheKnee) {
    double last_on = -1.0, first_off_after = -1.0;
    for (const sample& p : points()) {
        const bool expect_on = p.t > fired_at && p.t <= turn_off;
        const bool at_pulse = std::fabs(p.t - fired_at) < 1e-15;
        const bool at_crossing = p.t > turn_off - located && p.t <= turn_off + located;
        if (!at_pulse && !at_crossing) {
            EXPECT_EQ(p.off, !expect_on) << "t = " << p.t;
        }
        if (!p.off) last_on = p.t;
        if (p.off && p.t > fired_at && first_off_after < 0.0 && last_on > 0.0)
            first_off_after = p.t;
    }
    EXPECT_NEAR(last_on, turn_off, located);
    EXPECT_GT(first_off_after, last_on);
    // The premise of the 27 ms pulse: the thyristor is reverse biased then.
    for (const sample& p : points()) {
        if (p.t >= 27e-3 && p.t <= 27.1e-3) {
            EXPECT_LT(p.v, 0.0) << "t = " << p.t;
        }
    }
}

// Each point lies on the line of its state, and on the load line.
TEST_F(ThyristorAc, EveryPointSolvesItsStateAndTheLoad) {
    for (const sample& p : points()) {
        SCOPED_TRACE("t = " + std::to_string(p.t) + (p.off ? " off" : " on"));
        EXPECT_NEAR(p.vs, source(p.t), 1e-9);
        EXPECT_NEAR(p.vs - p.v, load * p.i, 1e-9);
        if (p.off) {
            EXPECT_NEAR(p.v, vknee + p.s, 1e-9);
            EXPECT_NEAR(p.i, goff * p.v, 1e-12);
        } else {
            EXPECT_NEAR(p.v, vknee + ron * p.s, 1e-9);
            EXPECT_NEAR(p.i, goff * vknee + p.s, 1e-9);
            // the closed form of the on state for this source
            const double s = (p.vs - vknee * (1.0 + load * goff)) / (load + ron);
            EXPECT_NEAR(p.s, s, 1e-9 * (1.0 + std::fabs(s)));
        }
        EXPECT_NEAR(p.powerloss, p.v * p.i, residual_tolerance);
    }
}

// The second pulse at 20 ms finds it on: nothing changes, so off changes
// exactly twice in the run, at the firing pulse and at the turn-off.
TEST_F(ThyristorAc, ASecondPulseWhileOnChangesNothing) {
    const auto& changes = run->recorder.off_changes;
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_NEAR(changes[0].first, fired_at, 1e-15);
    EXPECT_FALSE(changes[0].second);
    EXPECT_NEAR(changes[1].first, turn_off, located);
    EXPECT_TRUE(changes[1].second);
    // Just around the second pulse it keeps conducting the load current.
    for (const sample& p : points()) {
        if (p.t < 19.9e-3 || p.t > 20.2e-3) continue;
        EXPECT_FALSE(p.off) << "t = " << p.t;
        EXPECT_NEAR(p.i, (p.vs - vknee * (1.0 + load * goff)) / (load + ron) + goff * vknee, 1e-9);
    }
}

// The turn-off point carries the knee current, and the next point blocks
// on the falling source with s below zero.
TEST_F(ThyristorAc, TurnOffAtTheKnee) {
    size_t k = 0;
    while (k < points().size() && !(points()[k].t > fired_at && points()[k].off)) ++k;
    ASSERT_LT(k, points().size());
    ASSERT_GT(k, 0u);
    const sample& last_on = points()[k - 1];
    const sample& first_off = points()[k];
    EXPECT_FALSE(last_on.off);
    EXPECT_NEAR(last_on.i, goff * vknee, knee_current_tolerance);
    EXPECT_NEAR(last_on.v, vknee, 1e-9);
    EXPECT_LE(last_on.s, 0.0);
    EXPECT_LT(first_off.s, 0.0);
    EXPECT_LT(first_off.v, vknee);
}

// The example runs as a user runs it.
TEST(ThyristorExample, RunsUnderAmsim) {
    const std::string out = testing::TempDir() + "thyristor_example";
    const std::string cmd = "mkdir -p " + out + " && " + std::string(AMS_BIN_DIR) + "/amsim " +
                            std::string(AMS_SOURCE_DIR) + "/examples/thyristor_ac.cir -o " + out +
                            " >" + out + "/stdout.txt 2>" + out + "/stderr.txt";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::FILE* vcd = std::fopen((out + "/thyristor_ac.vcd").c_str(), "r");
    ASSERT_NE(vcd, nullptr);
    std::fclose(vcd);
}

}  // namespace
