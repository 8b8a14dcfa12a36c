// evaluate per call of the diode and the IGBT, each architecture on each of
// its branches, residuals and Jacobian entries together. The forward law of
// behav forms its partials with the kernel's derivative lists, which the
// kernel allocates node by node; the counter shows how many allocations a
// call makes.
#include <benchmark/benchmark.h>

#include <string>

#include "counting_allocator.h"
#include "simulator.h"

namespace {

// The switch from a to b, a fed through 100 ohm, b to ground through 100 ohm,
// the IGBT's gate from the quantity x. Node values are placed, not solved:
// each benchmark evaluates at the point it names.
struct switch_point {
    const char* unit;  // "stdparts.d" or "stdparts.igbt"
    const char* architecture;
    double v, i;  // across the switch and through it
    bool gate;    // IGBT: sw_on and ctrl > 0
};

void BM_SwitchEvaluate(benchmark::State& state, switch_point at) {
    sc::Simulator sim;
    const bool igbt = std::string(at.unit) == "stdparts.igbt";
    sim.add_voltage_source("V1", sim.net("n1"), sim.net("0"), 1.0);
    sim.add_resistor("R1", sim.net("n1"), sim.net("a"), 100.0);
    sim.add_resistor("R2", sim.net("b"), sim.net("0"), 100.0);
    if (igbt) {
        sim.add_quantity_source("QX", sim.quantity("x"), 1.0);
        sim.add_instance("X1", at.unit, at.architecture, {"x", "a", "b"});
        sim.circuit.find_node("x")->value = at.gate ? 1.0 : -1.0;
        sim.circuit.find_signal("X1.sw_on")->record.value = at.gate ? 1 : 0;
    } else {
        sim.add_instance("X1", at.unit, at.architecture, {"a", "b"});
    }
    sim.circuit.find_node("a")->value = at.v;
    sim.circuit.find_node("b")->value = 0.0;
    sim.circuit.find_node("X1.i")->value = at.i;
    sim.finalize();
    sc::Instance* in = sim.circuit.find_instance("X1");
    sc::Simulator::Activation on(sim);
    in->record.evaluate(&in->record, eval_residual | eval_jacobian);
    const long before = allocation_count();
    for (auto _ : state) {
        in->record.evaluate(&in->record, eval_residual | eval_jacobian);
        benchmark::DoNotOptimize(sim.residual().data());
    }
    state.counters["allocations_per_call"] =
        double(allocation_count() - before) / double(state.iterations());
    // The condition flag the call wrote: behav's forward flag, equiv's
    // below-knee flag, the IGBT's conducting flag.
    state.counters["flag"] =
        double(static_cast<const uint64_t*>(in->record.state_trial)[igbt ? 1 : 0]);
}

BENCHMARK_CAPTURE(BM_SwitchEvaluate, d_behav_forward, {"stdparts.d", "behav", 0.6, 1e-3, false});
BENCHMARK_CAPTURE(BM_SwitchEvaluate, d_behav_reverse, {"stdparts.d", "behav", -5.0, -5e-5, false});
BENCHMARK_CAPTURE(BM_SwitchEvaluate, d_equiv_above_knee, {"stdparts.d", "equiv", 1.0, 0.2, false});
BENCHMARK_CAPTURE(BM_SwitchEvaluate, d_equiv_below_knee,
                  {"stdparts.d", "equiv", -5.0, -5e-5, false});
BENCHMARK_CAPTURE(BM_SwitchEvaluate, igbt_behav_on, {"stdparts.igbt", "behav", 0.6, 1e-3, true});
BENCHMARK_CAPTURE(BM_SwitchEvaluate, igbt_behav_off, {"stdparts.igbt", "behav", 5.0, 5e-5, false});
BENCHMARK_CAPTURE(BM_SwitchEvaluate, igbt_equiv_on, {"stdparts.igbt", "equiv", 1.0, 0.2, true});
BENCHMARK_CAPTURE(BM_SwitchEvaluate, igbt_equiv_off, {"stdparts.igbt", "equiv", 5.0, 5e-5, false});

}  // namespace
