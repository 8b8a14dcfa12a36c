// Per-call cost of the units not covered by the meter and switch benchmarks:
// analog evaluate (residuals and Jacobian entries together) of c, l,
// thyristor_ideal on and off, abc2dq0, dq02abz, sawtoothr, pwm_b and svpwm,
// and one resumption of the event processes that do the work of the
// modulation sources and the thyristor's latch. Each unit runs in a small
// transient that is stopped at a chosen time, so the kernel is in the time
// domain with the integration coefficients of its last step set, the domain
// signal at 1 and the node values a real step left: what a call sees inside
// a Newton iteration of a time step. The calls are made directly, not
// through load_system, so Jacobian entries go nowhere; the counter shows the
// heap allocations a call makes (expected: zero).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "counting_allocator.h"
#include "netlist/netlist.h"
#include "simulator.h"

namespace {

// Asks the transient to stop at the first accepted point at or after `at`.
struct StopAt : sc::TranObserver {
    sc::Simulator& sim;
    double at;
    StopAt(sc::Simulator& s, double t) : sim(s), at(t) {}
    void point(double time) override {
        if (time >= at) sim.request_stop();
    }
};

// The circuit of `text`, its transient run up to `at` and left there.
std::unique_ptr<sc::Simulator> stopped_at(benchmark::State& state, const char* text, double at) {
    auto sim = std::make_unique<sc::Simulator>();
    const auto nl = sc::netlist::parse_netlist(text, "models_bench.cir");
    sim->load(nl);
    sim->finalize();
    const auto& a = nl.analyses.at(0);
    const sc::TranSettings s{a.args.at(0), a.args.at(1), 0.0, 0.0};
    StopAt stop(*sim, at);
    const sc::TranResult r = sim->run_tran(s, &stop);
    if (!r.interrupted)
        state.SkipWithError(("the transient did not stop where asked: " + r.failure).c_str());
    return sim;
}

struct evaluate_case {
    const char* netlist;
    double stop_at;        // seconds into the transient
    const char* instance;  // the analog instance evaluated
    const char* flag;      // a signal whose value is reported with the timing, or nullptr
};

void BM_UnitEvaluate(benchmark::State& state, evaluate_case c) {
    const auto sim = stopped_at(state, c.netlist, c.stop_at);
    sc::Instance* in = sim->circuit.find_instance(c.instance);
    if (!in || !in->record.evaluate) {
        state.SkipWithError("no analog instance with evaluate");
        return;
    }
    sc::Simulator::Activation on(*sim);
    in->record.evaluate(&in->record, eval_residual | eval_jacobian);
    const long before = allocation_count();
    {
        AllocationWatch watch;
        for (auto _ : state) {
            in->record.evaluate(&in->record, eval_residual | eval_jacobian);
            benchmark::DoNotOptimize(sim->residual().data());
        }
    }
    state.counters["allocations_per_call"] =
        double(allocation_count() - before) / double(state.iterations());
    // The kernel's derivative coefficient: 2/h of the last step, not zero.
    state.counters["dhb"] = vhdl_get_analog_node_dhb_value();
    if (c.flag) state.counters[c.flag] = double(sim->circuit.find_signal(c.flag)->record.value);
}

const char* rc_netlist =
    "* rc\nV1 in 0 SIN(0 1 1k)\nR1 in out 1k\nQc cval DC 100n\n"
    "Xc stdparts.c c=cval p=out m=0 use_v0=false\n.tran 1u 10m\n.end\n";
const char* rl_netlist =
    "* rl\nV1 in 0 SIN(0 1 1k)\nR1 in a 10\nQl lval DC 1m\n"
    "Xl stdparts.l l=lval p=a m=0\n.tran 1u 10m\n.end\n";
// Off while reverse biased at 10 ms; fired at 17 ms, on until about 24.7 ms.
const char* thyristor_netlist =
    "* thyristor\nVs src 0 SIN(0 10 50 0 0 90)\nRl src a 10\n"
    "Xthy gridparts.thyristor_ideal gate=g powerloss=ploss anode=a cathode=0\n"
    "Sg g BOOL false 17m true 17.1m false\n.tran 10u 40m\n.end\n";
const char* park_netlist =
    "* park\nQa ia SIN(0 1 50 0 0 90)\nQb ib SIN(0 1 50 0 0 -30)\nQc ic SIN(0 1 50 0 0 210)\n"
    "Qphi phi PWL(0 0 40m {2*pi*50*40m})\n"
    "Xpark stdparts.abc2dq0 i_a=ia i_b=ib i_c=ic phi_e=phi i_d=d i_q=q i_0=z\n"
    "Xinv stdparts.dq02abz d=d q=q z_dq=z phi_e=phi alpha=alpha beta=beta zero=zero\n"
    ".tran 100u 40m\n.end\n";
const char* sawtooth_netlist =
    "* sawtooth\nXsaw stdparts.sawtoothr val=carrier ampl=2 freq=1k off=-1 tdelay=0.25m\n"
    ".tran 1u 5m\n.end\n";
const char* pwm_netlist =
    "* pwm\nQd d DC 0.25\nXpwm gridparts.pwm_b duty_cycle=d bval=gate freq=1k phase=0\n"
    ".tran 1u 5m\n.end\n";
const char* svpwm_netlist =
    "* svpwm\nQdc vdc DC 400\nQa valpha SIN(0 200 50 0 0 90)\nQb vbeta SIN(0 200 50 0 0 0)\n"
    "Xsv stdparts.svpwm v_dc=vdc v_alpha=valpha v_beta=vbeta t1=g1 t2=g2 t3=g3 t4=g4 t5=g5 "
    "t6=g6 freq=1k dead_time=100n\n.tran 10u 40m\n.end\n";

BENCHMARK_CAPTURE(BM_UnitEvaluate, c, {rc_netlist, 2.5e-3, "Xc", nullptr});
BENCHMARK_CAPTURE(BM_UnitEvaluate, l, {rl_netlist, 2.5e-3, "Xl", nullptr});
BENCHMARK_CAPTURE(BM_UnitEvaluate, thyristor_ideal_off,
                  {thyristor_netlist, 10e-3, "Xthy", "Xthy.off"});
BENCHMARK_CAPTURE(BM_UnitEvaluate, thyristor_ideal_on,
                  {thyristor_netlist, 19e-3, "Xthy", "Xthy.off"});
BENCHMARK_CAPTURE(BM_UnitEvaluate, abc2dq0, {park_netlist, 5e-3, "Xpark", nullptr});
BENCHMARK_CAPTURE(BM_UnitEvaluate, dq02abz, {park_netlist, 5e-3, "Xinv", nullptr});
BENCHMARK_CAPTURE(BM_UnitEvaluate, sawtoothr, {sawtooth_netlist, 1.5e-3, "Xsaw", nullptr});
BENCHMARK_CAPTURE(BM_UnitEvaluate, pwm_b, {pwm_netlist, 1.5e-3, "Xpwm", nullptr});
BENCHMARK_CAPTURE(BM_UnitEvaluate, svpwm, {svpwm_netlist, 5.5e-3, "Xsv", nullptr});
// Behavioural sources, for the cost of an expression against a unit's
// evaluate: a linear gain, a limited PI with its integral stored, and a
// nonlinear current law.
const char* behavioural_netlist =
    "* behavioural\nV1 r 0 SIN(0.5 0.2 1k)\nRr r 0 1k\nR1 r y 1k\nC1 y 0 1u\n"
    "E1 e 0 r y 10\nRe e 0 1k\n"
    "B1 u 0 V={limit(0.8*(v(r)-v(y)) + 120*idt(v(r)-v(y)), 0, 0.95)}\nRu u 0 1k\n"
    "B2 w 0 I={1e-14*(exp(v(y)/0.025)-1) + v(u)*v(u)/(1 + v(e)*v(e))}\nRw w 0 1k\n"
    ".tran 1u 5m\n";
BENCHMARK_CAPTURE(BM_UnitEvaluate, behavioural_e_gain,
                  {behavioural_netlist, 2.5e-3, "E1", nullptr});
BENCHMARK_CAPTURE(BM_UnitEvaluate, behavioural_limited_pi,
                  {behavioural_netlist, 2.5e-3, "B1", nullptr});
BENCHMARK_CAPTURE(BM_UnitEvaluate, behavioural_nonlinear,
                  {behavioural_netlist, 2.5e-3, "B2", nullptr});

// ---- processes -------------------------------------------------------------------

struct process_case {
    const char* netlist;
    double stop_at;
    const char* context;     // the instance whose process it is
    size_t inputs, drivers;  // tell the process apart from the unit's others
    // A signal given an event before each resumption (a wait that ends), or nullptr.
    const char* event_on;
};

void BM_ProcessResume(benchmark::State& state, process_case c) {
    const auto sim = stopped_at(state, c.netlist, c.stop_at);
    sc::Process* process = nullptr;
    for (sc::Process& p : sim->circuit.processes) {
        if (p.context && p.context->path == c.context && p.inputs.size() == c.inputs &&
            p.drivers.size() == c.drivers) {
            process = &p;
        }
    }
    if (!process) {
        state.SkipWithError("no such process");
        return;
    }
    // The wait ends on every resumption, so each one takes the working path
    // (and schedules the same transactions again, which keeps the drivers'
    // waveforms at their size).
    if (c.event_on) sim->circuit.find_signal(c.event_on)->event = true;
    sc::Simulator::Activation on(*sim);
    process_instance* record = &process->record;
    const dig_time now = sim->now();
    record->resume(record, now);
    const long before = allocation_count();
    {
        AllocationWatch watch;
        for (auto _ : state) {
            benchmark::DoNotOptimize(record->resume(record, now));
        }
    }
    state.counters["allocations_per_call"] =
        double(allocation_count() - before) / double(state.iterations());
}

// The period marker of the two modulation sources at a period start: t0 and the next wait.
BENCHMARK_CAPTURE(BM_ProcessResume, sawtoothr_period_start,
                  {sawtooth_netlist, 1.5e-3, "Xsaw", 2, 3, "Xsaw.waitfor_l191"});
BENCHMARK_CAPTURE(BM_ProcessResume, pwm_b_period_start,
                  {pwm_netlist, 1.5e-3, "Xpwm", 2, 3, "Xpwm.waitfor_l191"});
// svpwm's sv_process (the sector, the vector times and the three levels) and
// sw_process (the three legs' gates with their dead time).
BENCHMARK_CAPTURE(BM_ProcessResume, svpwm_sv_process,
                  {svpwm_netlist, 5.5e-3, "Xsv", 0, 5, nullptr});
BENCHMARK_CAPTURE(BM_ProcessResume, svpwm_sw_process,
                  {svpwm_netlist, 5.5e-3, "Xsv", 0, 6, nullptr});
// thyristor_ideal's latch: the state from the gate, the knee side and the last state.
BENCHMARK_CAPTURE(BM_ProcessResume, thyristor_ideal_latch,
                  {thyristor_netlist, 19e-3, "Xthy", 4, 1, nullptr});

}  // namespace
