// .meas values from the accepted points of a trace: a trace is linear
// between its points, so a ramp's average, RMS and crossings are exact.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "output/measure.h"

namespace {

using sc::output::measure;
using sc::output::Measurement;
using Kind = sc::netlist::Measurement::Kind;
using Edge = sc::netlist::Measurement::Edge;

// A triangle: 0 V at 0, 10 V at 1 ms, 0 V at 2 ms, then -10 V at 3 ms,
// with unevenly spaced points and a repeated time (a break) at 2 ms.
const std::vector<double> kTime = {0, 0.2e-3, 1e-3, 1.7e-3, 2e-3, 2e-3, 3e-3};
const std::vector<double> kValue = {0, 2, 10, 3, 0, 0, -10};

Measurement of_kind(Kind kind) {
    Measurement s;
    s.kind = kind;
    return s;
}

Measurement window(Kind kind, std::optional<double> from, std::optional<double> to) {
    Measurement s = of_kind(kind);
    s.from = from;
    s.to = to;
    return s;
}

Measurement find_at(double t) {
    Measurement s = of_kind(Kind::Find);
    s.at = t;
    return s;
}

sc::output::Crossing level(double threshold, Edge edge, int count, double delay = 0) {
    sc::output::Crossing c;
    c.threshold = threshold;
    c.edge = edge;
    c.count = count;
    c.delay = delay;
    return c;
}

Measurement when(double threshold, Edge edge, int count, double delay = 0) {
    Measurement s = of_kind(Kind::When);
    s.when = level(threshold, edge, count, delay);
    return s;
}

Measurement deriv_at(double t) {
    Measurement s = of_kind(Kind::Deriv);
    s.at = t;
    return s;
}

Measurement trig_targ(sc::output::Crossing trig, sc::output::Crossing targ) {
    Measurement s = of_kind(Kind::TrigTarg);
    s.when = trig;
    s.targ = targ;
    return s;
}

sc::output::Crossing at_time(double t) {
    sc::output::Crossing c;
    c.at = t;
    return c;
}

TEST(Measure, ValuesOfALinearTrace) {
    struct Case {
        const char* what;
        Measurement measurement;
        double value;
    } cases[] = {
        {"average of the whole run", of_kind(Kind::Avg), (10.0 - 5.0) / 3.0},
        {"average of the first rise", window(Kind::Avg, 0.0, 1e-3), 5.0},
        {"average across points, window ends between points", window(Kind::Avg, 0.5e-3, 1.5e-3),
         // 5..10 over 0.5 ms then 10..5 over 0.5 ms
         7.5},
        {"rms of the first rise", window(Kind::Rms, 0.0, 1e-3), 10.0 / std::sqrt(3.0)},
        {"rms of the whole triangle", of_kind(Kind::Rms), 10.0 / std::sqrt(3.0)},
        {"max", of_kind(Kind::Max), 10.0},
        {"min", of_kind(Kind::Min), -10.0},
        {"max of a window without a point inside", window(Kind::Max, 0.3e-3, 0.4e-3), 4.0},
        {"peak to peak", of_kind(Kind::Pp), 20.0},
        {"peak to peak of a window without a point inside", window(Kind::Pp, 0.3e-3, 0.4e-3), 1.0},
        {"integral of the whole run: two triangles up, one down", of_kind(Kind::Integ), 5e-3},
        {"integral of a window whose ends fall between points", window(Kind::Integ, 0.5e-3, 1.5e-3),
         7.5e-3},
        {"integral of a window of no length", window(Kind::Integ, 1e-3, 1e-3), 0.0},
        // Each slope is taken on the parabola through the segment and its nearer neighbour:
        // at 1.5 ms that is the point at 2 ms, on the same line (the one at 0.2 ms is not).
        {"slope on the rise", deriv_at(0.6e-3), 1e4},
        {"slope on the fall, nearer the later point", deriv_at(1.5e-3), -1e4},
        {"slope just after the break: its own segment", deriv_at(2.5e-3), -1e4},
        {"min over a window from its start", window(Kind::Min, 0.5e-3, std::nullopt), -10.0},
        {"find between points", find_at(0.6e-3), 6.0},
        {"find at the end", find_at(3e-3), -10.0},
        {"first rise through 5", when(5, Edge::Rise, 1), 0.5e-3},
        {"first fall through 5", when(5, Edge::Fall, 1), 1.5e-3},
        {"second crossing of 5", when(5, Edge::Cross, 2), 1.5e-3},
        {"last crossing of 0, which the trace reaches from above", when(0, Edge::Cross, -1), 2e-3},
        {"crossing after a delay", when(1, Edge::Cross, 1, 0.5e-3), 1.9e-3},
        {"crossing that starts at the delay", when(5, Edge::Fall, 1, 1.2e-3), 1.5e-3},
        {"from the rise through 5 to the fall through 5",
         trig_targ(level(5, Edge::Rise, 1), level(5, Edge::Fall, 1)), 1e-3},
        {"from a given time to the last crossing of 0",
         trig_targ(at_time(0.2e-3), level(0, Edge::Cross, -1)), 1.8e-3},
        {"from the fall through 5 back to a rise through 5: negative",
         trig_targ(level(5, Edge::Fall, 1), level(5, Edge::Rise, 1)), -1e-3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        const auto v = measure(c.measurement, kTime, kValue, why);
        ASSERT_TRUE(v) << why;
        EXPECT_NEAR(*v, c.value, 1e-12 * std::max(1.0, std::fabs(c.value)));
    }
}

TEST(Measure, NoValueSaysWhy) {
    struct Case {
        Measurement measurement;
        const char* why;
    } cases[] = {
        {find_at(4e-3), "at=0.004 s is outside the run [0, 0.003] s"},
        {window(Kind::Avg, -1e-3, 1e-3),
         "the window [-0.001, 0.001] s is not inside the run [0, 0.003] s"},
        {window(Kind::Avg, 2e-3, 1e-3),
         "the window [0.002, 0.001] s is not inside the run [0, 0.003] s"},
        {window(Kind::Rms, 1e-3, 1e-3), "the window has no length"},
        {when(20, Edge::Cross, 1), "never crosses 20"},
        {when(5, Edge::Rise, 2), "rises through 5 only 1 time"},
        {when(-5, Edge::Fall, 1, 5e-3), "td=0.005 s is past the end of the run (0.003 s)"},
        {deriv_at(-1e-3), "at=-0.001 s is outside the run [0, 0.003] s"},
        {trig_targ(level(20, Edge::Rise, 1), level(5, Edge::Fall, 1)),
         "trig never rises through 20"},
        {trig_targ(level(5, Edge::Rise, 1), level(5, Edge::Fall, 2)),
         "targ falls through 5 only 1 time"},
        {trig_targ(at_time(5e-3), level(5, Edge::Fall, 1)),
         "trig at=0.005 s is outside the run [0, 0.003] s"},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_FALSE(measure(c.measurement, kTime, kValue, why)) << c.why;
        EXPECT_EQ(why, c.why);
    }
    std::string why;
    EXPECT_FALSE(measure(of_kind(Kind::Avg), {}, std::vector<double>{}, why));
    EXPECT_EQ(why, "the run has no points");
}

// A netlist's 1m misses the computed end by a rounding; the window still fits.
TEST(Measure, WindowEndsWithinARoundingOfTheRun) {
    const std::vector<double> t = {0, 0.5e-3, std::nextafter(1e-3, 0.0)};
    const std::vector<double> y = {1, 1, 1};
    std::string why;
    const auto v = measure(window(Kind::Avg, 0.0, 1e-3), t, y, why);
    ASSERT_TRUE(v) << why;
    EXPECT_DOUBLE_EQ(*v, 1.0);
}

// A second trace decides where: find and deriv at its crossing, trig on one
// trace and targ on another.
TEST(Measure, OneTraceCrossesAnotherIsRead) {
    // 0 to 4 V over the 3 ms, crossing 1 V at 0.75 ms and 2 V at 1.5 ms.
    const std::vector<double> ramp = {0, 0.8 / 3, 4.0 / 3, 6.8 / 3, 8.0 / 3, 8.0 / 3, 4};
    Measurement find = of_kind(Kind::Find);
    find.when = level(1, Edge::Rise, 1);
    Measurement slope = of_kind(Kind::Deriv);
    slope.when = level(2, Edge::Cross, 1);
    const sc::output::Traces on_ramp{&kValue, &ramp, nullptr};
    const Measurement delay = trig_targ(level(5, Edge::Rise, 1), level(2, Edge::Rise, 1));
    const sc::output::Traces trig_on_triangle{&ramp, &kValue, &ramp};
    struct Case {
        const char* what;
        const Measurement& m;
        const sc::output::Traces& traces;
        double value;
    } cases[] = {
        {"the triangle where the ramp crosses 1 V", find, on_ramp, 7.5},
        {"the triangle's slope where the ramp crosses 2 V", slope, on_ramp, -1e4},
        {"from the triangle's rise through 5 V to the ramp's through 2 V", delay, trig_on_triangle,
         1e-3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        const auto v = measure(c.m, kTime, c.traces, why);
        ASSERT_TRUE(v) << why;
        EXPECT_NEAR(*v, c.value, 1e-12 * std::max(1.0, std::fabs(c.value)));
    }
}

// The slope of a sampled sine, second order in the step: a slope of the
// segment alone would be off by about w^2 h / 4 (0.01 here), far beyond the
// bound; the parabola's error is about w^3 h^2 / 6 (4e-5).
TEST(Measure, SlopeOfASampledSineIsSecondOrder) {
    const double w = 2 * M_PI;
    std::vector<double> t, y;
    for (int k = 0; k <= 1000; ++k) {
        // Uneven steps, about 1 ms.
        const double x = (k + 0.3 * std::sin(k * 1.7)) * 1e-3;
        t.push_back(x);
        y.push_back(std::sin(w * x));
    }
    for (double at : {0.1234, 0.3037, 0.5, 0.77777}) {
        SCOPED_TRACE(at);
        std::string why;
        const auto v = measure(deriv_at(at), t, y, why);
        ASSERT_TRUE(v) << why;
        EXPECT_NEAR(*v, w * std::cos(w * at), 1e-4);
    }
}

// A netlist's measurements together: each item sampled once, param
// measurements over the others and the parameters.
TEST(MeasurementSet, ParamOverOtherMeasurements) {
    const auto plan = sc::netlist::parse_sweep_plan(
        "* t\n.param k=2\n"
        ".meas tran a avg v(x)\n"
        ".meas tran b max v(x) from={k/4}\n"
        ".meas tran late when v(y)=3\n"
        ".meas tran r param={k*a/b}\n"
        ".meas tran s param={r + late}\n"
        ".meas tran d trig v(x) val=5 targ v(y) val=1\n",
        "t.cir");
    const sc::netlist::ParameterValues values(plan, {});
    sc::output::MeasurementSet set(plan, values);
    ASSERT_EQ(set.items().size(), 2u);
    EXPECT_EQ(set.items()[0].text, "v(x)");
    EXPECT_EQ(set.items()[1].text, "v(y)");
    // x: 0 to 10 V over a second; y: 0 to 2 V, never reaching 3 V.
    set.compute(sc::netlist::Measurement::Analysis::Tran, {0, 1}, {{0, 10}, {0, 2}});
    ASSERT_TRUE(set.values[0] && set.values[1] && set.values[3] && set.values[5]);
    EXPECT_DOUBLE_EQ(*set.values[0], 5);
    EXPECT_DOUBLE_EQ(*set.values[1], 10);
    EXPECT_DOUBLE_EQ(*set.values[3], 1);
    EXPECT_DOUBLE_EQ(*set.values[5], 0);  // both at 0.5 s
    EXPECT_FALSE(set.values[2]);
    EXPECT_FALSE(set.values[4]);
    EXPECT_EQ(set.why[4], "late has no value");
}

TEST(MeasurementSet, ParamFaultsNameTheirPlace) {
    struct Case {
        const char* lines;
        const char* message;
    } cases[] = {
        {".meas tran r param={a/2}\n.meas tran a avg v(x)\n",
         "t.cir:2:20: r: 'a' is no measurement above it and no parameter (measurements it uses "
         "come first)"},
        {".meas tran r param={q/2}\n",
         "t.cir:2:20: r: 'q' is no measurement above it and no parameter"},
        {".meas tran a avg v(x)\n.meas tran r param={a/}\n",
         "t.cir:3:23: unexpected end of expression"},
        {".meas tran r param v(x)\n",
         "t.cir:2:20: .meas param needs {expression} of other measurements"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        try {
            const auto plan =
                sc::netlist::parse_sweep_plan(std::string("* t\n") + c.lines, "t.cir");
            const sc::netlist::ParameterValues values(plan, {});
            sc::output::MeasurementSet set(plan, values);
            ADD_FAILURE() << "accepted";
        } catch (const sc::netlist::NetlistError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

}  // namespace
