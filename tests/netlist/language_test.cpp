// Expressions, parameters, includes and subcircuits of the netlist language.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "netlist/netlist.h"

namespace {

using namespace sc::netlist;

// Returns the NetlistError that parsing threw, or nullopt when the text was accepted. An exception
// of another type is not caught here and fails the calling test. The default file name is the one
// expect_errors compares against.
std::optional<NetlistError> error_of(const std::string& text, const ReadOptions& options = {},
                                     const std::string& file = "bad.cir") {
    try {
        parse_netlist(text, file, options);
    } catch (const NetlistError& e) {
        return e;
    }
    return std::nullopt;
}

// One faulty deck and the fault it must give. Line and column count from 1, and the message is the
// bare text, without the file:line:column prefix that what() puts before it.
struct ErrorCase {
    const char* text;
    int line;
    int column;
    const char* message;
};

// Runs each deck through error_of and checks message, file, line and column separately, so a wrong
// column is reported even when the text is right. The trace prints the deck, which tells the rows
// of a long table apart.
void expect_errors(const std::vector<ErrorCase>& cases) {
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.text);
        const auto e = error_of(c.text);
        // An accepted deck has no error to dereference, so the row is failed and skipped, and the
        // rows after it still run.
        if (!e) {
            ADD_FAILURE() << "accepted";
            continue;
        }
        EXPECT_EQ(e->message(), c.message);
        EXPECT_EQ(e->loc().file, "bad.cir");
        EXPECT_EQ(e->loc().line, c.line);
        EXPECT_EQ(e->loc().column, c.column);
    }
}

// Finds an element by its exact, case-sensitive name, with the instance path included, as in
// "X1.R1". The reference points into n, so the netlist must be a named variable that outlives it.
const Element& find_element(const Netlist& n, const std::string& name) {
    for (const Element& e : n.elements)
        if (e.name == name) return e;
    ADD_FAILURE() << "no element " << name;
    // Static, so that the reference returned for a missing name stays valid after the call. The
    // test then goes on with an empty element and the failure already recorded.
    static const Element none;
    return none;
}

// Keeps the order of n.elements, so comparing the result with a list also checks the order in
// which subcircuits and includes were expanded.
std::vector<std::string> names_of(const Netlist& n) {
    std::vector<std::string> names;
    for (const Element& e : n.elements) names.push_back(e.name);
    return names;
}

// The tolerance is relative above 1 and absolute below it: 1024 may be off by about 1e-9, while
// 10e-6 may be off by 1e-12.
void expect_relative(double got, double want, const std::string& what) {
    EXPECT_NEAR(got, want, 1e-12 * std::max(1.0, std::abs(want))) << what;
}

// ---- expressions ------------------------------------------------------------

double value_of(const std::string& expression) {
    // Evaluates an expression by making it the value of a resistor, with a=2, b=3 and big=1000 in
    // reach. A parse error leaves here as an exception and fails the calling test.
    const Netlist n =
        parse_netlist(".param a=2 b=3 big=1k\nR1 x y {" + expression + "}\n", "e.cir");
    return n.elements.at(0).value;
}

// Each row pins one rule by its value. 2^3^2 is 2^9 = 512 because powers group from the right,
// where grouping from the left would give 64. -2^2 is -4 because the power binds before the sign.
// In 1 < 2 == 1 the comparison gives 1 first, which then equals 1.
TEST(Expressions, EvaluateToTheirValues) {
    const double pi = std::acos(-1.0);
    const struct {
        const char* text;
        double value;
    } cases[] = {
        // precedence and associativity
        {"1+2*3", 7},
        {"(1+2)*3", 9},
        {"10-4-3", 3},
        {"100/10/5", 2},
        {"2^3^2", 512},
        {"2**3**2", 512},
        {"2^3*2", 16},
        {"-2^2", -4},
        {"(-2)^2", 4},
        {"2^-1", 0.5},
        {"2*-3", -6},
        {"- -3", 3},
        {"-(-(3))", 3},
        {"+4", 4},
        {" 2 *\t( 3 + 4 ) ", 14},
        // numbers and suffixes
        {"2*1k", 2000},
        {"1meg/1k", 1000},
        {"10uF", 10e-6},
        {"2.5e-3k", 2.5},
        {".5+.25", 0.75},
        {"1e3+1E-3", 1000.001},
        {"3MEG", 3e6},
        // functions and constants
        {"sqrt(16)", 4},
        {"exp(1)", std::exp(1.0)},
        {"log(e)", 1},
        {"log10(1k)", 3},
        {"sin(pi/2)", 1},
        {"cos(0)", 1},
        {"tan(pi/4)", 1},
        {"atan(1)*4", pi},
        {"atan2(1, -1)", 0.75 * pi},
        {"abs(-3)", 3},
        {"floor(-1.5)", -2},
        {"ceil(1.2)", 2},
        {"pow(2, 10)", 1024},
        {"min(3, 1, 2)", 1},
        {"max(3, 1, 2)", 3},
        {"SQRT(4)+Pi-PI", 2},
        {"sqrt (4)", 2},
        {"max(min(a, b), sqrt(pow(b, 2)))", 3},
        // parameters
        {"a*b", 6},
        {"big/a", 500},
        {"a^b", 8},
        // comparisons, logic and choice
        {"a < b", 1},
        {"a > b", 0},
        {"a <= 2", 1},
        {"a >= 3", 0},
        {"a == 2", 1},
        {"a != 2", 0},
        {"1 < 2 == 1", 1},
        {"1 + (a < b) * 5", 6},
        {"a < b && b < 4", 1},
        {"a > b || 0", 0},
        {"!0", 1},
        {"!a", 0},
        {"a < b ? 10 : 20", 10},
        {"a > b ? 10 : b > a ? 30 : 20", 30},
        {"a > b ? 1 : 2 + 3", 5},
        // infinities may pass through as long as the result is finite
        {"1/0 > 1", 1},
        {"atan(1/0)", pi / 2},
    };
    // The expression text doubles as the label, so a failure names its row.
    for (const auto& c : cases) expect_relative(value_of(c.text), c.value, c.text);
}

// Parameters are matched with their case, constants without it. PI=1 therefore hides only the
// spelling PI: {pi+PI} is 3.14159... + 1, while {e*2} takes the parameter and gives 10.
TEST(Expressions, AParameterHidesTheConstantOfItsName) {
    const Netlist n = parse_netlist(".param e=5 PI=1\nR1 a b {e*2}\nR2 a b {pi+PI}\n", "c.cir");
    EXPECT_DOUBLE_EQ(find_element(n, "R1").value, 10.0);
    EXPECT_DOUBLE_EQ(find_element(n, "R2").value, std::acos(-1.0) + 1.0);
}

// A syntax fault is placed at the token at fault: in {2*} the expression ends at the closing
// brace, column 11. An unclosed '(' is placed at the parenthesis itself. A result that is not
// finite belongs to no single token, so it is placed at the opening brace, column 8. On a
// continuation line the columns count from that line's own start.
TEST(Expressions, FaultsNameTheTokenAndItsColumn) {
    // The brace is at column 8, the first character inside it at column 9.
    expect_errors({
        {"R1 a b {2*}\n", 1, 11, "unexpected end of expression"},
        {"R1 a b {sqr(2)}\n", 1, 9, "unknown function 'sqr'"},
        {"R1 a b {2*vl}\n.param vll=1\n", 1, 11, "unknown parameter 'vl'"},
        {"R1 a b {sqrt 2}\n", 1, 9, "missing '(' after function 'sqrt'"},
        {"R1 a b {1..2}\n", 1, 9, "malformed number '1..2'"},
        {"R1 a b {(1+2}\n", 1, 9, "unclosed '('"},
        {"R1 a b {max(1,2}\n", 1, 12, "unclosed '('"},
        {"R1 a b {1+2)}\n", 1, 12, "unmatched ')'"},
        {"R1 a b {2 3}\n", 1, 11, "unexpected '3' in expression"},
        {"R1 a b {2 # 3}\n", 1, 11, "unexpected '#' in expression"},
        {"R1 a b {,}\n", 1, 9, "unexpected ',' in expression"},
        {"R1 a b {()}\n", 1, 10, "unexpected ')' in expression"},
        {".param a=1\nR1 a b {a = 1}\n", 2, 11, "unexpected '=' in expression"},
        {"R1 a b {1 ? 2}\n", 1, 11, "'?' without ':'"},
        {"R1 a b {1k2*2}\n", 1, 9, "malformed number '1k2'"},
        {"R1 a b {2e*3}\n", 1, 9, "malformed number '2e'"},
        {"R1 a b {sqrt(1,2)}\n", 1, 9, "sqrt takes 1 argument, got 2"},
        {"R1 a b {atan2(1)}\n", 1, 9, "atan2 takes 2 arguments, got 1"},
        {"R1 a b {pow()}\n", 1, 9, "pow takes 2 arguments, got 0"},
        {"R1 a b {min(1)}\n", 1, 9, "min takes at least 2 arguments, got 1"},
        {".param mode=fast\nR1 a b {2*mode}\n", 2, 11, "parameter 'mode' is not a number"},
        {"R1 a b {1/0}\n", 1, 8, "expression {1/0} is not a finite number"},
        {"R1 a b {sqrt(-1)}\n", 1, 8, "expression {sqrt(-1)} is not a finite number"},
        {"R1 a b {log(0)}\n", 1, 8, "expression {log(0)} is not a finite number"},
        {"R1 a b {1e200*1e200}\n", 1, 8, "expression {1e200*1e200} is not a finite number"},
        {".param r={1/(2-2)}\n", 1, 10, "expression {1/(2-2)} is not a finite number"},
        {"V1 a 0 SIN(0 {1/0} 50)\n", 1, 14, "expression {1/0} is not a finite number"},
        {"R1 a b\n+ {2*(3}\n", 2, 6, "unclosed '('"},
        {"R1 a b {2*(3\n", 1, 8, "unterminated '{'"},
    });
}

// Depth and length are separate matters: nesting has a limit of 200 levels, while a flat chain of
// operators must pass however long it is.
TEST(Expressions, DeepNestingIsRefusedAndLongExpressionsAreRead) {
    // Repeats open and close depth times around inner. With an empty close it also builds prefix
    // chains: "2^" at depth 3 gives 2^2^2^1.
    const auto nested = [](const std::string& open, const std::string& inner,
                           const std::string& close, int depth) {
        std::string text;
        for (int k = 0; k < depth; ++k) text += open;
        text += inner;
        for (int k = 0; k < depth; ++k) text += close;
        return text;
    };
    // 199 levels of parentheses are fine; the message names where the limit is passed.
    EXPECT_DOUBLE_EQ(value_of(nested("(", "1", ")", 199)), 1.0);
    // These are five ways to nest: parentheses, signs, right-grouping powers, function calls and
    // choices. Each must count towards the limit, since a construct left out could recurse 100000
    // deep and exhaust the stack.
    for (const std::string& deep : {nested("(", "1", ")", 100000), nested("-", "1", "", 100000),
                                    nested("2^", "1", "", 100000), nested("sqrt(", "1", ")", 300),
                                    nested("1?", "1", ":1", 300)}) {
        const auto e = error_of("R1 a b {" + deep + "}\n");
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->message(), "expression nested deeper than 200 levels");
        EXPECT_EQ(e->loc().line, 1);
    }
    // The first '(' stands at column 9, so column 209 is that of the 201st, the one that passes
    // the limit.
    EXPECT_EQ(error_of("R1 a b {" + nested("(", "1", ")", 250) + "}\n")->loc().column, 9 + 200);

    // One term and 199999 additions of 1 make 200000. Additions group from the left, so the chain
    // does not nest and must not run into the depth limit.
    std::string sum = "1";
    for (int k = 1; k < 200000; ++k) sum += "+1";
    EXPECT_DOUBLE_EQ(value_of(sum), 200000.0);
}

// With f=50 and amp=10 the deck puts an expression in element values, waveform arguments, AC
// terms, events, generics, analyses and options. The expected numbers below follow from these two.
TEST(Expressions, StandWhereverANumberMay) {
    const Netlist n = parse_netlist(R"(* every place a value stands
.param f=50 amp={2*5}
R1 a b {1k/2}
V1 a 0 SIN(0 {amp} {f} 0 0 {-120}) AC {amp/10} {45*2}
V2 b 0 DC {amp} AC {1}
I1 a 0 PWL({0} 0 {1/f} {amp})
Qc cv {amp*3}
Sr ref REAL {f/100} {1m*2} {amp}
X1 lib.unit a b vf={amp/20} n={floor(f/7)}
.tran {10u} {4/f} {0} {1u*5}
.ac dec {5*2} {1} {1meg}
.options reltol={1e-3/10}
)",
                                    "where.cir");
    EXPECT_DOUBLE_EQ(find_element(n, "R1").value, 500.0);
    const Waveform& v1 = find_element(n, "V1").waveform;
    // The arguments keep the order in which they are written: {amp} is 10, {f} is 50 and {-120} is
    // last. The AC pair is held apart from them, as magnitude 10/10 and phase 45*2.
    EXPECT_EQ(v1.args, (std::vector<double>{0, 10, 50, 0, 0, -120}));
    EXPECT_DOUBLE_EQ(v1.ac_magnitude, 1.0);
    EXPECT_DOUBLE_EQ(v1.ac_phase_deg, 90.0);
    EXPECT_EQ(find_element(n, "V2").waveform.args, std::vector<double>{10});
    // PWL arguments stay one flat list of times and values, here 0, 0, 1/50 and 10, so index 2 is
    // the second time.
    expect_relative(find_element(n, "I1").waveform.args[2], 0.02, "PWL time");
    EXPECT_EQ(find_element(n, "Qc").waveform.args, std::vector<double>{30});
    const Element& sr = find_element(n, "Sr");
    // The first value, 50/100, is the initial one. The rest pair up as time and value, so {1m*2}
    // {amp} makes a single event at 2 ms.
    EXPECT_DOUBLE_EQ(sr.signal_init, 0.5);
    ASSERT_EQ(sr.signal_events.size(), 1u);
    EXPECT_DOUBLE_EQ(sr.signal_events[0].first, 2e-3);
    EXPECT_DOUBLE_EQ(sr.signal_events[0].second, 10.0);
    const Element& x1 = find_element(n, "X1");
    // A generic carries both its evaluated number, 10/20 = 0.5, and its source text with the
    // braces.
    EXPECT_DOUBLE_EQ(x1.generics[0].value.number, 0.5);
    EXPECT_EQ(x1.generics[0].value.text, "{amp/20}");
    // 50/7 is about 7.14, which floor takes down to 7.
    EXPECT_DOUBLE_EQ(x1.generics[1].value.number, 7.0);
    ASSERT_EQ(n.analyses.size(), 2u);
    EXPECT_EQ(n.analyses[0].args.size(), 4u);
    expect_relative(n.analyses[0].args[1], 0.08, "tstop");
    expect_relative(n.analyses[0].args[3], 5e-6, "tmax");
    // The sweep word dec is not among the arguments, which hold just the three numbers.
    EXPECT_EQ(n.analyses[1].args, (std::vector<double>{10, 1, 1e6}));
    expect_relative(n.options.at(0).second.number, 1e-4, "reltol");
}

// ---- parameters -------------------------------------------------------------

TEST(Parameters, MayBeDefinedInAnyOrderAfterTheirUse) {
    // Resolving needs the whole deck: base=4k gives half=2k, and from that total=4k and again=2k.
    // A bare name such as again works like one in braces.
    const Netlist n = parse_netlist(R"(* uses before definitions
R1 a b {total}
R2 a b again
.param total={half*2} again=half
.param half={base/2}
.param base=4k mode=fast
X1 lib.u m={mode2}
.param mode2={mode}
)",
                                    "order.cir");
    EXPECT_DOUBLE_EQ(find_element(n, "R1").value, 4e3);
    EXPECT_DOUBLE_EQ(find_element(n, "R2").value, 2e3);
    // mode2 leads to mode and that to fast, which no .param defines, so it stays an identifier
    // instead of becoming a number or an error.
    EXPECT_EQ(find_element(n, "X1").generics[0].value.kind, Value::Kind::Identifier);
    EXPECT_EQ(find_element(n, "X1").generics[0].value.text, "fast");
}

// Resolving p49999 first leads through 49999 other parameters, so one stack frame for each would
// risk an overflow. The test passes by finishing with the right value.
TEST(Parameters, ALongChainIsOrderedWithoutRecursion) {
    // Written last-first, so every parameter waits for the one after it.
    const int count = 50000;
    std::string text;
    for (int k = count - 1; k > 0; --k)
        text += ".param p" + std::to_string(k) + "={p" + std::to_string(k - 1) + "+1}\n";
    // p0 has no predecessor, so the loop stops before it and it is written last. Each of the
    // others adds 1, which makes p49999 equal to 49999.
    text += ".param p0=0\nR1 a b {p" + std::to_string(count - 1) + "}\n";
    EXPECT_DOUBLE_EQ(parse_netlist(text, "chain.cir").elements.at(0).value, count - 1.0);
}

TEST(Parameters, ACycleNamesItsParameters) {
    expect_errors({
        {".param a={a+1}\n", 1, 8, "parameter cycle: a -> a"},
        {".param a=b b={a}\n", 1, 8, "parameter cycle: a -> b -> a"},
        {".param a={b+1}\n.param b={2*c}\n.param c={sqrt(a)}\n", 1, 8,
         "parameter cycle: a -> b -> c -> a"},
        // Only the parameters in the cycle are named, from where the walk met it.
        {".param x={a}\n.param a={b} b={a}\n", 2, 8, "parameter cycle: a -> b -> a"},
        {".param ok=1 y={ok+z} z={y}\n", 1, 13, "parameter cycle: y -> z -> y"},
    });
}

// ---- overrides --------------------------------------------------------------

Netlist with_overrides(const std::string& text,
                       std::vector<std::pair<std::string, std::string>> overrides) {
    // Parses the text as deck.cir with the given name and value pairs. Their order counts, since a
    // later pair for the same name replaces an earlier one.
    ReadOptions options;
    options.overrides = std::move(overrides);
    return parse_netlist(text, "deck.cir", options);
}

// The deck derives r2 as 2*r, so r=5 must give 5 and 10, while overriding r2 itself leaves r at
// 1k. An override may use the deck's other parameters: base*2 is 6, and r2 follows with 12.
TEST(Overrides, ReplaceParameterValuesAndReachTheirDependents) {
    const std::string deck =
        ".param r=1k r2={2*r} base=3 mode=fast label=\"a\"\n"
        "R1 a b {r}\nR2 a b {r2}\nX1 lib.u m=mode l=label\n";
    const struct {
        std::vector<std::pair<std::string, std::string>> overrides;
        double r1, r2;
        const char* mode;
    } cases[] = {
        {{}, 1e3, 2e3, "fast"},
        {{{"r", "5"}}, 5, 10, "fast"},
        {{{"r", "2k"}}, 2e3, 4e3, "fast"},
        {{{"r", "{base*2}"}}, 6, 12, "fast"},
        {{{"r", "base*2"}}, 6, 12, "fast"},  // braces are optional on a command line
        {{{"r", " base "}}, 3, 6, "fast"},
        {{{"r2", "7"}}, 1e3, 7, "fast"},
        {{{"r", "1"}, {"r", "2"}}, 2, 4, "fast"},  // the later one wins
        {{{"mode", "slow"}}, 1e3, 2e3, "slow"},
        {{{"mode", "{label}"}}, 1e3, 2e3, "a"},
    };
    for (const auto& c : cases) {
        // The deck is the same for every row, so the trace prints the overrides instead.
        SCOPED_TRACE(testing::PrintToString(c.overrides));
        const Netlist n = with_overrides(deck, c.overrides);
        EXPECT_DOUBLE_EQ(find_element(n, "R1").value, c.r1);
        EXPECT_DOUBLE_EQ(find_element(n, "R2").value, c.r2);
        EXPECT_EQ(find_element(n, "X1").generics[0].value.text, c.mode);
    }
    // The quotes around an override make it a string: they are removed, the space inside is kept
    // and the kind stays String.
    const Netlist quoted = with_overrides(deck, {{"label", "\"b c\""}});
    EXPECT_EQ(find_element(quoted, "X1").generics[1].value.kind, Value::Kind::String);
    EXPECT_EQ(find_element(quoted, "X1").generics[1].value.text, "b c");
}

TEST(Overrides, FaultsNameTheOverride) {
    const std::string deck = ".param r=1k r2={2*r}\nR1 a b {r2}\n";
    const struct {
        std::pair<std::string, std::string> override_;
        int line;
        const char* message;
    } cases[] = {
        {{"rr", "1"}, 0, "cannot override 'rr': the netlist has no .param 'rr'"},
        {{"r", ""}, 0, "override 'r=': no value"},
        {{"r", "2*"}, 0, "override 'r=2*': unexpected end of expression"},
        {{"r", "1/0"}, 0, "override 'r=1/0': expression {1/0} is not a finite number"},
        {{"r", "{zz}"}, 0, "override 'r={zz}': unknown parameter 'zz'"},
        {{"r", "{1"}, 0, "override 'r={1': unterminated '{'"},
        {{"r", "{1} 2"}, 0, "override 'r={1} 2': expected one value"},
        {{"r", "1..2"}, 0, "override 'r=1..2': malformed number '1..2'"},
        // A cycle through an override is shown where the netlist defines the parameter.
        {{"r", "{r2}"}, 1, "parameter cycle: r -> r2 -> r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.override_.first + "=" + c.override_.second);
        ReadOptions options;
        // Each row gets fresh options, so one faulty override cannot carry over into the next row.
        options.overrides = {c.override_};
        const auto e = error_of(deck, options, "deck.cir");
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->message(), c.message);
        EXPECT_EQ(e->loc().line, c.line);
        if (c.line == 0) {
            EXPECT_EQ(std::string(e->what()), std::string("deck.cir: ") + c.message);
        }
    }
}

// ---- subcircuits ------------------------------------------------------------

TEST(Subcircuits, FlattenNamesAndNets) {
    // X1 comes before the definition it uses, so instances can only be expanded once the deck is
    // read. X1 takes the default r={top}, 1k, and X2 passes 2k.
    const Netlist n = parse_netlist(R"(* two dividers
.param top=1k
X1 in out divider
.SUBCKT divider a b params: r={top}
R1 a mid {r}
R2 mid b {r}
Rg mid 0 1meg
.Ends divider
X2 out 0 divider r=2k
.probe v(X1.mid)
)",
                                    "div.cir");
    // The elements of an instance take the place of its X line, in the order of the body, so those
    // of X1 precede those of X2.
    EXPECT_EQ(names_of(n),
              (std::vector<std::string>{"X1.R1", "X1.R2", "X1.Rg", "X2.R1", "X2.R2", "X2.Rg"}));
    const struct {
        const char* name;
        std::vector<std::string> nets;
        double value;
    } want[] = {
        {"X1.R1", {"in", "X1.mid"}, 1e3}, {"X1.R2", {"X1.mid", "out"}, 1e3},
        {"X1.Rg", {"X1.mid", "0"}, 1e6},  {"X2.R1", {"out", "X2.mid"}, 2e3},
        {"X2.R2", {"X2.mid", "0"}, 2e3},  {"X2.Rg", {"X2.mid", "0"}, 1e6},
    };
    // A port becomes the net the instance connects to it, and a local net gets the instance name
    // in front: mid turns into X1.mid and X2.mid, which keeps the two dividers apart. Ground stays
    // "0" at every level.
    for (const auto& w : want) {
        const Element& e = find_element(n, w.name);
        EXPECT_EQ(e.nets, w.nets) << w.name;
        EXPECT_DOUBLE_EQ(e.value, w.value) << w.name;
    }
    // Locations are the lines of the definition.
    EXPECT_EQ(find_element(n, "X2.R2").loc.line, 6);
    // A probe names a net inside an instance by its flattened name, and the text is kept as
    // written.
    EXPECT_EQ(n.probes.at(0).text, "v(X1.mid)");
}

TEST(Subcircuits, NestedInstancesAndTheirParameters) {
    // Values given on an instance line are evaluated where that line stands. In half, r={r/5}
    // reads half's own r, and the result becomes leg's r. For x2 the top-level r=10 gives 20, so
    // its xleg gets 20/5 = 4, and rr is 4*3 = 12.
    const Netlist n = parse_netlist(R"(* a half bridge of two legs
.param r=10 g=100
.subckt leg p m params: r=1 k=2
.param rr={r*k}
r1 p mid {rr}
r2 mid m {g}
.ends
.subckt half hi lo out params: r=5
xleg hi out leg r={r/5} k=3
xlow out lo leg
rs out 0 {r}
.ends
x1 a 0 b half
x2 c 0 d half r={r*2}
.probe v(x1.xleg.mid)
)",
                                    "half.cir");
    const struct {
        const char* name;
        std::vector<std::string> nets;
        double value;
    } want[] = {
        {"x1.xleg.r1", {"a", "x1.xleg.mid"}, 3},    // r = 5/5 from half's default, k = 3
        {"x1.xleg.r2", {"x1.xleg.mid", "b"}, 100},  // top-level g
        {"x1.xlow.r1", {"b", "x1.xlow.mid"}, 2},    // leg's defaults
        {"x1.xlow.r2", {"x1.xlow.mid", "0"}, 100},
        {"x1.rs", {"b", "0"}, 5},
        {"x2.xleg.r1", {"c", "x2.xleg.mid"}, 12},  // r = 20/5: x2's r from the top-level r
        {"x2.rs", {"d", "0"}, 20},
    };
    for (const auto& w : want) {
        const Element& e = find_element(n, w.name);
        EXPECT_EQ(e.nets, w.nets) << w.name;
        EXPECT_DOUBLE_EQ(e.value, w.value) << w.name;
    }
    // A half holds two legs of two resistors and one more of its own, so 5 elements, and there are
    // two halves.
    EXPECT_EQ(n.elements.size(), 10u);
    // The probed hierarchical net is one the flattening made.
    bool probed_net_exists = false;
    // The probe's text alone does not show that its net exists, so the nets of the flattened
    // elements are searched for it.
    for (const Element& e : n.elements)
        for (const std::string& net : e.nets) probed_net_exists |= net == "x1.xleg.mid";
    EXPECT_TRUE(probed_net_exists);
    EXPECT_EQ(n.probes.at(0).text, "v(x1.xleg.mid)");
}

TEST(Subcircuits, HoldModelInstancesQuantitiesAndSignals) {
    // The cell mixes what flattening must rename with what it must leave alone. Nets, quantities
    // and signals get the prefix Xcell., while parameter values such as gain=4 and mode=fast are
    // substituted without one.
    const Netlist n = parse_netlist(R"(* a meter cell
Xcell in 0 cell gain=4
.subckt cell p m params: gain=1 mode=fast
Xvm stdparts.vm(ideal) p m out k={gain*2} style=mode
Xn stdparts.n p=p m=inner vq=volt g=gain
Qv volt DC {gain}
Sg gate BOOL 0 1m 1
Ri inner m 1
.ends
)",
                                    "cell.cir");
    const Element& vm = find_element(n, "Xcell.Xvm");
    EXPECT_EQ(vm.library, "stdparts");
    EXPECT_EQ(vm.unit, "vm");
    EXPECT_EQ(vm.architecture, "ideal");
    // Three positional nets and two name=value pairs make five connections. The pairs are listed
    // among the generics as well, which is why there are two of those.
    ASSERT_EQ(vm.connections.size(), 5u);
    EXPECT_EQ(vm.connections[0].actual, "in");
    EXPECT_EQ(vm.connections[1].actual, "0");
    EXPECT_EQ(vm.connections[2].actual, "Xcell.out");
    EXPECT_EQ(vm.connections[3].actual, "{gain*2}");  // an expression is no name to map
    ASSERT_EQ(vm.generics.size(), 2u);
    EXPECT_DOUBLE_EQ(vm.generics[0].value.number, 8.0);
    EXPECT_EQ(vm.generics[1].value.kind, Value::Kind::Identifier);
    EXPECT_EQ(vm.generics[1].value.text, "fast");  // the parameter's value, not mapped

    const Element& xn = find_element(n, "Xcell.Xn");
    std::vector<std::string> actuals;
    for (const Connection& c : xn.connections) actuals.push_back(c.actual);
    // As connections the bare names on the right are mapped like nets, so gain becomes Xcell.gain
    // here. The same pair read as a generic yields the parameter's value, 4, as the next line
    // checks.
    EXPECT_EQ(actuals, (std::vector<std::string>{"in", "Xcell.inner", "Xcell.volt", "Xcell.gain"}));
    EXPECT_DOUBLE_EQ(xn.generics[3].value.number, 4.0);

    // A quantity or signal source keeps the name it drives in nets, and that name is scoped by the
    // instance like a net. Xn's vq=volt and Qv therefore meet at Xcell.volt.
    EXPECT_EQ(find_element(n, "Xcell.Qv").nets, std::vector<std::string>{"Xcell.volt"});
    EXPECT_EQ(find_element(n, "Xcell.Qv").waveform.args, std::vector<double>{4});
    EXPECT_EQ(find_element(n, "Xcell.Sg").nets, std::vector<std::string>{"Xcell.gate"});
    EXPECT_EQ(find_element(n, "Xcell.Ri").nets, (std::vector<std::string>{"Xcell.inner", "0"}));
}

// Two elements are the same circuit part, whatever their names. A name=value pair keeps its text,
// which differs when a parameter stands for the number; the value is what counts.
void expect_same_element(const Element& a, const Element& b) {
    // The names are meant to differ, so they are not compared. The trace shows the name from the
    // first netlist, the hierarchical one in the call below.
    SCOPED_TRACE(a.name);
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.nets, b.nets);
    // Exact equality is intended: both netlists reach the number by the same arithmetic, once
    // through a parameter and once with the literal in its place.
    EXPECT_EQ(a.value, b.value);
    EXPECT_EQ(a.waveform.kind, b.waveform.kind);
    EXPECT_EQ(a.waveform.args, b.waveform.args);
    EXPECT_EQ(a.library, b.library);
    EXPECT_EQ(a.unit, b.unit);
    EXPECT_EQ(a.architecture, b.architecture);
    // The loop indexes both lists by the same k, so unequal lengths must stop the comparison here.
    ASSERT_EQ(a.connections.size(), b.connections.size());
    for (size_t k = 0; k < a.connections.size(); ++k) {
        EXPECT_EQ(a.connections[k].formal, b.connections[k].formal);
        // A positional connection has no formal name, and its net must match. A named pair may
        // read {vf} in one netlist and 0.8 in the other, so only its formal is compared here and
        // its number among the generics below.
        if (a.connections[k].formal.empty()) {
            EXPECT_EQ(a.connections[k].actual, b.connections[k].actual);
        }
    }
    ASSERT_EQ(a.generics.size(), b.generics.size());
    for (size_t k = 0; k < a.generics.size(); ++k) {
        EXPECT_EQ(a.generics[k].name, b.generics[k].name);
        EXPECT_EQ(a.generics[k].value.kind, b.generics[k].value.kind);
        EXPECT_EQ(a.generics[k].value.number, b.generics[k].value.number);
    }
}

TEST(Subcircuits, ABridgeInstantiatedTwiceIsTheFlatNetlist) {
    // Xb1 uses the defaults and Xb2 overrides both. The default vf={vf} must reach the top-level
    // vf, 0.8, and not count as a cycle on itself. rl={2*10} must match the plain 20 of the flat
    // copy.
    const char* const hierarchical = R"(* two six-pulse bridges
.param vll=400 vf=0.8
Va1 a1 0 SIN(0 {vll*sqrt(2/3)} 50 0 0 0)
Vb1 b1 0 SIN(0 {vll*sqrt(2/3)} 50 0 0 -120)
Vc1 c1 0 SIN(0 {vll*sqrt(2/3)} 50 0 0 120)
Xb1 a1 b1 c1 dcp1 dcm1 bridge
Xb2 a1 b1 c1 dcp2 0 bridge vf=0.7 rl={2*10}
.subckt bridge a b c p m params: vf={vf} rl=20
Xd1 stdparts.diode a p vf={vf}
Xd2 stdparts.diode b p vf={vf}
Xd3 stdparts.diode c p vf={vf}
Xd4 stdparts.diode m a vf={vf}
Xd5 stdparts.diode m b vf={vf}
Xd6 stdparts.diode m c vf={vf}
Rs p snub 1k
Xcs stdparts.c snub m c=1u
Rl p m {rl}
.ends bridge
)";
    // Element names with a '.' in them would be read as X lines, so the hand-wired
    // copy names its parts <part>_<bridge>; the nets it writes as the flattening does.
    std::string flat = R"(* the same, wired by hand
Va1 a1 0 SIN(0 {400*sqrt(2/3)} 50 0 0 0)
Vb1 b1 0 SIN(0 {400*sqrt(2/3)} 50 0 0 -120)
Vc1 c1 0 SIN(0 {400*sqrt(2/3)} 50 0 0 120)
)";
    // Holds the names expected of the hierarchical netlist, in order. It starts with the three
    // sources, which stand outside the bridges in both decks.
    std::vector<std::string> names = {"Va1", "Vb1", "Vc1"};
    const struct {
        const char* x;
        const char* p;
        const char* m;
        const char* vf;
        const char* rl;
    } bridges[] = {{"Xb1", "dcp1", "dcm1", "0.8", "20"}, {"Xb2", "dcp2", "0", "0.7", "20"}};
    for (const auto& b : bridges) {
        const std::string x = b.x, p = b.p, m = b.m;
        // Adds one part to both sides of the comparison: its hierarchical name, such as Xb1.Rs, to
        // the expected names, and its hand-wired line, such as Rs_Xb1, to the flat deck. Calls
        // must follow the order of the .subckt body, because elements are later compared by index.
        auto part = [&](const std::string& local, const std::string& rest) {
            names.push_back(x + "." + local);
            flat += local + "_" + x + " " + rest + "\n";
        };
        // The nets of Xd1 to Xd6, in port order: the first three lead from a phase to p, the last
        // three from m to a phase. The bridge's ports a, b and c are already replaced by a1, b1
        // and c1.
        const char* const diodes[][2] = {{"a1", b.p}, {"b1", b.p}, {"c1", b.p},
                                         {b.m, "a1"}, {b.m, "b1"}, {b.m, "c1"}};
        for (int k = 0; k < 6; ++k)
            part("Xd" + std::to_string(k + 1), std::string("stdparts.diode ") + diodes[k][0] + " " +
                                                   diodes[k][1] + " vf=" + b.vf);
        // snub is local to the bridge, so each copy needs its own, written Xb1.snub and Xb2.snub.
        // In Xb2 the port m is ground and stays "0".
        part("Rs", p + " " + x + ".snub 1k");
        part("Xcs", "stdparts.c " + x + ".snub " + m + " c=1u");
        part("Rl", p + " " + m + " " + b.rl);
    }
    const Netlist h = parse_netlist(hierarchical, "h.cir");
    const Netlist f = parse_netlist(flat, "f.cir");
    EXPECT_EQ(names_of(h), names);
    // The element loop below needs equal counts, since it reads both lists at the same index.
    ASSERT_EQ(h.elements.size(), f.elements.size());
    for (size_t k = 0; k < h.elements.size(); ++k)
        expect_same_element(h.elements[k], f.elements[k]);
}

// A fault in a body is placed at its line in the definition, with the instance path appended. In
// the deck with {1/(r-1)}, X1 passes r=2 and gets 1, while X2 keeps r=1 and divides by zero, so
// the message ends in (in X2). A .subckt left open is reported at its name, and an .ends behind
// .end does not close it.
TEST(Subcircuits, FaultsNameThePlaceAndTheInstance) {
    expect_errors({
        // instances
        {"X1 a b\n", 1, 6, "unknown subcircuit 'b' (model units are written lib.unit)"},
        {"X1 r=1\n", 1, 1, "X1 needs its port nets and a subcircuit name"},
        {"X1 a lib.vm\n", 1, 6,
         "unknown subcircuit 'lib.vm' (lib.unit must follow the instance name)"},
        {".subckt s a b\n.ends\nX1 n1 s\n", 3, 1, "X1 gives 1 net, subcircuit 's' has 2 ports"},
        {".subckt s a\n.ends\nX1 n1 n2 n3 s\n", 3, 1, "X1 gives 3 nets, subcircuit 's' has 1 port"},
        {".subckt s a params: r=1\n.ends\nX1 n s q=2\n", 3, 8,
         "subcircuit 's' has no parameter 'q'"},
        {".subckt s a params: r=1\n.ends\nX1 n s r=1 r=2\n", 3, 12, "'r' given twice in X1"},
        {".subckt s a params: r=1\n.ends\nX1 n s r=\n", 3, 9, "missing value after 'r=' in X1"},
        {".subckt s a params: r=1\n.ends\nX1 n s r=1 m\n", 3, 12, "unexpected 'm' in X1"},
        {".subckt s a params: r=1\n.ends\nX1 n s r={q}\n", 3, 11, "unknown parameter 'q'"},
        {".subckt s a\n.ends\nX1 n s\nX1 m s\n", 4, 1,
         "duplicate element name 'X1' (first defined on line 3)"},
        {".subckt s a\nR1 a b 1\nR1 b 0 1\n.ends\nX1 n s\n", 3, 1,
         "duplicate element name 'X1.R1' (first defined on line 2) (in X1)"},
        // recursion
        {".subckt s a\nXs a s\n.ends\nX1 n s\n", 2, 6, "subcircuit recursion: s -> s (in X1)"},
        {".subckt p a\nXq a q\n.ends\n.subckt q a\nXp a p\n.ends\nX1 n p\n", 5, 6,
         "subcircuit recursion: p -> q -> p (in X1.Xq)"},
        // faults inside a body are shown where they stand, with the instance
        {".subckt s a params: r=1\nR1 a 0 {1/(r-1)}\n.ends\nX1 n s r=2\nX2 n s\n", 2, 8,
         "expression {1/(r-1)} is not a finite number (in X2)"},
        {".subckt s a params: r={q}\n.ends\nX1 n s\n", 1, 24, "unknown parameter 'q' (in X1)"},
        {".subckt s a params: r={k} k={r}\n.ends\nX1 n s\n", 1, 21,
         "parameter cycle: r -> k -> r (in X1)"},
        {".subckt s a params: r=1\n.param r=2\n.ends\nX1 n s\n", 2, 8,
         "duplicate parameter 'r' (first defined on line 1) (in X1)"},
        {".subckt in a\nZ1 a 0\n.ends\n.subckt out a\nXi a in\n.ends\nX1 n out\n", 2, 1,
         "Z1: SPICE's Z line is a MESFET, which amsim does not have; "
         "the element letters are R, C, L, D, V, I, B (a behavioural source), E, G, F, H "
         "(controlled sources), Q (a quantity source), S (a signal stimulus) "
         "and X (a model unit, Xname lib.unit port=net ..., or a subcircuit; amsim inspect --list "
         "shows the units) (in X1.Xi)"},
        // definitions
        {".subckt\n", 1, 1, ".subckt needs a name"},
        {".subckt a.b x\n.ends\n", 1, 9, "bad subcircuit name 'a.b' (a '.' marks lib.unit)"},
        {".subckt s a 0\n.ends\n", 1, 13, "ground '0' cannot be a port of .subckt s"},
        {".subckt s a a\n.ends\n", 1, 13, "port 'a' given twice in .subckt s"},
        {".subckt s a params: r\n.ends\n", 1, 21,
         "parameter 'r' of .subckt s needs a default value"},
        {".subckt s a params: r=1 r=2\n.ends\n", 1, 25, "parameter 'r' given twice in .subckt s"},
        {".subckt s a r=1 b\n.ends\n", 1, 17, "unexpected 'b' in .subckt s"},
        {".subckt s a\n.ends\n.subckt s b\n.ends\n", 3, 9,
         "duplicate subcircuit 's' (first defined on line 1)"},
        {".subckt s a\nR1 a 0 1\n", 1, 9, "missing .ends for .subckt 's'"},
        {".subckt s a\nR1 a 0 1\n.end\n.ends\n", 1, 9, "missing .ends for .subckt 's'"},
        {".ends\n", 1, 1, ".ends without .subckt"},
        {".subckt s a\n.ends t\n", 2, 7, "'.ends t' does not close .subckt 's'"},
        {".subckt s a\n.ends s x\n", 2, 9, "unexpected 'x' in .ends"},
        {".subckt s a\n.subckt t b\n", 2, 1,
         ".subckt inside .subckt 's': define subcircuits at the top level"},
        {".subckt s a\n.tran 1u 1m\n.ends\n", 2, 1, "'.tran' is not allowed inside .subckt 's'"},
        {".subckt s a\n.probe v(a)\n.ends\n", 2, 1, "'.probe' is not allowed inside .subckt 's'"},
        {".subckt s a\n.foo\n.ends\n", 2, 1, "unknown dot-command '.foo'"},
    });
}

TEST(Subcircuits, ExponentialExpansionIsRefused) {
    // Each level doubles the last: 2^30 resistors would exhaust the memory.
    std::string text = ".subckt l0 a\nR1 a 0 1\nR2 a 0 1\n.ends\n";
    // l0 holds 2 resistors, l1 holds 4, and l19 with 2^20 = 1048576 is already past the limit. The
    // text grows by just four lines a level, so the deck's size gives no hint of its expansion.
    for (int k = 1; k <= 30; ++k) {
        const std::string below = "l" + std::to_string(k - 1);
        text +=
            ".subckt l" + std::to_string(k) + " a\nXa a " + below + "\nXb a " + below + "\n.ends\n";
    }
    text += "Xtop n l30\n";
    const auto e = error_of(text);
    ASSERT_TRUE(e.has_value());
    // Refused at the instance, before anything is expanded.
    EXPECT_EQ(e->message(), "the subcircuit instances expand to more than 1000000 elements");
    EXPECT_EQ(e->loc().line, 4 * 31 + 1);
}

TEST(Subcircuits, DeepHierarchyIsRefused) {
    // Every level holds a single instance and only the last one a resistor, so the element limit
    // cannot trigger and the depth of 150 is what gets refused.
    std::string text;
    const int levels = 150;
    for (int k = 0; k < levels; ++k)
        text += ".subckt s" + std::to_string(k) + " a\nX a s" + std::to_string(k + 1) + "\n.ends\n";
    text += ".subckt s" + std::to_string(levels) + " a\nR1 a 0 1\n.ends\nXtop n s0\n";
    const auto e = error_of(text);
    ASSERT_TRUE(e.has_value());
    // rfind with position 0 tests for a prefix. The rest of the message is the long instance path,
    // so just the beginning is compared, and a failure prints at most 200 characters of it.
    EXPECT_EQ(e->message().rfind("subcircuits nested deeper than 100 levels (in Xtop.X.X.", 0), 0u)
        << e->message().substr(0, 200);
}

// ---- includes ---------------------------------------------------------------

class Includes : public testing::Test {
protected:
    // Runs before each test. The process id in the name keeps test processes running at the same
    // time out of each other's files, and creating decks/parts creates the directories above it
    // too.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("netlist_language_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_ / "decks" / "parts");
    }
    // The overload with an error code does not throw for a failed removal, so cleaning up cannot
    // fail a test that passed.
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    // Writes a file below dir_, replacing an earlier one, and returns its full path. The directory
    // must exist already. Binary mode keeps line ends and zero bytes as given, and the temporary
    // stream closes at the end of its statement, so the file is complete before anyone reads it.
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    // Like error_of, but for a file on disk, and it returns the error itself. If the file is
    // accepted, it records the failure and returns an empty error so that the caller can carry on.
    NetlistError error_reading(const std::string& file) {
        try {
            read_netlist_file(file);
        } catch (const NetlistError& e) {
            return e;
        }
        ADD_FAILURE() << "accepted " << file;
        return NetlistError({}, "");
    }
    std::filesystem::path dir_;
};

// Three directories are involved, and each path must be resolved from the file that contains it.
// The expected paths have no ".." or "." in them, so ../common.cir seen from decks has to come out
// as common.cir directly under dir_.
TEST_F(Includes, AreFoundRelativeToTheIncludingFile) {
    write("common.cir", ".param rc=3k\nRc a 0 {rc}\n");
    // .end stops the reading of this file alone: the text below it would be an error if read, and
    // sub.cir must still go on to define pair.
    write("decks/parts/leaf.cir", "* a leaf\nRl a 0 1\n.end\nthis is not read\n");
    write("decks/parts/sub.cir",
          ".lib parts models\n.include leaf.cir\n.subckt pair a b\nRp a b {rc}\n.ends\n");
    write("decks/parts/body.cir", "Rb a mid 2\n");
    write("decks/with space.cir", "Rs a 0 5\n");
    // body.cir is included inside a .subckt, so its resistor belongs to twice and appears once
    // that is instantiated. The quotes let a file name contain a space.
    const std::string main = write("decks/main.cir", R"(* main deck
.include parts/sub.cir
.INC "with space.cir"
.include ../common.cir
X1 n1 n2 pair
.subckt twice a
.include parts/body.cir
.ends
X2 n3 twice
.op
)");
    const Netlist n = read_netlist_file(main);
    EXPECT_EQ(n.title, "main deck");
    // Included elements stand where their .include does. Rl comes first, through sub.cir and
    // leaf.cir, and the instances follow the order of their X lines.
    EXPECT_EQ(names_of(n), (std::vector<std::string>{"Rl", "Rs", "Rc", "X1.Rp", "X2.Rb"}));
    EXPECT_EQ(find_element(n, "Rl").loc.file, path("decks/parts/leaf.cir"));
    EXPECT_EQ(find_element(n, "Rl").loc.line, 2);
    EXPECT_EQ(find_element(n, "Rc").loc.file, path("common.cir"));
    EXPECT_DOUBLE_EQ(find_element(n, "X1.Rp").value, 3e3);  // a parameter of another file
    EXPECT_EQ(find_element(n, "X2.Rb").nets, (std::vector<std::string>{"n3", "X2.mid"}));
    ASSERT_EQ(n.libraries.size(), 1u);
    // The directory of a .lib line is taken relative to sub.cir, which holds that line, and not to
    // the main deck.
    EXPECT_EQ(n.libraries[0].directory, path("decks/parts/models"));
    EXPECT_EQ(n.analyses.size(), 1u);
}

TEST_F(Includes, FaultsInsideAnIncludedFileNameThatFile) {
    // The fault is on the third line of the part, while the main deck has only one, so a location
    // taken from the wrong file would show.
    const std::string part = write("decks/parts/bad.cir", "* part\n\nR1 a b {2*}\n");
    const NetlistError e = error_reading(write("decks/main.cir", ".include parts/bad.cir\n"));
    EXPECT_EQ(std::string(e.what()), part + ":3:11: unexpected end of expression");

    write("decks/parts/one.cir", "R1 a 0 1\n");
    const NetlistError twice =
        error_reading(write("decks/twice.cir", "* t\n.include parts/one.cir\nR1 b 0 1\n"));
    EXPECT_EQ(twice.message(), "duplicate element name 'R1' (first defined at " +
                                   path("decks/parts/one.cir") + ":1)");
    EXPECT_EQ(twice.loc().line, 3);

    // A .subckt opened in an included file must end there.
    write("decks/parts/open.cir", ".subckt s a\nR1 a 0 1\n");
    // The .ends in the main deck comes too late: the missing one is reported for open.cir, at the
    // name of the subcircuit opened there.
    const NetlistError open =
        error_reading(write("decks/open_main.cir", ".include parts/open.cir\n.ends\n"));
    EXPECT_EQ(std::string(open.what()),
              path("decks/parts/open.cir") + ":1:9: missing .ends for .subckt 's'");
}

TEST_F(Includes, MissingAndBinaryFilesAreRefusedAtTheInclude) {
    // The length is given because the string would otherwise end at the first zero byte, and the
    // file would hold just "R1".
    write("decks/blob.bin", std::string("R1\0\0\0", 5));
    const struct {
        const char* line;
        std::string message;
    } cases[] = {
        {".include nowhere.cir",
         "cannot include '" + path("decks/nowhere.cir") + "': No such file or directory"},
        {".include parts", "cannot include '" + path("decks/parts") + "': is a directory"},
        {".include blob.bin",
         "cannot include '" + path("decks/blob.bin") + "': binary file, not a netlist"},
    };
    for (const auto& c : cases) {
        // main.cir is rewritten for each row. The fault must be placed in the including file, at
        // column 10, where the file name starts after ".include ".
        const NetlistError e =
            error_reading(write("decks/main.cir", std::string("* t\n") + c.line + "\n"));
        EXPECT_EQ(e.message(), c.message);
        EXPECT_EQ(e.loc().file, path("decks/main.cir"));
        EXPECT_EQ(e.loc().line, 2);
        EXPECT_EQ(e.loc().column, 10);
    }
    // No name, two names and a bare parenthesis are all refused. Only the line is checked, which
    // leaves the wording free.
    for (const char* bad : {".include\n", ".include a b\n", ".include (x)\n"}) {
        const auto e = error_of(bad);
        ASSERT_TRUE(e.has_value()) << bad;
        EXPECT_EQ(e->loc().line, 1) << bad;
    }
}

TEST_F(Includes, ACycleIsRefusedWithItsChain) {
    // b.cir comes back to its includer as ../a.cir, a different spelling of the same path. The
    // expected chain shows a by one spelling at both ends.
    const std::string a = path("decks/a.cir"), b = path("decks/parts/b.cir");
    write("decks/a.cir", "* a\n.include parts/b.cir\n");
    write("decks/parts/b.cir", "R1 x 0 1\n.include ../a.cir\n");
    const NetlistError e = error_reading(a);
    EXPECT_EQ(e.message(), "include cycle: " + a + " -> " + b + " -> " + a);
    EXPECT_EQ(e.loc().file, b);
    EXPECT_EQ(e.loc().line, 2);

    const std::string self = write("decks/self.cir", "* s\n.include ./self.cir\n");
    EXPECT_EQ(error_reading(self).message(), "include cycle: " + self + " -> " + self);

    // The same file twice in a row is no cycle.
    write("decks/parts/p.cir", ".param p=1\n");
    const std::string twice = write("decks/ok.cir", "* ok\n.include parts/p.cir\nR1 a 0 {p}\n");
    EXPECT_NO_THROW(read_netlist_file(twice));
}

// The text comes from memory and virtual.cir is never written. Its name only supplies the
// directory, decks, from which parts/r.cir is resolved.
TEST_F(Includes, ParseNetlistAnchorsIncludesAtItsFileName) {
    write("decks/parts/r.cir", "Rx a 0 7\n");
    const Netlist n = parse_netlist(".include parts/r.cir\n", path("decks/virtual.cir"));
    ASSERT_EQ(n.elements.size(), 1u);
    EXPECT_EQ(n.elements[0].loc.file, path("decks/parts/r.cir"));
}

// ---- robustness -------------------------------------------------------------

TEST(LanguageRobustness, MutatedTextNeverEscapesNetlistError) {
    // The unmodified deck uses parameters that depend on each other, nested subcircuits, a model
    // unit, a waveform and an analysis, so that small edits can reach many parts of the parser.
    const std::string base = R"(* mutated
.param a=2 b={a*3} c={b>a ? sqrt(b) : -1}
.subckt s p m params: r={a}
R1 p mid {r*2}
X1 mid m t
.ends
.subckt t p m
Xm lib.u p=p m=m k={pow(2,a)}
.ends
X1 n 0 s r={c}
V1 n 0 SIN(0 {b} 50)
.tran {1u} {2m}
)";
    // The fixed seed repeats the same edits in every run. The engine's output is set by the C++
    // standard and is reduced with % instead of a library distribution, so a failure can be
    // reproduced elsewhere.
    std::mt19937 random(4242);
    // Mostly characters that mean something to the language, such as brackets, operators, quotes,
    // line breaks and the '+' of a continuation, so an edit is likelier to disturb the structure
    // than just a name.
    const std::string alphabet = "(){}=,;$+*.\"\n \t0aX1emk?:^-/!<>sr";
    for (int round = 0; round < 4000; ++round) {
        std::string text = base;
        // Gives 1 to 6 edits, few enough that most of the deck survives and parsing gets past the
        // first lines.
        const int edits = 1 + int(random() % 6);
        for (int k = 0; k < edits; ++k) {
            // The text cannot become empty here, since at most 6 characters are erased from a much
            // longer deck, so the remainder by its size is well defined.
            const size_t at = random() % text.size();
            // Replaces, inserts or erases one character, each in about a third of the edits.
            switch (random() % 3) {
            case 0: text[at] = alphabet[random() % alphabet.size()]; break;
            case 1: text.insert(at, 1, alphabet[random() % alphabet.size()]); break;
            default: text.erase(at, 1); break;
            }
        }
        try {
            // Both outcomes are fine, a parsed netlist or a NetlistError, so the result is
            // dropped. The test looks for other exceptions and for crashes.
            parse_netlist(text, "fuzz.cir");
        } catch (const NetlistError&) {
        } catch (const std::exception& e) {
            // The mutated deck is printed with its line breaks and quotes escaped, so that it can
            // be copied into a test of its own.
            ADD_FAILURE() << "unexpected exception " << e.what() << " for "
                          << testing::PrintToString(text);
        }
    }
}

}  // namespace
