// One space-vector modulator with a rotating 50 Hz reference over 100 ms, at
// its default 1 kHz carrier and at 10 kHz: time points, rejected steps,
// event points, signal events and delta cycles per carrier period, and
// Newton iterations per time point. The events are counted in one untimed
// run first, so the timed runs carry only a point counter.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "netlist/netlist.h"
#include "simulator.h"

namespace {

std::string svpwm_netlist(const char* carrier) {
    return std::string("* svpwm reference\n.param a=200 fref=50 vdc=400\n") +
           "Qdc vdc DC {vdc}\nQa valpha SIN(0 {a} {fref} 0 0 90)\n"
           "Qb vbeta SIN(0 {a} {fref} 0 0 0)\n"
           "Xsv stdparts.svpwm v_dc=vdc v_alpha=valpha v_beta=vbeta t1=g1 t2=g2 t3=g3 t4=g4 "
           "t5=g5 t6=g6 freq=" +
           carrier + " dead_time=100n\n.tran 10u 100m\n.end\n";
}

struct Counter : sc::TranObserver {
    long points = 0;
    void point(double) override { ++points; }
};

// Counts the accepted points with events and the signal changes at them.
struct EventCounter : Counter {
    sc::Simulator& sim;
    std::vector<uint64_t> last;
    long event_points = 0;
    long signal_events = 0;
    explicit EventCounter(sc::Simulator& s) : sim(s) {
        for (const sc::Signal& g : sim.circuit.signals) last.push_back(g.record.value);
    }
    void signals_changed(double) override {
        ++event_points;
        size_t k = 0;
        for (const sc::Signal& g : sim.circuit.signals) {
            if (g.record.value != last[k]) {
                last[k] = g.record.value;
                ++signal_events;
            }
            ++k;
        }
    }
};

void BM_Svpwm(benchmark::State& state, const char* carrier, double carrier_hz) {
    const auto nl = sc::netlist::parse_netlist(svpwm_netlist(carrier), "svpwm_bench.cir");
    sc::TranSettings s{nl.analyses[0].args[0], nl.analyses[0].args[1], 0.0, 0.0};
    const double periods = s.tstop * carrier_hz;

    double event_points = 0, signal_events = 0;
    {
        sc::Simulator sim;
        sim.load(nl);
        sim.finalize();
        EventCounter events(sim);
        const auto r = sim.run_tran(s, &events);
        if (!r.completed) state.SkipWithError(r.failure.c_str());
        event_points = double(events.event_points);
        signal_events = double(events.signal_events);
    }

    double points = 0, rejected = 0, newton = 0, deltas = 0, restarts = 0;
    for (auto _ : state) {
        state.PauseTiming();
        sc::Simulator sim;
        sim.load(nl);
        sim.finalize();
        Counter counter;
        state.ResumeTiming();
        const auto r = sim.run_tran(s, &counter);
        if (!r.completed) state.SkipWithError(r.failure.c_str());
        points = double(sim.stats.time_points);
        rejected = double(sim.stats.rejected_steps);
        newton = double(sim.stats.newton_iterations);
        deltas = double(sim.stats.delta_cycles);
        restarts = double(sim.stats.restarts);
    }
    state.counters["points_per_period"] = points / periods;
    state.counters["rejected_per_period"] = rejected / periods;
    state.counters["event_points_per_period"] = event_points / periods;
    state.counters["signal_events_per_period"] = signal_events / periods;
    state.counters["delta_cycles_per_period"] = deltas / periods;
    state.counters["restarts_per_period"] = restarts / periods;
    state.counters["newton_per_point"] = newton / points;
}
BENCHMARK_CAPTURE(BM_Svpwm, carrier_1kHz_100ms, "1k", 1e3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Svpwm, carrier_10kHz_100ms, "10k", 1e4)->Unit(benchmark::kMillisecond);

}  // namespace
