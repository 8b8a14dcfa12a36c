// The frequencies of an AC sweep as they are generated: both ends exact,
// the grid points at fstart * base^(k / points), and the sweeps that cannot
// be laid out refused with the field to change.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "analysis/frequency_sweep.h"

namespace {

TEST(FrequencySweep, GridsEndOnFstartAndFstop) {
    struct Case {
        const char* kind;
        long points;
        double fstart, fstop;
        long count;
        double second;  // the frequency after fstart
    } cases[] = {
        {"dec", 5, 1.0, 1e5, 26, std::pow(10.0, 0.2)},       // whole decades: no extra point
        {"dec", 3, 1.0, 5.0, 4, std::pow(10.0, 1.0 / 3.0)},  // 1, 2.15, 4.64 and 5 itself
        {"oct", 2, 100.0, 800.0, 7, 100.0 * std::sqrt(2.0)},
        {"dec", 10, 1e-300, 1e300, 6001, 1e-300 * std::pow(10.0, 0.1)},  // ratio past DBL_MAX
        {"lin", 5, 0.0, 1e3, 5, 250.0},
        {"lin", 1, 50.0, 50.0, 1, 50.0},
        {"dec", 7, 10.0, 10.0, 1, 10.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.points));
        EXPECT_EQ(sc::FrequencySweep::check(c.kind, double(c.points), c.fstart, c.fstop).why, "");
        const sc::FrequencySweep sweep(c.kind, c.points, c.fstart, c.fstop);
        ASSERT_EQ(sweep.count(), c.count);
        EXPECT_EQ(sweep.at(0), c.fstart);
        EXPECT_EQ(sweep.at(sweep.count() - 1), c.fstop);
        if (c.count > 1) {
            EXPECT_NEAR(sweep.at(1), c.second, 1e-12 * c.second);
        }
        for (long k = 1; k < sweep.count(); ++k) ASSERT_GT(sweep.at(k), sweep.at(k - 1)) << k;
    }
}

TEST(FrequencySweep, RefusesWhatItCannotLayOut) {
    struct Case {
        const char* kind;
        double points, fstart, fstop;
        int field;
        const char* why;
    } cases[] = {
        {"dec", 2147483647.0, 1.0, 10.0, 1,
         "point count 2147483647 per decade from 1 to 10 makes 2147483648 frequencies, more "
         "than 2147483647: give fewer points or a narrower range"},
        {"oct", 1e8, 1.0, 1e7, 1,
         "point count 100000000 per octave from 1 to 1e+07 makes 2325349667 frequencies, more "
         "than 2147483647: give fewer points or a narrower range"},
        {"dec", 10.0, 5e-324, 1e5, 2,
         "fstart of a dec sweep must be at least 2.22507e-308, got 4.94066e-324"},
        {"lin", 2147483648.0, 0.0, 1.0, 1,
         "point count must be an integer from 1 to 2147483647, got 2.14748e+09"},
        {"lin", 2.5, 0.0, 1.0, 1, "point count must be an integer from 1 to 2147483647, got 2.5"},
        {"dec", 10.0, 1.0, INFINITY, 3, "fstop must be finite, got inf"},
        {"dec", 10.0, 10.0, 1.0, 3, "fstop must not be below fstart (10), got 1"},
        {"lin", 10.0, -1.0, 1.0, 2, "fstart must be at least 0, got -1"},
        {"log", 10.0, 1.0, 10.0, 0, "sweep must be dec, oct or lin, got 'log'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto r = sc::FrequencySweep::check(c.kind, c.points, c.fstart, c.fstop);
        EXPECT_EQ(r.why, c.why);
        EXPECT_EQ(r.field, c.field);
    }
}

// The largest sweep it takes is one below the count that no longer fits.
TEST(FrequencySweep, TheCountLimitIsExact) {
    // 1 Hz to 10 Hz at n per decade gives n + 1 frequencies.
    EXPECT_EQ(sc::FrequencySweep::check("dec", 2147483646.0, 1.0, 10.0).why, "");
    EXPECT_EQ(sc::FrequencySweep("dec", 2147483646, 1.0, 10.0).count(), 2147483647);
    EXPECT_NE(sc::FrequencySweep::check("dec", 2147483647.0, 1.0, 10.0).why, "");
    EXPECT_EQ(sc::FrequencySweep::check("lin", 2147483647.0, 0.0, 1.0).why, "");
}

}  // namespace
