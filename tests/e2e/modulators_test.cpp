// The modulation sources in the example netlists, through the real kernel:
// the sawtooth's period, height and ramp, and the pulse train of pwm_b (its
// duty cycle per period and its phase shift), against closed forms.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "amsim_run.h"
#include "netlist/netlist.h"
#include "simulator.h"

namespace {

std::string example(const std::string& name) {
    return std::string(AMS_SOURCE_DIR) + "/examples/" + name;
}

// Every accepted point with the value of one node, and every change of one signal.
struct Recorder : sc::TranObserver {
    sc::Simulator& sim;
    const sc::Node* node = nullptr;
    const sc::Signal* signal = nullptr;
    std::vector<double> t, v;
    std::vector<std::pair<double, uint64_t>> changes;
    uint64_t last = 0;
    Recorder(sc::Simulator& s, const sc::Node* n, const sc::Signal* g)
        : sim(s), node(n), signal(g) {
        if (signal) last = signal->record.value;
    }
    void point(double time) override {
        t.push_back(time);
        v.push_back(node ? sim.value(node) : 0.0);
    }
    void signals_changed(double time) override {
        if (!signal || signal->record.value == last) return;
        last = signal->record.value;
        changes.emplace_back(time, last);
    }
};

struct ExampleRun {
    sc::Simulator sim;
    sc::netlist::Netlist netlist;
    std::unique_ptr<Recorder> recorder;
    sc::TranResult result;
    double tstop = 0.0;

    ExampleRun(const std::string& file, const std::string& node, const std::string& signal,
               const std::vector<std::pair<std::string, std::string>>& params = {}) {
        sc::netlist::ReadOptions options;
        options.overrides = params;
        netlist = sc::netlist::read_netlist_file(example(file), options);
        sim.load(netlist);
        sim.finalize();
        recorder =
            std::make_unique<Recorder>(sim, sim.circuit.find_node(node),
                                       signal.empty() ? nullptr : sim.circuit.find_signal(signal));
        sc::TranSettings s;
        s.tstep = netlist.analyses.at(0).args.at(0);
        s.tstop = tstop = netlist.analyses.at(0).args.at(1);
        result = sim.run_tran(s, recorder.get());
    }
};

// ---- sawtoothr --------------------------------------------------------------------

TEST(SawtoothExample, RampPeriodAndHeight) {
    // ampl 2, freq 1 kHz, off -1, tdelay 0.25 ms, to 5 ms.
    const double ampl = 2.0, period = 1e-3, off = -1.0, tdelay = 0.25e-3;
    ExampleRun run("sawtooth.cir", "carrier", "");
    ASSERT_TRUE(run.result.completed) << run.result.failure;
    EXPECT_TRUE(run.sim.diagnostics.all().empty());
    const Recorder& r = *run.recorder;
    ASSERT_GT(r.t.size(), 100u);

    // The ramp is measured from the latest period start before the point;
    // at a start itself the solution still belongs to the period it ends.
    constexpr double value_tolerance = 1e-9;  // of a 2-unit ramp
    constexpr double time_tolerance = 1e-12;  // period starts fall on event times
    size_t top_points = 0;
    for (size_t k = 0; k < r.t.size(); ++k) {
        const double t = r.t[k];
        if (t <= tdelay) {
            EXPECT_EQ(r.v[k], off) << "t = " << t;
            continue;
        }
        const double phase = (t - tdelay) / period;
        const double nearest = std::round(phase);
        if (std::fabs(phase - nearest) * period < time_tolerance && nearest >= 1.0) {
            // a period start: the top of the ramp before it
            EXPECT_NEAR(r.v[k], off + ampl, value_tolerance) << "t = " << t;
            ++top_points;
            continue;
        }
        const double expected = off + ampl * (phase - std::floor(phase));
        EXPECT_NEAR(r.v[k], expected, value_tolerance) << "t = " << t;
    }
    EXPECT_EQ(top_points, 4u);  // 1.25, 2.25, 3.25 and 4.25 ms

    // Period: the drops back to off, one per start after the first.
    std::vector<double> drops;
    double low = r.v[0], high = r.v[0];
    for (size_t k = 1; k < r.t.size(); ++k) {
        low = std::min(low, r.v[k]);
        high = std::max(high, r.v[k]);
        if (r.v[k] < r.v[k - 1] - ampl / 2) drops.push_back(r.t[k - 1]);
    }
    ASSERT_EQ(drops.size(), 4u);
    EXPECT_NEAR(drops[0], tdelay + period, time_tolerance);
    for (size_t k = 1; k < drops.size(); ++k) {
        EXPECT_NEAR(drops[k] - drops[k - 1], period, time_tolerance);
    }
    // Height: from off to off + ampl.
    EXPECT_NEAR(high - low, ampl, value_tolerance);
    EXPECT_NEAR(low, off, value_tolerance);
}

// A carrier so slow that its next period start lies beyond what digital time
// holds: the wait ends at the end of digital time instead of wrapping into
// the past (which made the process run again at once, delta after delta).
// The ramp then rises from tdelay on for the whole run.
TEST(SawtoothExample, APeriodBeyondDigitalTimeRampsToTheEnd) {
    const struct {
        const char* freq;
        const char* tdelay;
        double f, t_start;
    } cases[] = {
        {"1e-4", "1m", 1e-4, 1e-3},  // a period of 1e4 s: 1e19 fs
        {"2e-5", "0.5m", 2e-5, 0.5e-3},
    };
    const double ampl = 2.0, off = -1.0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("freq=") + c.freq + " tdelay=" + c.tdelay);
        const std::string folder = amsim_run::fresh_folder("slow_carrier");
        std::ofstream(folder + "/slow.cir")
            << "* slow carrier\nXsaw stdparts.sawtoothr val=carrier ampl=2 freq=" << c.freq
            << " off=-1 tdelay=" << c.tdelay << "\n.tran 10u 5m\n.probe q(carrier)\n.end\n";
        const amsim_run::Outcome r = amsim_run::run("slow.cir -q --format csv", folder);
        ASSERT_EQ(r.status, 0) << r.err;
        const auto rows = amsim_run::lines_of(amsim_run::read_text(folder + "/slow.csv"));
        ASSERT_GT(rows.size(), 100u);
        double last_t = 0.0;
        for (size_t k = 1; k < rows.size(); ++k) {
            const std::vector<std::string> fields = amsim_run::csv_fields(rows[k]);
            ASSERT_EQ(fields.size(), 2u) << rows[k];
            const double t = std::stod(fields[0]);
            const double v = std::stod(fields[1]);
            const double expected = t <= c.t_start ? off : off + ampl * c.f * (t - c.t_start);
            EXPECT_NEAR(v, expected, 1e-12) << "t = " << t;
            last_t = t;
        }
        EXPECT_EQ(last_t, 5e-3);
    }
}

// ---- pwm_b ---------------------------------------------------------------------------

struct interval {
    double from, to;
};

// Where the gate of a 1 kHz pwm_b with duty d and shift tshift is high, by
// the closed form: the last d T before the first start, then the last d T of
// every period after it; only what lies after time 0 is seen.
std::vector<interval> high_intervals(double d, double tshift, double period, double tstop) {
    std::vector<interval> out;
    auto add = [&](double from, double to) {
        from = std::max(from, 0.0);
        to = std::min(to, tstop);
        if (to > from) out.push_back({from, to});
    };
    add(tshift - d * period, tshift);
    for (double start = tshift; start < tstop; start += period) {
        add(start + (1.0 - d) * period, start + period);
    }
    // Abutting intervals are one pulse.
    std::vector<interval> merged;
    for (const interval& i : out) {
        if (!merged.empty() && i.from - merged.back().to < 1e-15) {
            merged.back().to = i.to;
        } else {
            merged.push_back(i);
        }
    }
    return merged;
}

// The gate's high intervals as the run saw them; one still high at the end
// closes at tstop.
std::vector<interval> seen_intervals(const Recorder& r, double tstop) {
    std::vector<interval> out;
    for (const auto& [time, value] : r.changes) {
        if (value) {
            out.push_back({time, tstop});
        } else if (!out.empty()) {
            out.back().to = time;
        }
    }
    return out;
}

double high_time(const std::vector<interval>& intervals, double from, double to) {
    double sum = 0.0;
    for (const interval& i : intervals)
        sum += std::max(0.0, std::min(i.to, to) - std::max(i.from, from));
    return sum;
}

// Crossings are located within the kernel's crossing tolerance (1e-9 of
// tstop here); a pulse edge may be off by a few of those.
constexpr double edge_tolerance = 1e-9;  // seconds, 1e-6 of the 1 ms period

struct pwm_case {
    const char* phase;
    const char* duty;
    double tshift;  // phase / 360 of a period, after the modulus
    double d;
};

TEST(PwmExample, PulsesAtTheEndOfEachPeriodWithTheirPhaseShift) {
    const double period = 1e-3;
    const pwm_case cases[] = {
        {"0", "0.25", 0.0, 0.25},       {"90", "0.25", 0.25e-3, 0.25},
        {"270", "0.25", 0.75e-3, 0.25}, {"135", "0.6", 0.375e-3, 0.6},
        {"0", "0", 0.0, 0.0},           {"0", "1", 0.0, 1.0},
    };
    for (const pwm_case& c : cases) {
        SCOPED_TRACE(std::string("phase ") + c.phase + ", duty " + c.duty);
        ExampleRun run("pwm.cir", "Xpwm.val", "gate", {{"phase", c.phase}, {"duty", c.duty}});
        ASSERT_TRUE(run.result.completed) << run.result.failure;
        EXPECT_TRUE(run.sim.diagnostics.all().empty());
        const std::vector<interval> seen = seen_intervals(*run.recorder, run.tstop);
        const std::vector<interval> expected = high_intervals(c.d, c.tshift, period, run.tstop);
        ASSERT_EQ(seen.size(), expected.size());
        for (size_t k = 0; k < seen.size(); ++k) {
            SCOPED_TRACE("pulse " + std::to_string(k));
            EXPECT_NEAR(seen[k].from, expected[k].from, edge_tolerance);
            EXPECT_NEAR(seen[k].to, expected[k].to, edge_tolerance);
        }
        // High for d of every whole period after the first start.
        for (double start = c.tshift; start + period <= run.tstop * (1 + 1e-12); start += period) {
            SCOPED_TRACE("period from " + std::to_string(start));
            EXPECT_NEAR(high_time(seen, start, start + period), c.d * period, 2 * edge_tolerance);
        }
        // val is the gate: 1 while high, 0 while low, at every accepted point
        // away from the edges.
        const Recorder& r = *run.recorder;
        for (size_t k = 0; k < r.t.size(); ++k) {
            if (r.t[k] == 0.0) continue;  // the quiescent point: val is 0
            bool near_edge = false, high = false;
            for (const interval& i : expected) {
                near_edge = near_edge || std::fabs(r.t[k] - i.from) < edge_tolerance ||
                            std::fabs(r.t[k] - i.to) < edge_tolerance;
                high = high || (r.t[k] > i.from && r.t[k] < i.to);
            }
            if (!near_edge) {
                EXPECT_EQ(r.v[k], high ? 1.0 : 0.0) << "t = " << r.t[k];
            }
        }
    }
}

// 450 degrees is 90, -90 is 270: the same run, edge for edge.
TEST(PwmExample, PhaseIsTakenModulo360) {
    const std::pair<const char*, const char*> same[] = {
        {"450", "90"}, {"-90", "270"}, {"-450", "270"}};
    for (const auto& [phase, reduced] : same) {
        SCOPED_TRACE(std::string(phase) + " against " + reduced);
        ExampleRun a("pwm.cir", "Xpwm.val", "gate", {{"phase", phase}});
        ExampleRun b("pwm.cir", "Xpwm.val", "gate", {{"phase", reduced}});
        ASSERT_TRUE(a.result.completed) << a.result.failure;
        ASSERT_TRUE(b.result.completed) << b.result.failure;
        ASSERT_FALSE(b.recorder->changes.empty());
        EXPECT_EQ(a.recorder->changes, b.recorder->changes);
        EXPECT_EQ(a.sim.value(a.sim.circuit.find_node("Xpwm.phase_intern")),
                  b.sim.value(b.sim.circuit.find_node("Xpwm.phase_intern")));
    }
}

// ---- the examples as a user runs them ----------------------------------------------

int amsim(const std::string& args) {
    const std::string cmd = "cd " + std::string(AMS_SOURCE_DIR) + " && " + AMS_BIN_DIR + "/amsim " +
                            args + " >/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The gate's value changes in a VCD file, in femtoseconds.
std::vector<std::pair<int64_t, char>> vcd_changes(const std::string& path, const std::string& var) {
    std::ifstream in(path);
    std::string line, id;
    std::vector<std::pair<int64_t, char>> out;
    int64_t time = 0;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string w0, w1, w2, w3, w4;
        words >> w0 >> w1 >> w2 >> w3 >> w4;
        if (w0 == "$var" && w4 == var) id = w3;
        if (!line.empty() && line[0] == '#') time = std::stoll(line.substr(1));
        if (!id.empty() && line.size() == 1 + id.size() && line.substr(1) == id &&
            (line[0] == '0' || line[0] == '1')) {
            out.emplace_back(time, line[0]);
        }
    }
    return out;
}

TEST(ModulatorExamples, RunWithAmsimAndWriteTheGateToTheVcd) {
    const std::string out_dir = testing::TempDir() + "modulators_" + std::to_string(getpid());
    ASSERT_EQ(std::system(("mkdir -p " + out_dir).c_str()), 0);
    ASSERT_EQ(amsim("examples/sawtooth.cir -o " + out_dir), 0);
    ASSERT_EQ(amsim("examples/pwm.cir -o " + out_dir), 0);
    EXPECT_TRUE(std::ifstream(out_dir + "/sawtooth.csv").good());
    const auto changes = vcd_changes(out_dir + "/pwm.vcd", "gate");
    // Starts false; high from 0.75 to 1 ms of each of the five periods (the
    // last one still high at 5 ms).
    ASSERT_EQ(changes.size(), 1u + 5u + 4u);
    EXPECT_EQ(changes[0], (std::pair<int64_t, char>{0, '0'}));
    for (size_t k = 1; k < changes.size(); ++k) {
        const size_t pulse = (k - 1) / 2;
        const bool rising = (k - 1) % 2 == 0;
        const double expected = 1e-3 * double(pulse) + (rising ? 0.75e-3 : 1e-3);
        EXPECT_EQ(changes[k].second, rising ? '1' : '0') << k;
        EXPECT_NEAR(double(changes[k].first) * 1e-15, expected, edge_tolerance) << k;
    }
}

}  // namespace
