// The sawtooth carrier sawtoothr against its contract: what elaboration asks
// of the kernel and in which order, the records it leaves behind, the two
// rows under each condition of the simultaneous if, the crossing of
// freq_quantity'above(0.0), its three processes resumed directly, the
// failure report of a non-positive freq, and its declaration tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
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

// One second is 10^15 ticks, so a tdelay of 0.25e-3 s is 250000000000 ticks and a period of 1 ms
// is 1000000000000, the figures the process test waits for. p1 also carries this number as its
// third constant.
constexpr dig_time second = 1000000000000000;  // this kernel counts femtoseconds

// The words of the parameter and state blocks, as the unit lays them out.
enum param_word { p_ampl, p_freq, p_off, p_tdelay, p_time_period, p_domain, p_crossing, p_t0 };
// Indexes of 64-bit words, used for the trial block and the accepted block alike. A state block
// has four words; the fourth has no name here because its first byte is reached through
// flags_byte.
enum state_word { s_crossing, s_quiescent, s_before_start };
// Three named words of 8 bytes come first, so byte 24 is the first byte of the fourth word and
// lies inside the 32-byte state block.
constexpr int flags_byte = 24;

// All four values differ from the defaults the unit declares (326, 50, 0 and 0), so a setting lost
// on its way to the instance shows up as a wrong parameter word.
struct generics_of {
    double ampl = 2.0, freq = 1000.0, off = -1.0, tdelay = 0.25e-3;
    std::vector<sc::GenericSetting> settings() const {
        // Seventeen significant digits bring a double back unchanged after parsing, which the
        // tests need because they compare parameter words bit for bit. The longest such text, with
        // sign, point and a three-digit exponent, is 24 characters and fits the buffer.
        auto text = [](double v) {
            char b[40];
            std::snprintf(b, sizeof b, "%.17g", v);
            return std::string(b);
        };
        return {{"ampl", text(ampl)},
                {"freq", text(freq)},
                {"off", text(off)},
                {"tdelay", text(tdelay)}};
    }
};

// One sawtoothr X1 driving the top-level quantity "carrier".
struct sawtooth_circuit {
    Simulator sim;
    // Points into the circuit held by sim, so it must not be used after this object is gone. It
    // stays null if the instance is not found; a constructor cannot use the fatal ASSERT macros,
    // so the tests check it themselves before going on.
    sc::Instance* element = nullptr;

    explicit sawtooth_circuit(const generics_of& g = {}) {
        // Tracing has to be on before add_instance, because elaboration happens inside that call
        // and its kernel calls are what the creation test reads back.
        sim.trace.enabled = true;
        sim.add_instance("X1", "stdparts.sawtoothr", "", {"carrier"}, g.settings());
        element = sim.circuit.find_instance("X1");
    }
    analog_instance& record() { return element->record; }
    sc::Node* node(const std::string& name) { return sim.circuit.find_node(name); }
    sc::Signal* signal(const std::string& name) { return sim.circuit.find_signal(name); }
    uint64_t* params() { return element->params.data(); }
    uint64_t* trial() { return element->state_trial.data(); }
    uint64_t* accepted() { return element->state_accepted.data(); }
    // Gives access to the single flags byte, so a test can set or read it without touching the
    // other seven bytes of that word.
    uint8_t& trial_flags() { return reinterpret_cast<uint8_t*>(trial())[flags_byte]; }
    uint8_t& accepted_flags() { return reinterpret_cast<uint8_t*>(accepted())[flags_byte]; }
    std::vector<sc::Process*> processes() { return processes_of(sim, "X1"); }
    // Goes from the row number to the equation node the instance obtained for it, and from that
    // node's index to its place in the residual vector. The rows exist after finalize(), so call
    // this later than that; at() throws for a row that is not there.
    double residual(size_t row) const {
        return sim.residual().at(size_t(reinterpret_cast<sc::Node*>(element->rows.at(row))->index));
    }
};

// ---- elaboration ------------------------------------------------------------------

TEST(SawtoothElaboration, CreationCallsInOrder) {
    sawtooth_circuit t;
    ASSERT_NE(t.element, nullptr);
    // The sizes in these calls agree with the records checked further down. For p1, (2, 3, 24, 4)
    // goes with two inputs, three drivers and three 8-byte constants; for the analog instance, (2,
    // 64, 32, null) goes with two nodes, eight parameter words and four state words.
    EXPECT_EQ(calls_of(t.sim, "X1"),
              (Lines{
                  "vhdl_get_domain_signal()",
                  "vhdl_new_node(null, \"freq_quantity\", 1)",
                  "vhdl_set_analog_node_value(X1.freq_quantity, 1000)",
                  "vhdl_new_signal(2, \"t0\")",
                  "vhdl_new_signal(1, \"freq_signal\")",
                  "vhdl_new_signal(1, \"freq_quantity_attr_above1\")",
                  "vhdl_add_new_driver_to_signal(X1.freq_quantity_attr_above1)",
                  "vhdl_new_signal(1, \"waitfor_l161\")",
                  "vhdl_new_signal(1, \"waitfor_l191\")",
                  // A: freq_signal <= freq_quantity'above(0.0)
                  "vhdl_new_process_instance(1, 1, 0, 0)",
                  "vhdl_add_new_driver_to_signal(X1.freq_signal)",
                  "vhdl_add_instance_to_signal(X1.freq_quantity_attr_above1)",
                  // B: the assertion on freq_signal
                  "vhdl_new_process_instance(1, 0, 0, 0)",
                  "vhdl_add_instance_to_signal(X1.freq_signal)",
                  // C: p1
                  "vhdl_new_process_instance(2, 3, 24, 4)",
                  "vhdl_add_new_driver_to_signal(X1.t0)",
                  "vhdl_add_new_driver_to_signal(X1.waitfor_l161)",
                  "vhdl_add_new_driver_to_signal(X1.waitfor_l191)",
                  "vhdl_add_instance_to_signal(X1.waitfor_l161)",
                  "vhdl_add_instance_to_signal(X1.waitfor_l191)",
                  "vhdl_new_analog_instance(2, 64, 32, null)",
                  // the initial crossing value
                  "vhdl_get_analog_node_value(X1.freq_quantity)",
              }));
    // freq is not checked at elaboration.
    EXPECT_TRUE(t.sim.diagnostics.all().empty());
}

TEST(SawtoothElaboration, SignalsTheirValuesDriversAndSensitivity) {
    sawtooth_circuit t;
    ASSERT_NE(t.element, nullptr);
    const std::vector<sc::Process*> p = t.processes();
    ASSERT_EQ(p.size(), 3u);
    // Indexes into p in creation order, with the same letters as the comments in the expected call
    // list: A assigns freq_signal, B asserts it, C is p1.
    enum { A, B, C };
    struct expected_signal {
        const char* name;
        int kind;
        uint64_t value, value_copy;
        // The length of this list is the expected number of drivers. A null entry stands for a
        // driver that is counted but not looked up in a process; the crossing signal has one,
        // added before the first process is created.
        std::vector<sc::Process*> driven_by;  // the process whose drivers table holds it, or null
        std::vector<int> woken;
    } cases[] = {
        {"X1.t0", signal_kind_real, bits(0.0), bits(0.0), {p[C]}, {}},
        {"X1.freq_signal", signal_kind_discrete, 1, 1, {p[A]}, {B}},
        // The crossing signal takes the initial truth value; its copy stays false.
        {"X1.freq_quantity_attr_above1", signal_kind_discrete, 1, 0, {nullptr}, {A}},
        {"X1.waitfor_l161", signal_kind_discrete, 1, 1, {p[C]}, {C}},
        {"X1.waitfor_l191", signal_kind_discrete, 1, 1, {p[C]}, {C}},
    };
    for (const expected_signal& c : cases) {
        SCOPED_TRACE(c.name);
        sc::Signal* s = t.signal(c.name);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->kind, c.kind);
        EXPECT_EQ(s->record.value, c.value);
        EXPECT_EQ(s->record.value_copy, c.value_copy);
        EXPECT_EQ(s->record.initialized, 1);
        // Must be fatal, because the loop below asks for driver k of the signal for each expected
        // entry.
        ASSERT_EQ(s->drivers.size(), c.driven_by.size());
        EXPECT_EQ(woken_by(*s, p), c.woken);
        for (size_t k = 0; k < c.driven_by.size(); ++k) {
            // With no owning process there is no drivers table to search, so the count checked
            // above is all that is tested for this entry.
            if (!c.driven_by[k]) continue;
            const auto& table = c.driven_by[k]->drivers;
            EXPECT_NE(std::find(table.begin(), table.end(), driver_handle(*s, k)), table.end());
        }
    }
}

TEST(SawtoothElaboration, ProcessRecords) {
    sawtooth_circuit t;
    ASSERT_NE(t.element, nullptr);
    const std::vector<sc::Process*> p = t.processes();
    ASSERT_EQ(p.size(), 3u);
    sc::Signal* crossing = t.signal("X1.freq_quantity_attr_above1");
    sc::Signal* freq_signal = t.signal("X1.freq_signal");
    sc::Signal* t0 = t.signal("X1.t0");
    sc::Signal* w161 = t.signal("X1.waitfor_l161");
    sc::Signal* w191 = t.signal("X1.waitfor_l191");
    for (const sc::Process* q : p) EXPECT_NE(q->record.resume, nullptr);

    // Inputs are compared by address: the process must hold the records of the very signals that
    // wake it, in the order they were attached.
    EXPECT_EQ(p[0]->inputs, (std::vector<signal_record*>{&crossing->record}));
    EXPECT_EQ(p[0]->drivers, (std::vector<vhdl_driver>{driver_handle(*freq_signal, 0)}));

    EXPECT_EQ(p[1]->inputs, (std::vector<signal_record*>{&freq_signal->record}));
    // The assertion process reads freq_signal and assigns nothing, which is why it was created
    // with a driver count of 0.
    EXPECT_TRUE(p[1]->drivers.empty());

    // The two waitfor signals appear both as inputs and as drivers of p1: it schedules a change on
    // one of them and is then woken by that change, which is how a timed wait is carried out.
    EXPECT_EQ(p[2]->inputs, (std::vector<signal_record*>{&w161->record, &w191->record}));
    EXPECT_EQ(p[2]->drivers,
              (std::vector<vhdl_driver>{driver_handle(*t0, 0), driver_handle(*w161, 0),
                                        driver_handle(*w191, 0)}));
    // tdelay, time_period, unit_time; the resumption point starts at 0.
    EXPECT_EQ(p[2]->consts,
              (std::vector<uint64_t>{bits(0.25e-3), bits(1.0 / 1000.0), uint64_t(second)}));
    // A single word holds the resumption point. PeriodMarkerWaitsTdelayThenTimePeriod follows it
    // from this 0 to 2 after two resumptions.
    EXPECT_EQ(p[2]->state, (std::vector<uint64_t>{0}));
}

TEST(SawtoothElaboration, InstanceRecordParametersAndInitialState) {
    sawtooth_circuit t;
    ASSERT_NE(t.element, nullptr);
    const analog_instance& r = t.record();
    EXPECT_NE(r.setup_jacobian, nullptr);
    EXPECT_NE(r.evaluate, nullptr);
    EXPECT_NE(r.check_step, nullptr);
    EXPECT_NE(r.update_conditions, nullptr);
    EXPECT_NE(r.evaluate_small_signal, nullptr);
    // These slots must be null and not merely unused, as must the reserved ones and the descriptor
    // below.
    EXPECT_EQ(r.branch_value, nullptr);
    EXPECT_EQ(r.branch_value_complex, nullptr);
    EXPECT_EQ(r.reserved_slot_6, nullptr);
    EXPECT_EQ(r.reserved_slot_9, nullptr);
    EXPECT_EQ(r.descriptor, nullptr);

    ASSERT_EQ(t.element->nodes.size(), 2u);
    EXPECT_EQ(reinterpret_cast<sc::Node*>(r.nodes[0])->name(), "X1.freq_quantity");
    EXPECT_EQ(reinterpret_cast<sc::Node*>(r.nodes[1])->name(), "carrier");
    // The node starts at the value of freq, so the first row, freq_quantity - freq, is already
    // satisfied before any solving.
    EXPECT_EQ(t.node("X1.freq_quantity")->value, 1000.0);

    // Listed in the order of param_word. The period is computed here with the same division, 1.0 /
    // freq, so that its bits can match exactly; the last three words are addresses of signal
    // records, not values.
    const std::vector<uint64_t> params = {
        bits(2.0),
        bits(1000.0),
        bits(-1.0),
        bits(0.25e-3),
        bits(1.0 / 1000.0),
        reinterpret_cast<uint64_t>(&t.sim.circuit.domain->record),
        reinterpret_cast<uint64_t>(&t.signal("X1.freq_quantity_attr_above1")->record),
        reinterpret_cast<uint64_t>(&t.signal("X1.t0")->record)};
    EXPECT_EQ(assembly_test::param_words(*t.element), params);
    EXPECT_EQ(t.element->state_trial.size(), 4u);
    EXPECT_EQ(t.element->state_accepted.size(), 4u);
}

// The initial crossing value is freq itself, in both blocks; only the trial
// flags get the above bit, and the crossing signal follows freq > 0.
TEST(SawtoothElaboration, InitialCrossingFollowsTheSignOfFreq) {
    // The smallest case above zero, 1e-300, must still count as above, and 0.0 must not, since the
    // comparison is strict. A threshold with a tolerance would fail the first of these.
    for (const double freq : {50.0, 1e-300, 0.0, -50.0}) {
        SCOPED_TRACE(freq);
        generics_of g;
        g.freq = freq;
        sawtooth_circuit t(g);
        ASSERT_NE(t.element, nullptr);
        const bool above = freq > 0.0;
        EXPECT_EQ(t.trial()[s_crossing], bits(freq));
        EXPECT_EQ(t.accepted()[s_crossing], bits(freq));
        EXPECT_EQ(int(t.trial_flags()), above ? 0x80 : 0);
        EXPECT_EQ(int(t.accepted_flags()), 0);
        EXPECT_EQ(t.signal("X1.freq_quantity_attr_above1")->record.value, above ? 1u : 0u);
        // The division is not guarded: freq 0.0 stores positive infinity and freq -50 stores
        // -0.02. Elaboration accepts both, and the complaint comes later from the assertion
        // process.
        EXPECT_EQ(t.element->params[p_time_period], bits(1.0 / freq));
    }
}

TEST(SawtoothElaboration, EntryAcceptsOnlyItsInterface) {
    Simulator sim;
    sc::ModelLibrary& lib = sim.libraries.find_path("stdparts.sawtoothr");
    // The entry is called directly below and not through add_instance, so the test itself keeps an
    // Activation of sim alive for the whole loop.
    Simulator::Activation on(sim);
    void* handles[2] = {sim.quantity("carrier"), sim.quantity("other")};
    const int32_t out_kind[] = {port_quantity_out, port_quantity_out};
    const int32_t in_kind[] = {port_quantity_in};
    // The cases show the order of the entry's checks. A wrong port count or kind returns 0 before
    // the name list is handed out; after that the list is set even if the architecture is then
    // refused. A null architecture gives the names and 0 without a report, while an empty one
    // selects the default. The name "behav2" catches a comparison that stops after the five
    // letters of "behav".
    struct entry_case {
        const char* name;
        const char* architecture;
        int32_t count;
        const int32_t* kinds;
        int32_t result;
        bool names_set;
        size_t reports;
    } cases[] = {
        {"an input quantity where the unit drives one", "", 1, in_kind, 0, false, 0},
        {"two ports", "", 2, out_kind, 0, false, 0},
        {"no architecture name", nullptr, 1, out_kind, 0, true, 0},
        {"an architecture it lacks", "equiv", 1, out_kind, 0, true, 1},
        {"a longer name", "behav2", 1, out_kind, 0, true, 1},
        {"the default", "", 1, out_kind, 1, true, 0},
        {"behav by name", "behav", 1, out_kind, 1, true, 0},
    };
    for (const entry_case& c : cases) {
        SCOPED_TRACE(c.name);
        // One simulator serves all the cases, so reports left from the case before would spoil the
        // count.
        sim.diagnostics.clear();
        // Starts as null in each case, so a list that was not handed out can be told from one that
        // was.
        const char* const* names = nullptr;
        EXPECT_EQ(lib.elaborate()(nullptr, c.architecture, handles, c.count, c.kinds, &names, 0,
                                  nullptr, nullptr, nullptr),
                  c.result);
        if (!c.names_set) {
            EXPECT_EQ(names, nullptr);
        } else {
            ASSERT_NE(names, nullptr);
            EXPECT_STREQ(names[0], "val");
            // The list of port names ends with a null pointer; the unit has the one port "val".
            EXPECT_EQ(names[1], nullptr);
        }
        ASSERT_EQ(sim.diagnostics.all().size(), c.reports);
        if (c.reports) {
            const sc::Diagnostic& d = sim.diagnostics.all()[0];
            EXPECT_EQ(d.message, "request for non-existent architecture");
            EXPECT_EQ(d.unit, "sawtoothr");
            EXPECT_EQ(d.severity, sc::Severity::Error);
            // This report comes from the entry itself. The one raised by the assertion in the
            // failure test has statement set to true.
            EXPECT_FALSE(d.statement);
        }
    }
}

// ---- equations -----------------------------------------------------------------------

TEST(SawtoothEquations, TwoRowsOfConstantEntries) {
    sawtooth_circuit t;
    ASSERT_NE(t.element, nullptr);
    // Drops the elaboration calls, so what is left in the trace comes from finalize(), where the
    // rows are created and the Jacobian is declared.
    t.sim.trace.clear();
    t.sim.finalize();
    const sc::Instance& in = *t.element;
    ASSERT_EQ(in.rows.size(), 2u);
    // The names of the equation nodes are read back from the instance, so the expected text below
    // does not fix how the kernel names them.
    const std::string row1 = reinterpret_cast<sc::Node*>(in.rows[0])->name();
    const std::string row2 = reinterpret_cast<sc::Node*>(in.rows[1])->name();
    const callback_output setup = output_of(t.sim.trace, "X1");
    EXPECT_EQ(setup.only({"get_equation_node", "vhdl_setup_jacobian_contribution"}),
              (Lines{"get_equation_node()",
                     "vhdl_setup_jacobian_contribution(0, " + row1 + ", X1.freq_quantity, 1, 1)",
                     "get_equation_node()",
                     "vhdl_setup_jacobian_contribution(0, " + row2 + ", carrier, 1, 1)"}));
    // Each row depends on one quantity with slope 1, whichever branch of the if holds. That is why
    // the residual test can demand that no Jacobian entry is updated during a load.
    ASSERT_EQ(in.declared.size(), 2u);
    EXPECT_EQ(in.n_variable, 0u);
    for (const sc::Contribution& c : in.declared) {
        EXPECT_TRUE(c.constant);
        EXPECT_EQ(c.value, 1.0);
    }
}

// One point at which the simultaneous if is evaluated. The test writes domain, tdelay and t0
// straight into the records, so no transient has to run to reach a branch.
struct condition_case {
    const char* name;
    uint64_t domain;  // value word of the domain signal
    double tdelay;    // written into the parameter block
    double t0;        // written into the t0 signal
    bool ramp;        // the third branch: val == ((t - t0) / period) * ampl + off
    uint64_t quiescent;
    int64_t before_start;  // -1: the word keeps what it held
};

// Distinct from the two values the condition word can be given, 0 and 1.
constexpr int64_t kept = -1;
// Neither 0 nor 1, so a condition word that still holds it was not written by the load.
constexpr uint64_t trial_mark = 0xa5a5;

// Analog time is 0 before any transient, so tdelay and t0 place the point.
const condition_case condition_cases[] = {
    {"quiescent domain", 0, -1e-3, -7e-3, false, 1, kept},
    {"analog time equal to tdelay is still before the start", 1, 0.0, -7e-3, false, 0, 1},
    {"before tdelay", 1, 2e-3, -7e-3, false, 0, 1},
    {"any non-zero domain word is not quiescent", 2, 2e-3, -7e-3, false, 0, 1},
    // t0 values whose other groupings of the ramp give other bits.
    {"ramp from a period start", 1, -1e-3, -7e-3, true, 0, 0},
    {"ramp from another period start", 1, -1e-3, -3.1e-3, true, 0, 0},
};

// The third branch with the same inputs, grouped as the unit must group it.
double ramp(double t, double t0, double time_period, double ampl, double off) {
    // With t = 0, t0 = -7e-3, a period of 0.02, ampl 326 and off 0.5 this is 0.35 * 326 + 0.5,
    // about 114.6. Floating-point results depend on the grouping, so regrouping here would break
    // the exact comparison of the second residual.
    return ((t - t0) / time_period) * ampl + off;
}

TEST(SawtoothEquations, ResidualsAndConditionFlagsPerBranch) {
    const double ampl = 326.0, freq = 50.0, off = 0.5;
    // Both values are off the solution on purpose, so neither residual is zero: the first row
    // gives 40 - 50 = -10, and the second gives 3 - 0.5 = 2.5 outside the ramp.
    const double placed_val = 3.0, placed_freq_quantity = 40.0;
    for (const condition_case& c : condition_cases) {
        SCOPED_TRACE(c.name);
        generics_of g;
        g.ampl = ampl;
        g.freq = freq;
        g.off = off;
        sawtooth_circuit t(g);
        ASSERT_NE(t.element, nullptr);
        t.node("carrier")->value = placed_val;
        t.node("X1.freq_quantity")->value = placed_freq_quantity;
        t.sim.finalize();
        t.sim.circuit.domain->record.value = c.domain;
        // Overwrites the word elaboration stored, so the tdelay of generics_of has no influence on
        // which branch is taken here.
        t.params()[p_tdelay] = bits(c.tdelay);
        t.signal("X1.t0")->record.value = bits(c.t0);
        const double time_period = 1.0 / freq;
        const double e2 = placed_val - (c.ramp ? ramp(0.0, c.t0, time_period, ampl, off) : off);

        // The condition words must be written for each flags value, even 0, whereas residuals may
        // appear only when eval_residual is among the flags.
        for (const int flags : {0, 1, 2, 3}) {
            SCOPED_TRACE("eval_flags " + std::to_string(flags));
            // The marks are renewed on each pass; otherwise the words written by the previous pass
            // would satisfy the checks of this one.
            t.trial()[s_quiescent] = t.trial()[s_before_start] = trial_mark;
            t.accepted()[s_quiescent] = t.accepted()[s_before_start] = trial_mark;
            const callback_output out = run(
                t.sim, [&] { t.sim.load_system(flags); }, "X1");
            EXPECT_EQ(t.trial()[s_quiescent], c.quiescent);
            // In the quiescent domain the first condition already decides, so the second is not
            // evaluated and its word keeps the mark.
            EXPECT_EQ(t.trial()[s_before_start],
                      c.before_start == kept ? trial_mark : uint64_t(c.before_start));
            // A load works on the trial block alone; the accepted block must come through with
            // both marks intact.
            EXPECT_EQ(t.accepted()[s_quiescent], trial_mark);
            EXPECT_EQ(t.accepted()[s_before_start], trial_mark);
            // t0 is read in the ramp branch and nowhere else, while the domain signal is read
            // exactly once per load whichever branch follows.
            EXPECT_EQ(out.count("vhdl_get_signal_value_for_analog(X1.t0)"), c.ramp ? 1u : 0u);
            EXPECT_EQ(out.count("vhdl_get_signal_value_for_analog(domain)"), 1u);
            EXPECT_EQ(out.count_operation("vhdl_update_jacobian_entry"), 0u);
            if (flags & eval_residual) {
                ASSERT_EQ(out.residuals.size(), 2u);
                EXPECT_EQ(t.residual(0), placed_freq_quantity - freq);
                // Bit for bit: difference, division, multiplication, addition.
                EXPECT_EQ(t.residual(1), e2);
            } else {
                EXPECT_TRUE(out.residuals.empty());
            }
        }
    }
}

// The ramp cases above mean something only if other groupings differ there.
TEST(SawtoothEquations, RampCasesTellTheGroupingsApart) {
    const double ampl = 326.0, freq = 50.0, off = 0.5, time_period = 1.0 / freq;
    using grouping = double (*)(double d, double tp, double a, double f);
    // Three ways of regrouping the product and quotient, and one that multiplies by the frequency
    // in place of dividing by the period. All equal the ramp in exact arithmetic and differ from
    // it, if at all, in the last bits.
    const grouping others[] = {
        [](double d, double tp, double a, double) { return d * a / tp; },
        [](double d, double tp, double a, double) { return d * (a / tp); },
        [](double d, double tp, double a, double) { return d / (tp / a); },
        [](double d, double, double a, double f) { return d * f * a; },
    };
    for (const grouping other : others) {
        // It is enough for a grouping to differ at one of the ramp points. If the t0 values in
        // condition_cases change, this test tells whether they still discriminate.
        bool told_apart = false;
        for (const condition_case& c : condition_cases) {
            if (!c.ramp) continue;
            // Analog time is 0, so the difference t - t0 is simply -t0. The offset is added
            // outside the lambda, as the last operation, just as in ramp().
            told_apart = told_apart || other(-c.t0, time_period, ampl, freq) + off !=
                                           ramp(0.0, c.t0, time_period, ampl, off);
        }
        EXPECT_TRUE(told_apart);
    }
}

// ---- the crossing of freq_quantity'above(0.0) ---------------------------------------

TEST(SawtoothCrossing, CheckStepReadsFreqQuantityAgainstZero) {
    // The step is 1.0 and tau is 0.01. Going from 3 to -1, a straight line reaches zero after 3 /
    // 4 of the step, so 0.75 is proposed; the rising case subtracts 0.0001 * 0.01 and gives
    // 0.749999. Going from 1 to 0 reaches zero at the very end of the step, so the step is
    // accepted but still marked as crossed.
    struct check_case {
        const char* name;
        double accepted, present;  // crossing values: the accepted one, freq_quantity now
        int32_t result;
        double proposal;
        bool crossed;
    } cases[] = {
        {"no sign change", 50.0, 20.0, 1, 0.0, false},
        {"falling: exactly h - x", 3.0, -1.0, 0, 0.75, true},
        {"rising: 0.0001 tau short", -3.0, 1.0, 0, 0.75 - 0.0001 * 0.01, true},
        {"reaching zero within tau of the end", 1.0, 0.0, 1, 0.0, true},
    };
    for (const check_case& c : cases) {
        SCOPED_TRACE(c.name);
        sawtooth_circuit t;
        ASSERT_NE(t.element, nullptr);
        t.node("X1.freq_quantity")->value = c.present;
        t.accepted()[s_crossing] = bits(c.accepted);
        // The crossed bit 0x40 starts out set, so the case without a sign change shows that it
        // gets cleared. The above bit 0x80 and the stray bits 0x15 must survive, even where
        // freq_quantity is now negative.
        t.trial_flags() = 0x80 | 0x40 | 0x15;
        // A marker that a real proposal, being a step length, would not equal. An accepted step
        // must leave it in place.
        double proposal = -1.0;
        int32_t verdict = -1;
        const callback_output out =
            run(t.sim, [&] { verdict = t.record().check_step(&t.record(), 1.0, 0.01, &proposal); });
        EXPECT_EQ(verdict, c.result);
        if (c.result) {
            EXPECT_EQ(proposal, -1.0);
        } else {
            // The tolerance is far below the 1e-6 by which the rising proposal falls short of
            // 0.75, so the two crossing directions stay distinguishable.
            EXPECT_NEAR(proposal, c.proposal, 1e-12);
        }
        EXPECT_EQ(out.calls, Lines{"vhdl_get_analog_node_value(X1.freq_quantity)"});
        // The present value of freq_quantity goes into the trial block; the accepted value, which
        // is the start of the interpolation, is left as it was.
        EXPECT_EQ(t.trial()[s_crossing], bits(c.present));
        EXPECT_EQ(t.accepted()[s_crossing], bits(c.accepted));
        // Only the crossed bit moves.
        EXPECT_EQ(int(t.trial_flags()), 0x80 | 0x15 | (c.crossed ? 0x40 : 0));
    }
}

TEST(SawtoothCrossing, UpdateConditionsTicksTheCrossingThenReportsChangedFlags) {
    // The number of reports is the number of condition words whose trial and accepted values
    // differ: 0,1 against 1,0 differs in both and gives two, while 0,0 against 0,1 gives one.
    struct update_case {
        uint64_t trial_quiescent, trial_before, accepted_quiescent, accepted_before;
        size_t reports;
    } cases[] = {
        {1, 0, 1, 0, 0}, {0, 1, 1, 0, 2},  // into the time domain, before tdelay
        {0, 0, 0, 1, 1},                   // tdelay passed
        {0, 1, 0, 1, 0}, {1, 0, 0, 0, 1},
    };
    for (const update_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.trial_quiescent) + std::to_string(c.trial_before) + " " +
                     std::to_string(c.accepted_quiescent) + std::to_string(c.accepted_before));
        sawtooth_circuit t;
        ASSERT_NE(t.element, nullptr);
        // Elaboration with freq 1000 left the crossing signal at 1, so a negative value forces a
        // change, and the event checked at the end can occur.
        t.trial()[s_crossing] = bits(-2.0);  // freq_quantity went non-positive
        t.trial()[s_quiescent] = c.trial_quiescent;
        t.trial()[s_before_start] = c.trial_before;
        t.accepted()[s_quiescent] = c.accepted_quiescent;
        t.accepted()[s_before_start] = c.accepted_before;
        const callback_output out = run(t.sim, [&] { t.record().update_conditions(&t.record()); });
        // The crossing is handed to the helper before the condition words are compared, and this
        // happens in the cases without a changed condition too.
        Lines expected = {"tickabove_crossing_helper(X1.freq_quantity_attr_above1, -2)"};
        expected.insert(expected.end(), c.reports, "vhdl_set_analog_if_condition_changed()");
        EXPECT_EQ(out.calls, expected);
        sc::Signal* crossing = t.signal("X1.freq_quantity_attr_above1");
        EXPECT_EQ(crossing->record.value, 0u);
        EXPECT_TRUE(crossing->event);
    }
}

// ---- processes, resumed directly ----------------------------------------------------

struct resumed {
    Lines merges;
    Lines reports;
};

// Calls the process through its record and keeps two kinds of kernel call: scheduled transactions
// and assertion reports. The tests play the part of the kernel around it, setting by hand the
// signal values and events a process is to see.
resumed resume(Simulator& sim, sc::Process* p, dig_time now) {
    const callback_output out = run(sim, [&] { p->record.resume(&p->record, now); });
    return {out.only({"vhdl_merge_transaction_list"}), out.only({"vhdl_report_assert"})};
}

TEST(SawtoothProcesses, AssignmentCopiesTheCrossingAndTheAssertionReportsWhileFalse) {
    sawtooth_circuit t;
    ASSERT_NE(t.element, nullptr);
    const std::vector<sc::Process*> p = t.processes();
    ASSERT_EQ(p.size(), 3u);
    sc::Signal* crossing = t.signal("X1.freq_quantity_attr_above1");
    sc::Signal* freq_signal = t.signal("X1.freq_signal");
    for (const uint64_t value : {uint64_t(0), uint64_t(1)}) {
        SCOPED_TRACE(value);
        // Written straight into the record. The process must pass the value on as a transaction
        // for the current time, 77, which means an assignment without delay.
        crossing->record.value = value;
        EXPECT_EQ(resume(t.sim, p[0], 77).merges,
                  Lines{"vhdl_merge_transaction_list(X1.freq_signal, {77, " +
                        std::to_string(value) + "}, 1, 77)"});
        // Set by hand for the assertion process, so that its result does not hang on the
        // transaction the first process has just scheduled.
        freq_signal->record.value = value;
        EXPECT_EQ(resume(t.sim, p[1], 77).reports,
                  value ? Lines{}
                        : Lines{"vhdl_report_assert(\"Error: freq must be greater than 0.\", "
                                "\"sawtoothr\", \"\", \":sawtoothr:behav:\", 11, 3, 1)"});
    }
}

// p1 waits tdelay first, then marks each start into t0 and waits time_period.
TEST(SawtoothProcesses, PeriodMarkerWaitsTdelayThenTimePeriod) {
    sawtooth_circuit t;  // tdelay 0.25 ms, freq 1 kHz
    ASSERT_NE(t.element, nullptr);
    sc::Process* p1 = t.processes().at(2);
    sc::Signal* w161 = t.signal("X1.waitfor_l161");
    // In ticks: 0.25e-3 s * 10^15 and 1e-3 s * 10^15.
    const dig_time start = 250000000000, period = 1000000000000;
    // The first resumption schedules one thing, the end of the tdelay wait. A transaction on t0
    // here would mark a period start too early.
    EXPECT_EQ(resume(t.sim, p1, 0).merges, Lines{"vhdl_merge_transaction_list(X1.waitfor_l161, {" +
                                                 std::to_string(start) + ", 0}, 1, 0)"});
    // The event that ends the wait is raised by hand, since this test drives the process without
    // running the scheduler.
    w161->event = true;
    // The second resumption writes t0 first, as the bits of the current time converted to a real,
    // and then schedules the next wake-up at 250000000000 + 1000000000000 = 1250000000000 ticks.
    EXPECT_EQ(
        resume(t.sim, p1, start).merges,
        (Lines{"vhdl_merge_transaction_list(X1.t0, {" + std::to_string(start) + ", " +
                   std::to_string(bits(vhdl_dig_time_to_double(start))) + "}, 1, " +
                   std::to_string(start) + ")",
               "vhdl_merge_transaction_list(X1.waitfor_l191, {" + std::to_string(start + period) +
                   ", 0}, 1, " + std::to_string(start) + ")"}));
    EXPECT_EQ(p1->state[0], 2u);
}

// ---- the failure report ----------------------------------------------------------------

TEST(SawtoothFailure, NonPositiveFreqIsReportedOnceThroughTheCrossing) {
    // A freq of 1e-300 gives a period of 1e300 s, and that enormous wait must not cause a
    // diagnostic either. For the negative values the tdelay of 1e-3 keeps p1 in its first wait
    // during initialization, so the assertion is the sole source of reports.
    struct freq_case {
        double freq, tdelay;
        size_t reports;
    } cases[] = {
        {50.0, 0.0, 0},     {1e-300, 0.0, 0},
        {0.0, 0.0, 1},     // time_period is infinite: p1 waits for ever
        {-50.0, 1e-3, 1},  // a negative period is first waited for after tdelay
        {-1e-300, 1e-3, 1},
    };
    for (const freq_case& c : cases) {
        SCOPED_TRACE(c.freq);
        generics_of g;
        g.freq = c.freq;
        g.tdelay = c.tdelay;
        sawtooth_circuit t(g);
        ASSERT_NE(t.element, nullptr);
        // Even a freq of zero or below is silent up to this point; the report needs the processes
        // to run.
        EXPECT_TRUE(t.sim.diagnostics.all().empty());
        // The first process copies the crossing value to freq_signal, and the assertion process,
        // which is sensitive to it, reports when it finds it false. The exact count afterwards
        // also catches a second report for the same value.
        t.sim.initialize_processes();
        ASSERT_EQ(t.sim.diagnostics.all().size(), c.reports);
        EXPECT_EQ(t.signal("X1.freq_signal")->record.value, c.reports ? 0u : 1u);
        if (!c.reports) continue;
        const sc::Diagnostic& d = t.sim.diagnostics.all()[0];
        EXPECT_EQ(d.message, "Error: freq must be greater than 0.");
        EXPECT_EQ(d.unit, "sawtoothr");
        EXPECT_EQ(d.model_path, ":sawtoothr:behav:");
        EXPECT_EQ(d.line, 11);
        EXPECT_EQ(d.severity, sc::Severity::Failure);
        EXPECT_TRUE(d.statement);
        EXPECT_EQ(t.sim.trace.lines({"vhdl_report_assert"}),
                  Lines{"vhdl_report_assert(\"Error: freq must be greater than 0.\", "
                        "\"sawtoothr\", \"\", \":sawtoothr:behav:\", 11, 3, 1)"});
    }
}

// ---- declaration tables ------------------------------------------------------------------

struct walked_sawtooth {
    // Declared before walk and summary because both are taken from it. If loading fails they stay
    // empty, so a test must check library.ok() before it relies on them.
    model_library library{model_path("sawtoothr")};
    table_walk walk;
    ams::decl_summary summary{};
    walked_sawtooth() {
        if (!library.ok()) return;
        walk = walk_library(library);
        summary = library.summary();
    }
};

const walked_sawtooth& sawtooth_tables() {
    // Loaded on first use and shared by the table tests. Types and symbols are compared by
    // address, so the walk and the tables have to come from the same loaded library.
    static const walked_sawtooth loaded;
    return loaded;
}

using model_test::join;

TEST(SawtoothTables, WalkFindsNoFaultAndOnlyTheTypesItUses) {
    const walked_sawtooth& w = sawtooth_tables();
    ASSERT_TRUE(w.library.ok()) << w.library.error;
    EXPECT_TRUE(w.walk.faults.empty()) << join(w.walk.faults);
    model_test::expect_sound_declaration_numbers(w.walk);
    const Lines names = w.walk.type_names();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"real", "boolean", "integer", "time", "_internal_time"}));
    // The set above would hide a type listed twice; the count of the plain list does not.
    EXPECT_EQ(names.size(), 5u);
    // val, four generics, six architecture declarations; no attribute declarations.
    EXPECT_EQ(w.walk.symbols.size(), 11u);
    EXPECT_TRUE(w.walk.attributes.empty());
}

TEST(SawtoothTables, InterfaceDeclarationsAndScopes) {
    const walked_sawtooth& w = sawtooth_tables();
    ASSERT_TRUE(w.library.ok()) << w.library.error;
    const ams::decl_summary& s = w.summary;
    ASSERT_EQ(s.interface_count, 5u);
    const char* interface_names[] = {"val", "ampl", "freq", "off", "tdelay"};
    // The first entry only fills the place of the port, which has no default, and is not compared.
    const double defaults[] = {0.0, 326.0, 50.0, 0.0, 0.0};
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE(interface_names[k]);
        const ams::decl_symbol& sym = *s.interface_symbols[k];
        EXPECT_STREQ(sym.name, interface_names[k]);
        EXPECT_EQ(sym.type, w.walk.type_named("real"));
        EXPECT_EQ(sym.numbers.hi, k);  // storage: the port 0, the generics from 1
        if (k == 0) {
            EXPECT_EQ(sym.kind, ams::object_quantity);
            EXPECT_EQ(sym.default_value, nullptr);
            continue;
        }
        EXPECT_EQ(sym.kind, ams::object_generic);
        ASSERT_NE(sym.default_value, nullptr);
        EXPECT_EQ(sym.flags, ams::symbol_has_default);
        EXPECT_EQ(sym.default_value->count_kind.hi, ams::expr_real);
        EXPECT_EQ(sym.default_value->value.real, defaults[k]);
    }
    const ams::decl_interface& f = *s.unit->interface;
    ASSERT_EQ(f.port_count, 1u);
    EXPECT_EQ(f.ports[0]->mode, ams::mode_out);
    EXPECT_EQ(f.generic_count, 4u);
    EXPECT_STREQ(s.unit->name, "sawtoothr");

    // Starts at a value no table can have, so a call that does not fill it in fails the next
    // check.
    int32_t count = -1;
    const ams::decl_order_entry* order = w.library.get_symbols_in_decl_order(&count);
    ASSERT_EQ(count, 5);
    // Both lists must point to the same symbol objects; equal names would not be enough.
    for (int k = 0; k < 5; ++k) EXPECT_EQ(order[k].symbol, s.interface_symbols[k]) << k;

    ASSERT_EQ(s.units_architectures.hi, 1);
    EXPECT_STREQ(s.architectures[0]->name, "behav");
    const ams::decl_block& block = *s.architectures[0]->block;
    EXPECT_EQ(block.further_count, 1u);
    struct declared {
        const char* name;
        uint64_t kind;
        const char* type;
        uint64_t flags;
    } expected[] = {
        {"time_period", ams::object_constant, "real", ams::symbol_has_default},
        {"tcon01", ams::object_constant, "time", ams::symbol_has_default | ams::symbol_implicit},
        {"unit_time", ams::object_constant, "time", ams::symbol_has_default},
        {"freq_quantity", ams::object_quantity, "real", ams::symbol_has_default},
        {"t0", ams::object_signal, "real", ams::symbol_has_default},
        {"freq_signal", ams::object_signal, "boolean", ams::symbol_has_default},
    };
    // Must be fatal, because the loop runs to block.count and indexes expected with it.
    ASSERT_EQ(block.count, std::size(expected));
    for (size_t k = 0; k < block.count; ++k) {
        SCOPED_TRACE(expected[k].name);
        const ams::decl_symbol& sym = *block.declarations[k];
        EXPECT_STREQ(sym.name, expected[k].name);
        EXPECT_EQ(sym.kind, expected[k].kind);
        EXPECT_EQ(sym.type, w.walk.type_named(expected[k].type));
        EXPECT_EQ(sym.flags, expected[k].flags);
        // Numbering goes on from the interface, whose symbols take 0 to 4, so time_period is 5 and
        // freq_signal is 10.
        EXPECT_EQ(sym.numbers.hi, int32_t(5 + k));
        EXPECT_EQ(sym.owner, w.library.get_local_scopes()[1]);
    }
    // unit_time names tcon01, which is time(_internal_time(1.0)).
    const ams::decl_symbol& tcon01 = *block.declarations[1];
    // Follows the default from unit_time through tcon01 and two conversions down to the literal,
    // with a null check before each inner operand is used. Evaluated, unit_time is the one second
    // that ProcessRecords finds among the constants of p1.
    const ams::decl_expr* unit_time = block.declarations[2]->default_value;
    EXPECT_EQ(unit_time->count_kind.hi, ams::expr_name);
    EXPECT_EQ(unit_time->value.pointer, &tcon01);
    const ams::decl_expr* to_time = tcon01.default_value;
    EXPECT_EQ(to_time->count_kind.hi, ams::expr_conversion);
    EXPECT_EQ(to_time->type, w.walk.type_named("time"));
    ASSERT_NE(to_time->operand, nullptr);
    EXPECT_EQ(to_time->operand->type, w.walk.type_named("_internal_time"));
    ASSERT_NE(to_time->operand->operand, nullptr);
    EXPECT_EQ(to_time->operand->operand->count_kind.hi, ams::expr_real);
    EXPECT_EQ(to_time->operand->operand->value.real, 1.0);
    EXPECT_EQ(tcon01.column, 0u);

    // standard only; the entity scope, then behav.
    EXPECT_STREQ(w.library.get_dependencies()[0]->name, "standard");
    // The dependency list ends with a null pointer, as does the scope list below, so these checks
    // also fix the length of both.
    EXPECT_EQ(w.library.get_dependencies()[1], nullptr);
    EXPECT_EQ(w.library.get_local_scopes()[0]->kind_external.lo, ams::scope_entity);
    EXPECT_EQ(w.library.get_local_scopes()[1]->kind_external.lo, ams::scope_local);
    EXPECT_EQ(w.library.get_local_scopes()[2], nullptr);
}

}  // namespace
