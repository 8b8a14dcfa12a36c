// The thyristor bridge rectifier_6pulse_thyristor against its contract: its
// own creation calls and 17 child requests in order, each child's port
// actuals (the shared and the separate input quantities, the gate signals
// between each pulse source and its thyristor, the anonymous power-loss
// nodes, the constant 0.05 duty-cycle nodes), the generics each child got and
// the phases of the pulse sources, the gates' initialized bytes, a refused
// child, the entry's checks and the declaration tables.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "models/assembly_circuit.h"
#include "models/model_library.h"
#include "models/table_walker.h"
#include "simulator.h"

namespace {

using assembly_test::child_request;
using assembly_test::child_requests;
using assembly_test::node_names;
using assembly_test::param_real;
using assembly_test::raw_generics;
using sc::Simulator;

// Node names in port order, matched by index with kinds. They differ from the declared port names
// (lfront for l_front, a for a_in), so a name found in a child's node table is the actual and not
// the formal.
const std::vector<std::string> actuals = {"lfront", "lend", "cend", "a", "b", "c", "p", "m"};
// Kind 1 marks the three input quantities, kind 2 the five terminals. EntryChecks swaps single
// entries between the two and expects a refusal.
const std::vector<int> kinds = {1, 1, 1, 2, 2, 2, 2, 2};

// Elaborates one thyristor bridge as X1 in a simulator of its own. Tracing must be on before the
// elaboration, because the order of calls is checked afterwards from what was recorded.
struct bridge {
    Simulator sim;
    int32_t result = -1;

    // Takes generics as texts through add_instance. Here result becomes 1 as soon as that call
    // returns; only the direct constructor stores what the model's entry gave back.
    explicit bridge(const std::vector<sc::GenericSetting>& generics = {},
                    const std::string& architecture = "") {
        sim.trace.enabled = true;
        sim.add_instance("X1", "stdparts.rectifier_6pulse_thyristor", architecture, actuals,
                         generics);
        result = 1;
    }
    // Empty tag type that selects the constructor below, where port kinds, raw generics and a
    // refused label can be given.
    struct direct {};
    bridge(direct, const char* architecture, const raw_generics& g,
           const std::vector<int>& port_kinds = kinds, const std::string& refuse = "") {
        sim.trace.enabled = true;
        // Must come before the elaboration, which is when the children are requested.
        sim.refuse_child_label = refuse;
        result = assembly_test::elaborate_directly(sim, "stdparts.rectifier_6pulse_thyristor",
                                                   architecture, "X1", actuals, port_kinds, g);
    }
    // Finds a child by its label below X1. It throws if there is none, so tests that expect a
    // missing child ask find_instance themselves.
    const sc::Instance& child(const std::string& label) {
        const sc::Instance* in = sim.circuit.find_instance("X1." + label);
        if (!in) throw std::runtime_error("no child " + label);
        return *in;
    }
    // k runs from 1 to 6, like the signal names s_1 to s_6. The signal belongs to sim, so the
    // reference is good only while the bridge lives.
    sc::Signal& gate(int k) {
        sc::Signal* s = sim.circuit.find_signal("X1.s_" + std::to_string(k));
        if (!s) throw std::runtime_error("no gate " + std::to_string(k));
        return *s;
    }
};

// Builds the labels and signal names that end in a counter: numbered("pwm_b", 3) gives pwm_b3.
std::string numbered(const char* stem, int k) { return stem + std::to_string(k); }

// The requests in the order they must be made: 3 input inductors, 6 thyristors, 6 pulse sources,
// then lf and cf, 17 together. The two numbers in a row are the child's ports and generics, for
// instance four ports and three generics for a thyristor.
std::vector<child_request> expected_requests() {
    std::vector<child_request> out = {{"stdparts.l", "behav", "la", 3, 2},
                                      {"stdparts.l", "behav", "lb", 3, 2},
                                      {"stdparts.l", "behav", "lc", 3, 2}};
    for (int k = 1; k <= 6; ++k) {
        out.push_back({"gridparts.thyristor_ideal", "behav", numbered("thyristor_ideal", k), 4, 3});
    }
    for (int k = 1; k <= 6; ++k) {
        out.push_back({"gridparts.pwm_b", "behav", numbered("pwm_b", k), 2, 2});
    }
    out.push_back({"stdparts.l", "behav", "lf", 3, 2});
    out.push_back({"stdparts.c", "behav", "cf", 3, 2});
    return out;
}

// ---- requests and wiring -----------------------------------------------------------------

TEST(ThyristorBridgeElaboration, OwnCallsAndSeventeenRequestsInOrder) {
    // Both names must lead to the same calls, as behav is the only architecture.
    for (const char* arch : {"", "behav"}) {
        SCOPED_TRACE(arch);
        bridge b({}, arch);
        EXPECT_EQ(child_requests(b.sim, "X1"), expected_requests());
        // The bridge's own calls, each child's request standing for its elaboration.
        model_test::Lines own;
        for (const std::string& c : model_test::calls_of(b.sim, "X1")) {
            // The 22 characters are the length of the call's name with its opening bracket. The
            // arguments are dropped here because expected_requests has already checked the
            // requests in detail; what remains to check is where they fall among the bridge's own
            // calls.
            own.push_back(c.compare(0, 22, "vhdl_add_child_device(") == 0 ? "request" : c);
        }
        // The four inner nodes and six gate signals come before the first request, so they exist
        // when a child is wired to them. The full sequence has 45 entries: 10 for these, 3 for the
        // inductors, 12 for the thyristors, 18 for the pulse sources and 2 for the output filter.
        model_test::Lines expected = {"vhdl_new_node(\"electrical\", \"net_1\", 1)",
                                      "vhdl_new_node(\"electrical\", \"net_2\", 1)",
                                      "vhdl_new_node(\"electrical\", \"net_3\", 1)",
                                      "vhdl_new_node(\"electrical\", \"net_4\", 1)"};
        for (int k = 1; k <= 6; ++k) {
            expected.push_back("vhdl_new_signal(1, \"" + numbered("s_", k) + "\")");
        }
        for (int k = 0; k < 3; ++k) expected.push_back("request");
        for (int k = 0; k < 6; ++k) {
            // Each power-loss node is made just before the request of the thyristor that uses it,
            // so nodes and requests alternate.
            expected.push_back("vhdl_new_node(null, \"\", 1)");
            expected.push_back("request");
        }
        for (int k = 0; k < 6; ++k) {
            expected.push_back("vhdl_new_node_const(\"\", 0)");
            // Anonymous nodes are numbered in the order they are made. The power-loss nodes take
            // _n1 to _n6, so the duty-cycle nodes are _n7 for k = 0 up to _n12 for k = 5. The
            // value is set before the pulse source is requested.
            expected.push_back("vhdl_set_analog_node_value(X1._n" + std::to_string(7 + k) +
                               ", 0.05)");
            expected.push_back("request");
        }
        // These two stand for lf and cf, which need no further node of their own.
        expected.push_back("request");
        expected.push_back("request");
        EXPECT_EQ(own, expected);
        // No analog instance of its own.
        EXPECT_EQ(b.sim.circuit.find_instance("X1"), nullptr);
    }
}

// Node-table positions of the ports, by child unit: l (l, p, m) at 2, 4, 3;
// c (c, p, m) at 0, 4, 3; thyristor_ideal (powerloss, anode, cathode) at 3,
// 0, 1; pwm_b (duty_cycle) at 0.
TEST(ThyristorBridgeElaboration, EachChildWiredAsItsPositionSays) {
    bridge b;
    struct filter_wiring {
        const char* label;
        std::vector<std::string> ports;
    };
    // The three input inductors share the quantity lfront and lead from a phase to net_1, net_2 or
    // net_3. The output inductor takes lend and leads from net_4 to p, and the capacitor takes
    // cend and lies across p and m.
    const filter_wiring filters[] = {{"la", {"lfront", "a", "X1.net_1"}},
                                     {"lb", {"lfront", "b", "X1.net_2"}},
                                     {"lc", {"lfront", "c", "X1.net_3"}},
                                     {"lf", {"lend", "X1.net_4", "p"}},
                                     {"cf", {"cend", "p", "m"}}};
    for (const filter_wiring& w : filters) {
        const std::vector<std::string> n = node_names(b.sim, b.child(w.label));
        // Puts the node table back into port order before comparing. Only cf begins with a c, so
        // it alone reads its quantity at 0; the inductors read theirs at 2.
        EXPECT_EQ((std::vector<std::string>{n.at(w.label[0] == 'c' ? 0 : 2), n.at(4), n.at(3)}),
                  w.ports)
            << w.label;
    }

    struct thyristor_wiring {
        const char* anode;
        const char* cathode;
    };
    // Odd thyristors lead from a phase net to net_4, even ones from m to a phase net. The two on
    // one phase are three numbers apart, such as 1 and 4 on net_1, which puts their pulses 3 times
    // 60, or 180 degrees, apart. Sorting this table by phase would break that match with the pulse
    // sources.
    const thyristor_wiring thyristors[] = {{"X1.net_1", "X1.net_4"}, {"m", "X1.net_3"},
                                           {"X1.net_2", "X1.net_4"}, {"m", "X1.net_1"},
                                           {"X1.net_3", "X1.net_4"}, {"m", "X1.net_2"}};
    // Collect the names across the loop; a node shared by two children would leave fewer than six
    // in its set.
    std::set<std::string> powerloss_nodes, duty_nodes;
    for (int k = 1; k <= 6; ++k) {
        SCOPED_TRACE(k);
        const sc::Instance& t = b.child(numbered("thyristor_ideal", k));
        const std::vector<std::string> n = node_names(b.sim, t);
        EXPECT_EQ(n.at(0), thyristors[k - 1].anode);
        EXPECT_EQ(n.at(1), thyristors[k - 1].cathode);
        // Its own anonymous quantity, made by the bridge, read by nothing else.
        const sc::Node* loss = reinterpret_cast<const sc::Node*>(t.nodes.at(3));
        EXPECT_EQ(loss->kind, sc::NodeKind::Quantity);
        // rfind with start position 0 can match only at the beginning, so this is a test for the
        // prefix.
        EXPECT_EQ(loss->name().rfind("X1._n", 0), 0u) << loss->name();
        powerloss_nodes.insert(loss->name());

        // The pulse source's duty cycle: a constant node of 0.05 of its own.
        const sc::Instance& pwm = b.child(numbered("pwm_b", k));
        const sc::Node* duty = reinterpret_cast<const sc::Node*>(pwm.nodes.at(0));
        EXPECT_EQ(duty->kind, sc::NodeKind::Constant);
        EXPECT_EQ(duty->value, 0.05);
        duty_nodes.insert(duty->name());

        // Gate k: read by thyristor k, driven by pulse source k alone.
        sc::Signal& g = b.gate(k);
        bool read = false;
        for (const sc::Process* p : model_test::processes_of(b.sim, t.element)) {
            // Compares addresses, not names or values: the process must read this very signal's
            // record.
            for (const signal_record* in : p->inputs) read = read || in == &g.record;
        }
        EXPECT_TRUE(read);
        // Stops the test here if the count is wrong, because the loop below asks for driver 0. A
        // count of one together with a match in pulse source k rules out a second driver.
        ASSERT_EQ(g.drivers.size(), 1u);
        bool driven = false;
        for (const sc::Process* p : model_test::processes_of(b.sim, pwm.element)) {
            for (vhdl_driver d : p->drivers)
                driven = driven || d == model_test::driver_handle(g, 0);
        }
        EXPECT_TRUE(driven);
    }
    EXPECT_EQ(powerloss_nodes.size(), 6u);
    EXPECT_EQ(duty_nodes.size(), 6u);
    // Goes through the instances other than the thyristors and looks for a power-loss node in
    // their tables. Sharing between two thyristors is already ruled out by the set size of six.
    for (const sc::Instance& in : b.sim.circuit.instances) {
        if (in.element.rfind("X1.thyristor_ideal", 0) == 0) continue;
        for (vhdl_node n : in.nodes) {
            EXPECT_EQ(powerloss_nodes.count(b.sim.handle_name(n)), 0u) << in.element;
        }
    }
}

TEST(ThyristorBridgeElaboration, GatesStartFalseAndLeftUninitializedForTheirDrivers) {
    bridge b;
    for (int k = 1; k <= 6; ++k) {
        // Set to 1 for the thyristor, then to 0 for the pulse source, which
        // writes its port default false.
        const sc::Signal& g = b.gate(k);
        EXPECT_EQ(g.kind, signal_kind_discrete);
        EXPECT_EQ(g.record.value, 0u) << k;
        EXPECT_EQ(g.record.value_copy, 0u) << k;
        // The thyristors are requested before the pulse sources, so the 0 is the later write and
        // the one that stays. With the two groups swapped, the byte would end as 1.
        EXPECT_EQ(g.record.initialized, 0) << k;
    }
}

// ---- generics ----------------------------------------------------------------------------

struct bridge_values {
    // Holds the expected generics of the bridge, starting from its defaults. A test changes one
    // field and expects the remaining ones to stay as they are.
    double i0_front = 0.0, i0_end = 0.0, v0_end = 0.0;
    // Booleans are kept as whole 64-bit words, 0 or 1, because they are compared directly with
    // entries of the children's parameter blocks.
    uint64_t use_i0_front = 0, use_i0_end = 0, use_v0_end = 0;
    // This phase is the bridge's own offset; the fixed 240 degrees are added in
    // expect_children_got.
    double pwm_freq = 5000.0, pwm_phase = 0.0;
    double ron = 1.0e-5, goff = 1.0e-5, vknee = 0.8;
};

// math_real's MOD, as the pulse source reduces its phase.
double real_mod(double x, double y) {
    const double r = std::fmod(x, y);
    // fmod keeps the sign of x, so a negative remainder is moved up by y. With x = -60 and y = 360
    // the remainder is -60 and the result 300.
    return r < 0.0 ? r + y : r;
}

// Parameter blocks: l {i0, use_i0, domain}; c {use_v0, v0, domain};
// thyristor_ideal {goff, ron, vknee, ...}; pwm_b {period, tshift, ...}.
void expect_children_got(bridge& b, const bridge_values& v) {
    // The front pair of generics goes to the three input inductors alike, the end pair to lf only.
    for (const char* l : {"la", "lb", "lc"}) {
        EXPECT_EQ(param_real(b.child(l), 0), v.i0_front) << l;
        EXPECT_EQ(b.child(l).params.at(1), v.use_i0_front) << l;
    }
    EXPECT_EQ(param_real(b.child("lf"), 0), v.i0_end);
    EXPECT_EQ(b.child("lf").params.at(1), v.use_i0_end);
    // The capacitor's block has its flag first and the value second, the other way round from the
    // inductor's, hence the swapped indices.
    EXPECT_EQ(b.child("cf").params.at(0), v.use_v0_end);
    EXPECT_EQ(param_real(b.child("cf"), 1), v.v0_end);
    for (int k = 1; k <= 6; ++k) {
        const sc::Instance& t = b.child(numbered("thyristor_ideal", k));
        EXPECT_EQ(assembly_test::param_reals(t, 3), (std::vector<double>{v.goff, v.ron, v.vknee}))
            << k;
        const sc::Instance& pwm = b.child(numbered("pwm_b", k));
        const double period = 1.0 / v.pwm_freq;
        // The phase handed on: (pwm_phase + 240) + 60 (k - 1), unreduced.
        const double phase = (v.pwm_phase + 240.0) + 60.0 * (k - 1);
        EXPECT_EQ(param_real(pwm, 0), period) << k;
        // Turns the phase into a time shift. With the defaults, k = 4 gives 240 + 180 = 420
        // degrees, reduced to 60, and 60 / 360 of the period 0.0002 is about 3.33e-5. The division
        // comes before the multiplication, again for an exact match.
        EXPECT_EQ(param_real(pwm, 1), (real_mod(phase, 360.0) / 360.0) * period)
            << "pulse source " << k << " phase " << phase;
    }
}

TEST(ThyristorBridgeGenerics, DefaultsAndEachGenericReachesOnlyItsTargets) {
    struct generic_case {
        const char* name;
        const char* value;
        void (*apply)(bridge_values&);
    };
    // One generic at a time, and flags apart from their values: i0_front at 1.5 must arrive even
    // while use_i0_front stays 0. The phase -300 covers a negative sum, since -300 + 240 = -60
    // becomes 300 for the first pulse source and 0 for the second.
    const generic_case cases[] = {
        {nullptr, nullptr, [](bridge_values&) {}},
        {"use_i0_front", "true", [](bridge_values& v) { v.use_i0_front = 1; }},
        {"i0_front", "1.5", [](bridge_values& v) { v.i0_front = 1.5; }},
        {"use_i0_end", "true", [](bridge_values& v) { v.use_i0_end = 1; }},
        {"i0_end", "2.5", [](bridge_values& v) { v.i0_end = 2.5; }},
        {"use_v0_end", "true", [](bridge_values& v) { v.use_v0_end = 1; }},
        {"v0_end", "300", [](bridge_values& v) { v.v0_end = 300.0; }},
        {"pwm_freq", "50", [](bridge_values& v) { v.pwm_freq = 50.0; }},
        // 270 to 570; the order of the sums shows in the last bits at 12.34.
        {"pwm_phase", "30", [](bridge_values& v) { v.pwm_phase = 30.0; }},
        {"pwm_phase", "12.34", [](bridge_values& v) { v.pwm_phase = 12.34; }},
        {"pwm_phase", "-300", [](bridge_values& v) { v.pwm_phase = -300.0; }},
        {"thyristor_ron", "0.001", [](bridge_values& v) { v.ron = 0.001; }},
        {"thyristor_goff", "2e-6", [](bridge_values& v) { v.goff = 2e-6; }},
        {"thyristor_vknee", "1.2", [](bridge_values& v) { v.vknee = 1.2; }},
    };
    for (const generic_case& g : cases) {
        SCOPED_TRACE(std::string(g.name ? g.name : "none") + " " + (g.value ? g.value : ""));
        std::vector<sc::GenericSetting> given;
        if (g.name) given.push_back({g.name, g.value});
        bridge b(given);
        bridge_values expected;
        g.apply(expected);
        // Looks at every kind of child in each case, so a generic that also reached a wrong child
        // would show up.
        expect_children_got(b, expected);
    }
}

TEST(ThyristorBridgeGenerics, UndeclaredNamesReachNobody) {
    // The declared names are pwm_freq, pwm_phase and thyristor_ron. These shorter ones must not be
    // taken for them, so the children keep the default values.
    bridge b(bridge::direct{}, "behav",
             raw_generics().real("freq", 7.0).real("phase", 45.0).real("ron", 1.0));
    ASSERT_EQ(b.result, 1);
    EXPECT_EQ(child_requests(b.sim, "X1"), expected_requests());
    expect_children_got(b, bridge_values{});
}

// ---- a refused child ---------------------------------------------------------------------

TEST(ThyristorBridgeElaboration, ARefusedChildLeavesTheRestRequestedAndGivesZero) {
    // One label from each stage of the sequence: the first inductor, a thyristor, a pulse source
    // and the very last child. The early ones show that later requests still go out.
    for (const char* refused : {"la", "thyristor_ideal4", "pwm_b3", "cf"}) {
        SCOPED_TRACE(refused);
        bridge b(bridge::direct{}, "", raw_generics(), kinds, refused);
        EXPECT_EQ(b.result, 0);
        EXPECT_EQ(child_requests(b.sim, "X1"), expected_requests());
        for (const child_request& r : expected_requests()) {
            // True on both sides for a child that was made, false on both for the refused one.
            EXPECT_EQ(b.sim.circuit.find_instance("X1." + r.label) != nullptr, r.label != refused)
                << r.label;
        }
        // Every node and signal was made all the same: six power-loss and six duty nodes.
        size_t anonymous = 0;
        // Adds 1 for each node whose name begins with X1._n; the comparison yields a bool that
        // counts as 0 or 1.
        for (const sc::Node& n : b.sim.circuit.nodes) anonymous += n.name().rfind("X1._n", 0) == 0;
        EXPECT_EQ(anonymous, 12u);
    }
}

// ---- entry and tables ----------------------------------------------------------------------

TEST(ThyristorBridgeElaboration, EntryChecks) {
    // Another word, wrong case, a trailing space and a prefix are refused alike: only the full
    // name counts.
    for (const char* name : {"equiv", "Behav", "behav ", "beh"}) {
        SCOPED_TRACE(name);
        bridge b(bridge::direct{}, name, raw_generics());
        EXPECT_EQ(b.result, 0);
        EXPECT_TRUE(child_requests(b.sim, "X1").empty());
        ASSERT_EQ(b.sim.diagnostics.all().size(), 1u);
        EXPECT_EQ(b.sim.diagnostics.all()[0].message, "request for non-existent architecture");
        EXPECT_EQ(b.sim.diagnostics.all()[0].unit, "rectifier_6pulse_thyristor");
    }
    // First and last position of each group of ports: 0 and 2 among the quantities, 3 and 7 among
    // the terminals.
    for (size_t k : {size_t(0), size_t(2), size_t(3), size_t(7)}) {
        std::vector<int> wrong = kinds;
        // Swaps 1 and 2, so the entry is sure to be wrong whichever group it belongs to, while the
        // number of ports stays right.
        wrong[k] = wrong[k] == 2 ? 1 : 2;
        bridge b(bridge::direct{}, "", raw_generics(), wrong);
        EXPECT_EQ(b.result, 0) << k;
        // No call of any kind may be recorded, so the ports have to be checked before the first
        // node is made.
        EXPECT_TRUE(model_test::calls_of(b.sim, "X1").empty()) << k;
    }
}

TEST(ThyristorBridgeTables, WalkCleanlyWithTheChildrenNamed) {
    model_test::model_library lib(model_test::model_path("rectifier_6pulse_thyristor"));
    // Stops here if the library didn't load, as the rest reads through its tables.
    ASSERT_TRUE(lib.ok()) << lib.error;
    const model_test::table_walk walk = model_test::walk_library(lib);
    EXPECT_TRUE(walk.faults.empty()) << ::testing::PrintToString(walk.faults);

    const ams::decl_summary s = lib.summary();
    std::vector<std::string> names;
    for (uint64_t k = 0; k < s.interface_count; ++k) names.push_back(s.interface_symbols[k]->name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"l_front", "l_end", "c_end", "a_in", "b_in", "c_in",
                                        "p_out", "m_out", "use_i0_front", "i0_front", "use_i0_end",
                                        "i0_end", "use_v0_end", "v0_end", "pwm_freq", "pwm_phase",
                                        "thyristor_ron", "thyristor_goff", "thyristor_vknee"}));
    ASSERT_EQ(s.unit->architecture_count, 1u);
    const ams::decl_block& block = *s.architectures[0]->block;
    std::vector<std::string> declared;
    for (uint64_t k = 0; k < block.count; ++k) {
        declared.push_back(block.declarations[k]->name);
        // The numbering runs on without gaps, from 12 for pwm_dr to 23 for s_6.
        EXPECT_EQ(block.declarations[k]->numbers.hi, int32_t(12 + k));  // after the 11 generics
    }
    EXPECT_EQ(declared,
              (std::vector<std::string>{"pwm_dr", "pwm_phase_shift", "net_1", "net_2", "net_3",
                                        "net_4", "s_1", "s_2", "s_3", "s_4", "s_5", "s_6"}));
    // The literal's bits are stored in the integer field, and real_of reads them back as a double.
    EXPECT_EQ(model_test::real_of(uint64_t(block.declarations[0]->default_value->value.integer)),
              0.05);
    EXPECT_EQ(model_test::real_of(uint64_t(block.declarations[1]->default_value->value.integer)),
              240.0);

    std::vector<std::string> dependencies;
    // Ends at a null pointer. The 17 children need only four units, and each is listed once, in
    // the order in which it is first requested.
    for (const ams::decl_scope* const* d = lib.get_dependencies(); *d; ++d) {
        dependencies.push_back(std::string((*d)->name) + "/" + (*d)->library);
    }
    EXPECT_EQ(dependencies, (std::vector<std::string>{"standard/std", "electrical_systems/ieee",
                                                      "l/stdparts", "thyristor_ideal/gridparts",
                                                      "pwm_b/gridparts", "c/stdparts"}));
    std::vector<int> scope_kinds;
    for (const ams::decl_scope* const* l = lib.get_local_scopes(); *l; ++l) {
        // Joins the two numbers of a scope kind into one, so lo 1 and hi 0 become 10.
        scope_kinds.push_back((*l)->kind_external.lo * 10 + (*l)->kind_external.hi);
    }
    EXPECT_EQ(scope_kinds, (std::vector<int>{10, 20, 20, 20, 20, 20}));
    int32_t count = 0;
    const ams::decl_order_entry* order = lib.get_symbols_in_decl_order(&count);
    // Nineteen interface symbols give twelve entries: one for the eight ports together, led by
    // l_front, and one for each of the eleven generics, ending with thyristor_vknee at index 11.
    ASSERT_EQ(count, 12);
    EXPECT_STREQ(order[0].symbol->name, "l_front");
    EXPECT_STREQ(order[11].symbol->name, "thyristor_vknee");
}

}  // namespace
