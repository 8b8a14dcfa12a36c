// Built in place of mpi_runner.cpp when CMake finds no MPI.
#include "engine.h"

namespace sweep {

bool mpi_built() { return false; }

int run_sweep_mpi(const SweepRequest&) { return exit_usage; }

}  // namespace sweep
