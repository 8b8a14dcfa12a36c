// The settings of a simulation (from .options or set by a caller) and the
// counts the solver keeps while it runs.
#pragma once

namespace sc {

enum class Method { BackwardEuler, Trapezoidal, Bdf2 };

struct Options {
    double reltol = 1e-3;
    Method method = Method::Trapezoidal;
    double trtol = 7.0;             // allowance on the truncation-error estimate
    int max_deltas = 10000;         // delta cycles at one time before giving up
    double vntol = 1e-6;            // terminals, volts
    double abstol = 1e-9;           // free quantities
    double restol = 1e-9;           // residuals
    int max_iterations = 100;       // operating point
    int tran_max_iterations = 50;   // per time step, before the step is cut
    double crossing_reltol = 1e-9;  // crossings located within this times tstop
    double gmin = 0.0;              // conductance to ground on every terminal in the final solve
    long max_steps = 0;             // accepted time steps a transient may take, 0 for no bound
    bool trace = false;
    bool continue_after_failure = false;  // a failure report does not end the run
};

struct SolveStats {
    long newton_iterations = 0;
    long loads = 0;
    long time_points = 0;
    long rejected_steps = 0;  // by the error estimate or a crossing
    long failed_steps = 0;    // Newton did not converge
    long delta_cycles = 0;
    long restarts = 0;           // breaks and changed conditions
    long events = 0;             // instants that restart integration (with their re-solve)
    long damped = 0;             // restarts that damp the trapezoidal rule's ringing
    long line_search_steps = 0;  // time-domain Newton steps shortened, or taken whole after all

    // Totals over several analyses: every counter, so a new one is not left out.
    SolveStats& operator+=(const SolveStats& o) {
        newton_iterations += o.newton_iterations;
        loads += o.loads;
        time_points += o.time_points;
        rejected_steps += o.rejected_steps;
        failed_steps += o.failed_steps;
        delta_cycles += o.delta_cycles;
        restarts += o.restarts;
        events += o.events;
        damped += o.damped;
        line_search_steps += o.line_search_steps;
        return *this;
    }
};

}  // namespace sc
