// The diagnostics sink: every report carries its kind, and a model that
// writes more Jacobian entries than it declared is reported once, by name.
#include <gtest/gtest.h>

#include "netlist/netlist.h"
#include "simulator.h"

namespace {

// One conductance to ground declared as one variable entry, written twice.
void overrunning_setup(analog_instance* a, uint8_t pass) {
    vhdl_setup_jacobian_contribution(pass, a->nodes[0], a->nodes[0], 0, 0.0);
}
void overrunning_evaluate(analog_instance* a, int32_t flags) {
    const double g = 1e-3;
    if (flags & eval_residual)
        vhdl_fill_rhs_entry(a->nodes[0], -g * vhdl_get_analog_node_value(a->nodes[0]));
    if (flags & eval_jacobian) {
        vhdl_update_jacobian_entry(-g);
        vhdl_update_jacobian_entry(-g);  // declared nowhere
    }
}

TEST(Diagnostics, EntriesBeyondTheDeclaredOnesAreReportedOncePerInstance) {
    sc::Simulator sim;
    sc::Node* a = sim.net("a");
    sim.add_voltage_source("V1", sim.net("in"), sim.net("0"), 1.0);
    sim.add_resistor("R1", sim.net("in"), a, 1e3);
    for (const char* name : {"Xover1", "Xover2"}) {
        sc::Instance* in = sim.new_instance(sim.top(), 1, 8, 0, nullptr);
        in->element = name;
        in->nodes[0] = reinterpret_cast<vhdl_node>(a);
        in->record.setup_jacobian = overrunning_setup;
        in->record.evaluate = overrunning_evaluate;
    }
    const sc::OpResult r = sim.run_op();
    ASSERT_TRUE(r.converged) << r.failure;
    EXPECT_NEAR(sim.value(a), 1.0 / 3.0,
                1e-6);  // the residual is whole; only the extra entries drop
    ASSERT_EQ(sim.diagnostics.count(sc::DiagnosticKind::Jacobian), 2u);
    std::vector<std::string> named;
    for (const auto& d : sim.diagnostics.all()) {
        if (d.kind != sc::DiagnosticKind::Jacobian) continue;
        EXPECT_EQ(d.severity, sc::Severity::Warning);
        EXPECT_NE(d.message.find("more Jacobian entries than the 1 it declared"), std::string::npos)
            << d.message;
        named.push_back(d.instance_path);
    }
    EXPECT_EQ(named, (std::vector<std::string>{"Xover1", "Xover2"}));
    EXPECT_EQ(sim.diagnostics.count(sc::DiagnosticKind::Model), 0u);
}

// What load, finalize and a failed analysis throw or return is in the sink
// too, with its kind, marked as returned so that a tool prints it once.
TEST(Diagnostics, RefusalsAndFailedAnalysesAreInTheSinkWithTheirKinds) {
    struct Case {
        const char* what;
        const char* netlist;
        sc::DiagnosticKind kind;
        const char* message;
    };
    const Case cases[] = {
        {"a netlist value the simulator refuses", "V1 a 0 1\nR1 a 0 1\n.options reltol=-1\n.end\n",
         sc::DiagnosticKind::Netlist, "reltol needs a positive number"},
        {"a floating terminal", "V1 a 0 1\nR1 a 0 1\nR2 b c 1\n.end\n",
         sc::DiagnosticKind::Elaboration, "terminal b is floating"},
    };
    for (const auto& c : cases) {
        sc::Simulator sim;
        try {
            sim.load(sc::netlist::parse_netlist(c.netlist, "case.cir"));
            sim.finalize();
            EXPECT_FALSE(sim.run_op().converged) << c.what;
        } catch (const std::exception&) {
        }
        ASSERT_EQ(sim.diagnostics.all().size(), 1u) << c.what;
        const sc::Diagnostic& d = sim.diagnostics.all()[0];
        EXPECT_EQ(d.kind, c.kind) << c.what;
        EXPECT_TRUE(d.returned) << c.what;
        EXPECT_EQ(d.severity, sc::Severity::Error) << c.what;
        EXPECT_NE(d.message.find(c.message), std::string::npos) << c.what << ": " << d.message;
    }
    // Sources wired in a loop from C++, past the netlist's own check.
    sc::Simulator sim;
    sim.add_voltage_source("V1", sim.net("a"), sim.net("0"), 5.0);
    sim.add_voltage_source("V2", sim.net("a"), sim.net("0"), 3.0);
    sim.add_resistor("R1", sim.net("a"), sim.net("0"), 1.0);
    EXPECT_FALSE(sim.run_op().converged);
    ASSERT_EQ(sim.diagnostics.count(sc::DiagnosticKind::Convergence), 1u);
    EXPECT_TRUE(sim.diagnostics.all().back().returned);
    EXPECT_EQ(sim.diagnostics.all().back().message.rfind("operating point failed: ", 0), 0u)
        << sim.diagnostics.all().back().message;
}

}  // namespace
