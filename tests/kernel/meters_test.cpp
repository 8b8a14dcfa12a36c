// The voltmeter and ammeter against their contracts, through the kernel's
// trace and introspection.
#include <gtest/gtest.h>

#include "simulator.h"

namespace {

using sc::Simulator;

// Checks two small models, a voltmeter and an ammeter, by the calls they make into the kernel and
// by the solved circuit. Tracing is switched on before a test adds anything, so the calls made
// while an instance is created are recorded too. A test builds a circuit, finalizes it, then
// compares the trace and the instance's own tables with the expected equations, and mostly solves
// the operating point as well. The last test goes round the circuit and calls the library's entry
// function directly.
struct Meters : ::testing::Test {
    Simulator sim;
    void SetUp() override { sim.trace.enabled = true; }
    std::vector<std::string> calls(const std::vector<std::string>& names = {}) {
        return sim.trace.lines(names);
    }
    // Keeps the records of one instance, in the order they were made, and rebuilds each as
    // operation(arguments), so a comparison checks call order as well as content.
    std::vector<std::string> calls_of(const std::string& path,
                                      const std::vector<std::string>& names = {}) {
        std::vector<std::string> out;
        for (const auto& r : sim.trace.records()) {
            // An empty name list starts out as a match, so it selects every operation.
            bool wanted = names.empty();
            for (const auto& n : names) wanted = wanted || r.operation == n;
            if (wanted && r.instance_path == path)
                out.push_back(r.operation + "(" + r.arguments + ")");
        }
        return out;
    }
    // Evaluate one instance alone with the given flags and return its trace.
    std::vector<std::string> evaluate(sc::Instance& in, int flags) {
        // Drops all earlier records, including those from creation and setup, so the result holds
        // this one evaluation alone.
        sim.trace.clear();
        Simulator::Activation on(sim);
        in.record.evaluate(&in.record, flags);
        return sim.trace.lines({"vhdl_fill_rhs_entry", "vhdl_update_jacobian_entry"});
    }
};

// 10 V across 3 ohm + 2 ohm, the ammeter in the loop, the voltmeter across 2 ohm.
void build_divider(Simulator& sim) {
    // The loop carries 10 V / (3 + 2) ohm = 2 A, which puts 2 A * 2 ohm = 4 V on c. Only the
    // ammeter joins b to c, so the loop closes through it.
    sim.add_voltage_source("V1", sim.net("a"), sim.net("0"), 10.0);
    sim.add_resistor("R1", sim.net("a"), sim.net("b"), 3.0);
    sim.add_instance("Xam", "stdparts.am", "", {"i", "b", "c"});
    sim.add_resistor("R2", sim.net("c"), sim.net("0"), 2.0);
    sim.add_instance("Xvm", "stdparts.vm", "", {"v", "c", "0"});
}

// The voltmeter's single equation is v - p + m = 0; with p at 5 V and m at 2 V it gives v = 3.
TEST_F(Meters, VoltmeterCreationAndPattern) {
    sim.add_voltage_source("V1", sim.net("p"), sim.net("0"), 5.0);
    sim.add_voltage_source("V2", sim.net("m"), sim.net("0"), 2.0);
    sim.add_instance("X1", "stdparts.vm", "behav", {"v", "p", "m"});
    EXPECT_EQ(calls_of("X1"), (std::vector<std::string>{
                                  "vhdl_get_ground_cnode()",
                                  "vhdl_new_analog_instance(3, 0, 0, \"vg\")",
                              }));
    // The creation calls have been checked; clearing them leaves only what finalize causes for the
    // next comparison.
    sim.trace.clear();
    sim.finalize();
    sc::Instance* vm = sim.circuit.find_instance("X1");
    ASSERT_NE(vm, nullptr);
    // The row exists only once setup has asked for an equation node, so its name is read back
    // after finalize and not written out in the test.
    const std::string row_name = reinterpret_cast<sc::Node*>(vm->rows.at(0))->name();
    EXPECT_EQ(calls_of("X1"), (std::vector<std::string>{
                                  "setup_jacobian(X1)",
                                  "get_equation_node()",
                                  "vhdl_setup_jacobian_contribution(0, " + row_name + ", v, 1, 1)",
                                  "vhdl_setup_jacobian_contribution(0, " + row_name + ", p, 1, -1)",
                                  "vhdl_setup_jacobian_contribution(0, " + row_name + ", m, 1, 1)",
                              }));
    ASSERT_EQ(vm->declared.size(), 3u);
    ASSERT_EQ(vm->rows.size(), 1u);
    const auto* row = reinterpret_cast<sc::Node*>(vm->rows[0]);
    const char* columns[] = {"v", "p", "m"};
    const double values[] = {1.0, -1.0, 1.0};
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(vm->declared[k].row, row);
        EXPECT_EQ(vm->declared[k].column->name(), columns[k]);
        EXPECT_TRUE(vm->declared[k].constant);
        EXPECT_EQ(vm->declared[k].value, values[k]);
    }
    // Node table m, p, v; the descriptor names vg; slots that stay unset.
    EXPECT_EQ(reinterpret_cast<sc::Node*>(vm->record.nodes[0])->name(), "m");
    EXPECT_EQ(reinterpret_cast<sc::Node*>(vm->record.nodes[1])->name(), "p");
    EXPECT_EQ(reinterpret_cast<sc::Node*>(vm->record.nodes[2])->name(), "v");
    ASSERT_NE(vm->record.descriptor, nullptr);
    EXPECT_STREQ(vm->record.descriptor->name, "vg");
    EXPECT_EQ(vm->record.check_step, nullptr);
    EXPECT_EQ(vm->record.update_conditions, nullptr);

    const auto op = sim.run_op();
    ASSERT_TRUE(op.converged) << op.failure;
    EXPECT_NEAR(sim.value(sim.circuit.find_node("v")), 3.0, 1e-12);
    double branch = 0;
    ASSERT_TRUE(sim.branch_value(*vm, branch));
    EXPECT_NEAR(branch, 3.0, 1e-12);
}

// Bit 0 of the flags asks for the residuals. Bit 1 alone leaves no trace even though Jacobian
// updates are also collected, and 3 gives the same counts as 1.
TEST_F(Meters, ResidualsForEachFlagValue) {
    build_divider(sim);
    sim.finalize();
    // Solving first fixes the point of evaluation: the equation rows then come out as 0 and the
    // ammeter's terminals carry the loop current.
    ASSERT_TRUE(sim.run_op().converged);
    sc::Instance& vm = *sim.circuit.find_instance("Xvm");
    sc::Instance& am = *sim.circuit.find_instance("Xam");
    const std::string vm_row = reinterpret_cast<sc::Node*>(vm.rows[0])->name();
    const std::string r1 = reinterpret_cast<sc::Node*>(am.rows[0])->name();
    const std::string r2 = reinterpret_cast<sc::Node*>(am.rows[1])->name();
    struct Case {
        int flags;
        size_t vm_fills, am_fills;
    } cases[] = {{0, 0, 0}, {1, 1, 4}, {2, 0, 0}, {3, 1, 4}};
    for (const auto& c : cases) {
        const auto v = evaluate(vm, c.flags);
        EXPECT_EQ(v.size(), c.vm_fills) << "vm flags " << c.flags;
        const auto a = evaluate(am, c.flags);
        ASSERT_EQ(a.size(), c.am_fills) << "am flags " << c.flags;
        if (c.flags & 1) {
            EXPECT_EQ(v[0], "vhdl_fill_rhs_entry(" + vm_row + ", 0)");
            // p, m, then the two equation rows, at the converged point.
            EXPECT_EQ(a[0], "vhdl_fill_rhs_entry(b, -2)");
            // The terminal residuals are the ammeter's constant entries times its through quantity
            // of 2: -1 * 2 on b and 1 * 2 on c. The equation rows give i - ct = 2 - 2 and b - c =
            // 4 - 4.
            EXPECT_EQ(a[1], "vhdl_fill_rhs_entry(c, 2)");
            EXPECT_EQ(a[2], "vhdl_fill_rhs_entry(" + r1 + ", 0)");
            EXPECT_EQ(a[3], "vhdl_fill_rhs_entry(" + r2 + ", 0)");
        }
    }
}

TEST_F(Meters, AmmeterPatternAndLoop) {
    build_divider(sim);
    sim.finalize();
    sc::Instance& am = *sim.circuit.find_instance("Xam");
    EXPECT_EQ(am.rows.size(), 2u);
    ASSERT_EQ(am.declared.size(), 6u);
    struct Entry {
        std::string row, column;
        double value;
    };
    const std::string r1 = reinterpret_cast<sc::Node*>(am.rows[0])->name();
    const std::string r2 = reinterpret_cast<sc::Node*>(am.rows[1])->name();
    // The first two entries take ct out of b and into c, r1 sets i equal to ct, and r2 holds b and
    // c at the same voltage, so the meter adds no drop. Entries are compared by index, so their
    // order matters.
    const Entry expected[] = {{"b", "Xam.ct", -1.0}, {"c", "Xam.ct", 1.0}, {r1, "i", 1.0},
                              {r1, "Xam.ct", -1.0},  {r2, "b", 1.0},       {r2, "c", -1.0}};
    for (size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(am.declared[k].row->name(), expected[k].row) << k;
        EXPECT_EQ(am.declared[k].column->name(), expected[k].column) << k;
        EXPECT_TRUE(am.declared[k].constant);
        EXPECT_EQ(am.declared[k].value, expected[k].value);
    }
    // The internal node "ct" is a free quantity (null nature).
    const auto created = calls_of("Xam", {"vhdl_new_node"});
    EXPECT_EQ(created, (std::vector<std::string>{"vhdl_new_node(null, \"ct\", 1)"}));
    EXPECT_EQ(am.n_variable, 0u);

    const auto op = sim.run_op();
    ASSERT_TRUE(op.converged) << op.failure;
    EXPECT_NEAR(sim.value(sim.circuit.find_node("i")), 2.0, 1e-12);
    EXPECT_NEAR(sim.value(sim.circuit.find_node("v")), 4.0, 1e-12);
    EXPECT_NEAR(sim.value(sim.circuit.find_node("b")), sim.value(sim.circuit.find_node("c")),
                1e-12);
    // Starts away from the expected 0, so the check passes only if branch_value writes the result.
    double v = 1.0;
    ASSERT_TRUE(sim.branch_value(am, v));
    EXPECT_NEAR(v, 0.0, 1e-12);
}

// The entry function returns 1 for an accepted request and 0 otherwise; the name table shows how
// far a call that returned 0 got.
TEST_F(Meters, EntryRefusals) {
    // Through the library's own elaborate: wrong kinds, wrong count, architectures.
    sc::ModelLibrary& vm = sim.libraries.find_path("stdparts.vm");
    Simulator::Activation on(sim);
    void* handles[3] = {sim.quantity("v"), sim.net("p"), sim.net("m")};
    const char* const* names = nullptr;
    // One kind code per handle, in the order v, p, m: 3 goes with the quantity and 2 with a net.
    const int32_t good[] = {3, 2, 2}, swapped[] = {2, 2, 3};
    EXPECT_EQ(
        vm.elaborate()(nullptr, "", handles, 3, swapped, &names, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(names, nullptr);
    EXPECT_EQ(vm.elaborate()(nullptr, "", handles, 2, good, &names, 0, nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(names, nullptr);
    // A null architecture also returns 0, but with valid ports it hands back the port names, ended
    // by a null pointer. The calls with wrong kinds or a wrong count leave the table null.
    EXPECT_EQ(
        vm.elaborate()(nullptr, nullptr, handles, 3, good, &names, 0, nullptr, nullptr, nullptr),
        0);
    ASSERT_NE(names, nullptr);
    EXPECT_STREQ(names[0], "v");
    EXPECT_STREQ(names[1], "p");
    EXPECT_STREQ(names[2], "m");
    EXPECT_EQ(names[3], nullptr);
    const size_t before = sim.diagnostics.all().size();
    // Near misses of "behav", one longer, one shorter and one in capitals, show that the whole
    // name must match, case included. Each adds exactly one diagnostic.
    for (const char* arch : {"equiv", "behavx", "beha", "BEHAV"}) {
        EXPECT_EQ(
            vm.elaborate()(nullptr, arch, handles, 3, good, &names, 0, nullptr, nullptr, nullptr),
            0)
            << arch;
    }
    ASSERT_EQ(sim.diagnostics.all().size(), before + 4);
    const auto& d = sim.diagnostics.all().back();
    EXPECT_EQ(d.message, "request for non-existent architecture");
    EXPECT_EQ(d.unit, "vm");
    EXPECT_EQ(d.severity, sc::Severity::Error);
    EXPECT_FALSE(d.statement);
    // The same handles and kinds succeed here, so the architecture name alone caused the refusals
    // in the loop.
    EXPECT_EQ(
        vm.elaborate()(nullptr, "behav", handles, 3, good, &names, 0, nullptr, nullptr, nullptr),
        1);
}

}  // namespace
