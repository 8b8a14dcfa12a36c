// Parameter sweeps and Monte Carlo runs: every point is one run of the whole
// netlist with its own parameter values, in a process of its own (the model
// libraries are not reentrant), on this machine's cores or, under MPI, on
// the ranks of a cluster. The netlist's .step, .mc and .meas lines and the
// command line's --step and -p say what to run (netlist/sweep_plan.h).
//
// Results, beside the netlist or in the output folder:
//   <name>.sweep.csv   one row per point: its parameters, each measurement,
//                      and its status (a failed point keeps its row)
//   <name>.sweep.raw   the plots of every completed point, back to back, in
//                      point order, each titled with its parameters
//   <name>.sweep.<measurement>.png/.svg   with --plot: the measurement
//                      against the swept parameter (gnuplot)
#pragma once

#include <string>
#include <vector>

namespace sweep {

struct SweepRequest {
    std::string netlist;
    std::string out_dir;                 // "" for the netlist's folder
    std::vector<std::string> steps;      // --step name=values (netlist/sweep_plan.h)
    std::vector<std::string> overrides;  // -p name=value, for every point
    int jobs = 0;                        // -j: points at a time; 0 for one per core
    bool mpi = false;                    // --mpi: rank 0 hands out the points, the others run them
    bool plot = false;                   // --plot
    bool quiet = false;                  // errors only
    bool silent = false;    // nothing at all, failed points neither (the table has them)
    double max_time = 0.0;  // --max-time: wall-clock seconds per point, 0 for none
    long max_steps = 0;     // --max-steps: accepted steps per transient of a point
    // Put before every point's worker command: "nice -n 10", a debugger, a
    // test's wrapper. Empty for none.
    std::vector<std::string> launcher;
    // The program that runs one point; "" for amsim-point beside the running program.
    std::string worker;
};

// Whether the request is a sweep: the netlist has .step lines that -p does
// not all hold, or .mc, or the request adds steps or asks for MPI (-p on
// every stepped parameter is one point: a plain run). A netlist whose sweep lines cannot be
// read counts as one, so that run_sweep reports the fault.
bool is_sweep(const SweepRequest& request);

// Runs every point and writes the results. Exit status: 0 every point ran,
// 1 some point failed (the others ran, and the table says which and why),
// 2 a bad request or netlist (nothing ran). Under --mpi every rank calls it;
// only rank 0 prints and writes.
int run_sweep(const SweepRequest& request);

// The body of the worker program (amsim-point): runs one point.
int run_point(int argc, char** argv);

}  // namespace sweep
