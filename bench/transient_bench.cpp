// Transients of the RC and LC circuits over many periods: time points,
// rejected steps, Newton iterations per step and heap allocations per step.
#include <benchmark/benchmark.h>

#include "counting_allocator.h"
#include "netlist/netlist.h"
#include "simulator.h"

namespace {

const char* rc_netlist =
    "* rc\nV1 in 0 PULSE(0 1 0 1u 1u 0.5m 1m)\nR1 in out 1k\nQc cval DC 100n\n"
    "Xc stdparts.c c=cval p=out m=0 use_v0=false\n.tran 1u 100m\n.end\n";
const char* lc_netlist =
    "* lc\nQl lval DC 1m\nQc cval DC 1u\nXl stdparts.l l=lval p=a m=0 use_i0=true i0=0\n"
    "Xc stdparts.c c=cval p=a m=0 use_v0=true v0=1\n.tran 1u 20m\n.end\n";

struct Counter : sc::TranObserver {
    long points = 0;
    void point(double) override { ++points; }
};

void BM_Transient(benchmark::State& state, const char* text) {
    const auto nl = sc::netlist::parse_netlist(text, "bench.cir");
    sc::TranSettings s{nl.analyses[0].args[0], nl.analyses[0].args[1], 0.0, 0.0};
    double points = 0, rejected = 0, newton = 0, allocations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        sc::Simulator sim;
        sim.load(nl);
        sim.finalize();
        Counter counter;
        state.ResumeTiming();
        const long before = allocation_count();
        const auto r = sim.run_tran(s, &counter);
        const long during = allocation_count() - before;
        if (!r.completed) state.SkipWithError(r.failure.c_str());
        points = double(sim.stats.time_points);
        rejected = double(sim.stats.rejected_steps);
        newton = double(sim.stats.newton_iterations);
        allocations = double(during);
    }
    state.counters["time_points"] = points;
    state.counters["rejected"] = rejected;
    state.counters["newton_per_step"] = newton / points;
    // The set-up before the first step allocates (history, the operating
    // point); what matters is that this does not grow with the steps.
    state.counters["allocations_per_step"] = allocations / points;
}
BENCHMARK_CAPTURE(BM_Transient, rc_100_periods, rc_netlist)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Transient, lc_100_periods, lc_netlist)->Unit(benchmark::kMillisecond);

}  // namespace
