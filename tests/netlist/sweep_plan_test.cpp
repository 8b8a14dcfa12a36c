// The sweep lines of a netlist (.step, .mc, .meas), tolerances on .param
// values, and the parameter values each point of a sweep runs with.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "netlist/netlist.h"
#include "netlist/sweep_plan.h"

namespace {

using namespace sc::netlist;

const char* const kCircuit = "* t\n.param r=1k\nV1 a 0 1\nR1 a 0 {r}\n.tran 1u 1m\n";

// The file name given here is the one that error and step locations carry, and
// FaultsNameTheirPlace compares against it.
SweepPlan plan_of(const std::string& lines) {
    return parse_sweep_plan(std::string(kCircuit) + lines, "s.cir");
}

// Turns a refusal into a value, so that a table of cases can look at message and location. The
// error is copied out because the caught object ends with its handler; nullopt means the lines
// were accepted. Exceptions of other types pass through and fail the test.
std::optional<NetlistError> plan_error(const std::string& lines) {
    try {
        plan_of(lines);
    } catch (const NetlistError& e) {
        return e;
    }
    return std::nullopt;
}

// The tolerance is relative, 1e-12 of the wanted value, so a wanted 0 must be met exactly. A wrong
// size leaves this helper before the loop can index past the shorter vector, but the calling test
// carries on.
void expect_values(const std::vector<double>& got, const std::vector<double>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k)
        EXPECT_NEAR(got[k], want[k], 1e-12 * std::fabs(want[k]));
}

// The third number of lin is an increment, while for dec and oct it counts points per decade or
// octave. So dec 1k 100k 2 spans two decades in four equal ratios of sqrt(10) and gives five
// values, and oct 1 8 1 doubles three times. When lin does not land on stop, the last value is the
// one before it: 1 to 1.5 by 1 leaves just 1.
TEST(SweepPlan, StepValuesFromListLinDecOct) {
    struct Case {
        const char* line;
        std::vector<double> values;
    } cases[] = {
        {".step param r list 10 20 50", {10, 20, 50}},
        {".step param r list 1k, 2.2k", {1000, 2200}},
        {".STEP PARAM r LIN 1 2 0.25", {1, 1.25, 1.5, 1.75, 2}},
        // Both ends are included although 0.1 is not a binary fraction.
        {".step param r lin 0 1 0.1", {0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1}},
        {".step param r lin 5 1 -2", {5, 3, 1}},
        {".step param r lin 1 1.5 1", {1}},
        {".step param r dec 1k 100k 2",
         {1e3, 1e3 * std::sqrt(10.0), 1e4, 1e4 * std::sqrt(10.0), 1e5}},
        {".step param r oct 1 8 1", {1, 2, 4, 8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const SweepPlan plan = plan_of(std::string(c.line) + "\n");
        ASSERT_EQ(plan.steps.size(), 1u);
        EXPECT_EQ(plan.steps[0].name, "r");
        EXPECT_EQ(plan.steps[0].loc.line, 6);
        expect_values(plan.steps[0].values, c.values);
    }
}

// An option puts the name before an equals sign and may separate its values with commas or blanks.
// Without a keyword the values form a list, so r=10,20,50 equals r=list,10,20,50, and a single
// value such as -1k is a list of one.
TEST(SweepPlan, CommandLineStepsReadAsTheNetlistDoes) {
    struct Case {
        const char* text;
        std::vector<double> values;
    } cases[] = {
        {"r=10,20,50", {10, 20, 50}},    {"r=list,1k,2k", {1000, 2000}},
        {"r=lin,1,2,0.5", {1, 1.5, 2}},  {"r=lin 1 2 0.5", {1, 1.5, 2}},
        {"r=dec,1,100,1", {1, 10, 100}}, {"r=-1k", {-1000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Step s = parse_step_option(c.text);
        EXPECT_EQ(s.name, "r");
        expect_values(s.values, c.values);
    }
    // In order: no equals sign, no values, a name starting with a digit, lin without its
    // increment, an increment of 0, a value that is not a number, and a decade sweep starting at
    // 0, from which no ratio can climb.
    for (const char* bad :
         {"r", "r=", "1r=1,2", "r=lin,1,2", "r=lin,1,2,0", "r=1,x", "r=dec,0,1,1"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(parse_step_option(bad), NetlistError);
    }
    // An override keeps its right-hand side as text: 2*200 is not reduced to 400 at this point.
    // ParameterValues takes overrides as such text and works them out together with the other
    // parameters.
    EXPECT_EQ(parse_override_option("vll=2*200"),
              std::make_pair(std::string("vll"), std::string("2*200")));
    EXPECT_THROW(parse_override_option("=3"), NetlistError);
}

// One plan mixes the line kinds to check that they do not disturb each other and that order is
// kept. The continuation gives the first step its third value, keywords are read in either case,
// and the .step after .end must not be counted, which is why two steps are expected and not three.
TEST(SweepPlan, NestedStepsMonteCarloAndMeasurements) {
    const SweepPlan plan = plan_of(
        ".param c={gauss(1u, 5%)} d=2\n"
        ".step param r list 1 2\n"
        "+ 3\n"
        ".step param d lin 1 2 1\n"
        ".mc runs=25 seed=18446744073709551615\n"
        ".meas tran vdc avg v(a,0) from=1m to={2*r}\n"
        ".MEAS TRAN t1 WHEN i(R1)=0.5m fall=last td=1u\n"
        ".measure tran v5 find a at=5m\n"
        ".meas op vop find v(a)\n"
        ".meas tran peak max q(x1.v)\n"
        ".end\n"
        ".step param after list 1\n");
    ASSERT_EQ(plan.steps.size(), 2u);
    EXPECT_EQ(plan.steps[0].name, "r");
    expect_values(plan.steps[0].values, {1, 2, 3});
    EXPECT_EQ(plan.steps[1].name, "d");
    EXPECT_EQ(plan.monte_carlo.runs, 25);
    // This is 2^64 - 1, the largest unsigned 64-bit seed. Reading it through a signed integer or a
    // double would not preserve it.
    EXPECT_EQ(plan.monte_carlo.seed, 18446744073709551615ull);

    // The r of kCircuit comes first, then c and d in the order of their .param line.
    ASSERT_EQ(plan.parameters.size(), 3u);
    EXPECT_EQ(plan.parameters[0].name, "r");
    EXPECT_FALSE(plan.parameters[0].has_tolerance);
    EXPECT_EQ(plan.parameters[1].name, "c");
    EXPECT_TRUE(plan.parameters[1].has_tolerance);

    ASSERT_EQ(plan.measurements.size(), 5u);
    const Measurement& avg = plan.measurements[0];
    EXPECT_EQ(avg.name, "vdc");
    EXPECT_EQ(avg.kind, Measurement::Kind::Avg);
    EXPECT_EQ(avg.item.text, "v(a,0)");
    // from and to may be absent, so both are checked before they are dereferenced; an ASSERT ends
    // the test here instead of reading an empty value.
    ASSERT_TRUE(avg.from && avg.to);
    EXPECT_EQ(avg.from->text, "1m");
    // Limits are stored as written, braces included. Since r is stepped in this plan, {2*r} has no
    // single value while the plan is being read.
    EXPECT_EQ(avg.to->text, "{2*r}");
    const Measurement& when = plan.measurements[1];
    EXPECT_EQ(when.kind, Measurement::Kind::When);
    // A when measurement records its signal twice, as its own item and as the item of the crossing
    // condition.
    EXPECT_EQ(when.item.text, "i(R1)");
    ASSERT_TRUE(when.when);
    EXPECT_EQ(when.when->item.text, "i(R1)");
    EXPECT_EQ(when.when->threshold->text, "0.5m");
    EXPECT_EQ(when.when->edge, Measurement::Edge::Fall);
    // A count of -1 stands for last; written counts must be positive, so the two cannot collide.
    EXPECT_EQ(when.when->count, -1);
    EXPECT_EQ(when.when->delay->text, "1u");
    EXPECT_EQ(plan.measurements[2].item.text, "a");
    EXPECT_EQ(plan.measurements[2].at->text, "5m");
    EXPECT_EQ(plan.measurements[3].analysis, Measurement::Analysis::Op);
    EXPECT_EQ(plan.measurements[4].kind, Measurement::Kind::Max);
}

// The forms with two items or none: each part lands where it belongs.
TEST(SweepPlan, MeasurementsOverTwoItemsAndParams) {
    // TRIG fills when and TARG fills targ, each with its own item, threshold, edge, count and
    // delay, while the measurement's own item stays empty. A trig given as at=1m stores that time
    // in when->at. For find ... when, item holds what is read and when holds the condition, so
    // v(a) and v(b) must not be swapped.
    const SweepPlan plan = plan_of(
        ".meas tran d TRIG v(a) VAL=0.5 TD=1u RISE=2 TARG v(b,c) VAL={1/2} FALL=LAST\n"
        ".meas tran d0 trig at=1m targ i(R1) val=0 cross=1\n"
        ".meas tran f find v(a) when v(b)=2 fall=1\n"
        ".meas tran s deriv v(a) at=2m\n"
        ".meas tran w integ v(a) from=1m\n"
        ".meas tran eff param={d/d0}\n"
        ".meas op e2 param {2*e}\n"
        ".meas tran e3 param='d / (d0+1)'\n");
    ASSERT_EQ(plan.measurements.size(), 8u);
    const Measurement& d = plan.measurements[0];
    EXPECT_EQ(d.kind, Measurement::Kind::TrigTarg);
    ASSERT_TRUE(d.when && d.targ);
    EXPECT_EQ(d.when->item.text, "v(a)");
    EXPECT_EQ(d.when->threshold->text, "0.5");
    EXPECT_EQ(d.when->delay->text, "1u");
    EXPECT_EQ(d.when->edge, Measurement::Edge::Rise);
    EXPECT_EQ(d.when->count, 2);
    EXPECT_EQ(d.targ->item.text, "v(b,c)");
    EXPECT_EQ(d.targ->threshold->text, "{1/2}");
    EXPECT_EQ(d.targ->edge, Measurement::Edge::Fall);
    EXPECT_EQ(d.targ->count, -1);
    EXPECT_TRUE(d.item.text.empty());
    const Measurement& d0 = plan.measurements[1];
    ASSERT_TRUE(d0.when && d0.when->at && d0.targ);
    EXPECT_EQ(d0.when->at->text, "1m");
    EXPECT_EQ(d0.targ->item.text, "i(R1)");
    const Measurement& f = plan.measurements[2];
    EXPECT_EQ(f.kind, Measurement::Kind::Find);
    EXPECT_EQ(f.item.text, "v(a)");
    ASSERT_TRUE(f.when);
    EXPECT_EQ(f.when->item.text, "v(b)");
    EXPECT_EQ(f.when->edge, Measurement::Edge::Fall);
    // A find takes its instant from at= or from a when condition; the condition was used here, so
    // at stays empty.
    EXPECT_FALSE(f.at);
    EXPECT_EQ(plan.measurements[3].kind, Measurement::Kind::Deriv);
    EXPECT_EQ(plan.measurements[3].at->text, "2m");
    EXPECT_EQ(plan.measurements[4].kind, Measurement::Kind::Integ);
    EXPECT_EQ(plan.measurements[4].from->text, "1m");
    EXPECT_EQ(plan.measurements[5].expression->text, "{d/d0}");
    EXPECT_EQ(plan.measurements[6].analysis, Measurement::Analysis::Op);
    EXPECT_EQ(plan.measurements[6].expression->text, "{2*e}");
    // ngspice's quotes: the words between them, blanks between the words.
    EXPECT_EQ(plan.measurements[7].expression->text, "{d / ( d0+1 )}");
}

TEST(SweepPlan, FaultsNameTheirPlace) {
    struct Case {
        const char* lines;
        int line, column;
        const char* message;
    } cases[] = {
        {".step r list 1 2\n", 6, 7, ".step needs 'param name list|lin|dec|oct values'"},
        {".step param r\n", 6, 13, ".step needs 'param name list|lin|dec|oct values'"},
        {".step param r log 1 2 3\n", 6, 15, ".step r: expected list, lin, dec or oct, got 'log'"},
        {".step param r list\n", 6, 15, ".step r: list needs at least one value"},
        {".step param r lin 1 2 0\n", 6, 23, ".step r: the increment must not be 0"},
        {".step param r lin 1 2 -1\n", 6, 23, ".step r: the increment goes away from stop"},
        {".step param r lin 1 2\n", 6, 15, ".step r: lin takes start stop increment"},
        {".step param r dec 0 10 5\n", 6, 19, ".step r: dec needs a positive start"},
        {".step param r dec 1 10 2.5\n", 6, 24,
         ".step r: the point count must be a positive integer"},
        {".step param r list 1 {2}\n", 6, 22, "expected a number in .step, got '{2}'"},
        {".step param r list 1\n.step param r list 2\n", 7, 13,
         "parameter 'r' is stepped twice (first on line 6)"},
        {".mc\n", 6, 1, ".mc needs runs=N"},
        {".mc runs=0\n", 6, 10, ".mc runs must be an integer from 1 to a million, got '0'"},
        {".mc runs=2.5\n", 6, 10, ".mc runs must be an integer from 1 to a million, got '2.5'"},
        {".mc runs=2 seed=-1\n", 6, 17, ".mc seed must be a non-negative integer, got '-1'"},
        {".mc runs=2 count=3\n", 6, 12, ".mc has runs= and seed=, not 'count'"},
        {".mc runs=2\n.mc runs=3\n", 7, 1, "second .mc (first on line 6)"},
        {".meas dc x avg v(a)\n", 6, 7, ".meas analysis must be tran, pss or op, got 'dc'"},
        {".meas tran 1x avg v(a)\n", 6, 12, "bad measurement name '1x'"},
        {".meas tran status avg v(a)\n", 6, 12, "'status' names a column of the table"},
        {".meas tran x avg v(a)\n.meas tran x max v(a)\n", 7, 12, "duplicate measurement 'x'"},
        {".meas tran x mean v(a)\n", 6, 14,
         ".meas measures avg, rms, min, max, pp, integ, find, deriv, when, trig ... targ or "
         "param, not 'mean'"},
        {".meas op x avg v(a)\n", 6, 12, ".meas op takes find or param"},
        {".meas tran x avg w(a)\n", 6, 18,
         ".meas takes v(net), v(net,net), i(element), p(element), q(quantity) or a name, not "
         "'w(a)'"},
        {".meas tran x avg v(a\n", 6, 19, "missing ')' in .meas"},
        {".meas tran x find v(a)\n", 6, 14, ".meas tran find needs at=time or when item=level"},
        {".meas tran x deriv v(a) from=1\n", 6, 25, ".meas deriv takes no 'from'"},
        {".meas tran x find v(a) when v(b) at=1\n", 6, 32, ".meas find needs item=threshold"},
        {".meas tran x find v(a) when v(b)=1 at=1\n", 6, 36, ".meas find takes no 'at'"},
        {".meas tran x trig v(a) val=1\n", 6, 28, ".meas trig needs targ item val=level"},
        {".meas tran x trig v(a) rise=1 targ v(b) val=1\n", 6, 29,
         ".meas trig v(a) needs val=level"},
        {".meas tran x trig v(a) val=1 targ v(b) val=1 from=0\n", 6, 46,
         ".meas trig takes no 'from'"},
        {".meas tran x when v(a) rise=1\n", 6, 22, ".meas when needs item=threshold"},
        {".meas tran x when v(a)=1 rise=0\n", 6, 31,
         "'rise' takes a positive count or last, got '0'"},
        {".meas tran x when v(a)=1 rise=1 fall=2\n", 6, 33,
         "'fall' given twice, or with another edge, in .meas"},
        {".meas tran x avg v(a) at=1m\n", 6, 23, ".meas avg takes no 'at'"},
        {".meas tran x avg v(a) from=\n", 6, 27, "missing value after '=' in .meas"},
        {".meas tran x param='1 + 2\n", 6, 20, "missing closing ' in .meas param"},
        {".meas tran x param={1} 2\n", 6, 24, "unexpected '2' in .meas"},
        {".subckt s a\n.step param r list 1\n.ends\n", 7, 1,
         "'.step' is not allowed inside .subckt"},
        {".subckt s a\n.param k={gauss(1, 0.1)}\n.ends\n", 7, 10,
         "gauss() and uniform() belong in top-level .param values, not inside .subckt"},
        {".param k={gauss(1)}\n", 6, 11, "gauss takes (nominal, tolerance[, sigmas])"},
        {".param k={uniform(1, 2, 3)}\n", 6, 11, "uniform takes (nominal, tolerance)"},
        {".param k={1 + gauss(1, 2}\n", 6, 15, "missing ')' after gauss("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        const auto e = plan_error(c.lines);
        // An accepted case is recorded and skipped, so the empty optional is not dereferenced and
        // the remaining cases still run. An ASSERT here would end the whole table at the first
        // one.
        if (!e) {
            ADD_FAILURE() << "accepted";
            continue;
        }
        // message() is compared without any place in it; file, line and column are checked
        // separately from loc().
        EXPECT_EQ(e->message(), c.message);
        EXPECT_EQ(e->loc().file, "s.cir");
        EXPECT_EQ(e->loc().line, c.line);
        EXPECT_EQ(e->loc().column, c.column);
    }
}

// One run of a netlist is its nominal circuit: the reader skips the sweep
// lines and takes every tolerance at its nominal value.
TEST(SweepPlan, OneRunReadsTheNominalCircuit) {
    // The parameter named gauss checks that the word is a distribution just when a parenthesis
    // follows; in {gauss * 2} it is an ordinary name. r2 nests one distribution inside the other,
    // and rb is both defined and stepped, so that a reader applying the .step would give other
    // values.
    const Netlist n = parse_netlist(
        "* t\n"
        ".param rb=2k\n"
        ".param r1={gauss(rb*2, 5%, 3) + 1} r2={ 10*uniform( gauss(1k, 0.1), 20% ) }\n"
        ".param gauss=7\n"
        ".param r3={gauss * 2}\n"
        "V1 a 0 1\nR1 a b {r1}\nR2 b c {r2}\nR3 c 0 {r3}\n"
        ".step param rb list 1k 2k\n.mc runs=3\n.meas tran v avg v(a)\n.measure op w find v(b)\n"
        ".tran 1u 1m\n",
        "t.cir");
    ASSERT_EQ(n.elements.size(), 4u);
    // With rb at 2k, r1 is 2000 * 2 + 1 = 4001: the tolerance and sigma count drop out. r2 is 10 *
    // 1000, the inner nominal passing through the outer one, and r3 is 7 * 2. Element 0 is V1, so
    // the resistors start at index 1.
    EXPECT_DOUBLE_EQ(n.elements[1].value, 4001.0);
    EXPECT_DOUBLE_EQ(n.elements[2].value, 10000.0);
    EXPECT_DOUBLE_EQ(n.elements[3].value, 14.0);
    // The .tran line counts as an analysis; the .step, .mc and .meas lines beside it add none.
    ASSERT_EQ(n.analyses.size(), 1u);
    // Inside a subcircuit the sweep lines are no more allowed than .tran.
    EXPECT_THROW(parse_netlist("* t\n.subckt s a\n.meas tran v avg v(a)\n.ends\n", "t.cir"),
                 NetlistError);
}

TEST(SweepPlan, IncludedFilesAreRead) {
    const std::string dir = testing::TempDir() + "sweep_plan_include/";
    std::filesystem::create_directories(dir + "sub");
    // Each stream is a temporary that closes at the end of its statement, so the text is on disk
    // before the plan is read.
    std::ofstream(dir + "sub/steps.inc")
        << "* steps\n.step param r list 1 2\n.param c={uniform(1, 1%)}\n";
    std::ofstream(dir + "top.cir")
        << "* t\n.param r=1\n.include sub/steps.inc\n.meas op v find v(a)\n";
    const SweepPlan plan = read_sweep_plan(dir + "top.cir");
    ASSERT_EQ(plan.steps.size(), 1u);
    // The include is found relative to the file that names it, and the step keeps the path and
    // line of the included file, not those of top.cir.
    EXPECT_EQ(plan.steps[0].loc.file, dir + "sub/steps.inc");
    EXPECT_EQ(plan.steps[0].loc.line, 2);
    ASSERT_EQ(plan.parameters.size(), 2u);
    EXPECT_TRUE(plan.parameters[1].has_tolerance);
    EXPECT_EQ(plan.measurements.size(), 1u);
}

// The plan walks the statements the reader walks: continuations joined,
// includes read in place, an included .end ending that file only. Where the
// text is wrong, both refuse it with the same message.
TEST(SweepPlan, ReadsTheStatementsTheReaderReads) {
    // The included file ends at its own .end, so its step of c is dropped, while the .meas that
    // follows the .include in top.cir must still be read. Both the .step and the .meas are split
    // by a continuation to check the joining.
    const std::string dir = testing::TempDir() + "sweep_plan_stream/";
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "ends.inc")
        << "* part\n.step param r\n+ list 1 2\n.end\n.step param c list 3\n";
    // The file opens with a UTF-8 byte order mark, which must not upset the reading of the first
    // line.
    std::ofstream(dir + "top.cir") << "\xef\xbb\xbf* t\n.param r=1 c=1\nR1 a 0 {r}\n"
                                      ".include ends.inc\n.meas op v find\n+ v(a)\n.op\n";
    const SweepPlan plan = read_sweep_plan(dir + "top.cir");
    ASSERT_EQ(plan.steps.size(), 1u);
    EXPECT_EQ(plan.steps[0].values, (std::vector<double>{1, 2}));
    ASSERT_EQ(plan.measurements.size(), 1u);
    EXPECT_EQ(plan.measurements[0].item.text, "v(a)");

    // The binary text is built with an explicit length, because a string made from the literal
    // alone would end at its zero byte.
    const struct {
        const char* what;
        std::string top, included;
    } refused[] = {
        {"an include cycle", "* t\n.include loop.inc\n", "* loop\n.include loop.inc\n"},
        {"a missing include", "* t\n.include nowhere.inc\n", ""},
        {"a continuation without a statement", "* t\n+ list 1 2\n.step param r list 1\n", ""},
        {"a binary include", "* t\n.include loop.inc\n", std::string("\x01\x02\0\x03", 4)},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        // Both files are rewritten for each case, since opening an ofstream truncates what the
        // previous case left. Cases that do not include loop.inc simply write it empty.
        std::ofstream(dir + "bad.cir") << c.top;
        std::ofstream(dir + "loop.inc") << c.included;
        std::string reader_says, plan_says;
        try {
            read_netlist_file(dir + "bad.cir");
        } catch (const NetlistError& e) {
            reader_says = e.what();
        }
        try {
            read_sweep_plan(dir + "bad.cir");
        } catch (const NetlistError& e) {
            plan_says = e.what();
        }
        // Without this check, two readers that both accepted the text would leave two empty
        // strings and pass the comparison below.
        EXPECT_FALSE(reader_says.empty());
        EXPECT_EQ(plan_says, reader_says);
    }
}

// A plan holds parameters as text; ParameterValues resolves them, and without a run and seed it
// takes tolerances at their nominal value. Here gain is 2k/1k = 2 and r1 is 2000 * 2 = 4000. The
// texts given to number() may be braced expressions, plain numbers with a suffix, or bare
// parameter names.
TEST(ParameterValues, OverridesExpressionsAndNominalTolerances) {
    const SweepPlan plan = plan_of(
        ".param rb=2k gain={rb/1k} r1={gauss(rb*gain, 5%)} label=\"x\" mode=fast\n"
        ".param alias=rb\n");
    const ParameterValues nominal(plan, {});
    EXPECT_DOUBLE_EQ(nominal.value("r1"), 4000.0);
    EXPECT_DOUBLE_EQ(nominal.value("alias"), 2000.0);
    EXPECT_DOUBLE_EQ(nominal.number({"{r1/gain}", {"s.cir", 9, 3}}), 2000.0);
    EXPECT_DOUBLE_EQ(nominal.number({"2.5m", {}}), 2.5e-3);
    EXPECT_DOUBLE_EQ(nominal.number({"gain", {}}), 2.0);

    // Overrides may refer to each other, and parameters that depend on them follow: rb becomes
    // 3000, gain 3000/1000 + 1 = 4, and r1 3000 * 4 = 12000.
    const ParameterValues stepped(plan, {{"rb", "3k"}, {"gain", "rb/1k+1"}});
    EXPECT_DOUBLE_EQ(stepped.value("r1"), 12000.0);

    // label and mode have no numeric value, yet the plan and the ParameterValues above were built
    // with them present; the error comes when their value is asked for. An override of an unknown
    // name, in contrast, is refused on construction.
    EXPECT_THROW(nominal.value("label"), NetlistError);
    EXPECT_THROW(nominal.value("mode"), NetlistError);
    EXPECT_THROW(nominal.value("nosuch"), NetlistError);
    EXPECT_THROW(ParameterValues(plan, {{"nosuch", "1"}}), NetlistError);
    const SweepPlan cycle = plan_of(".param p={q+1} q={p*2}\n");
    // The message lists the chain from the parameter that was asked for back to itself, so asking
    // for p must begin and end with p.
    try {
        ParameterValues(cycle, {}).value("p");
        ADD_FAILURE() << "no cycle found";
    } catch (const NetlistError& e) {
        EXPECT_EQ(e.message(), "parameter cycle: p -> q -> p");
    }
}

// A draw is a function of the seed, the run, the parameter and the call: so
// each point runs with the same numbers wherever and whenever it runs, and
// adding a parameter leaves the other draws alone.
TEST(ParameterValues, DrawsDependOnSeedRunAndNameOnly) {
    // The second plan puts z ahead of a. If draws were taken from one running sequence, z would
    // use up the first and change a.
    const SweepPlan one = plan_of(".param a={gauss(1k, 10%)}\n");
    const SweepPlan two = plan_of(".param z={uniform(5, 1%)} a={gauss(1k, 10%)}\n");
    for (int run = 0; run < 20; ++run) {
        const double a = ParameterValues(one, {}, run, 7).value("a");
        EXPECT_EQ(a, ParameterValues(two, {}, run, 7).value("a")) << run;
        // The comparison is exact, so the formula must keep the same order of arithmetic as the
        // code under test. Without a third argument the tolerance is one sigma, here 0.1 of the
        // nominal 1000; the last argument of normal_draw numbers the call within the parameter.
        EXPECT_EQ(a, 1000.0 * (1.0 + 0.1 * detail::normal_draw(7, run, "a", 0))) << run;
        EXPECT_NE(a, ParameterValues(one, {}, run, 8).value("a")) << run;
        EXPECT_NE(a, ParameterValues(one, {}, run + 1, 7).value("a")) << run;
    }
    // Same seed and run, but another name, then another call number: each must change the draw, or
    // two tolerances would move in step.
    EXPECT_NE(detail::normal_draw(1, 0, "a", 0), detail::normal_draw(1, 0, "b", 0));
    EXPECT_NE(detail::normal_draw(1, 0, "a", 0), detail::normal_draw(1, 0, "a", 1));
}

TEST(ParameterValues, DistributionsHaveTheirSpread) {
    const SweepPlan plan = plan_of(
        ".param g={gauss(100, 6%, 3)} u={uniform(100, 10%)} gu={gauss(1, 1%) + uniform(1, 1%)}\n");
    // The seed is fixed, so the same 4000 draws come up in each execution, and the bounds below
    // either hold or fail repeatably.
    const int runs = 4000;
    double sum = 0, squares = 0, lowest = 1e9, highest = -1e9;
    for (int run = 0; run < runs; ++run) {
        const ParameterValues v(plan, {}, run, 12345);
        const double g = v.value("g");
        sum += g;
        squares += g * g;
        const double u = v.value("u");
        lowest = std::min(lowest, u);
        highest = std::max(highest, u);
        EXPECT_GE(u, 90.0);
        // The uniform range is half open: 100 less 10 % may occur, 100 plus 10 % may not.
        EXPECT_LT(u, 110.0);
    }
    const double mean = sum / runs;
    // The variance is the mean of the squares less the square of the mean, which needs just the
    // two running sums.
    const double sigma = std::sqrt(squares / runs - mean * mean);
    // 6 % at three sigma: sigma 2 around 100; the bounds are five standard errors wide.
    EXPECT_NEAR(mean, 100.0, 5 * 2.0 / std::sqrt(double(runs)));
    // The standard error of a sigma estimated from n draws is about sigma / sqrt(2n), here 2 /
    // sqrt(8000) = 0.022, so five of them allow about 0.11.
    EXPECT_NEAR(sigma, 2.0, 5 * 2.0 / std::sqrt(2.0 * runs));
    // The outermost 0.5 at either end is 2.5 % of the 20 wide range, so about 100 of the 4000
    // draws should fall there. Draws that stay clear of the ends, as from too narrow a range, fail
    // here although they pass the bounds in the loop.
    EXPECT_LT(lowest, 90.5);
    EXPECT_GT(highest, 109.5);
}

}  // namespace
