// The step controller's placement of steps: landing on break points,
// splitting the last stretch before one, closing in on a crossing and the
// small step after an event.
#include <gtest/gtest.h>

#include "analysis/step_controller.h"

namespace {

using sc::StepController;

StepController controller() {
    sc::TranSettings s;
    s.tstep = 1e-3;
    s.tstop = 1.0;  // hmax 1 ms, restart step 100 ns
    return StepController(s, sc::Method::Trapezoidal, 1e-9);
}

// The same after a smooth stretch at t = 0.1: the steps have grown to hmax.
StepController settled() {
    StepController step = controller();
    for (int k = 0; k < 20; ++k) {
        step.next_step(0.1, StepController::never, StepController::never);
        step.after_accept(false, false, 1e-6, true, true);
    }
    return step;
}

TEST(StepController, LandsOnBreakPointsAndSplitsTheStretchBeforeThem) {
    StepController step = controller();
    // Within reach: the step ends exactly on the break, which is a corner.
    const double t = 0.25, corner = t + 0.5e-7;
    EXPECT_DOUBLE_EQ(step.next_step(t, StepController::never, corner), corner - t);
    EXPECT_EQ(step.accepted_end(t + step.step() * (1 + 1e-15)), corner);
    EXPECT_TRUE(step.at_source_break(corner));
    // A transaction time is a limit too, but not a source corner.
    step.after_accept(false, false, 0.0, false, false);  // grows fourfold to 200 ns
    EXPECT_NEAR(step.next_step(corner, corner + 1e-7, StepController::never), 1e-7, 1e-15);
    EXPECT_EQ(step.accepted_end(corner + step.step()), corner + 1e-7);
    EXPECT_FALSE(step.at_source_break(corner + 1e-7));
    // A limit one and a half steps away: two even steps, not a full and a tiny one.
    step.after_accept(false, false, 0.0, false, false);
    const double h = step.step(), from = 0.5;
    EXPECT_DOUBLE_EQ(step.next_step(from, StepController::never, from + 1.5 * h), 0.75 * h);
    EXPECT_EQ(step.accepted_end(from + 0.75 * h), from + 0.75 * h);
}

TEST(StepController, ClosesInOnACrossingAndRestartsSmallAfterAnEvent) {
    StepController step = controller();
    const double t = 0.0;
    const double h = step.next_step(t, StepController::never, StepController::never);
    // A unit wants the step cut to a fifth: the crossing lies before t + h.
    ASSERT_TRUE(step.reject_for_crossing(0.2 * h, t + h));
    EXPECT_DOUBLE_EQ(step.step(), 0.2 * h);
    EXPECT_FALSE(step.reject_for_crossing(h, t + 0.2 * h));  // no shorter step asked
    // The next try is the unit's interpolated crossing, past the bracket's
    // middle too: a smooth crossing value lands there at once.
    EXPECT_DOUBLE_EQ(step.next_step(t, StepController::never, StepController::never), 0.2 * h);
    {
        StepController late = controller();
        const double h1 = late.next_step(t, StepController::never, StepController::never);
        ASSERT_TRUE(late.reject_for_crossing(0.7 * h1, t + h1));
        EXPECT_DOUBLE_EQ(late.next_step(t, StepController::never, StepController::never), 0.7 * h1);
    }
    // Accepted short of the crossing (a value that jumps): the steps after
    // it stay inside the bracket, halving it, until one passes it.
    step.passed(t + 0.2 * h);
    step.after_accept(false, false, 0.0, false, false);
    EXPECT_LE(step.next_step(t + 0.2 * h, StepController::never, StepController::never),
              0.5 * 0.8 * h);
    // A break re-solves within the crossing tolerance of the instant.
    step.after_accept(true, true, 0.0, false, false);
    EXPECT_TRUE(step.restarting());
    EXPECT_LE(step.step(), 0.5 * step.crossing_tolerance());
}

// After an event nothing may jump ahead of the error estimate: the steps
// before it exists grow fourfold at most, and only the first checked one
// tries a tenth of the step the smooth stretch before the event had.
TEST(StepController, NoUncheckedJumpAfterARestart) {
    StepController step = settled();
    ASSERT_DOUBLE_EQ(step.next_step(0.1, StepController::never, StepController::never), 1e-3);
    step.after_accept(true, false, 0.0, true, false);
    const double restart = step.step();
    EXPECT_DOUBLE_EQ(restart, 1e-7);
    // The restart step is accepted; the next one has no estimate yet.
    step.after_accept(false, false, 0.0, false, false);
    EXPECT_DOUBLE_EQ(step.step(), 4.0 * restart);
    // That one is accepted; the next one is checked, so it may try more.
    step.after_accept(false, false, 0.0, false, true);
    EXPECT_GE(step.step(), 1e-4);
}

// A step that rang restarts from the last point: low-order, with the small
// restart step, whatever the step was.
TEST(StepController, RestartsHereAfterRinging) {
    StepController step = controller();
    for (int k = 0; k < 10; ++k) {
        step.next_step(0.1, StepController::never, StepController::never);
        step.after_accept(false, false, 1e-6, true, true);
    }
    ASSERT_FALSE(step.restarting());
    step.restart_here();
    EXPECT_TRUE(step.restarting());
    EXPECT_DOUBLE_EQ(step.next_step(0.1, StepController::never, StepController::never), 1e-7);
}

// Below ratio_beyond_deciding the rounding noise is not worked out: the
// step must then grow by the full fourfold whatever the noise would take
// off, for the trapezoidal rule (error ~ h^3) and backward Euler (h^2),
// while a ratio at the bound itself already grows by less.
TEST(StepController, ARatioBeyondDecidingGrowsTheStepByItsLargestFactor) {
    struct Case {
        sc::Method method;
        double bound;  // (0.9 / 4)^(order + 1): where the growth leaves 4
    } cases[] = {{sc::Method::Trapezoidal, 0.011390625}, {sc::Method::BackwardEuler, 0.050625}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.method));
        sc::TranSettings s;
        s.tstep = 1e-3;
        s.tstop = 1.0;
        auto growth = [&](double ratio) {
            StepController step(s, c.method, 1e-9);
            const double h = step.next_step(0.1, StepController::never, StepController::never);
            step.after_accept(false, false, ratio, true, true);
            return step.next_step(0.1, StepController::never, StepController::never) / h;
        };
        const double beyond = StepController(s, c.method, 1e-9).ratio_beyond_deciding();
        EXPECT_GT(beyond, 0.0);
        EXPECT_LT(beyond, c.bound);
        for (double r : {beyond, 0.5 * beyond, 1e-12}) EXPECT_DOUBLE_EQ(growth(r), 4.0) << r;
        EXPECT_LT(growth(1.5 * c.bound), 4.0);
    }
}

}  // namespace

// A step rejected for its error is cut by the method's power, a tenth at
// most. Rejected again from the same point, the two estimates give the power
// the error really falls with: the third try lands where that power puts
// the target ratio 0.9^3, whatever the cut needed; a power below h^1 (a jump
// no shorter step cures by a power) or a second rejection after another
// kind of cut keeps the bounded formula.
TEST(StepController, ASecondRejectionFollowsTheMeasuredPower) {
    struct Case {
        const char* what;
        double first_ratio, second_ratio;  // at h and at the cut h / 10
        bool between;                      // an accepted point between the two
        double expected;                   // the third try over h / 10
    } cases[] = {
        {"falls as h^2: fast mode jumped over", 1.4e6, 1.4e4, false, std::sqrt(0.729 / 1.4e4)},
        {"falls as h^3: the method's own power", 1e6, 1e3, false, 0.9 / std::cbrt(1e3)},
        {"falls as h^0.5: a jump", 1e6, 3.2e5, false, 0.1},
        {"accepted point between", 1.4e6, 1.4e4, true, 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StepController step = settled();
        const double h = step.next_step(0.1, StepController::never, StepController::never);
        ASSERT_TRUE(step.reject_for_error(c.first_ratio));
        EXPECT_DOUBLE_EQ(step.step(), 0.1 * h);  // the bounded cut
        if (c.between) step.after_accept(false, false, 0.5, true, true);
        const double cut = step.next_step(0.1, StepController::never, StepController::never);
        if (!c.between) {
            ASSERT_DOUBLE_EQ(cut, 0.1 * h);
        }
        ASSERT_TRUE(step.reject_for_error(c.second_ratio));
        EXPECT_NEAR(step.step() / cut, c.expected, 1e-9 * c.expected);
    }
}

// A step landing on a source's corner rejected, then, from a later point,
// rejected again with an error that did not fall with the shorter step:
// the error is a jump at the corner itself, and that step is taken. An
// error that falls with the step (the method's power) keeps rejecting.
TEST(StepController, AJumpAtACornerIsTakenOnTheSecondLanding) {
    struct Case {
        const char* what;
        double second_ratio;  // the first landing's is 21
        bool taken;
    } cases[] = {
        {"the same error: a jump at the corner", 21.0, true},
        {"an error falling as h^3", 21.0 / 27.0 * 2.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StepController step = settled();
        const double corner = 0.1 + 0.9e-3;
        const double h = step.next_step(0.1, StepController::never, corner);
        ASSERT_DOUBLE_EQ(h, corner - 0.1);  // lands on the corner
        ASSERT_TRUE(step.reject_for_error(21.0));
        // Accepted short of the corner; the next step lands on it again, a
        // third as long as the first.
        const double t = corner - h / 3.0;
        step.passed(t);
        step.after_accept(false, false, 1e-6, true, true);
        ASSERT_DOUBLE_EQ(step.next_step(t, StepController::never, corner), corner - t);
        EXPECT_EQ(step.reject_for_error(c.second_ratio), !c.taken);
    }
}

// A step rejected for its error with a unit switching inside it: the
// switch lies before that step's end, and the error falls with how far a
// step ends past it, not with the step. The steps after a point accepted
// short of it halve the rest of the bracket (the error's own growth went
// past it again), take the rest once it is within the crossing tolerance,
// and are free once a point passes it or an event restarts; the retry from
// the point itself is the error's cut. A step that
// ended on a source's corner or inside a crossing's bracket leaves the
// switch to their own handling.
TEST(StepController, ASwitchInsideARejectedStepHalvesTheBracket) {
    const double never = StepController::never;
    {
        StepController step = settled();
        const double h = step.next_step(0.1, never, never);
        ASSERT_TRUE(step.reject_for_error(27.0, true));
        const double end = 0.1 + h, t = 0.1 + step.next_step(0.1, never, never);
        // Accepted short of the switch with a tiny error, which alone would
        // grow the step fourfold, past the bracket's end.
        step.passed(t);
        step.after_accept(false, false, 1e-9, true, true);
        EXPECT_DOUBLE_EQ(step.next_step(t, never, never), 0.5 * (end - t));
        const double near = end - 0.5 * step.crossing_tolerance();
        step.passed(near);
        step.after_accept(false, false, 1e-9, true, true);
        EXPECT_DOUBLE_EQ(step.next_step(near, never, never), end - near);
        // Past the bracket (the step that holds the switch was accepted):
        // the growth is the error's again.
        step.passed(end);
        step.after_accept(false, false, 1e-9, true, true);
        EXPECT_DOUBLE_EQ(step.next_step(end, never, never), 4.0 * (end - near));
    }
    {
        // The retry from the same point is the error's own cut, not the
        // bracket's half: a chain of units switching one after the other
        // (many modules' diodes) takes steps as long as the error allows.
        StepController step = settled();
        const double h = step.next_step(0.1, never, never);
        ASSERT_TRUE(step.reject_for_error(1.5, true));
        EXPECT_DOUBLE_EQ(step.next_step(0.1, never, never), 0.9 / std::cbrt(1.5) * h);
    }
    {
        StepController step = settled();
        step.next_step(0.1, never, never);
        ASSERT_TRUE(step.reject_for_error(27.0, true));
        step.after_accept(true, false, 0.0, true, false);  // an event restarts
        for (int k = 0; k < 6; ++k) step.after_accept(false, false, 1e-9, true, true);
        EXPECT_GT(step.next_step(0.1, never, never), 1e-4);
    }
    struct Case {
        const char* what;
        bool corner, crossing;
    } left_alone[] = {{"on a corner", true, false}, {"in a crossing's bracket", false, true}};
    for (const Case& c : left_alone) {
        SCOPED_TRACE(c.what);
        StepController step = settled();
        const double h = step.next_step(0.1, never, c.corner ? 0.1 + 0.5e-3 : never);
        if (c.crossing) {
            ASSERT_TRUE(step.reject_for_crossing(0.6 * h, 0.1 + h));
            step.next_step(0.1, never, never);
        }
        ASSERT_TRUE(step.reject_for_error(27.0, true));
        const double cut = step.step(), t = 0.1 + 0.5 * cut;
        step.passed(t);
        step.after_accept(false, false, 1e-9, true, true);
        // The error's growth; a crossing's bracket halves its own rest.
        const double next = step.next_step(t, never, never);
        EXPECT_DOUBLE_EQ(next, c.corner ? 4.0 * cut : 0.5 * (0.1 + h - t));
    }
}
