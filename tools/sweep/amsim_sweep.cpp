// amsim-sweep: the sweep and Monte Carlo runs of amsim on their own, with the
// same options. A netlist without .step or .mc runs as a sweep of one point.
// Built a second time as amsim-mpi (AMS_MPI_RUNNER), the sweep on the ranks
// of an MPI job, which --mpi starts.
#include <CLI/CLI.hpp>
#include <sstream>

#include "sweep.h"
#ifdef AMS_MPI_RUNNER
#include "engine.h"
#endif

int main(int argc, char** argv) {
#ifdef AMS_MPI_RUNNER
    CLI::App app{"amsim-mpi: the sweep of a netlist on the ranks of an MPI job (under mpirun)"};
#else
    CLI::App app{"amsim-sweep: parameter sweeps and Monte Carlo runs of a netlist"};
#endif
    sweep::SweepRequest request;
    std::string launcher;
    app.add_option("netlist", request.netlist, "the circuit (.cir)")->required();
    app.add_option("-o,--output", request.out_dir,
                   "folder for the result files (default: beside the netlist)");
    app.add_option("--step", request.steps,
                   "step a .param: name=v1,v2,... or name=lin|dec|oct,start,stop,n");
    app.add_option("-p,--param", request.overrides, "set a .param for every point: name=value");
    app.add_option("-j,--jobs", request.jobs, "points at a time (default: one per core)")
        ->check(CLI::PositiveNumber);
#ifndef AMS_MPI_RUNNER
    app.add_flag("--mpi", request.mpi,
                 "under mpirun: rank 0 hands out the points, the others run them");
#endif
    app.add_flag("--plot", request.plot, "draw each measurement against the swept parameter");
    app.add_flag("-q,--quiet", request.quiet, "print only errors");
    app.add_option("--max-time", request.max_time,
                   "stop each point after this many seconds of wall-clock time (it fails)")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--max-steps", request.max_steps,
                   "stop each point's transient after this many accepted steps (it fails)")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--launcher", launcher,
                   "a command put before each point's worker, e.g. 'nice -n 10'");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }
    std::istringstream words(launcher);
    for (std::string w; words >> w;) request.launcher.push_back(w);
#ifdef AMS_MPI_RUNNER
    return sweep::run_sweep_mpi(request);
#else
    return sweep::run_sweep(request);
#endif
}
