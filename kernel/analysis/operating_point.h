// The operating point: plain Newton first, then the homotopy the kind of
// its failure calls for, each a function of its own.
#pragma once

#include <string>

#include "engine_api.h"
#include "solver/newton.h"

namespace sc {

struct OpResult {
    bool converged = false;
    int iterations = 0;
    std::string strategy;  // "newton", "gmin stepping", "source stepping"
    std::string failure;   // why it did not converge
    SolveFailure kind = SolveFailure::None;
    // The circuit has no operating point as written (kind Contradiction):
    // failure is one line, "file:line:col: message", saying what to change.
    bool refused = false;
};

class SC_ENGINE_API OperatingPoint {
public:
    // `settings` are those of the final solve; the homotopies vary its gmin.
    OperatingPoint(System& system, Newton& newton, Assembly& assembly,
                   const NewtonSettings& settings)
        : system_(system), newton_(newton), assembly_(assembly), settings_(settings) {}

    // From the present system.x. On success the solution is in system.x;
    // gmin and the source factor are back at their final values either way.
    OpResult solve();

    // The homotopies, each from the given start; true when it reached the
    // full circuit.
    bool plain_newton(OpResult& result);
    bool gmin_stepping(const std::vector<double>& start, OpResult& result);
    bool source_stepping(const std::vector<double>& start, OpResult& result);

private:
    // One Newton solve at this gmin, its outcome recorded in result.
    bool newton(double gmin, OpResult& result);
    // Singular with a small conductance to ground too: structural, and no
    // homotopy helps.
    bool singular_without_gmin(const std::vector<double>& start);

    System& system_;
    Newton& newton_;
    Assembly& assembly_;
    NewtonSettings settings_;
};

}  // namespace sc
