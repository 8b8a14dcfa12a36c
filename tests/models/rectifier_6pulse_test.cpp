// The diode bridge rectifier_6pulse against its contract: six diode requests
// and nothing else of its own, the diode architecture each of its
// architectures asks for, each diode's anode and cathode, the five generics
// (defaults, given ones, undeclared ones), a refused diode, the entry's
// checks and the declaration tables.
#include <gtest/gtest.h>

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
using assembly_test::param_reals;
using assembly_test::raw_generics;
using sc::Simulator;

// Node names handed over in port order, where entry i goes with kinds[i]. They equal the declared
// port names, so the wiring test can name nodes by port. EntryChecks cuts this list to the length
// of a shorter kinds list.
const std::vector<std::string> actuals = {"a", "b", "c", "p", "m"};
// One kind number for each port. EntryChecks puts a 1 at the first port or a 3 at the last and
// expects the elaboration to give 0.
const std::vector<int> kinds = {2, 2, 2, 2, 2};
// The order matters: expected_requests builds its rows from this list, and they are compared with
// the recorded requests as a sequence.
const char* const labels[] = {"d1", "d2", "d3", "d4", "d5", "d6"};

// Elaborates one rectifier as X1 inside its own simulator, so cases share no state. The trace is
// switched on before the elaboration because the tests read back the calls made during it.
struct bridge {
    Simulator sim;
    int32_t result = -1;

    // Takes generics as name and value texts through add_instance. The 1 put in result says only
    // that add_instance returned; the model's own return value is seen through the direct
    // constructor.
    explicit bridge(const std::string& architecture,
                    const std::vector<sc::GenericSetting>& generics = {}) {
        sim.trace.enabled = true;
        sim.add_instance("X1", "stdparts.rectifier_6pulse", architecture, actuals, generics);
        result = 1;
    }
    // Empty tag type that picks the second constructor, the one that calls the model's entry and
    // keeps its return value.
    struct direct {};
    bridge(direct, const char* architecture, const raw_generics& g,
           const std::vector<int>& port_kinds = kinds, const std::string& refuse = "") {
        sim.trace.enabled = true;
        // Has to be set before the elaboration, since the diode requests are made while it runs.
        sim.refuse_child_label = refuse;
        result = assembly_test::elaborate_directly(sim, "stdparts.rectifier_6pulse", architecture,
                                                   "X1", actuals, port_kinds, g);
    }
    // Throws on a missing diode, so a test fails with its label instead of following a null
    // pointer. The reference points into sim and must not outlive the bridge.
    const sc::Instance& diode(const std::string& label) {
        const sc::Instance* in = sim.circuit.find_instance("X1." + label);
        if (!in) throw std::runtime_error("no diode " + label);
        return *in;
    }
};

// The 2 and 5 are the diode's two terminals and its five generics.
std::vector<child_request> expected_requests(const std::string& diode_architecture) {
    std::vector<child_request> out;
    for (const char* l : labels) out.push_back({"stdparts.d", diode_architecture, l, 2, 5});
    return out;
}

TEST(Rectifier6PulseElaboration, SixDiodeRequestsAndNothingElse) {
    struct arch_case {
        const char* name;
        const char* diodes;
    };
    // An exp bridge asks for behav diodes, so the bridge's architecture name can't simply be
    // passed on to its children. The empty name gives the same diodes as equiv.
    for (const arch_case& a :
         {arch_case{"", "equiv"}, arch_case{"equiv", "equiv"}, arch_case{"exp", "behav"}}) {
        SCOPED_TRACE(a.name);
        bridge b(a.name);
        EXPECT_EQ(child_requests(b.sim, "X1"), expected_requests(a.diodes));
        // Exactly six operations, each a child request, also means that the bridge makes no node
        // or signal for itself.
        EXPECT_EQ(assembly_test::operations_of(b.sim, "X1"),
                  std::vector<std::string>(6, "vhdl_add_child_device"));
        EXPECT_EQ(b.sim.circuit.find_instance("X1"), nullptr);  // no analog instance of its own
        for (const char* l : labels) {
            // Looks at the elaborated diode itself, not only at the text of the request.
            EXPECT_EQ(b.diode(l).context->architecture, a.diodes) << l;
        }
    }
}

TEST(Rectifier6PulseElaboration, CathodesOnPAnodesOnM) {
    struct wiring {
        const char* label;
        const char* anode;
        const char* cathode;
    };
    // Each phase has two diodes: d1 to d3 lead from a phase to p, d4 to d6 from m back to a phase.
    // Phase a, for example, is the anode of d1 and the cathode of d4.
    const wiring table[] = {{"d1", "a", "p"}, {"d2", "b", "p"}, {"d3", "c", "p"},
                            {"d4", "m", "a"}, {"d5", "m", "b"}, {"d6", "m", "c"}};
    bridge b("equiv");
    for (const wiring& w : table) {
        // The diode's node table: i, m, p.
        const std::vector<std::string> n = node_names(b.sim, b.diode(w.label));
        EXPECT_EQ(n.at(2), w.anode) << w.label;
        EXPECT_EQ(n.at(1), w.cathode) << w.label;
    }
}

struct diode_values {
    double isat = 1.0e-12, vt = 0.035, rr = 100000.0, vf = 0.8, rb = 0.001;
};

// behav keeps isat, rr, vt; equiv keeps rb, rr, vf and the knee.
void expect_diodes_got(bridge& b, const std::string& diode_architecture, const diode_values& v) {
    for (const char* l : labels) {
        if (diode_architecture == "behav") {
            EXPECT_EQ(param_reals(b.diode(l), 3), (std::vector<double>{v.isat, v.rr, v.vt})) << l;
        } else {
            // The knee is worked out from vf, rb and rr, so changing one of these moves two
            // entries of the block. Values are compared exactly, without a tolerance.
            EXPECT_EQ(param_reals(b.diode(l), 4),
                      (std::vector<double>{v.rb, v.rr, v.vf, knee(v.vf, v.rb, v.rr)}))
                << l;
        }
    }
}

// Each case runs with both diode architectures. A generic which one of them doesn't keep must
// leave that block unchanged: with vt at 0.04, the equiv diodes still show rb 0.001, rr 100000 and
// vf 0.8.
TEST(Rectifier6PulseGenerics, DefaultsAndEachGivenGenericReachAllSix) {
    struct generic_case {
        const char* name;
        const char* value;
        void (*apply)(diode_values&);
    };
    const generic_case cases[] = {
        {nullptr, nullptr, [](diode_values&) {}},
        {"rb", "0.002", [](diode_values& v) { v.rb = 0.002; }},
        {"vf", "0.7", [](diode_values& v) { v.vf = 0.7; }},
        {"vt", "0.04", [](diode_values& v) { v.vt = 0.04; }},
        {"isat", "2e-12", [](diode_values& v) { v.isat = 2e-12; }},
        {"rr", "250000", [](diode_values& v) { v.rr = 250000.0; }},
    };
    for (const generic_case& g : cases) {
        for (const auto& [arch, diodes] : {std::pair<const char*, const char*>{"equiv", "equiv"},
                                           std::pair<const char*, const char*>{"exp", "behav"}}) {
            SCOPED_TRACE(std::string(g.name ? g.name : "none") + " " + arch);
            std::vector<sc::GenericSetting> given;
            // The case with a null name gives no generic at all, which checks the defaults in
            // diode_values.
            if (g.name) given.push_back({g.name, g.value});
            bridge b(arch, given);
            diode_values expected;
            g.apply(expected);
            expect_diodes_got(b, diodes, expected);
        }
    }
}

TEST(Rectifier6PulseGenerics, AnUndeclaredGenericReachesNoDiode) {
    // vf goes along with the undeclared vlimit, so the test also shows that a declared generic
    // still arrives beside an unknown one.
    bridge b(bridge::direct{}, "equiv", raw_generics().real("vlimit", 3.0).real("vf", 0.7));
    ASSERT_EQ(b.result, 1);
    EXPECT_EQ(child_requests(b.sim, "X1"), expected_requests("equiv"));
    diode_values expected;
    expected.vf = 0.7;
    expect_diodes_got(b, "equiv", expected);
}

TEST(Rectifier6PulseElaboration, ARefusedDiodeLeavesTheRestRequestedAndGivesZero) {
    // First, middle and last diode: a bridge that stopped at the first refusal would show fewer
    // than six requests for d1 and d3.
    for (const char* refused : {"d1", "d3", "d6"}) {
        SCOPED_TRACE(refused);
        bridge b(bridge::direct{}, "equiv", raw_generics(), kinds, refused);
        EXPECT_EQ(b.result, 0);
        EXPECT_EQ(child_requests(b.sim, "X1"), expected_requests("equiv"));
        for (const char* l : labels) {
            // Compares two truth values: the instance must exist exactly when its label isn't the
            // refused one. With d3 refused, d1 gives true and true, d3 false and false.
            EXPECT_EQ(b.sim.circuit.find_instance(std::string("X1.") + l) != nullptr,
                      std::string(l) != refused)
                << l;
        }
    }
}

TEST(Rectifier6PulseElaboration, EntryChecks) {
    // Wrong case, a prefix, a longer name, a name valid only for the diodes and a trailing space:
    // the name must match in full.
    for (const char* name : {"Equiv", "ex", "expx", "behav", "equiv "}) {
        SCOPED_TRACE(name);
        bridge b(bridge::direct{}, name, raw_generics());
        EXPECT_EQ(b.result, 0);
        EXPECT_TRUE(child_requests(b.sim, "X1").empty());
        ASSERT_EQ(b.sim.diagnostics.all().size(), 1u);
        EXPECT_EQ(b.sim.diagnostics.all()[0].message, "request for non-existent architecture");
        EXPECT_EQ(b.sim.diagnostics.all()[0].unit, "rectifier_6pulse");
    }
    // Any port of another kind, or a port too few: nothing is made, nothing reported.
    for (const std::vector<int>& k :
         {std::vector<int>{1, 2, 2, 2, 2}, std::vector<int>{2, 2, 2, 2, 3},
          std::vector<int>{2, 2, 2, 2}}) {
        Simulator sim;
        sim.trace.enabled = true;
        // For the four-entry list this leaves a, b, c and p, so names and kinds stay equally long.
        std::vector<std::string> a(actuals.begin(), actuals.begin() + long(k.size()));
        EXPECT_EQ(assembly_test::elaborate_directly(sim, "stdparts.rectifier_6pulse", "", "X1", a,
                                                    k, raw_generics()),
                  0);
        EXPECT_TRUE(model_test::calls_of(sim, "X1").empty());
    }
}

TEST(Rectifier6PulseTables, WalkCleanlyWithTheDiodeNamed) {
    model_test::model_library lib(model_test::model_path("rectifier_6pulse"));
    ASSERT_TRUE(lib.ok()) << lib.error;
    const model_test::table_walk walk = model_test::walk_library(lib);
    EXPECT_TRUE(walk.faults.empty()) << ::testing::PrintToString(walk.faults);

    const ams::decl_summary s = lib.summary();
    std::vector<std::string> names;
    // Ports come first, then generics; the check of the generics' types below counts on this by
    // using indices 5 to 9.
    for (uint64_t k = 0; k < s.interface_count; ++k) names.push_back(s.interface_symbols[k]->name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"a", "b", "c", "p", "m", "rb", "vf", "vt", "isat", "rr"}));
    ASSERT_EQ(s.unit->architecture_count, 2u);
    EXPECT_STREQ(s.architectures[0]->name, "equiv");
    EXPECT_STREQ(s.architectures[1]->name, "exp");
    EXPECT_EQ(s.architectures[0]->block->count, 0u);
    EXPECT_EQ(s.architectures[1]->block->count, 0u);
    // Real generics: their defaults are plain real literals.
    for (uint64_t k = 5; k < 10; ++k) {
        EXPECT_EQ(s.interface_symbols[k]->type, walk.type_named("real"));
        EXPECT_EQ(s.interface_symbols[k]->default_value->count_kind.hi, ams::expr_real);
    }

    std::vector<std::string> dependencies;
    // The list ends with a null pointer. The unit d appears once, although six diodes use it.
    for (const ams::decl_scope* const* d = lib.get_dependencies(); *d; ++d) {
        dependencies.push_back(std::string((*d)->name) + "/" + (*d)->library);
    }
    EXPECT_EQ(dependencies,
              (std::vector<std::string>{"standard/std", "electrical_systems/ieee", "d/stdparts"}));
    // Its own architectures declare nothing: the entity and d's two architectures.
    std::vector<int> scope_kinds;
    for (const ams::decl_scope* const* l = lib.get_local_scopes(); *l; ++l) {
        // Packs two small numbers into one for comparison: lo 2 and hi 0 give 20.
        scope_kinds.push_back((*l)->kind_external.lo * 10 + (*l)->kind_external.hi);
    }
    EXPECT_EQ(scope_kinds, (std::vector<int>{10, 20, 20}));

    int32_t count = 0;
    const ams::decl_order_entry* order = lib.get_symbols_in_decl_order(&count);
    // Ten interface symbols but six entries: one for the five ports together, led by a, and one
    // for each of the five generics. That is why rb comes directly after a.
    ASSERT_EQ(count, 6);
    EXPECT_STREQ(order[0].symbol->name, "a");
    EXPECT_STREQ(order[1].symbol->name, "rb");
}

}  // namespace
