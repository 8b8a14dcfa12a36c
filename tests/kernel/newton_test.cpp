// Newton and the operating point over a one-unknown system whose equation
// the test chooses: the kind of each failure, and which homotopy it leads to.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <new>

#include "analysis/operating_point.h"
#include "solver/newton.h"
#include "solvercore.h"

namespace {

using sc::SolveFailure;

// One terminal, one row: f(x) and df/dx from a function of (x, gmin, source factor).
struct Scalar : sc::Assembly {
    using Equation =
        std::function<void(double x, double gmin, double source, double& f, double& j)>;
    sc::Node node;
    sc::System system;
    sc::SolveStats stats;
    sc::Newton newton{system, stats};
    Equation equation;
    int assembled = 0;
    double lowest_source = 1.0;

    explicit Scalar(Equation e) : equation(std::move(e)) {
        node.kind = sc::NodeKind::Terminal;
        node.index = node.row = 0;
        node.name() = "a";
        system.unknowns = {&node};
        system.row_nodes = {&node};
        system.n_rows = 1;
        system.x.assign(2, 0.0);
        system.f.assign(2, 0.0);
        system.dx.assign(2, 0.0);
        system.values.assign(2, 0.0);
        system.step_tolerance = {1e-6};
        system.matrix.set_pattern(1, {0, 1}, {0});
    }
    void assemble(int) override {
        ++assembled;
        lowest_source = std::min(lowest_source, system.source_factor);
        equation(system.x[0], system.gmin, system.source_factor, system.f[0], system.values[0]);
    }
    std::string abandon_assembly() override { return "Xfake"; }
    sc::NewtonResult solve(int max_iterations = 20) {
        sc::NewtonSettings settings;
        settings.max_iterations = max_iterations;
        return newton.solve(*this, settings);
    }
};

TEST(Newton, EachFailureSaysItsKind) {
    struct Case {
        const char* what;
        Scalar::Equation equation;
        SolveFailure kind;
        const char* message_start;
    };
    const Case cases[] = {
        {"a zero Jacobian",
         [](double x, double, double, double& f, double& j) { f = x - 1.0, j = 0.0; },
         SolveFailure::SingularMatrix, "singular matrix at a"},
        {"a residual that turns NaN",
         [](double x, double, double, double& f, double& j) {
             f = x == 0.0 ? 1.0 : std::nan(""), j = 1.0;
         },
         SolveFailure::NotFinite, "the solution is not finite at a"},
        {"a residual that never falls",
         [](double, double, double, double& f, double& j) { f = 1.0, j = 1.0; },
         SolveFailure::NoConvergence, "no convergence after 20 iterations; largest changes: a"},
        {"a model out of memory",
         [](double, double, double, double&, double&) { throw std::bad_alloc(); },
         SolveFailure::OutOfMemory, "out of memory while evaluating Xfake"},
    };
    for (const auto& c : cases) {
        Scalar s(c.equation);
        const sc::NewtonResult r = s.solve();
        EXPECT_FALSE(r.converged) << c.what;
        EXPECT_EQ(r.failure, c.kind) << c.what << ": " << r.message;
        EXPECT_EQ(r.message.rfind(c.message_start, 0), 0u) << c.what << ": " << r.message;
        if (c.kind == SolveFailure::SingularMatrix) {
            EXPECT_EQ(r.column, 0);
        }
    }
    Scalar cubic([](double x, double, double, double& f, double& j) {
        f = x * x * x - 8.0, j = 3.0 * x * x;
    });
    cubic.system.x[0] = 1.0;
    const sc::NewtonResult r = cubic.solve();
    ASSERT_TRUE(r.converged) << r.message;
    EXPECT_EQ(r.failure, SolveFailure::None);
    EXPECT_NEAR(cubic.system.x[0], 2.0, 1e-9);
}

// A Jacobian a million times too steep makes the very first step small
// (1e-6 toward a root at 1): only the residual, still the whole of it, shows
// Newton is not there. It must keep going, not report x = 1e-6 converged.
TEST(Newton, ASmallStepWithALargeResidualIsNotConvergence) {
    Scalar steep([](double x, double, double, double& f, double& j) { f = x - 1.0, j = 1e6; });
    const sc::NewtonResult r = steep.solve();
    EXPECT_FALSE(r.converged) << "x = " << steep.system.x[0];
    EXPECT_EQ(r.failure, SolveFailure::NoConvergence) << r.message;
}

// In the time domain a point whose residual is at rounding is converged
// with no further solve: a linear equation takes one solve (the second
// load confirms it), where a nonlinear one still solves until its point
// settles, and ends on its root.
TEST(Newton, ALoadAtRoundingEndsWithoutAnotherSolve) {
    struct Case {
        const char* what;
        Scalar::Equation equation;
        double root;
        long solves_at_most;
    } cases[] = {
        {"linear",
         [](double x, double, double, double& f, double& j) { f = 3.0 * x - 6.0, j = 3.0; }, 2.0,
         1},
        {"quadratic",
         [](double x, double, double, double& f, double& j) { f = x * x - 2.0, j = 2.0 * x; },
         std::sqrt(2.0), 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scalar s(c.equation);
        s.system.x[0] = 1.0;
        sc::NewtonSettings settings;
        settings.time_domain = true;
        const sc::NewtonResult r = s.newton.solve(s, settings);
        ASSERT_TRUE(r.converged) << r.message;
        EXPECT_NEAR(s.system.x[0], c.root, 1e-9);
        EXPECT_LE(s.stats.newton_iterations, c.solves_at_most);
    }
}

// A matrix singular only without gmin goes on to the homotopies; one that a
// conductance to ground does not cure, or a model out of memory, ends at
// once with plain Newton's failure, before any source is stepped.
TEST(OperatingPoint, TheFailureKindChoosesWhatComesNext) {
    struct Case {
        const char* what;
        Scalar::Equation equation;
        SolveFailure kind;
        bool homotopies;
    };
    const Case cases[] = {
        {"singular without gmin",
         [](double x, double g, double, double& f, double& j) { f = g * (x - 1.0), j = g; },
         SolveFailure::SingularMatrix, true},
        {"singular with gmin too",
         [](double x, double, double, double& f, double& j) { f = x - 1.0, j = 0.0; },
         SolveFailure::SingularMatrix, false},
        {"out of memory", [](double, double, double, double&, double&) { throw std::bad_alloc(); },
         SolveFailure::OutOfMemory, false},
    };
    for (const auto& c : cases) {
        Scalar s(c.equation);
        sc::NewtonSettings settings;
        sc::OperatingPoint op(s.system, s.newton, s, settings);
        const sc::OpResult r = op.solve();
        EXPECT_FALSE(r.converged) << c.what;
        EXPECT_EQ(r.kind, c.kind) << c.what << ": " << r.failure;
        EXPECT_EQ(s.lowest_source < 1.0, c.homotopies) << c.what;
        EXPECT_EQ(s.system.source_factor, 1.0) << c.what;
        EXPECT_EQ(s.system.gmin, 0.0) << c.what;
    }
}

}  // namespace
