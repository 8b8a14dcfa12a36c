// The space-vector modulator svpwm against its contract: what elaboration
// asks of the kernel and in which order (its carrier child included), the
// records it leaves behind, its twelve rows with the angle row's
// derivative-list entries, the six crossings, its eleven processes resumed
// directly (sv_process with its sectors, checked divisions and suspensions;
// sw_process with its dead time, through the kernel's drivers), the two
// failure reports, and its declaration tables.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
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

constexpr double pi = 3.141592653589793;
// Stands in for readings that compare false with everything, zero included, so that tests can tell
// a branch taken on a true comparison from one taken because no comparison held.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The processes in creation order.
enum process_index {
    // The enumerators serve as positions in the list that processes_of returns, so their order
    // must follow the creation calls checked in CreationCallsInOrder. A process inserted in the
    // model shifts the later ones, and process_count must then grow with it, because several tests
    // compare the list's size with it before indexing.
    p_trigger,      // trigger <= sawtooth_val'above(0.99)
    p_freq_signal,  // freq_signal <= freq_quantity'above(0.0)
    p_freq_assert,
    p_v_dc_signal,  // v_dc_signal <= v_dc_temp'above(0.0)
    p_v_dc_assert,
    p_sv,
    p_sw_t1,
    p_sw_t3,
    p_sw_t5,
    p_sw,
    p_break,
    process_count
};

// The state words: the six crossing values, then the word of the flags bytes.
enum state_word { s_freq_quantity, s_sawtooth_val, s_t1, s_t3, s_t5, s_v_dc_temp, s_flags };
// Six crossing values of 8 bytes come first, so the flags start at byte 6 * 8 = 48, which is word
// s_flags. Crossing k has its flags in byte 48 + k: for s_t3, which is 3, that is byte 51.
constexpr int flags_byte = 48;

// sv_process's state block, as 8-byte words.
enum sv_word {
    // Ten words, matching the 80 state bytes in the process's creation call. The first is an
    // integer resume point: 0 means start from the top, 1 to 3 name the place where the process
    // waits for an analog sample. The others hold the bit patterns of doubles.
    sv_point,
    sv_mod_time,
    sv_sector,
    sv_t_period,
    sv_t_zero,
    sv_t_active1,
    sv_t_active2,
    sv_magnitude,
    sv_theta_deg,
    sv_theta
};

// The order is that of the unit's ports v_dc, v_alpha, v_beta and t1 to t6. The names differ from
// the port names, so a test that reads a node by name shows whether the actual or an internal
// quantity was meant.
const std::vector<std::string> actuals = {"vdc", "valpha", "vbeta", "g1", "g2",
                                          "g3",  "g4",     "g5",    "g6"};

// Seventeen significant digits bring a double back unchanged when the text is parsed. Tests
// compare generics by bit pattern, such as bits(freq) in the parameter block, so a shorter format
// could break them for some values.
std::string text(double v) { return fmt::format("{:.17g}", v); }

// Both values differ from the defaults that the declaration tables give, 1000.0 and 1e-7. A
// generic that did not reach the model would therefore show up as a wrong constant.
struct svpwm_generics {
    double freq = 2000.0;
    double dead_time = 3e-7;
};

// One svpwm X1 between the top-level quantities vdc, valpha, vbeta and g1..g6;
// with sources, Q elements give the three inputs their equations.
struct svpwm_circuit {
    // Owns the simulator, and with it everything the accessors below point into. Pointers taken
    // from one circuit must not outlive it, which is why the tests build the circuit as a local
    // and read it in the same scope.
    Simulator sim;
    sc::Instance* element = nullptr;

    // The trace has to be on before add_instance, since elaboration happens inside that call and
    // its kernel calls are compared later. The constructor does not stop when the instance is not
    // found. It leaves element null, so a test asserts on element before it uses the accessors.
    explicit svpwm_circuit(const svpwm_generics& g = {}) {
        sim.trace.enabled = true;
        sim.add_instance("X1", "stdparts.svpwm", "", actuals,
                         {{"freq", text(g.freq)}, {"dead_time", text(g.dead_time)}});
        element = sim.circuit.find_instance("X1");
    }
    // Call this before finalize, as the tests do. The model's twelve rows do not fix vdc, valpha
    // and vbeta, so a test that loads the system needs these sources to give the three inputs
    // their equations.
    void add_sources(double v_dc, double v_alpha, double v_beta) {
        sim.add_quantity_source("Qdc", sim.quantity("vdc"), v_dc);
        sim.add_quantity_source("Qa", sim.quantity("valpha"), v_alpha);
        sim.add_quantity_source("Qb", sim.quantity("vbeta"), v_beta);
    }
    analog_instance& record() { return element->record; }
    sc::Node* node(const std::string& name) { return sim.circuit.find_node(name); }
    sc::Signal* signal(const std::string& name) { return sim.circuit.find_signal(name); }
    uint64_t* trial() { return element->state_trial.data(); }
    uint64_t* accepted() { return element->state_accepted.data(); }
    // The flags are single bytes inside a block of 64-bit words, so the base is cast to bytes
    // before the offset is added. Adding 48 to the word pointer would land 384 bytes further on,
    // outside the seven-word block.
    uint8_t* trial_flags() { return reinterpret_cast<uint8_t*>(trial()) + flags_byte; }
    uint8_t* accepted_flags() { return reinterpret_cast<uint8_t*>(accepted()) + flags_byte; }
    std::vector<sc::Process*> processes() { return processes_of(sim, "X1"); }
    // The list is collected again on each call and .at throws for a position past its end, so a
    // process that was not created fails the test instead of being read out of bounds.
    sc::Process* process(process_index k) { return processes().at(size_t(k)); }
    // An entry of rows is an opaque handle to a node, and the node's index is the position of its
    // equation in the residual vector and the matrix. The rows are requested during finalize, so
    // before that call .at has nothing to return and throws.
    int row_index(size_t k) const {
        return reinterpret_cast<sc::Node*>(element->rows.at(k))->index;
    }
    // Reads what the last load_system left, so that call has to come first, with eval_residual
    // among its flags. k counts from 0, while comments and messages in the tests count rows from
    // 1.
    double residual(size_t k) const { return sim.residual().at(size_t(row_index(k))); }
};

// Constants and parameter words hold node and signal handles next to doubles in one array of
// 64-bit words. Turning the expected pointers into words lets a test compare the whole array at
// once.
uint64_t handle_word(const void* p) { return reinterpret_cast<uint64_t>(p); }

// ---- elaboration ------------------------------------------------------------------

TEST(SvpwmElaboration, CreationCallsInOrder) {
    svpwm_circuit t;
    ASSERT_NE(t.element, nullptr);
    // The first argument of vhdl_new_signal is 1 for the boolean signals and 2 for the real ones,
    // the same split that the signal table in the next but one test checks as discrete and real.
    // The list has to be complete and in order, because it is compared as a whole at the end.
    Lines expected = {"vhdl_new_node(null, \"sawtooth_val\", 1)",
                      "vhdl_new_signal(1, \"trigger\")",
                      "vhdl_new_signal(2, \"t1_intern\")",
                      "vhdl_new_signal(2, \"t3_intern\")",
                      "vhdl_new_signal(2, \"t5_intern\")",
                      "vhdl_new_signal(1, \"sw_t1\")",
                      "vhdl_new_signal(1, \"sw_t3\")",
                      "vhdl_new_signal(1, \"sw_t5\")"};
    for (int k = 1; k <= 6; ++k)
        expected.push_back(fmt::format("vhdl_new_signal(2, \"t{}_out_s\")", k));
    // These three quantities have a declared start value, so the call that sets it follows
    // directly on their creation. The carrier and angle_temp are created without such a call.
    for (const char* q : {"t1_intern_q", "t3_intern_q", "t5_intern_q"}) {
        expected.push_back(fmt::format("vhdl_new_node(null, \"{}\", 1)", q));
        expected.push_back(fmt::format("vhdl_set_analog_node_value(X1.{}, 0)", q));
    }
    const Lines middle = {
        "vhdl_new_node(null, \"freq_quantity\", 1)",
        "vhdl_set_analog_node_value(X1.freq_quantity, 2000)",
        "vhdl_new_node(null, \"v_dc_temp\", 1)",
        "vhdl_set_analog_node_value(X1.v_dc_temp, 1)",
        "vhdl_new_signal(2, \"n\")",
        "vhdl_new_signal(2, \"angle\")",
        "vhdl_new_node(null, \"angle_temp\", 1)",
        "vhdl_new_signal(1, \"freq_signal\")",
        "vhdl_new_signal(1, \"v_dc_signal\")",
    };
    expected.insert(expected.end(), middle.begin(), middle.end());
    // This is the order in which the crossings are set up, read and ticked, with the carrier
    // first. The state words follow another order, freq_quantity first and v_dc_temp last, so code
    // that handles both must map by name and not by position.
    const char* const crossed[] = {"sawtooth_val", "freq_quantity", "v_dc_temp",
                                   "t1_intern_q",  "t3_intern_q",   "t5_intern_q"};
    for (const char* q : crossed) {
        expected.push_back(fmt::format("vhdl_new_signal(1, \"{}_attr_above1\")", q));
        expected.push_back(fmt::format("vhdl_add_new_driver_to_signal(X1.{}_attr_above1)", q));
    }
    // One concurrent assignment: a process with one input signal, one driver and no constant or
    // state bytes. It drives the target and is woken by the source, and the driver is registered
    // before the sensitivity.
    auto assignment = [&](const std::string& source, const std::string& target) {
        expected.push_back("vhdl_new_process_instance(1, 1, 0, 0)");
        expected.push_back("vhdl_add_new_driver_to_signal(X1." + target + ")");
        expected.push_back("vhdl_add_instance_to_signal(X1." + source + ")");
    };
    // A concurrent assertion reads one signal and drives nothing, so its creation call asks for
    // one input and no drivers, and no driver call follows.
    auto assertion = [&](const std::string& signal) {
        expected.push_back("vhdl_new_process_instance(1, 0, 0, 0)");
        expected.push_back("vhdl_add_instance_to_signal(X1." + signal + ")");
    };
    assignment("sawtooth_val_attr_above1", "trigger");
    assignment("freq_quantity_attr_above1", "freq_signal");
    assertion("freq_signal");
    assignment("v_dc_temp_attr_above1", "v_dc_signal");
    assertion("v_dc_signal");
    // The child is requested in the middle of the process list, after the two assertions and
    // before sv_process. The processes created later must still appear when this request fails,
    // which the missing-carrier test depends on.
    expected.push_back(
        "vhdl_add_child_device(\"stdparts.sawtoothr\", \"behav\", \"sawtoothr1\", 1 ports, "
        "4 generics)");
    // No inputs, five drivers, 32 bytes of constants and 80 bytes of state. That is 4 constant
    // words (freq and three node handles) and the 10 words of sv_word. ProcessRecords checks the
    // contents of both blocks.
    expected.push_back("vhdl_new_process_instance(0, 5, 32, 80)");
    for (const char* s : {"angle", "n", "t1_intern", "t3_intern", "t5_intern"}) {
        expected.push_back(fmt::format("vhdl_add_new_driver_to_signal(X1.{})", s));
    }
    expected.push_back("vhdl_add_instance_to_signal(X1.trigger)");
    assignment("t1_intern_q_attr_above1", "sw_t1");
    assignment("t3_intern_q_attr_above1", "sw_t3");
    assignment("t5_intern_q_attr_above1", "sw_t5");
    // Six drivers, 40 constant bytes for five words (the dead time and four node handles) and a
    // state of 4 bytes. The state holds just the resume point, and the kernel side keeps it in one
    // whole 8-byte word.
    expected.push_back("vhdl_new_process_instance(0, 6, 40, 4)");
    for (int k = 1; k <= 6; ++k) {
        expected.push_back(fmt::format("vhdl_add_new_driver_to_signal(X1.t{}_out_s)", k));
    }
    for (const char* s : {"sw_t1", "sw_t3", "sw_t5"}) {
        expected.push_back(fmt::format("vhdl_add_instance_to_signal(X1.{})", s));
    }
    // The break process has no inputs, drivers, constants or state. It is merely sensitive to
    // thirteen signals. The signals n and angle are missing from the list, so a change of either
    // does not wake it.
    expected.push_back("vhdl_new_process_instance(0, 0, 0, 0)");
    for (const char* s :
         {"trigger", "sw_t1", "sw_t3", "sw_t5", "t1_intern", "t3_intern", "t5_intern", "t1_out_s",
          "t2_out_s", "t3_out_s", "t4_out_s", "t5_out_s", "t6_out_s"}) {
        expected.push_back(fmt::format("vhdl_add_instance_to_signal(X1.{})", s));
    }
    // Sixteen nodes, 128 bytes of parameters (16 words), 56 bytes of state (six crossing values
    // and the flags word) and no descriptor. A change of any of these sizes also changes the lists
    // in InstanceRecordParametersAndInitialState.
    expected.push_back("vhdl_new_analog_instance(16, 128, 56, null)");
    // The initial crossing values, in the order of the six set-ups; a
    // crossing against the carrier reads the carrier first.
    for (const char* q : {"sawtooth_val", "freq_quantity", "v_dc_temp"}) {
        expected.push_back(fmt::format("vhdl_get_analog_node_value(X1.{})", q));
    }
    for (const char* q : {"t1_intern_q", "t3_intern_q", "t5_intern_q"}) {
        expected.push_back("vhdl_get_analog_node_value(X1.sawtooth_val)");
        expected.push_back(fmt::format("vhdl_get_analog_node_value(X1.{})", q));
    }
    EXPECT_EQ(calls_of(t.sim, "X1"), expected);
    // Nothing is checked at elaboration; no terminals, so no ground node.
    EXPECT_TRUE(t.sim.diagnostics.all().empty());
}

// The carrier child: a sawtoothr named sawtoothr1 of stdparts, architecture
// behav, driving sawtooth_val, with ampl 1.0, the unit's freq, off 0.0 and
// tdelay 0.0 (read back from the child's own parameter block).
TEST(SvpwmElaboration, CarrierChildGetsItsPortAndGenerics) {
    // Two frequencies are tried so that a constant passed in place of the unit's generic fails for
    // at least one of them.
    for (const double freq : {2000.0, 1e4}) {
        SCOPED_TRACE(freq);
        svpwm_generics g;
        g.freq = freq;
        svpwm_circuit t(g);
        ASSERT_NE(t.element, nullptr);
        const sc::Context* child = nullptr;
        // The child's library, unit and architecture are kept in its context, which is found by
        // its hierarchical path. The instance that holds its nodes and parameters is looked up
        // separately below.
        for (const sc::Context& c : t.sim.circuit.contexts) {
            if (c.path == "X1.sawtoothr1") child = &c;
        }
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(child->unit, "sawtoothr");
        EXPECT_EQ(child->design_library, "stdparts");
        EXPECT_EQ(child->architecture, "behav");
        sc::Instance* carrier = t.sim.circuit.find_instance("X1.sawtoothr1");
        ASSERT_NE(carrier, nullptr);
        ASSERT_EQ(carrier->nodes.size(), 2u);
        EXPECT_EQ(carrier->nodes[1], reinterpret_cast<vhdl_node>(t.node("X1.sawtooth_val")));
        ASSERT_GE(carrier->params.size(), 4u);
        // Compares just the first four words, because the child may keep further parameters after
        // its generics. The comparison is by bit pattern, so a frequency that was rounded on its
        // way down would fail.
        EXPECT_EQ(std::vector<uint64_t>(carrier->params.begin(), carrier->params.begin() + 4),
                  (std::vector<uint64_t>{bits(1.0), bits(freq), bits(0.0), bits(0.0)}));
    }
}

TEST(SvpwmElaboration, SignalsTheirValuesDriversAndSensitivity) {
    svpwm_circuit t;
    ASSERT_NE(t.element, nullptr);
    const std::vector<sc::Process*> p = t.processes();
    ASSERT_EQ(p.size(), size_t(process_count));
    // The value found in real signals that have no default in the declaration table: t1_out_s to
    // t6_out_s, n and angle. Signals with a declared start value show that value instead.
    const uint64_t unset = bits(-1.7e308);
    struct expected_signal {
        const char* name;
        int kind;
        uint64_t value, value_copy;
        // The test looks up the driver handle in the owning process's table at driver_slot. This
        // proves that process and signal share one driver, and it fixes the slot numbers that the
        // process body relies on: t1_intern, for example, is slot 2 of sv_process.
        int driver_process;  // whose drivers table holds the signal's one driver; -1: none
        int driver_slot;
        std::vector<int> woken;
    } cases[] = {
        {"X1.trigger", signal_kind_discrete, 1, 1, p_trigger, 0, {p_sv, p_break}},
        {"X1.t1_intern", signal_kind_real, bits(0.0), bits(0.0), p_sv, 2, {p_break}},
        {"X1.t3_intern", signal_kind_real, bits(0.0), bits(0.0), p_sv, 3, {p_break}},
        {"X1.t5_intern", signal_kind_real, bits(0.0), bits(0.0), p_sv, 4, {p_break}},
        {"X1.sw_t1", signal_kind_discrete, 0, 0, p_sw_t1, 0, {p_sw, p_break}},
        {"X1.sw_t3", signal_kind_discrete, 0, 0, p_sw_t3, 0, {p_sw, p_break}},
        {"X1.sw_t5", signal_kind_discrete, 0, 0, p_sw_t5, 0, {p_sw, p_break}},
        {"X1.t1_out_s", signal_kind_real, unset, unset, p_sw, 0, {p_break}},
        {"X1.t2_out_s", signal_kind_real, unset, unset, p_sw, 1, {p_break}},
        {"X1.t3_out_s", signal_kind_real, unset, unset, p_sw, 2, {p_break}},
        {"X1.t4_out_s", signal_kind_real, unset, unset, p_sw, 3, {p_break}},
        {"X1.t5_out_s", signal_kind_real, unset, unset, p_sw, 4, {p_break}},
        {"X1.t6_out_s", signal_kind_real, unset, unset, p_sw, 5, {p_break}},
        {"X1.n", signal_kind_real, unset, unset, p_sv, 1, {}},
        {"X1.angle", signal_kind_real, unset, unset, p_sv, 0, {}},
        {"X1.freq_signal", signal_kind_discrete, 1, 1, p_freq_signal, 0, {p_freq_assert}},
        {"X1.v_dc_signal", signal_kind_discrete, 1, 1, p_v_dc_signal, 0, {p_v_dc_assert}},
        // A crossing signal takes its initial truth value; its copy stays false.
        // The carrier starts at 0.0, below 0.99, and so do the levels (0.0 is not above 0.0).
        {"X1.sawtooth_val_attr_above1", signal_kind_discrete, 0, 0, -1, 0, {p_trigger}},
        {"X1.freq_quantity_attr_above1", signal_kind_discrete, 1, 0, -1, 0, {p_freq_signal}},
        {"X1.v_dc_temp_attr_above1", signal_kind_discrete, 1, 0, -1, 0, {p_v_dc_signal}},
        {"X1.t1_intern_q_attr_above1", signal_kind_discrete, 0, 0, -1, 0, {p_sw_t1}},
        {"X1.t3_intern_q_attr_above1", signal_kind_discrete, 0, 0, -1, 0, {p_sw_t3}},
        {"X1.t5_intern_q_attr_above1", signal_kind_discrete, 0, 0, -1, 0, {p_sw_t5}},
    };
    // The prefix X1. also matches the signals of the carrier child, so names under X1.sawtoothr1.
    // are left out. Comparing the count with the table makes a signal that was added to the model
    // without a row here fail the test.
    size_t own_signals = 0;
    for (const sc::Signal& s : t.sim.circuit.signals) {
        own_signals += s.name.rfind("X1.", 0) == 0 && s.name.rfind("X1.sawtoothr1.", 0) != 0;
    }
    EXPECT_EQ(own_signals, std::size(cases));
    for (const expected_signal& c : cases) {
        SCOPED_TRACE(c.name);
        sc::Signal* s = t.signal(c.name);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->kind, c.kind);
        EXPECT_EQ(s->record.value, c.value);
        EXPECT_EQ(s->record.value_copy, c.value_copy);
        EXPECT_EQ(s->record.initialized, 1);
        ASSERT_EQ(s->drivers.size(), 1u);
        EXPECT_EQ(woken_by(*s, p), c.woken);
        // The six crossing signals each have a driver that no process owns, because the analog
        // side changes them through their crossings. For them the test stops at the driver count.
        if (c.driver_process >= 0) {
            EXPECT_EQ(p[size_t(c.driver_process)]->drivers.at(size_t(c.driver_slot)),
                      driver_handle(*s, 0));
        }
    }
}

TEST(SvpwmElaboration, ProcessRecords) {
    svpwm_circuit t;
    ASSERT_NE(t.element, nullptr);
    const std::vector<sc::Process*> p = t.processes();
    ASSERT_EQ(p.size(), size_t(process_count));
    // Inputs are compared as pointers to the signal records, drivers as handles and nodes as
    // words, so these three helpers produce the form that the matching table of a process holds.
    auto sig = [&](const std::string& name) { return &t.signal("X1." + name)->record; };
    auto drv = [&](const std::string& name) { return driver_handle(*t.signal("X1." + name), 0); };
    auto node = [&](const std::string& name) { return handle_word(t.node(name)); };
    struct expected_process {
        process_index index;
        // Inputs and sensitivity are separate things. sv_process and sw_process have no inputs
        // here although signals wake them, and the signals that wake a process are checked in the
        // signal table instead.
        std::vector<signal_record*> inputs;
        std::vector<vhdl_driver> drivers;
        // Doubles appear as bit patterns, nodes as handle words and the dead time as an integer
        // count of femtoseconds: 3e-7 s is 300,000,000 fs. The order is the one in which the
        // process body indexes the block.
        std::vector<uint64_t> consts;
        size_t state_words;
    } cases[] = {
        {p_trigger, {sig("sawtooth_val_attr_above1")}, {drv("trigger")}, {}, 0},
        {p_freq_signal, {sig("freq_quantity_attr_above1")}, {drv("freq_signal")}, {}, 0},
        {p_freq_assert, {sig("freq_signal")}, {}, {}, 0},
        {p_v_dc_signal, {sig("v_dc_temp_attr_above1")}, {drv("v_dc_signal")}, {}, 0},
        {p_v_dc_assert, {sig("v_dc_signal")}, {}, {}, 0},
        {p_sv,
         {},
         {drv("angle"), drv("n"), drv("t1_intern"), drv("t3_intern"), drv("t5_intern")},
         {bits(2000.0), node("valpha"), node("vbeta"), node("X1.v_dc_temp")},
         10},
        {p_sw_t1, {sig("t1_intern_q_attr_above1")}, {drv("sw_t1")}, {}, 0},
        {p_sw_t3, {sig("t3_intern_q_attr_above1")}, {drv("sw_t3")}, {}, 0},
        {p_sw_t5, {sig("t5_intern_q_attr_above1")}, {drv("sw_t5")}, {}, 0},
        // dead_time 0.3 us in femtoseconds, the carrier, the three levels
        {p_sw,
         {},
         {drv("t1_out_s"), drv("t2_out_s"), drv("t3_out_s"), drv("t4_out_s"), drv("t5_out_s"),
          drv("t6_out_s")},
         {300000000, node("X1.sawtooth_val"), node("X1.t1_intern_q"), node("X1.t3_intern_q"),
          node("X1.t5_intern_q")},
         1},
        {p_break, {}, {}, {}, 0},
    };
    for (const expected_process& c : cases) {
        SCOPED_TRACE(int(c.index));
        const sc::Process& q = *p[size_t(c.index)];
        EXPECT_NE(q.record.resume, nullptr);
        EXPECT_EQ(q.inputs, c.inputs);
        EXPECT_EQ(q.drivers, c.drivers);
        // Blocks of size 0 (see the creation calls) are the kernel's business.
        if (!c.consts.empty()) {
            EXPECT_EQ(q.consts, c.consts);
        }
        if (c.state_words) {
            // State blocks start zeroed, and resume point 0 means that the first activation runs
            // from the top.
            EXPECT_EQ(q.state, std::vector<uint64_t>(c.state_words, 0));
        }
    }
}

TEST(SvpwmElaboration, InstanceRecordParametersAndInitialState) {
    svpwm_circuit t;
    ASSERT_NE(t.element, nullptr);
    const analog_instance& r = t.record();
    // The unit supplies five analog callbacks. The branch-value entries, the two reserved slots
    // and the descriptor stay null, and the null descriptor agrees with the last argument of the
    // creation call.
    EXPECT_NE(r.setup_jacobian, nullptr);
    EXPECT_NE(r.evaluate, nullptr);
    EXPECT_NE(r.check_step, nullptr);
    EXPECT_NE(r.update_conditions, nullptr);
    EXPECT_NE(r.evaluate_small_signal, nullptr);
    EXPECT_EQ(r.branch_value, nullptr);
    EXPECT_EQ(r.branch_value_complex, nullptr);
    EXPECT_EQ(r.reserved_slot_6, nullptr);
    EXPECT_EQ(r.reserved_slot_9, nullptr);
    EXPECT_EQ(r.descriptor, nullptr);

    // The nodes are sorted by their names inside the unit, with the actuals put in place of the
    // ports. So g1, which is port t1, comes before t1_intern_q, and vdc, which is v_dc, comes
    // before v_dc_temp. Callbacks address nodes by this position, so a new quantity shifts those
    // after it.
    const Lines node_names = {"X1.angle_temp",
                              "X1.freq_quantity",
                              "X1.sawtooth_val",
                              "g1",
                              "X1.t1_intern_q",
                              "g2",
                              "g3",
                              "X1.t3_intern_q",
                              "g4",
                              "g5",
                              "X1.t5_intern_q",
                              "g6",
                              "valpha",
                              "vbeta",
                              "vdc",
                              "X1.v_dc_temp"};
    ASSERT_EQ(t.element->nodes.size(), node_names.size());
    for (size_t k = 0; k < node_names.size(); ++k) {
        EXPECT_EQ(reinterpret_cast<sc::Node*>(r.nodes[k])->name(), node_names[k]) << k;
    }
    // Node values set at elaboration; the carrier and the angle get none.
    EXPECT_EQ(t.node("X1.freq_quantity")->value, 2000.0);
    EXPECT_EQ(t.node("X1.v_dc_temp")->value, 1.0);
    for (const char* q : {"X1.t1_intern_q", "X1.t3_intern_q", "X1.t5_intern_q", "X1.sawtooth_val",
                          "X1.angle_temp"}) {
        EXPECT_EQ(t.node(q)->value, 0.0) << q;
    }

    // Signals are stored in the parameter block as pointers to their records, which is the form
    // this helper returns.
    auto sig = [&](const std::string& name) {
        return handle_word(&t.signal("X1." + name)->record);
    };
    // The generic freq comes first, then the signal handles sorted by name, sixteen words in all
    // and so the 128 bytes of the creation call. dead_time is absent: the analog part does not use
    // it, and sw_process has it among its own constants.
    const std::vector<uint64_t> params = {
        bits(2000.0),
        sig("freq_quantity_attr_above1"),
        sig("sawtooth_val_attr_above1"),
        sig("t1_intern"),
        sig("t1_intern_q_attr_above1"),
        sig("t1_out_s"),
        sig("t2_out_s"),
        sig("t3_intern"),
        sig("t3_intern_q_attr_above1"),
        sig("t3_out_s"),
        sig("t4_out_s"),
        sig("t5_intern"),
        sig("t5_intern_q_attr_above1"),
        sig("t5_out_s"),
        sig("t6_out_s"),
        sig("v_dc_temp_attr_above1"),
    };
    EXPECT_EQ(assembly_test::param_words(*t.element), params);
    ASSERT_EQ(t.element->state_trial.size(), 7u);
    ASSERT_EQ(t.element->state_accepted.size(), 7u);
}

// The six initial crossing values in both blocks; only the trial flags get the
// above bits, and freq_quantity's follows the sign of freq.
TEST(SvpwmElaboration, InitialCrossingValuesAndFlags) {
    // Zero is tried besides both signs because the comparison is strict: freq 0.0 is not above
    // 0.0, so its flag and its signal stay false, just as for -5.0.
    for (const double freq : {2000.0, 0.0, -5.0}) {
        SCOPED_TRACE(freq);
        svpwm_generics g;
        g.freq = freq;
        svpwm_circuit t(g);
        ASSERT_NE(t.element, nullptr);
        // In state-word order: freq minus 0.0, the carrier minus 0.99, three levels minus the
        // carrier, and v_dc_temp minus 0.0. With all start values in place the level words are 0.0
        // - 0.0, which is not above zero.
        const std::vector<uint64_t> values = {bits(freq), bits(0.0 - 0.99), bits(0.0),
                                              bits(0.0),  bits(0.0),        bits(1.0)};
        for (size_t k = 0; k < values.size(); ++k) {
            EXPECT_EQ(t.trial()[k], values[k]) << k;
            EXPECT_EQ(t.accepted()[k], values[k]) << k;
        }
        // 0x80 is the bit that says the crossing value lies above zero. At the start it can be set
        // for freq_quantity and v_dc_temp, in the trial block alone; the accepted flags stay zero.
        const int freq_above = freq > 0.0 ? 0x80 : 0;
        const std::vector<int> trial_flags = {freq_above, 0, 0, 0, 0, 0x80};
        for (size_t k = 0; k < trial_flags.size(); ++k) {
            EXPECT_EQ(int(t.trial_flags()[k]), trial_flags[k]) << k;
            EXPECT_EQ(int(t.accepted_flags()[k]), 0) << k;
        }
        EXPECT_EQ(t.signal("X1.freq_quantity_attr_above1")->record.value, freq > 0.0 ? 1u : 0u);
    }
}

TEST(SvpwmElaboration, EntryAcceptsOnlyItsInterface) {
    Simulator sim;
    sc::ModelLibrary& lib = sim.libraries.find_path("stdparts.svpwm");
    // The entry point is called directly here and gets no simulator among its arguments, so the
    // simulator has to be made the active one first, and it stays so until the scope ends.
    Simulator::Activation on(sim);
    std::vector<void*> handles;
    for (const std::string& a : actuals) handles.push_back(sim.quantity(a));
    // A tenth handle backs the case with ten ports, so that the handle and kind arrays are as long
    // as the count that is passed.
    handles.push_back(sim.quantity("extra"));
    // 1 marks an input and 3 an output. The two arrays below change a single place each: v_beta
    // becomes an output in one, t6 an input in the other.
    const int32_t kinds[] = {1, 1, 1, 3, 3, 3, 3, 3, 3, 3};
    const int32_t beta_out[] = {1, 1, 3, 3, 3, 3, 3, 3, 3};
    const int32_t t6_in[] = {1, 1, 1, 3, 3, 3, 3, 3, 1};
    struct entry_case {
        const char* name;
        const char* architecture;
        int32_t count;
        const int32_t* kinds;
        // Tells whether the entry hands out its port names. It does so once count and directions
        // match, whatever the architecture. A mismatch in the interface leaves the pointer null
        // and reports nothing.
        bool names_set;
        size_t reports;
    } cases[] = {
        {"eight ports", "", 8, kinds, false, 0},
        {"ten ports", "", 10, kinds, false, 0},
        {"v_beta given as an output", "", 9, beta_out, false, 0},
        {"t6 given as an input", "", 9, t6_in, false, 0},
        {"no architecture name", nullptr, 9, kinds, true, 0},
        {"an architecture it lacks", "equiv", 9, kinds, true, 1},
        {"a prefix of behav", "beha", 9, kinds, true, 1},
    };
    for (const entry_case& c : cases) {
        SCOPED_TRACE(c.name);
        sim.diagnostics.clear();
        const size_t processes_before = sim.circuit.processes.size();
        const char* const* names = nullptr;
        // The call returns 0 in all seven cases, so the result does not tell a refusal apart. What
        // differs is whether the names were set and whether a diagnostic was raised, and those are
        // checked below.
        EXPECT_EQ(lib.elaborate()(nullptr, c.architecture, handles.data(), c.count, c.kinds, &names,
                                  0, nullptr, nullptr, nullptr),
                  0);
        EXPECT_EQ(sim.circuit.processes.size(), processes_before);  // nothing was built
        if (!c.names_set) {
            EXPECT_EQ(names, nullptr);
        } else {
            ASSERT_NE(names, nullptr);
            const char* const ports[] = {"v_dc", "v_alpha", "v_beta", "t1", "t2",
                                         "t3",   "t4",      "t5",     "t6"};
            for (size_t k = 0; k < std::size(ports); ++k) EXPECT_STREQ(names[k], ports[k]);
            // The list of names ends with a null entry, which lets a caller walk it without
            // knowing the number of ports.
            EXPECT_EQ(names[std::size(ports)], nullptr);
        }
        ASSERT_EQ(sim.diagnostics.all().size(), c.reports);
        if (c.reports) {
            const sc::Diagnostic& d = sim.diagnostics.all()[0];
            // The architecture name must match as a whole: beha, a prefix of behav, is turned down
            // like any unknown name. A null name raises no report either, but builds nothing, so
            // it serves to ask for the port names.
            EXPECT_EQ(d.message, "request for non-existent architecture");
            EXPECT_EQ(d.unit, "svpwm");
            EXPECT_EQ(d.severity, sc::Severity::Error);
            EXPECT_FALSE(d.statement);
        }
    }
}

// Without its carrier the unit still builds everything, then refuses.
TEST(SvpwmElaboration, MissingCarrierCompletesTheElaborationAndRefuses) {
    // The process id in the name keeps test runs that go on at the same time from sharing, and at
    // the end removing, one another's directory.
    const std::filesystem::path empty =
        std::filesystem::temp_directory_path() / fmt::format("svpwm_no_carrier_{}", getpid());
    std::filesystem::create_directories(empty);
    Simulator sim;
    sim.trace.enabled = true;
    // The models are mapped under another library name, so svpwm itself is found, while stdparts,
    // where the unit looks for its carrier, points at the empty directory. Mapping both to the
    // empty one would fail before elaboration began.
    sim.libraries.map("gridparts", AMS_MODEL_DIR);
    sim.libraries.map("stdparts", empty.string());
    try {
        sim.add_instance("X1", "gridparts.svpwm", "", actuals);
        ADD_FAILURE() << "elaboration without a carrier was accepted";
    } catch (const sc::Error& e) {
        // The message has to name the child's path, since that is what tells a user which part
        // could not be built.
        EXPECT_NE(std::string(e.what()).find("X1.sawtoothr1"), std::string::npos) << e.what();
    }
    // The carrier is requested after the fifth process, yet all eleven must exist. That shows that
    // the failed request did not cut the elaboration short, and the error came after the unit had
    // finished.
    EXPECT_EQ(processes_of(sim, "X1").size(), size_t(process_count));
    sc::Instance* in = sim.circuit.find_instance("X1");
    ASSERT_NE(in, nullptr);
    EXPECT_NE(in->record.evaluate, nullptr);
    const Lines calls = calls_of(sim, "X1");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "vhdl_get_analog_node_value(X1.t5_intern_q)");  // the last set-up
    std::filesystem::remove_all(empty);
}

// ---- equations -----------------------------------------------------------------------

TEST(SvpwmEquations, TwelveRowsAndTheirEntries) {
    svpwm_circuit t;
    ASSERT_NE(t.element, nullptr);
    t.add_sources(1.0, 0.5, 0.0);
    // Drops the calls recorded during elaboration, so that what remains is the set-up of the rows,
    // which happens inside finalize.
    t.sim.trace.clear();
    t.sim.finalize();
    const sc::Instance& in = *t.element;
    ASSERT_EQ(in.rows.size(), 12u);
    auto row = [&](size_t k) { return reinterpret_cast<sc::Node*>(in.rows[k])->name(); };
    // Text of one declared matrix entry. A constant entry is declared with its value and is not
    // written again. A variable one is declared with 0 and has to be updated whenever the matrix
    // is loaded.
    auto entry = [&](size_t k, const std::string& column, bool constant, const char* value) {
        return fmt::format("vhdl_setup_jacobian_contribution(0, {}, {}, {}, {})", row(k), column,
                           constant ? 1 : 0, value);
    };
    // Row 1 is v_dc_temp - vdc, row 2 is freq_quantity - freq and row 3 is angle_temp minus the
    // angle of (valpha, vbeta). Since freq is a constant, row 2 has one entry. The angle is not
    // linear in its inputs, so its two entries are the variable ones.
    Lines expected = {"get_equation_node()",
                      entry(0, "X1.v_dc_temp", true, "1"),
                      entry(0, "vdc", true, "-1"),
                      "get_equation_node()",
                      entry(1, "X1.freq_quantity", true, "1"),
                      "get_equation_node()",
                      entry(2, "X1.angle_temp", true, "1"),
                      entry(2, "valpha", false, "0"),
                      entry(2, "vbeta", false, "0")};
    const char* const copies[] = {
        "X1.t1_intern_q", "X1.t3_intern_q", "X1.t5_intern_q", "g1", "g2", "g3", "g4", "g5", "g6"};
    // Rows 4 to 12 each set one quantity equal to a signal. A signal is not an unknown of the
    // analog system, so the sole entry is the constant 1 of the quantity itself.
    for (size_t k = 0; k < std::size(copies); ++k) {
        expected.push_back("get_equation_node()");
        expected.push_back(entry(3 + k, copies[k], true, "1"));
    }
    EXPECT_EQ(output_of(t.sim.trace, "X1")
                  .only({"get_equation_node", "vhdl_setup_jacobian_contribution"}),
              expected);
    // The count adds up from the rows above: 2 + 1 + 3 entries for the first three rows and 9 for
    // the copies, 15 in all, of which the two of the angle row are variable.
    EXPECT_EQ(in.declared.size(), 15u);
    EXPECT_EQ(in.n_variable, 2u);
}

// Rows 1, 2 and 4 to 12 at placed values, bit for bit.
TEST(SvpwmEquations, CopyRowsFollowTheirQuantitiesAndSignals) {
    svpwm_circuit t;
    ASSERT_NE(t.element, nullptr);
    t.add_sources(400.0, 0.5, 0.0);
    // The values are chosen off the solution, so that no copy row has a zero residual. A row that
    // was left out or attached to the wrong quantity then cannot pass by chance.
    const std::vector<std::pair<std::string, double>> placed = {
        {"vdc", 400.0},
        {"X1.v_dc_temp", 399.0},
        {"X1.freq_quantity", 1999.5},
        {"X1.t1_intern_q", 0.25},
        {"X1.t3_intern_q", 0.5},
        {"X1.t5_intern_q", 0.75},
        {"g1", 1.0},
        {"g2", 0.0},
        {"g3", 0.125},
        {"g4", -3.0},
        {"g5", 7.0},
        {"g6", 0.5},
    };
    for (const auto& [name, value] : placed) t.node(name)->value = value;
    t.sim.finalize();
    const std::vector<std::pair<std::string, double>> signals = {
        {"X1.t1_intern", 0.3}, {"X1.t3_intern", 0.1}, {"X1.t5_intern", 0.9},
        {"X1.t1_out_s", 0.0},  {"X1.t2_out_s", 1.0},  {"X1.t3_out_s", -1.7e308},
        {"X1.t4_out_s", 1.0},  {"X1.t5_out_s", 0.25}, {"X1.t6_out_s", 0.0},
    };
    // Writes the records directly, past drivers and delta cycles, because the test is about what
    // the equations read and not how the signals came by their values. Real signals hold the bit
    // pattern of the double.
    for (const auto& [name, value] : signals) t.signal(name)->record.value = bits(value);
    // Written as the same differences that the rows compute, so the results can be compared
    // exactly. Row 9 subtracts -1.7e308, the value of a signal not yet driven, and gives a huge
    // but finite 1.7e308.
    const double expected[] = {399.0 - 400.0, 1999.5 - 2000.0, 0.0 /* row 3 elsewhere */,
                               0.25 - 0.3,    0.5 - 0.1,       0.75 - 0.9,
                               1.0 - 0.0,     0.0 - 1.0,       0.125 - -1.7e308,
                               -3.0 - 1.0,    7.0 - 0.25,      0.5 - 0.0};
    // The four values cover each combination of the two request bits. A load without the residual
    // bit must write no residuals, and one without the Jacobian bit must leave the two variable
    // entries alone.
    for (const int flags : {0, 1, 2, 3}) {
        SCOPED_TRACE("eval_flags " + std::to_string(flags));
        const callback_output out = run(
            t.sim, [&] { t.sim.load_system(flags); }, "X1");
        EXPECT_EQ(out.residuals.size(), (flags & eval_residual) ? 12u : 0u);
        EXPECT_EQ(out.count_operation("vhdl_update_jacobian_entry"),
                  (flags & eval_jacobian) ? 2u : 0u);
        if (!(flags & eval_residual)) continue;
        for (size_t k = 0; k < 12; ++k) {
            if (k == 2) continue;
            EXPECT_EQ(t.residual(k), expected[k]) << "row " << k + 1;
        }
        // The signals are read as the analog solver sees them.
        for (const auto& [name, value] : signals) {
            EXPECT_EQ(out.count("vhdl_get_signal_value_for_analog(" + name + ")"), 1u) << name;
        }
        // The two entries of row 3 come right after its residual.
        if (flags == 3) {
            // Position 0 to 2 hold the residuals of rows 1 to 3, positions 3 and 4 the two
            // updates, and the nine copy rows follow: 12 + 2 = 14 calls.
            const Lines order = out.only({"vhdl_fill_rhs_entry", "vhdl_update_jacobian_entry"});
            ASSERT_EQ(order.size(), 14u);
            for (size_t k = 0; k < order.size(); ++k) {
                const bool is_entry = k == 3 || k == 4;
                EXPECT_EQ(order[k].rfind("vhdl_update_jacobian_entry(", 0) == 0, is_entry) << k;
            }
        }
    }
}

struct angle_case {
    // One reference vector with the branch it has to take. Left of the axis, atan alone gives an
    // angle half a turn off, so pi is added for y >= 0 and subtracted for y < 0. On the vertical
    // axis, and for an x that is not a number, no division takes place.
    const char* name;
    double x, y;        // v_alpha, v_beta
    double offset;      // added to atan(u): 0, pi or -pi
    bool through_atan;  // otherwise theta is `fixed` and both partials are 0.0
    double fixed;
};

// The atan cases sit where y * (1 / x) and y / x round apart.
const angle_case angle_cases[] = {
    {"first quadrant", 0.05, 0.3, 0.0, true, 0.0},
    {"fourth quadrant", 0.07, -0.41, 0.0, true, 0.0},
    {"second quadrant", -0.06, 0.17, pi, true, 0.0},
    {"negative real axis", -0.3, 0.0, pi, true, 0.0},
    {"third quadrant", -0.09, -0.52, -pi, true, 0.0},
    {"positive imaginary axis", 0.0, 0.4, 0.0, false, 1.5707963267948966},
    {"negative imaginary axis", 0.0, -0.4, 0.0, false, -1.5707963267948966},
    {"zero vector", 0.0, 0.0, 0.0, false, 0.0},
    {"v_alpha not a number", nan, 0.4, 0.0, false, 0.0},
};

// theta and its partials as the row defines them: r = 1 / x, u = y r.
struct angle_expected {
    double theta, d_x, d_y;
};
// The partials follow from the chain rule: u = y / x, d atan(u) = du / (1 + u * u), du/dx = -u r
// and du/dy = r. For (-0.3, 0.0), r is -3.33, u is -0.0 and g is 1, so theta is pi and d_y is
// -3.33. The grouping is kept as it is because the results are compared exactly.
angle_expected expected_angle(const angle_case& c) {
    if (!c.through_atan) return {c.fixed, 0.0, 0.0};
    const double r = 1.0 / c.x;
    const double u = c.y * r;
    const double g = 1.0 / (u * u + 1.0);
    return {std::atan(u) + c.offset, g * (-u * r), g * r};
}

TEST(SvpwmEquations, AngleRowAndItsEntriesPerBranch) {
    for (const angle_case& c : angle_cases) {
        SCOPED_TRACE(c.name);
        svpwm_circuit t;
        ASSERT_NE(t.element, nullptr);
        t.add_sources(1.0, c.x, c.y);
        t.node("valpha")->value = c.x;
        t.node("vbeta")->value = c.y;
        // A placed value that is not the angle of any case, so the residual 0.125 - theta shows
        // both terms with their signs. It is 0.125 itself where theta is fixed at 0.0.
        t.node("X1.angle_temp")->value = 0.125;
        t.sim.finalize();
        const angle_expected e = expected_angle(c);
        run(t.sim, [&] { t.sim.load_system(eval_residual | eval_jacobian); });
        EXPECT_EQ(t.residual(2), 0.125 - e.theta);
        const int row = t.row_index(2);
        // The row is angle_temp - theta, so the entries are the partials with the sign turned, and
        // the entry of angle_temp is the constant 1.
        EXPECT_EQ(t.sim.matrix_entry(row, t.node("valpha")->index), -e.d_x);
        EXPECT_EQ(t.sim.matrix_entry(row, t.node("vbeta")->index), -e.d_y);
        EXPECT_EQ(t.sim.matrix_entry(row, t.node("X1.angle_temp")->index), 1.0);
    }
}

// The angle cases check the grouping only if y * (1 / x) differs from y / x there.
TEST(SvpwmEquations, AngleCasesTellTheGroupingsApart) {
    size_t told_apart = 0;
    for (const angle_case& c : angle_cases) {
        if (!c.through_atan) continue;
        // Counts the cases where the two ways of dividing end in different doubles. On the
        // negative real axis both give zero before the offset is added, so that case cannot
        // contribute; three of the remaining ones are enough.
        told_apart += std::atan(c.y / c.x) + c.offset != expected_angle(c).theta;
    }
    EXPECT_GE(told_apart, 3u);
}

// The same two entries from the operating point, as complex values with a
// zero imaginary part.
TEST(SvpwmEquations, SmallSignalEntriesFromTheOperatingPoint) {
    for (const angle_case& c : angle_cases) {
        SCOPED_TRACE(c.name);
        svpwm_circuit t;
        ASSERT_NE(t.element, nullptr);
        t.add_sources(1.0, c.x, c.y);
        t.node("valpha")->value = c.x;
        t.node("vbeta")->value = c.y;
        t.sim.finalize();  // the initial values are the DC solution until one is computed
        const angle_expected e = expected_angle(c);
        const callback_output out =
            run(t.sim, [&] { t.record().evaluate_small_signal(&t.record()); });
        // The callback reads the two operating-point values and updates two entries, and nothing
        // else. Where a partial is 0.0, the expected text is -0, because the negated zero keeps
        // its sign in the format. The text has six digits; AngleRowAndItsEntriesPerBranch makes
        // the exact comparison.
        EXPECT_EQ(
            out.calls,
            (Lines{"vhdl_get_analog_node_DC_value(valpha)", "vhdl_get_analog_node_DC_value(vbeta)",
                   fmt::format("vhdl_update_jacobian_entry_complex({:g}, 0)", -e.d_x),
                   fmt::format("vhdl_update_jacobian_entry_complex({:g}, 0)", -e.d_y)}));
    }
}

// ---- the six crossings ------------------------------------------------------------------

// Levels 0.2, 0.7 and 0.9 against the carrier; freq 2000 and v_dc_temp 1.0
// unless a case says otherwise.
struct crossing_case {
    const char* name;
    // The carrier at the last accepted point and at the point being tested. The test derives the
    // crossing values from these two and the fixed levels.
    double carrier_before, carrier_now;
    double freq_now, v_dc_now;
    // 1 accepts the step, 0 rejects it, and then a shorter step is proposed. The proposal field
    // counts for rejected steps only.
    int32_t result;
    double proposal;
    std::vector<int> crossed;  // state words whose crossed bit is set
};

TEST(SvpwmCrossings, CheckStepOverTheSixAttributes) {
    const double levels[] = {0.2, 0.7, 0.9};
    // With a step of 1.0, the interpolated fraction of the step is also a time, so the proposals
    // in the table can be read directly.
    const double tol = 0.01, h = 1.0;
    // The crossing lies v / (v - p) of the step back from its end, p being the old value and v the
    // new. In the second case, level minus carrier goes from 0.2 to -0.1, so it lies 1/3 back and
    // the proposal is 2/3. With the carrier at 0.99001, it lies about 0.001 back, inside the
    // tolerance of 0.01, so the step stands although the crossing is marked.
    const crossing_case cases[] = {
        {"nothing crosses", 0.5, 0.6, 2000.0, 1.0, 1, 0.0, {}},
        {"the carrier rises through the second level",
         0.5,
         0.8,
         2000.0,
         1.0,
         0,
         1.0 - 1.0 / 3.0,
         {s_t3}},
        {"the earliest of two crossings wins",
         0.5,
         0.95,
         2000.0,
         1.0,
         0,
         1.0 - 0.25 / 0.45,
         {s_t3, s_t5}},
        // All three levels rise above the carrier; 0.99 is crossed 0.99 h back.
        {"the carrier falls back at a period start",
         1.0,
         0.0,
         2000.0,
         1.0,
         0,
         0.01,
         {s_sawtooth_val, s_t1, s_t3, s_t5}},
        {"the carrier reaches 0.99 within the tolerance",
         0.98,
         0.99001,
         2000.0,
         1.0,
         1,
         0.0,
         {s_sawtooth_val}},
        {"freq and v_dc turn negative",
         0.5,
         0.6,
         -2000.0,
         -1.0,
         0,
         0.5,
         {s_freq_quantity, s_v_dc_temp}},
    };
    // The rising crossings of the period-start case propose h - x - nudge
    // with x = 0.2, 0.7 and 0.9; none beats the falling carrier's 0.01.
    static_assert(0.01 < 0.1 - 0.0001 * 0.01, "the carrier's crossing is the earliest");
    for (const crossing_case& c : cases) {
        SCOPED_TRACE(c.name);
        svpwm_circuit t;
        ASSERT_NE(t.element, nullptr);
        t.node("X1.sawtooth_val")->value = c.carrier_now;
        t.node("X1.freq_quantity")->value = c.freq_now;
        t.node("X1.v_dc_temp")->value = c.v_dc_now;
        t.node("X1.t1_intern_q")->value = levels[0];
        t.node("X1.t3_intern_q")->value = levels[1];
        t.node("X1.t5_intern_q")->value = levels[2];
        // Both vectors are in state-word order, freq_quantity first, and hold differences from the
        // threshold. A level is compared with the carrier, so a rising carrier makes its value
        // fall.
        const std::vector<double> before = {2000.0,
                                            c.carrier_before - 0.99,
                                            levels[0] - c.carrier_before,
                                            levels[1] - c.carrier_before,
                                            levels[2] - c.carrier_before,
                                            1.0};
        const std::vector<double> now = {c.freq_now,
                                         c.carrier_now - 0.99,
                                         levels[0] - c.carrier_now,
                                         levels[1] - c.carrier_now,
                                         levels[2] - c.carrier_now,
                                         c.v_dc_now};
        for (size_t k = 0; k < 6; ++k) {
            t.accepted()[k] = bits(before[k]);
            // The crossed bit 0x40 is set beforehand, so a crossing that does not happen must
            // clear it. 0x15 sets three other bits that have to come through untouched, and 0x80
            // agrees with the sign of the old value.
            t.trial_flags()[k] = 0x40 | 0x15 | (before[k] > 0.0 ? 0x80 : 0);
        }
        // A step cannot have a negative proposal, so -1.0 shows afterwards whether the callback
        // wrote the variable. An accepted step must leave it as it was.
        double proposal = -1.0;
        int32_t verdict = -1;
        const callback_output out =
            run(t.sim, [&] { verdict = t.record().check_step(&t.record(), h, tol, &proposal); });
        EXPECT_EQ(verdict, c.result);
        if (c.result) {
            EXPECT_EQ(proposal, -1.0);
        } else {
            EXPECT_NEAR(proposal, c.proposal, 1e-12);
        }
        // Read in the attributes' order: the carrier, freq, v_dc, then each
        // level after the carrier it is compared with.
        Lines reads;
        for (const char* q : {"sawtooth_val", "freq_quantity", "v_dc_temp"}) {
            reads.push_back(fmt::format("vhdl_get_analog_node_value(X1.{})", q));
        }
        for (const char* q : {"t1_intern_q", "t3_intern_q", "t5_intern_q"}) {
            reads.push_back("vhdl_get_analog_node_value(X1.sawtooth_val)");
            reads.push_back(fmt::format("vhdl_get_analog_node_value(X1.{})", q));
        }
        EXPECT_EQ(out.calls, reads);
        for (size_t k = 0; k < 6; ++k) {
            SCOPED_TRACE("word " + std::to_string(k));
            // The new crossing values go to the trial block, and the accepted block keeps those of
            // the last accepted point. A rejected step can therefore be tried again from the same
            // start.
            EXPECT_EQ(t.trial()[k], bits(now[k]));
            EXPECT_EQ(t.accepted()[k], bits(before[k]));
            const bool crossed =
                std::find(c.crossed.begin(), c.crossed.end(), int(k)) != c.crossed.end();
            // Only the crossed bit moves.
            EXPECT_EQ(int(t.trial_flags()[k]),
                      0x15 | (before[k] > 0.0 ? 0x80 : 0) | (crossed ? 0x40 : 0));
        }
    }
}

// A rising crossing stops 0.0001 tolerance short of its zero.
TEST(SvpwmCrossings, RisingLevelProposesJustShortOfTheCrossing) {
    svpwm_circuit t;
    ASSERT_NE(t.element, nullptr);
    const double tol = 0.01;
    t.node("X1.sawtooth_val")->value = 0.5;
    t.node("X1.freq_quantity")->value = 2000.0;
    t.node("X1.v_dc_temp")->value = 1.0;
    t.node("X1.t1_intern_q")->value = 0.6;  // rises through the carrier
    t.node("X1.t3_intern_q")->value = 0.1;
    t.node("X1.t5_intern_q")->value = 0.1;
    // The first level's value rises from 0.2 - 0.5 = -0.3 to 0.6 - 0.5 = 0.1. The other two levels
    // stay at 0.1 - 0.5 and do not cross, so the proposal comes from this one alone.
    const double before[] = {2000.0, 0.5 - 0.99, 0.2 - 0.5, 0.1 - 0.5, 0.1 - 0.5, 1.0};
    for (size_t k = 0; k < 6; ++k) t.accepted()[k] = bits(before[k]);
    double proposal = -1.0;
    int32_t verdict = -1;
    run(t.sim, [&] { verdict = t.record().check_step(&t.record(), 1.0, tol, &proposal); });
    EXPECT_EQ(verdict, 0);
    // The fraction back is 0.1 / 0.4 = 0.25 and the extra distance is 0.01 * 0.0001 = 0.000001, so
    // the proposal is 0.749999. The differences are formed as in the callback, since the
    // comparison is exact.
    const double v = 0.6 - 0.5, p = 0.2 - 0.5;
    EXPECT_EQ(proposal, 1.0 - (v / (v - p) * 1.0 + tol * 0.0001));
}

TEST(SvpwmCrossings, UpdateConditionsTicksTheSixSignalsInOrder) {
    svpwm_circuit t;
    ASSERT_NE(t.element, nullptr);
    // Trial crossing values, by state word; the accepted ones differ in every word.
    const double trial[] = {-1.0, 0.005, 0.25, -0.5, 0.125, -2.0};
    for (size_t k = 0; k < 6; ++k) {
        t.trial()[k] = bits(trial[k]);
        // Opposite signs in the accepted block mean that reading the wrong block would show in the
        // traced values as well as in the signals.
        t.accepted()[k] = bits(-trial[k]);
    }
    t.trial()[s_flags] = 0x1234;
    t.accepted()[s_flags] = 0x4321;
    // The calls come in the set-up order and not in that of the state words: word 1 for the
    // carrier, then 0, 5, 2, 3 and 4. That is why 0.005 comes first and -1 second.
    const callback_output out = run(t.sim, [&] { t.record().update_conditions(&t.record()); });
    EXPECT_EQ(out.calls, (Lines{"tickabove_crossing_helper(X1.sawtooth_val_attr_above1, 0.005)",
                                "tickabove_crossing_helper(X1.freq_quantity_attr_above1, -1)",
                                "tickabove_crossing_helper(X1.v_dc_temp_attr_above1, -2)",
                                "tickabove_crossing_helper(X1.t1_intern_q_attr_above1, 0.25)",
                                "tickabove_crossing_helper(X1.t3_intern_q_attr_above1, -0.5)",
                                "tickabove_crossing_helper(X1.t5_intern_q_attr_above1, 0.125)"}));
    // An event requires a change. freq_quantity and v_dc_temp go from 1 to 0, three others from 0
    // to 1. The second level was below and stays below at -0.5, so its signal is ticked without an
    // event.
    const struct {
        const char* name;
        uint64_t value;
        bool event;
    } after[] = {
        {"X1.sawtooth_val_attr_above1", 1, true}, {"X1.freq_quantity_attr_above1", 0, true},
        {"X1.v_dc_temp_attr_above1", 0, true},    {"X1.t1_intern_q_attr_above1", 1, true},
        {"X1.t3_intern_q_attr_above1", 0, false}, {"X1.t5_intern_q_attr_above1", 1, true},
    };
    for (const auto& a : after) {
        SCOPED_TRACE(a.name);
        EXPECT_EQ(t.signal(a.name)->record.value, a.value);
        EXPECT_EQ(t.signal(a.name)->event, a.event);
    }
}

// ---- processes, resumed directly ----------------------------------------------------

struct resumed {
    // What one activation of a process did: its signal assignments, its assertion reports, and the
    // complete list of kernel calls, for tests that must show that nothing else happened.
    Lines merges;
    Lines reports;
    Lines calls;
};

// Calls the process body as the kernel would, but without scheduling, so the test picks the time
// and the state. Assignments are handed to the drivers, and signal values do not change until the
// simulator settles.
resumed resume(Simulator& sim, sc::Process* p, dig_time now) {
    const callback_output out = run(sim, [&] { p->record.resume(&p->record, now); });
    return {out.only({"vhdl_merge_transaction_list"}), out.only({"vhdl_report_assert"}), out.calls};
}

// The text of an assignment with a single transaction: target, time and value of the transaction,
// the count 1, and the current time. Reals are passed as bits(...), so the value is the decimal
// form of the 64-bit pattern.
std::string merge(const std::string& signal, dig_time time, uint64_t value, dig_time now) {
    return fmt::format("vhdl_merge_transaction_list({}, {{{}, {}}}, 1, {})", signal, time, value,
                       now);
}

TEST(SvpwmProcesses, AssignmentsCopyTheirCrossingSignals) {
    svpwm_circuit t;
    ASSERT_NE(t.element, nullptr);
    const struct {
        process_index process;
        const char* source;
        const char* target;
    } cases[] = {
        {p_trigger, "X1.sawtooth_val_attr_above1", "X1.trigger"},
        {p_freq_signal, "X1.freq_quantity_attr_above1", "X1.freq_signal"},
        {p_v_dc_signal, "X1.v_dc_temp_attr_above1", "X1.v_dc_signal"},
        {p_sw_t1, "X1.t1_intern_q_attr_above1", "X1.sw_t1"},
        {p_sw_t3, "X1.t3_intern_q_attr_above1", "X1.sw_t3"},
        {p_sw_t5, "X1.t5_intern_q_attr_above1", "X1.sw_t5"},
    };
    for (const auto& c : cases) {
        for (const uint64_t value : {uint64_t(0), uint64_t(1)}) {
            SCOPED_TRACE(std::string(c.target) + " " + std::to_string(value));
            t.signal(c.source)->record.value = value;
            // The whole call list is compared, so the process may do nothing but assign. The
            // transaction time equals the current time 77, which means no delay.
            EXPECT_EQ(resume(t.sim, t.process(c.process), 77).calls,
                      Lines{merge(c.target, 77, value, 77)});
        }
    }
}

TEST(SvpwmProcesses, AssertionsReportAFailureWhileTheirSignalIsFalse) {
    const struct {
        process_index process;
        const char* signal;
        const char* message;
        // The source line that the model passes with its report. It appears in the diagnostic, so
        // the number is part of what the model promises.
        int line;
    } cases[] = {
        {p_freq_assert, "X1.freq_signal", "Error: freq must be greater than 0.", 79},
        {p_v_dc_assert, "X1.v_dc_signal", "Error: v_dc must be greater than 0.", 84},
    };
    for (const auto& c : cases) {
        for (const uint64_t value : {uint64_t(1), uint64_t(0)}) {
            SCOPED_TRACE(std::string(c.signal) + " " + std::to_string(value));
            // A new circuit for each value keeps the diagnostics of one run out of the next, which
            // the count of exactly one below needs.
            svpwm_circuit t;
            ASSERT_NE(t.element, nullptr);
            t.signal(c.signal)->record.value = value;
            const resumed r = resume(t.sim, t.process(c.process), 77);
            EXPECT_TRUE(r.merges.empty());
            if (value) {
                EXPECT_TRUE(r.reports.empty());
                EXPECT_TRUE(t.sim.diagnostics.all().empty());
                continue;
            }
            // After the line number come the severity, 3 for a failure, and a 1 that marks an
            // assertion written in the model. The division warning further down passes 1 and 0 in
            // these places.
            EXPECT_EQ(r.reports, Lines{fmt::format("vhdl_report_assert(\"{}\", \"svpwm\", \"\", "
                                                   "\":svpwm:behav:\", {}, 3, 1)",
                                                   c.message, c.line)});
            ASSERT_EQ(t.sim.diagnostics.all().size(), 1u);
            const sc::Diagnostic& d = t.sim.diagnostics.all()[0];
            EXPECT_EQ(d.message, c.message);
            EXPECT_EQ(d.unit, "svpwm");
            EXPECT_EQ(d.model_path, ":svpwm:behav:");
            EXPECT_EQ(d.line, c.line);
            EXPECT_EQ(d.severity, sc::Severity::Failure);
            EXPECT_TRUE(d.statement);
        }
    }
}

TEST(SvpwmProcesses, BreakProcessOnlyBreaks) {
    svpwm_circuit t;
    ASSERT_NE(t.element, nullptr);
    EXPECT_EQ(resume(t.sim, t.process(p_break), 5).calls, Lines{"vhdl_set_break()"});
}

// Both assertions through the kernel: freq <= 0 fails at initialization,
// v_dc <= 0 once its crossing moves at the first accepted point.
TEST(SvpwmProcesses, NonPositiveFreqIsReportedOnceAtInitialization) {
    svpwm_generics g;
    g.freq = 0.0;
    svpwm_circuit t(g);
    ASSERT_NE(t.element, nullptr);
    // Runs each process once through the kernel, so the assertion fires without being resumed by
    // hand. It sees freq_signal at 0 because the crossing started out false.
    t.sim.initialize_processes();
    size_t svpwm_reports = 0;
    for (const sc::Diagnostic& d : t.sim.diagnostics.all()) {
        // Other parts may report at initialization too. Counting the reports that carry the unit's
        // own name keeps the test on the assertion.
        if (d.unit != "svpwm") continue;
        ++svpwm_reports;
        EXPECT_EQ(d.message, "Error: freq must be greater than 0.");
        EXPECT_EQ(d.line, 79);
    }
    EXPECT_EQ(svpwm_reports, 1u);
    EXPECT_EQ(t.signal("X1.freq_signal")->record.value, 0u);
}

// ---- sv_process ------------------------------------------------------------------------

// The symmetric space-vector levels by another road: the phase references
// of (alpha, beta) with the mean of their largest and smallest taken off;
// the upper switch of leg k is on for the fraction 0.5 + (v_k - mean) / v_dc.
std::vector<double> closed_form_levels(double alpha, double beta, double v_dc) {
    // For alpha 0.5, beta 0 and v_dc 1, the references are 0.5, -0.25 and -0.25, and the mean of
    // the extremes is 0.125. The levels are then 1 - 0.875 = 0.125 and twice 1 - 0.125 = 0.875.
    // The zero vector gives 0.5 three times.
    const double s3 = std::sqrt(3.0);
    const double v[] = {alpha, -alpha / 2.0 + s3 / 2.0 * beta, -alpha / 2.0 - s3 / 2.0 * beta};
    const double mid = (std::max({v[0], v[1], v[2]}) + std::min({v[0], v[1], v[2]})) / 2.0;
    std::vector<double> levels;
    for (const double vk : v) levels.push_back(1.0 - (0.5 + (vk - mid) / v_dc));
    return levels;
}

struct vector_case {
    const char* name;
    // The vector in volts with its supply voltage. The levels depend on the ratio alone, so the
    // case at 400 V checks that the magnitude is divided by v_dc.
    double alpha, beta, v_dc;
    // Each sector spans 60 degrees, and its upper edge belongs to it: 30 degrees lies in sector 1,
    // 0 in sector 6 and 180 in sector 3. The cases on such an edge check which side the comparison
    // includes.
    double theta_deg, sector;
};

// 1 kHz as in the unit's default; the given angles place one case in each sector.
const vector_case vector_cases[] = {
    {"30 degrees", 0.5 * std::cos(pi / 6.0), 0.5 * std::sin(pi / 6.0), 1.0, 30.0, 1.0},
    {"(0.5, 0): 0 degrees is the top of sector 6", 0.5, 0.0, 1.0, 0.0, 6.0},
    {"zero vector", 0.0, 0.0, 1.0, 0.0, 6.0},
    {"(-0.3, -0.4)", -0.3, -0.4, 1.0, -126.86989764584402, 4.0},
    {"90 degrees on the axis", 0.0, 0.5, 1.0, 90.0, 2.0},
    {"150 degrees", 0.4 * std::cos(5 * pi / 6.0), 0.4 * std::sin(5 * pi / 6.0), 1.0, 150.0, 3.0},
    {"180 degrees is the top of sector 3", -0.4, 0.0, 1.0, 180.0, 3.0},
    {"-90 degrees on the axis", 0.0, -0.3, 1.0, -90.0, 5.0},
    {"-30 degrees at 400 V", 200.0 * std::cos(-pi / 6.0), 200.0 * std::sin(-pi / 6.0), 400.0, -30.0,
     6.0},
};

// An sv_process resumed with the analog sample available, at `now`.
struct sv_run {
    svpwm_circuit t;
    resumed r;
    // An empty state keeps the zeroed block from elaboration, so the process runs from the top.
    sv_run(const svpwm_generics& g, double alpha, double beta, double v_dc,
           std::vector<uint64_t> state = {}, dig_time now = 5000)
        : t(g) {
        t.node("valpha")->value = alpha;
        t.node("vbeta")->value = beta;
        t.node("X1.v_dc_temp")->value = v_dc;
        // Without this release, the process would suspend at its first wait and assign nothing.
        t.sim.release_analog_sample();
        sc::Process* p = t.process(p_sv);
        if (!state.empty()) p->state = state;
        // Assigning a vector may move its storage, and the process body reads the state through
        // the pointer in its record. The pointer is therefore set again before the process is
        // resumed.
        p->record.state = p->state.data();
        r = resume(t.sim, p, now);
    }
    const std::vector<uint64_t>& state() { return t.process(p_sv)->state; }
    double stored(sv_word w) { return real_of(state().at(size_t(w))); }
};

// The value words assigned, in order: t1_intern, t3_intern, t5_intern, n, angle.
std::vector<double> assigned_values(const Lines& merges, dig_time now) {
    // The body assigns the three levels first and n and angle last, while the drivers table has
    // angle and n in front. The list gives the order of the calls, not of the slots.
    const char* const order[] = {"X1.t1_intern", "X1.t3_intern", "X1.t5_intern", "X1.n",
                                 "X1.angle"};
    std::vector<double> values;
    for (size_t k = 0; k < merges.size() && k < std::size(order); ++k) {
        const std::string head =
            fmt::format("vhdl_merge_transaction_list({}, {{{}, ", order[k], now);
        const std::string tail = fmt::format("}}, 1, {})", now);
        // The length is tested before the end of the line is compared, because the position size
        // minus tail would wrap around for a line that is too short.
        if (merges[k].rfind(head, 0) != 0 || merges[k].size() < head.size() + tail.size() ||
            merges[k].compare(merges[k].size() - tail.size(), tail.size(), tail) != 0) {
            ADD_FAILURE() << "unexpected assignment " << merges[k];
            // An empty result makes the caller's size assertion stop the test, so no value is read
            // from a line that did not fit.
            return {};
        }
        const std::string word =
            merges[k].substr(head.size(), merges[k].size() - head.size() - tail.size());
        // The number in the line is the full 64-bit pattern in decimal, so the double comes back
        // exactly and callers may compare it for equality.
        values.push_back(real_of(std::strtoull(word.c_str(), nullptr, 10)));
    }
    return values;
}

TEST(SvProcess, SectorsAndLevelsOfReferenceVectors) {
    svpwm_generics g;
    g.freq = 1000.0;
    for (const vector_case& c : vector_cases) {
        SCOPED_TRACE(c.name);
        sv_run s(g, c.alpha, c.beta, c.v_dc);
        ASSERT_EQ(s.r.merges.size(), 5u);
        const std::vector<double> v = assigned_values(s.r.merges, 5000);
        ASSERT_EQ(v.size(), 5u);
        const std::vector<double> levels = closed_form_levels(c.alpha, c.beta, c.v_dc);
        for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(v[k], levels[k], 1e-12) << "level " << k;
        EXPECT_EQ(v[3], c.sector);
        EXPECT_NEAR(v[4], c.theta_deg, 1e-9);
        EXPECT_TRUE(s.r.reports.empty());
        // The variables stay in the state block for the next activation.
        EXPECT_EQ(s.state()[sv_point], 0u);
        EXPECT_EQ(s.stored(sv_sector), c.sector);
        EXPECT_EQ(s.stored(sv_theta_deg), v[4]);
        EXPECT_EQ(s.stored(sv_t_period), 1.0 / 1000.0);
        EXPECT_NEAR(s.stored(sv_magnitude), std::hypot(c.alpha, c.beta), 1e-15 * c.v_dc);
        EXPECT_NEAR(s.stored(sv_theta), c.theta_deg * pi / 180.0, 1e-12);
        const double active = s.stored(sv_t_active1) + s.stored(sv_t_active2);
        // The zero vector fills what the two active vectors leave of the 1 ms period. For 30
        // degrees these take 4.3301e-4 s each, which leaves 1.3397e-4 s.
        EXPECT_NEAR(s.stored(sv_t_zero), 1e-3 - active, 1e-18);
        // The modulation time is sqrt(3) * magnitude / v_dc * period. With a magnitude of 0.5 and
        // v_dc of 1 it is 8.6603e-4 s, and each active time is this value times the sine of an
        // angle within the sector.
        EXPECT_NEAR(s.stored(sv_mod_time),
                    std::sqrt(3.0) * std::hypot(c.alpha, c.beta) / c.v_dc * 1e-3, 1e-15);
    }
}

// The figures worked out for the unit: the 30 degree vector and (-0.3, -0.4).
TEST(SvProcess, WorkedFigures) {
    svpwm_generics g;
    g.freq = 1000.0;
    {
        sv_run s(g, 0.5 * std::cos(pi / 6.0), 0.5 * std::sin(pi / 6.0), 1.0);
        const std::vector<double> v = assigned_values(s.r.merges, 5000);
        ASSERT_EQ(v.size(), 5u);
        EXPECT_NEAR(v[0], 0.066987, 1e-6);
        EXPECT_NEAR(v[1], 0.5, 1e-6);
        EXPECT_NEAR(v[2], 0.933013, 1e-6);
        EXPECT_NEAR(s.stored(sv_t_active1), 4.3301e-4, 1e-8);
        EXPECT_NEAR(s.stored(sv_t_active2), 4.3301e-4, 1e-8);
        EXPECT_NEAR(s.stored(sv_t_zero), 1.3397e-4, 1e-8);
    }
    {
        sv_run s(g, -0.3, -0.4, 1.0);
        const std::vector<double> v = assigned_values(s.r.merges, 5000);
        ASSERT_EQ(v.size(), 5u);
        EXPECT_NEAR(v[0], 0.898205, 1e-6);
        EXPECT_NEAR(v[1], 0.794615, 1e-6);
        EXPECT_NEAR(v[2], 0.101795, 1e-6);
        EXPECT_NEAR(v[4], -126.87, 0.005);
    }
    {
        sv_run s(g, 0.0, 0.0, 1.0);
        // For the zero vector the results are compared exactly: all levels at half the ramp,
        // sector 6 and angle 0. The whole period is then zero-vector time.
        EXPECT_EQ(assigned_values(s.r.merges, 5000),
                  (std::vector<double>{0.5, 0.5, 0.5, 6.0, 0.0}));
        EXPECT_EQ(s.stored(sv_t_zero), 1e-3);
    }
}

// Checked divisions warn for a zero divisor (not for one that is not a
// number) and go on with what the division gives.
TEST(SvProcess, CheckedDivisionsWarnForZeroDivisors) {
    const struct {
        const char* name;
        double freq, alpha, beta, v_dc;
        // How many zero divisors the activation meets. The divisions by freq and by v_dc are
        // checked separately, so two zeros give two warnings, and -0.0 counts because it compares
        // equal to zero.
        size_t warnings;
        // Whether all three levels come out as finite numbers. A warning does not stop the
        // process, so infinite or undefined results are passed on to the signals.
        bool finite;
    } cases[] = {
        {"freq 0: 1.0 / freq", 0.0, 0.3, 0.1, 1.0, 1, false},
        {"v_dc 0: magnitude / v_dc", 1000.0, 0.3, 0.1, 0.0, 1, false},
        {"v_dc -0.0 is zero too", 1000.0, 0.3, 0.1, -0.0, 1, false},
        {"both", 0.0, 0.3, 0.1, 0.0, 2, false},
        {"v_dc not a number", 1000.0, 0.3, 0.1, nan, 0, false},
        {"v_alpha 0: the angle needs no division", 1000.0, 0.0, 0.4, 1.0, 0, true},
        {"negative v_alpha: y / x is checked and fine", 1000.0, -0.2, 0.1, 1.0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        svpwm_generics g;
        g.freq = c.freq;
        sv_run s(g, c.alpha, c.beta, c.v_dc);
        // Builds a list with the same line repeated as often as warnings are expected, so the text
        // and the number are checked together. Unit, architecture and path are null, and the
        // diagnostic shows them as empty strings.
        EXPECT_EQ(s.r.reports, Lines(c.warnings,
                                     "vhdl_report_assert(\"VHDL-AMS: Divison by zero detected\", "
                                     "null, null, null, 0, 1, 0)"));
        size_t warnings = 0;
        for (const sc::Diagnostic& d : s.t.sim.diagnostics.all()) {
            EXPECT_EQ(d.message, "VHDL-AMS: Divison by zero detected");
            EXPECT_EQ(d.severity, sc::Severity::Warning);
            EXPECT_FALSE(d.statement);
            EXPECT_EQ(d.unit, "");
            EXPECT_EQ(d.model_path, "");
            EXPECT_EQ(d.line, 0);
            ++warnings;
        }
        EXPECT_EQ(warnings, c.warnings);
        // The levels are assigned all the same.
        const std::vector<double> v = assigned_values(s.r.merges, 5000);
        ASSERT_EQ(v.size(), 5u);
        for (size_t k = 0; k < 3; ++k) EXPECT_EQ(std::isfinite(v[k]), c.finite) << k;
    }
    // freq 0: the period is infinite, and only 1.0 / freq warned.
    svpwm_generics g;
    g.freq = 0.0;
    sv_run s(g, 0.3, 0.1, 1.0);
    EXPECT_TRUE(std::isinf(s.stored(sv_t_period)));
}

// Without the analog sample the process suspends at the point it reached and
// resumes there, with what the earlier steps stored.
TEST(SvProcess, SuspendsAtEachPointAndResumesThere) {
    svpwm_generics g;
    g.freq = 1000.0;
    const double alpha = 0.5 * std::cos(pi / 6.0), beta = 0.5 * std::sin(pi / 6.0);
    struct suspension_case {
        const char* name;
        std::vector<uint64_t> state;  // as the earlier steps left it
        Lines reads;                  // once the sample is there
        // The magnitude from the stored state and not from the nodes. In the second case, the
        // nodes give 0.5 while the state holds 0.25, so the levels reveal which of the two was
        // used.
        double magnitude;             // that the levels are computed with
        double theta;
    } cases[] = {
        {"at initialization, from the top",
         std::vector<uint64_t>(10, 0),
         {"vhdl_get_analog_node_value(valpha)", "vhdl_get_analog_node_value(vbeta)",
          "vhdl_get_analog_node_value(valpha)", "vhdl_get_analog_node_value(vbeta)",
          "vhdl_get_analog_node_value(X1.v_dc_temp)"},
         0.5,
         pi / 6.0},
        // Point 2 keeps the magnitude stored at point 1 (0.25, not 0.5).
        {"at point 2",
         {2, 0, 0, 0, 0, 0, 0, bits(0.25), 0, 0},
         {"vhdl_get_analog_node_value(valpha)", "vhdl_get_analog_node_value(vbeta)",
          "vhdl_get_analog_node_value(X1.v_dc_temp)"},
         0.25,
         pi / 6.0},
        // Point 3 keeps the angle, sector, period and magnitude (150 degrees, sector 3).
        {"at point 3",
         {3, 0, bits(3.0), bits(1e-3), 0, 0, 0, bits(0.4), bits(150.0), bits(5 * pi / 6.0)},
         {"vhdl_get_analog_node_value(X1.v_dc_temp)"},
         0.4,
         5 * pi / 6.0},
    };
    for (const suspension_case& c : cases) {
        SCOPED_TRACE(c.name);
        svpwm_circuit t(g);
        ASSERT_NE(t.element, nullptr);
        t.node("valpha")->value = alpha;
        t.node("vbeta")->value = beta;
        t.node("X1.v_dc_temp")->value = 1.0;
        sc::Process* p = t.process(p_sv);
        p->state = c.state;
        p->record.state = p->state.data();
        // The process stores its point before it asks for the sample, so a start from the top is
        // found waiting at point 1. At points 2 and 3 the number does not change.
        const uint64_t point = std::max<uint64_t>(c.state[0], 1);
        // No analog solution yet: it asks once and stays where it is.
        const resumed early = resume(t.sim, p, 100);
        EXPECT_EQ(early.calls, Lines{"vhdl_get_analog_sample_status(-> 1)"});
        EXPECT_EQ(p->state[0], point);
        t.sim.release_analog_sample();
        const resumed late = resume(t.sim, p, 200);
        // From the top, valpha and vbeta are read twice: at point 1 for the magnitude and at point
        // 2 for the angle. Point 3 reads v_dc_temp. Resuming at a later point must skip the reads
        // of the earlier ones.
        EXPECT_EQ(output_of(t.sim.trace).only({"vhdl_get_analog_node_value"}), c.reads);
        EXPECT_EQ(p->state[0], 0u);
        const std::vector<double> v = assigned_values(late.merges, 200);
        ASSERT_EQ(v.size(), 5u);
        // The reference comes from the magnitude and angle that the process should use, turned
        // back into coordinates, so a stored value that was recomputed would give other levels.
        const std::vector<double> levels = closed_form_levels(c.magnitude * std::cos(c.theta),
                                                              c.magnitude * std::sin(c.theta), 1.0);
        for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(v[k], levels[k], 1e-12) << k;
        EXPECT_EQ(real_of(p->state[sv_magnitude]), c.magnitude);
    }
}

TEST(SvProcess, PointsBeyondThreeReturnAtOnce) {
    svpwm_circuit t;
    ASSERT_NE(t.element, nullptr);
    // The sample is made available so that the missing activity must come from the resume point
    // and not from a wait. With point 4 the process calls nothing and leaves the number as it is.
    t.sim.release_analog_sample();
    sc::Process* p = t.process(p_sv);
    p->state[0] = 4;
    EXPECT_TRUE(resume(t.sim, p, 100).calls.empty());
    EXPECT_EQ(p->state[0], 4u);
}

// ---- sw_process ------------------------------------------------------------------------

struct sw_fixture {
    svpwm_circuit t;
    dig_time dead;
    explicit sw_fixture(double dead_time = 3e-7) : t(generics(dead_time)) {
        // Converts with the kernel's own function, so the expected transaction times agree with
        // the constant the process got at elaboration: 3e-7 s becomes 300,000,000 fs.
        dead = vhdl_double_to_dig_time(dead_time);
    }
    static svpwm_generics generics(double dead_time) {
        svpwm_generics g;
        g.dead_time = dead_time;
        return g;
    }
    // Sets the nodes directly, as if the analog solver had accepted a point. sw_process compares
    // these quantities itself and does not look at the sw_t signals that wake it.
    void place(double carrier, double l1, double l3, double l5) {
        t.node("X1.sawtooth_val")->value = carrier;
        t.node("X1.t1_intern_q")->value = l1;
        t.node("X1.t3_intern_q")->value = l3;
        t.node("X1.t5_intern_q")->value = l5;
    }
    sc::Process* sw() { return t.process(p_sw); }
};

// The assignments of one leg: the gate that opens at once, its partner after the dead time.
Lines leg(int k, bool upper_on, dig_time now, dig_time dead) {
    // Leg k owns the outputs 2k - 1 and 2k. If leg 2 switches off at 1000 with a dead time of
    // 300,000,000, t3_out_s gets 0.0 at 1000 and t4_out_s gets 1.0 at 300,001,000. The opening
    // gate is assigned first in both directions, so both are off for the dead time.
    const std::string upper = fmt::format("X1.t{}_out_s", 2 * k - 1);
    const std::string lower = fmt::format("X1.t{}_out_s", 2 * k);
    if (upper_on) {
        return {merge(lower, now, bits(0.0), now), merge(upper, now + dead, bits(1.0), now)};
    }
    return {merge(upper, now, bits(0.0), now), merge(lower, now + dead, bits(1.0), now)};
}

TEST(SwProcess, EachLegDrivesAComplementaryPairWithTheDeadTime) {
    const struct {
        const char* name;
        double carrier, l1, l3, l5;
        // The body tests whether the level is above the carrier and turns the upper switch off if
        // so. Equality therefore turns it on, and so does a level that is not a number, as that
        // comparison is false.
        bool on1, on3, on5;  // upper switch on: the carrier at or above the level
    } cases[] = {
        {"mid period", 0.5, 0.2, 0.5, 0.9, true, true, false},
        {"period start", 0.0, 0.2, 0.5, 0.9, false, false, false},
        {"top of the ramp", 1.0, 0.2, 0.5, 0.9, true, true, true},
        {"levels not a number: never above", 0.5, nan, nan, 0.1, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sw_fixture f;
        ASSERT_NE(f.t.element, nullptr);
        f.place(c.carrier, c.l1, c.l3, c.l5);
        f.t.sim.release_analog_sample();
        const resumed r = resume(f.t.sim, f.sw(), 1000);
        Lines expected;
        for (const Lines& l : {leg(1, c.on1, 1000, f.dead), leg(2, c.on3, 1000, f.dead),
                               leg(3, c.on5, 1000, f.dead)}) {
            expected.insert(expected.end(), l.begin(), l.end());
        }
        EXPECT_EQ(r.merges, expected);
        // Each section asks for the sample, then reads its level and the carrier.
        Lines asked;
        for (const char* q : {"X1.t1_intern_q", "X1.t3_intern_q", "X1.t5_intern_q"}) {
            // Status 0 means that a sample is there. The question is repeated for each leg,
            // because each section is a waiting point of its own.
            asked.push_back("vhdl_get_analog_sample_status(-> 0)");
            asked.push_back(fmt::format("vhdl_get_analog_node_value({})", q));
            asked.push_back("vhdl_get_analog_node_value(X1.sawtooth_val)");
        }
        EXPECT_EQ(output_of(f.t.sim.trace)
                      .only({"vhdl_get_analog_sample_status", "vhdl_get_analog_node_value"}),
                  asked);
        EXPECT_EQ(f.sw()->state[0], 0u);
    }
}

TEST(SwProcess, ZeroDeadTimeMergesTheOpeningGateFirst) {
    sw_fixture f(0.0);
    ASSERT_NE(f.t.element, nullptr);
    EXPECT_EQ(f.dead, 0);
    f.place(0.5, 0.2, 0.5, 0.9);
    f.t.sim.release_analog_sample();
    const resumed r = resume(f.t.sim, f.sw(), 1000);
    ASSERT_EQ(r.merges.size(), 6u);
    // With both transactions at the same time, the order of the calls alone shows that the gate
    // that closes its switch comes second, for a leg turning on as well as for one turning off.
    EXPECT_EQ(r.merges[0], merge("X1.t2_out_s", 1000, bits(0.0), 1000));
    EXPECT_EQ(r.merges[1], merge("X1.t1_out_s", 1000, bits(1.0), 1000));
    EXPECT_EQ(r.merges[4], merge("X1.t5_out_s", 1000, bits(0.0), 1000));
    EXPECT_EQ(r.merges[5], merge("X1.t6_out_s", 1000, bits(1.0), 1000));
}

TEST(SwProcess, SuspendsPerSectionAndResumesAtIt) {
    const struct {
        uint64_t point;
        // The first leg that is assigned after the resumption. Legs before it were done in an
        // earlier activation and must not be assigned again.
        int first_leg;  // 4: none
        bool asks;
    } cases[] = {{0, 1, true}, {1, 1, true}, {2, 2, true}, {3, 3, true}, {4, 4, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.point);
        sw_fixture f;
        ASSERT_NE(f.t.element, nullptr);
        f.place(0.5, 0.2, 0.5, 0.9);
        // Writes into the existing word, so the pointer in the process record stays valid and need
        // not be set again.
        f.sw()->state[0] = c.point;
        const resumed early = resume(f.t.sim, f.sw(), 1000);
        // Without a sample the process asks once, returns and assigns nothing. Beyond the last
        // section, at point 4, it does not even ask.
        EXPECT_EQ(early.calls, c.asks ? Lines{"vhdl_get_analog_sample_status(-> 1)"} : Lines{});
        EXPECT_EQ(f.sw()->state[0], c.point == 0 ? 1 : c.point);
        f.t.sim.release_analog_sample();
        const resumed late = resume(f.t.sim, f.sw(), 2000);
        Lines expected;
        const bool on[] = {true, true, false};
        for (int k = c.first_leg; k <= 3; ++k) {
            const Lines l = leg(k, on[k - 1], 2000, f.dead);
            expected.insert(expected.end(), l.begin(), l.end());
        }
        EXPECT_EQ(late.merges, expected);
    }
}

// Through the kernel's drivers and delta cycles: a leg that switches back
// within the dead time cancels its partner's pending 1.0; one that switches
// back later lets the partner turn on and then off.
TEST(SwProcess, SwitchingBackWithinTheDeadTimeCancelsThePendingGate) {
    const dig_time start = 1000;
    const struct {
        const char* name;
        // The dead time is 300,000,000, so 1 means switching back after 150,000,000, before the
        // partner is due, and 4 after 600,000,000, when it has long been on.
        dig_time back_after;  // from start, in units of the dead time / 2
        bool lower_was_on;
    } cases[] = {
        {"back after half the dead time", 1, false},
        {"back after twice the dead time", 4, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sw_fixture f;
        ASSERT_NE(f.t.element, nullptr);
        Simulator& sim = f.t.sim;
        sim.release_analog_sample();
        sc::Signal* upper = f.t.signal("X1.t1_out_s");
        sc::Signal* lower = f.t.signal("X1.t2_out_s");
        bool lower_on = false, upper_on = false;
        // Steps through the pending transactions up to and including the given time, and settles
        // at each. The lower gate is looked at after each step, so a short pulse between two
        // checks is not missed.
        auto advance_to = [&](dig_time time) {
            while (sim.next_transaction_time() <= time) {
                sim.set_now(sim.next_transaction_time());
                sim.settle();
                lower_on = lower_on || real_of(lower->record.value) == 1.0;
            }
            sim.set_now(time);
        };
        // The level is above the carrier: the upper gate opens, the lower follows.
        f.place(0.1, 0.6, 0.6, 0.6);
        sim.set_now(start);
        resume(sim, f.sw(), start);
        advance_to(start);
        EXPECT_EQ(real_of(upper->record.value), 0.0);
        // In the first case the lower gate's 1.0 is due at 300,001,000 and the switch back comes
        // at 150,001,000. The new 0.0 for the lower gate must then remove the pending 1.0 from its
        // driver.
        const dig_time back = start + c.back_after * f.dead / 2;
        advance_to(back);
        // The carrier passes the level: the lower gate opens at once.
        f.place(0.7, 0.6, 0.6, 0.6);
        resume(sim, f.sw(), back);
        advance_to(back);
        EXPECT_EQ(real_of(lower->record.value), 0.0);
        EXPECT_EQ(lower_on, c.lower_was_on);
        // The upper gate turns on one dead time after the switch back, not before.
        advance_to(back + f.dead - 1);
        upper_on = real_of(upper->record.value) == 1.0;
        EXPECT_FALSE(upper_on);
        advance_to(back + f.dead);
        EXPECT_EQ(real_of(upper->record.value), 1.0);
        EXPECT_EQ(real_of(lower->record.value), 0.0);
        // An empty waveform shows that the cancelled transaction is really gone and cannot turn
        // the lower gate on later, while the upper one conducts.
        EXPECT_TRUE(lower->drivers[0]->waveform.empty());
    }
}

// ---- declaration tables ------------------------------------------------------------------

struct walked_svpwm {
    // Loads the model library and walks its tables once. If loading fails, walk and summary stay
    // empty, so a test has to assert library.ok() before it looks at them.
    model_library library{model_path("svpwm")};
    table_walk walk;
    ams::decl_summary summary{};
    walked_svpwm() {
        if (!library.ok()) return;
        walk = walk_library(library);
        summary = library.summary();
    }
};

const walked_svpwm& svpwm_tables() {
    // A function-local static is built on first use and then shared, so the library is loaded and
    // walked once for the tests below. They get it as const and cannot affect one another.
    static const walked_svpwm loaded;
    return loaded;
}

using model_test::join;

TEST(SvpwmTables, WalkFindsNoFaultAndOnlyTheTypesItUses) {
    const walked_svpwm& w = svpwm_tables();
    ASSERT_TRUE(w.library.ok()) << w.library.error;
    EXPECT_TRUE(w.walk.faults.empty()) << join(w.walk.faults);
    model_test::expect_sound_declaration_numbers(w.walk);
    const Lines names = w.walk.type_names();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"real", "boolean", "integer", "time", "_internal_time"}));
    // The set above would hide a type that is listed twice, so the length of the list is checked
    // as well.
    EXPECT_EQ(names.size(), 5u);
    // Nine ports, two generics, 29 architecture declarations; no strings, no attributes.
    EXPECT_EQ(w.walk.symbols.size(), 40u);
    EXPECT_TRUE(w.walk.attributes.empty());
}

TEST(SvpwmTables, InterfaceDeclarationsAndScopes) {
    const walked_svpwm& w = svpwm_tables();
    ASSERT_TRUE(w.library.ok()) << w.library.error;
    const ams::decl_summary& s = w.summary;
    ASSERT_EQ(s.interface_count, 11u);
    const char* interface_names[] = {"v_dc", "v_alpha", "v_beta", "t1",   "t2",       "t3",
                                     "t4",   "t5",      "t6",     "freq", "dead_time"};
    for (size_t k = 0; k < 11; ++k) {
        SCOPED_TRACE(interface_names[k]);
        const ams::decl_symbol& sym = *s.interface_symbols[k];
        EXPECT_STREQ(sym.name, interface_names[k]);
        EXPECT_EQ(sym.type, w.walk.type_named("real"));
        EXPECT_EQ(sym.owner, w.library.get_local_scopes()[0]);
        if (k < 9) {
            EXPECT_EQ(sym.kind, ams::object_quantity);
            EXPECT_EQ(sym.default_value, nullptr);
            // The declaration numbers run on through the unit: all ports have 0, freq has 1 and
            // dead_time 2, and the architecture's declarations go on from 3.
            EXPECT_EQ(sym.numbers.hi, 0);
            // The port list must point at the same symbol object as the interface list, not at an
            // equal copy.
            EXPECT_EQ(s.unit->interface->ports[k]->symbol, &sym);
            EXPECT_EQ(s.unit->interface->ports[k]->mode, k < 3 ? ams::mode_in : ams::mode_out);
            continue;
        }
        EXPECT_EQ(sym.kind, ams::object_generic);
        EXPECT_EQ(sym.numbers.hi, int32_t(k - 8));
        ASSERT_NE(sym.default_value, nullptr);
        EXPECT_EQ(sym.flags, ams::symbol_has_default);
        EXPECT_EQ(sym.default_value->count_kind.hi, ams::expr_real);
        // These are the defaults of the unit itself, 1 kHz and 0.1 us. The circuits above set both
        // generics explicitly and so do not depend on them.
        EXPECT_EQ(sym.default_value->value.real, k == 9 ? 1000.0 : 1e-7);
    }
    EXPECT_EQ(s.unit->interface->port_count, 9u);
    EXPECT_EQ(s.unit->interface->generic_count, 2u);
    EXPECT_STREQ(s.unit->name, "svpwm");

    int32_t count = -1;
    const ams::decl_order_entry* order = w.library.get_symbols_in_decl_order(&count);
    // Three entries for eleven interface names: the ports share number 0 and appear through the
    // first of them, v_dc, and each generic has an entry of its own.
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(order[0].symbol->name, "v_dc");
    EXPECT_STREQ(order[1].symbol->name, "freq");
    EXPECT_STREQ(order[2].symbol->name, "dead_time");

    ASSERT_EQ(s.units_architectures.hi, 1);
    EXPECT_STREQ(s.architectures[0]->name, "behav");
    const ams::decl_block& block = *s.architectures[0]->block;
    EXPECT_EQ(block.further_count, 2u);
    using ams::object_constant;
    using ams::object_quantity;
    using ams::object_signal;
    // The flag marks a declaration with a start value. The output signals t1_out_s to t6_out_s, n,
    // angle and the quantities sawtooth_val and angle_temp are without it.
    const uint64_t d = ams::symbol_has_default;
    const struct {
        const char* name;
        uint64_t kind;
        const char* type;
        uint64_t flags;
    } expected[] = {
        {"sawtooth_ampl", object_constant, "real", d},
        {"sawtooth_off", object_constant, "real", d},
        {"sawtooth_tdelay", object_constant, "real", d},
        {"sawtooth_trigger", object_constant, "real", d},
        {"dead_time_igbt", object_constant, "time", d},
        {"sawtooth_val", object_quantity, "real", 0},
        {"trigger", object_signal, "boolean", d},
        {"t1_intern", object_signal, "real", d},
        {"t3_intern", object_signal, "real", d},
        {"t5_intern", object_signal, "real", d},
        {"sw_t1", object_signal, "boolean", d},
        {"sw_t3", object_signal, "boolean", d},
        {"sw_t5", object_signal, "boolean", d},
        {"t1_out_s", object_signal, "real", 0},
        {"t2_out_s", object_signal, "real", 0},
        {"t3_out_s", object_signal, "real", 0},
        {"t4_out_s", object_signal, "real", 0},
        {"t5_out_s", object_signal, "real", 0},
        {"t6_out_s", object_signal, "real", 0},
        {"t1_intern_q", object_quantity, "real", d},
        {"t3_intern_q", object_quantity, "real", d},
        {"t5_intern_q", object_quantity, "real", d},
        {"freq_quantity", object_quantity, "real", d},
        {"v_dc_temp", object_quantity, "real", d},
        {"n", object_signal, "real", 0},
        {"angle", object_signal, "real", 0},
        {"angle_temp", object_quantity, "real", 0},
        {"freq_signal", object_signal, "boolean", d},
        {"v_dc_signal", object_signal, "boolean", d},
    };
    ASSERT_EQ(block.count, std::size(expected));
    for (size_t k = 0; k < block.count; ++k) {
        SCOPED_TRACE(expected[k].name);
        const ams::decl_symbol& sym = *block.declarations[k];
        EXPECT_STREQ(sym.name, expected[k].name);
        EXPECT_EQ(sym.kind, expected[k].kind);
        EXPECT_EQ(sym.type, w.walk.type_named(expected[k].type));
        EXPECT_EQ(sym.flags, expected[k].flags);
        // The first declaration of the architecture has number 3 and the last of the 29 has 31, so
        // inserting one shifts the numbers of those behind it.
        EXPECT_EQ(sym.numbers.hi, int32_t(3 + k));  // after the two generics
        EXPECT_EQ(sym.owner, w.library.get_local_scopes()[1]);
    }
    // dead_time_igbt is dead_time as a time: time(_internal_time(dead_time)).
    const ams::decl_expr* dead = block.declarations[4]->default_value;
    EXPECT_EQ(dead->count_kind.hi, ams::expr_conversion);
    EXPECT_EQ(dead->type, w.walk.type_named("time"));
    ASSERT_NE(dead->operand, nullptr);
    EXPECT_EQ(dead->operand->type, w.walk.type_named("_internal_time"));
    ASSERT_NE(dead->operand->operand, nullptr);
    EXPECT_EQ(dead->operand->operand->count_kind.hi, ams::expr_name);
    // The innermost operand refers to the generic's own symbol by address, entry 10 of the
    // interface list, so the constant follows the generic whatever value it is given.
    EXPECT_EQ(dead->operand->operand->value.pointer, s.interface_symbols[10]);

    // standard, math_real, then the carrier's entity in stdparts.
    const ams::decl_scope* const* deps = w.library.get_dependencies();
    EXPECT_STREQ(deps[0]->name, "standard");
    EXPECT_STREQ(deps[1]->name, "math_real");
    EXPECT_STREQ(deps[1]->library, "ieee");
    ASSERT_NE(deps[2], nullptr);
    EXPECT_STREQ(deps[2]->name, "sawtoothr");
    EXPECT_STREQ(deps[2]->library, "stdparts");
    EXPECT_EQ(deps[2]->kind_external.lo, ams::scope_entity);
    EXPECT_EQ(deps[2]->kind_external.hi, 1);
    EXPECT_EQ(deps[3], nullptr);
    // The entity, behav, and the carrier's behav, whose declarations the library carries.
    const ams::decl_scope* const* own = w.library.get_local_scopes();
    EXPECT_EQ(own[0]->kind_external.lo, ams::scope_entity);
    EXPECT_EQ(own[1]->kind_external.lo, ams::scope_local);
    ASSERT_NE(own[2], nullptr);
    EXPECT_EQ(own[2]->kind_external.lo, ams::scope_local);
    // Two scopes of the same kind follow the entity. They must be different objects, since the
    // second belongs to the carrier's architecture and not to this unit's.
    EXPECT_NE(own[2], own[1]);
    EXPECT_EQ(own[3], nullptr);
}

TEST(SvpwmTables, LookupFindsTheUnitAndItsInterfaceOnly) {
    const walked_svpwm& w = svpwm_tables();
    ASSERT_TRUE(w.library.ok()) << w.library.error;
    const struct {
        const char* name;
        int32_t count;
        int32_t kind;
    } cases[] = {{"svpwm", 1, 5}, {"t6", 1, 2},      {"dead_time", 1, 2},
                 {"freq", 1, 2},  {"trigger", 0, 0}, {"SVPWM", 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The result is cleared for each name, so a count left by the previous lookup cannot pass
        // for a hit.
        ams::lookup_result r{};
        w.library.lookup_identifier(c.name, &r);
        // Lookup covers the unit and its interface: trigger, declared in the architecture, is not
        // found. Names are compared with their case, so SVPWM finds nothing either. The kind is
        // read only after a hit, because entries has no element otherwise.
        ASSERT_EQ(r.count, c.count);
        if (c.count) {
            EXPECT_EQ(r.entries[0].kind, c.kind);
        }
    }
}

}  // namespace
