// Source waveforms: values, break points and argument checks, including
// exact corners many periods after the start, where rounding would return
// the same corner twice or skip one.
#include "circuit/waveform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "netlist/netlist.h"

namespace {

using sc::SourceWaveform;
using K = SourceWaveform::Kind;

// Stands for "no further corner" in the expected results of next_break. The walk over PWL points
// also uses it to end its loop.
constexpr double kInf = std::numeric_limits<double>::infinity();
// Times are written as products such as 3 * u, so many of them are rounded values and not the
// nearest double to the decimal literal. The comparisons need a tolerance for that reason, except
// where the test hands in and expects the very same product.
constexpr double u = 1e-6;
// This is const and not constexpr because std::acos is not a constant expression in the standard
// library versions in common use.
const double kPi = std::acos(-1.0);

// One waveform as the netlist would give it, plus the transient settings that prepare uses to fill
// missing arguments. In the tables a third and fourth value inside the inner braces are tstep and
// tstop. Whatever follows the inner braces belongs to the enclosing case.
struct Shape {
    const char* what;
    K kind;
    std::vector<double> args;
    double tstep = 1e-7;
    double tstop = 1e-3;
};

// Returns a waveform that is ready for value and next_break. The check on the message is an EXPECT
// because the fatal ASSERT macros need a function returning void. A refused shape is therefore
// reported by name and the calling test carries on with it.
SourceWaveform prepared(const Shape& s) {
    SourceWaveform w;
    w.kind = s.kind;
    w.args = s.args;
    EXPECT_EQ(w.prepare(s.tstep, s.tstop), "") << s.what;
    return w;
}

// Compares with a relative tolerance of 1e-12, but measures it against at least 1e-6 so that an
// expected 0 keeps a nonzero margin. An expected 5 allows 5e-12, an expected break at 2e-6 allows
// 2e-18, and an expected 0 allows 1e-18.
void expect_close(double actual, double expected, const std::string& what) {
    // An infinite expectation is compared exactly: the difference of two infinities is NaN and the
    // tolerance would itself be infinite.
    if (std::isinf(expected)) {
        EXPECT_EQ(actual, expected) << what;
    } else {
        EXPECT_NEAR(actual, expected, 1e-12 * std::max(1e-6, std::fabs(expected))) << what;
    }
}

// td 1u, tr 1u, pw 3u, tf 2u, per 10u: corners at 1u, 2u, 5u, 7u, then every 10u.
const Shape kTrapezoid{
    "PULSE(0 5 1u 1u 2u 3u 10u)", K::Pulse, {0, 5, 1 * u, 1 * u, 2 * u, 3 * u, 10 * u}};
// A corner 1000 periods on, computed as the step control would have it.
double late(double corner) { return 1e3 * 10 * u + corner; }

// The arguments are v1, v2, td1, tau1, td2, tau2, so the two corners lie at 2u and 6u. The
// expected values further down rely on the second exponential being added to the first and not
// replacing it.
const Shape kExp{"EXP(1 5 2u 1u 6u 3u)", K::Exp, {1, 5, 2 * u, 1 * u, 6 * u, 3 * u}};
// Ten carrier periods fit into one signal period, so at 2.5e-3 the carrier is back at phase 0
// while the signal stands at its peak. That leaves 1 + 2 sin(3 sin(pi/2)) in size, with the sign
// set by the half carrier period.
const Shape kSffm{"SFFM(1 2 1k 3 100)", K::Sffm, {1, 2, 1e3, 3, 100}};

// A shape, the instant at which it is asked and the value it must have. The tolerance is given
// where the relative 1e-12 of expect_close does not suit the case.
struct ValueCase {
    Shape shape;
    double t;
    double expected;
    double tolerance = 0;  // 0: 1e-12 relative
};

// Far from 0, t itself is only good to a few ulps, and on a steep ramp that
// alone moves the value by more than 1e-12 relative.
double ramp_tolerance(double t, double slope) {
    // Four ulps of t, turned into a value by the slope. For t = 0.0100015 and 5 V per microsecond
    // this gives about 4.4e-11 V, while 1e-12 relative on 2.5 V would allow just 2.5e-12 V.
    return 4 * std::numeric_limits<double>::epsilon() * t * slope;
}

const ValueCase kValues[] = {
    {{"DC 2.5", K::DC, {2.5}}, 0, 2.5},
    {{"DC 2.5", K::DC, {2.5}}, 1, 2.5},
    {{"SIN(1 2 50)", K::Sin, {1, 2, 50}}, 0, 1},
    {{"SIN(1 2 50)", K::Sin, {1, 2, 50}}, 5e-3, 3},
    {{"SIN(1 2 50)", K::Sin, {1, 2, 50}}, 15e-3, -1},
    {{"SIN(1 2 50), 1000 periods on", K::Sin, {1, 2, 50}}, 1e3 / 50 + 5e-3, 3},
    {{"SIN damped", K::Sin, {0, 1, 50, 1e-3, 100}}, 0.5e-3, 0},
    {{"SIN damped", K::Sin, {0, 1, 50, 1e-3, 100}}, 6e-3, std::exp(-0.5)},
    {{"SIN damped", K::Sin, {0, 1, 50, 1e-3, 100}}, 16e-3, -std::exp(-1.5)},
    // A phase holds from the operating point up to td, so the start is smooth.
    {{"SIN phase -120", K::Sin, {0, 400, 50, 0, 0, -120}}, 0, 400 * std::sin(-120 * kPi / 180)},
    {{"SIN phase -120", K::Sin, {0, 400, 50, 0, 0, -120}}, 5e-3, -200},
    {{"SIN phase, delayed", K::Sin, {1, 2, 50, 1e-3, 0, 30}}, 0, 2},
    {{"SIN phase, delayed", K::Sin, {1, 2, 50, 1e-3, 0, 30}}, 0.5e-3, 2},
    {{"SIN phase, delayed", K::Sin, {1, 2, 50, 1e-3, 0, 30}}, 1e-3 + 1.0 / 300, 3},
    {{"SIN freq from tstop", K::Sin, {0, 1}, 1e-3, 1}, 0.25, 1},
    {{"SIN freq 0 from tstop", K::Sin, {0, 1, 0}, 1e-3, 1}, 0.75, -1},
    {kTrapezoid, -1, 0},
    {kTrapezoid, 0, 0},
    {kTrapezoid, 1 * u, 0},
    {kTrapezoid, 1.5 * u, 2.5},
    {kTrapezoid, 2 * u, 5},
    {kTrapezoid, 4 * u, 5},
    {kTrapezoid, 5 * u, 5},
    {kTrapezoid, 6.5 * u, 1.25},
    {kTrapezoid, 7 * u, 0},
    {kTrapezoid, 10.5 * u, 0},
    {kTrapezoid, 11 * u, 0},
    {kTrapezoid, 11.25 * u, 1.25},
    {kTrapezoid, late(1.5 * u), 2.5, ramp_tolerance(late(1.5 * u), 5 / u)},
    {kTrapezoid, late(2 * u), 5},
    {kTrapezoid, late(5 * u), 5},
    {kTrapezoid, late(6 * u), 2.5, ramp_tolerance(late(6 * u), 2.5 / u)},
    {kTrapezoid, late(7 * u), 0},
    {kTrapezoid, late(11 * u), 0},
    // Defaults: tr = tf = tstep, pw = tstop; a single pulse.
    {{"PULSE(0 1)", K::Pulse, {0, 1}, 1 * u, 100 * u}, 0.5 * u, 0.5},
    {{"PULSE(0 1)", K::Pulse, {0, 1}, 1 * u, 100 * u}, 100 * u, 1},
    {{"PULSE(0 1)", K::Pulse, {0, 1}, 1 * u, 100 * u}, 101.5 * u, 0.5},
    {{"PULSE tr 0 takes tstep", K::Pulse, {0, 1, 0, 0, 0, 1 * u, 4 * u}, 0.5 * u}, 0.25 * u, 0.5},
    {{"PULSE tr 0 takes tstep", K::Pulse, {0, 1, 0, 0, 0, 1 * u, 4 * u}, 0.5 * u}, 1.75 * u, 0.5},
    // tstep 0 leaves ideal edges, with v1 at the instant of each edge.
    {{"PULSE edges", K::Pulse, {0, 1, 1 * u, 0, 0, 2 * u, 5 * u}, 0}, 1 * u, 0},
    {{"PULSE edges", K::Pulse, {0, 1, 1 * u, 0, 0, 2 * u, 5 * u}, 0}, 1.001 * u, 1},
    {{"PULSE edges", K::Pulse, {0, 1, 1 * u, 0, 0, 2 * u, 5 * u}, 0}, 2.999 * u, 1},
    {{"PULSE edges", K::Pulse, {0, 1, 1 * u, 0, 0, 2 * u, 5 * u}, 0}, 3 * u, 0},
    {{"PULSE edges", K::Pulse, {0, 1, 1 * u, 0, 0, 2 * u, 5 * u}, 0}, 1e3 * 5 * u + 1 * u, 0},
    {{"PULSE edges", K::Pulse, {0, 1, 1 * u, 0, 0, 2 * u, 5 * u}, 0}, 1e3 * 5 * u + 2 * u, 1},
    {{"PULSE edges", K::Pulse, {0, 1, 1 * u, 0, 0, 2 * u, 5 * u}, 0}, 1e3 * 5 * u + 3 * u, 0},
    {{"PWL", K::Pwl, {1 * u, 0, 2 * u, 4, 4 * u, 2}}, 0, 0},
    {{"PWL", K::Pwl, {1 * u, 0, 2 * u, 4, 4 * u, 2}}, 3 * u, 3},
    {{"PWL", K::Pwl, {1 * u, 0, 2 * u, 4, 4 * u, 2}}, 0.5 * u, 0},
    {{"PWL", K::Pwl, {1 * u, 0, 2 * u, 4, 4 * u, 2}}, 1.5 * u, 2},
    {{"PWL", K::Pwl, {1 * u, 0, 2 * u, 4, 4 * u, 2}}, 2 * u, 4},
    {{"PWL", K::Pwl, {1 * u, 0, 2 * u, 4, 4 * u, 2}}, 1 * u, 0},
    {{"PWL", K::Pwl, {1 * u, 0, 2 * u, 4, 4 * u, 2}}, 4 * u, 2},
    {{"PWL", K::Pwl, {1 * u, 0, 2 * u, 4, 4 * u, 2}}, 9 * u, 2},
    {{"PWL from 0", K::Pwl, {0, 7, 1 * u, 9}}, -1, 7},
    {{"PWL from 0", K::Pwl, {0, 7, 1 * u, 9}}, 0.25 * u, 7.5},
    {{"PWL one point", K::Pwl, {1 * u, 3}}, 2 * u, 3},
    // EXP(1 5 2u 1u 6u 3u): 1 up to 2u, then 5 - 4 e^(-(t-2u)/1u), then that
    // less 4 (1 - e^(-(t-6u)/3u)).
    {kExp, 0, 1},
    {kExp, 2 * u, 1},
    {kExp, 3 * u, 5 - 4 * std::exp(-1.0)},
    {kExp, 6 * u, 5 - 4 * std::exp(-4.0)},
    {kExp, 9 * u, 5 - 4 * std::exp(-7.0) - 4 * (1 - std::exp(-1.0))},
    {kExp, 1, 1},
    // Defaults: tau1 = tau2 = tstep, td2 = td1 + tstep.
    {{"EXP(0 1)", K::Exp, {0, 1}, 1 * u, 1e-3}, 1 * u, 1 - std::exp(-1.0)},
    {{"EXP(0 1)", K::Exp, {0, 1}, 1 * u, 1e-3}, 2 * u, 1 - std::exp(-2.0) - (1 - std::exp(-1.0))},
    {{"EXP(0 1 5u)", K::Exp, {0, 1, 5 * u}, 1 * u, 1e-3}, 6 * u, 1 - std::exp(-1.0)},
    // SFFM(vo va fc mdi fs): vo + va sin(2 pi fc t + mdi sin(2 pi fs t)).
    {kSffm, 0, 1},
    {kSffm, 0.25e-3, 1 + 2 * std::sin(kPi / 2 + 3 * std::sin(kPi / 20))},
    {kSffm, 2.5e-3, 1 - 2 * std::sin(3.0), 1e-12},
    {{"SFFM phases", K::Sffm, {0, 1, 1e3, 2, 100, 90, -90}}, 0, std::sin(kPi / 2 - 2)},
    {{"SFFM defaults", K::Sffm, {0, 1}, 1e-6, 1e-3},
     0.25e-3,
     std::sin(kPi / 2 + 0 * std::sin(kPi / 2))},
};

// Each case prepares its own waveform, so no case can depend on what an earlier one asked. A break
// point search is not needed before value, which must answer for any t in isolation, including
// negative times and times many periods on.
TEST(Waveform, Values) {
    for (const auto& c : kValues) {
        const SourceWaveform w = prepared(c.shape);
        const std::string what = std::string(c.shape.what) + " at " + std::to_string(c.t);
        // A tolerance of 0 means that none was given, which sends the case to the relative
        // comparison. ValueCase gets that 0 from its member initializer when the table leaves the
        // field out.
        if (c.tolerance > 0) {
            EXPECT_NEAR(w.value(c.t), c.expected, c.tolerance) << what;
        } else {
            expect_close(w.value(c.t), c.expected, what);
        }
    }
}

// The expected time is the first corner strictly after t. When t is itself a corner, the answer is
// the one after it, otherwise a walk would stand still.
struct BreakCase {
    Shape shape;
    double t;
    double expected;
};

// Coinciding corners count once. With tr = tf = 0 the pulse at 1u has its rise start and rise end
// together, so 1u is followed by 3u and 3u by 6u. For the defaulted PULSE(0 1) with tstep 1u and
// tstop 100u the corners are 1u, 101u and 102u. Shapes that are smooth after their delay, such as
// SIN and SFFM, answer infinity. The cases with a factor of 1 - 1e-15 sit just below a corner and
// must not return that corner again.
const BreakCase kBreaks[] = {
    {{"DC", K::DC, {1}}, 0, kInf},
    {{"SIN delayed", K::Sin, {0, 1, 50, 1e-3}}, 0, 1e-3},
    {{"SIN delayed", K::Sin, {0, 1, 50, 1e-3}}, 1e-3, kInf},
    {{"SIN", K::Sin, {0, 1, 50}}, 0, kInf},
    {kTrapezoid, -1, 1 * u},
    {kTrapezoid, 0, 1 * u},
    {kTrapezoid, 1 * u, 2 * u},
    {kTrapezoid, 1.5 * u, 2 * u},
    {kTrapezoid, 2 * u, 5 * u},
    {kTrapezoid, 2 * u*(1 - 1e-15), 5 * u},  // rounding off a corner is still the corner
    {kTrapezoid, 2 * u - 1e-9, 2 * u},
    {kTrapezoid, 5 * u, 7 * u},
    {kTrapezoid, 7 * u, 11 * u},
    {kTrapezoid, 10.99 * u, 11 * u},
    {kTrapezoid, 11 * u, 12 * u},
    {kTrapezoid, late(1 * u), late(2 * u)},
    {kTrapezoid, late(2 * u), late(5 * u)},
    {kTrapezoid, late(5 * u), late(7 * u)},
    {kTrapezoid, late(7 * u), late(11 * u)},
    {kTrapezoid, late(11 * u), late(12 * u)},
    {kTrapezoid, late(0.5 * u), late(1 * u)},
    // The fall ends where the next period starts: one break there, not two.
    {{"PULSE full period", K::Pulse, {0, 1, 0, 1 * u, 1 * u, 3 * u, 5 * u}}, 4 * u, 5 * u},
    {{"PULSE full period", K::Pulse, {0, 1, 0, 1 * u, 1 * u, 3 * u, 5 * u}}, 5 * u, 6 * u},
    {{"PULSE edges", K::Pulse, {0, 1, 1 * u, 0, 0, 2 * u, 5 * u}, 0}, 0, 1 * u},
    {{"PULSE edges", K::Pulse, {0, 1, 1 * u, 0, 0, 2 * u, 5 * u}, 0}, 1 * u, 3 * u},
    {{"PULSE edges", K::Pulse, {0, 1, 1 * u, 0, 0, 2 * u, 5 * u}, 0}, 3 * u, 6 * u},
    {{"PULSE(0 1)", K::Pulse, {0, 1}, 1 * u, 100 * u}, 0, 1 * u},
    {{"PULSE(0 1)", K::Pulse, {0, 1}, 1 * u, 100 * u}, 1 * u, 101 * u},
    {{"PULSE(0 1)", K::Pulse, {0, 1}, 1 * u, 100 * u}, 101 * u, 102 * u},
    {{"PWL", K::Pwl, {1 * u, 0, 2 * u, 4, 4 * u, 2}}, -1, 1 * u},
    {{"PWL", K::Pwl, {1 * u, 0, 2 * u, 4, 4 * u, 2}}, 0, 1 * u},
    {{"PWL", K::Pwl, {1 * u, 0, 2 * u, 4, 4 * u, 2}}, 1 * u, 2 * u},
    {{"PWL", K::Pwl, {1 * u, 0, 2 * u, 4, 4 * u, 2}}, 3 * u, 4 * u},
    {{"PWL", K::Pwl, {1 * u, 0, 2 * u, 4, 4 * u, 2}}, 4 * u, kInf},
    {{"PWL", K::Pwl, {1 * u, 0, 2 * u, 4, 4 * u, 2}}, 9 * u, kInf},
    {{"PWL one point at 0", K::Pwl, {0, 3}}, 0, kInf},
    // EXP's corners are its two delays.
    {kExp, 0, 2 * u},
    {kExp, 1 * u, 2 * u},
    {kExp, 2 * u, 6 * u},
    {kExp, 2 * u*(1 - 1e-15), 6 * u},
    {kExp, 4 * u, 6 * u},
    {kExp, 6 * u, kInf},
    {{"EXP(0 1)", K::Exp, {0, 1}, 1 * u, 1e-3}, 0, 1 * u},
    {kSffm, 0, kInf},
};

// Unlike the walks below, this asks for single steps from chosen times, so a failure names the
// exact starting point.
TEST(Waveform, NextBreak) {
    for (const auto& c : kBreaks) {
        const SourceWaveform w = prepared(c.shape);
        expect_close(w.next_break(c.t), c.expected,
                     std::string(c.shape.what) + " after " + std::to_string(c.t));
    }
}

// The step control walks from break to break; it must meet every corner once, in
// order, also when the times are not binary fractions and after many periods.
struct WalkCase {
    Shape shape;
    // Written out by hand and not read back from the prepared waveform, so the expected corners
    // stay independent of the code under test.
    double td, tr, pw, tf, per;  // as prepare fills them in
};

// The rows differ in what can go wrong. The trapezoid runs for 100 periods. The decimal times run
// for about 4500 periods with a length of 1.1u that has no exact binary form. In the full period
// 0.1u + 0.3u + 0.1u equals 0.5u, so the end of each fall meets the next start. The last row has
// edges of zero length.
const WalkCase kWalks[] = {
    {kTrapezoid, 1 * u, 1 * u, 3 * u, 2 * u, 10 * u},
    {{"PULSE decimal times",
      K::Pulse,
      {0, 1, 0.3 * u, 0.1 * u, 0.1 * u, 0.7 * u, 1.1 * u},
      1e-7,
      5e-3},
     0.3 * u,
     0.1 * u,
     0.7 * u,
     0.1 * u,
     1.1 * u},
    {{"PULSE full period",
      K::Pulse,
      {0, 1, 0, 0.1 * u, 0.1 * u, 0.3 * u, 0.5 * u},
      1e-7,
      2.0123e-3},
     0,
     0.1 * u,
     0.3 * u,
     0.1 * u,
     0.5 * u},
    {{"PULSE edges", K::Pulse, {0, 1, 1 * u, 0, 0, 2 * u, 5 * u}, 0, 5e-3},
     1 * u,
     0,
     2 * u,
     0,
     5 * u},
};

// Builds the list of corners from the case's own times, then follows next_break from 0 and
// compares the two lists. A skipped or repeated corner changes the length, and a misplaced one
// fails the comparison by index.
TEST(Waveform, WalkVisitsEveryPulseCornerOnce) {
    for (const auto& c : kWalks) {
        SCOPED_TRACE(c.shape.what);
        const SourceWaveform w = prepared(c.shape);
        const double tstop = c.shape.tstop;
        std::vector<double> expected;
        // Each corner is computed from k * per and not by adding per again and again, so the
        // rounding error does not pile up over thousands of periods.
        for (double k = 0; c.td + k * c.per <= tstop; ++k) {
            for (double corner : {0.0, c.tr, c.tr + c.pw, c.tr + c.pw + c.tf}) {
                const double at = c.td + k * c.per + corner;
                // The walk starts at t = 0 and next_break looks strictly ahead, so a corner at 0,
                // as in the full period case with td 0, is not expected.
                if (at <= 0 || at > tstop) continue;
                // Merges corners that coincide apart from rounding: both ends of an edge of zero
                // length, and a fall that ends where the next period begins. Comparing with the
                // last entry is enough because the corners are produced in ascending order.
                if (!expected.empty() && std::fabs(at - expected.back()) < 1e-12 * c.per) continue;
                expected.push_back(at);
            }
        }
        std::vector<double> visited;
        // Each break found becomes the next starting time, as in a transient run. The limit lies a
        // hair above tstop so that a corner at tstop that was rounded upwards would still be
        // visited.
        for (double t = 0, b; (b = w.next_break(t)) <= tstop * (1 + 1e-12); t = b) {
            // Without progress the loop would not end, so this must be fatal and not just an
            // EXPECT.
            ASSERT_GT(b, t);
            visited.push_back(b);
            // Guards against a walk that does move on, but by tiny steps around one corner, which
            // would otherwise fill memory long before it reached tstop.
            ASSERT_LE(visited.size(), expected.size() + 1) << "stuck near " << b;
        }
        // Must hold before the loop below indexes both lists with the same i.
        ASSERT_EQ(visited.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            // With a period of 1.1u the margin is 1.1e-18, little more than one ulp (about
            // 8.7e-19) of a time near 5e-3. Error that grew with the number of periods would show
            // here.
            ASSERT_NEAR(visited[i], expected[i], 1e-12 * c.per) << "break " << i;
        }
    }
}

// The first point lies at 0, where the walk starts, so three of the four points are visited. The
// result is compared without tolerance: the breaks must be the given times themselves.
TEST(Waveform, WalkVisitsEveryPwlPointOnce) {
    const SourceWaveform w = prepared({"PWL", K::Pwl, {0, 0, 0.1 * u, 1, 0.3 * u, 0, 0.7 * u, 2}});
    std::vector<double> visited;
    for (double t = 0, b; (b = w.next_break(t)) < kInf; t = b) visited.push_back(b);
    EXPECT_EQ(visited, (std::vector<double>{0.1 * u, 0.3 * u, 0.7 * u}));
}

// The size check is fatal because the loop indexes w.args by the length of the wanted list. It
// leaves this helper only, not the calling test. The values may differ by a few ulps since some
// defaults are sums or quotients.
void expect_args(const SourceWaveform& w, const std::vector<double>& want) {
    ASSERT_EQ(w.args.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_DOUBLE_EQ(w.args[i], want[i]) << "argument " << i;
}

// Looks at args after prepare, which extends the list in place to its full length.
TEST(Waveform, PrepareFillsDefaults) {
    SourceWaveform pulse;
    pulse.kind = K::Pulse;
    pulse.args = {0, 1};
    // Edges of 1e-9 each and a width of 1e-6 add up to 1.002e-6, which is more than tstop and
    // therefore becomes the period.
    ASSERT_EQ(pulse.prepare(1e-9, 1e-6), "");
    // The default period tstop is lengthened to hold the whole pulse.
    expect_args(pulse, {0, 1, 0, 1e-9, 1e-9, 1e-6, 1e-6 + 2e-9});

    SourceWaveform given;  // explicit times stay as written
    given.kind = K::Pulse;
    given.args = {0, 1, 2e-9, 3e-9, 4e-9, 5e-9, 20e-9};
    ASSERT_EQ(given.prepare(1e-9, 1e-6), "");
    // Exact equality here, in contrast to expect_args: given arguments must come through without
    // any arithmetic on them.
    EXPECT_EQ(given.args, (std::vector<double>{0, 1, 2e-9, 3e-9, 4e-9, 5e-9, 20e-9}));

    SourceWaveform sine;
    sine.kind = K::Sin;
    sine.args = {0, 1};
    // The missing frequency is 1 / tstop, so 20e-3 gives 50. Delay, damping and phase are filled
    // with 0.
    ASSERT_EQ(sine.prepare(1e-5, 20e-3), "");
    expect_args(sine, {0, 1, 50, 0, 0, 0});

    SourceWaveform exp;  // tau1, tau2 tstep; td2 td1 + tstep
    exp.kind = K::Exp;
    exp.args = {0, 1, 3e-6};
    ASSERT_EQ(exp.prepare(1e-6, 1e-3), "");
    expect_args(exp, {0, 1, 3e-6, 1e-6, 4e-6, 1e-6});

    SourceWaveform fm;  // fc and fs 1/tstop
    fm.kind = K::Sffm;
    fm.args = {0, 1};
    ASSERT_EQ(fm.prepare(1e-5, 20e-3), "");
    expect_args(fm, {0, 1, 50, 0, 50, 0, 0});
}

// An empty message means that prepare accepts the arguments. Otherwise the whole text must match,
// including how numbers are printed.
struct PrepareCase {
    Shape shape;
    const char* message;
};

// The period is checked against the times after defaults are filled in. With tr = tf = 0 and tstep
// 0.5u the sum is 0.5u + 1u + 0.5u = 2u, so a period of 1u is refused and the message shows 2e-06.
// Rounding is forgiven but a shortfall of one part in a million is not. The singular "1 argument"
// and a negative SIN damping, which is accepted, are pinned too.
const PrepareCase kPrepare[] = {
    {{"fits", K::Pulse, {0, 1, 0, 0.1 * u, 0.1 * u, 0.3 * u, 0.5 * u}}, ""},
    // 0.7u + 0.4u + 0.3u rounds to just above 1.4u: still a fit.
    {{"fits after rounding", K::Pulse, {0, 1, 0, 0.7 * u, 0.3 * u, 0.4 * u, 1.4 * u}}, ""},
    {{"period a hair short", K::Pulse, {0, 1, 0, 0.5 * u, 0.5 * u, 1 * u, 1.999998e-6}},
     "PULSE period 1.999998e-06 is shorter than tr + pw + tf = 2e-06"},
    {{"short period", K::Pulse, {0, 1, 0, 0.5 * u, 0.5 * u, 1 * u, 1 * u}},
     "PULSE period 1e-06 is shorter than tr + pw + tf = 2e-06"},
    {{"short period with default tr", K::Pulse, {0, 1, 0, 0, 0, 1 * u, 1 * u}, 0.5 * u},
     "PULSE period 1e-06 is shorter than tr + pw + tf = 2e-06"},
    {{"negative tr", K::Pulse, {0, 1, 0, -1e-9}}, "PULSE tr -1e-09 is negative"},
    {{"negative tf", K::Pulse, {0, 1, 0, 1e-9, -2e-9}}, "PULSE tf -2e-09 is negative"},
    {{"negative pw", K::Pulse, {0, 1, 0, 1e-9, 1e-9, -1}}, "PULSE pw -1 is negative"},
    {{"negative per", K::Pulse, {0, 1, 0, 1e-9, 1e-9, 1e-6, -1}}, "PULSE per -1 is negative"},
    {{"PULSE one arg", K::Pulse, {0}}, "PULSE needs at least v1 and v2, got 1 argument"},
    {{"PULSE eight args", K::Pulse, {0, 1, 0, 0, 0, 0, 0, 0}},
     "PULSE takes at most 7 arguments, got 8"},
    {{"PWL going back", K::Pwl, {0, 0, 3 * u, 1, 2 * u, 2}},
     "PWL times must increase: 2e-06 after 3e-06"},
    {{"PWL standing", K::Pwl, {0, 0, 1 * u, 1, 1 * u, 2}},
     "PWL times must increase: 1e-06 after 1e-06"},
    {{"PWL odd", K::Pwl, {0, 0, 1 * u}}, "PWL needs time-value pairs, got 3 arguments"},
    {{"PWL empty", K::Pwl, {}}, "PWL needs time-value pairs, got 0 arguments"},
    {{"SIN negative freq", K::Sin, {0, 1, -50}}, "SIN frequency -50 is negative"},
    {{"SIN growing", K::Sin, {0, 1, 50, 0, -10}}, ""},
    {{"SIN one arg", K::Sin, {0}}, "SIN needs at least vo and va, got 1 argument"},
    {{"SIN seven args", K::Sin, {0, 1, 2, 3, 4, 5, 6}}, "SIN takes at most 6 arguments, got 7"},
    {{"DC two values", K::DC, {1, 2}}, "DC takes one value, got 2"},
    {{"EXP one arg", K::Exp, {0}}, "EXP needs at least v1 and v2, got 1 argument"},
    {{"EXP seven args", K::Exp, {0, 1, 0, 0, 0, 0, 0}}, "EXP takes at most 6 arguments, got 7"},
    {{"EXP negative tau1", K::Exp, {0, 1, 0, -1}}, "EXP tau1 -1 is negative"},
    {{"EXP td2 before td1", K::Exp, {0, 1, 5 * u, 1 * u, 2 * u}},
     "EXP td2 2e-06 is before td1 5e-06"},
    {{"SFFM one arg", K::Sffm, {0}}, "SFFM needs at least vo and va, got 1 argument"},
    {{"SFFM eight args", K::Sffm, {0, 1, 0, 0, 0, 0, 0, 0}},
     "SFFM takes at most 7 arguments, got 8"},
    {{"SFFM negative fc", K::Sffm, {0, 1, -1}}, "SFFM carrier frequency -1 is negative"},
    {{"SFFM negative fs", K::Sffm, {0, 1, 1, 1, -1}}, "SFFM signal frequency -1 is negative"},
};

// Fills the waveform by hand because prepared would report each expected refusal as a failure.
TEST(Waveform, PrepareChecksArguments) {
    for (const auto& c : kPrepare) {
        SourceWaveform w;
        w.kind = c.shape.kind;
        w.args = c.shape.args;
        EXPECT_EQ(w.prepare(c.shape.tstep, c.shape.tstop), c.message) << c.shape.what;
    }
}

// The operating point is taken before any transient has filled the defaults.
TEST(Waveform, FromNetlistGivesTheOperatingValue) {
    using NK = sc::netlist::Waveform::Kind;
    // The op column is the value at time 0.
    struct Case {
        NK kind;
        std::vector<double> args;
        K expected_kind;
        double op;
    };
    // Each value follows from the raw arguments. SIN gives 1 + 2 sin(30 degrees) = 2. PWL holds
    // its first value 3, since 0 lies before its first time. SFFM gives 2 as well, because at t =
    // 0 the modulation term is 0 and the carrier phase of 30 degrees remains.
    const Case cases[] = {
        {NK::DC, {2}, K::DC, 2},
        {NK::Sin, {1, 2, 50, 0, 0, 30}, K::Sin, 2},
        {NK::Pulse, {1, 5, 1e-6}, K::Pulse, 1},
        {NK::Pwl, {1e-6, 3, 2e-6, 4}, K::Pwl, 3},
        {NK::Exp, {2, 7, 1e-6}, K::Exp, 2},
        {NK::Sffm, {1, 2, 1e3, 5, 100, 30}, K::Sffm, 2},
    };
    for (const auto& c : cases) {
        sc::netlist::Waveform n;
        n.kind = c.kind;
        n.args = c.args;
        n.ac_magnitude = 2;
        n.ac_phase_deg = 45;
        n.has_ac = true;
        // prepare is deliberately absent between this call and value. The arguments must arrive
        // unchanged, still short where the netlist left some out, and value at 0 has to cope with
        // that.
        const SourceWaveform w = sc::from_netlist(n);
        EXPECT_EQ(w.kind, c.expected_kind);
        EXPECT_EQ(w.args, c.args);
        EXPECT_EQ(w.ac_magnitude, 2);
        EXPECT_EQ(w.ac_phase_deg, 45);
        EXPECT_DOUBLE_EQ(w.value(0.0), c.op);
    }
}

}  // namespace
