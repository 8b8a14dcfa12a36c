// .four components of a trace over its last period, from traces of known
// spectra sampled finely: a linear interpolation of 4000 points a period
// shifts a harmonic k by about (2 pi k / 4000)^2 / 12, 6e-5 at k = 5.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "output/fourier.h"

namespace {

using sc::output::fourier;

const double f = 50, w = 2 * M_PI * f;

struct Trace {
    std::vector<double> t, y;
};

// `cycles` periods of y(t), `per_period` points each; before `from` the trace is 0.
Trace sampled(const std::function<double(double)>& y, double cycles, int per_period,
              double from = 0) {
    Trace tr;
    const int n = int(cycles * per_period);
    for (int k = 0; k <= n; ++k) {
        const double t = k / (f * per_period);
        tr.t.push_back(t);
        tr.y.push_back(t < from ? 0.0 : y(t));
    }
    return tr;
}

TEST(Fourier, SumOfOddHarmonicsHasItsKnownThd) {
    // sin + sin(3x)/3 + sin(5x)/5 (the start of a square wave) on 0.25 V:
    // THD = sqrt(1/9 + 1/25) = 38.873 %.
    const Trace tr = sampled(
        [](double t) {
            return 0.25 + std::sin(w * t) + std::sin(3 * w * t) / 3 + std::sin(5 * w * t) / 5;
        },
        3, 4000);
    std::string why;
    const auto r = fourier(tr.t, tr.y, f, 9, why);
    ASSERT_TRUE(r) << why;
    EXPECT_NEAR(r->thd, 100 * std::sqrt(1.0 / 9 + 1.0 / 25), 5e-3);
    EXPECT_NEAR(r->dc, 0.25, 1e-9);
    EXPECT_NEAR(r->from, 2 / f, 1e-12);
    EXPECT_NEAR(r->to, 3 / f, 1e-12);
    ASSERT_EQ(r->harmonics.size(), 9u);
    const double expected[] = {1, 0, 1.0 / 3, 0, 1.0 / 5, 0, 0, 0, 0};
    for (int k = 1; k <= 9; ++k) {
        SCOPED_TRACE(k);
        const auto& h = r->harmonics[size_t(k - 1)];
        EXPECT_EQ(h.number, k);
        EXPECT_DOUBLE_EQ(h.frequency, k * f);
        EXPECT_NEAR(h.magnitude, expected[k - 1], 1e-4);
        EXPECT_NEAR(h.normalized_magnitude, expected[k - 1], 1e-4);
        if (expected[k - 1] > 0) {
            EXPECT_NEAR(h.phase, 0.0, 1e-6);
        }
    }
    // 8000 points inside the last period: the grid is twice as fine.
    EXPECT_EQ(r->grid, 8002u);
}

// A component is magnitude * sin(k w t + phase), t from the start of the run.
TEST(Fourier, PhasesAreOfSinesAtTheRunsTime) {
    struct Case {
        const char* what;
        std::function<double(double)> y;
        int harmonic;
        double magnitude, phase, normalized_phase;
    } cases[] = {
        {"a cosine leads by 90 degrees", [](double t) { return 2 * std::cos(w * t); }, 1, 2, 90, 0},
        {"a negative sine", [](double t) { return -std::sin(w * t); }, 1, 1, 180, 0},
        {"a third harmonic 45 degrees late against a fundamental at 30",
         [](double t) { return std::sin(w * t + M_PI / 6) + 0.5 * std::sin(3 * w * t - M_PI / 4); },
         3, 0.5, -45, -75},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // 2.5 periods: the last period starts half way through one.
        const Trace tr = sampled(c.y, 2.5, 4000);
        std::string why;
        const auto r = fourier(tr.t, tr.y, f, 3, why);
        ASSERT_TRUE(r) << why;
        const auto& h = r->harmonics[size_t(c.harmonic - 1)];
        EXPECT_NEAR(h.magnitude, c.magnitude, 1e-4);
        EXPECT_NEAR(std::remainder(h.phase - c.phase, 360.0), 0.0, 1e-3);
        EXPECT_NEAR(std::remainder(h.normalized_phase - c.normalized_phase, 360.0), 0.0, 1e-3);
    }
}

// Only the last period counts: a first period at rest changes nothing.
TEST(Fourier, TakesTheLastPeriodOnly) {
    const Trace tr = sampled([](double t) { return std::sin(w * t); }, 2, 4000, 1 / f);
    std::string why;
    const auto r = fourier(tr.t, tr.y, f, 2, why);
    ASSERT_TRUE(r) << why;
    EXPECT_NEAR(r->harmonics[0].magnitude, 1.0, 1e-5);
    EXPECT_NEAR(r->dc, 0.0, 1e-9);
    EXPECT_NEAR(r->thd, 0.0, 1e-6);
}

TEST(Fourier, NoValueSaysWhy) {
    const Trace tr = sampled([](double t) { return std::sin(w * t); }, 0.5, 100);
    std::string why;
    EXPECT_FALSE(fourier(tr.t, tr.y, f, 9, why));
    EXPECT_EQ(why, "the run [0, 0.01] s is shorter than one period (0.02 s)");
    // Nothing but a constant: no fundamental to normalize by.
    const Trace flat = sampled([](double) { return 1.0; }, 1, 100);
    const auto r = fourier(flat.t, flat.y, f, 3, why);
    ASSERT_TRUE(r) << why;
    EXPECT_TRUE(std::isnan(r->thd));
    EXPECT_TRUE(std::isnan(r->harmonics[1].normalized_magnitude));
}

}  // namespace
