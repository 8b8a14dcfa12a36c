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

Measurement when(double threshold, Edge edge, int count, double delay = 0) {
    Measurement s = of_kind(Kind::When);
    s.threshold = threshold;
    s.edge = edge;
    s.count = count;
    s.delay = delay;
    return s;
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
        {"min over a window from its start", window(Kind::Min, 0.5e-3, std::nullopt), -10.0},
        {"find between points", find_at(0.6e-3), 6.0},
        {"find at the end", find_at(3e-3), -10.0},
        {"first rise through 5", when(5, Edge::Rise, 1), 0.5e-3},
        {"first fall through 5", when(5, Edge::Fall, 1), 1.5e-3},
        {"second crossing of 5", when(5, Edge::Cross, 2), 1.5e-3},
        {"last crossing of 0, which the trace reaches from above", when(0, Edge::Cross, -1), 2e-3},
        {"crossing after a delay", when(1, Edge::Cross, 1, 0.5e-3), 1.9e-3},
        {"crossing that starts at the delay", when(5, Edge::Fall, 1, 1.2e-3), 1.5e-3},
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
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_FALSE(measure(c.measurement, kTime, kValue, why)) << c.why;
        EXPECT_EQ(why, c.why);
    }
    std::string why;
    EXPECT_FALSE(measure(of_kind(Kind::Avg), {}, {}, why));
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

}  // namespace
