// The space-vector modulator of examples/svpwm_reference.cir through the real
// kernel: a rotating reference v_alpha = A cos wt, v_beta = A sin wt against
// a constant v_dc. Per carrier period: each upper gate's on-time against the
// space-vector level of the reference, each lower gate's turn-on one dead
// time after its partner's turn-off, and the average of (t1 - t3) v_dc
// against the reference line-to-line voltage sqrt(3) A cos(wt + 30 degrees).
//
// How it is measured. Gate edges are the changes of the six gate signals,
// taken at the digital time of the delta cycles that make them. The period k
// is the window [kT + T/1000, (k+1)T + T/1000]: the carrier restarts at kT
// and the upper gates fall a crossing tolerance later, so the window holds a
// whole on-interval of each gate and no part of another. The compare levels
// of period k come from the reference sampled at kT (the carrier's restart
// wakes sv_process there). The averages integrate the gate quantities t1 and
// t3 over the accepted points: a solution at t_i holds for (t_{i-1}, t_i],
// since signal changes at t_i reach the quantities at the next point.
// Period 0 is left out (the gates start from their signals' initial values
// until the first crossings), and so is the last, which ends after tstop.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "netlist/netlist.h"
#include "simulator.h"

namespace {

constexpr double pi = 3.141592653589793;

// The figures the test sets in the example.
constexpr double A = 200.0, f_ref = 50.0, v_dc = 400.0, f_sw = 1000.0, dead_time = 100e-9;
constexpr double T = 1.0 / f_sw;

struct edge {
    dig_time at;
    double value;
};

// Every accepted point with the six gate quantities, and every change of the
// six gate signals with its digital time.
struct GateRecorder : sc::TranObserver {
    sc::Simulator& sim;
    std::array<const sc::Node*, 6> quantities{};
    std::array<const sc::Signal*, 6> signals{};
    std::array<double, 6> last{};
    std::vector<double> t;
    std::vector<std::array<double, 6>> q;
    std::array<std::vector<edge>, 6> edges;
    const sc::Signal* sector = nullptr;
    std::set<double> sectors;  // every value sv_process gave n

    explicit GateRecorder(sc::Simulator& s) : sim(s) {
        for (int k = 0; k < 6; ++k) {
            quantities[size_t(k)] = sim.circuit.find_node("g" + std::to_string(k + 1));
            signals[size_t(k)] =
                sim.circuit.find_signal("Xsv.t" + std::to_string(k + 1) + "_out_s");
        }
        sector = sim.circuit.find_signal("Xsv.n");
    }
    bool ok() const {
        for (int k = 0; k < 6; ++k) {
            if (!quantities[size_t(k)] || !signals[size_t(k)]) return false;
        }
        return sector != nullptr;
    }
    static double real(const sc::Signal* s) {
        double v;
        std::memcpy(&v, &s->record.value, sizeof v);
        return v;
    }
    void point(double time) override {
        t.push_back(time);
        std::array<double, 6> values{};
        for (size_t k = 0; k < 6; ++k) values[k] = sim.value(quantities[k]);
        q.push_back(values);
        if (t.size() == 1) {
            for (size_t k = 0; k < 6; ++k) last[k] = real(signals[k]);
        }
    }
    void signals_changed(double) override {
        sectors.insert(real(sector));
        for (size_t k = 0; k < 6; ++k) {
            const double v = real(signals[k]);
            if (v == last[k]) continue;
            last[k] = v;
            edges[k].push_back({sim.now(), v});
        }
    }

    // How long gate k is at 1.0 within [from, to] (seconds), from its edges.
    double on_time(size_t k, double from, double to) const {
        double sum = 0.0, rose = -1.0;
        auto add = [&](double a, double b) {
            sum += std::max(0.0, std::min(b, to) - std::max(a, from));
        };
        for (const edge& e : edges[k]) {
            const double at = vhdl_dig_time_to_double(e.at);
            if (e.value == 1.0 && rose < 0.0) rose = at;
            if (e.value != 1.0 && rose >= 0.0) {
                add(rose, at);
                rose = -1.0;
            }
        }
        if (rose >= 0.0) add(rose, t.back());
        return sum;
    }
    // The integral of q_a - q_b over [from, to], each solution holding back to
    // the point before it.
    double integral(size_t a, size_t b, double from, double to) const {
        double sum = 0.0;
        for (size_t i = 1; i < t.size(); ++i) {
            const double lo = std::max(t[i - 1], from), hi = std::min(t[i], to);
            if (hi > lo) sum += (q[i][a] - q[i][b]) * (hi - lo);
        }
        return sum;
    }
};

// The symmetric space-vector level of each leg (the fraction of the period
// before its upper switch turns on), from the phase references of the vector
// with the mean of their largest and smallest taken off.
std::array<double, 3> space_vector_levels(double alpha, double beta) {
    const double s3 = std::sqrt(3.0);
    const double v[] = {alpha, -alpha / 2.0 + s3 / 2.0 * beta, -alpha / 2.0 - s3 / 2.0 * beta};
    const double mid = (std::max({v[0], v[1], v[2]}) + std::min({v[0], v[1], v[2]})) / 2.0;
    std::array<double, 3> levels{};
    for (size_t k = 0; k < 3; ++k) levels[k] = 1.0 - (0.5 + (v[k] - mid) / v_dc);
    return levels;
}

struct ReferenceRun {
    sc::Simulator sim;
    sc::netlist::Netlist netlist;
    std::unique_ptr<GateRecorder> recorder;
    sc::TranResult result;
    double tstop = 0.0;

    ReferenceRun() {
        sc::netlist::ReadOptions options;
        options.overrides = {
            {"a", "200"}, {"fref", "50"}, {"vdc", "400"}, {"fsw", "1k"}, {"tdead", "100n"}};
        netlist = sc::netlist::read_netlist_file(
            std::string(AMS_SOURCE_DIR) + "/examples/svpwm_reference.cir", options);
        sim.load(netlist);
        sim.finalize();
        recorder = std::make_unique<GateRecorder>(sim);
        sc::TranSettings s;
        s.tstep = netlist.analyses.at(0).args.at(0);
        s.tstop = tstop = netlist.analyses.at(0).args.at(1);
        result = sim.run_tran(s, recorder.get());
    }
};

const ReferenceRun& reference_run() {
    static const ReferenceRun run;
    return run;
}

// The periods measured: all but the first and the last.
int last_period() { return int(std::floor(reference_run().tstop / T + 1e-9)) - 2; }

double sample_time(int k) { return k * T; }

TEST(SvpwmReference, RunsCleanlyOverWholeCarrierPeriods) {
    const ReferenceRun& run = reference_run();
    ASSERT_TRUE(run.result.completed) << run.result.failure;
    ASSERT_TRUE(run.recorder->ok());
    EXPECT_TRUE(run.sim.diagnostics.all().empty());
    EXPECT_GE(last_period(), 30);
    // Two revolutions of the reference: every sector, so every row of the level table.
    EXPECT_EQ(run.recorder->sectors, (std::set<double>{1.0, 2.0, 3.0, 4.0, 5.0, 6.0}));
    for (size_t k = 0; k < 6; ++k) EXPECT_GE(run.recorder->edges[k].size(), 60u) << "gate " << k;
}

TEST(SvpwmReference, UpperGateOnTimesFollowTheSpaceVectorLevels) {
    const ReferenceRun& run = reference_run();
    ASSERT_TRUE(run.result.completed) << run.result.failure;
    ASSERT_TRUE(run.recorder->ok());
    const double w = 2.0 * pi * f_ref;
    double worst = 0.0;
    for (int k = 1; k <= last_period(); ++k) {
        const double ts = sample_time(k);
        const std::array<double, 3> levels =
            space_vector_levels(A * std::cos(w * ts), A * std::sin(w * ts));
        const double from = k * T + T / 1000.0, to = from + T;
        for (size_t leg = 0; leg < 3; ++leg) {
            SCOPED_TRACE("period " + std::to_string(k) + ", leg " + std::to_string(leg + 1));
            // The upper switch is on from the level's crossing, one dead time
            // late, to the carrier's restart.
            const double expected = (1.0 - levels[leg]) * T - dead_time;
            const double upper = run.recorder->on_time(2 * leg, from, to);
            EXPECT_NEAR(upper, expected, 0.01 * T);
            // Its partner fills the rest of the period but two dead times.
            const double lower = run.recorder->on_time(2 * leg + 1, from, to);
            EXPECT_NEAR(lower, levels[leg] * T - dead_time, 0.01 * T);
            worst = std::max(worst, std::fabs(upper - expected));
        }
    }
    // Crossings are located to a few nanoseconds; the 1% allowance is far from used.
    EXPECT_LT(worst, 1e-3 * T);
}

TEST(SvpwmReference, EachGateTurnsOnOneDeadTimeAfterItsPartnerTurnsOff) {
    const ReferenceRun& run = reference_run();
    ASSERT_TRUE(run.result.completed) << run.result.failure;
    ASSERT_TRUE(run.recorder->ok());
    const dig_time dead = vhdl_double_to_dig_time(dead_time);
    const dig_time end = vhdl_double_to_dig_time(run.tstop);
    for (size_t leg = 0; leg < 3; ++leg) {
        for (const auto& [off, on] : {std::pair<size_t, size_t>{2 * leg, 2 * leg + 1},
                                      std::pair<size_t, size_t>{2 * leg + 1, 2 * leg}}) {
            SCOPED_TRACE("gate " + std::to_string(off + 1) + " off, gate " +
                         std::to_string(on + 1) + " on");
            size_t checked = 0;
            const std::vector<edge>& partner = run.recorder->edges[on];
            for (const edge& e : run.recorder->edges[off]) {
                if (e.value != 0.0 || e.at + dead > end) continue;
                // The partner's first rise after this fall, in digital time.
                auto rise = std::find_if(partner.begin(), partner.end(), [&](const edge& p) {
                    return p.at > e.at && p.value == 1.0;
                });
                ASSERT_NE(rise, partner.end()) << "fall at " << e.at;
                EXPECT_EQ(rise->at - e.at, dead) << "fall at " << e.at;
                ++checked;
            }
            EXPECT_GE(checked, size_t(last_period()));
        }
    }
}

TEST(SvpwmReference, AverageLineVoltageFollowsTheReference) {
    const ReferenceRun& run = reference_run();
    ASSERT_TRUE(run.result.completed) << run.result.failure;
    ASSERT_TRUE(run.recorder->ok());
    const double w = 2.0 * pi * f_ref;
    const double amplitude = std::sqrt(3.0) * A;
    for (int k = 1; k <= last_period(); ++k) {
        SCOPED_TRACE("period " + std::to_string(k));
        const double from = k * T + T / 1000.0, to = from + T;
        const double average = run.recorder->integral(0, 2, from, to) / T * v_dc;
        const double reference = amplitude * std::cos(w * sample_time(k) + pi / 6.0);
        EXPECT_NEAR(average, reference, 0.02 * amplitude);
    }
}

}  // namespace
