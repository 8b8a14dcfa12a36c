// The PWM source pwm_b against its contract: what elaboration asks of the
// kernel and in which order, the records it leaves behind, the phase shift
// through the real modulus, the level under each condition of the
// simultaneous if with the flags written only when reached, the crossing of
// val'above(0.5), its four processes resumed directly, the duty-cycle report
// and its declaration tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "models/assembly_circuit.h"
#include "models/callback_trace.h"
#include "models/model_library.h"
#include "models/table_checks.h"
#include "models/table_walker.h"
#include "simulator.h"

namespace {

using namespace model_test;
using sc::Simulator;

// Word indices into the instance's parameter block, in the order InstanceRecordAndInitialCrossing
// compares: two real values as bit patterns, then pointers to the records of the domain signal, t0
// and the crossing signal. Five words make the 40 bytes requested from vhdl_new_analog_instance.
enum param_word { p_period, p_tshift, p_domain, p_t0, p_crossing };
// Word indices that hold for both the trial and the accepted copy of the state. The five condition
// words come first, so they can be filled or copied as one run starting at word 0.
enum state_word { s_c0, s_c1, s_c2, s_c3, s_c4, s_crossing };
// A byte offset, not a word index: six state words of 8 bytes come first, so the flags open the
// seventh word. That word brings the state to the 56 bytes requested at creation.
constexpr int flags_byte = 48;

// Generics are passed as text. Seventeen significant digits bring a double back bit for bit, which
// the exact comparisons of period and tshift rely on. The longest result, such as a negative
// number with a three-digit exponent, fits well within 40 characters.
std::string text(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

// One pwm_b X1 reading the top-level quantity "duty" (set by Qd) and
// driving the signal "gate".
struct pwm_circuit {
    Simulator sim;
    // Points into sim.circuit, so it is valid only as long as sim. Each test that builds this
    // circuit checks it for null before using the accessors below, which dereference it unchecked.
    sc::Instance* element = nullptr;

    explicit pwm_circuit(double duty = 0.25, double freq = 1000.0, double phase = 0.0) {
        // Must come before add_instance, or the elaboration calls that CreationCallsInOrder
        // compares would not be recorded.
        sim.trace.enabled = true;
        sim.add_quantity_source("Qd", sim.quantity("duty"), duty);
        sim.add_instance("X1", "gridparts.pwm_b", "", {"duty", "gate"},
                         {{"freq", text(freq)}, {"phase", text(phase)}});
        element = sim.circuit.find_instance("X1");
    }
    analog_instance& record() { return element->record; }
    sc::Node* node(const std::string& name) { return sim.circuit.find_node(name); }
    sc::Signal* signal(const std::string& name) { return sim.circuit.find_signal(name); }
    uint64_t* params() { return element->params.data(); }
    uint64_t* trial() { return element->state_trial.data(); }
    uint64_t* accepted() { return element->state_accepted.data(); }
    // Returns a reference, so a test can preset the flags as well as read them.
    uint8_t& trial_flags() { return reinterpret_cast<uint8_t*>(trial())[flags_byte]; }
    std::vector<sc::Process*> processes() { return processes_of(sim, "X1"); }
    // A row handle is really a node, and that node's index is the position in the system residual.
    // Row 0 is the equation for val, row 1 the one for phase_intern; at() throws if the instance
    // has no such row.
    double residual(size_t row) const {
        return sim.residual().at(size_t(reinterpret_cast<sc::Node*>(element->rows.at(row))->index));
    }
};

// ---- elaboration ------------------------------------------------------------------

TEST(PwmElaboration, CreationCallsInOrder) {
    pwm_circuit t;
    ASSERT_NE(t.element, nullptr);
    // The whole sequence is compared, arguments included. The process arguments agree with the
    // records checked in SignalsAndProcessRecords: p1's (2, 3, 24, 4) stands for two inputs, three
    // drivers, 24 bytes for its three constant words, and a 4-byte state. The analog instance
    // likewise gets three nodes, 40 bytes of parameters and 56 bytes of state.
    EXPECT_EQ(calls_of(t.sim, "X1"), (Lines{
                                         "vhdl_get_domain_signal()",
                                         "vhdl_new_signal(2, \"t0\")",
                                         "vhdl_new_node(null, \"val\", 1)",
                                         "vhdl_new_node(null, \"phase_intern\", 1)",
                                         "vhdl_new_signal(1, \"waitfor_l161\")",
                                         "vhdl_new_signal(1, \"waitfor_l191\")",
                                         "vhdl_new_signal(1, \"val_attr_above1\")",
                                         "vhdl_add_new_driver_to_signal(X1.val_attr_above1)",
                                         // A: the assertion on the duty cycle
                                         "vhdl_new_process_instance(0, 0, 8, 4)",
                                         // B: p1
                                         "vhdl_new_process_instance(2, 3, 24, 4)",
                                         "vhdl_add_new_driver_to_signal(X1.t0)",
                                         "vhdl_add_new_driver_to_signal(X1.waitfor_l161)",
                                         "vhdl_add_new_driver_to_signal(X1.waitfor_l191)",
                                         "vhdl_add_instance_to_signal(X1.waitfor_l161)",
                                         "vhdl_add_instance_to_signal(X1.waitfor_l191)",
                                         // C: bval <= val'above(0.5)
                                         "vhdl_new_process_instance(1, 1, 0, 0)",
                                         "vhdl_add_new_driver_to_signal(gate)",
                                         "vhdl_add_instance_to_signal(X1.val_attr_above1)",
                                         // D: break on t0
                                         "vhdl_new_process_instance(0, 0, 0, 0)",
                                         "vhdl_add_instance_to_signal(X1.t0)",
                                         "vhdl_new_analog_instance(3, 40, 56, null)",
                                         // the initial crossing value
                                         "vhdl_get_analog_node_value(X1.val)",
                                     }));
    EXPECT_TRUE(t.sim.diagnostics.all().empty());
}

TEST(PwmElaboration, OnlyAnUninitialisedBvalTakesFalse) {
    struct port_case {
        uint8_t initialized;
        // The 7 is no boolean value, so the first case can pass only if elaboration really
        // overwrites it. The initialised cases cover both booleans, since a 0 alone could not tell
        // keeping from clearing.
        uint64_t before, after;
    } cases[] = {{0, 7, 0}, {1, 1, 1}, {1, 0, 0}};
    for (const port_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.initialized) + " " + std::to_string(c.before));
        Simulator sim;
        sim.add_quantity_source("Qd", sim.quantity("duty"), 0.5);
        // Created ahead of the instance so its record can be preset; add_instance then connects
        // the port to it by name.
        sc::Signal* gate = sim.new_signal(sim.top(), signal_kind_discrete, "gate");
        gate->record.initialized = c.initialized;
        gate->record.value = gate->record.value_copy = c.before;
        sim.add_instance("X1", "gridparts.pwm_b", "", {"duty", "gate"});
        EXPECT_EQ(gate->record.value, c.after);
        EXPECT_EQ(gate->record.value_copy, c.after);
        // Stops the test here if there is no driver, because the next check indexes the first one.
        ASSERT_EQ(gate->drivers.size(), 1u);
        // The driver starts from the value the port has by then.
        EXPECT_EQ(gate->drivers[0]->value, c.after);
    }
}

TEST(PwmElaboration, SignalsAndProcessRecords) {
    pwm_circuit t;
    ASSERT_NE(t.element, nullptr);
    // The order is that of creation, which the enum below turns into the letters used in
    // CreationCallsInOrder. Later tests index the same list by number: 0 is the duty assertion, 1
    // is p1, 2 drives bval, 3 breaks on t0.
    const std::vector<sc::Process*> p = t.processes();
    ASSERT_EQ(p.size(), 4u);
    enum { A, B, C, D };
    sc::Signal* t0 = t.signal("X1.t0");
    sc::Signal* w161 = t.signal("X1.waitfor_l161");
    sc::Signal* w191 = t.signal("X1.waitfor_l191");
    sc::Signal* crossing = t.signal("X1.val_attr_above1");
    sc::Signal* gate = t.signal("gate");
    struct expected_signal {
        sc::Signal* signal;
        int kind;
        uint64_t value;
        uint8_t initialized;  // the port is the instantiating context's to mark
        size_t drivers;
        // Positions in p of the processes sensitive to the signal. An empty list means no process
        // of this instance wakes on it, as for gate, which is only driven here.
        std::vector<int> woken;
    } signals[] = {
        {t0, signal_kind_real, bits(0.0), 1, 1, {D}},
        {w161, signal_kind_discrete, 1, 1, 1, {B}},
        {w191, signal_kind_discrete, 1, 1, 1, {B}},
        {crossing, signal_kind_discrete, 0, 1, 1, {C}},
        {gate, signal_kind_discrete, 0, 0, 1, {}},
    };
    for (const expected_signal& s : signals) {
        // Has to precede the trace line, which already reads the signal's name.
        ASSERT_NE(s.signal, nullptr);
        SCOPED_TRACE(s.signal->name);
        EXPECT_EQ(s.signal->kind, s.kind);
        EXPECT_EQ(s.signal->record.value, s.value);
        EXPECT_EQ(s.signal->record.initialized, s.initialized);
        EXPECT_EQ(s.signal->drivers.size(), s.drivers);
        EXPECT_EQ(woken_by(*s.signal, p), s.woken);
    }
    // A wakes on no signal at all.
    for (const sc::Signal& s : t.sim.circuit.signals) {
        // It waits for the analog sample instead, as the direct resumption in
        // DutyAssertionWaitsForTheSampleThenChecksTheRange shows.
        EXPECT_EQ(std::count(s.sensitive.begin(), s.sensitive.end(), p[A]), 0) << s.name;
    }
    for (const sc::Process* q : p) EXPECT_NE(q->record.resume, nullptr);

    EXPECT_TRUE(p[A]->inputs.empty() && p[A]->drivers.empty());
    EXPECT_EQ(p[A]->consts, (std::vector<uint64_t>{reinterpret_cast<uint64_t>(t.node("duty"))}));
    // State 0 is the start of the process; it holds 1 while the process is suspended at its sample
    // point.
    EXPECT_EQ(p[A]->state, (std::vector<uint64_t>{0}));

    // Order matters, since a process reaches its inputs, drivers and constants by position. Each
    // of the three driven signals has a single driver, hence index 0 in every handle.
    EXPECT_EQ(p[B]->inputs, (std::vector<signal_record*>{&w161->record, &w191->record}));
    EXPECT_EQ(p[B]->drivers,
              (std::vector<vhdl_driver>{driver_handle(*t0, 0), driver_handle(*w161, 0),
                                        driver_handle(*w191, 0)}));
    // period, tshift, unit_time
    EXPECT_EQ(p[B]->consts, (std::vector<uint64_t>{bits(1.0 / 1000.0), bits(0.0),
                                                   uint64_t(vhdl_double_to_dig_time(1.0))}));
    EXPECT_EQ(p[B]->state, (std::vector<uint64_t>{0}));

    EXPECT_EQ(p[C]->inputs, (std::vector<signal_record*>{&crossing->record}));
    EXPECT_EQ(p[C]->drivers, (std::vector<vhdl_driver>{driver_handle(*gate, 0)}));
    EXPECT_TRUE(p[D]->inputs.empty() && p[D]->drivers.empty());
}

TEST(PwmElaboration, InstanceRecordAndInitialCrossing) {
    pwm_circuit t;
    ASSERT_NE(t.element, nullptr);
    const analog_instance& r = t.record();
    EXPECT_NE(r.setup_jacobian, nullptr);
    EXPECT_NE(r.evaluate, nullptr);
    EXPECT_NE(r.check_step, nullptr);
    EXPECT_NE(r.update_conditions, nullptr);
    EXPECT_NE(r.evaluate_small_signal, nullptr);
    // Slots this model leaves empty. A caller has to test them for null before calling through
    // them.
    EXPECT_EQ(r.branch_value, nullptr);
    EXPECT_EQ(r.branch_value_complex, nullptr);
    EXPECT_EQ(r.reserved_slot_6, nullptr);
    EXPECT_EQ(r.reserved_slot_9, nullptr);
    EXPECT_EQ(r.descriptor, nullptr);

    ASSERT_EQ(t.element->nodes.size(), 3u);
    // This is the order of the instance's node table, not of creation: val is created before
    // phase_intern but comes last here.
    const char* nodes[] = {"duty", "X1.phase_intern", "X1.val"};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(reinterpret_cast<sc::Node*>(r.nodes[k])->name(), nodes[k]) << k;
    }
    EXPECT_EQ(assembly_test::param_words(*t.element),
              (std::vector<uint64_t>{
                  bits(1.0 / 1000.0), bits(0.0),
                  reinterpret_cast<uint64_t>(&t.sim.circuit.domain->record),
                  reinterpret_cast<uint64_t>(&t.signal("X1.t0")->record),
                  reinterpret_cast<uint64_t>(&t.signal("X1.val_attr_above1")->record)}));
    // Checked with ASSERT because the lines below index the state, up to the flags byte in the
    // seventh word.
    ASSERT_EQ(t.element->state_trial.size(), 7u);
    // val holds no value yet: the crossing value is 0 - 0.5.
    EXPECT_EQ(t.trial()[s_crossing], bits(-0.5));
    // The accepted copy needs the value too: check_step compares the new crossing value with the
    // accepted one, so the first step must already find a valid starting point.
    EXPECT_EQ(t.accepted()[s_crossing], bits(-0.5));
    EXPECT_EQ(int(t.trial_flags()), 0);
    // The signal agrees with the crossing value: -0.5 is not above zero, so val'above(0.5) starts
    // false.
    EXPECT_EQ(t.signal("X1.val_attr_above1")->record.value, 0u);
}

// tshift = (MOD(phase, 360) / 360) * period, MOD taking the divisor's sign.
TEST(PwmElaboration, PhaseShiftThroughTheRealModulus) {
    struct shift_case {
        double freq, phase;
        double tshift;
    } cases[] = {
        {1000.0, 0.0, 0.0},
        {1000.0, 90.0, (90.0 / 360.0) * 1e-3},
        {1000.0, 450.0, (90.0 / 360.0) * 1e-3},
        {1000.0, 270.0, (270.0 / 360.0) * 1e-3},
        {1000.0, -90.0, (270.0 / 360.0) * 1e-3},
        {1000.0, -450.0, (270.0 / 360.0) * 1e-3},
        {1000.0, 360.0, 0.0},
        {1000.0, -360.0, 0.0},
        {1000.0, 725.0, (5.0 / 360.0) * 1e-3},
        {50.0, 90.0, 0.005},
    };
    for (const shift_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.freq) + " Hz, " + std::to_string(c.phase) + " degrees");
        pwm_circuit t(0.25, c.freq, c.phase);
        ASSERT_NE(t.element, nullptr);
        // Compared exactly, so the expected values are written in the order of the formula: divide
        // by 360 first, then multiply by the period. Regrouping the terms could change the last
        // bit.
        EXPECT_EQ(real_of(t.params()[p_tshift]), c.tshift);
        // p1 holds its own copy of tshift among its constants. Both copies must agree, or the
        // markers in t0 would drift from the shift the equations use.
        EXPECT_EQ(real_of(t.processes().at(1)->consts.at(1)), c.tshift);
    }
}

TEST(PwmElaboration, EntryAcceptsOnlyItsInterface) {
    Simulator sim;
    sc::ModelLibrary& lib = sim.libraries.find_path("gridparts.pwm_b");
    // Held until the end of the test, because the entry point is called directly below instead of
    // through add_instance.
    Simulator::Activation on(sim);
    sc::Signal* gate = sim.new_signal(sim.top(), signal_kind_discrete, "gate");
    // The same two handles serve all cases; only the kinds array, the count and the architecture
    // name vary, so a refusal can come from nothing else.
    void* handles[2] = {sim.quantity("duty"), &gate->record};
    const int32_t good[] = {port_quantity_in, port_signal};
    const int32_t swapped[] = {port_signal, port_quantity_in};
    const int32_t as_output[] = {port_quantity_out, port_signal};
    struct entry_case {
        const char* name;
        const char* architecture;
        int32_t count;
        const int32_t* kinds;
        int32_t result;
        // Shows how far the entry got. A mismatch in the ports returns before the name list is
        // handed out; a problem with the architecture returns after it.
        bool names_set;
        // A null architecture name is refused silently, while a name that matches no architecture
        // is reported. The prefix case makes sure the whole name is compared.
        size_t reports;
    } cases[] = {
        {"ports swapped", "", 2, swapped, 0, false, 0},
        {"an output quantity for the duty cycle", "", 2, as_output, 0, false, 0},
        {"one port", "", 1, good, 0, false, 0},
        {"no architecture name", nullptr, 2, good, 0, true, 0},
        {"an architecture it lacks", "equiv", 2, good, 0, true, 1},
        {"a prefix of behav", "beha", 2, good, 0, true, 1},
        {"the default", "", 2, good, 1, true, 0},
        {"behav by name", "behav", 2, good, 1, true, 0},
    };
    for (const entry_case& c : cases) {
        SCOPED_TRACE(c.name);
        sim.diagnostics.clear();
        // Reset for each case, so a list left by an earlier case cannot pass for one set by this
        // call.
        const char* const* names = nullptr;
        EXPECT_EQ(lib.elaborate()(nullptr, c.architecture, handles, c.count, c.kinds, &names, 0,
                                  nullptr, nullptr, nullptr),
                  c.result);
        if (!c.names_set) {
            EXPECT_EQ(names, nullptr);
        } else {
            ASSERT_NE(names, nullptr);
            EXPECT_STREQ(names[0], "duty_cycle");
            EXPECT_STREQ(names[1], "bval");
            // The list has no count of its own; the null entry ends it.
            EXPECT_EQ(names[2], nullptr);
        }
        ASSERT_EQ(sim.diagnostics.all().size(), c.reports);
        if (c.reports) {
            EXPECT_EQ(sim.diagnostics.all()[0].message, "request for non-existent architecture");
            EXPECT_EQ(sim.diagnostics.all()[0].unit, "pwm_b");
        }
    }
}

// ---- equations -----------------------------------------------------------------------

TEST(PwmEquations, TwoRowsOfConstantEntriesAndNoneForTheDutyCycle) {
    pwm_circuit t;
    ASSERT_NE(t.element, nullptr);
    // Drops the calls made during elaboration, so the output below holds only what finalize
    // causes.
    t.sim.trace.clear();
    t.sim.finalize();
    const sc::Instance& in = *t.element;
    ASSERT_EQ(in.rows.size(), 2u);
    // The row names are read from the instance, so the test does not depend on how the kernel
    // names or numbers its equations.
    const std::string row1 = reinterpret_cast<sc::Node*>(in.rows[0])->name();
    const std::string row2 = reinterpret_cast<sc::Node*>(in.rows[1])->name();
    const callback_output setup = output_of(t.sim.trace, "X1");
    // Each equation has the form unknown minus value, so its derivative by its own unknown is 1.
    // The duty cycle gets no entry because it only decides which branch is taken; within a branch
    // the level is constant.
    EXPECT_EQ(setup.only({"get_equation_node", "vhdl_setup_jacobian_contribution"}),
              (Lines{"get_equation_node()",
                     "vhdl_setup_jacobian_contribution(0, " + row1 + ", X1.val, 1, 1)",
                     "get_equation_node()",
                     "vhdl_setup_jacobian_contribution(0, " + row2 + ", X1.phase_intern, 1, 1)"}));
    EXPECT_EQ(in.declared.size(), 2u);
    // No entry changes during the analysis. LevelAndConditionFlagsPerBranch checks the other side
    // of this: evaluation never updates the Jacobian.
    EXPECT_EQ(in.n_variable, 0u);
}

// The condition words in the table are 0 or 1, so -1 is free to mean that the word must stay
// untouched.
constexpr int64_t kept = -1;
// Differs from both 0 and 1, so any write to a condition word shows.
constexpr uint64_t trial_mark = 0xa5a5;

struct level_case {
    const char* name;
    uint64_t domain;
    double period, tshift, t0;  // written into the parameter block and the t0 signal
    // Traced at 0.4 ms with d at 0.25. In c1, d T is 1 ms, more than the 0.5 ms shift, so high. In
    // c2 the high part begins at 0.9 - 0.25 = 0.65 ms, still ahead, so low; in c3 at 0.5 - 0.25 =
    // 0.25 ms, already past, so high. In c4 a start at 0.1 ms leaves 0.3 ms elapsed, below 0.75
    // ms, so low; a start at -0.5 ms gives 0.9 ms, so high.
    double level;
    int64_t flags[5];   // c0 to c4; kept: not reached, the word keeps what it held
    size_t duty_reads;  // each use of d reads the node afresh; "and" stops at a false term
};

// At analog time 0.4 ms with a duty cycle of 0.25.
const level_case level_cases[] = {
    {"quiescent", 0, 1e-3, 0.5e-3, 0.0, 0.0, {1, kept, kept, kept, kept}, 0},
    {"c1: before the first start, d T reaches back to time 0",
     1,
     4e-3,
     0.5e-3,
     0.0,
     1.0,
     {0, 1, kept, kept, kept},
     1},
    {"c2: before the first start, still low", 1, 1e-3, 0.9e-3, 0.0, 0.0, {0, 0, 1, kept, kept}, 3},
    {"c3: the last d T before the first start", 1, 1e-3, 0.5e-3, 0.0, 1.0, {0, 0, 0, 1, kept}, 5},
    {"c3 false on its last term, c4 low", 1, 1e-3, 0.3e-3, 0.3e-3, 0.0, {0, 0, 0, 0, 1}, 6},
    {"c4: low part of a period", 1, 1e-3, 0.1e-3, 0.1e-3, 0.0, {0, 0, 0, 0, 1}, 4},
    {"c4 false: high part of a period", 1, 1e-3, 0.1e-3, -0.5e-3, 1.0, {0, 0, 0, 0, 0}, 4},
    {"any non-zero domain word is not quiescent",
     3,
     1e-3,
     0.1e-3,
     -0.5e-3,
     1.0,
     {0, 0, 0, 0, 0},
     4},
};

TEST(PwmEquations, LevelAndConditionFlagsPerBranch) {
    constexpr double at = 0.4e-3;
    pwm_circuit t(0.25, 1000.0, 0.0);
    ASSERT_NE(t.element, nullptr);
    // The transient only brings the circuit to the wanted time; its calls are of no interest, and
    // tracing resumes once it is done.
    t.sim.trace.enabled = false;
    sc::TranSettings settings;
    settings.tstep = 1e-5;
    settings.tstop = at;
    ASSERT_TRUE(t.sim.run_tran(settings).completed);
    // Must hold exactly: the cases below reload the system at this fixed time, and their expected
    // branches are worked out for it.
    ASSERT_EQ(t.sim.analog_time(), at);
    t.sim.trace.enabled = true;
    const double val = t.sim.value(t.node("X1.val"));
    const double phase_intern = t.sim.value(t.node("X1.phase_intern"));
    EXPECT_EQ(val, 0.0);  // phase 0: each period is low for its first 0.75 ms
    EXPECT_EQ(phase_intern, 0.0);

    for (const level_case& c : level_cases) {
        SCOPED_TRACE(c.name);
        // The generics are fixed at elaboration, so the cases overwrite the stored words directly.
        // One circuit serves the whole table, and each case sets all four inputs so that nothing
        // carries over from the one before.
        t.sim.circuit.domain->record.value = c.domain;
        t.params()[p_period] = bits(c.period);
        t.params()[p_tshift] = bits(c.tshift);
        t.signal("X1.t0")->record.value = bits(c.t0);
        // Every combination of the two low bits must give the same condition flags and the same
        // reads; only the residual depends on eval_residual.
        for (const int flags : {0, 1, 2, 3}) {
            SCOPED_TRACE("eval_flags " + std::to_string(flags));
            // Refilled before each evaluation, otherwise the flags written in the previous round
            // would pass as written in this one.
            for (int w = s_c0; w <= s_c4; ++w) t.trial()[w] = t.accepted()[w] = trial_mark;
            const callback_output out = run(
                t.sim, [&] { t.sim.load_system(flags); }, "X1");
            for (int w = s_c0; w <= s_c4; ++w) {
                SCOPED_TRACE("c" + std::to_string(w));
                EXPECT_EQ(t.trial()[w], c.flags[w] == kept ? trial_mark : uint64_t(c.flags[w]));
                // Evaluation may run many times for one time point, so it writes only the trial
                // copy.
                EXPECT_EQ(t.accepted()[w], trial_mark);
            }
            EXPECT_EQ(out.count("vhdl_get_analog_node_value(duty)"), c.duty_reads);
            // Only the last condition uses t0, so the signal is read once when c4 is reached and
            // not at all otherwise.
            EXPECT_EQ(out.count("vhdl_get_signal_value_for_analog(X1.t0)"),
                      c.flags[s_c4] == kept ? 0u : 1u);
            EXPECT_EQ(out.count_operation("vhdl_update_jacobian_entry"), 0u);
            if (flags & eval_residual) {
                EXPECT_EQ(out.count_operation("vhdl_fill_rhs_entry"), 2u);
                // The unknowns keep their solved value of 0 while the level changes, so a high
                // level gives a residual of -1. In the c1 case the second row gives -(0.5 / 4) *
                // 360 = -45.
                EXPECT_EQ(t.residual(0), val - c.level);
                EXPECT_EQ(t.residual(1), phase_intern - (c.tshift / c.period) * 360.0);
            } else {
                EXPECT_EQ(out.count_operation("vhdl_fill_rhs_entry"), 0u);
            }
        }
    }
}

// ---- the crossing of val'above(0.5) --------------------------------------------------

TEST(PwmCrossing, CheckStepReadsValAgainstOneHalf) {
    struct check_case {
        const char* name;
        double accepted;  // crossing value of the last accepted point
        double val;       // val at the trial point
        int32_t result;
        // The crossing value moves by 1 in the rising and falling cases, from -0.5 to 0.5 or back,
        // so zero lies at half of the 1.0 passed to check_step. The rising case takes off another
        // 0.0001 * 0.01, giving 0.499999.
        double proposal;
        // Independent of the verdict: in the last case the crossing value falls from 0.5 to
        // exactly 0, which counts as crossed, yet the step is accepted.
        bool crossed;
    } cases[] = {
        {"stays high", 0.5, 1.0, 1, 0.0, false},
        {"rising step: half way back, 0.0001 tau short", -0.5, 1.0, 0, 0.5 - 0.0001 * 0.01, true},
        {"falling step: exactly half way", 0.5, 0.0, 0, 0.5, true},
        {"val at one half is not above it", 0.5, 0.5, 1, 0.0, true},
    };
    for (const check_case& c : cases) {
        SCOPED_TRACE(c.name);
        pwm_circuit t;
        ASSERT_NE(t.element, nullptr);
        t.node("X1.val")->value = c.val;
        t.accepted()[s_crossing] = bits(c.accepted);
        // Bit 0x40 is set beforehand so that the case without a crossing must clear it. The other
        // bits are there to prove that check_step leaves them alone.
        t.trial_flags() = 0x80 | 0x40 | 0x2a;
        // A value check_step would not propose, so an accepted step can be seen to leave the
        // variable untouched.
        double proposal = -1.0;
        int32_t verdict = -1;
        const callback_output out =
            run(t.sim, [&] { verdict = t.record().check_step(&t.record(), 1.0, 0.01, &proposal); });
        EXPECT_EQ(verdict, c.result);
        if (c.result) {
            EXPECT_EQ(proposal, -1.0);
        } else {
            // The tolerance is far below the 1e-6 that separates the rising from the falling
            // proposal, so it cannot hide the difference.
            EXPECT_NEAR(proposal, c.proposal, 1e-12);
        }
        EXPECT_EQ(out.calls, Lines{"vhdl_get_analog_node_value(X1.val)"});
        EXPECT_EQ(t.trial()[s_crossing], bits(c.val - 0.5));
        // The accepted value stays, so a rejected step can be tried again from the same starting
        // point.
        EXPECT_EQ(t.accepted()[s_crossing], bits(c.accepted));
        EXPECT_EQ(int(t.trial_flags()), 0x80 | 0x2a | (c.crossed ? 0x40 : 0));
    }
}

TEST(PwmCrossing, UpdateConditionsReportsChangedFlagsThenTicksTheCrossing) {
    struct update_case {
        uint64_t trial[5], accepted[5];
        // One report for each word that differs from its accepted copy. Entering the time domain
        // changes both c0 and c1, hence 2.
        size_t reports;
    } cases[] = {
        {{0, 0, 0, 0, 1}, {0, 0, 0, 0, 1}, 0},
        {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 1}, 1},  // into the high part
        {{0, 1, 0, 0, 0}, {1, 0, 0, 0, 0}, 2},  // into the time domain
        {{1, 1, 1, 1, 1}, {0, 0, 0, 0, 0}, 5},
        {{0, 0, 2, 0, 0}, {0, 0, 1, 0, 0}, 1},  // words compare whole
    };
    for (const update_case& c : cases) {
        pwm_circuit t;
        ASSERT_NE(t.element, nullptr);
        std::copy(std::begin(c.trial), std::end(c.trial), t.trial());
        std::copy(std::begin(c.accepted), std::end(c.accepted), t.accepted());
        // The loop arrays cover only the five condition words, so the crossing word is set on its
        // own.
        t.trial()[s_crossing] = bits(0.5);  // val reached 1
        const callback_output out = run(t.sim, [&] { t.record().update_conditions(&t.record()); });
        Lines expected(c.reports, "vhdl_set_analog_if_condition_changed()");
        // Comes after the condition reports and is made in every case, even when no condition
        // changed.
        expected.push_back("tickabove_crossing_helper(X1.val_attr_above1, 0.5)");
        EXPECT_EQ(out.calls, expected);
        EXPECT_EQ(t.signal("X1.val_attr_above1")->record.value, 1u);
    }
}

// ---- processes, resumed directly ----------------------------------------------------

callback_output resume(Simulator& sim, sc::Process* p, dig_time now) {
    // Bypasses the scheduler and returns the kernel calls made by this one resumption. Events,
    // signal values and the sample status are whatever the test has set up; the clock is not
    // advanced.
    return run(sim, [&] { p->record.resume(&p->record, now); });
}

const char* const duty_report =
    "vhdl_report_assert(\"duty_cycle must be between 0.0 and 1.0.\", \"pwm_b\", \"\", "
    "\":pwm_b:behav:\", 10, 2, 1)";

// The bounds themselves are allowed, and 1.0000000000000002, the next double above 1, is already
// reported. NaN compares false with both bounds, so it is reported only if the check asks whether
// the value lies inside the range, not whether it lies outside.
TEST(PwmProcesses, DutyAssertionWaitsForTheSampleThenChecksTheRange) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct duty_case {
        double duty;
        bool reported;
    } cases[] = {{0.25, false},
                 {0.0, false},
                 {1.0, false},
                 {1.5, true},
                 {-0.1, true},
                 {nan, true},
                 {1.0000000000000002, true}};
    for (const duty_case& c : cases) {
        SCOPED_TRACE(c.duty);
        pwm_circuit t;
        ASSERT_NE(t.element, nullptr);
        sc::Process* a = t.processes().at(0);
        t.node("duty")->value = c.duty;
        // No analog solution yet: suspended at its sample point, nothing read.
        const callback_output early = resume(t.sim, a, 0);
        EXPECT_EQ(early.calls, Lines{"vhdl_get_analog_sample_status(-> 1)"});
        // Remembers the sample point, so the next resumption asks for the status again instead of
        // starting over.
        EXPECT_EQ(a->state[0], 1u);
        t.sim.release_analog_sample();
        const callback_output ready = resume(t.sim, a, 0);
        Lines expected = {"vhdl_get_analog_sample_status(-> 0)",
                          "vhdl_get_analog_node_value(duty)"};
        if (c.reported) expected.push_back(duty_report);
        // Exactly one read of the duty cycle is expected, although the value is held against two
        // bounds.
        EXPECT_EQ(ready.calls, expected);
        EXPECT_EQ(a->state[0], 0u);
    }
}

TEST(PwmProcesses, BvalFollowsTheCrossingAndEachPeriodStartBreaks) {
    pwm_circuit t;
    ASSERT_NE(t.element, nullptr);
    const std::vector<sc::Process*> p = t.processes();
    sc::Signal* crossing = t.signal("X1.val_attr_above1");
    for (const uint64_t value : {uint64_t(1), uint64_t(0)}) {
        crossing->record.value = value;
        // The transaction carries the current time, 1234, and the crossing signal's value
        // unchanged: bval follows without delay.
        EXPECT_EQ(resume(t.sim, p[2], 1234).calls,
                  Lines{"vhdl_merge_transaction_list(gate, {1234, " + std::to_string(value) +
                        "}, 1, 1234)"});
    }
    // The process does nothing but request the break. It is sensitive to t0, so each new period
    // start makes the analog solver restart there.
    EXPECT_EQ(resume(t.sim, p[3], 1234).calls, Lines{"vhdl_set_break()"});
}

// p1 waits tshift first, then marks each start into t0 and waits a period.
TEST(PwmProcesses, PeriodMarkerWaitsTshiftThenThePeriod) {
    pwm_circuit t(0.25, 1000.0, 90.0);
    ASSERT_NE(t.element, nullptr);
    sc::Process* p1 = t.processes().at(1);
    // A phase of 90 degrees at 1000 Hz shifts the start by a quarter of 1 ms. The period of 1 ms
    // is 1000000000000 ticks, which makes one tick a femtosecond.
    const dig_time start = vhdl_double_to_dig_time(0.25e-3), period = 1000000000000;
    // The wait is a transaction on a helper signal. That signal starts at 1, so scheduling 0 is a
    // change and will produce the event that ends the wait.
    EXPECT_EQ(resume(t.sim, p1, 0).only({"vhdl_merge_transaction_list"}),
              Lines{"vhdl_merge_transaction_list(X1.waitfor_l161, {" + std::to_string(start) +
                    ", 0}, 1, 0)"});
    // No scheduler runs here to apply the transaction, so the event that ends the first wait is
    // set by hand.
    t.signal("X1.waitfor_l161")->event = true;
    // The second resumption does two things at 0.25 ms: it writes the time in seconds into t0, as
    // the bits of a double, and schedules the end of the next wait one period later, at 1.25 ms.
    EXPECT_EQ(
        resume(t.sim, p1, start).only({"vhdl_merge_transaction_list"}),
        (Lines{"vhdl_merge_transaction_list(X1.t0, {" + std::to_string(start) + ", " +
                   std::to_string(bits(vhdl_dig_time_to_double(start))) + "}, 1, " +
                   std::to_string(start) + ")",
               "vhdl_merge_transaction_list(X1.waitfor_l191, {" + std::to_string(start + period) +
                   ", 0}, 1, " + std::to_string(start) + ")"}));
}

// Through the kernel: A runs once the operating point exists, and only then.
TEST(PwmProcesses, DutyOutsideTheRangeIsReportedOnceAsAnError) {
    for (const double duty : {0.25, 1.5}) {
        SCOPED_TRACE(duty);
        pwm_circuit t(duty);
        ASSERT_NE(t.element, nullptr);
        sc::TranSettings settings;
        settings.tstep = 1e-5;
        // Three periods of 1 ms, long enough for a check repeated in each period to show up as
        // more than one report.
        settings.tstop = 3e-3;
        ASSERT_TRUE(t.sim.run_tran(settings).completed);
        const bool bad = duty > 1.0;
        // Ends the test on a wrong count, since the first diagnostic is read below.
        ASSERT_EQ(t.sim.diagnostics.all().size(), bad ? 1u : 0u);
        if (!bad) continue;
        const sc::Diagnostic& d = t.sim.diagnostics.all()[0];
        EXPECT_EQ(d.message, "duty_cycle must be between 0.0 and 1.0.");
        EXPECT_EQ(d.unit, "pwm_b");
        EXPECT_EQ(d.model_path, ":pwm_b:behav:");
        EXPECT_EQ(d.line, 10);
        EXPECT_EQ(d.severity, sc::Severity::Error);
        EXPECT_TRUE(d.statement);
        EXPECT_EQ(t.sim.trace.lines({"vhdl_report_assert"}), Lines{duty_report});
    }
}

// ---- declaration tables ------------------------------------------------------------------

struct walked_pwm {
    // Declared first because the constructor builds the walk and the summary from it. It must live
    // as long as they do: the tests follow their pointers into the library's tables.
    model_library library{model_path("pwm_b")};
    table_walk walk;
    ams::decl_summary summary{};
    walked_pwm() {
        // A failed load leaves the walk and the summary empty; the tests check ok() first and
        // print the library's error.
        if (!library.ok()) return;
        walk = walk_library(library);
        summary = library.summary();
    }
};

const walked_pwm& pwm_tables() {
    // Loaded on the first call and shared by the table tests.
    static const walked_pwm loaded;
    return loaded;
}

TEST(PwmTables, WalkFindsNoFaultAndOnlyTheTypesItUses) {
    const walked_pwm& w = pwm_tables();
    ASSERT_TRUE(w.library.ok()) << w.library.error;
    // Joined into one text so that a failure lists all faults at once.
    std::string faults;
    for (const std::string& f : w.walk.faults) faults += f + "\n";
    EXPECT_TRUE(w.walk.faults.empty()) << faults;
    model_test::expect_sound_declaration_numbers(w.walk);
    const Lines names = w.walk.type_names();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"real", "boolean", "time", "_internal_time"}));
    // The set above hides duplicates, so the count makes sure that each type appears only once.
    EXPECT_EQ(names.size(), 4u);
    EXPECT_EQ(w.walk.symbols.size(), 11u);  // two ports, two generics, seven declarations
}

TEST(PwmTables, InterfaceDeclarationsAndScopes) {
    const walked_pwm& w = pwm_tables();
    ASSERT_TRUE(w.library.ok()) << w.library.error;
    const ams::decl_summary& s = w.summary;
    ASSERT_EQ(s.interface_count, 4u);
    const ams::decl_interface& f = *s.unit->interface;
    ASSERT_EQ(f.port_count, 2u);
    ASSERT_EQ(f.generic_count, 2u);
    EXPECT_STREQ(s.unit->name, "pwm_b");
    struct interface_symbol {
        const char* name;
        uint64_t kind;
        const char* type;
        // Numbering runs on from the generics into the architecture: freq is 1, phase 2, and the
        // seven declarations checked further down take 3 to 9. Both ports have 0.
        int32_t storage;
        bool has_default;
        double default_value;
    } expected[] = {
        {"duty_cycle", ams::object_quantity, "real", 0, false, 0.0},
        {"bval", ams::object_signal, "boolean", 0, false, 0.0},
        {"freq", ams::object_generic, "real", 1, true, 1.0},
        {"phase", ams::object_generic, "real", 2, true, 0.0},
    };
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(expected[k].name);
        const ams::decl_symbol& sym = *s.interface_symbols[k];
        EXPECT_STREQ(sym.name, expected[k].name);
        EXPECT_EQ(sym.kind, expected[k].kind);
        // Compares pointers, not names: the symbol must refer to the very type entry found by the
        // walk.
        EXPECT_EQ(sym.type, w.walk.type_named(expected[k].type));
        EXPECT_EQ(sym.numbers.hi, expected[k].storage);
        // An ASSERT, because the default value is dereferenced next when one is expected.
        ASSERT_EQ(sym.default_value != nullptr, expected[k].has_default);
        if (expected[k].has_default) {
            EXPECT_EQ(sym.default_value->count_kind.hi, ams::expr_real);
            EXPECT_EQ(sym.default_value->value.real, expected[k].default_value);
        }
    }
    EXPECT_EQ(f.ports[0]->mode, ams::mode_in);
    EXPECT_EQ(f.ports[1]->mode, ams::mode_out);

    int32_t count = -1;
    const ams::decl_order_entry* order = w.library.get_symbols_in_decl_order(&count);
    // One fewer than the interface: bval is a signal port and does not appear in this list.
    ASSERT_EQ(count, 3);
    const char* order_names[] = {"duty_cycle", "freq", "phase"};
    for (int k = 0; k < 3; ++k) EXPECT_STREQ(order[k].symbol->name, order_names[k]);

    const ams::decl_block& block = *s.architectures[0]->block;
    EXPECT_EQ(block.further_count, 1u);
    const char* declared[] = {"period", "tcon01",       "unit_time", "tshift",
                              "val",    "phase_intern", "t0"};
    ASSERT_EQ(block.count, std::size(declared));
    for (size_t k = 0; k < block.count; ++k) {
        EXPECT_STREQ(block.declarations[k]->name, declared[k]);
        EXPECT_EQ(block.declarations[k]->numbers.hi, int32_t(3 + k));
    }
    EXPECT_EQ(block.declarations[1]->flags, ams::symbol_has_default | ams::symbol_implicit);
    // The default of unit_time is a reference to tcon01, not a number, which is why tcon01 has to
    // be declared ahead of it.
    EXPECT_EQ(block.declarations[2]->default_value->value.pointer, block.declarations[1]);

    // math_real for MOD; no natures.
    const ams::decl_scope* const* deps = w.library.get_dependencies();
    EXPECT_STREQ(deps[0]->name, "standard");
    EXPECT_STREQ(deps[1]->name, "math_real");
    EXPECT_STREQ(deps[1]->library, "ieee");
    // A null entry ends the list, so this also proves that there are just two dependencies.
    EXPECT_EQ(deps[2], nullptr);

    // What the kernel makes of the interface.
    Simulator sim;
    const sc::UnitInterface& iface = sim.libraries.find_path("gridparts.pwm_b").interface();
    ASSERT_EQ(iface.ports.size(), 2u);
    EXPECT_EQ(iface.ports[0].kind_code, port_quantity_in);
    EXPECT_FALSE(iface.ports[0].has_default);
    EXPECT_EQ(iface.ports[1].kind_code, port_signal);
    EXPECT_EQ(iface.ports[1].value_type, sc::ValueType::Boolean);
    ASSERT_EQ(iface.generics.size(), 2u);
    // The kernel keeps defaults as text, the same form in which pwm_circuit passes its generics;
    // the table's 1.0 becomes "1".
    EXPECT_EQ(iface.generics[0].default_text, "1");
    EXPECT_EQ(iface.generics[1].default_text, "0");
}

}  // namespace
