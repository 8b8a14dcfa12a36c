// The diagnostics sink: every report carries its kind, and a model that
// writes more Jacobian entries than it declared is reported once, by name.
#include <gtest/gtest.h>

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

}  // namespace
