// The IGBT igbt against its contract, both architectures: elaboration with
// its signals, gate process and the set-up of ctrl'above(0.0), the Jacobian
// pattern, the conducting test (its order, strict comparisons and NaN), the
// residuals and entries of each branch, check_step and update_conditions on
// the crossing, the small-signal entries, and the declaration tables.
//
// Exact numbers come from the kernel's assembled system (the equation row
// belongs to the IGBT alone); the trace gives the order and count of calls.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "models/callback_trace.h"
#include "models/model_library.h"
#include "models/table_checks.h"
#include "models/table_walker.h"
#include "simulator.h"

namespace {

using model_test::bits;
using model_test::callback_output;
using model_test::calls_of;
using model_test::run;
using sc::Simulator;

// Fed in for v or ctrl: a NaN compares false both ways, so it must end in the blocked branch.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// exp(50), the value and also the slope at which the forward law leaves the plain exponential for
// a straight line.
constexpr double e50 = 5.184705528587072e21;
// The knee for the default generics, vf / (1 - rb / rr) = 0.8 / (1 - 1e-3 / 1e5). It is the
// voltage where the two lines of equiv meet: (v - 0.8) / 1e-3 and v / 1e5 both give about 8e-6
// there. The gate cases compare against it strictly, so it has to be the very double the model
// computes; one step off and the "at the knee" case would change branch.
constexpr double default_knee = 0.8000000080000002;

// What differs between the two architectures as far as the tests can see. The parameter block is
// the generics' reals followed by two signal handles, so behav has 3 + 2 = 5 words and equiv 4 + 2
// = 6.
struct architecture {
    const char* name;
    const char* crossing;  // the crossing signal's own name
    // Counted in 8-byte words; the creation call is expected to ask for 8 times as many bytes, 40
    // for behav and 48 for equiv.
    int param_words;
    // The crossing signal's record is at this index and that of sw_on at the next one.
    int crossing_param;  // where the signal handles sit in the parameter block
};
const architecture behav = {"behav", "ctrl_attr_above1", 5, 3};
const architecture equiv = {"equiv", "ctrl_attr_above2", 6, 4};
// Pointers rather than copies, because the tests tell the architectures apart by address, as in a
// == &behav.
const architecture* const both[] = {&behav, &equiv};

// ---- the test circuit -------------------------------------------------------------

// The IGBT from a (collector) to b (emitter), gated by the quantity x: a fed
// from 10 V through 100 ohm, b to ground through 100 ohm, x from a Q source.
struct igbt_circuit {
    // Tracing, circuit and solver all live in this one simulator, so each igbt_circuit starts from
    // scratch and no state leaks from one case into the next.
    Simulator sim;
    sc::Instance* igbt = nullptr;
    const architecture& arch;

    // ctrl_start: the value x holds when the IGBT is elaborated.
    igbt_circuit(const architecture& a, double ctrl_start = 0.0,
                 const std::vector<sc::GenericSetting>& generics = {}, double source = 10.0,
                 double ctrl = 0.0)
        : arch(a) {
        // Switched on before the instance is added; otherwise the creation calls that
        // CreationCallsInOrder compares would not be recorded.
        sim.trace.enabled = true;
        sim.add_voltage_source("V1", sim.net("n1"), sim.net("0"), source);
        sim.add_resistor("R1", sim.net("n1"), sim.net("a"), 100.0);
        sim.add_resistor("R2", sim.net("b"), sim.net("0"), 100.0);
        sim.add_quantity_source("QX", sim.quantity("x"), ctrl);
        // Has to precede add_instance: elaboration reads x once to set up the crossing. The source
        // value ctrl is separate and takes effect when the system is solved, so a test can start
        // from one value and solve with another.
        sim.quantity("x")->value = ctrl_start;
        // Port order is ctrl, c, e, hence x, a, b. The null check on the handle fetched next is
        // left to the tests, which assert it before going on.
        sim.add_instance("X1", "stdparts.igbt", a.name, {"x", "a", "b"}, generics);
        igbt = sim.circuit.find_instance("X1");
    }
    // Before finalize: the values every callback reads until a solution exists.
    void place(double c, double e, double i, double ctrl, uint64_t sw_on_word) {
        // With e placed at 0, as the tests do, the c value is the switch voltage v itself.
        node("a")->value = c;
        node("b")->value = e;
        node("X1.i")->value = i;
        node("x")->value = ctrl;
        // Written straight into the record as a raw word, bypassing driver and gate process, so a
        // test can also give sw_on a value such as 2 that is neither false nor true.
        sw_on()->record.value = sw_on_word;
    }
    sc::Node* node(const std::string& name) { return sim.circuit.find_node(name); }
    sc::Signal* sw_on() { return sim.circuit.find_signal("X1.sw_on"); }
    sc::Signal* crossing() { return sim.circuit.find_signal(std::string("X1.") + arch.crossing); }
    analog_instance& record() { return igbt->record; }
    // A state block is three 8-byte words. Counted from zero, word 0 holds the ctrl value as a
    // real, word 1 the conducting flag, and the first byte of word 2 the crossing flags. The
    // accessors below are views of the same memory as reals, words or bytes, so a write through
    // one is seen through the others.
    double* trial_reals() { return static_cast<double*>(record().state_trial); }
    uint64_t* trial() { return static_cast<uint64_t*>(record().state_trial); }
    uint64_t* accepted() { return static_cast<uint64_t*>(record().state_accepted); }
    double* accepted_reals() { return static_cast<double*>(record().state_accepted); }
    // Byte 16 is the start of word 2. Its 0x80 bit says that ctrl was above zero.
    uint8_t& trial_flags() { return static_cast<uint8_t*>(record().state_trial)[16]; }
    const uint64_t* params() { return static_cast<const uint64_t*>(record().params); }
    // The row of the IGBT's own equation. The a and b rows also take current from the resistors,
    // so this is the row whose numbers can be compared exactly.
    sc::Node* row() { return reinterpret_cast<sc::Node*>(igbt->rows.at(0)); }

    // The assembled equation row: its residual and its coefficients in the columns of a, X1.i and
    // b.
    struct equation {
        double residual;
        double entry[3];  // (c, i, e)
    };
    // Loads residual and Jacobian together through the kernel, then picks out the row by index.
    // Call it after finalize, as the tests do. Loading runs evaluate, so the conducting flag in
    // the trial state is fresh afterwards.
    equation assembled() {
        sim.load_system(eval_residual | eval_jacobian);
        const int r = row()->index;
        return {sim.residual()[size_t(r)],
                {sim.matrix_entry(r, node("a")->index), sim.matrix_entry(r, node("X1.i")->index),
                 sim.matrix_entry(r, node("b")->index)}};
    }
};

double real_of(uint64_t word) { return model_test::real_of(word); }

// ---- elaboration -------------------------------------------------------------------------

TEST(IgbtElaboration, CreationCallsInOrder) {
    for (const architecture* a : both) {
        SCOPED_TRACE(a->name);
        igbt_circuit t(*a, 1.0);
        ASSERT_NE(t.igbt, nullptr);
        const std::string crossing = std::string("X1.") + a->crossing;
        // The counts tie in with later tests: 4 is the length of the node table (a, x, b, X1.i)
        // and 24 bytes are the three state words. The read of x comes last, after the analog
        // instance exists, because its value goes into that instance's state.
        EXPECT_EQ(calls_of(t.sim, "X1"),
                  (model_test::Lines{
                      "vhdl_get_ground_cnode()",
                      "vhdl_new_node(null, \"i\", 1)",
                      "vhdl_new_signal(1, \"sw_on\")",
                      std::string("vhdl_new_signal(1, \"") + a->crossing + "\")",
                      "vhdl_add_new_driver_to_signal(" + crossing + ")",
                      "vhdl_new_process_instance(1, 1, 0, 0)",
                      "vhdl_add_new_driver_to_signal(X1.sw_on)",
                      "vhdl_add_instance_to_signal(" + crossing + ")",
                      "vhdl_new_analog_instance(4, " + std::to_string(8 * a->param_words) +
                          ", 24, \"v\")",
                      "vhdl_get_analog_node_value(x)",
                  }));
    }
}

TEST(IgbtElaboration, ArchitectureNamesAndInterface) {
    // The requested name and the architecture that must result, or null where the request has to
    // be refused. An empty name selects behav.
    struct choice {
        const char* requested;
        const architecture* built;
    } cases[] = {{"", &behav}, {"behav", &behav}, {"equiv", &equiv}, {"equivalent", nullptr}};
    // "equivalent" starts with "equiv", so a comparison of the prefix alone would wrongly build
    // the second architecture.
    for (const choice& c : cases) {
        SCOPED_TRACE(std::string("architecture \"") + c.requested + "\"");
        Simulator sim;
        sc::ModelLibrary& lib = sim.libraries.find_path("stdparts.igbt");
        Simulator::Activation on(sim);
        void* handles[3] = {sim.quantity("x"), sim.net("a"), sim.net("b")};
        const int32_t kinds[] = {port_quantity_in, port_terminal, port_terminal};
        // The right kinds in the order c, e, ctrl, which is the declaration order and not the port
        // order.
        const int32_t terminals_first[] = {port_terminal, port_terminal, port_quantity_in};
        const char* const* names = nullptr;
        // A mismatch of kinds is refused before the port names are handed out. It must leave
        // nothing behind either: the counts of one diagnostic or one instance checked further down
        // cover both calls.
        EXPECT_EQ(lib.elaborate()(nullptr, c.requested, handles, 3, terminals_first, &names, 0,
                                  nullptr, nullptr, nullptr),
                  0);
        EXPECT_EQ(names, nullptr);
        const int32_t built = lib.elaborate()(nullptr, c.requested, handles, 3, kinds, &names, 0,
                                              nullptr, nullptr, nullptr);
        // The names are delivered even when the architecture turns out not to exist, so the
        // interface check comes before the choice of architecture.
        ASSERT_NE(names, nullptr);
        EXPECT_STREQ(names[0], "ctrl");
        EXPECT_STREQ(names[1], "c");
        EXPECT_STREQ(names[2], "e");
        EXPECT_EQ(names[3], nullptr);
        if (!c.built) {
            EXPECT_EQ(built, 0);
            ASSERT_EQ(sim.diagnostics.all().size(), 1u);
            EXPECT_EQ(sim.diagnostics.all()[0].message, "request for non-existent architecture");
            EXPECT_EQ(sim.diagnostics.all()[0].unit, "igbt");
            continue;
        }
        EXPECT_EQ(built, 1);
        ASSERT_EQ(sim.circuit.instances.size(), 1u);
        EXPECT_EQ(sim.circuit.instances.front().params.size(), size_t(c.built->param_words));
        // No "X1." prefix here: elaborate was called directly with a null instance name, so the
        // signal is found under its bare name.
        EXPECT_NE(sim.circuit.find_signal(c.built->crossing), nullptr);
    }
}

TEST(IgbtElaboration, InstanceRecordNodeTableAndParameters) {
    // Every generic differs from its default and from the others, so a swapped or unset parameter
    // word shows up as a wrong number.
    const std::vector<sc::GenericSetting> generics = {
        {"isat", "2e-12"}, {"vt", "0.03"}, {"rr", "50000"}, {"vf", "0.7"}, {"rb", "0.002"}};
    // Same formula as default_knee: 0.7 / (1 - 4e-8), about 0.700000028. The grouping matters,
    // since the stored word is compared for exact equality.
    const double knee = 0.7 / (1.0 - 0.002 / 50000.0);
    for (const architecture* a : both) {
        SCOPED_TRACE(a->name);
        igbt_circuit t(*a, 0.0, generics);
        ASSERT_NE(t.igbt, nullptr);
        const analog_instance& r = t.record();
        EXPECT_NE(r.setup_jacobian, nullptr);
        EXPECT_NE(r.evaluate, nullptr);
        EXPECT_NE(r.check_step, nullptr);
        EXPECT_NE(r.update_conditions, nullptr);
        EXPECT_NE(r.branch_value, nullptr);
        EXPECT_NE(r.branch_value_complex, nullptr);
        EXPECT_NE(r.evaluate_small_signal, nullptr);
        EXPECT_EQ(r.reserved_slot_6, nullptr);
        EXPECT_EQ(r.reserved_slot_9, nullptr);
        ASSERT_NE(r.descriptor, nullptr);
        EXPECT_STREQ(r.descriptor->name, "v");
        // The node table has its own order, c, ctrl, e and then the branch current i, which is
        // neither the port order nor the declaration order.
        const std::vector<std::string> table = {"a", "x", "b", "X1.i"};
        ASSERT_EQ(t.igbt->nodes.size(), table.size());
        for (size_t k = 0; k < table.size(); ++k) {
            EXPECT_EQ(reinterpret_cast<sc::Node*>(r.nodes[k])->name(), table[k]) << k;
        }
        ASSERT_EQ(t.igbt->params.size(), size_t(a->param_words));
        // Each architecture stores just the reals it uses: behav takes isat, rr and vt, while
        // equiv takes rb, rr and vf followed by the knee derived from them.
        const std::vector<double> reals = a == &behav
                                              ? std::vector<double>{2e-12, 50000.0, 0.03}
                                              : std::vector<double>{0.002, 50000.0, 0.7, knee};
        for (size_t k = 0; k < reals.size(); ++k) EXPECT_EQ(real_of(t.params()[k]), reals[k]) << k;
        ASSERT_NE(t.crossing(), nullptr);
        ASSERT_NE(t.sw_on(), nullptr);
        // The handles are the addresses of the signal records, kept as plain words.
        EXPECT_EQ(t.params()[a->crossing_param], reinterpret_cast<uint64_t>(&t.crossing()->record));
        EXPECT_EQ(t.params()[a->crossing_param + 1],
                  reinterpret_cast<uint64_t>(&t.sw_on()->record));
        EXPECT_EQ(t.igbt->state_trial.size(), 3u);
    }
}

// sw_on <= ctrl'above(0.0): one process, woken by the crossing signal, that
// copies it into sw_on at now; both signals start false and are driven once.
TEST(IgbtElaboration, SignalsAndTheGateProcess) {
    for (const architecture* a : both) {
        SCOPED_TRACE(a->name);
        // ctrl starts at -1.0, so the crossing signal starts false as well; a positive start would
        // set its value to 1 during elaboration.
        igbt_circuit t(*a, -1.0);
        ASSERT_NE(t.igbt, nullptr);
        sc::Signal* sw_on = t.sw_on();
        sc::Signal* crossing = t.crossing();
        ASSERT_NE(sw_on, nullptr);
        ASSERT_NE(crossing, nullptr);
        for (const sc::Signal* s : {sw_on, crossing}) {
            EXPECT_EQ(s->kind, signal_kind_discrete);
            EXPECT_EQ(s->record.initialized, 1);
            EXPECT_EQ(s->record.value, 0u);
            EXPECT_EQ(s->record.value_copy, 0u);
            ASSERT_EQ(s->drivers.size(), 1u);
        }
        const std::vector<sc::Process*> processes = model_test::processes_of(t.sim, "X1");
        ASSERT_EQ(processes.size(), 1u);
        const sc::Process& gate = *processes[0];
        ASSERT_EQ(gate.inputs.size(), 1u);
        EXPECT_EQ(gate.inputs[0], &crossing->record);
        ASSERT_EQ(gate.drivers.size(), 1u);
        EXPECT_EQ(gate.drivers[0], model_test::driver_handle(*sw_on, 0));
        // Index 0 of the instance's process list: the gate process, and nothing else, is woken by
        // the crossing.
        EXPECT_EQ(model_test::woken_by(*crossing, processes), std::vector<int>{0});
        // No process waits on sw_on. Its reader is the analog code, which fetches the value
        // whenever it evaluates the conducting test.
        EXPECT_TRUE(sw_on->sensitive.empty());
    }
}

// x0 > 0.0 at elaboration: into both state blocks, the crossing signal's value
// (not value_copy) and the above bit; sw_on takes it when the gate process
// first runs.
TEST(IgbtElaboration, CrossingSetUpFromTheValueCtrlHolds) {
    // Zero of either sign is not above zero, while 1e-300 is: the comparison is strict and has no
    // tolerance.
    struct start_case {
        double x0;
        bool above;
    } cases[] = {{1.0, true}, {-1.0, false}, {0.0, false}, {-0.0, false}, {1e-300, true}};
    for (const architecture* a : both) {
        for (const start_case& c : cases) {
            SCOPED_TRACE(std::string(a->name) + " ctrl " + std::to_string(c.x0));
            igbt_circuit t(*a, c.x0);
            ASSERT_NE(t.igbt, nullptr);
            ASSERT_NE(t.crossing(), nullptr);
            // Compared as bit patterns because -0.0 == 0.0 as doubles; this way the sign of the
            // stored zero is checked too.
            EXPECT_EQ(bits(t.trial_reals()[0]), bits(c.x0));
            EXPECT_EQ(bits(t.accepted_reals()[0]), bits(c.x0));
            // The whole byte is compared, so no other flag may be set at the start.
            EXPECT_EQ(t.trial_flags(), c.above ? 0x80 : 0x00);
            EXPECT_EQ(t.crossing()->record.value, c.above ? 1u : 0u);
            EXPECT_EQ(t.crossing()->record.value_copy, 0u);
            // Still false even when ctrl starts positive: elaboration sets the crossing signal
            // directly, but sw_on has to wait for the process to run.
            EXPECT_EQ(t.sw_on()->record.value, 0u);

            t.sim.finalize();
            // Drops the creation calls, so that the output examined below comes from the first run
            // of the process alone.
            t.sim.trace.clear();
            t.sim.initialize_processes();
            EXPECT_EQ(t.sw_on()->record.value, c.above ? 1u : 0u);
            const callback_output out = model_test::output_of(t.sim.trace);
            // One transaction with delay 0 is scheduled whether the value is true or false; the
            // process does not skip the assignment when nothing changes.
            EXPECT_EQ(out.only({"vhdl_merge_transaction_list"}),
                      (model_test::Lines{std::string("vhdl_merge_transaction_list(X1.sw_on, {0, ") +
                                         (c.above ? "1" : "0") + "}, 1, 0)"}));
        }
    }
}

// A ctrl that already holds 1.0: the switch conducts once the gate process ran.
TEST(IgbtElaboration, GateOnFromTheStartConducts) {
    for (const architecture* a : both) {
        SCOPED_TRACE(a->name);
        // Both the held value and the source are 1.0. The first makes the crossing true at
        // elaboration, the second keeps ctrl above zero in the solution; the conducting test needs
        // both.
        igbt_circuit t(*a, 1.0, {}, 10.0, 1.0);
        ASSERT_NE(t.igbt, nullptr);
        t.sim.finalize();
        t.sim.initialize_processes();
        const sc::OpResult op = t.sim.run_op();
        ASSERT_TRUE(op.converged) << op.failure;
        EXPECT_EQ(t.accepted()[1], 1u);
        // Conducting: (10 - v) / 200 through the switch, v its forward drop.
        const double v = t.sim.value(t.node("a")) - t.sim.value(t.node("b"));
        // A wide window that fits both laws. At about 46 mA, behav drops 0.035 * ln(0.046 /
        // 1e-12), near 0.86 V, and equiv 0.8 + 1e-3 * 0.046, near 0.80005 V.
        EXPECT_GT(v, 0.5);
        EXPECT_LT(v, 1.0);
        EXPECT_NEAR(t.sim.value(t.node("X1.i")), (10.0 - v) / 200.0, 1e-9);
    }
}

// ---- the Jacobian pattern ---------------------------------------------------------------

TEST(IgbtPattern, DeclaredEntriesInOrder) {
    for (const architecture* a : both) {
        SCOPED_TRACE(a->name);
        // In equiv the current has coefficient 1 in both branches, so its entry can be declared
        // constant. In behav it is 1 when conducting and -rr when blocked, so it must stay
        // variable.
        const bool constant_i = a == &equiv;
        igbt_circuit t(*a);
        ASSERT_NE(t.igbt, nullptr);
        t.sim.finalize();
        ASSERT_EQ(t.igbt->rows.size(), 1u);
        const std::string e = t.row()->name();
        struct declared {
            std::string row, column;
            bool constant;
            double value;
        };
        // The first two entries put the branch current into the node rows, -1 at the collector and
        // +1 at the emitter. The other three belong to the IGBT's own equation; the variable ones
        // are declared with value 0 and filled in by evaluate.
        const std::vector<declared> want = {
            {"a", "X1.i", true, -1.0}, {"b", "X1.i", true, 1.0},
            {e, "a", false, 0.0},      {e, "X1.i", constant_i, constant_i ? 1.0 : 0.0},
            {e, "b", false, 0.0},
        };
        ASSERT_EQ(t.igbt->declared.size(), want.size());
        // The variable entries are the ones evaluate updates on each Jacobian load, so the counts
        // of 3 and 2 come back in the gate test.
        EXPECT_EQ(t.igbt->n_variable, constant_i ? 2u : 3u);
        for (size_t k = 0; k < want.size(); ++k) {
            SCOPED_TRACE("entry " + std::to_string(k + 1));
            EXPECT_EQ(t.igbt->declared[k].row->name(), want[k].row);
            EXPECT_EQ(t.igbt->declared[k].column->name(), want[k].column);
            EXPECT_EQ(t.igbt->declared[k].constant, want[k].constant);
            EXPECT_EQ(t.igbt->declared[k].value, want[k].value);
        }
    }
}

// ---- the conducting test -----------------------------------------------------------------

struct gate_case {
    // One point for the conducting test: the inputs, the branch they must select, and which inputs
    // are looked at on the way.
    const char* name;
    const architecture* arch;
    double v, ctrl;
    // A raw word, compared with 1 exactly: 2 counts as not conducting.
    uint64_t sw_on;
    bool conducting;
    bool reads_sw_on, reads_ctrl;  // left to right, stopping at the first false term
};

// The voltage term comes first and differs: behav conducts from v >= 0, zero included, while equiv
// needs v strictly above the knee. nextafter gives the smallest double above it, so the two equiv
// cases around the knee are adjacent numbers.
const gate_case gate_cases[] = {
    {"behav on", &behav, 1.0, 1.0, 1, true, true, true},
    {"behav at v = 0", &behav, 0.0, 1.0, 1, true, true, true},
    {"behav reverse", &behav, -1e-3, 1.0, 1, false, false, false},
    {"behav v NaN", &behav, nan, 1.0, 1, false, false, false},
    {"behav sw_on false", &behav, 1.0, 1.0, 0, false, true, false},
    {"behav sw_on not 1", &behav, 1.0, 1.0, 2, false, true, false},
    {"behav ctrl at 0", &behav, 1.0, 0.0, 1, false, true, true},
    {"behav ctrl negative", &behav, 1.0, -0.5, 1, false, true, true},
    {"behav ctrl NaN", &behav, 1.0, nan, 1, false, true, true},
    {"equiv on", &equiv, 1.0, 1.0, 1, true, true, true},
    {"equiv at the knee", &equiv, default_knee, 1.0, 1, false, false, false},
    {"equiv just above", &equiv, std::nextafter(default_knee, 1.0), 1.0, 1, true, true, true},
    {"equiv below", &equiv, 0.5, 1.0, 1, false, false, false},
    {"equiv v NaN", &equiv, nan, 1.0, 1, false, false, false},
    {"equiv sw_on false", &equiv, 1.0, 1.0, 0, false, true, false},
    {"equiv ctrl at 0", &equiv, 1.0, 0.0, 1, false, true, true},
    {"equiv ctrl NaN", &equiv, 1.0, nan, 1, false, true, true},
};

TEST(IgbtGate, ConductingTestOrderAndTheFlag) {
    for (const gate_case& c : gate_cases) {
        // Flags 0 asks for neither residual nor Jacobian, yet the conducting flag must still be
        // worked out and stored.
        for (int flags : {0, 1, 2, 3}) {
            SCOPED_TRACE(std::string(c.name) + ", eval_flags " + std::to_string(flags));
            igbt_circuit t(*c.arch);
            ASSERT_NE(t.igbt, nullptr);
            t.place(c.v, 0.0, 0.5, c.ctrl, c.sw_on);
            t.sim.finalize();
            // Marker values: the trial word must be overwritten as a whole with 0 or 1, while the
            // accepted word must come through evaluate untouched.
            t.trial()[1] = 0xa5a5;
            t.accepted()[1] = 0x5a5a;
            const callback_output out =
                run(t.sim, [&] { t.record().evaluate(&t.record(), flags); });
            EXPECT_EQ(t.trial()[1], c.conducting ? 1u : 0u);
            EXPECT_EQ(t.accepted()[1], 0x5a5au);
            const model_test::Lines reads =
                out.only({"vhdl_get_signal_value_for_analog", "vhdl_get_analog_node_value"});
            model_test::Lines want;
            // The current is needed for the residual alone, and it is read before the voltages
            // that the conducting test takes.
            if (flags & eval_residual) want.push_back("vhdl_get_analog_node_value(X1.i)");
            want.push_back("vhdl_get_analog_node_value(a)");
            want.push_back("vhdl_get_analog_node_value(b)");
            if (c.reads_sw_on) want.push_back("vhdl_get_signal_value_for_analog(X1.sw_on)");
            if (c.reads_ctrl) want.push_back("vhdl_get_analog_node_value(x)");
            EXPECT_EQ(reads, want);
            // Three residual contributions: the current into a and into b, and the device
            // equation.
            EXPECT_EQ(out.residuals.size(), flags & eval_residual ? 3u : 0u);
            // Constant entries are not sent again, which is why equiv updates 2 and behav 3.
            EXPECT_EQ(out.entries.size(),
                      flags & eval_jacobian ? (c.arch == &behav ? 3u : 2u) : 0u);
        }
    }
}

TEST(IgbtGate, ResidualAndEntriesOfEachBranch) {
    const double i = 0.5;
    for (const gate_case& c : gate_cases) {
        SCOPED_TRACE(c.name);
        igbt_circuit t(*c.arch);
        ASSERT_NE(t.igbt, nullptr);
        t.place(c.v, 0.0, i, c.ctrl, c.sw_on);
        t.sim.finalize();
        const igbt_circuit::equation got = t.assembled();
        // Makes sure the load took the intended branch before its numbers are compared.
        ASSERT_EQ(t.trial()[1], c.conducting ? 1u : 0u);
        double residual, entry[3];
        if (c.arch == &behav && c.conducting) {
            // Plain exp is enough for these cases: the largest exponent is 1 / 0.035, about 28.6,
            // well below 50. At v = 1 the forward current is about 2.56, so the residual is about
            // 0.5 - 2.56 = -2.06.
            const double e = std::exp(c.v / 0.035);
            residual = i - 1e-12 * (e - 1.0);
            entry[0] = -1e-12 * e / 0.035, entry[1] = 1.0, entry[2] = 1e-12 * e / 0.035;
        } else if (c.arch == &behav) {
            // Blocked, behav writes its equation as a voltage, v - rr * i, rather than as a
            // current. At v = 1 and i = 0.5 the residual is 1 - 50000 = -49999.
            residual = c.v - 1e5 * i;
            entry[0] = 1.0, entry[1] = -1e5, entry[2] = -1.0;
        } else {
            // equiv keeps the current form in both branches and changes only conductance and
            // offset. Conducting at v = 1, the residual is 0.5 - 1000 * 0.2 = -199.5; blocked at v
            // = 0.5 it is 0.5 - 5e-6.
            const double g = c.conducting ? 1.0 / 1e-3 : 1.0 / 1e5;
            residual = c.conducting ? i - g * (c.v - 0.8) : i - g * c.v;
            entry[0] = -g, entry[1] = 1.0, entry[2] = g;
        }
        // A NaN voltage spoils the residual but not the entries: it selects the blocked branch,
        // whose coefficients do not depend on v, so the loop below still compares finite numbers.
        if (std::isnan(c.v)) {
            EXPECT_TRUE(std::isnan(got.residual));
        } else {
            EXPECT_NEAR(got.residual, residual, 1e-12 * std::max(1.0, std::fabs(residual)));
        }
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(got.entry[k], entry[k], 1e-12 * std::max(1e-300, std::fabs(entry[k]))) << k;
        }
    }
}

// The forward law is the diode's: the continuation at x = 50 and far beyond.
TEST(IgbtGate, BehavForwardLawIsTheLimitedExponential) {
    // The values of x = v / vt are 50 exactly, the next double below 25 times 2, and about 100. At
    // 50 the line gives e50 * (50 - 50 + 1) = e50, meeting the exponential in value and slope; at
    // 100 it gives 51 * e50, where plain exp would be near 2.7e43.
    struct forward_case {
        double v, vt;
        bool continued;
    } cases[] = {{25.0, 0.5, true}, {std::nextafter(25.0, 0.0), 0.5, false}, {3.5, 0.035, true}};
    for (const forward_case& c : cases) {
        SCOPED_TRACE("v = " + std::to_string(c.v) + ", vt = " + std::to_string(c.vt));
        // to_string keeps six decimals, enough for 0.5 and 0.035 to be read back as the same
        // doubles. A finer vt would be rounded here and no longer match the expected values.
        igbt_circuit t(behav, 0.0, {{"vt", std::to_string(c.vt)}});
        ASSERT_NE(t.igbt, nullptr);
        t.place(c.v, 0.0, 1.0, 1.0, 1);
        t.sim.finalize();
        const igbt_circuit::equation got = t.assembled();
        ASSERT_EQ(t.trial()[1], 1u);
        // Multiplies by the reciprocal instead of dividing, since the rounding of x is magnified
        // by the exponential and the comparison allows just a few units in the last place.
        const double inv_vt = 1.0 / c.vt, x = c.v * inv_vt;
        const double e = c.continued ? e50 * (x - 50.0 + 1.0) : std::exp(x);
        const double d = c.continued ? e50 : std::exp(x);
        EXPECT_DOUBLE_EQ(got.residual, 1.0 - 1e-12 * (e - 1.0));
        EXPECT_DOUBLE_EQ(got.entry[0], -1e-12 * d * inv_vt);
        EXPECT_DOUBLE_EQ(got.entry[2], 1e-12 * d * inv_vt);
    }
}

// ---- the crossing ---------------------------------------------------------------------

// check_step is the single-attribute crossing test on ctrl, word 1 and the
// flags byte of word 3; only its wiring is checked here.
TEST(IgbtCrossing, CheckStepOnCtrl) {
    // Step length and time tolerance of the tried step. A rising crossing halfway gives a proposal
    // of 1e-6 - (5e-7 + 1e-16), a falling one 5e-7.
    const double h = 1e-6, tau = 1e-12;
    struct step_case {
        const char* name;
        // ctrl at the start and at the end of the step; the crossing time is interpolated linearly
        // between them. From -1.0 to 1e-9 it falls about 1e-15 before the end of the step, less
        // than tau, so the step is accepted although ctrl did cross.
        double accepted, trial;
        int32_t verdict;
        double proposal;  // through the pointer when rejected
        // The call starts from 0x85 with 0x40 also set. Bit 0x40 stands after a crossing, even an
        // accepted one, and is cleared when there was none; the bits of 0x85 are left as they
        // were.
        uint8_t flags;    // the trial flags byte after the call, from 0x85
    } cases[] = {
        {"rising mid-step", -1.0, 1.0, 0, h - (0.5 * h + tau * 0.0001), 0x85 | 0x40},
        {"falling mid-step", 1.0, -1.0, 0, h - 0.5 * h, 0x85 | 0x40},
        {"rising within the tolerance", -1.0, 1e-9, 1, 42.0, 0x85 | 0x40},
        {"no crossing", -1.0, -0.5, 1, 42.0, 0x85},
    };
    for (const architecture* a : both) {
        for (const step_case& c : cases) {
            SCOPED_TRACE(std::string(a->name) + ": " + c.name);
            igbt_circuit t(*a);
            ASSERT_NE(t.igbt, nullptr);
            t.place(1.0, 0.0, 0.0, c.trial, 1);
            t.sim.finalize();
            t.accepted_reals()[0] = c.accepted;
            // A marker that must be replaced by the ctrl value read during the call.
            t.trial_reals()[0] = 7.0;
            t.trial_flags() = 0x85 | 0x40;
            t.trial()[1] = 1;
            // Another marker: an accepted step leaves the proposal at 42.0.
            double proposal = 42.0;
            int32_t verdict = -1;
            const callback_output out = run(
                t.sim, [&] { verdict = t.record().check_step(&t.record(), h, tau, &proposal); });
            EXPECT_EQ(verdict, c.verdict);
            EXPECT_DOUBLE_EQ(proposal, c.proposal);
            EXPECT_EQ(t.trial_reals()[0], c.trial);
            EXPECT_EQ(t.accepted_reals()[0], c.accepted);
            EXPECT_EQ(t.trial_flags(), c.flags);
            EXPECT_EQ(t.trial()[1], 1u);
            // ctrl is the one thing check_step asks of the kernel; the start value comes from the
            // accepted state.
            EXPECT_EQ(out.calls, (model_test::Lines{"vhdl_get_analog_node_value(x)"}));
        }
    }
}

TEST(IgbtCrossing, UpdateConditionsTicksTheCrossingThenReportsTheFlag) {
    // The stored ctrl value, the conducting flag in both state blocks, and how many change reports
    // are due. A report is due when the flags differ, in either direction, whatever the sign of
    // ctrl.
    struct condition_case {
        double crossing_value;
        uint64_t trial, accepted;
        size_t reports;
    } cases[] = {{1.0, 0, 0, 0}, {1.0, 1, 0, 1}, {-1.0, 0, 1, 1}, {-1.0, 1, 1, 0}};
    for (const architecture* a : both) {
        for (const condition_case& c : cases) {
            SCOPED_TRACE(std::string(a->name) + " value " + std::to_string(c.crossing_value) +
                         " trial " + std::to_string(c.trial) + " accepted " +
                         std::to_string(c.accepted));
            igbt_circuit t(*a, -1.0);
            ASSERT_NE(t.igbt, nullptr);
            ASSERT_NE(t.crossing(), nullptr);
            t.sim.finalize();
            // The sign is taken from the trial state, not from a fresh read of x: no node read
            // appears among the expected calls.
            t.trial_reals()[0] = c.crossing_value;
            t.trial()[1] = c.trial;
            t.accepted()[1] = c.accepted;
            const callback_output out =
                run(t.sim, [&] { t.record().update_conditions(&t.record()); });
            // The tick is expected in every case, even where the crossing signal already has the
            // right value, and it comes before the report.
            model_test::Lines want = {"tickabove_crossing_helper(X1." + std::string(a->crossing) +
                                      ", " + (c.crossing_value > 0 ? "1" : "-1") + ")"};
            for (size_t k = 0; k < c.reports; ++k) {
                want.push_back("vhdl_set_analog_if_condition_changed()");
            }
            EXPECT_EQ(out.calls, want);
            EXPECT_EQ(t.crossing()->record.value, c.crossing_value > 0.0 ? 1u : 0u);
            // update_conditions reports the change but does not copy the trial flag into the
            // accepted state.
            EXPECT_EQ(t.trial()[1], c.trial);
            EXPECT_EQ(t.accepted()[1], c.accepted);
        }
    }
}

// ---- small-signal entries -------------------------------------------------------------------

std::vector<std::pair<double, double>> complex_entries(const callback_output& out) {
    // Turns the traced calls back into numbers, in call order, as pairs of real and imaginary
    // part.
    std::vector<std::pair<double, double>> entries;
    for (const std::string& call : out.only({"vhdl_update_jacobian_entry_complex"})) {
        // Cuts off the name with its opening parenthesis and the closing one: for "f(1, 2)" open
        // is 1 and the length 7 - 1 - 2 = 4, leaving "1, 2".
        const size_t open = call.find('(');
        const std::vector<std::string> parts =
            model_test::split_arguments(call.substr(open + 1, call.size() - open - 2));
        entries.emplace_back(std::strtod(parts.at(0).c_str(), nullptr),
                             std::strtod(parts.at(1).c_str(), nullptr));
    }
    return entries;
}

// The conducting test again, from operating-point values and the present
// sw_on; no state is written. The trace prints six digits.
TEST(IgbtSmallSignal, EntriesOfTheBranchAtTheOperatingPoint) {
    for (const architecture* a : both) {
        for (double gate : {1.0, -1.0}) {
            SCOPED_TRACE(std::string(a->name) + " gate " + std::to_string(gate));
            // Held value and source agree, so the gate process and the solution see the same gate.
            igbt_circuit t(*a, gate, {}, 10.0, gate);
            ASSERT_NE(t.igbt, nullptr);
            t.sim.finalize();
            t.sim.initialize_processes();
            const sc::OpResult op = t.sim.run_op();
            ASSERT_TRUE(op.converged) << op.failure;
            const bool on = gate > 0.0;
            ASSERT_EQ(t.accepted()[1], on ? 1u : 0u);
            const double v = t.sim.value(t.node("a")) - t.sim.value(t.node("b"));
            // Both flags are turned to the wrong branch on purpose. Entries that followed a stored
            // flag would come out wrong, and the check further down shows that the flag was not
            // rewritten.
            t.trial()[1] = t.accepted()[1] = on ? 0 : 1;

            const callback_output out =
                run(t.sim, [&] { t.record().evaluate_small_signal(&t.record()); });
            // Operating-point values are fetched through the DC call; the present node values must
            // not be used.
            EXPECT_EQ(out.count_operation("vhdl_get_analog_node_value"), 0u);
            EXPECT_EQ(out.count("vhdl_get_analog_node_DC_value(a)"), 1u);
            EXPECT_EQ(out.count("vhdl_get_analog_node_DC_value(b)"), 1u);
            // sw_on is false with the gate off: ctrl is not looked at.
            EXPECT_EQ(out.count("vhdl_get_analog_node_DC_value(x)"), on ? 1u : 0u);
            EXPECT_EQ(out.count("vhdl_get_signal_value_for_analog(X1.sw_on)"), 1u);
            EXPECT_TRUE(out.residuals.empty());
            EXPECT_TRUE(out.entries.empty());
            EXPECT_EQ(t.trial()[1], on ? 0u : 1u);
            std::vector<double> want;
            if (a == &behav) {
                // The derivative of the forward law at the solved voltage. With v near 0.86 the
                // exponent is about 25, so the straight-line part plays no role.
                const double d = 1e-12 * std::exp(v / 0.035) / 0.035;
                want = on ? std::vector<double>{-d, 1.0, d} : std::vector<double>{1.0, -1e5, -1.0};
            } else {
                const double g = on ? 1.0 / 1e-3 : 1.0 / 1e5;
                // Two entries, since the coefficient of the current is a declared constant in
                // equiv and is not sent again.
                want = {-g, g};
            }
            const auto got = complex_entries(out);
            ASSERT_EQ(got.size(), want.size());
            for (size_t k = 0; k < want.size(); ++k) {
                // Six printed digits carry a relative error of up to 5e-6, so 1e-5 is about as
                // tight as the trace allows.
                EXPECT_NEAR(got[k].first, want[k], 1e-5 * std::fabs(want[k])) << k;
                // The device stores no charge, so its entries are purely real.
                EXPECT_EQ(got[k].second, 0.0) << k;
            }
        }
    }
}

// ---- declaration tables ----------------------------------------------------------------------

using model_test::join;

TEST(IgbtTables, WalkFindsNoFaultAndNumbersAreOddAndUnique) {
    model_test::model_library library(model_test::model_path("igbt"));
    ASSERT_TRUE(library.ok()) << library.error;
    const model_test::table_walk walk = model_test::walk_library(library);
    EXPECT_TRUE(walk.faults.empty()) << join(walk.faults);
    model_test::expect_sound_declaration_numbers(walk);
    // c, e, ctrl, five generics, two architectures of four, electrical_ref
    EXPECT_EQ(walk.symbols.size(), 3u + 5u + 8u + 1u);
    const std::vector<std::string> names = walk.type_names();
    const std::set<std::string> types(names.begin(), names.end());
    for (const char* t : {"voltage", "current", "resistance", "electrical", "real", "boolean"}) {
        EXPECT_EQ(types.count(t), 1u) << t;
    }
    // The set drops duplicates, so equal sizes mean that no type name was recorded twice.
    EXPECT_EQ(names.size(), types.size()) << "two type records of one name";
}

// The tables keep the declaration order c, e, ctrl; the port order is ctrl, c, e.
TEST(IgbtTables, DeclarationOrderAgainstPortOrder) {
    model_test::model_library library(model_test::model_path("igbt"));
    ASSERT_TRUE(library.ok()) << library.error;
    const ams::decl_summary s = library.summary();
    // Three ports and five generics share one list, ports first; the port records below must point
    // at the same symbol objects, not at equal copies.
    ASSERT_EQ(s.interface_count, 8u);
    const char* interface[] = {"c", "e", "ctrl", "isat", "vt", "rr", "vf", "rb"};
    for (int k = 0; k < 8; ++k) EXPECT_STREQ(s.interface_symbols[k]->name, interface[k]) << k;
    const ams::decl_interface& f = *s.unit->interface;
    ASSERT_EQ(f.port_count, 3u);
    const uint64_t modes[] = {ams::mode_terminal, ams::mode_terminal, ams::mode_in};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(f.ports[k]->symbol, s.interface_symbols[k]);
        EXPECT_EQ(f.ports[k]->mode, modes[k]) << k;
    }
    // ctrl : in real := 0.0, a literal of its own type: no conversion.
    const ams::decl_expr* ctrl_default = s.interface_symbols[2]->default_value;
    ASSERT_NE(ctrl_default, nullptr);
    EXPECT_EQ(ctrl_default->count_kind.hi, ams::expr_real);
    EXPECT_EQ(ctrl_default->value.real, 0.0);

    int32_t count = -1;
    const ams::decl_order_entry* order = library.get_symbols_in_decl_order(&count);
    // This list is shorter than the interface: c and the five generics are in it, e and ctrl are
    // not.
    ASSERT_EQ(count, 6);
    const char* expected[] = {"c", "isat", "vt", "rr", "vf", "rb"};
    for (int k = 0; k < 6; ++k) EXPECT_STREQ(order[k].symbol->name, expected[k]) << k;

    ASSERT_EQ(s.unit->architecture_count, 2u);
    // Indexed by architecture: the first block opens with explimit, the second with vlimit. The
    // other three declarations have the same names in both.
    const char* constants[] = {"explimit", "vlimit"};
    for (int a = 0; a < 2; ++a) {
        const ams::decl_block& block = *s.architectures[a]->block;
        ASSERT_EQ(block.count, 4u);
        EXPECT_STREQ(block.declarations[0]->name, constants[a]);
        EXPECT_STREQ(block.declarations[1]->name, "sw_on");
        EXPECT_EQ(block.declarations[1]->kind, ams::object_signal);
        // false, as a conversion to boolean over the integer literal 0
        const ams::decl_expr* initial = block.declarations[1]->default_value;
        ASSERT_NE(initial, nullptr);
        EXPECT_EQ(initial->count_kind.hi, ams::expr_conversion);
        EXPECT_EQ(initial->operand->value.integer, 0);
        EXPECT_STREQ(block.declarations[2]->name, "v");
        EXPECT_STREQ(block.declarations[3]->name, "i");
    }

    // The same unit as the simulator presents it: here ctrl comes first, which is the order that
    // elaborate and add_instance take their connections in.
    Simulator sim;
    const sc::UnitInterface& iface = sim.libraries.find_path("stdparts.igbt").interface();
    ASSERT_EQ(iface.ports.size(), 3u);
    EXPECT_EQ(iface.ports[0].name, "ctrl");
    EXPECT_EQ(iface.ports[0].kind_code, port_quantity_in);
    EXPECT_EQ(iface.ports[1].name, "c");
    EXPECT_EQ(iface.ports[2].name, "e");
}

}  // namespace
