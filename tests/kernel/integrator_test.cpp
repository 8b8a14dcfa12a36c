// The integration formulas and their truncation-error estimates on
// polynomials, where both are known exactly: each method's derivative is
// exact on the polynomials of its order, and the estimate from the exact
// points equals the local error the method makes on the next degree.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "analysis/integrator.h"

namespace {

using sc::Integrator;
using sc::Method;

// One differentiated quantity, and tolerances that make the error ratio the
// estimated error itself.
struct OneUnknown {
    sc::Node q;
    sc::System sys;
    sc::Options options;
    OneUnknown() {
        q.kind = sc::NodeKind::Quantity;
        q.index = 0;
        q.differentiated = true;
        sys.unknowns = {&q};
        sys.x = {0.0};
        options.trtol = 1.0;
        options.reltol = 0.0;
        options.abstol = 1.0;
    }
};

// The history of `p` at `times` (oldest first), each point accepted after a
// step of `method` (the first of BDF2's by backward Euler, which needs no
// earlier point).
void feed(Integrator& in, Method method, const std::function<double(double)>& p,
          const std::vector<double>& times) {
    in.start({p(times[0])}, times[0]);
    for (size_t k = 1; k < times.size(); ++k) {
        const Method m = k == 1 && method == Method::Bdf2 ? Method::BackwardEuler : method;
        in.set_coefficients(m, times[k] - times[k - 1]);
        in.accept({p(times[k])}, times[k]);
    }
}

// The point x' = f reaches at the end of a step of h: the derivative formula
// is linear in the new point.
double solve_step(Integrator& in, Method method, double h, double f) {
    in.set_coefficients(method, h);
    return (f - in.derivative(0, 0.0)) / in.leading_coefficient();
}

TEST(Integrator, EachMethodsDerivativeIsExactOnItsPolynomials) {
    // Uneven steps throughout: the variable-step formulas must hold.
    const std::vector<double> times = {0.0, 0.1, 0.13, 0.2, 0.35};
    const double next = 0.4;
    struct Case {
        Method method;
        std::function<double(double)> p, dp;
    } cases[] = {
        {Method::BackwardEuler, [](double t) { return 3.0 - 2.0 * t; },
         [](double) { return -2.0; }},
        // The trapezoidal rule carries the derivative along: exact from a
        // start where it is zero.
        {Method::Trapezoidal, [](double t) { return 1.0 + 4.0 * t * t; },
         [](double t) { return 8.0 * t; }},
        {Method::Bdf2, [](double t) { return 2.0 - t + 5.0 * t * t; },
         [](double t) { return -1.0 + 10.0 * t; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.method));
        Integrator in;
        feed(in, c.method, c.p, times);
        in.set_coefficients(c.method, next - times.back());
        EXPECT_NEAR(in.derivative(0, c.p(next)), c.dp(next), 1e-9);
        // The partial with respect to the new point is the leading coefficient.
        EXPECT_NEAR(in.derivative(0, c.p(next) + 1.0) - in.derivative(0, c.p(next)),
                    in.leading_coefficient(), 1e-9);
    }
}

TEST(Integrator, EstimateEqualsTheLocalErrorOnTheNextDegree) {
    // Backward Euler on x = t^2 and BDF2 on x = t^3, solving x' = p' from
    // exact history: the step's error against the estimate from the exact
    // new point.
    struct Case {
        Method method;
        std::function<double(double)> p, dp;
        std::vector<double> times;
    } cases[] = {
        {Method::BackwardEuler,
         [](double t) { return t * t; },
         [](double t) { return 2.0 * t; },
         {0.2, 0.27, 0.3}},
        {Method::Bdf2,
         [](double t) { return t * t * t; },
         [](double t) { return 3.0 * t * t; },
         {0.1, 0.15, 0.2, 0.25}},
        // BDF2's constant follows the step ratio: a step twice and half the last.
        {Method::Bdf2,
         [](double t) { return t * t * t; },
         [](double t) { return 3.0 * t * t; },
         {0.1, 0.15, 0.2, 0.3}},
        {Method::Bdf2,
         [](double t) { return t * t * t; },
         [](double t) { return 3.0 * t * t; },
         {0.1, 0.15, 0.2, 0.225}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.method));
        OneUnknown u;
        Integrator in;
        std::vector<double> history(c.times.begin(), c.times.end() - 1);
        feed(in, c.method, c.p, history);
        const double t = c.times.back(), h = t - history.back();
        const double error = solve_step(in, c.method, h, c.dp(t)) - c.p(t);
        u.sys.x = {c.p(t)};
        ASSERT_TRUE(in.estimates(c.method));
        EXPECT_NEAR(in.error_ratio(u.sys, c.method, h, t, u.options), std::fabs(error),
                    1e-9 * std::fabs(error));
    }
    // The trapezoidal rule's local error is h^3 x''' / 12: h^3 / 2 on t^3.
    OneUnknown u;
    Integrator in;
    feed(in, Method::Trapezoidal, [](double t) { return t * t * t; }, {0.0, 0.05, 0.12});
    const double t = 0.2, h = 0.08;
    u.sys.x = {t * t * t};
    EXPECT_NEAR(in.error_ratio(u.sys, Method::Trapezoidal, h, t, u.options), h * h * h / 2.0,
                1e-12);
    // A quadratic has no third derivative: nothing to estimate.
    u.sys.x = {t * t};
    Integrator flat;
    feed(flat, Method::Trapezoidal, [](double s) { return s * s; }, {0.0, 0.05, 0.12});
    EXPECT_NEAR(flat.error_ratio(u.sys, Method::Trapezoidal, h, t, u.options), 0.0, 1e-12);
}

TEST(Integrator, NoEstimateUntilTheHistoryHoldsIt) {
    OneUnknown u;
    Integrator in;
    in.start({1.0}, 0.0);
    EXPECT_FALSE(in.estimates(Method::BackwardEuler));
    in.set_coefficients(Method::BackwardEuler, 0.1);
    in.accept({2.0}, 0.1);
    EXPECT_TRUE(in.estimates(Method::BackwardEuler));
    EXPECT_FALSE(in.estimates(Method::Trapezoidal));
    in.set_coefficients(Method::BackwardEuler, 0.1);
    in.accept({5.0}, 0.2);
    EXPECT_TRUE(in.estimates(Method::Trapezoidal));
    // A restart forgets the history: the next estimate waits again.
    in.restart();
    EXPECT_FALSE(in.estimates(Method::BackwardEuler));
    EXPECT_EQ(in.error_ratio(u.sys, Method::BackwardEuler, 0.1, 0.3, u.options), 0.0);
    EXPECT_EQ(in.method_for(Method::Bdf2, false), Method::BackwardEuler);
}

// After an event the trapezoidal rule waits: backward Euler for the first
// step, BDF2 for the others until a step grows by less than twice, and at
// least settling_points of them. Other methods are as asked.
TEST(Integrator, DampedStepsAfterAnEventUntilTheStepsSettle) {
    const Method trap = Method::Trapezoidal;
    Integrator in;
    in.start({0.0}, 0.0);
    EXPECT_EQ(in.method_for(trap, false), Method::BackwardEuler);  // one point
    in.set_coefficients(Method::BackwardEuler, 1e-3);
    in.accept({0.0}, 1e-3);
    // The operating point leaves nothing to settle.
    EXPECT_EQ(in.method_for(trap, false), trap);
    in.restart(Integrator::Restart::Event);
    in.set_coefficients(Method::BackwardEuler, 1e-3);
    in.accept({0.0}, 2e-3);
    EXPECT_EQ(in.method_for(trap, true), Method::BackwardEuler);  // restarting
    EXPECT_EQ(in.method_for(trap, false), Method::Bdf2);
    EXPECT_EQ(in.method_for(Method::BackwardEuler, false), Method::BackwardEuler);
    // Steps that keep growing fourfold keep it damped, however many.
    double t = 2e-3, h = 1e-3;
    for (int k = 0; k < 6; ++k) {
        h *= 4.0;
        in.set_coefficients(in.method_for(trap, false), h);
        t += h;
        in.accept({0.0}, t);
        EXPECT_EQ(in.method_for(trap, false), Method::Bdf2) << "after step " << k;
    }
    // One that grows by less than twice settles it.
    h *= 1.5;
    t += h;
    in.set_coefficients(in.method_for(trap, false), h);
    in.accept({0.0}, t);
    EXPECT_EQ(in.method_for(trap, false), trap);
    // Even steps from an event: the trapezoidal rule after settling_points.
    in.restart(Integrator::Restart::Event);
    for (int k = 1; k <= Integrator::settling_points; ++k) {
        EXPECT_NE(in.method_for(trap, false), trap) << "point " << k;
        in.set_coefficients(in.method_for(trap, false), h);
        t += h;
        in.accept({0.0}, t);
    }
    EXPECT_EQ(in.method_for(trap, false), trap);
    // A source's corner changes nothing in the circuit: the trapezoidal rule
    // from the second point on, however the steps grow.
    in.restart(Integrator::Restart::Corner);
    EXPECT_EQ(in.method_for(trap, false), Method::BackwardEuler);
    in.set_coefficients(Method::BackwardEuler, h);
    in.accept({0.0}, t + h);
    EXPECT_EQ(in.method_for(trap, false), trap);
}

// A restart for ringing keeps BDF2 for damping_points points, twice as many
// each time it rings again, until a restart for a break resets it.
TEST(Integrator, DampingLastsLongerEachTimeItRingsAgain) {
    const Method trap = Method::Trapezoidal;
    Integrator in;
    in.start({0.0}, 0.0);
    double t = 0.0;
    const double h = 1e-3;
    auto points_until_trapezoidal = [&] {
        int n = 0;
        while (in.method_for(trap, false) != trap && n < 1000) {
            in.set_coefficients(in.method_for(trap, false), h);
            t += h;
            in.accept({0.0}, t);
            ++n;
        }
        return n;
    };
    points_until_trapezoidal();
    const int d = Integrator::damping_points;
    in.restart(Integrator::Restart::Ringing);
    EXPECT_EQ(points_until_trapezoidal(), d);
    in.restart(Integrator::Restart::Ringing);
    EXPECT_EQ(points_until_trapezoidal(), 2 * d);
    in.restart(Integrator::Restart::Event);
    EXPECT_EQ(points_until_trapezoidal(), Integrator::settling_points);
    in.restart(Integrator::Restart::Ringing);
    EXPECT_EQ(points_until_trapezoidal(), d);
}

// Ringing: the trapezoidal estimate changes sign from one accepted step to
// the next while both are a fair share of the allowed error. A point-to-point
// swing of e gives an estimate of 2e/3 at even steps.
TEST(Integrator, RingingIsTheEstimateFlippingSignAtAFairShare) {
    struct Case {
        const char* what;
        std::function<double(int)> x;  // the value at point n, t = 0.1 n
        int rings_at;                  // the first point that rings, 0 for none
    } cases[] = {
        {"a swing of 1", [](int n) { return n % 2 ? 1.0 : -1.0; }, 4},
        {"the same on a ramp", [](int n) { return 3.0 * n + (n % 2 ? 1.0 : -1.0); }, 4},
        {"a swing too small to matter (estimate 0.2)", [](int n) { return n % 2 ? 0.3 : -0.3; }, 0},
        // Estimates of 0.5, all of one sign: a smooth cubic.
        {"a cubic", [](int n) { return 1000.0 * std::pow(0.1 * n, 3); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OneUnknown u;
        Integrator in;
        in.start({c.x(0)}, 0.0);
        int first = 0;
        for (int n = 1; n <= 8; ++n) {
            const double t = 0.1 * n;
            in.set_coefficients(Method::Trapezoidal, 0.1);
            u.sys.x = {c.x(n)};
            in.error_ratio(u.sys, Method::Trapezoidal, 0.1, t, u.options);
            if (in.rings() && !first) first = n;
            in.accept({c.x(n)}, t);
        }
        EXPECT_EQ(first, c.rings_at);
    }
    // Only trapezoidal estimates count: after a BDF2 step none is compared.
    OneUnknown u;
    Integrator in;
    auto swing = [](int n) { return n % 2 ? 1.0 : -1.0; };
    in.start({swing(0)}, 0.0);
    for (int n = 1; n <= 5; ++n) {
        const Method m = n == 4 ? Method::Bdf2 : Method::Trapezoidal;
        in.set_coefficients(m, 0.1);
        u.sys.x = {swing(n)};
        in.error_ratio(u.sys, m, 0.1, 0.1 * n, u.options);
        EXPECT_EQ(in.rings(), false) << "point " << n;
        in.accept({swing(n)}, 0.1 * n);
    }
}

}  // namespace
