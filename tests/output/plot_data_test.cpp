// The data a picture is drawn from: thinned to columns without losing the
// extremes of any trace, the kept points being points of the run.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "output/plot_data.h"

namespace {

using sc::output::PlotRecorder;
using sc::output::RunInfo;
using sc::output::TraceInfo;

std::vector<TraceInfo> traces(size_t n) {
    std::vector<TraceInfo> out(n);
    for (size_t i = 0; i < n; ++i) out[i].name = "v(n" + std::to_string(i) + ")";
    return out;
}

// Two traces over a long run: a fast sine, and a flat line with one
// one-point spike each way, which a picture must still show.
struct LongRun {
    static constexpr size_t points = 200000;
    static constexpr size_t spike_up = 123457, spike_down = 7;
    // Dividing by points - 1 puts point 0 at time 0 and the last point on 1e-3, the two ends of
    // the span the recorder is given.
    double time(size_t p) const { return 1e-3 * double(p) / double(points - 1); }
    void values(size_t p, double* out) const {
        // 2e5 rad/s over 1 ms is 200 rad, about 32 cycles, with samples 0.001 rad apart. One of
        // 1000 columns then covers 200 points, or 0.2 rad.
        out[0] = std::sin(2e5 * time(p));
        out[1] = p == spike_up ? 5.0 : p == spike_down ? -3.0 : 0.25;
    }
};

TEST(PlotRecorder, ThinsToColumnsKeepingEveryExtreme) {
    const LongRun run;
    const size_t columns = 1000;
    PlotRecorder rec(0.0, 1e-3, columns);
    rec.begin(RunInfo{"t", "Transient Analysis", ""}, traces(2), {});
    // Keyed by the exact double: the lookup below succeeds only if the recorder hands times back
    // bit for bit, neither averaged nor interpolated.
    std::map<double, std::pair<double, double>> all;  // time -> values
    double v[2];
    for (size_t p = 0; p < LongRun::points; ++p) {
        run.values(p, v);
        rec.point(run.time(p), v);
        all[run.time(p)] = {v[0], v[1]};
    }
    rec.finish(true);
    ASSERT_TRUE(rec.complete());
    const auto& x = rec.abscissa();
    const auto& values = rec.values();
    ASSERT_EQ(values.size(), 2 * x.size());
    // Up to 6000 of the 200000 points may stay: a minimum and a maximum for both traces make four
    // a column, with room for two more.
    EXPECT_LE(x.size(), columns * 6);
    EXPECT_GE(x.size(), columns * 2);
    // Kept points are points of the run, in order, with their own values.
    for (size_t i = 0; i < x.size(); ++i) {
        if (i > 0) {
            // Strictly rising, so a point that is an extreme of both traces may be kept once, not
            // twice.
            ASSERT_LT(x[i - 1], x[i]);
        }
        const auto it = all.find(x[i]);
        ASSERT_NE(it, all.end()) << x[i];
        EXPECT_EQ(values[2 * i], it->second.first);
        EXPECT_EQ(values[2 * i + 1], it->second.second);
    }
    EXPECT_EQ(x.front(), 0.0);
    EXPECT_EQ(x.back(), 1e-3);
    // Both spikes and both sine extremes survive.
    EXPECT_EQ(*std::max_element(values.begin(), values.end()), 5.0);
    EXPECT_EQ(*std::min_element(values.begin(), values.end()), -3.0);
    double sine_max = -2, sine_min = 2;
    for (size_t i = 0; i < x.size(); ++i) {
        sine_max = std::max(sine_max, values[2 * i]);
        sine_min = std::min(sine_min, values[2 * i]);
    }
    EXPECT_GT(sine_max, 0.9999);
    EXPECT_LT(sine_min, -0.9999);
}

TEST(PlotRecorder, KeepsEveryPointWhenThereAreFew) {
    struct Case {
        const char* what;
        PlotRecorder recorder;
    } cases[] = {
        {"no columns", PlotRecorder(1.0, 1.5, 0)},
        {"fewer points than columns", PlotRecorder(1.0, 1.5, 1000)},
        {"an empty span", PlotRecorder(1.0, 1.0, 1000)},
        {"log axis", PlotRecorder(1.0, 1e5, 1000, true)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.recorder.begin(RunInfo{"t", "Transient Analysis", ""}, traces(1), {});
        for (int p = 0; p < 50; ++p) {
            const double v = p % 3;
            // Times run from 1.00 to 1.49. With the empty span [1, 1] they lie past its end from
            // the second point on, and must still be kept.
            c.recorder.point(1.0 + p * 0.01, &v);
        }
        c.recorder.finish(false);
        EXPECT_FALSE(c.recorder.complete());
        EXPECT_EQ(c.recorder.abscissa().size(), 50u);
        EXPECT_DOUBLE_EQ(c.recorder.end(), 1.49);
    }
}

TEST(PlotRecorder, ComplexRunsKeepTwoDoublesPerTrace) {
    PlotRecorder rec(1.0, 1e3, 0, true);
    rec.begin(RunInfo{"t", "AC Analysis", ""}, traces(2), {});
    EXPECT_TRUE(rec.is_complex());
    // Two traces of a (real, imaginary) pair each; the abscissa is stored apart and is not among
    // the four.
    ASSERT_EQ(rec.values_per_point(), 4u);
    const double v[4] = {1, 2, 3, 4};
    rec.point(10.0, v);
    rec.finish(true);
    EXPECT_EQ(rec.values(), std::vector<double>({1, 2, 3, 4}));
}

TEST(PlotRecorder, SignalChangesLastOfOneTimeCounts) {
    TraceInfo gate;
    gate.name = "gate";
    PlotRecorder rec(0.0, 1.0, 100);
    rec.begin(RunInfo{"t", "Transient Analysis", ""}, {}, {gate, gate});
    rec.signal_change(0.0, 0, 0);
    rec.signal_change(0.5, 0, 1);
    rec.signal_change(0.5, 0, 0);
    rec.signal_change(0.75, 0, 1);
    // Signal 1 goes back to 0.25 after signal 0 reached 0.75: time order matters within a signal,
    // and end() below stays at 0.75.
    rec.signal_change(0.25, 1, 7);
    rec.finish(true);
    ASSERT_EQ(rec.changes().size(), 2u);
    const auto& g = rec.changes()[0];
    // Four calls leave three entries. The one at 0.5 stays although its final 0 equals the value
    // before it.
    ASSERT_EQ(g.size(), 3u);
    EXPECT_EQ(g[1].time, 0.5);
    EXPECT_EQ(g[1].value, 0u);
    EXPECT_EQ(g[2].value, 1u);
    EXPECT_EQ(rec.changes()[1].size(), 1u);
    EXPECT_EQ(rec.end(), 0.75);
    EXPECT_THROW(rec.signal_change(1.0, 2, 0), std::out_of_range);
}

}  // namespace
