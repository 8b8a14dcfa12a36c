// A child elaborated through the child-device call receives the arguments
// in exactly the layout its own elaborate takes.
#include <gtest/gtest.h>

#include "simulator.h"

namespace {

TEST(ChildDevice, ArgumentsReachTheChildUnchanged) {
    sc::Simulator sim;
    sim.libraries.map("test", AMS_TEST_MODEL_DIR);
    sim.add_voltage_source("V1", sim.net("t"), sim.net("0"), 3.0);
    sim.add_instance("M1", "test.mom", "", {"y", "t"});
    ASSERT_EQ(sim.diagnostics.all().size(), 1u);
    const sc::Diagnostic& d = sim.diagnostics.all()[0];
    // 1.5 as IEEE bits, false as a 64-bit word; the arrays end with null and -1.
    EXPECT_EQ(d.message,
              "ports=2 kinds=3,2 generics=2 ga/8/3ff8000000000000 gb/8/0000000000000000 "
              "names_end=null sizes_end=-1 ga=1.5 gb=0");
    EXPECT_EQ(d.instance_path, "M1.k1");
    EXPECT_EQ(d.unit, "kid");
    // The child's equation joins the circuit: y follows t.
    const auto op = sim.run_op();
    ASSERT_TRUE(op.converged) << op.failure;
    EXPECT_NEAR(sim.value(sim.circuit.find_node("y")), 3.0, 1e-12);
}

TEST(ChildDevice, AnUnknownChildOrWrongKindsIsRefused) {
    sc::Simulator sim;
    sim.libraries.map("test", AMS_TEST_MODEL_DIR);
    sc::Simulator::Activation on(sim);
    void* ports[] = {sim.quantity("y"), sim.net("t")};
    const int good[] = {port_quantity_out, port_terminal}, bad[] = {port_terminal, port_terminal};
    EXPECT_EQ(vhdl_add_child_device("test.nosuch", "", "c1", nullptr, ports, 2, good, 0, nullptr,
                                    nullptr, nullptr),
              0);
    EXPECT_EQ(vhdl_add_child_device("no_dot", "", "c2", nullptr, ports, 2, good, 0, nullptr,
                                    nullptr, nullptr),
              0);
    EXPECT_EQ(vhdl_add_child_device("test.kid", "", "c3", nullptr, ports, 2, bad, 0, nullptr,
                                    nullptr, nullptr),
              0);
    EXPECT_EQ(vhdl_add_child_device("test.kid", "", "c4", nullptr, ports, 2, good, 0, nullptr,
                                    nullptr, nullptr),
              1);
}

}  // namespace
