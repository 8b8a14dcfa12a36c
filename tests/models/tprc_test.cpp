// The converter bridge tprc against its contract: the 30 child requests in
// order with their architectures, port counts and generic counts (from the
// trace of its own calls), each child's port actuals and generic values (from
// the node table and parameter block the child was built with), the defaults,
// which generic reaches which children, a child the kernel refuses, the
// equation-free analog instance, the architecture names and port kinds, and
// the declaration tables.
#include <gtest/gtest.h>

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
using assembly_test::knee;
using assembly_test::node_names;
using assembly_test::param_real;
using assembly_test::param_reals;
using assembly_test::raw_generics;
using sc::Simulator;

const char* const legs[] = {"11", "12", "21", "22", "31", "32"};

// The actuals in port order: c_val, ctrl11 to ctrl32, i11 v11 ... i32 v32, p n a b c.
std::vector<std::string> bridge_actuals() {
    std::vector<std::string> a{"cval"};
    for (const char* s : legs) a.push_back(std::string("g") + s);
    for (const char* s : legs) {
        a.push_back(std::string("i") + s);
        a.push_back(std::string("v") + s);
    }
    for (const char* t : {"p", "n", "a", "b", "c"}) a.push_back(t);
    return a;
}

// The port kind codes in port order: seven quantities in, twelve out, five terminals.
std::vector<int> bridge_kinds() {
    std::vector<int> kinds;
    for (size_t k = 0; k < 24; ++k) kinds.push_back(k < 7 ? 1 : k < 19 ? 3 : 2);
    return kinds;
}

struct bridge {
    Simulator sim;
    int32_t result = -1;

    // Through the kernel's own instantiation, as a netlist would.
    explicit bridge(const std::string& architecture,
                    const std::vector<sc::GenericSetting>& generics = {}) {
        sim.trace.enabled = true;
        sim.add_instance("X1", "stdparts.tprc", architecture, bridge_actuals(), generics);
        result = 1;
    }
    // Straight through the child-device operation, with any generic names
    // and sizes and any port kinds.
    struct direct {};
    bridge(direct, const char* architecture, const raw_generics& g,
           const std::vector<int>& kinds = bridge_kinds()) {
        sim.trace.enabled = true;
        result = assembly_test::elaborate_directly(sim, "stdparts.tprc", architecture, "X1",
                                                   bridge_actuals(), kinds, g);
    }
    sc::Instance& child(const std::string& label) {
        sc::Instance* in = sim.circuit.find_instance("X1." + label);
        if (!in) throw std::runtime_error("no child " + label);
        return *in;
    }
};

// What the bridge must ask for, leg by leg.
std::vector<child_request> expected_requests(const std::string& semiconductor) {
    std::vector<child_request> out;
    for (const char* s : legs) {
        out.push_back({"stdparts.igbt", semiconductor, std::string("sw") + s, 3, 5});
        out.push_back({"stdparts.d", semiconductor, std::string("diode") + s, 2, 5});
        out.push_back({"stdparts.c", "behav", std::string("c") + s, 3, 2});
        out.push_back({"stdparts.am", "behav", std::string("am") + s, 3, 0});
        out.push_back({"stdparts.vm", "behav", std::string("vm") + s, 3, 0});
    }
    return out;
}

// ---- requests ------------------------------------------------------------------------

TEST(TprcElaboration, ThirtyRequestsInLegOrderAfterTheSixTerminals) {
    struct arch_case {
        const char* name;
        const char* semiconductor;
    };
    for (const arch_case& a :
         {arch_case{"", "equiv"}, arch_case{"equiv", "equiv"}, arch_case{"behav", "behav"}}) {
        SCOPED_TRACE(a.name);
        bridge b(a.name);
        EXPECT_EQ(child_requests(b.sim, "X1"), expected_requests(a.semiconductor));
        // The bridge's own creation calls, children aside.
        const model_test::Lines own =
            model_test::output_of(b.sim.trace, "X1")
                .only({"vhdl_new_node", "vhdl_new_analog_instance", "vhdl_get_ground_cnode",
                       "vhdl_new_signal", "vhdl_report_assert"});
        EXPECT_EQ(own, (model_test::Lines{
                           "vhdl_new_node(\"electrical\", \"net_1\", 1)",
                           "vhdl_new_node(\"electrical\", \"net_2\", 1)",
                           "vhdl_new_node(\"electrical\", \"net_3\", 1)",
                           "vhdl_new_node(\"electrical\", \"net_4\", 1)",
                           "vhdl_new_node(\"electrical\", \"net_5\", 1)",
                           "vhdl_new_node(\"electrical\", \"net_6\", 1)",
                           "vhdl_new_analog_instance(12, 0, 0, null)",
                       }));
        // Every child was built with the architecture asked of it.
        for (const child_request& r : expected_requests(a.semiconductor)) {
            EXPECT_EQ(b.child(r.label).context->architecture, r.architecture) << r.label;
        }
    }
}

// The nets of each child, in the child's port order, from the node table it
// was built with. Node-table positions of the ports, by child unit: igbt
// (ctrl, c, e) at 1, 0, 2; d (p, m) at 2, 1; c (c, p, m) at 0, 4, 3; am (i, p,
// m) at 1, 3, 2; vm (v, p, m) at 2, 1, 0.
std::vector<std::string> port_actuals(const Simulator& sim, const sc::Instance& in,
                                      const std::string& unit) {
    const std::vector<std::string> n = node_names(sim, in);
    if (unit == "igbt") return {n.at(1), n.at(0), n.at(2)};
    if (unit == "d") return {n.at(2), n.at(1)};
    if (unit == "c") return {n.at(0), n.at(4), n.at(3)};
    if (unit == "am") return {n.at(1), n.at(3), n.at(2)};
    return {n.at(2), n.at(1), n.at(0)};
}

TEST(TprcChildren, EachChildWiredAsItsPositionSays) {
    struct wiring {
        const char* label;
        const char* unit;
        std::vector<std::string> ports;
    };
    // Upper legs run from their internal terminal to the phase, lower legs
    // from the phase to theirs; the ammeters sit on the rail side.
    const wiring table[] = {
        {"sw11", "igbt", {"g11", "X1.net_1", "a"}}, {"diode11", "d", {"a", "X1.net_1"}},
        {"c11", "c", {"cval", "X1.net_1", "a"}},    {"am11", "am", {"i11", "p", "X1.net_1"}},
        {"vm11", "vm", {"v11", "X1.net_1", "a"}},   {"sw12", "igbt", {"g12", "a", "X1.net_2"}},
        {"diode12", "d", {"X1.net_2", "a"}},        {"c12", "c", {"cval", "a", "X1.net_2"}},
        {"am12", "am", {"i12", "X1.net_2", "n"}},   {"vm12", "vm", {"v12", "a", "X1.net_2"}},
        {"sw21", "igbt", {"g21", "X1.net_3", "b"}}, {"diode21", "d", {"b", "X1.net_3"}},
        {"c21", "c", {"cval", "X1.net_3", "b"}},    {"am21", "am", {"i21", "p", "X1.net_3"}},
        {"vm21", "vm", {"v21", "X1.net_3", "b"}},   {"sw22", "igbt", {"g22", "b", "X1.net_4"}},
        {"diode22", "d", {"X1.net_4", "b"}},        {"c22", "c", {"cval", "b", "X1.net_4"}},
        {"am22", "am", {"i22", "X1.net_4", "n"}},   {"vm22", "vm", {"v22", "b", "X1.net_4"}},
        {"sw31", "igbt", {"g31", "X1.net_5", "c"}}, {"diode31", "d", {"c", "X1.net_5"}},
        {"c31", "c", {"cval", "X1.net_5", "c"}},    {"am31", "am", {"i31", "p", "X1.net_5"}},
        {"vm31", "vm", {"v31", "X1.net_5", "c"}},   {"sw32", "igbt", {"g32", "c", "X1.net_6"}},
        {"diode32", "d", {"X1.net_6", "c"}},        {"c32", "c", {"cval", "c", "X1.net_6"}},
        {"am32", "am", {"i32", "X1.net_6", "n"}},   {"vm32", "vm", {"v32", "c", "X1.net_6"}},
    };
    for (const char* arch : {"equiv", "behav"}) {
        bridge b(arch);
        for (const wiring& w : table) {
            EXPECT_EQ(port_actuals(b.sim, b.child(w.label), w.unit), w.ports)
                << arch << " " << w.label;
        }
    }
}

// ---- generics ------------------------------------------------------------------------

struct switch_values {
    double isat = 1.0e-12, vt = 0.035, rr = 100000.0, vf = 0.8, rb = 0.001;
};
struct capacitor_values {
    double v0 = 0.0;
    uint64_t use_v0 = 0;  // tprc's own default, not the capacitor's
};
struct bridge_values {
    switch_values sw, diode;
    capacitor_values c;
};

// Every semiconductor child's parameter block shows the generics it got:
// behav keeps isat, rr, vt; equiv keeps rb, rr, vf and the knee. Each
// capacitor keeps use_v0 and v0.
void expect_children_got(bridge& b, const std::string& arch, const bridge_values& v) {
    for (const char* s : legs) {
        for (const auto& [prefix, expected] :
             {std::pair<std::string, switch_values>{"sw", v.sw},
              std::pair<std::string, switch_values>{"diode", v.diode}}) {
            const std::string label = prefix + s;
            const sc::Instance& in = b.child(label);
            if (arch == "behav") {
                EXPECT_EQ(param_reals(in, 3),
                          (std::vector<double>{expected.isat, expected.rr, expected.vt}))
                    << label;
            } else {
                EXPECT_EQ(param_reals(in, 4),
                          (std::vector<double>{expected.rb, expected.rr, expected.vf,
                                               knee(expected.vf, expected.rb, expected.rr)}))
                    << label;
            }
        }
        const sc::Instance& c = b.child(std::string("c") + s);
        EXPECT_EQ(c.params.at(0), v.c.use_v0) << "c" << s;
        EXPECT_EQ(param_real(c, 1), v.c.v0) << "c" << s;
    }
}

TEST(TprcGenerics, DefaultsWhenNoneIsGiven) {
    for (const char* arch : {"equiv", "behav"}) {
        SCOPED_TRACE(arch);
        bridge b(arch);
        expect_children_got(b, arch, bridge_values{});
    }
}

TEST(TprcGenerics, EachGenericReachesOnlyItsTargets) {
    struct generic_case {
        const char* name;
        const char* value;
        void (*apply)(bridge_values&);
    };
    const generic_case cases[] = {
        {"sw_vf", "0.95", [](bridge_values& v) { v.sw.vf = 0.95; }},
        {"sw_rb", "0.002", [](bridge_values& v) { v.sw.rb = 0.002; }},
        {"sw_rr", "200000", [](bridge_values& v) { v.sw.rr = 200000.0; }},
        {"sw_isat", "2e-12", [](bridge_values& v) { v.sw.isat = 2e-12; }},
        {"sw_vt", "0.04", [](bridge_values& v) { v.sw.vt = 0.04; }},
        {"diode_vf", "0.7", [](bridge_values& v) { v.diode.vf = 0.7; }},
        {"diode_rb", "0.003", [](bridge_values& v) { v.diode.rb = 0.003; }},
        {"diode_rr", "300000", [](bridge_values& v) { v.diode.rr = 300000.0; }},
        {"diode_isat", "3e-12", [](bridge_values& v) { v.diode.isat = 3e-12; }},
        {"diode_vt", "0.045", [](bridge_values& v) { v.diode.vt = 0.045; }},
        {"c_v0", "5", [](bridge_values& v) { v.c.v0 = 5.0; }},
        {"c_use_v0", "true", [](bridge_values& v) { v.c.use_v0 = 1; }},
    };
    for (const generic_case& g : cases) {
        for (const char* arch : {"equiv", "behav"}) {
            SCOPED_TRACE(std::string(g.name) + " " + arch);
            bridge b(arch, {{g.name, g.value}});
            bridge_values expected;
            g.apply(expected);
            expect_children_got(b, arch, expected);
        }
    }
}

TEST(TprcGenerics, UndeclaredNamesReachNobodyAndValuesPassAsGiven) {
    // vlimit is the children's constant, not a tprc generic: the requests
    // keep their generic counts and the knee stays the one of the defaults.
    bridge b(bridge::direct{}, "equiv", raw_generics().real("vlimit", 9.0).real("sw_vf", 0.9));
    ASSERT_EQ(b.result, 1);
    EXPECT_EQ(child_requests(b.sim, "X1"), expected_requests("equiv"));
    bridge_values expected;
    expected.sw.vf = 0.9;
    expect_children_got(b, "equiv", expected);

    // A boolean given in one byte reaches the capacitors as an 8-byte word;
    // a repeated name takes its last value.
    bridge one_byte(bridge::direct{}, "equiv",
                    raw_generics().word("c_use_v0", 1, 1).real("c_v0", 1.0).real("c_v0", 2.0));
    ASSERT_EQ(one_byte.result, 1);
    bridge_values given;
    given.c = {2.0, 1};
    expect_children_got(one_byte, "equiv", given);
}

// ---- a refused child -------------------------------------------------------------------

TEST(TprcElaboration, ARefusedChildLeavesTheRestRequestedAndGivesZero) {
    for (const char* label : {"sw11", "diode21", "vm32"}) {
        SCOPED_TRACE(label);
        Simulator sim;
        sim.trace.enabled = true;
        sim.refuse_child_label = label;
        EXPECT_THROW(sim.add_instance("X1", "stdparts.tprc", "", bridge_actuals()), sc::Error);
        EXPECT_EQ(child_requests(sim, "X1"), expected_requests("equiv"));
        // The other 29 were built; the analog instance exists all the same.
        for (const child_request& r : expected_requests("equiv")) {
            EXPECT_EQ(sim.circuit.find_instance("X1." + r.label) != nullptr, r.label != label)
                << r.label;
        }
        const sc::Instance* own = sim.circuit.find_instance("X1");
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(own->nodes.size(), 12u);
    }
}

TEST(TprcElaboration, ARefusedChildMakesElaborateReturnZero) {
    Simulator sim;
    sim.trace.enabled = true;
    sim.refuse_child_label = "diode21";
    EXPECT_EQ(assembly_test::elaborate_directly(sim, "stdparts.tprc", "", "X1", bridge_actuals(),
                                                bridge_kinds(), raw_generics()),
              0);
    EXPECT_EQ(child_requests(sim, "X1").size(), 30u);
}

// ---- the analog instance -------------------------------------------------------------------

TEST(TprcElaboration, AnalogInstanceListsTheCurrentsFirstAndWritesNothing) {
    bridge b("equiv");
    sc::Instance* own = b.sim.circuit.find_instance("X1");
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(node_names(b.sim, *own),
              (std::vector<std::string>{"i11", "i12", "i21", "i22", "i31", "i32", "v11", "v12",
                                        "v21", "v22", "v31", "v32"}));
    const analog_instance& r = own->record;
    EXPECT_NE(r.setup_jacobian, nullptr);
    EXPECT_NE(r.evaluate, nullptr);
    EXPECT_NE(r.evaluate_small_signal, nullptr);
    EXPECT_EQ(r.check_step, nullptr);
    EXPECT_EQ(r.update_conditions, nullptr);
    EXPECT_EQ(r.branch_value, nullptr);
    EXPECT_EQ(r.branch_value_complex, nullptr);
    EXPECT_EQ(r.descriptor, nullptr);

    // Its callbacks make no kernel call: no rows, no entries, no residuals.
    const model_test::callback_output out = model_test::run(
        b.sim,
        [&] {
            r.evaluate(&own->record, eval_residual | eval_jacobian);
            r.evaluate_small_signal(&own->record);
            r.setup_jacobian(&own->record, 1);
        },
        "X1");
    EXPECT_TRUE(out.calls.empty());
}

// ---- entry -----------------------------------------------------------------------------

TEST(TprcElaboration, OnlyTheExactArchitectureNamesAreAccepted) {
    for (const char* name : {"Equiv", "equiv ", "equ", "behavx", "exp"}) {
        SCOPED_TRACE(name);
        bridge b(bridge::direct{}, name, raw_generics());
        EXPECT_EQ(b.result, 0);
        EXPECT_TRUE(child_requests(b.sim, "X1").empty());
        ASSERT_EQ(b.sim.diagnostics.all().size(), 1u);
        const sc::Diagnostic& d = b.sim.diagnostics.all()[0];
        EXPECT_EQ(d.message, "request for non-existent architecture");
        EXPECT_EQ(d.unit, "tprc");
        EXPECT_EQ(d.severity, sc::Severity::Error);
        EXPECT_FALSE(d.statement);
    }
}

TEST(TprcElaboration, WrongPortKindsBuildNothing) {
    for (size_t k : {size_t(0), size_t(6), size_t(7), size_t(18), size_t(23)}) {
        SCOPED_TRACE(k);
        std::vector<int> kinds = bridge_kinds();
        kinds[k] = kinds[k] == 2 ? 1 : 2;
        bridge b(bridge::direct{}, "equiv", raw_generics(), kinds);
        EXPECT_EQ(b.result, 0);
        EXPECT_TRUE(model_test::calls_of(b.sim, "X1").empty());
        EXPECT_TRUE(b.sim.diagnostics.all().empty() || b.sim.diagnostics.all()[0].unit != "tprc");
    }
}

// ---- tables ----------------------------------------------------------------------------

TEST(TprcTables, WalkCleanlyWithTheChildrenNamed) {
    model_test::model_library lib(model_test::model_path("tprc"));
    ASSERT_TRUE(lib.ok()) << lib.error;
    const model_test::table_walk walk = model_test::walk_library(lib);
    EXPECT_TRUE(walk.faults.empty()) << ::testing::PrintToString(walk.faults);

    const ams::decl_summary s = lib.summary();
    EXPECT_EQ(s.interface_count, 36u);
    EXPECT_EQ(s.unit->interface->port_count, 24u);
    EXPECT_EQ(s.unit->interface->generic_count, 12u);
    ASSERT_EQ(s.unit->architecture_count, 2u);
    EXPECT_STREQ(s.architectures[0]->name, "equiv");
    EXPECT_STREQ(s.architectures[1]->name, "behav");
    for (int a = 0; a < 2; ++a) {
        const ams::decl_block& block = *s.architectures[a]->block;
        ASSERT_EQ(block.count, 6u);
        for (uint64_t k = 0; k < 6; ++k) {
            EXPECT_EQ(std::string(block.declarations[k]->name), "net_" + std::to_string(k + 1));
            EXPECT_EQ(block.declarations[k]->kind, ams::object_terminal);
            EXPECT_EQ(block.declarations[k]->numbers.hi, int32_t(13 + 6 * a + k));
        }
    }
    // The interface in port order, then the generics in declaration order.
    std::vector<std::string> names;
    for (uint64_t k = 0; k < s.interface_count; ++k) names.push_back(s.interface_symbols[k]->name);
    std::vector<std::string> expected = bridge_actuals();
    expected[0] = "c_val";
    for (size_t k = 1; k < 7; ++k) expected[k] = "ctrl" + expected[k].substr(1);
    for (const char* g : {"sw_vf", "sw_rb", "sw_rr", "sw_isat", "sw_vt", "diode_vf", "diode_rb",
                          "diode_rr", "diode_isat", "diode_vt", "c_v0", "c_use_v0"}) {
        expected.push_back(g);
    }
    EXPECT_EQ(names, expected);

    std::vector<std::string> dependencies;
    for (const ams::decl_scope* const* d = lib.get_dependencies(); *d; ++d) {
        dependencies.push_back(std::string((*d)->name) + "/" + (*d)->library + "/" +
                               std::to_string((*d)->kind_external.lo) +
                               std::to_string((*d)->kind_external.hi));
    }
    EXPECT_EQ(dependencies,
              (std::vector<std::string>{"standard/std/31", "electrical_systems/ieee/31",
                                        "igbt/stdparts/11", "d/stdparts/11", "c/stdparts/11",
                                        "am/stdparts/11", "vm/stdparts/11"}));
    // The entity, both architectures, and the seven architectures of the children.
    std::vector<int> scope_kinds;
    for (const ams::decl_scope* const* l = lib.get_local_scopes(); *l; ++l) {
        scope_kinds.push_back((*l)->kind_external.lo * 10 + (*l)->kind_external.hi);
        EXPECT_STREQ((*l)->name, "");
    }
    EXPECT_EQ(scope_kinds, (std::vector<int>{10, 20, 20, 20, 20, 20, 20, 20, 20, 20}));

    int32_t count = 0;
    const ams::decl_order_entry* order = lib.get_symbols_in_decl_order(&count);
    ASSERT_EQ(count, 13);
    EXPECT_STREQ(order[0].symbol->name, "c_val");
    EXPECT_STREQ(order[12].symbol->name, "c_use_v0");
}

}  // namespace
