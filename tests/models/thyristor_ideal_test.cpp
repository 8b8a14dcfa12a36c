// The ideal thyristor against its contract, through the kernel's trace and
// introspection: what elaboration creates and in which order, the processes
// that latch the gate into the state signal, the Jacobian pattern, both
// states of the switch equations, crossing detection and condition reports,
// and its declaration tables as the table walker reads them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "callback_trace.h"
#include "models/model_library.h"
#include "models/table_checks.h"
#include "models/table_walker.h"
#include "simulator.h"

namespace {

using sc::Simulator;

// ---- the test circuit ---------------------------------------------------------------

// V1 drives `vs` across R1 and the thyristor in series: n1 -R1- a -X1- k, with
// the cathode k held at 2 V by V2 so that v = a - k is never just a.
struct thyristor_circuit {
    Simulator sim;
    sc::Instance* element = nullptr;

    // Tracing is switched on before anything is added, so the calls made while X1 elaborates are
    // recorded too. V1 stands on k rather than on ground: with vs = 10 the node n1 sits at 12 V,
    // and the series pair still sees 10 V.
    explicit thyristor_circuit(double vs = 10.0, double r = 10.0) {
        sim.trace.enabled = true;
        sim.add_voltage_source("V2", sim.net("k"), sim.net("0"), 2.0);
        sim.add_voltage_source("V1", sim.net("n1"), sim.net("k"), vs);
        sim.add_resistor("R1", sim.net("n1"), sim.net("a"), r);
    }
    // The gate is left to the instance unless a stimulus gave it a value first.
    void build(const std::vector<sc::GenericSetting>& generics = {}) {
        // The names follow the model's port order: gate, powerloss, anode, cathode. So g is a
        // signal, pl a quantity, and a and k are terminals.
        sim.add_instance("X1", "gridparts.thyristor_ideal", "", {"g", "pl", "a", "k"}, generics);
        // Tests check element for null before using any of the accessors below, since these
        // dereference it unchecked.
        element = sim.circuit.find_instance("X1");
    }
    sc::Node* node(const std::string& name) { return sim.circuit.find_node(name); }
    sc::Signal* signal(const std::string& name) { return sim.circuit.find_signal(name); }
    analog_instance& record() { return element->record; }
    // The state block is three 8-byte words: the off flag, the crossing value zero - s as a
    // double, and a word holding the flags byte. The integer and the real accessors view the same
    // memory, so the index picks the word and the accessor must suit it.
    uint64_t* trial() { return static_cast<uint64_t*>(record().state_trial); }
    uint64_t* accepted() { return static_cast<uint64_t*>(record().state_accepted); }
    double* trial_reals() { return static_cast<double*>(record().state_trial); }
    double* accepted_reals() { return static_cast<double*>(record().state_accepted); }
    // Rows 0 to 3 are the equations E1 to E4. They are created during finalize, so an earlier call
    // makes at() throw.
    std::string row_name(size_t k) const {
        return reinterpret_cast<sc::Node*>(element->rows.at(k))->name();
    }
    // The instance's processes in creation order: A, B, C.
    std::vector<sc::Process*> processes() {
        // Processes of the whole circuit share one list, hence the filter on the context path. The
        // result holds pointers into that list, and tests index it by position: 0 is A, 1 is B, 2
        // is C.
        std::vector<sc::Process*> out;
        for (sc::Process& p : sim.circuit.processes) {
            if (p.context && p.context->path == "X1") out.push_back(&p);
        }
        return out;
    }
    // Writes the value word directly, with no transaction and no event, so no process is woken by
    // it. This lets a test hold the model in either state whatever the latch would decide.
    void set_off(uint64_t value) { signal("X1.off")->record.value = value; }
};

// ---- reading the trace ---------------------------------------------------------------

using namespace model_test;

// Turns an address into the form in which the parameter block stores it, so that pointer words can
// be compared like the numeric ones.
uint64_t word_of(const void* pointer) { return reinterpret_cast<uint64_t>(pointer); }

// Distinct generics, so that a parameter read or stored in the wrong place shows.
const std::vector<sc::GenericSetting> distinct = {
    {"ron", "0.02"}, {"goff", "0.001"}, {"vknee", "0.7"}};

// ---- elaboration ---------------------------------------------------------------------

TEST(ThyristorElaboration, CreationCallsInOrder) {
    // The whole call list is compared, so an added, missing or reordered kernel call fails the
    // test. The generics are given explicitly, yet none of the expected calls depends on their
    // values.
    thyristor_circuit t;
    t.build(distinct);
    ASSERT_NE(t.element, nullptr);
    const std::vector<std::string> expected = {
        "vhdl_get_domain_signal()",
        "vhdl_get_ground_cnode()",
        "vhdl_new_signal(1, \"off\")",
        "vhdl_new_signal(1, \"x\")",
        "vhdl_new_signal(1, \"off_p\")",
        "vhdl_new_node(null, \"s\", 1)",
        "vhdl_new_node(null, \"zero\", 1)",
        "vhdl_set_analog_node_value(X1.zero, 0)",
        "vhdl_new_node(null, \"i\", 1)",
        "vhdl_new_signal(1, \"zero_attr_above1\")",
        "vhdl_add_new_driver_to_signal(X1.zero_attr_above1)",
        // A: x <= not zero'above(s)
        "vhdl_new_process_instance(1, 1, 0, 0)",
        "vhdl_add_new_driver_to_signal(X1.x)",
        "vhdl_add_instance_to_signal(X1.zero_attr_above1)",
        // B: the latch, woken by x and the gate only
        "vhdl_new_process_instance(4, 1, 0, 0)",
        "vhdl_add_new_driver_to_signal(X1.off)",
        "vhdl_add_instance_to_signal(X1.x)",
        "vhdl_add_instance_to_signal(g)",
        // C: off_p <= off
        "vhdl_new_process_instance(1, 1, 0, 0)",
        "vhdl_add_new_driver_to_signal(X1.off_p)",
        "vhdl_add_instance_to_signal(X1.off)",
        "vhdl_new_analog_instance(6, 40, 24, \"v\")",
        // the crossing value zero - s at elaboration: s first
        "vhdl_get_analog_node_value(X1.s)",
        "vhdl_get_analog_node_value(X1.zero)",
    };
    EXPECT_EQ(calls_of(t.sim, "X1"), expected);
}

TEST(ThyristorElaboration, SignalsTheirInitialValuesAndDrivers) {
    thyristor_circuit t;
    t.build();
    ASSERT_NE(t.element, nullptr);
    struct expected_signal {
        const char* name;
        uint64_t initial;
        size_t drivers;
    } signals[] = {
        {"X1.off", 1, 1},
        {"X1.x", 0, 1},
        {"X1.off_p", 1, 1},
        // zero - s is 0 at elaboration (s holds no value yet): not above
        {"X1.zero_attr_above1", 0, 1},
        // nobody initialised the gate: it starts false and the model adds no driver
        {"g", 0, 0},
    };
    // The value and its copy must both hold the initial value. Where there is a driver, its own
    // value must match as well: a driver that disagreed with its signal would describe a change
    // that nobody assigned.
    for (const expected_signal& e : signals) {
        SCOPED_TRACE(e.name);
        sc::Signal* s = t.signal(e.name);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->kind, signal_kind_discrete);
        EXPECT_EQ(s->record.value, e.initial);
        EXPECT_EQ(s->record.value_copy, e.initial);
        EXPECT_EQ(s->drivers.size(), e.drivers);
        if (e.drivers == 1) {
            // The record's driver field must be the same object as the one in the kernel's list,
            // not merely one of equal value.
            EXPECT_EQ(s->record.driver, reinterpret_cast<vhdl_driver>(s->drivers[0]));
            EXPECT_EQ(s->drivers[0]->value, e.initial);
        }
    }
    // The gate is the instantiating context's signal, not one of the instance's.
    EXPECT_EQ(t.signal("X1.gate"), nullptr);
}

TEST(ThyristorElaboration, AnInitialisedGateKeepsItsValue) {
    thyristor_circuit t;
    // The stimulus comes before build, so g already exists with the value 1 when the model looks
    // at it. The model must then leave both value words alone and add no driver, which keeps the
    // count at one.
    t.sim.add_stimulus("g", false, 1, {});
    t.build();
    ASSERT_NE(t.element, nullptr);
    sc::Signal* g = t.signal("g");
    EXPECT_EQ(g->record.value, 1u);
    EXPECT_EQ(g->record.value_copy, 1u);
    EXPECT_EQ(g->drivers.size(), 1u);  // the stimulus's own
}

TEST(ThyristorElaboration, ProcessesReadAndDriveTheirSignals) {
    thyristor_circuit t;
    t.build();
    ASSERT_NE(t.element, nullptr);
    const std::vector<sc::Process*> p = t.processes();
    ASSERT_EQ(p.size(), 3u);
    sc::Signal* off = t.signal("X1.off");
    sc::Signal* x = t.signal("X1.x");
    sc::Signal* off_p = t.signal("X1.off_p");
    sc::Signal* crossing = t.signal("X1.zero_attr_above1");
    sc::Signal* gate = t.signal("g");
    signal_record* domain = &t.sim.circuit.domain->record;

    // Inputs are what a process reads and are compared in order; what wakes it is checked
    // separately below. B shows the difference: it reads four signals but is sensitive to two of
    // them.
    struct expected_process {
        const char* name;
        std::vector<signal_record*> inputs;
        sc::Signal* driven;
    } expected[] = {
        {"A", {&crossing->record}, x},
        {"B", {domain, &gate->record, &off_p->record, &x->record}, off},
        {"C", {&off->record}, off_p},
    };
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(expected[k].name);
        EXPECT_NE(p[k]->record.resume, nullptr);
        // Vector equality makes the order of the inputs part of the check, not just the set.
        EXPECT_EQ(p[k]->inputs, expected[k].inputs);
        ASSERT_EQ(p[k]->drivers.size(), 1u);
        EXPECT_EQ(p[k]->drivers[0],
                  reinterpret_cast<vhdl_driver>(expected[k].driven->drivers.at(0)));
    }
    // Who wakes whom: B hears x and the gate, never off_p or the domain.
    using list = std::vector<sc::Process*>;
    EXPECT_EQ(crossing->sensitive, list{p[0]});
    EXPECT_EQ(x->sensitive, list{p[1]});
    EXPECT_EQ(gate->sensitive, list{p[1]});
    EXPECT_EQ(off->sensitive, list{p[2]});
    EXPECT_TRUE(off_p->sensitive.empty());
    EXPECT_TRUE(t.sim.circuit.domain->sensitive.empty());
}

TEST(ThyristorElaboration, InstanceRecordNodeTableParametersAndState) {
    thyristor_circuit t;
    t.build(distinct);
    ASSERT_NE(t.element, nullptr);
    const analog_instance& r = t.record();
    // The seven callbacks the model supplies must be present and the two reserved slots empty.
    // Later tests call several of them directly through the record, without a null check of their
    // own.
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
    EXPECT_EQ(r.descriptor->zero, 0u);

    const std::vector<std::string> node_table = {"a", "k", "X1.i", "pl", "X1.s", "X1.zero"};
    ASSERT_EQ(t.element->nodes.size(), node_table.size());
    // The table mixes outside nodes with the instance's own. The first, second and fourth come
    // from the port list, the others were created under X1, and the callbacks find them by
    // position.
    for (size_t k = 0; k < node_table.size(); ++k) {
        EXPECT_EQ(reinterpret_cast<sc::Node*>(r.nodes[k])->name(), node_table[k]) << k;
    }
    EXPECT_EQ(t.node("X1.zero")->value, 0.0);

    // Five words make the 40 bytes requested in the vhdl_new_analog_instance call, and the three
    // state words below make its 24. The generics are stored in another order than they are given:
    // ron comes first in the list, but word 0 holds goff, 0.001.
    ASSERT_EQ(t.element->params.size(), 5u);
    const uint64_t* params = static_cast<const uint64_t*>(r.params);
    EXPECT_EQ(params[0], bits(0.001));  // goff
    EXPECT_EQ(params[1], bits(0.02));   // ron
    EXPECT_EQ(params[2], bits(0.7));    // vknee
    EXPECT_EQ(params[3], word_of(&t.signal("X1.off")->record));
    EXPECT_EQ(params[4], word_of(&t.signal("X1.zero_attr_above1")->record));

    // off flag, crossing value, flags byte; the set-up found zero - s = 0 (not above).
    ASSERT_EQ(t.element->state_trial.size(), 3u);
    // Comparing bit patterns is stricter than comparing doubles: a negative zero would equal 0.0
    // as a number but fail here.
    EXPECT_EQ(t.trial()[1], bits(0.0));
    EXPECT_EQ(t.accepted()[1], bits(0.0));
    EXPECT_EQ(t.trial()[2], 0u);
}

// The defaults of goff and ron are equal, so this test cannot tell the two apart. The distinct
// generics in the previous test do that.
TEST(ThyristorElaboration, DefaultsWhenNoGenericIsGiven) {
    thyristor_circuit t;
    t.build();
    ASSERT_NE(t.element, nullptr);
    const double* params = static_cast<const double*>(t.record().params);
    EXPECT_EQ(params[0], 1.0e-5);
    EXPECT_EQ(params[1], 1.0e-5);
    EXPECT_EQ(params[2], 0.8);
}

TEST(ThyristorElaboration, EntryAcceptsOnlyItsInterface) {
    Simulator sim;
    sc::ModelLibrary& lib = sim.libraries.find_path("gridparts.thyristor_ideal");
    // The library's entry point is called directly here and not through add_instance, so the test
    // itself has to make this simulator the active one. The activation lasts until the end of the
    // scope.
    Simulator::Activation on(sim);
    sc::Signal* gate = sim.new_signal(sim.top(), signal_kind_discrete, "g");
    // The handles stay the same for every call below; just the kinds array, the count or the
    // architecture name changes. A refusal therefore comes from the description of the ports and
    // not from the objects behind them.
    void* handles[4] = {&gate->record, sim.quantity("pl"), sim.net("a"), sim.net("k")};
    const char* const* names = nullptr;
    // The gate as a quantity, or the terminals first: refused without a word.
    const int32_t gate_as_quantity[] = {1, 3, 2, 2}, terminals_first[] = {2, 2, 0, 3};
    const int32_t good[] = {0, 3, 2, 2};
    EXPECT_EQ(lib.elaborate()(nullptr, "", handles, 4, gate_as_quantity, &names, 0, nullptr,
                              nullptr, nullptr),
              0);
    EXPECT_EQ(lib.elaborate()(nullptr, "", handles, 4, terminals_first, &names, 0, nullptr, nullptr,
                              nullptr),
              0);
    EXPECT_EQ(lib.elaborate()(nullptr, "", handles, 3, good, &names, 0, nullptr, nullptr, nullptr),
              0);
    // None of the three refusals may have touched names. The null check shows that the interface
    // is compared before the port names are handed out.
    EXPECT_EQ(names, nullptr);
    EXPECT_TRUE(sim.diagnostics.all().empty());

    // With a matching interface the port names are delivered even though the call still fails on
    // the architecture. This failure is reported, unlike the three above.
    EXPECT_EQ(
        lib.elaborate()(nullptr, "behav2", handles, 4, good, &names, 0, nullptr, nullptr, nullptr),
        0);
    ASSERT_NE(names, nullptr);
    const char* expected[] = {"gate", "powerloss", "anode", "cathode"};
    for (int k = 0; k < 4; ++k) EXPECT_STREQ(names[k], expected[k]) << k;
    // The name list ends with a null pointer, so a caller can read it without knowing the count.
    EXPECT_EQ(names[4], nullptr);
    ASSERT_EQ(sim.diagnostics.all().size(), 1u);
    EXPECT_EQ(sim.diagnostics.all()[0].message, "request for non-existent architecture");
    EXPECT_EQ(sim.diagnostics.all()[0].unit, "thyristor_ideal");
    EXPECT_EQ(sim.diagnostics.all()[0].severity, sc::Severity::Error);
}

// An empty name selects the one architecture the unit has. Six nodes and the crossing signal are
// taken as the marks of the built instance.
TEST(ThyristorElaboration, EmptyNameAndBehavBuildTheSameArchitecture) {
    for (const char* architecture : {"", "behav"}) {
        SCOPED_TRACE(std::string("architecture '") + architecture + "'");
        thyristor_circuit t;
        t.sim.add_instance("X1", "gridparts.thyristor_ideal", architecture, {"g", "pl", "a", "k"});
        sc::Instance* in = t.sim.circuit.find_instance("X1");
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(in->nodes.size(), 6u);
        EXPECT_NE(t.sim.circuit.find_signal("X1.zero_attr_above1"), nullptr);
    }
}

// ---- the Jacobian pattern -------------------------------------------------------------

struct pattern_entry {
    int row;             // 0: a terminal row named by `terminal`; 1 to 4: E1 to E4
    const char* column;  // node name as the kernel knows it
    bool constant;
    double value;
    const char* terminal;
};

// Constant entries carry their value here; the others are declared with 0 and filled in by
// evaluate. Five of the twelve are variable: the two in X1.s, and in E4 = pl - v i the derivatives
// to a, i and k, which are -i, -v and i. The evaluation tests list their entries in this same
// order.
const pattern_entry pattern[] = {
    {0, "X1.i", true, -1.0, "a"}, {0, "X1.i", true, 1.0, "k"}, {1, "X1.zero", true, 1.0, ""},
    {2, "a", true, 1.0, ""},      {2, "k", true, -1.0, ""},    {2, "X1.s", false, 0.0, ""},
    {3, "X1.i", true, 1.0, ""},   {3, "X1.s", false, 0.0, ""}, {4, "a", false, 0.0, ""},
    {4, "X1.i", false, 0.0, ""},  {4, "k", false, 0.0, ""},    {4, "pl", true, 1.0, ""},
};

TEST(ThyristorPattern, DeclaredEntriesInOrder) {
    thyristor_circuit t;
    t.build();
    ASSERT_NE(t.element, nullptr);
    // Elaboration has already been traced, so the trace is cleared to leave just the calls that
    // finalize makes.
    t.sim.trace.clear();
    t.sim.finalize();
    const sc::Instance& in = *t.element;
    ASSERT_EQ(in.rows.size(), 4u);
    ASSERT_EQ(in.declared.size(), std::size(pattern));
    EXPECT_EQ(in.n_variable, 5u);
    for (size_t k = 0; k < std::size(pattern); ++k) {
        const pattern_entry& want = pattern[k];
        SCOPED_TRACE("entry " + std::to_string(k + 1));
        const std::string row = want.row == 0 ? want.terminal : t.row_name(size_t(want.row - 1));
        EXPECT_EQ(in.declared[k].row->name(), row);
        EXPECT_EQ(in.declared[k].column->name(), want.column);
        EXPECT_EQ(in.declared[k].constant, want.constant);
        EXPECT_EQ(in.declared[k].value, want.value);
    }
    // Each row is asked for just before its first entry, once.
    std::vector<std::string> order, expected;
    // The trace is reduced to one list that mixes row requests with the row each entry goes to.
    // Two separate lists would not show whether a row was requested at the right moment.
    for (const sc::TraceRecord& r : t.sim.trace.records()) {
        if (r.instance_path != "X1") continue;
        if (r.operation == "get_equation_node") order.push_back("new row");
        if (r.operation == "vhdl_setup_jacobian_contribution") {
            const std::vector<std::string> args = split_arguments(r.arguments);
            EXPECT_EQ(args.at(0), "0");  // the set-up pass goes through unchanged
            order.push_back(args.at(1));
        }
    }
    // A new row is expected where the row number changes to one of E1 to E4; terminal rows already
    // exist and are not requested. The twelve entries and four requests give sixteen items: a, k,
    // new row, E1, new row, then E2 three times, and so on.
    int last_row = 0;
    for (const pattern_entry& e : pattern) {
        if (e.row != 0 && e.row != last_row) expected.push_back("new row");
        last_row = e.row;
        expected.push_back(e.row == 0 ? e.terminal : t.row_name(size_t(e.row - 1)));
    }
    EXPECT_EQ(order, expected);
}

// ---- evaluation in each state ------------------------------------------------------------

struct node_values {
    double a, k, i, s, zero, pl;
};

// One operating point with the results worked out by hand. The expected off_flag is separate from
// off_word because the model reduces any non-zero word to 1, as the case with word 2 shows.
struct state_case {
    const char* name;
    std::vector<sc::GenericSetting> generics;
    uint64_t off_word;  // the off signal's value word
    node_values at;
    double e1, e2, e3, e4;
    double entries[5];  // E2(s), E3(s), E4(anode), E4(i), E4(cathode)
    uint64_t off_flag;
};

// v = 3, i = 0.25, s = 1.5, zero = 0.125, powerloss = 0.5 with ron 0.02,
// goff 0.001, vknee 0.7: no residual is zero, no two terms agree.
constexpr node_values off_the_lines = {5.0, 2.0, 0.25, 1.5, 0.125, 0.5};
// The defaults' own points: the knee, 10 V blocking, 100 A conducting.
constexpr double on_100_s = 100.0 - 8.0e-6;
// Both on equations hold at this point: i = goff vknee + s gives s = 100 - 1e-5 * 0.8, and v =
// vknee + ron s then gives just under 0.801 V.
constexpr double on_100_v = 0.8 + 1.0e-5 * on_100_s;

// The first case worked through, with v = 3: E2 is 3 - (0.7 + 1.5) = 0.8, E3 is 0.25 - (0.0007 +
// 0.0015) = 0.2478 and E4 is 0.5 - 3 * 0.25 = -0.25. E1 is the zero node itself, 0.125. In the on
// state ron moves into E2 and goff leaves the s term of E3, which is why those two entries trade
// places.
const state_case state_cases[] = {
    // E2 v - (vknee + s); E3 i - (goff vknee + goff s); E4 pl - v i
    {"off, away from the lines",
     distinct,
     1,
     off_the_lines,
     0.125,
     3.0 - 2.2,
     0.25 - (0.0007 + 0.0015),
     0.5 - 0.75,
     {-1.0, -0.001, -0.25, -3.0, 0.25},
     1},
    // E2 v - (vknee + ron s); E3 i - (goff vknee + s)
    {"on, away from the lines",
     distinct,
     0,
     off_the_lines,
     0.125,
     3.0 - 0.73,
     0.25 - 1.5007,
     0.5 - 0.75,
     {-0.02, -1.0, -0.25, -3.0, 0.25},
     0},
    // any word but 0 reads as off
    {"off for any non-zero word",
     distinct,
     2,
     off_the_lines,
     0.125,
     3.0 - 2.2,
     0.25 - (0.0007 + 0.0015),
     0.5 - 0.75,
     {-1.0, -0.001, -0.25, -3.0, 0.25},
     1},
    // the knee point (0.8 V, 8 uA) at s = 0 lies on both lines
    {"off at the knee",
     {},
     1,
     {2.8, 2.0, 8.0e-6, 0.0, 0.0, 6.4e-6},
     0.0,
     0.0,
     0.0,
     0.0,
     {-1.0, -1.0e-5, -8.0e-6, -0.8, 8.0e-6},
     1},
    {"on at the knee",
     {},
     0,
     {2.8, 2.0, 8.0e-6, 0.0, 0.0, 6.4e-6},
     0.0,
     0.0,
     0.0,
     0.0,
     {-1.0e-5, -1.0, -8.0e-6, -0.8, 8.0e-6},
     0},
    // blocking 10 V: s = 9.2, i = 1e-4 A, powerloss = 1 mW
    {"off at 10 V",
     {},
     1,
     {12.0, 2.0, 1.0e-4, 9.2, 0.0, 1.0e-3},
     0.0,
     0.0,
     0.0,
     0.0,
     {-1.0, -1.0e-5, -1.0e-4, -10.0, 1.0e-4},
     1},
    // conducting 100 A: s = 100 - 8e-6, v = 0.8 + 1e-5 s, powerloss = v 100
    {"on at 100 A",
     {},
     0,
     {2.0 + on_100_v, 2.0, 100.0, on_100_s, 0.0, on_100_v * 100.0},
     0.0,
     0.0,
     0.0,
     0.0,
     {-1.0e-5, -1.0, -100.0, -on_100_v, 100.0},
     0},
};

// Sets node values directly instead of solving for them, so the callbacks can be checked at points
// that satisfy none of the equations.
void place(thyristor_circuit& t, const node_values& at) {
    t.node("a")->value = at.a;
    t.node("k")->value = at.k;
    t.node("X1.i")->value = at.i;
    t.node("X1.s")->value = at.s;
    t.node("X1.zero")->value = at.zero;
    t.node("pl")->value = at.pl;
}

// Patterns no callback would produce by itself, used to detect writes. The trial and accepted
// marks differ so that a copy from one block to the other shows too.
constexpr uint64_t trial_mark = 0xa5a5, accepted_mark = 0x5a5a;

TEST(ThyristorStates, ResidualsEntriesAndOffFlagForEachEvalFlag) {
    for (const state_case& c : state_cases) {
        SCOPED_TRACE(c.name);
        thyristor_circuit t;
        t.build(c.generics);
        ASSERT_NE(t.element, nullptr);
        place(t, c.at);
        t.sim.finalize();
        t.set_off(c.off_word);
        // The trace prints six significant digits; points on the lines leave
        // residuals at the rounding of their terms.
        const auto near = [&](double expected) {
            // The relative part covers the printed digits. The absolute part is needed where the
            // expected residual is 0 and the relative part vanishes: at 100 A it is about 1e-12 *
            // 103.8, or 1e-10, for the rounding left when terms of that size cancel.
            return 2e-6 * std::fabs(expected) +
                   1e-12 * (1.0 + std::fabs(c.at.i) + std::fabs(c.at.a));
        };
        // The two requests are independent, so all four combinations are tried. With 0 neither
        // residuals nor entries may come out, but the off flag must still be written.
        for (int flags : {0, 1, 2, 3}) {
            SCOPED_TRACE("eval_flags " + std::to_string(flags));
            // The words are marked again for every flag value. Otherwise a flag written in an
            // earlier pass would hide one that is no longer written.
            for (int w = 0; w < 3; ++w) {
                t.trial()[w] = trial_mark;
                t.accepted()[w] = accepted_mark;
            }
            const callback_output out =
                run(t.sim, [&] { t.record().evaluate(&t.record(), flags); });

            EXPECT_EQ(t.trial()[0], c.off_flag);
            EXPECT_EQ(t.trial()[1], trial_mark);  // the crossing belongs to check_step
            EXPECT_EQ(t.trial()[2], trial_mark);
            for (int w = 0; w < 3; ++w) EXPECT_EQ(t.accepted()[w], accepted_mark);
            // The two counts work together: the first says that off is read once, the second that
            // no other signal is read.
            EXPECT_EQ(out.count("vhdl_get_signal_value_for_analog(X1.off)"), 1u);
            EXPECT_EQ(out.count_operation("vhdl_get_signal_value_for_analog"), 1u);

            if (flags & eval_residual) {
                ASSERT_EQ(out.residuals.size(), 6u);
                // Terminal rows come first, with the current as -i at the anode and +i at the
                // cathode, then E1 to E4. Position and row name are both checked, so a right value
                // on a wrong row fails.
                const filled expected[] = {{"a", -c.at.i},        {"k", c.at.i},
                                           {t.row_name(0), c.e1}, {t.row_name(1), c.e2},
                                           {t.row_name(2), c.e3}, {t.row_name(3), c.e4}};
                for (size_t j = 0; j < 6; ++j) {
                    EXPECT_EQ(out.residuals[j].row, expected[j].row) << j;
                    EXPECT_NEAR(out.residuals[j].value, expected[j].value, near(expected[j].value))
                        << j;
                }
            } else {
                EXPECT_TRUE(out.residuals.empty());
            }
            if (flags & eval_jacobian) {
                // Just the variable entries are expected; the seven constant ones were given when
                // the pattern was declared and are not written again.
                ASSERT_EQ(out.entries.size(), 5u);
                for (size_t j = 0; j < 5; ++j) {
                    EXPECT_NEAR(out.entries[j], c.entries[j], near(c.entries[j])) << "entry " << j;
                }
            } else {
                EXPECT_TRUE(out.entries.empty());
            }
        }
    }
}

// The kernel's AC side is not there yet: the entries are read from its trace.
TEST(ThyristorStates, SmallSignalEntriesFromTheOperatingPoint) {
    for (const state_case& c : state_cases) {
        SCOPED_TRACE(c.name);
        thyristor_circuit t;
        t.build(c.generics);
        ASSERT_NE(t.element, nullptr);
        place(t, c.at);
        t.sim.finalize();
        t.set_off(c.off_word);
        // The small-signal evaluation must leave the state block alone, unlike evaluate, which
        // writes the off flag. The marks are compared at the end of the loop body.
        for (int w = 0; w < 3; ++w) t.trial()[w] = trial_mark;
        const callback_output out =
            run(t.sim, [&] { t.record().evaluate_small_signal(&t.record()); });
        ASSERT_EQ(out.complex_entries.size(), 5u);
        for (size_t j = 0; j < 5; ++j) {
            // six digits in the trace
            EXPECT_NEAR(out.complex_entries[j].first, c.entries[j], 2e-6 * std::fabs(c.entries[j]))
                << j;
            // The model has no storage elements, so every entry is purely real and equals the
            // Jacobian entry at the same operating point.
            EXPECT_EQ(out.complex_entries[j].second, 0.0) << j;
        }
        EXPECT_EQ(out.count("vhdl_get_signal_value_for_analog(X1.off)"), 1u);
        // Node values must come through the DC call and never through the ordinary one. At least
        // three reads are needed, since the entries of E4 depend on a, k and i; more are allowed.
        EXPECT_EQ(out.count_operation("vhdl_get_analog_node_value"), 0u);
        EXPECT_GE(out.count_operation("vhdl_get_analog_node_DC_value"), 3u);
        EXPECT_TRUE(out.residuals.empty());
        EXPECT_TRUE(out.entries.empty());
        for (int w = 0; w < 3; ++w) EXPECT_EQ(t.trial()[w], trial_mark);
    }
}

TEST(ThyristorStates, BranchValuesAreAnodeMinusCathode) {
    thyristor_circuit t;
    t.build();
    ASSERT_NE(t.element, nullptr);
    place(t, off_the_lines);
    t.sim.finalize();
    double v = 0.0;
    ASSERT_TRUE(t.sim.branch_value(*t.element, v));
    // With a at 5 V and k at 2 V the branch value is 3. A cathode held at 0 would not tell this
    // from the anode voltage alone.
    EXPECT_EQ(v, 3.0);
    // The array starts with 9.0 in both places, so the zeros expected below show that the callback
    // wrote the real and the imaginary part.
    double out[2] = {9.0, 9.0};
    const callback_output reads =
        run(t.sim, [&] { t.record().branch_value_complex(&t.record(), out); });
    EXPECT_EQ(reads.calls, (std::vector<std::string>{"vhdl_get_analog_node_value_complex(a)",
                                                     "vhdl_get_analog_node_value_complex(k)"}));
    EXPECT_EQ(out[0], 0.0);
    EXPECT_EQ(out[1], 0.0);
}

// ---- solved operating points: the knee and powerloss ---------------------------------------

struct solved_case {
    const char* name;
    uint64_t off_word;  // forced on the state signal before solving
    // vs and r describe the circuit; v, i and s are the solution expected for it. For the
    // conducting case, vs = r i + v with i = goff vknee + s and v = vknee + ron s gives s =
    // 9.19992 / 10.00001, about 0.92.
    double vs, r;
    double v, i, s;
};

// 0.8 + 10 ohm * 8 uA = 0.80008 V puts either state at the knee.
const solved_case solved_cases[] = {
    {"knee, off", 1, 0.80008, 10.0, 0.8, 8.0e-6, 0.0},
    {"knee, on", 0, 0.80008, 10.0, 0.8, 8.0e-6, 0.0},
    // blocking: i = goff v, v = vs / (1 + r goff)
    {"blocking 10 V", 1, 10.0 * (1.0 + 1.0e-4), 10.0, 10.0, 1.0e-4, 9.2},
    // conducting: s = (vs - vknee (1 + r goff)) / (r + ron)
    {"conducting", 0, 10.0, 10.0, 0.8 + 1.0e-5 * (10.0 - 0.80008) / 10.00001,
     8.0e-6 + (10.0 - 0.80008) / 10.00001, (10.0 - 0.80008) / 10.00001},
    // reverse: the off line below the knee
    {"reverse blocking", 1, -5.0, 10.0, -5.0 / (1.0 + 1.0e-4), -5.0e-5 / (1.0 + 1.0e-4),
     -5.0 / (1.0 + 1.0e-4) - 0.8},
};

TEST(ThyristorSolved, KneeBothStatesAndPowerloss) {
    for (const solved_case& c : solved_cases) {
        SCOPED_TRACE(c.name);
        thyristor_circuit t(c.vs, c.r);
        t.build();
        ASSERT_NE(t.element, nullptr);
        t.sim.finalize();
        // The state is forced after finalize and before the solve. Both knee cases use the same
        // circuit, and just this word decides which pair of equations the solver sees; both must
        // give the same v and i.
        t.set_off(c.off_word);
        const sc::OpResult op = t.sim.run_op();
        ASSERT_TRUE(op.converged) << op.failure;
        const double v = t.sim.value(t.node("a")) - t.sim.value(t.node("k"));
        const double i = t.sim.value(t.node("X1.i"));
        EXPECT_NEAR(v, c.v, 1e-9 * (1.0 + std::fabs(c.v)));
        // The current tolerance is purely relative. An absolute allowance of 1e-9 would already be
        // more than one part in ten thousand of the 8 uA at the knee.
        EXPECT_NEAR(i, c.i, 1e-9 * std::fabs(c.i));
        EXPECT_NEAR(t.sim.value(t.node("X1.s")), c.s, 1e-9 * (1.0 + std::fabs(c.s)));
        EXPECT_EQ(t.sim.value(t.node("X1.zero")), 0.0);
        // Compared with the product of the solved v and i and not with the table, so this checks
        // the powerloss equation separately from the accuracy of the operating point.
        EXPECT_NEAR(t.sim.value(t.node("pl")), v * i, 1e-12 * std::fabs(v * i) + 1e-20);
        // The resistor carries the same current.
        EXPECT_NEAR(t.sim.builtin_current(*t.sim.circuit.find_instance("R1")), i,
                    1e-9 * std::fabs(i));
        // The state word accepted with the solution must still be the forced one, which shows that
        // the result belongs to the state under test.
        EXPECT_EQ(t.element->state_accepted[0], c.off_word);
    }
}

// ---- the processes ------------------------------------------------------------------------

struct latch_case {
    // The values of the four signals B reads. The order here is that of the rule and not that of
    // the process's input list, where the gate comes second.
    uint64_t domain, x, off_p, gate;
    uint64_t off;  // what B assigns
};

// The latch rule: off at the operating point and below the knee; otherwise
// off_p and not gate. A domain word other than 0 is not quiescent.
const latch_case latch_cases[] = {
    {0, 0, 0, 0, 1}, {0, 0, 0, 1, 1}, {0, 0, 1, 0, 1}, {0, 0, 1, 1, 1}, {0, 1, 0, 0, 1},
    {0, 1, 0, 1, 1}, {0, 1, 1, 0, 1}, {0, 1, 1, 1, 1}, {1, 0, 0, 0, 1}, {1, 0, 0, 1, 1},
    {1, 0, 1, 0, 1}, {1, 0, 1, 1, 1}, {1, 1, 0, 0, 0}, {1, 1, 0, 1, 0}, {1, 1, 1, 0, 1},
    {1, 1, 1, 1, 0}, {2, 1, 1, 1, 0}, {2, 1, 1, 0, 1}, {2, 0, 1, 1, 1},
};

// Builds the trace text of a single assignment without delay, where the transaction carries the
// time of the call itself. For X1.off, time 42 and value 1 it gives
// vhdl_merge_transaction_list(X1.off, {42, 1}, 1, 42).
std::string merge_line(const char* signal, dig_time now, uint64_t value) {
    return "vhdl_merge_transaction_list(" + std::string(signal) + ", {" + std::to_string(now) +
           ", " + std::to_string(value) + "}, 1, " + std::to_string(now) + ")";
}

// The table holds all sixteen combinations of 0 and 1, and three rows with domain word 2. The rows
// 1, 1, 0, 0 and 1, 1, 1, 0 show the memory: with the gate low, the result is whatever off_p was.
TEST(ThyristorProcesses, LatchRule) {
    thyristor_circuit t;
    t.build();
    ASSERT_NE(t.element, nullptr);
    const std::vector<sc::Process*> p = t.processes();
    ASSERT_EQ(p.size(), 3u);
    process_instance* b = &p[1]->record;
    constexpr dig_time now = 123456789;
    for (const latch_case& c : latch_cases) {
        SCOPED_TRACE("domain " + std::to_string(c.domain) + " x " + std::to_string(c.x) +
                     " off_p " + std::to_string(c.off_p) + " gate " + std::to_string(c.gate));
        // All four inputs are overwritten for every case and resume is called directly, so no case
        // depends on the one before it or on the kernel's scheduling.
        t.sim.circuit.domain->record.value = c.domain;
        t.signal("X1.x")->record.value = c.x;
        t.signal("X1.off_p")->record.value = c.off_p;
        t.signal("g")->record.value = c.gate;
        int result = 0;
        const callback_output out = run(t.sim, [&] { result = b->resume(b, now); });
        EXPECT_EQ(result, 1);
        // Equality with a list of one call means that B makes exactly one assignment, even where
        // off already has that value, and does nothing else.
        EXPECT_EQ(out.calls, std::vector<std::string>{merge_line("X1.off", now, c.off)});
    }
}

TEST(ThyristorProcesses, KneeTrackerAndDelayedCopy) {
    thyristor_circuit t;
    t.build();
    ASSERT_NE(t.element, nullptr);
    const std::vector<sc::Process*> p = t.processes();
    ASSERT_EQ(p.size(), 3u);
    process_instance* a = &p[0]->record;
    process_instance* c = &p[2]->record;
    constexpr dig_time now = 42;
    struct copy_case {
        uint64_t input;
        uint64_t x;  // A: not the crossing signal
    } cases[] = {{0, 1}, {1, 0}};
    // The crossing signal and off get the same input, so one pass checks both processes: A must
    // assign the inverse and C the plain copy. With input 0, x becomes 1 and off_p becomes 0.
    for (const copy_case& k : cases) {
        SCOPED_TRACE("input " + std::to_string(k.input));
        t.signal("X1.zero_attr_above1")->record.value = k.input;
        t.signal("X1.off")->record.value = k.input;
        int ra = 0, rc = 0;
        const callback_output out_a = run(t.sim, [&] { ra = a->resume(a, now); });
        const callback_output out_c = run(t.sim, [&] { rc = c->resume(c, now); });
        EXPECT_EQ(ra, 1);
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(out_a.calls, std::vector<std::string>{merge_line("X1.x", now, k.x)});
        EXPECT_EQ(out_c.calls, std::vector<std::string>{merge_line("X1.off_p", now, k.input)});
    }
}

// The three processes under the kernel's delta cycles: firing, latching
// through a falling gate, turn-off at the crossing, and a gate that waits for
// the forward bias.
TEST(ThyristorProcesses, LatchThroughTheDeltaCycles) {
    thyristor_circuit t;
    const dig_time us = 1000000000;  // femtoseconds
    // Stimulus times are in seconds, while the test steps in femtoseconds: 1e-6 here is 1 * us
    // below. The gate starts false, then rises at 1, 3 and 5 us and falls at 2, 4 and 6 us.
    t.sim.add_stimulus("g", false, 0,
                       {{1e-6, 1}, {2e-6, 0}, {3e-6, 1}, {4e-6, 0}, {5e-6, 1}, {6e-6, 0}});
    t.build();
    ASSERT_NE(t.element, nullptr);
    t.sim.finalize();
    sc::Signal* off = t.signal("X1.off");
    sc::Signal* off_p = t.signal("X1.off_p");
    sc::Signal* x = t.signal("X1.x");
    signal_record* crossing = &t.signal("X1.zero_attr_above1")->record;
    const std::vector<sc::Process*> p = t.processes();
    ASSERT_EQ(p.size(), 3u);

    // Resumes of the instance's processes during one settle, by letter.
    auto settle_at = [&](dig_time now) {
        // Clearing the trace first limits the result to this settle. The letters appear in the
        // order in which the processes resumed, so BC means that B ran and its change of off then
        // woke C.
        t.sim.trace.clear();
        t.sim.set_now(now);
        t.sim.settle();
        std::string resumed;
        for (const sc::TraceRecord& r : t.sim.trace.records()) {
            if (r.operation != "resume") continue;
            for (size_t k = 0; k < 3; ++k)
                if (r.arguments == p[k]->name) resumed += char('A' + k);
        }
        return resumed;
    };
    // Stands in for update_conditions and reports a value of zero - s. A positive argument means
    // that s is below zero and makes the crossing signal true. The helper is called from outside
    // the simulator, hence the activation.
    auto tick = [&](double crossing_value) {
        Simulator::Activation on(t.sim);
        tickabove_crossing_helper(crossing, &crossing_value);
    };

    // Initialization: every process once; x follows the crossing signal (false).
    t.sim.initialize_processes();
    // A has set x to the inverse of the false crossing signal. The latch still reads off, since
    // off_p is 1 and the gate is 0.
    EXPECT_EQ(x->record.value, 1u);
    EXPECT_EQ(off->record.value, 1u);
    EXPECT_EQ(off_p->record.value, 1u);
    // Nobody is sensitive to the domain signal, so changing it runs no process. B sees the new
    // value when the gate next wakes it.
    t.sim.circuit.domain->record.value = 1;  // the time domain

    // The gate fires it; off_p follows one delta later and wakes nobody.
    EXPECT_EQ(settle_at(1 * us), "BC");
    // B computed off from off_p = 1 and gate = 1. By the time off_p is 0 as well, B has finished
    // and is not woken again.
    EXPECT_EQ(off->record.value, 0u);
    EXPECT_EQ(off_p->record.value, 0u);
    // The gate falls: B runs and keeps it on.
    EXPECT_EQ(settle_at(2 * us), "B");
    // This is the hold: off_p is 0 by now, so off_p and not gate stays 0 after the gate has gone.
    // off did not change, which is why C is missing from the letters.
    EXPECT_EQ(off->record.value, 0u);
    // s goes below zero: x falls, B turns it off, C follows.
    tick(0.5);
    // One femtosecond after the gate's edge, so the crossing is the one event in this settle. The
    // chain is crossing, x, off, off_p, one process per step.
    EXPECT_EQ(settle_at(2 * us + 1), "ABC");
    EXPECT_EQ(x->record.value, 0u);
    EXPECT_EQ(off->record.value, 1u);
    EXPECT_EQ(off_p->record.value, 1u);
    // A gate below the knee does nothing...
    EXPECT_EQ(settle_at(3 * us), "B");
    // The gate is true, but x is still false, and that alone forces off to 1.
    EXPECT_EQ(off->record.value, 1u);
    // ...until x turns true while the gate still is.
    tick(-0.5);
    EXPECT_EQ(settle_at(3 * us + 1), "ABC");
    // Here x is the last condition to become true. B is woken through x this time and finds the
    // gate still high, which is why x has to be in its sensitivity list.
    EXPECT_EQ(off->record.value, 0u);
    EXPECT_EQ(off_p->record.value, 0u);
    // A second pulse while on changes nothing.
    EXPECT_EQ(settle_at(4 * us), "B");
    EXPECT_EQ(settle_at(5 * us), "B");
    EXPECT_EQ(settle_at(6 * us), "B");
    // The edges at 4, 5 and 6 us each woke B, and each time off_p = 0 kept the result at 0.
    EXPECT_EQ(off->record.value, 0u);
    EXPECT_EQ(off_p->record.value, 0u);
}

TEST(ThyristorProcesses, AGateAtTheOperatingPointDoesNotFire) {
    thyristor_circuit t;
    // The empty event list leaves the gate true from the start.
    t.sim.add_stimulus("g", false, 1, {});
    t.build();
    ASSERT_NE(t.element, nullptr);
    t.sim.finalize();
    t.sim.initialize_processes();
    // x and the gate are both true here, so without the domain test B would compute 1 and not 1,
    // which is 0, and fire. The domain word has not been moved on in this test, and that keeps off
    // at 1.
    EXPECT_EQ(t.signal("X1.x")->record.value, 1u);
    EXPECT_EQ(t.signal("X1.off")->record.value, 1u);
    EXPECT_EQ(t.signal("X1.off_p")->record.value, 1u);
}

// ---- crossings and condition changes --------------------------------------------------------

struct step_case {
    const char* name;
    double accepted;  // zero - s at the accepted point
    double s;         // s at the trial point
    // 1 accepts the step and leaves the caller's proposal untouched; 0 rejects it and proposes a
    // shorter one.
    int32_t verdict;
    double proposal;  // when rejected
    bool crossed;
};

// The step and the time resolution handed to check_step. Proposals come from linear interpolation:
// from -3 to 1 zero is reached at 3/4 of h, from 1 to -3 at 1/4. The small offset of 1e-4 * tau is
// 1e-16 s, far above the 1e-20 allowed in the comparison.
constexpr double h = 1e-6, tau = 1e-12;

const step_case step_cases[] = {
    {"s stays positive", -2.0, 3.0, 1, 0.0, false},
    {"s stays negative", 2.0, -3.0, 1, 0.0, false},
    // on: s falls below zero, 3/4 of the way; the retry stops just short of it
    {"s turns negative", -3.0, -1.0, 0, 0.75 * h - 1e-4 * tau, true},
    // off: v rises past the knee, 1/4 of the way; the retry lands on it
    {"s turns positive", 1.0, 3.0, 0, 0.25 * h, true},
    // zero - s at zero is not above
    {"s ends at zero", 1.0, 0.0, 1, 0.0, true},
};

TEST(ThyristorCrossing, CheckStepOnZeroMinusS) {
    for (const step_case& c : step_cases) {
        SCOPED_TRACE(c.name);
        thyristor_circuit t;
        t.build();
        ASSERT_NE(t.element, nullptr);
        // X1.zero keeps the 0 it got at elaboration, so the trial value of zero - s is simply the
        // negative of this.
        t.node("X1.s")->value = c.s;
        t.sim.finalize();
        // The value at the last accepted point is planted directly; check_step compares its own
        // trial value with it to see whether the sign changed.
        t.accepted_reals()[1] = c.accepted;
        t.trial()[0] = trial_mark;
        t.trial()[2] = 0x7f;  // a stale crossed bit; bits 0 to 5 set, to stay so
        // A value no interpolation could give, so an accepted step that still wrote a proposal
        // would be noticed.
        double proposal = 42.0;
        int32_t verdict = -1;
        const callback_output out =
            run(t.sim, [&] { verdict = t.record().check_step(&t.record(), h, tau, &proposal); });
        EXPECT_EQ(out.calls, (std::vector<std::string>{"vhdl_get_analog_node_value(X1.s)",
                                                       "vhdl_get_analog_node_value(X1.zero)"}));
        EXPECT_EQ(verdict, c.verdict);
        if (c.verdict == 0) {
            EXPECT_NEAR(proposal, c.proposal, 1e-20);
        } else {
            EXPECT_EQ(proposal, 42.0);
        }
        EXPECT_EQ(t.trial_reals()[1], 0.0 - c.s);
        // check_step must not move the accepted point. If it did, a retry of the rejected step
        // would start from the wrong side of the crossing.
        EXPECT_EQ(t.accepted_reals()[1], c.accepted);
        // Bit 6 is the crossed bit. Starting from 0x7f it stays set after a crossing and is
        // cleared to 0x3f without one. The last case sets it although the step is accepted: zero -
        // s goes from 1 to 0, which is no longer above.
        EXPECT_EQ(t.trial()[2], c.crossed ? 0x7fu : 0x3fu);
        EXPECT_EQ(t.trial()[0], trial_mark);
    }
}

TEST(ThyristorCrossing, UpdateConditionsTicksTheCrossingAndReportsTheOffFlag) {
    struct condition_case {
        // A report is due when the two off words differ, whatever the crossing does. The third
        // case shows the split: the crossing signal rises while off stays 0, so the count is 0.
        uint64_t trial_off, accepted_off;
        double trial_crossing, accepted_crossing;
        size_t reports;
        uint64_t crossing_signal;
    } cases[] = {
        {1, 1, -9.2, -9.2, 0, 0},   // blocking, nothing moves
        {0, 1, -5.0, -9.2, 1, 0},   // fired
        {0, 0, 1e-9, -1e-9, 0, 1},  // s below zero: the crossing signal rises
        {1, 0, 0.25, 1e-9, 1, 1},   // turned off
        {1, 1, 0.0, 0.25, 0, 0},    // zero is not above
    };
    for (const condition_case& c : cases) {
        SCOPED_TRACE("off " + std::to_string(c.accepted_off) + " -> " +
                     std::to_string(c.trial_off) + ", crossing " +
                     std::to_string(c.trial_crossing));
        thyristor_circuit t;
        t.build();
        ASSERT_NE(t.element, nullptr);
        t.sim.finalize();
        t.trial()[0] = c.trial_off;
        t.accepted()[0] = c.accepted_off;
        t.trial_reals()[1] = c.trial_crossing;
        t.accepted_reals()[1] = c.accepted_crossing;
        // The flags words are made to differ in every case, so a comparison that included them
        // would report in the cases that expect none.
        t.trial()[2] = 0x80;  // the flags byte never reports
        t.accepted()[2] = 0;
        const callback_output out = run(t.sim, [&] { t.record().update_conditions(&t.record()); });
        char tick[96];
        // Formatted with %g to match the text of the trace, so 1e-9 is looked for as 1e-09.
        std::snprintf(tick, sizeof tick, "tickabove_crossing_helper(X1.zero_attr_above1, %g)",
                      c.trial_crossing);
        EXPECT_EQ(out.count(tick), 1u);
        EXPECT_EQ(out.count_operation("tickabove_crossing_helper"), 1u);
        EXPECT_EQ(out.count("vhdl_set_analog_if_condition_changed()"), c.reports);
        // The tick takes place whether or not anything changed, and the reports come on top of it;
        // no other kernel call is allowed.
        EXPECT_EQ(out.calls.size(), 1u + c.reports);
        EXPECT_EQ(t.signal("X1.zero_attr_above1")->record.value, c.crossing_signal);
    }
}

// ---- declaration tables ----------------------------------------------------------------------

using model_test::join;

class ThyristorTables : public ::testing::Test {
protected:
    // The library is loaded and walked once for the whole suite, and the tests just read the
    // results. If loading fails, walk stays null and the summary empty.
    static void SetUpTestSuite() {
        library = new model_test::model_library(model_test::model_path("thyristor_ideal"));
        if (library->ok()) {
            walk = new model_test::table_walk(model_test::walk_library(*library));
            summary = library->summary();
        }
    }
    static void TearDownTestSuite() {
        // The walk goes before the library because its records point into the library's tables.
        delete walk;
        delete library;
        walk = nullptr;
        library = nullptr;
    }
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the tests can dereference
        // walk and library without checks of their own.
        ASSERT_TRUE(library->ok()) << library->error;
        ASSERT_NE(walk, nullptr);
    }
    // Returns the record itself, so comparing a symbol's type with it checks that both are the
    // same record and not just that the names match.
    static const ams::decl_type* type(const char* name) { return walk->type_named(name); }

    static model_test::model_library* library;
    static model_test::table_walk* walk;
    static ams::decl_summary summary;
};

model_test::model_library* ThyristorTables::library = nullptr;
model_test::table_walk* ThyristorTables::walk = nullptr;
ams::decl_summary ThyristorTables::summary{};

TEST_F(ThyristorTables, WalkFindsNoFault) {
    const std::string suffix = "/thyristor_ideal.so";
    // Guards the subtraction in the next check, which would wrap around for a path shorter than
    // the suffix.
    ASSERT_GE(walk->image.size(), suffix.size());
    EXPECT_EQ(walk->image.substr(walk->image.size() - suffix.size()), suffix);
    EXPECT_TRUE(walk->faults.empty()) << join(walk->faults);
    // 4 ports, 3 generics, 7 architecture objects, electrical_ref
    EXPECT_EQ(walk->symbols.size(), 15u);
    EXPECT_EQ(walk->count(model_test::record_kind::unit), 1u);
    model_test::expect_sound_declaration_numbers(*walk);
}

TEST_F(ThyristorTables, ReachesOnlyTheTypesItUses) {
    std::set<std::string> expected = {"voltage", "current", "electrical", "real",  "integer",
                                      "natural", "boolean", "character",  "string"};
    // Adds eight names to the nine above, seventeen in all.
    for (int n = 1; n <= 4; ++n) {
        expected.insert("string_synth_cons_array" + std::to_string(n));
        expected.insert("natural_synth_cons_dimrt" + std::to_string(n));
    }
    const std::vector<std::string> names = walk->type_names();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
    // The set comparison drops duplicates, so the plain count is needed to notice a type that was
    // emitted twice.
    EXPECT_EQ(names.size(), expected.size()) << "two type records of one name";
}

TEST_F(ThyristorTables, InterfaceAndDeclarationOrder) {
    ASSERT_EQ(summary.interface_count, 7u);
    ASSERT_NE(summary.unit, nullptr);
    EXPECT_STREQ(summary.unit->name, "thyristor_ideal");
    EXPECT_EQ(summary.unit->architecture_count, 1u);
    EXPECT_STREQ(summary.architectures[0]->name, "behav");
    const ams::decl_interface& f = *summary.unit->interface;
    ASSERT_EQ(f.port_count, 4u);
    ASSERT_EQ(f.generic_count, 3u);
    const char* names[] = {"gate", "powerloss", "anode", "cathode", "ron", "goff", "vknee"};
    const uint64_t kinds[] = {ams::object_signal,   ams::object_quantity, ams::object_terminal,
                              ams::object_terminal, ams::object_generic,  ams::object_generic,
                              ams::object_generic};
    for (int k = 0; k < 7; ++k) {
        SCOPED_TRACE(names[k]);
        EXPECT_STREQ(summary.interface_symbols[k]->name, names[k]);
        EXPECT_EQ(summary.interface_symbols[k]->kind, kinds[k]);
        // Storage: 0 for ports, generics from 1.
        EXPECT_EQ(summary.interface_symbols[k]->numbers.hi, k < 4 ? 0 : k - 3);
    }
    const uint64_t modes[] = {ams::mode_in, ams::mode_out, ams::mode_terminal, ams::mode_terminal};
    for (int k = 0; k < 4; ++k) {
        // The port entry and the summary must refer to the same symbol record, not to two equal
        // ones.
        EXPECT_EQ(f.ports[k]->symbol, summary.interface_symbols[k]) << k;
        EXPECT_EQ(f.ports[k]->mode, modes[k]) << k;
    }
    for (int k = 0; k < 3; ++k) EXPECT_EQ(f.generics[k], summary.interface_symbols[4 + k]) << k;

    // The first port, then the generics.
    int32_t count = -1;
    // The count starts at -1 so that a function which never sets it cannot pass.
    const ams::decl_order_entry* order = library->get_symbols_in_decl_order(&count);
    ASSERT_EQ(count, 4);
    // Positions in interface_symbols: gate, then ron, goff and vknee. Powerloss and the two
    // terminals do not appear in this order list.
    const int picks[] = {0, 4, 5, 6};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(order[k].kind, 2u);
        EXPECT_EQ(order[k].symbol, summary.interface_symbols[picks[k]]) << k;
    }
}

TEST_F(ThyristorTables, ArchitectureDeclarations) {
    const ams::decl_block& block = *summary.architectures[0]->block;
    EXPECT_EQ(block.zero, 0u);
    EXPECT_EQ(block.further_count, 2u);
    ASSERT_EQ(block.count, 7u);
    struct expected_declaration {
        const char* name;
        uint64_t kind;
        const char* type;
        uint64_t quantity_kind;  // 0 for signals
        int initial;             // -1: none; else the literal (boolean position or real)
    } expected[] = {
        {"off", ams::object_signal, "boolean", 0, 1},
        {"x", ams::object_signal, "boolean", 0, 0},
        {"off_p", ams::object_signal, "boolean", 0, 1},
        {"s", ams::object_quantity, "real", ams::quantity_free, -1},
        {"zero", ams::object_quantity, "real", ams::quantity_free, 0},
        {"v", ams::object_quantity, "voltage", ams::quantity_across, -1},
        {"i", ams::object_quantity, "current", ams::quantity_through, -1},
    };
    // The second local scope belongs to the architecture; the first is the entity's, which owns
    // the ports and generics.
    const ams::decl_scope* architecture_scope = library->get_local_scopes()[1];
    for (int k = 0; k < 7; ++k) {
        const expected_declaration& e = expected[k];
        SCOPED_TRACE(e.name);
        const ams::decl_symbol* s = block.declarations[k];
        EXPECT_STREQ(s->name, e.name);
        EXPECT_EQ(s->kind, e.kind);
        EXPECT_EQ(s->type, type(e.type));
        EXPECT_EQ(s->owner, architecture_scope);
        // Numbering goes on from the generics, which hold 1 to 3, so off gets 4 and i, the last,
        // gets 10.
        EXPECT_EQ(s->numbers.hi, 4 + k);  // after the three generics
        if (e.quantity_kind == 0) {
            EXPECT_EQ(s->quantity, nullptr);
        } else {
            ASSERT_NE(s->quantity, nullptr);
            EXPECT_EQ(s->quantity->kind, e.quantity_kind);
        }
        // Without an initial value both the pointer and the flag must be absent. The loop moves on
        // here, since the checks below dereference the default.
        if (e.initial < 0) {
            EXPECT_EQ(s->default_value, nullptr);
            EXPECT_EQ(s->flags, 0u);
            continue;
        }
        EXPECT_EQ(s->flags, ams::symbol_has_default);
        const ams::decl_expr* d = s->default_value;
        ASSERT_NE(d, nullptr);
        if (e.kind == ams::object_signal) {
            // a boolean literal is a conversion over an integer literal
            EXPECT_EQ(d->count_kind.hi, ams::expr_conversion);
            EXPECT_EQ(d->type, type("boolean"));
            ASSERT_NE(d->operand, nullptr);
            EXPECT_EQ(d->operand->count_kind.hi, ams::expr_integer);
            EXPECT_EQ(d->operand->type, type("integer"));
            EXPECT_EQ(d->operand->value.integer, e.initial);
        } else {
            EXPECT_EQ(d->count_kind.hi, ams::expr_real);
            EXPECT_EQ(d->type, type("real"));
            EXPECT_EQ(d->value.real, double(e.initial));
        }
    }
    // v and i name the anode and the cathode.
    for (int k : {5, 6}) {
        // A branch quantity names its terminals through expressions whose value is a pointer to
        // the terminal's symbol. Both v and i must lead to the same two interface records.
        const ams::decl_quantity& q = *block.declarations[k]->quantity;
        ASSERT_NE(q.plus, nullptr);
        ASSERT_NE(q.minus, nullptr);
        EXPECT_EQ(q.plus->value.pointer, summary.interface_symbols[2]);
        EXPECT_EQ(q.minus->value.pointer, summary.interface_symbols[3]);
    }
}

TEST_F(ThyristorTables, InterfaceDefaultsAsTheKernelReadsThem) {
    // Real generics with real literals need no conversion.
    const double defaults[] = {1.0e-5, 1.0e-5, 0.8};
    for (int k = 0; k < 3; ++k) {
        const ams::decl_symbol* g = summary.interface_symbols[4 + k];
        SCOPED_TRACE(g->name);
        EXPECT_EQ(g->type, type("real"));
        EXPECT_EQ(g->flags, ams::symbol_has_default);
        ASSERT_NE(g->default_value, nullptr);
        EXPECT_EQ(g->default_value->count_kind.hi, ams::expr_real);
        EXPECT_EQ(g->default_value->value.real, defaults[k]);
    }
    const ams::decl_symbol* gate = summary.interface_symbols[0];
    ASSERT_NE(gate->default_value, nullptr);
    EXPECT_EQ(gate->default_value->count_kind.hi, ams::expr_conversion);
    // The literal is 0, which the kernel shows as the text false further down.
    EXPECT_EQ(gate->default_value->operand->value.integer, 0);
    EXPECT_EQ(summary.interface_symbols[1]->default_value, nullptr);

    // From here on the same interface is read through the kernel's own library lookup, so the
    // tables and the kernel's reading of them are checked against each other.
    Simulator sim;
    const sc::UnitInterface& iface =
        sim.libraries.find_path("gridparts.thyristor_ideal").interface();
    ASSERT_EQ(iface.ports.size(), 4u);
    const int kinds[] = {port_signal, port_quantity_out, port_terminal, port_terminal};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(iface.ports[k].kind_code, kinds[k]) << k;
    EXPECT_EQ(iface.ports[0].value_type, sc::ValueType::Boolean);
    EXPECT_EQ(iface.ports[0].default_text, "false");
    ASSERT_EQ(iface.generics.size(), 3u);
    for (const sc::GenericInfo& g : iface.generics) EXPECT_EQ(g.value_type, sc::ValueType::Real);
}

TEST_F(ThyristorTables, ScopesAndDependencies) {
    const ams::decl_scope* const* deps = library->get_dependencies();
    // Both scope lists end with a null pointer. Each entry is asserted non-null before use, and
    // the null after the second one shows that the list has no third.
    ASSERT_NE(deps[0], nullptr);
    EXPECT_STREQ(deps[0]->name, "standard");
    ASSERT_NE(deps[1], nullptr);
    EXPECT_STREQ(deps[1]->name, "electrical_systems");
    EXPECT_EQ(deps[2], nullptr);
    const ams::decl_scope* const* own = library->get_local_scopes();
    ASSERT_NE(own[0], nullptr);
    ASSERT_NE(own[1], nullptr);
    EXPECT_EQ(own[2], nullptr);
    EXPECT_EQ(own[0]->kind_external.lo, ams::scope_entity);
    EXPECT_EQ(own[1]->kind_external.lo, ams::scope_local);
    EXPECT_EQ(summary.unit->entity, own[0]);
    // Ports and generics belong to the entity's scope, while the architecture's objects are owned
    // by the second one.
    for (int k = 0; k < 7; ++k) EXPECT_EQ(summary.interface_symbols[k]->owner, own[0]) << k;
}

}  // namespace
