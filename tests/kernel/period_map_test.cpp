// The combination of periods the periodic steady state jumps to: exact on
// affine period maps, whichever periods it is given.
#include <gtest/gtest.h>

#include <vector>

#include "analysis/pss.h"

namespace {

using State = std::vector<double>;

// x -> A x + b with a slow mode (0.95), a fast one (-0.3) and a coupling:
// its fixed point solves (I - A) x = b.
State map(const State& x) { return {0.95 * x[0] + 0.1 * x[1] + 1.0, -0.3 * x[1] + 2.0}; }
const State fixed_point = {(1.0 + 0.1 * 2.0 / 1.3) / 0.05, 2.0 / 1.3};

TEST(PeriodMap, CombinedPeriodsReachTheFixedPointOfAnAffineMap) {
    struct Case {
        const char* what;
        std::vector<State> starts;
    } cases[] = {
        // Two modes: three periods that follow one another.
        {"a sequence", {{0.0, 0.0}, map({0.0, 0.0}), map(map({0.0, 0.0}))}},
        // Three periods from anywhere (a jump between them), two unknowns.
        {"periods apart", {{5.0, -1.0}, {30.0, 4.0}, {-7.0, 0.5}}},
    };
    const State tolerance = {1e-3, 1e-3};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<State> ends;
        for (const State& s : c.starts) ends.push_back(map(s));
        State limit;
        ASSERT_TRUE(sc::combine_periods(c.starts, ends, tolerance, limit));
        ASSERT_EQ(limit.size(), 2u);
        EXPECT_NEAR(limit[0], fixed_point[0], 1e-9 * fixed_point[0]);
        EXPECT_NEAR(limit[1], fixed_point[1], 1e-9 * fixed_point[1]);
    }
}

TEST(PeriodMap, TooFewOrUnchangingPeriodsGiveNoCombination) {
    State limit;
    const State tolerance = {1.0};
    EXPECT_FALSE(sc::combine_periods({{1.0}}, {{2.0}}, tolerance, limit));
    // Periods that change nothing: already settled, nothing to combine.
    EXPECT_FALSE(sc::combine_periods({{1.0}, {1.0}}, {{1.0}, {1.0}}, tolerance, limit));
}

}  // namespace
