// The .plot line: which analysis it is for and which items it draws, kept
// apart from the .probe items the files get.
#include <gtest/gtest.h>

#include "netlist/netlist.h"

namespace {

using sc::netlist::NetlistError;
using sc::netlist::parse_netlist;

// Reduces probes to their text, so a whole list can be compared at once, order included.
std::vector<std::string> texts(const std::vector<sc::netlist::Probe>& probes) {
    std::vector<std::string> out;
    for (const auto& p : probes) out.push_back(p.text);
    return out;
}

TEST(PlotLine, AnalysisAndItems) {
    struct Case {
        const char* line;
        const char* analysis;
        std::vector<std::string> items;
    } cases[] = {
        {".plot", "", {}},
        {".PLOT TRAN", "tran", {}},
        {".plot tran v(a) i(R1)", "tran", {"v(a)", "i(R1)"}},
        {".plot ac v(out)", "ac", {"v(out)"}},
        {".plot v(a,b) s(gate) x1.q", "", {"v(a,b)", "s(gate)", "x1.q"}},
        {".plot Ac V(out) i(R1)", "ac", {"V(out)", "i(R1)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto n =
            parse_netlist(std::string("* t\nR1 a 0 1\n.probe v(a)\n") + c.line + "\n", "p.cir");
        ASSERT_EQ(n.plots.size(), 1u);
        // The analysis comes back in lower case while the items keep their spelling: ".plot Ac
        // V(out) i(R1)" gives "ac" and "V(out)". Without an analysis word the field is empty and
        // the first word is already an item.
        EXPECT_EQ(n.plots[0].analysis, c.analysis);
        EXPECT_EQ(texts(n.plots[0].items), c.items);
        EXPECT_EQ(n.plots[0].loc.line, 4);
        // The probes stay what .probe said.
        EXPECT_EQ(texts(n.probes), std::vector<std::string>{"v(a)"});
    }
}

TEST(PlotLine, FaultsNameThePlotLine) {
    struct Case {
        const char* line;
        const char* message;
    } cases[] = {
        {".plot v(a", "p.cir:2:8: missing ')' in probe 'v(a'"},
        {".plot tran w(a)", "p.cir:2:12: unknown probe function 'w' in 'w(a)'"},
        {".plot v(a,b,c)", "p.cir:2:7: probe 'v(a,b,c)' takes one or two nets"},
        {".plot , v(a)", "p.cir:2:7: unexpected ',' in .plot"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        try {
            // Columns count from 1 on the .plot line. In ".plot v(a" the "(" stands at column 8,
            // and the missing ")" is reported there.
            parse_netlist(std::string("* t\n") + c.line + "\n", "p.cir");
            ADD_FAILURE() << "no error";
        } catch (const NetlistError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(PlotLine, NotInsideASubcircuit) {
    try {
        parse_netlist("* t\n.subckt s a\n.plot v(a)\n.ends\n", "p.cir");
        ADD_FAILURE() << "no error";
    } catch (const NetlistError& e) {
        EXPECT_EQ(std::string(e.what()), "p.cir:3:1: '.plot' is not allowed inside .subckt 's'");
    }
}

}  // namespace
