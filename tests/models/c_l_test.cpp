// The capacitor c and the inductor l against their contracts, through the
// kernel's trace and introspection: what elaboration asks of the kernel, the
// Jacobian pattern, each branch of the simultaneous if with its condition
// flags, the small-signal entries and the operating points; then their
// declaration tables as the table walker reads them.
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

// ---- the two units as data ------------------------------------------------------

struct pattern_entry {
    const char* row;     // a terminal's name, or "E1" / "E2" for the equation rows
    const char* column;  // node name as the kernel knows it
    bool constant;
    double value;  // for constant entries
};

// What differs between the two units, so that one set of tests can run on both. The names are
// those the kernel shows for an instance called X1 in the test circuit. A new field has to be
// filled in both tables below, in this order.
struct storage_unit {
    const char* unit;         // "c"
    const char* path;         // "stdparts.c"
    const char* stored;       // the internal node of charge or flux
    const char* initial;      // the generic of the initial value at the operating point
    const char* use_initial;  // the generic that asks for it
    // Used as x wherever a test does not care about its size, and as the actual capacitance or
    // inductance in the operating point cases.
    double typical;           // a value of the element quantity for operating points
    // In the test circuit: x is the element quantity, a the p terminal, b the m terminal.
    std::vector<std::string> node_table;
    // The two units lay out these words in opposite order, so the tests index the block through
    // these fields and not with fixed numbers.
    int use_word;      // parameter block: position of the use flag
    int initial_word;  // and of the initial value
    std::vector<pattern_entry> pattern;
};

// The pattern is fixed once for all branches of the if, so it is the union of what they need. The
// second equation lists a and b for the branch that forces v, although the integrating branch
// fills them with 0. The first two entries carry the current into the terminal rows and are
// constant, as is the derivative of the first equation by the charge. That leaves seven variable
// entries.
const storage_unit capacitor = {
    "c",
    "stdparts.c",
    "charge",
    "v0",
    "use_v0",
    1.0e-6,
    {"x", "X1.charge", "X1.i", "b", "a"},
    0,
    1,
    {{"a", "X1.i", true, -1.0},
     {"b", "X1.i", true, 1.0},
     {"E1", "X1.charge", true, 1.0},
     {"E1", "x", false, 0.0},
     {"E1", "a", false, 0.0},
     {"E1", "b", false, 0.0},
     {"E2", "X1.charge", false, 0.0},
     {"E2", "a", false, 0.0},
     {"E2", "X1.i", false, 0.0},
     {"E2", "b", false, 0.0}},
};

// The first equation holds flx and x times the current, so it needs no entries for a and b, while
// the second equation contains the voltage. This gives one variable entry fewer than the
// capacitor, six in all. The node table is ordered differently too: here the internal nodes come
// first.
const storage_unit inductor = {
    "l",
    "stdparts.l",
    "flx",
    "i0",
    "use_i0",
    1.0e-3,
    {"X1.flx", "X1.i", "x", "b", "a"},
    1,
    0,
    {{"a", "X1.i", true, -1.0},
     {"b", "X1.i", true, 1.0},
     {"E1", "X1.flx", true, 1.0},
     {"E1", "x", false, 0.0},
     {"E1", "X1.i", false, 0.0},
     {"E2", "X1.flx", false, 0.0},
     {"E2", "a", false, 0.0},
     {"E2", "X1.i", false, 0.0},
     {"E2", "b", false, 0.0}},
};

// Holds pointers, so the loops and the branch cases refer to the same two objects and nothing is
// copied.
const storage_unit* const both_units[] = {&capacitor, &inductor};

// Constant entries are declared with their value once and are absent from what evaluate fills. The
// count is therefore the expected length of each filled Jacobian: 7 for the capacitor and 6 for
// the inductor.
size_t variable_count(const storage_unit& u) {
    size_t n = 0;
    for (const pattern_entry& e : u.pattern) n += !e.constant;
    return n;
}

// ---- the test circuit -------------------------------------------------------------

// Node values a callback may be handed.
struct test_point {
    // The field stored is the charge or the flux, and i is the current from a to b. The voltage
    // across the element is a - b.
    double a, b, x, stored, i;
};
// v = 5 across the element; stored / x / i chosen so that no two products agree.
constexpr test_point evaluation_point = {7.0, 2.0, 2.0, 4.0, 0.25};
constexpr double evaluation_initial = 3.0;  // v0 or i0

// 10 V through R1 into a, R2 from a to ground, 2 V on b: the circuit around
// the element, which goes from a to b with its own value x set by a Q source.
void build_surroundings(Simulator& sim, double x) {
    // Seen from a, the sources and resistors act like 5 V behind 5 ohm. An open element leaves a
    // at 5 V, hence 3 V across it. A shorted one pulls a down to the 2 V of b and carries (5 - 2)
    // / 5 = 0.6 A. The operating point cases build on these numbers.
    sim.add_voltage_source("V1", sim.net("n1"), sim.net("0"), 10.0);
    sim.add_resistor("R1", sim.net("n1"), sim.net("a"), 10.0);
    sim.add_resistor("R2", sim.net("a"), sim.net("0"), 10.0);
    sim.add_voltage_source("V2", sim.net("b"), sim.net("0"), 2.0);
    sim.add_quantity_source("QX", sim.quantity("x"), x);
}

// A simulator with the surroundings and one element X1, elaborated but not yet finalized. Tests
// that need the equation rows or the callbacks at work call finalize themselves, which lets them
// place node values or clear the trace first.
struct element_circuit {
    Simulator sim;
    sc::Instance* element = nullptr;

    // x_start: the value x holds before any solution, when the element is elaborated.
    element_circuit(const storage_unit& u, double x,
                    const std::vector<sc::GenericSetting>& generics, double x_start = 0.0)
        : unit(u) {
        // Must come before add_instance, or the calls made during elaboration would be missing
        // from the trace.
        sim.trace.enabled = true;
        build_surroundings(sim, x);
        // Elaboration reads x to preset the stored quantity, so its value has to be in place
        // before the instance is added. The source QX alone does not provide it, as nothing has
        // been solved yet.
        sim.quantity("x")->value = x_start;
        sim.add_instance("X1", u.path, "", {"x", "a", "b"}, generics);
        // The tests check this pointer for null before they use it, so that a failed elaboration
        // ends in a message and not in a crash.
        element = sim.circuit.find_instance("X1");
    }
    // Starting values are what a callback reads before any solution.
    void place(const test_point& at) {
        // Writes the node values directly and skips the solver, so the expected residuals can be
        // computed by hand from these five numbers.
        node("a")->value = at.a;
        node("b")->value = at.b;
        node("x")->value = at.x;
        node(std::string("X1.") + unit.stored)->value = at.stored;
        node("X1.i")->value = at.i;
    }
    sc::Node* node(const std::string& name) { return sim.circuit.find_node(name); }
    analog_instance& record() { return element->record; }
    // The state is two words: word 0 is the quiescent flag, word 1 the flag for the initial
    // condition. Evaluation writes this trial copy, and the accepted copy holds what the last
    // accepted point had.
    uint64_t* trial() { return static_cast<uint64_t*>(record().state_trial); }
    uint64_t* accepted() { return static_cast<uint64_t*>(record().state_accepted); }
    std::string row_name(size_t k) const {
        // The handles of the equation rows are the kernel's own nodes seen through an opaque type.
        // The rows are read after finalize has run the pattern setup, and at() throws if the row
        // is missing.
        return reinterpret_cast<sc::Node*>(element->rows.at(k))->name();
    }

    // A reference to one of the two tables above. These live as long as the program, so it cannot
    // dangle.
    const storage_unit& unit;
};

// ---- reading the trace -----------------------------------------------------------

using namespace model_test;

// ---- elaboration ---------------------------------------------------------------------

TEST(StorageElaboration, CreationCallsInOrder) {
    // The exact sequence is checked because the kernel creates nodes as the calls arrive. A
    // reordered call can change the numbering without any error.
    for (const storage_unit* u : both_units) {
        SCOPED_TRACE(u->unit);
        // The element quantity stands at 2 before any solution: the preset is 2 * 3.
        element_circuit t(*u, u->typical, {{u->initial, "3"}}, 2.0);
        ASSERT_NE(t.element, nullptr);
        const std::string stored = std::string("X1.") + u->stored;
        // The sizes in the last call match the layout tested below: 5 nodes, 24 bytes for three
        // parameter words and 16 bytes for two state words. The preset reads x before it writes
        // the stored quantity, 2 * 3 = 6, and both happen before the instance itself exists.
        EXPECT_EQ(calls_of(t.sim, "X1"),
                  (std::vector<std::string>{
                      "vhdl_get_domain_signal()",
                      "vhdl_get_ground_cnode()",
                      "vhdl_new_node(null, \"i\", 1)",
                      std::string("vhdl_new_node(null, \"") + u->stored + "\", 1)",
                      "vhdl_get_analog_node_value(x)",
                      "vhdl_set_analog_node_value(" + stored + ", 6)",
                      "vhdl_new_analog_instance(5, 24, 16, \"v\")",
                  }));
        EXPECT_DOUBLE_EQ(t.node(stored)->value, 6.0);
    }
}

// Checks the record the way the kernel sees it after elaboration. Both generics are given values
// that differ from their defaults, since a block that ignored the actuals would otherwise go
// unnoticed.
TEST(StorageElaboration, InstanceRecordNodeTableAndParameters) {
    for (const storage_unit* u : both_units) {
        SCOPED_TRACE(u->unit);
        element_circuit t(*u, u->typical, {{u->initial, "-1.5"}, {u->use_initial, "false"}});
        ASSERT_NE(t.element, nullptr);
        const analog_instance& r = t.record();
        EXPECT_NE(r.setup_jacobian, nullptr);
        EXPECT_NE(r.evaluate, nullptr);
        EXPECT_NE(r.check_step, nullptr);
        EXPECT_NE(r.update_conditions, nullptr);
        EXPECT_NE(r.branch_value, nullptr);
        EXPECT_NE(r.branch_value_complex, nullptr);
        EXPECT_NE(r.evaluate_small_signal, nullptr);
        // The two reserved slots have to be null, because a callback in the wrong slot would be a
        // non-null pointer there.
        EXPECT_EQ(r.reserved_slot_6, nullptr);
        EXPECT_EQ(r.reserved_slot_9, nullptr);
        ASSERT_NE(r.descriptor, nullptr);
        EXPECT_STREQ(r.descriptor->name, "v");
        EXPECT_EQ(r.descriptor->zero, 0u);

        // The size is asserted first, since r.nodes is a bare pointer and carries no length of its
        // own.
        ASSERT_EQ(t.element->nodes.size(), u->node_table.size());
        for (size_t k = 0; k < u->node_table.size(); ++k) {
            EXPECT_EQ(reinterpret_cast<sc::Node*>(r.nodes[k])->name(), u->node_table[k]) << k;
        }
        ASSERT_EQ(t.element->params.size(), 3u);
        // Real generics are stored as their bit pattern, so the initial value is compared through
        // bits. The third word is a pointer to the domain signal's record, which evaluation reads
        // on each call.
        const uint64_t* params = static_cast<const uint64_t*>(r.params);
        EXPECT_EQ(params[u->use_word], 0u);
        EXPECT_EQ(params[u->initial_word], bits(-1.5));
        EXPECT_EQ(params[2], reinterpret_cast<uint64_t>(&t.sim.circuit.domain->record));
        EXPECT_EQ(t.element->state_trial.size(), 2u);
    }
}

// The use flag is the generic's word as given: any non-zero word is true.
// The word goes in through the child-device call, as an assembly passes it.
TEST(StorageElaboration, AnyNonZeroUseWordIsTrue) {
    // The last word, 1 shifted by 40, has its low 32 bits all zero. Code that narrowed the flag to
    // an int would take it for false.
    struct use_case {
        uint64_t word;
        uint64_t initial_condition_flag;
    } cases[] = {{0, 0}, {1, 1}, {2, 1}, {uint64_t(1) << 40, 1}};
    for (const storage_unit* u : both_units) {
        for (const use_case& c : cases) {
            SCOPED_TRACE(std::string(u->unit) + " use word " + std::to_string(c.word));
            // Built without element_circuit, whose generics are text settings, so that an
            // arbitrary 64-bit word can reach the unit.
            Simulator sim;
            build_surroundings(sim, u->typical);
            {
                // The C entry points take no simulator argument. The activation makes sim the one
                // they act on, and the braces end it before the kernel is used from outside again.
                Simulator::Activation on(sim);
                void* handles[3] = {sim.quantity("x"), sim.net("a"), sim.net("b")};
                const int kinds[] = {port_quantity_in, port_terminal, port_terminal};
                // The name list ends with a null pointer and the size list with -1, while the
                // count passed below covers the one real entry. The initial value is left out and
                // takes its default.
                const char* names[] = {u->use_initial, nullptr};
                const int sizes[] = {8, -1};
                ASSERT_EQ(vhdl_add_child_device(u->path, "behav", "X1", nullptr, handles, 3, kinds,
                                                1, names, sizes, &c.word),
                          1);
            }
            sc::Instance* in = sim.circuit.find_instance("X1");
            ASSERT_NE(in, nullptr);
            EXPECT_EQ(static_cast<const uint64_t*>(in->record.params)[u->use_word], c.word);
            sim.finalize();
            uint64_t* trial = static_cast<uint64_t*>(in->record.state_trial);
            // A marker that is neither 0 nor 1. Without it, a branch that failed to write the flag
            // could pass on a leftover 0.
            trial[1] = 7;
            Simulator::Activation on(sim);
            // With flags 0 neither residuals nor entries are filled, but the state is still
            // written, which is all this test needs.
            in->record.evaluate(&in->record, 0);  // quiescent: the domain signal is 0
            EXPECT_EQ(trial[1], c.initial_condition_flag);
        }
    }
}

// Calls the library's elaboration entry directly, below the kernel's own checks, and tests its
// three outcomes: wrong port kinds, unknown architecture, and success.
TEST(StorageElaboration, EntryAcceptsOnlyItsInterface) {
    for (const storage_unit* u : both_units) {
        SCOPED_TRACE(u->unit);
        Simulator sim;
        sc::ModelLibrary& lib = sim.libraries.find_path(u->path);
        Simulator::Activation on(sim);
        void* handles[3] = {sim.quantity("x"), sim.net("a"), sim.net("b")};
        const char* const* names = nullptr;
        // An output quantity where the unit reads its value is refused.
        const int32_t as_output[] = {3, 2, 2}, good[] = {1, 2, 2};
        // Wrong kinds give 0 without touching names. The single diagnostic counted further down
        // shows that this refusal is silent.
        EXPECT_EQ(lib.elaborate()(nullptr, "", handles, 3, as_output, &names, 0, nullptr, nullptr,
                                  nullptr),
                  0);
        EXPECT_EQ(names, nullptr);
        // Here the ports fit, so the unit publishes its port names before it looks at the
        // architecture. The result is still 0, but names now points to a null-terminated list.
        EXPECT_EQ(lib.elaborate()(nullptr, "equiv", handles, 3, good, &names, 0, nullptr, nullptr,
                                  nullptr),
                  0);
        ASSERT_NE(names, nullptr);
        EXPECT_STREQ(names[0], u->unit);
        EXPECT_STREQ(names[1], "p");
        EXPECT_STREQ(names[2], "m");
        EXPECT_EQ(names[3], nullptr);
        // Exactly one message after two refused calls, and it belongs to the unknown architecture.
        ASSERT_EQ(sim.diagnostics.all().size(), 1u);
        EXPECT_EQ(sim.diagnostics.all()[0].message, "request for non-existent architecture");
        EXPECT_EQ(sim.diagnostics.all()[0].unit, u->unit);
        // The empty architecture name was used in the first call and the real one here. Success
        // after two failures also shows that the refusals left nothing behind that blocks a later
        // call.
        EXPECT_EQ(lib.elaborate()(nullptr, "behav", handles, 3, good, &names, 0, nullptr, nullptr,
                                  nullptr),
                  1);
    }
}

// ---- the Jacobian pattern -------------------------------------------------------------

TEST(StoragePattern, DeclaredEntriesInOrder) {
    for (const storage_unit* u : both_units) {
        SCOPED_TRACE(u->unit);
        element_circuit t(*u, u->typical, {});
        ASSERT_NE(t.element, nullptr);
        // Drops the calls from elaboration, so the trace examined below holds what finalize
        // caused, including the pattern setup.
        t.sim.trace.clear();
        t.sim.finalize();
        const sc::Instance& in = *t.element;
        ASSERT_EQ(in.rows.size(), 2u);
        const std::string e1 = t.row_name(0), e2 = t.row_name(1);
        ASSERT_EQ(in.declared.size(), u->pattern.size());
        // The count splits the list into entries evaluate must fill and those set once at setup.
        // It has to agree with the table, or filled values would end up in the wrong entries.
        EXPECT_EQ(in.n_variable, variable_count(*u));
        for (size_t k = 0; k < u->pattern.size(); ++k) {
            const pattern_entry& want = u->pattern[k];
            // The kernel chooses the names of the equation rows, so E1 and E2 are placeholders
            // that are replaced by the names read from the instance.
            const std::string row = std::strcmp(want.row, "E1") == 0   ? e1
                                    : std::strcmp(want.row, "E2") == 0 ? e2
                                                                       : want.row;
            SCOPED_TRACE("entry " + std::to_string(k + 1));
            EXPECT_EQ(in.declared[k].row->name(), row);
            EXPECT_EQ(in.declared[k].column->name(), want.column);
            EXPECT_EQ(in.declared[k].constant, want.constant);
            EXPECT_EQ(in.declared[k].value, want.value);
        }
        // The rows come from exactly two get_equation_node calls, each made
        // before the entries of its row.
        std::vector<std::string> order;
        // Reduces the trace to two kinds of events: a new equation row, and an entry represented
        // by its row name.
        for (const sc::TraceRecord& r : t.sim.trace.records()) {
            if (r.instance_path != "X1") continue;
            if (r.operation == "get_equation_node") order.push_back("new row");
            if (r.operation == "vhdl_setup_jacobian_contribution") {
                order.push_back(split_arguments(r.arguments).at(1));
            }
        }
        // For the capacitor the result is a, b, new row, four times the first row, new row, four
        // times the second. The terminal rows exist already, so no row request is expected before
        // them.
        std::vector<std::string> expected;
        std::string last_row;
        for (const pattern_entry& e : u->pattern) {
            const bool equation = e.row[0] == 'E';
            if (equation && last_row != e.row) expected.push_back("new row");
            last_row = e.row;
            expected.push_back(!equation ? e.row : e.row[1] == '1' ? e1 : e2);
        }
        EXPECT_EQ(order, expected);
    }
}

// ---- each branch of the simultaneous if --------------------------------------------

struct branch_case {
    // One branch of the if at a fixed point. For the integrating capacitor the first residual is 4
    // - 2 * 5 = -6, and its derivatives by x, a and b are -5, -2 and 2. For the inductor it is 4 -
    // 2 * 0.25 = 3.5. When i0 is forced, it is 4 - 3 * 2 = -2 and the second residual is 0.25 - 3
    // = -2.75.
    const char* name;
    const storage_unit* unit;
    // Zero selects the quiescent branches and any other value integrates. The inductor case uses 2
    // to make that visible.
    uint64_t domain;   // value word of the domain signal
    bool use_initial;  // as the generic gives it
    // At evaluation_point with evaluation_initial, with the kernel's derivative value and
    // coefficient taken as 0: they are added where integrating uses them.
    double e1, e2;
    // In the order of the variable entries of the unit's pattern, with the constant ones left out.
    // Index 0 is therefore the derivative of the first equation by x.
    std::vector<double> entries;
    // The entry of the second equation by the charge or flux: index 3 for the capacitor, after x,
    // a and b, and index 2 for the inductor, after x and the current. The table holds 0 there and
    // the test puts in the real coefficient.
    int k_entry;  // the entry that is minus the kernel's coefficient, -1 for none
    uint64_t quiescent_flag;
    // Signed so that -1 can stand beside the flag values 0 and 1. While integrating, the use flag
    // is not evaluated and its word must stay untouched.
    int64_t initial_condition_flag;  // -1: the word keeps what it held
};

constexpr int64_t kept = -1;

// v = 5, x = 2, stored = 4, i = 0.25, initial = 3.
const branch_case branch_cases[] = {
    // charge - x v; i - charge'dot
    {"c integrating", &capacitor, 1, true, -6.0, 0.25, {-5, -2, 2, 0, 0, 1, 0}, 3, 0, kept},
    // charge - v0 x; v - v0
    {"c forced to v0", &capacitor, 0, true, -2.0, 2.0, {-3, 0, 0, 0, 1, 0, -1}, -1, 1, 1},
    // charge - x v; i
    {"c open", &capacitor, 0, false, -6.0, 0.25, {-5, -2, 2, 0, 0, 1, 0}, -1, 1, 0},
    // flx - x i; v - flx'dot (a domain word other than 1 is not quiescent either)
    {"l integrating", &inductor, 2, true, 3.5, 5.0, {-0.25, -2, 0, 1, 0, -1}, 2, 0, kept},
    // flx - i0 x; i - i0
    {"l forced to i0", &inductor, 0, true, -2.0, -2.75, {-3, 0, 0, 0, 1, 0}, -1, 1, 1},
    // flx - x i; v
    {"l short", &inductor, 0, false, 3.5, 5.0, {-0.25, -2, 0, 1, 0, -1}, -1, 1, 0},
};

// The use generic defaults to true, so it is passed only when the case wants false. The true cases
// thereby test the default as well.
std::vector<sc::GenericSetting> branch_generics(const branch_case& c) {
    std::vector<sc::GenericSetting> g = {{c.unit->initial, std::to_string(evaluation_initial)}};
    if (!c.use_initial) g.push_back({c.unit->use_initial, "false"});
    return g;
}

// Two different values, neither of them a possible flag. A word that was not written keeps its
// mark, and a copy between trial and accepted state would show as the wrong mark.
constexpr uint64_t trial_mark = 0xa5a5, accepted_mark = 0x5a5a;

// Runs every branch with the four combinations of the residual and Jacobian flags. The expected
// values combine the hand-computed numbers of the table with the derivative and coefficient the
// kernel reports at that moment.
TEST(StorageBranches, ResidualsEntriesAndFlagsForEachEvalFlag) {
    for (const branch_case& c : branch_cases) {
        SCOPED_TRACE(c.name);
        element_circuit t(*c.unit, c.unit->typical, branch_generics(c));
        ASSERT_NE(t.element, nullptr);
        t.place(evaluation_point);
        t.sim.finalize();
        // Written directly into the signal's record after finalize. This picks the branch without
        // running an analysis.
        t.sim.circuit.domain->record.value = c.domain;
        const bool integrating = c.domain != 0;
        const std::string stored = std::string("X1.") + c.unit->stored;

        // What the kernel reports for the stored quantity's derivative right now.
        double dot = 0.0, k = 0.0;
        {
            // These are the same two calls evaluate makes. Asking the kernel for them keeps the
            // test independent of the integration method and step in use.
            Simulator::Activation on(t.sim);
            dot = vhdl_get_analog_node_dot_value(reinterpret_cast<vhdl_node>(t.node(stored)));
            k = vhdl_get_analog_node_dhb_value();
        }
        std::vector<double> entries = c.entries;
        // The second equation subtracts the derivative of the stored quantity. Its derivative by
        // that quantity is minus the factor with which the kernel's derivative depends on it.
        if (c.k_entry >= 0) entries[size_t(c.k_entry)] = -k;
        const double e2 = integrating ? c.e2 - dot : c.e2;

        // Covers neither, each alone, and both together. The two flags are bits, tested by masking
        // below.
        for (int flags : {0, 1, 2, 3}) {
            SCOPED_TRACE("eval_flags " + std::to_string(flags));
            // The marks are set again for each call, as the previous one has overwritten the trial
            // words.
            t.trial()[0] = t.trial()[1] = trial_mark;
            t.accepted()[0] = t.accepted()[1] = accepted_mark;
            const callback_output out =
                run(t.sim, [&] { t.record().evaluate(&t.record(), flags); });

            // The flags decide only what is filled; the state is written on every call.
            EXPECT_EQ(t.trial()[0], c.quiescent_flag);
            EXPECT_EQ(t.trial()[1], c.initial_condition_flag == kept
                                        ? trial_mark
                                        : uint64_t(c.initial_condition_flag));
            EXPECT_EQ(t.accepted()[0], accepted_mark);
            EXPECT_EQ(t.accepted()[1], accepted_mark);
            // The domain is read once per call, so a single evaluation cannot mix two branches.
            // The derivative calls must appear only while integrating, since the quiescent
            // branches do not contain the derivative.
            EXPECT_EQ(out.count("vhdl_get_signal_value_for_analog(domain)"), 1u);
            EXPECT_EQ(out.count("vhdl_get_analog_node_dot_value(" + stored + ")"),
                      integrating ? 1u : 0u);
            EXPECT_EQ(out.count_operation("vhdl_get_analog_node_dot_value"), integrating ? 1u : 0u);
            EXPECT_EQ(out.count_operation("vhdl_get_analog_node_dhb_value"), integrating ? 1u : 0u);

            if (flags & eval_residual) {
                // Two terminal rows and two equation rows. The current leaves a and enters b,
                // which gives -0.25 and 0.25 here in agreement with the constant entries -1 and 1.
                ASSERT_EQ(out.residuals.size(), 4u);
                const filled expected[] = {{"a", -evaluation_point.i},
                                           {"b", evaluation_point.i},
                                           {t.row_name(0), c.e1},
                                           {t.row_name(1), e2}};
                for (size_t j = 0; j < 4; ++j) {
                    EXPECT_EQ(out.residuals[j].row, expected[j].row) << j;
                    EXPECT_NEAR(out.residuals[j].value, expected[j].value, 1e-12) << j;
                }
            } else {
                EXPECT_TRUE(out.residuals.empty());
            }
            if (flags & eval_jacobian) {
                // The count is asserted before the loop indexes out.entries. The constant entries
                // do not appear, since they were fixed during setup.
                ASSERT_EQ(out.entries.size(), variable_count(*c.unit));
                for (size_t j = 0; j < entries.size(); ++j) {
                    EXPECT_NEAR(out.entries[j], entries[j], 1e-12) << "entry " << j;
                }
            } else {
                EXPECT_TRUE(out.entries.empty());
            }
        }
    }
}

// The kernel's AC side does not exist yet: the entries are read from its trace.
TEST(StorageBranches, SmallSignalEntriesAtTheOperatingPoint) {
    for (const branch_case& c : branch_cases) {
        SCOPED_TRACE(c.name);
        element_circuit t(*c.unit, c.unit->typical, branch_generics(c));
        ASSERT_NE(t.element, nullptr);
        t.place(evaluation_point);
        t.sim.finalize();
        t.sim.circuit.domain->record.value = c.domain;
        double k_re = 0.0, k_im = 0.0;
        {
            // The small-signal counterpart of the coefficient above, with a real and an imaginary
            // part. It is read before the run, so this request is not part of the calls that get
            // counted.
            Simulator::Activation on(t.sim);
            vhdl_get_analog_node_complex_dhb_value(&k_re, &k_im);
        }
        t.trial()[0] = t.trial()[1] = trial_mark;
        t.accepted()[0] = t.accepted()[1] = accepted_mark;
        // The small-signal entries follow the same branch as evaluate would and use the same
        // derivatives. That allows branch_cases to be used again with an imaginary part of 0 for
        // all but the coefficient.
        const callback_output out =
            run(t.sim, [&] { t.record().evaluate_small_signal(&t.record()); });

        ASSERT_EQ(out.complex_entries.size(), variable_count(*c.unit));
        for (size_t j = 0; j < c.entries.size(); ++j) {
            SCOPED_TRACE("entry " + std::to_string(j));
            const bool coefficient = int(j) == c.k_entry;
            EXPECT_NEAR(out.complex_entries[j].first, coefficient ? -k_re : c.entries[j], 1e-12);
            EXPECT_NEAR(out.complex_entries[j].second, coefficient ? -k_im : 0.0, 1e-12);
        }
        // Operating-point values only, nothing filled, no state written.
        EXPECT_EQ(out.count_operation("vhdl_get_analog_node_DC_value"), 5u);
        EXPECT_EQ(out.count_operation("vhdl_get_analog_node_value"), 0u);
        EXPECT_EQ(out.count_operation("vhdl_get_analog_node_complex_dhb_value"),
                  c.k_entry >= 0 ? 1u : 0u);
        EXPECT_TRUE(out.residuals.empty());
        EXPECT_TRUE(out.entries.empty());
        // The callback may read the conditions but must leave the state alone, or it would disturb
        // the accepted operating point it is based on.
        EXPECT_EQ(t.trial()[0], trial_mark);
        EXPECT_EQ(t.trial()[1], trial_mark);
        EXPECT_EQ(t.accepted()[0], accepted_mark);
    }
}

// The callback compares trial with accepted state word by word and makes one report for each word
// that differs. This is how the kernel learns that the if has changed its branch and the equations
// are no longer the same.
TEST(StorageBranches, UpdateConditionsReportsEachChangedWord) {
    struct condition_case {
        uint64_t trial[2], accepted[2];
        size_t reports;
    } cases[] = {
        {{1, 1}, {1, 1}, 0},  // nothing changed at the operating point
        {{0, 0}, {0, 0}, 0},  // nor in the time domain
        {{0, 1}, {1, 1}, 1},  // the first point in the time domain
        {{1, 0}, {1, 1}, 1},  // use flag changed at the operating point
        {{0, 0}, {1, 1}, 2},  // both
        {{1, 1}, {0, 0}, 2},  // back to the quiescent domain
    };
    for (const storage_unit* u : both_units) {
        element_circuit t(*u, u->typical, {});
        ASSERT_NE(t.element, nullptr);
        for (const condition_case& c : cases) {
            SCOPED_TRACE(std::string(u->unit) + " trial " + std::to_string(c.trial[0]) +
                         std::to_string(c.trial[1]) + " accepted " + std::to_string(c.accepted[0]) +
                         std::to_string(c.accepted[1]));
            // The words are set directly, so no evaluation is needed to bring about combinations
            // that seldom occur in a run.
            std::memcpy(t.trial(), c.trial, sizeof c.trial);
            std::memcpy(t.accepted(), c.accepted, sizeof c.accepted);
            const callback_output out =
                run(t.sim, [&] { t.record().update_conditions(&t.record()); });
            EXPECT_EQ(out.count("vhdl_set_analog_if_condition_changed()"), c.reports);
            // No other kernel call is allowed: the total equals the number of reports.
            EXPECT_EQ(out.calls.size(), c.reports);
            // Both copies must be as before. If the callback copied trial into accepted state
            // itself, a second call at the same point would no longer see the change.
            EXPECT_EQ(std::memcmp(t.trial(), c.trial, sizeof c.trial), 0);
            EXPECT_EQ(std::memcmp(t.accepted(), c.accepted, sizeof c.accepted), 0);
        }
    }
}

// The elements have no limit of their own on the step. The verdict is 1, and the proposal, the
// state and the kernel are left untouched.
TEST(StorageBranches, CheckStepAcceptsWithoutLooking) {
    for (const storage_unit* u : both_units) {
        SCOPED_TRACE(u->unit);
        element_circuit t(*u, u->typical, {});
        ASSERT_NE(t.element, nullptr);
        t.trial()[0] = t.trial()[1] = trial_mark;
        // Starting values that differ from the expected outcome for the verdict, and a
        // recognizable one for the proposal that must survive.
        double proposal = 42.0;
        int32_t verdict = 0;
        const callback_output out = run(
            t.sim, [&] { verdict = t.record().check_step(&t.record(), 1e-6, 1e-12, &proposal); });
        EXPECT_EQ(verdict, 1);
        EXPECT_EQ(proposal, 42.0);
        EXPECT_TRUE(out.calls.empty());
        EXPECT_EQ(t.trial()[0], trial_mark);
        EXPECT_EQ(t.trial()[1], trial_mark);
        // A null proposal pointer is never followed.
        Simulator::Activation on(t.sim);
        EXPECT_EQ(t.record().check_step(&t.record(), 0.0, 0.0, nullptr), 1);
    }
}

TEST(StorageBranches, ComplexBranchValueReadsPThenM) {
    for (const storage_unit* u : both_units) {
        SCOPED_TRACE(u->unit);
        element_circuit t(*u, u->typical, {});
        ASSERT_NE(t.element, nullptr);
        // Filled with 9 so that an output left unwritten is noticed. Without an AC solution both
        // nodes read as 0, and so does their difference.
        double out[2] = {9.0, 9.0};
        const callback_output reads =
            run(t.sim, [&] { t.record().branch_value_complex(&t.record(), out); });
        EXPECT_EQ(reads.calls, (std::vector<std::string>{"vhdl_get_analog_node_value_complex(a)",
                                                         "vhdl_get_analog_node_value_complex(b)"}));
        EXPECT_EQ(out[0], 0.0);
        EXPECT_EQ(out[1], 0.0);
    }
}

// ---- operating points ------------------------------------------------------------------

struct operating_case {
    // Expected results of a full solve in the test circuit. With v0 = 5 the node a is forced to 7
    // V: R1 brings 0.3 A, R2 takes 0.7 A, so the element carries -0.4 A. With i0 = 2 the node
    // drops to 5 - 2 * 5 = -5 V, which is -7 V across the element, and the flux is 1e-3 * 2.
    const char* name;
    const storage_unit* unit;
    std::vector<sc::GenericSetting> generics;
    double v, i, stored;  // across a to b, through it from a to b, charge or flux
};

// R1 = R2 = 10 ohm from 10 V, b held at 2 V; x = 1e-6 F or 1e-3 H.
const operating_case operating_cases[] = {
    // v == v0 == 0: b = a = 2, the element takes what R1 brings and R2 does not
    {"c defaults", &capacitor, {}, 0.0, 0.6, 0.0},
    // open: a = 5, charge = c v
    {"c without v0", &capacitor, {{"use_v0", "false"}}, 3.0, 0.0, 3.0e-6},
    {"c with v0 = 5", &capacitor, {{"v0", "5"}}, 5.0, -0.4, 5.0e-6},
    {"c ignores v0 without use_v0",
     &capacitor,
     {{"v0", "5"}, {"use_v0", "false"}},
     3.0,
     0.0,
     3.0e-6},
    // i == i0 == 0: a = 5
    {"l defaults", &inductor, {}, 3.0, 0.0, 0.0},
    // short: a = b = 2, flx = l i
    {"l without i0", &inductor, {{"use_i0", "false"}}, 0.0, 0.6, 6.0e-4},
    {"l with i0 = 2", &inductor, {{"i0", "2"}}, -7.0, 2.0, 2.0e-3},
    {"l ignores i0 without use_i0",
     &inductor,
     {{"i0", "2"}, {"use_i0", "false"}},
     0.0,
     0.6,
     6.0e-4},
};

// In contrast to the branch tests nothing is placed by hand here: the solver must find the point
// from the pattern, residuals and entries together.
TEST(StorageOperatingPoint, SolvedValues) {
    for (const operating_case& c : operating_cases) {
        SCOPED_TRACE(c.name);
        element_circuit t(*c.unit, c.unit->typical, c.generics);
        ASSERT_NE(t.element, nullptr);
        const sc::OpResult op = t.sim.run_op();
        // Fatal, because the node values mean nothing if the solve did not converge.
        ASSERT_TRUE(op.converged) << op.failure;
        const double v = t.sim.value(t.node("a")) - t.sim.value(t.node("b"));
        EXPECT_NEAR(v, c.v, 1e-9);
        EXPECT_NEAR(t.sim.value(t.node("b")), 2.0, 1e-9);
        EXPECT_NEAR(t.sim.value(t.node("X1.i")), c.i, 1e-9);
        // Charge and flux are as small as 3e-6, so a fixed 1e-9 would be too coarse. The tolerance
        // is relative, and 1e-15 is added for the cases where the expected value is 0.
        EXPECT_NEAR(t.sim.value(t.node(std::string("X1.") + c.unit->stored)), c.stored,
                    1e-9 * std::abs(c.stored) + 1e-15);
        // An impossible value, so that a branch_value that reports success without writing is
        // caught by the next comparison.
        double branch = 1e300;
        ASSERT_TRUE(t.sim.branch_value(*t.element, branch));
        EXPECT_NEAR(branch, c.v, 1e-9);
        // The operating point is the quiescent domain.
        EXPECT_EQ(t.element->state_accepted[0], 1u);
    }
}

// ---- declaration tables ----------------------------------------------------------------

using model_test::join;

// The name of a nature's type and the two texts attached to it.
struct attribute_text {
    const char* type;
    const char* symbol;
    const char* unit;
};

// The declaration side of the units, kept apart from storage_unit because these tests read the
// tables in the library and need no circuit.
struct unit_tables {
    const char* unit;
    const char* port_type;
    double port_default;
    const char* initial;
    const char* initial_type;
    const char* use_initial;
    const char* stored;
    const char* stored_type;
    // The order matters: the synthesized subtypes are numbered in the order of emission, and a
    // later test counts along with it.
    attribute_text own_types[2];  // beyond voltage and current, in emission order
};

const unit_tables table_cases[] = {
    {"c",
     "capacitance",
     1.0e-6,
     "v0",
     "voltage",
     "use_v0",
     "charge",
     "charge",
     {{"capacitance", "F", "farad"}, {"charge", "C", "coulomb"}}},
    {"l",
     "inductance",
     1.0e-3,
     "i0",
     "current",
     "use_i0",
     "flx",
     "magnetic_flux",
     {{"inductance", "H", "henry"}, {"magnetic_flux", "Wb", "weber"}}},
};

// One loaded library and its walk per unit, as the kernel would hold them.
struct walked_library {
    // The walk and the summary hold pointers into the loaded image. Declared first, the library is
    // constructed before them and destroyed after them.
    model_test::model_library library;
    model_test::table_walk walk;
    ams::decl_summary summary{};
    explicit walked_library(const char* unit) : library(model_test::model_path(unit)) {
        // A library that failed to load leaves the walk empty. Each test therefore asserts ok()
        // before it looks at anything else.
        if (!library.ok()) return;
        walk = model_test::walk_library(library);
        summary = library.summary();
    }
};

// Both libraries are loaded on the first call and stay loaded until the program ends, so the
// pointers taken from them hold across all tests. Any name other than c yields l.
const walked_library& walked(const char* unit) {
    static const walked_library c("c"), l("l");
    return std::strcmp(unit, "c") == 0 ? c : l;
}

// Passes null through, so a missing outer expression ends in the caller's null check and not in a
// crash.
const ams::decl_expr* operand_of(const ams::decl_expr* e) { return e ? e->operand : nullptr; }

TEST(StorageTables, WalkFindsNoFault) {
    for (const unit_tables& u : table_cases) {
        SCOPED_TRACE(u.unit);
        const walked_library& w = walked(u.unit);
        ASSERT_TRUE(w.library.ok()) << w.library.error;
        // The walk records the path of the image it belongs to. The end alone is compared, since
        // the directory depends on the build, and the length check keeps substr from starting
        // before the text.
        const std::string suffix = std::string("/") + u.unit + ".so";
        ASSERT_GE(w.walk.image.size(), suffix.size());
        EXPECT_EQ(w.walk.image.substr(w.walk.image.size() - suffix.size()), suffix);
        EXPECT_TRUE(w.walk.faults.empty()) << join(w.walk.faults);
        // c or l, p, m, two generics, v, i, the stored quantity, electrical_ref
        EXPECT_EQ(w.walk.symbols.size(), 9u);
        // Four types with a symbol and a unit text each: voltage, current and the two of the unit
        // itself.
        EXPECT_EQ(w.walk.attributes.size(), 8u);
        EXPECT_EQ(w.walk.count(model_test::record_kind::unit), 1u);
        model_test::expect_sound_declaration_numbers(w.walk);
        // 27 types, 9 symbols, 8 attribute declarations and the unit record.
        EXPECT_EQ(w.walk.declaration_numbers.size(), 27u + 9u + 8u + 1u);
    }
}

TEST(StorageTables, ReachesOnlyTheTypesItUses) {
    for (const unit_tables& u : table_cases) {
        SCOPED_TRACE(u.unit);
        const walked_library& w = walked(u.unit);
        ASSERT_TRUE(w.library.ok()) << w.library.error;
        // Eleven named types, and the loop adds two synthesized ones for each of the eight
        // attribute texts, which makes the 27 counted in the previous test.
        std::set<std::string> expected = {
            "voltage", "current", u.own_types[0].type, u.own_types[1].type, "electrical", "real",
            "integer", "natural", "boolean",           "character",         "string"};
        for (int n = 1; n <= 8; ++n) {
            expected.insert("string_synth_cons_array" + std::to_string(n));
            expected.insert("natural_synth_cons_dimrt" + std::to_string(n));
        }
        const std::vector<std::string> names = w.walk.type_names();
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
        // A set hides repetitions, so comparing the sizes is what reveals a type that was emitted
        // twice.
        EXPECT_EQ(names.size(), expected.size()) << "two type records of one name";
    }
}

// Checks that the several lists in the tables refer to the same symbol objects. Pointers are
// compared where possible, because an equal name could still belong to a second copy.
TEST(StorageTables, InterfaceAndDeclarationOrder) {
    for (const unit_tables& u : table_cases) {
        SCOPED_TRACE(u.unit);
        const walked_library& w = walked(u.unit);
        ASSERT_TRUE(w.library.ok()) << w.library.error;
        const ams::decl_summary& s = w.summary;
        ASSERT_EQ(s.interface_count, 5u);
        ASSERT_NE(s.unit, nullptr);
        const ams::decl_interface& f = *s.unit->interface;
        // The summary counts ports and generics together, ports first. The indices 3 and 4 used
        // for the generics below rest on that.
        EXPECT_EQ(f.port_count + f.generic_count, s.interface_count);
        ASSERT_EQ(f.port_count, 3u);
        ASSERT_EQ(f.generic_count, 2u);
        const char* names[] = {u.unit, "p", "m", u.initial, u.use_initial};
        for (int k = 0; k < 5; ++k) EXPECT_STREQ(s.interface_symbols[k]->name, names[k]) << k;
        const uint64_t modes[] = {ams::mode_in, ams::mode_terminal, ams::mode_terminal};
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(f.ports[k]->symbol, s.interface_symbols[k]);
            EXPECT_EQ(f.ports[k]->mode, modes[k]) << k;
        }
        EXPECT_EQ(f.generics[0], s.interface_symbols[3]);
        EXPECT_EQ(f.generics[1], s.interface_symbols[4]);
        EXPECT_STREQ(s.unit->name, u.unit);

        int32_t count = -1;
        const ams::decl_order_entry* order = w.library.get_symbols_in_decl_order(&count);
        // Three entries for five interface symbols: the element quantity and the two generics are
        // listed, the two terminals are not.
        ASSERT_EQ(count, 3);
        const ams::decl_symbol* expected[] = {s.interface_symbols[0], s.interface_symbols[3],
                                              s.interface_symbols[4]};
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(order[k].kind, 2u);
            EXPECT_EQ(order[k].symbol, expected[k]) << k;
        }
        // Storage: 0 for ports, generics from 1, the architecture's objects after them.
        const int32_t storage[] = {0, 0, 0, 1, 2};
        for (int k = 0; k < 5; ++k) EXPECT_EQ(s.interface_symbols[k]->numbers.hi, storage[k]) << k;
        const ams::decl_block& block = *s.architectures[0]->block;
        ASSERT_EQ(block.count, 3u);
        const char* declared[] = {"v", "i", u.stored};
        const uint64_t quantity_kinds[] = {ams::quantity_across, ams::quantity_through,
                                           ams::quantity_free};
        for (int k = 0; k < 3; ++k) {
            EXPECT_STREQ(block.declarations[k]->name, declared[k]);
            EXPECT_EQ(block.declarations[k]->quantity->kind, quantity_kinds[k]);
            // The numbering goes on from the generics, which hold 1 and 2, so the first object of
            // the architecture gets 3.
            EXPECT_EQ(block.declarations[k]->numbers.hi, 3 + k);
        }
    }
}

TEST(StorageTables, Defaults) {
    for (const unit_tables& u : table_cases) {
        SCOPED_TRACE(u.unit);
        const walked_library& w = walked(u.unit);
        ASSERT_TRUE(w.library.ok()) << w.library.error;
        const ams::decl_summary& s = w.summary;
        // Looks types up by name in the walk, so that the comparisons below test for the one type
        // record and not for an equal name.
        const auto type = [&](const char* name) { return w.walk.type_named(name); };

        // A bare literal of another type is stored as a conversion.
        struct expected_default {
            const ams::decl_symbol* symbol;
            const char* type;
            int32_t literal_kind;
            const char* literal_type;
            double value;
        } defaults[] = {
            {s.interface_symbols[0], u.port_type, ams::expr_real, "real", u.port_default},
            {s.interface_symbols[3], u.initial_type, ams::expr_real, "real", 0.0},
            {s.interface_symbols[4], "boolean", ams::expr_integer, "integer", 1.0},
        };
        for (const expected_default& d : defaults) {
            SCOPED_TRACE(d.symbol->name);
            EXPECT_EQ(d.symbol->type, type(d.type));
            EXPECT_EQ(d.symbol->flags, ams::symbol_has_default);
            const ams::decl_expr* e = d.symbol->default_value;
            ASSERT_NE(e, nullptr);
            // The outer expression carries the declared type and the literal inside keeps its own.
            // For the use generic this is a boolean conversion around the integer 1.
            EXPECT_EQ(e->count_kind.hi, ams::expr_conversion);
            EXPECT_EQ(e->type, type(d.type));
            const ams::decl_expr* literal = operand_of(e);
            ASSERT_NE(literal, nullptr);
            EXPECT_EQ(literal->count_kind.hi, d.literal_kind);
            EXPECT_EQ(literal->type, type(d.literal_type));
            // The literal's value is stored in a union, so the kind decides which member may be
            // read.
            if (d.literal_kind == ams::expr_real) {
                EXPECT_EQ(literal->value.real, d.value);
            } else {
                EXPECT_EQ(literal->value.integer, int64_t(d.value));
            }
        }

        // The stored quantity starts at the element quantity times the initial value.
        const ams::decl_symbol* stored = s.architectures[0]->block->declarations[2];
        EXPECT_EQ(stored->type, type(u.stored_type));
        EXPECT_EQ(stored->flags, ams::symbol_has_default);
        const ams::decl_expr* product = stored->default_value;
        ASSERT_NE(product, nullptr);
        // The low half of the pair is the number of operands and the high half the kind of
        // expression.
        EXPECT_EQ(product->count_kind.lo, 2);
        EXPECT_EQ(product->count_kind.hi, ams::expr_multiply);
        const auto* operands = static_cast<const ams::decl_operand_pair*>(product->operands);
        ASSERT_NE(operands, nullptr);
        EXPECT_EQ(operands->left->count_kind.hi, ams::expr_name);
        // A name expression points at the symbol it refers to. The left factor is the element
        // quantity and the right one the initial value, the product that elaboration computes as
        // the preset.
        EXPECT_EQ(operands->left->value.pointer, s.interface_symbols[0]);
        EXPECT_EQ(operands->right->count_kind.hi, ams::expr_name);
        EXPECT_EQ(operands->right->value.pointer, s.interface_symbols[3]);

        // What the kernel makes of them.
        Simulator sim;
        // Reads the same defaults through the kernel, which turns them into the form the netlist
        // side uses. The integer 1 behind the boolean generic comes out as the text "true".
        const sc::UnitInterface& iface =
            sim.libraries.find_path(std::string("stdparts.") + u.unit).interface();
        ASSERT_EQ(iface.ports.size(), 3u);
        EXPECT_TRUE(iface.ports[0].has_default);
        EXPECT_EQ(iface.ports[0].default_value, u.port_default);
        EXPECT_EQ(iface.ports[0].kind_code, port_quantity_in);
        ASSERT_EQ(iface.generics.size(), 2u);
        EXPECT_EQ(iface.generics[0].value_type, sc::ValueType::Real);
        EXPECT_EQ(iface.generics[1].value_type, sc::ValueType::Boolean);
        EXPECT_EQ(iface.generics[1].default_text, "true");
    }
}

TEST(StorageTables, UnitAttributesAndTheirSynthesizedSubtypes) {
    for (const unit_tables& u : table_cases) {
        SCOPED_TRACE(u.unit);
        const walked_library& w = walked(u.unit);
        ASSERT_TRUE(w.library.ok()) << w.library.error;
        const attribute_text all[] = {
            {"voltage", "V", "volt"}, {"current", "A", "ampere"}, u.own_types[0], u.own_types[1]};
        // Runs on across all four types and does not restart: voltage has 1 and 2, current 3 and
        // 4, and the unit's own types take 5 to 8.
        int number = 0;
        for (const attribute_text& a : all) {
            SCOPED_TRACE(a.type);
            const ams::decl_type* t = w.walk.type_named(a.type);
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->base, w.walk.type_named("real"));
            EXPECT_EQ(t->class_flags.lo, ams::class_floating);
            EXPECT_STREQ(t->owner->name, "electrical_systems");
            ASSERT_NE(t->attributes, nullptr);
            // Two must be confirmed before the loop, which indexes both the declarations and the
            // values by k.
            ASSERT_EQ(t->attributes->count, 2u);
            const char* names[] = {"symbol", "unit"};
            const char* texts[] = {a.symbol, a.unit};
            for (int k = 0; k < 2; ++k) {
                ++number;
                EXPECT_STREQ(t->attributes->declarations[k]->name, names[k]);
                const ams::decl_expr* literal = t->attributes->values[k];
                EXPECT_STREQ(literal->value.text, texts[k]);
                // Numbered in emission order, indexed 0 to length - 1.
                const ams::decl_type* subtype = literal->type;
                EXPECT_EQ(subtype->name, "string_synth_cons_array" + std::to_string(number));
                const auto* array = static_cast<const ams::decl_array*>(subtype->class_record);
                const ams::decl_type* index = array->index_entries[0].index_subtype;
                EXPECT_EQ(index->name, "natural_synth_cons_dimrt" + std::to_string(number));
                const auto* range = static_cast<const ams::decl_range*>(index->class_record);
                const auto* bounds =
                    static_cast<const ams::decl_operand_pair*>(range->range->operands);
                EXPECT_EQ(bounds->left->value.integer, 0);
                // The bounds are inclusive. For "volt" they are 0 and 3, and for a single letter
                // such as "V" both are 0.
                EXPECT_EQ(bounds->right->value.integer, int64_t(std::strlen(texts[k])) - 1);
            }
        }
    }
}

// The unit and its element quantity share a name: a lookup finds both.
TEST(StorageTables, LookupOfTheSharedName) {
    for (const unit_tables& u : table_cases) {
        SCOPED_TRACE(u.unit);
        const walked_library& w = walked(u.unit);
        ASSERT_TRUE(w.library.ok()) << w.library.error;
        const ams::decl_summary& s = w.summary;
        struct expected_lookup {
            const char* name;
            // Pairs of a kind number and the record it points to: 5 goes with the unit and 2 with
            // a symbol. The pointer is untyped because the two records have different types.
            std::vector<std::pair<int32_t, const void*>> entries;
        } cases[] = {
            {u.unit, {{5, s.unit}, {2, s.interface_symbols[0]}}},
            {u.initial, {{2, s.interface_symbols[3]}}},
            {u.use_initial, {{2, s.interface_symbols[4]}}},
            {u.stored, {}},  // an architecture's object, not the interface's
            {"v", {}},
        };
        for (const expected_lookup& c : cases) {
            SCOPED_TRACE(c.name);
            // Starts with a count of -1, so a lookup that finds nothing must still write 0 to
            // pass.
            ams::lookup_result result{-1, nullptr};
            w.library.lookup_identifier(c.name, &result);
            // Asserted before the entries are read, since their pointer need not be valid when the
            // count is 0. For the shared name the unit comes first and the quantity second.
            ASSERT_EQ(result.count, int32_t(c.entries.size()));
            for (size_t k = 0; k < c.entries.size(); ++k) {
                EXPECT_EQ(result.entries[k].kind, c.entries[k].first);
                EXPECT_EQ(result.entries[k].pointer, c.entries[k].second);
            }
        }
    }
}

}  // namespace
