// The .four line: a frequency, an optional harmonic count and the items.
#include <gtest/gtest.h>

#include "netlist/netlist.h"

namespace {

using sc::netlist::NetlistError;
using sc::netlist::parse_netlist;

TEST(FourierLine, FrequencyHarmonicsAndItems) {
    struct Case {
        const char* line;
        double frequency;
        int harmonics;
        std::vector<std::string> items;
    } cases[] = {
        {".four 50 v(a)", 50, 9, {"v(a)"}},
        {".FOUR 1k 5 v(a,0) i(R1)", 1e3, 5, {"v(a,0)", "i(R1)"}},
        {".four {2*f} {n} v(A)", 100, 3, {"v(a)"}},  // spelled as the net was first
        {".four 50 x1.q", 50, 9, {"x1.q"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto n =
            parse_netlist(std::string("* t\n.param f=50 n=3\nR1 a 0 1\n") + c.line + "\n", "f.cir");
        // This one is an ASSERT because the checks below index fourier[0].
        ASSERT_EQ(n.fourier.size(), 1u);
        EXPECT_DOUBLE_EQ(n.fourier[0].frequency, c.frequency);
        EXPECT_EQ(n.fourier[0].harmonics, c.harmonics);
        std::vector<std::string> items;
        for (const auto& p : n.fourier[0].items) items.push_back(p.text);
        EXPECT_EQ(items, c.items);
        EXPECT_EQ(n.fourier[0].loc.line, 4);
        EXPECT_TRUE(n.probes.empty());  // the files still save what they would
    }
}

TEST(FourierLine, FaultsNameTheirPlace) {
    struct Case {
        const char* line;
        const char* message;
    } cases[] = {
        {".four 50", "f.cir:2:1: .four needs a frequency and at least one item"},
        {".four -1 v(a)", "f.cir:2:7: .four frequency must be positive, got '-1'"},
        {".four 50 0 v(a)",
         "f.cir:2:10: .four harmonic count must be an integer from 1 to 1000, "
         "got '0'"},
        {".four 50 9", "f.cir:2:1: .four needs at least one item after the frequency"},
        {".four 50 w(a)", "f.cir:2:10: unknown probe function 'w' in 'w(a)'"},
        {".subckt s a\n.four 50 v(a)\n.ends",
         "f.cir:3:1: '.four' is not allowed inside .subckt 's'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        try {
            parse_netlist(std::string("* t\n") + c.line + "\n", "f.cir");
            // ADD_FAILURE records the failure without throwing, so the handler below sees just
            // what the parser threw.
            ADD_FAILURE() << "no error";
        } catch (const NetlistError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

}  // namespace
