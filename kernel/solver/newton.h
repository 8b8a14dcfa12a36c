// Newton's method over an assembled system: load, factor, solve, step, until
// both the step and the residual are within tolerance. A failure says what
// kind it is as data, so callers choose what to try next without reading
// its message.
#pragma once

#include <string>

#include "engine_api.h"
#include "options.h"
#include "solver/factor_reuse.h"
#include "solver/system.h"

namespace sc {

enum class SolveFailure {
    None,
    SingularMatrix,  // the factorization found no pivot in `column`
    SolveFailed,     // the factors would not solve
    NotFinite,       // the step at `column` is infinite or NaN
    NoConvergence,   // the iterations ran out
    OutOfMemory,     // a model's allocation failed while it was evaluated
    Events,          // the event side did not settle (delta cycles, a process)
    Contradiction,   // forced values contradict each other: no solution exists
};
SC_ENGINE_API const char* failure_name(SolveFailure kind);

// What Newton needs from the circuit: every model evaluated at system.x into
// system.f and system.values.
class Assembly {
public:
    virtual void assemble(int eval_flags) = 0;
    // After assemble threw: clears the evaluation in progress and names the
    // instance it was in.
    virtual std::string abandon_assembly() = 0;
    // After a step that is not finite: which part of the circuit writes a
    // value that is not finite at the present point, and with what
    // settings, to add to the message; "" when none does (or unknown).
    virtual std::string non_finite_source() { return {}; }

protected:
    ~Assembly() = default;
};

struct NewtonSettings {
    int max_iterations = 100;
    double gmin = 0.0;
    double reltol = 1e-3;
    double restol = 1e-9;
    bool time_domain =
        false;  // a line search for switches at their knees, not damping on residual growth
};

struct NewtonResult {
    bool converged = false;
    int iterations = 0;  // loads after the first
    SolveFailure failure = SolveFailure::None;
    int column = -1;  // the unknown a singular matrix or a non-finite step names
    std::string message;
};

class SC_ENGINE_API Newton {
public:
    Newton(System& system, SolveStats& stats) : system_(system), stats_(stats) {}

    // From the present system.x; leaves the converged point (or the last
    // iterate) there.
    NewtonResult solve(Assembly& assembly, const NewtonSettings& settings);
    // One undamped iteration (assemble, factor, solve, step): for benchmarks.
    bool iterate(Assembly& assembly);
    // After a converged solve: how far rounding alone moves each unknown, the
    // rounding of every row's terms carried through the last factorization.
    // A node held through a large conductance (an inductor over a short
    // step) gets the noise of that conductance times its current.
    void rounding_noise(std::vector<double>& noise);

private:
    NewtonResult iterations(Assembly& assembly, const NewtonSettings& settings);
    // The residual at the present point is within tolerance, row by row,
    // relative to the size of each row's terms.
    bool residual_small(double reltol, double restol);
    // Every residual is within the rounding of its row's terms.
    bool residual_at_rounding();
    // Every unknown's step is within its tolerance widened by the rounding
    // the solve itself carries into it (a capacitor's current over a short
    // step, the star of three inductors): such a step cannot shrink.
    bool step_within_rounding(double reltol);
    // The solve of the factored values for b, `sign` times `rhs`, with the
    // entries FactorReuse left out of the factors taken into account: the
    // whole matrix's solution.
    bool solve_prepared(std::vector<double>& b, const std::vector<double>& rhs, double sign);
    // Each row's size, the sum of |entry * unknown| over the row, into scale_
    // (once for each matrix and point: several tests of an iteration read it).
    void row_scales();
    // The three unknowns with the largest last step, for messages.
    std::string worst_unknowns() const;

    System& system_;
    SolveStats& stats_;
    std::vector<double> scale_, rounding_rhs_;
    bool scales_current_ = false;           // scale_ is of the present matrix and x
    std::vector<double> x_base_, dx_base_;  // the time-domain line search
    std::vector<double> noise_;             // rounding of the last solve, per unknown
    FactorReuse reuse_;                     // what is factored, so that it repeats
};

}  // namespace sc
