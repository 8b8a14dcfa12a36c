// The sparse solver and the structural checks of the kernel.
#include <gtest/gtest.h>

#include <cmath>

#include "simulator.h"
#include "solver/factor_reuse.h"
#include "solver/klu_matrix.h"

namespace {

using sc::Simulator;

std::string finalize_error(Simulator& sim) {
    try {
        sim.finalize();
    } catch (const sc::Error& e) {
        return e.what();
    }
    return "";
}

TEST(KluMatrix, RefactorThenFallBackWhenThePivotsGoBad) {
    sc::KluMatrix m;
    // Full 2x2 pattern, column-major.
    m.set_pattern(2, {0, 2, 4}, {0, 1, 0, 1});
    const double a1[] = {4.0, 1.0, 1.0, 3.0};
    ASSERT_TRUE(m.factor(a1));
    EXPECT_EQ(m.stats.factorizations, 1);
    const double a2[] = {5.0, 1.0, 2.0, 3.0};
    ASSERT_TRUE(m.factor(a2));
    EXPECT_EQ(m.stats.refactorizations, 1);
    EXPECT_EQ(m.stats.fallbacks, 0);
    EXPECT_EQ(m.stats.factorizations, 1);
    double b[] = {7.0, 5.0};  // [5 2; 1 3] x = b -> x = (1, 1... ) check below
    ASSERT_TRUE(m.solve(b));
    EXPECT_NEAR(5 * b[0] + 2 * b[1], 7.0, 1e-12);
    EXPECT_NEAR(1 * b[0] + 3 * b[1], 5.0, 1e-12);
    // A zero on the old pivot: the refactorization is rejected and a full
    // factorization with new pivots takes over.
    const double a3[] = {0.0, 1.0, 1.0, 0.0};
    ASSERT_TRUE(m.factor(a3));
    EXPECT_EQ(m.stats.fallbacks, 1);
    EXPECT_EQ(m.stats.factorizations, 2);
    double c[] = {2.0, 3.0};
    ASSERT_TRUE(m.solve(c));
    EXPECT_NEAR(c[0], 3.0, 1e-12);
    EXPECT_NEAR(c[1], 2.0, 1e-12);
    // A singular matrix says which column.
    const double a4[] = {1.0, 1.0, 1.0, 1.0};
    m.invalidate();
    EXPECT_FALSE(m.factor(a4));
    EXPECT_EQ(m.singular_column(), 1);
}

// Real and complex values go through one factorization: the same pattern
// solves a complex system, and a singular one names its column.
TEST(KluMatrix, ComplexValuesSolveAndSayWhereTheyAreSingular) {
    using C = sc::KluMatrix::Complex;
    sc::KluMatrix m;
    ASSERT_TRUE(m.set_pattern(2, {0, 2, 4}, {0, 1, 0, 1}));
    // [1+j  2; 0.5  -j] x = b with x = (1 - j, 2j).
    const C a[] = {{1, 1}, {0.5, 0}, {2, 0}, {0, -1}};
    const C x0(1, -1), x1(0, 2);
    C b[] = {a[0] * x0 + a[2] * x1, a[1] * x0 + a[3] * x1};
    ASSERT_TRUE(m.factor_complex(a));
    ASSERT_TRUE(m.solve_complex(b));
    EXPECT_NEAR(std::abs(b[0] - x0), 0.0, 1e-12);
    EXPECT_NEAR(std::abs(b[1] - x1), 0.0, 1e-12);
    const C singular[] = {{1, 1}, {0, 0}, {1, 1}, {0, 0}};
    EXPECT_FALSE(m.factor_complex(singular));
    EXPECT_EQ(m.failure(), sc::KluFailure::Singular);
    EXPECT_EQ(m.singular_column(), 1);
    EXPECT_FALSE(m.solve_complex(b));  // no factors to solve with
}

// A pattern KLU refuses to analyse (rows out of range here) is reported as
// such when it is set, and every factorization then fails the same way,
// never as a singular matrix.
TEST(KluMatrix, APatternKluCannotAnalyseIsReportedPlainly) {
    sc::KluMatrix m;
    EXPECT_FALSE(m.set_pattern(2, {0, 2, 4}, {0, 7, 0, 1}));
    EXPECT_EQ(m.failure(), sc::KluFailure::NotAnalysed);
    EXPECT_NE(m.failure_message().find("could not analyse the matrix pattern (invalid pattern"),
              std::string::npos)
        << m.failure_message();
    const double a[] = {4.0, 1.0, 1.0, 3.0};
    EXPECT_FALSE(m.factor(a));
    EXPECT_EQ(m.failure(), sc::KluFailure::NotAnalysed);
    double b[] = {1.0, 1.0};
    EXPECT_FALSE(m.solve(b));
}

// A pivot that is small but not zero: the refactorization on the old order
// succeeds, yet its factors would lose the solution (growth 1e12). The pivot
// check must see it and factor afresh with new pivots.
TEST(KluMatrix, ASmallPivotIsRefactoredWithNewPivots) {
    sc::KluMatrix m;
    m.set_pattern(2, {0, 2, 4}, {0, 1, 0, 1});
    const double a1[] = {4.0, 1.0, 1.0, 3.0};  // diagonal pivots
    ASSERT_TRUE(m.factor(a1));
    const double eps = 1e-12;
    const double a2[] = {eps, 1.0, 1.0, 1.0};  // [eps 1; 1 1], column-major
    ASSERT_TRUE(m.factor(a2));
    EXPECT_EQ(m.stats.fallbacks, 1);
    EXPECT_EQ(m.stats.factorizations, 2);
    double b[] = {1.0 + eps, 2.0};  // x = (1, 1)
    ASSERT_TRUE(m.solve(b));
    EXPECT_NEAR(b[0], 1.0, 1e-12);
    EXPECT_NEAR(b[1], 1.0, 1e-12);
}

TEST(KluMatrix, AnUnchangedMatrixKeepsItsFactors) {
    sc::KluMatrix m;
    m.set_pattern(2, {0, 2, 4}, {0, 1, 0, 1});
    double a[] = {4.0, 1.0, 1.0, 3.0};
    ASSERT_TRUE(m.factor(a));
    ASSERT_TRUE(m.factor(a));
    EXPECT_EQ(m.stats.reuses, 1);
    EXPECT_EQ(m.stats.factorizations + m.stats.refactorizations, 1);
    // One changed entry, in the caller's own array: the factors follow it.
    a[2] = 2.0;
    ASSERT_TRUE(m.factor(a));
    EXPECT_EQ(m.stats.reuses, 1);
    EXPECT_EQ(m.stats.refactorizations, 1);
    double b[] = {6.0, 4.0};  // [4 2; 1 3] x = b -> x = (1, 1)
    ASSERT_TRUE(m.solve(b));
    EXPECT_NEAR(b[0], 1.0, 1e-12);
    EXPECT_NEAR(b[1], 1.0, 1e-12);
    // Forced new pivots never reuse, even for the same values.
    m.invalidate();
    ASSERT_TRUE(m.factor(a));
    EXPECT_EQ(m.stats.reuses, 1);
    EXPECT_EQ(m.stats.factorizations, 2);
}

// Unknowns v, c, q, p. Row 1 holds c (a quantity a constant source
// holds): its single entry. Column 3 is read by row 3 alone (p = a power
// that nothing reads). Column 1's entries in rows 0 and 2 (a charge c v
// has v there) and row 3's other entries change from step to step.
struct FourUnknowns {
    std::vector<int> starts{0, 3, 6, 9, 10}, rows{0, 2, 3, 0, 1, 2, 0, 2, 3, 3};
    // column-major: (0,0) (2,0) (3,0) | (0,1) (1,1) (2,1) | (0,2) (2,2) (3,2) | (3,3)
    std::vector<double> values(double a, double b, double y, double z) const {
        return {3.0, 0.5, y, a, 1.0, b, 1.0, 2.0, z, 1.0};
    }
    // The step with the whole matrix.
    std::vector<double> whole(const std::vector<double>& values, const std::vector<double>& f) {
        sc::KluMatrix m;
        m.set_pattern(4, starts, rows);
        EXPECT_TRUE(m.factor(values.data()));
        std::vector<double> dx(4);
        for (size_t i = 0; i < 4; ++i) dx[i] = -f[i];
        EXPECT_TRUE(m.solve(dx.data()));
        return dx;
    }
};

TEST(FactorReuse, TheStepIsTheWholeMatrixsAndTheFactorsRepeat) {
    FourUnknowns u;
    sc::KluMatrix m;
    m.set_pattern(4, u.starts, u.rows);
    sc::FactorReuse reuse;
    struct Step {
        double a, b, y, z;
        std::vector<double> f;
        long reuses;  // after it
    } steps[] = {
        // Row 1 gives c's step by itself, held or not: whatever column 1 and
        // row 3 hold elsewhere, the same factors.
        {7.0, -4.0, 2.0, 5.0, {1.0, -2.0, 0.5, 3.0}, 0},
        {7.0, -4.0, 2.0, 5.0, {1.0, 0.0, 0.5, 3.0}, 1},
        {9.0, 6.0, -1.0, 8.0, {-2.0, 0.0, 1.5, -1.0}, 2},
        {-3.0, 2.5, 4.0, -6.0, {0.3, 0.7, -0.7, 2.0}, 3},
        // A zero where there was none makes the choice again: the same.
        {0.0, 2.5, 4.0, -6.0, {0.3, 0.7, -0.7, 2.0}, 4},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.a);
        const std::vector<double> values = u.values(step.a, step.b, step.y, step.z);
        ASSERT_TRUE(m.factor(reuse.prepare(m, values).data()));
        std::vector<double> dx(4);
        for (size_t i = 0; i < 4; ++i) dx[i] = -step.f[i];
        reuse.forward(values, dx);
        ASSERT_TRUE(m.solve(dx.data()));
        reuse.complete(values, step.f, -1.0, dx);
        const std::vector<double> want = u.whole(values, step.f);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_NEAR(dx[i], want[i], 1e-12 * (1 + std::fabs(want[i])));
        EXPECT_EQ(m.stats.reuses, step.reuses);
    }
}

TEST(StructuralCheck, FloatingAndUndefinedAreNamed) {
    struct Case {
        const char* what;
        void (*build)(Simulator&);
        const char* message;
    } cases[] = {
        {"resistor pair without ground",
         [](Simulator& s) {
             s.add_voltage_source("V1", s.net("in"), s.net("0"), 1.0);
             s.add_resistor("R0", s.net("in"), s.net("0"), 1.0);
             sc::Node* a = s.net("a");
             s.add_resistor("R1", a, s.net("b"), 1.0);
         },
         "terminal a is floating (no path to ground)"},
        {"node seen only by a voltmeter",
         [](Simulator& s) {
             s.add_voltage_source("V1", s.net("a"), s.net("0"), 1.0);
             s.add_resistor("R1", s.net("a"), s.net("0"), 1.0);
             s.add_instance("X1", "stdparts.vm", "", {"v", "a", "n3"});
         },
         "terminal n3 is floating (no path to ground)"},
        {"quantity nothing defines",
         [](Simulator& s) {
             s.add_voltage_source("V1", s.net("a"), s.net("0"), 1.0);
             s.add_resistor("R1", s.net("a"), s.net("0"), 1.0);
             s.quantity("q");
         },
         "quantity q has no equation (drive it with a Q source or an output port)"},
    };
    for (const auto& c : cases) {
        Simulator sim;
        c.build(sim);
        EXPECT_EQ(finalize_error(sim), c.message) << c.what;
    }
}

TEST(OperatingPoint, LoopOfVoltageSourcesIsSingular) {
    Simulator sim;
    sim.add_voltage_source("V1", sim.net("a"), sim.net("0"), 5.0);
    sim.add_voltage_source("V2", sim.net("a"), sim.net("0"), 3.0);
    sim.add_resistor("R1", sim.net("a"), sim.net("0"), 1.0);
    const auto r = sim.run_op();
    EXPECT_FALSE(r.converged);
    // Both sources fix a: refused, naming both and what each holds.
    EXPECT_TRUE(r.refused);
    EXPECT_EQ(r.kind, sc::SolveFailure::Contradiction);
    EXPECT_NE(r.failure.find("V1 holds its terminals at 5 V"), std::string::npos) << r.failure;
    EXPECT_NE(r.failure.find("V2 holds its terminals at 3 V"), std::string::npos) << r.failure;
}

TEST(OperatingPoint, LinearLadderConvergesInTwoNewtonSteps) {
    Simulator sim;
    sim.add_voltage_source("V1", sim.net("n0"), sim.net("0"), 1.0);
    const int sections = 50;
    for (int k = 0; k < sections; ++k) {
        const std::string a = "n" + std::to_string(k), b = "n" + std::to_string(k + 1);
        sim.add_resistor("Rs" + std::to_string(k), sim.net(a), sim.net(b), 1.0);
        sim.add_resistor("Rp" + std::to_string(k), sim.net(b), sim.net("0"), 1.0);
    }
    const auto r = sim.run_op();
    ASSERT_TRUE(r.converged) << r.failure;
    EXPECT_EQ(r.strategy, "newton");
    EXPECT_LE(sim.stats.newton_iterations, 3);
    // An infinite ladder of 1 ohm sections attenuates by (3 - sqrt 5) / 2 per section.
    const double ratio =
        sim.value(sim.circuit.find_node("n2")) / sim.value(sim.circuit.find_node("n1"));
    EXPECT_NEAR(ratio, (3.0 - std::sqrt(5.0)) / 2.0, 1e-9);
    // Refactorizations after the first factor, not new factorizations.
    EXPECT_EQ(sim.matrix().stats.factorizations, 1);
}

}  // namespace
