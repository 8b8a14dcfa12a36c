// Micro benchmarks of the DC kernel: meter evaluation per call, and one
// Newton iteration (evaluate, refactor, solve) of a ladder of N sections of
// a series resistor, an ammeter and a voltmeter. A counting allocator shows
// the heap allocations inside the loop (expected: zero).
#include <benchmark/benchmark.h>

#include <string>

#include "counting_allocator.h"
#include "simulator.h"

namespace {

void build_ladder(sc::Simulator& sim, int sections) {
    sim.add_voltage_source("V1", sim.net("n0"), sim.net("0"), 1.0);
    for (int k = 0; k < sections; ++k) {
        const std::string a = "n" + std::to_string(k), mid = "m" + std::to_string(k),
                          b = "n" + std::to_string(k + 1);
        sim.add_resistor("Rs" + std::to_string(k), sim.net(a), sim.net(mid), 1.0);
        sim.add_instance("Xam" + std::to_string(k), "stdparts.am", "",
                         {"i" + std::to_string(k), mid, b});
        sim.add_resistor("Rp" + std::to_string(k), sim.net(b), sim.net("0"), 1.0);
        sim.add_instance("Xvm" + std::to_string(k), "stdparts.vm", "",
                         {"v" + std::to_string(k), b, "0"});
    }
    sim.finalize();
    sim.run_op();
}

void BM_MeterEvaluate(benchmark::State& state, const char* unit) {
    sc::Simulator sim;
    build_ladder(sim, 1);
    sc::Instance* in = sim.circuit.find_instance(std::string(unit) == "vm" ? "Xvm0" : "Xam0");
    sc::Simulator::Activation on(sim);
    for (auto _ : state) {
        in->record.evaluate(&in->record, eval_residual | eval_jacobian);
        benchmark::DoNotOptimize(sim.residual().data());
    }
}
BENCHMARK_CAPTURE(BM_MeterEvaluate, vm, "vm");
BENCHMARK_CAPTURE(BM_MeterEvaluate, am, "am");

void BM_NewtonIteration(benchmark::State& state) {
    sc::Simulator sim;
    build_ladder(sim, int(state.range(0)));
    sim.newton_iteration();  // warm: the first factorization happens here
    const long before = allocation_count();
    {
        AllocationWatch watch;
        for (auto _ : state) benchmark::DoNotOptimize(sim.newton_iteration());
    }
    // Read before the counters are filled in: each new counter allocates.
    const long during = allocation_count() - before;
    state.counters["unknowns"] = double(sim.unknowns().size());
    state.counters["allocations_per_iteration"] = double(during) / double(state.iterations());
    state.SetComplexityN(state.range(0));
}
// 1 to 3 sections stay within 20 unknowns, the size the small-circuit
// target (under 0.5 us an iteration) is stated for; 4 is just above it.
BENCHMARK(BM_NewtonIteration)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Arg(4)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Complexity(benchmark::oN);

}  // namespace
