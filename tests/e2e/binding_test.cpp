// A generic means the same given from C++ (Simulator::add_instance) and from
// a netlist: both go through one encoder. The capacitor shows it at the
// operating point: with use_v0 it holds v0 across a 1 kohm load, without it
// the node sits at 0 V.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netlist/netlist.h"
#include "simulator.h"

namespace {

double from_cpp(const std::vector<sc::GenericSetting>& generics) {
    sc::Simulator sim;
    sim.add_quantity_source("Qc", sim.quantity("cval"), 1e-6);
    sim.add_instance("Xc", "stdparts.c", "", {"cval", "out", "0"}, generics);
    sim.add_resistor("R1", sim.net("out"), sim.net("0"), 1e3);
    sim.finalize();
    const sc::OpResult r = sim.run_op();
    EXPECT_TRUE(r.converged) << r.failure;
    return sim.value(sim.circuit.find_node("out"));
}

double from_netlist(const std::string& generics) {
    const auto nl = sc::netlist::parse_netlist(
        "* c\nQc cval DC 1u\nXc stdparts.c c=cval p=out m=0 " + generics + "\nR1 out 0 1k\n.op\n",
        "c.cir");
    sc::Simulator sim;
    sim.load(nl);
    sim.finalize();
    const sc::OpResult r = sim.run_op();
    EXPECT_TRUE(r.converged) << r.failure;
    return sim.value(sim.circuit.find_node("out"));
}

TEST(GenericBinding, CppAndNetlistEncodeAlike) {
    const struct {
        const char* use_v0;
        const char* v0;
        double out;  // volts
    } cases[] = {
        {"TRUE", "1.5", 1.5},  {"true", "1.5k", 1500.0}, {"True", "2m", 2e-3}, {"1", "-3", -3.0},
        {"FALSE", "1.5", 0.0}, {"false", "7", 0.0},      {"0", "7", 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("use_v0=") + c.use_v0 + " v0=" + c.v0);
        const double cpp = from_cpp({{"use_v0", c.use_v0}, {"v0", c.v0}});
        const double netlist = from_netlist(std::string("use_v0=") + c.use_v0 + " v0=" + c.v0);
        EXPECT_NEAR(cpp, c.out, 1e-9 * (1 + std::abs(c.out)));
        EXPECT_EQ(cpp, netlist);
    }
}

// A value the declared type cannot take is refused the same way from both.
TEST(GenericBinding, RefusesWhatTheTypeCannotTake) {
    for (const char* bad : {"yes", "2", "maybe"}) {
        SCOPED_TRACE(bad);
        std::string cpp, netlist;
        try {
            from_cpp({{"use_v0", bad}});
        } catch (const sc::Error& e) {
            cpp = e.what();
        }
        try {
            from_netlist(std::string("use_v0=") + bad);
        } catch (const sc::netlist::NetlistError& e) {
            netlist = e.message();
        }
        EXPECT_NE(cpp.find("expects true or false"), std::string::npos) << cpp;
        EXPECT_EQ(cpp, netlist);
    }
    std::string cpp;
    try {
        from_cpp({{"v0", "ten"}});
    } catch (const sc::Error& e) {
        cpp = e.what();
    }
    EXPECT_EQ(cpp, "Xc: generic v0 of stdparts.c expects a real number, got 'ten'");
}

}  // namespace
