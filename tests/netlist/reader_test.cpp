/*
 * Checks the netlist reader from single number tokens up to whole files on disk. Most tests pass
 * text straight to parse_netlist and compare the Netlist it returns, or the message, line and
 * column of the NetlistError it throws. The bridge deck serves both as a worked example and as the
 * seed for damaged text, which may be refused but only with a NetlistError. The file tests use a
 * fixture that gives each test a fresh folder and removes it afterwards, because read_netlist_file
 * needs real paths.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "netlist/netlist.h"

namespace {

using namespace sc::netlist;

// The six-pulse bridge of the design notes, its annotations turned into comments.
const char* const bridge_netlist = R"(* six-pulse diode bridge
.lib stdparts ../build/models        ; optional: maps a design library to a folder
.param vll=400
Va a 0 SIN(0 {vll*sqrt(2/3)} 50 0 0 0)
Vb b 0 SIN(0 {vll*sqrt(2/3)} 50 0 0 -120)
Vc c 0 SIN(0 {vll*sqrt(2/3)} 50 0 0 120)
Xbr stdparts.rectifier_6pulse(equiv) a=a b=b c=c p=dcp m=dcm vf=0.8
Rl dcp dcm 20
Qc cval DC 1m                        ; a free quantity driven by a value or a waveform
Xcf stdparts.c c=cval p=dcp m=dcm use_v0=false
.tran 10u 200m
.probe v(dcp,dcm) i(Rl) q(xbr.d1.i)
.end
)";

// Replaces each occurrence and resumes the search behind the inserted text, so a replacement that
// contains the search text is not replaced again. The search text must not be empty: an empty one
// is found at every position and the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Numbers read with SI suffixes may differ from literals in the last bit.
void expect_values(const std::vector<double>& got, const std::vector<double>& want) {
    // The size check comes first because the loop indexes both vectors by the length of the first.
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_EQ(got.size(), want.size());
    // EXPECT_DOUBLE_EQ allows four units in the last place, which covers the rounding of a scaled
    // suffix.
    for (size_t k = 0; k < got.size(); ++k) EXPECT_DOUBLE_EQ(got[k], want[k]) << "at " << k;
}

// Returns the first element with exactly this name, case included. The reference points into the
// netlist, so the netlist must outlive it; the tests keep it in a local variable for that reason.
const Element& find_element(const Netlist& n, const std::string& name) {
    for (const Element& e : n.elements)
        if (e.name == name) return e;
    ADD_FAILURE() << "no element " << name;
    // Static, so that the returned reference stays valid after the call. A test that asks for a
    // missing name has already been marked as failed and goes on with an empty element instead of
    // a dangling one.
    static const Element none;
    return none;
}

// ---- numbers ----------------------------------------------------------------

TEST(ParseNumber, AcceptsDecimalsExponentsAndSuffixes) {
    // The suffix is matched without regard to case, so "1M" is milli like "1m", and mega has to be
    // written "meg". Letters behind the suffix are ignored as a unit: "10uF" is 10e-6 and
    // "2megohm" is 2e6. An exponent and a suffix multiply, so "1e3k" is 1000 times 1000, or 1e6.
    const struct {
        const char* token;
        double value;
    } cases[] = {
        {"0", 0.0},
        {"42", 42.0},
        {"-3", -3.0},
        {"+2.5", 2.5},
        {".5", 0.5},
        {"5.", 5.0},
        {"1e3", 1e3},
        {"1E-3", 1e-3},
        {"2.5e+2", 250.0},
        {"1f", 1e-15},
        {"1p", 1e-12},
        {"1n", 1e-9},
        {"1u", 1e-6},
        {"1m", 1e-3},
        {"1M", 1e-3},
        {"1k", 1e3},
        {"1K", 1e3},
        {"1meg", 1e6},
        {"1MEG", 1e6},
        {"1Meg", 1e6},
        {"1g", 1e9},
        {"1t", 1e12},
        {"10uF", 10e-6},
        {"5V", 5.0},
        {"1kohm", 1e3},
        {"2megohm", 2e6},
        {"3mA", 3e-3},
        {"1e3k", 1e6},
        {"-1.5e-3u", -1.5e-9},
        {"100Hz", 100.0},
        // mil is a thousandth of an inch, not milli; "1mA" stays milli.
        {"1mil", 25.4e-6},
        {"4MIL", 101.6e-6},
        {"10mils", 254e-6},
        {"1e-320", 1e-320},
    };
    for (const auto& c : cases) {
        const auto got = parse_number(c.token);
        // ASSERT rather than EXPECT, because the next check dereferences the optional.
        ASSERT_TRUE(got.has_value()) << c.token;
        // The tolerance is relative, one part in 1e12. For "0" it is zero, and for "1e-320" it
        // underflows to zero, so these two must match exactly.
        EXPECT_NEAR(*got, c.value, std::abs(c.value) * 1e-12) << c.token;
    }
}

TEST(ParseNumber, RejectsMalformedTokens) {
    // The last entries are well formed but out of range once the suffix is applied: "1e-320f"
    // would be 1e-335, below the smallest subnormal double, and "1e308meg" would be 1e314, above
    // the largest double. "1e-320" alone is accepted in the test above. "1k2" fails because a
    // digit follows the suffix, and "meg" because no digit comes before it.
    for (const char* token :
         {"",      "1..2", "abc",   "1e",  "1e+",    "--1",     "+-1",     ".",
          "-",     "e3",   "1.2.3", "1k2", "1_000",  "0x10",    "inf",     "nan",
          "1e999", "5 V",  "1,5",   "meg", "1e-400", "1e-320f", "1e308meg"})
        EXPECT_FALSE(parse_number(token).has_value()) << "'" << token << "'";
}

// A number out of the range of a double is not "malformed": the message says
// which way it went.
TEST(ParseNumber, NamesOverflowAndUnderflow) {
    // The range is judged on the scaled value: "1e308" fits a double, but "1e308meg" is reported
    // as an overflow. The sign stays in the quoted token and does not change the direction, so
    // "-1e+400" overflows too.
    const struct {
        const char* token;
        const char* starts;
    } cases[] = {
        {"1e999", "number '1e999' overflows"},
        {"-1e+400", "number '-1e+400' overflows"},
        {"1e308meg", "number '1e308meg' overflows"},
        {"1e-400", "number '1e-400' underflows"},
        {"-2e-330f", "number '-2e-330f' underflows"},
        {"1..2", "malformed number '1..2'"},
        {"k1", "malformed number 'k1'"},
    };
    // rfind with position 0 can match only at the start, which makes this a starts-with test.
    // Whatever the message adds after these words is left open.
    for (const auto& c : cases)
        EXPECT_EQ(number_fault(c.token).rfind(c.starts, 0), 0u) << number_fault(c.token);
}

// The same netlist with LF, CRLF or lone CR line endings reads the same.
TEST(Reader, LineEndingsLfCrlfAndCr) {
    const std::string lf = "* t\nR1 a 0 1k\nV1 a 0 PULSE(0 1\n+ 0 1u)\n.tran 1u 1m\n.end\n";
    for (const char* ending : {"\r\n", "\r"}) {
        std::string text;
        // Rebuilds the text one character at a time, putting the ending under test in place of
        // each newline.
        for (char c : lf) text += c == '\n' ? std::string(ending) : std::string(1, c);
        const Netlist n = parse_netlist(text, "e.cir");
        // The second character of the ending is a newline for CRLF and the terminating zero for a
        // lone CR, which picks the label in the failure message.
        ASSERT_EQ(n.elements.size(), 2u) << (ending[1] ? "CRLF" : "CR");
        EXPECT_EQ(n.title, "t");
        EXPECT_EQ(n.elements[1].loc.line, 3);
        expect_values(n.elements[1].waveform.args, {0, 1, 0, 1e-6});
        ASSERT_EQ(n.analyses.size(), 1u);
        EXPECT_EQ(n.analyses[0].loc.line, 5);
    }
}

// ---- errors -----------------------------------------------------------------

TEST(NetlistErrorText, NamesFileLineAndColumn) {
    EXPECT_STREQ(NetlistError({"a.cir", 3, 7}, "boom").what(), "a.cir:3:7: boom");
    EXPECT_STREQ(NetlistError({"a.cir", 3, 0}, "boom").what(), "a.cir:3: boom");
    EXPECT_STREQ(NetlistError({"a.cir", 0, 0}, "boom").what(), "a.cir: boom");
    try {
        parse_netlist("* t\n\nR1 a b 1..2\n", "deck.cir");
        FAIL() << "no error";
    } catch (const NetlistError& e) {
        EXPECT_STREQ(e.what(), "deck.cir:3:8: malformed number '1..2'");
        EXPECT_EQ(e.loc().file, "deck.cir");
        // message() is the bare text without the position, while what() carries both. The table of
        // bad inputs below compares the bare text and checks the position separately.
        EXPECT_EQ(e.message(), "malformed number '1..2'");
    }
}

// One refused input with the error it must give. Line and column count from 1, and the message is
// the bare text without file or position. The text is a plain C string and so ends at its first
// zero byte; inputs that hold such bytes are tested apart, with std::string.
struct BadCase {
    const char* text;
    int line;
    int column;
    const char* message;
};

const BadCase bad_cases[] = {
    // statements and elements
    {"* t\nZ1 a b 1\n", 2, 1,
     "Z1: SPICE's Z line is a MESFET, which amsim does not have; the element letters are R, C, L, "
     "D, V, I, B (a behavioural source), E, G, F, H (controlled sources), Q (a quantity source), S "
     "(a signal stimulus) and X (a model unit, Xname lib.unit port=net ..., or a subcircuit; amsim "
     "inspect --list shows the units)"},
    {"* t\n_1 a b 1\n", 2, 1,
     "unknown element '_1': the element letters are R, C, L, D, V, I, B (a behavioural source), "
     "E, G, F, H (controlled sources), Q (a quantity source), S (a signal stimulus) and X (a model "
     "unit, Xname lib.unit port=net ..., or a subcircuit; amsim inspect --list shows the units)"},
    {"* t\nM1 d g s b nmos\n", 2, 1,
     "M1: SPICE's M line is a MOSFET, which amsim does not have; the element letters are R, C, L, "
     "D, V, I, B (a behavioural source), E, G, F, H (controlled sources), Q (a quantity source), S "
     "(a signal stimulus) and X (a model unit, Xname lib.unit port=net ..., or a subcircuit; amsim "
     "inspect --list shows the units)"},
    {"* t\n(a b)\n", 2, 1, "unexpected '(' at the start of a statement"},
    {"+ R1 a b 1\n", 1, 1, "continuation line without a statement before it"},
    {"  ; only a comment\n+ R1 a b 1\n", 2, 1, "continuation line without a statement before it"},
    {"R1 a b 1\nR2 a b 1\nR1 b c 2\n", 3, 1,
     "duplicate element name 'R1' (first defined on line 1)"},
    {"V1 a 0 1 $ a comment\nV1 a 0 1\n", 2, 1,
     "duplicate element name 'V1' (first defined on line 1)"},
    {"R1 a b\n", 1, 1, "R1 needs two nets and a value"},
    {"R1 a b 1k 2\n", 1, 11, "unexpected '2' in R1"},
    {"R1 a ( 1\n", 1, 6, "bad net name '(' in R1"},
    {"R1 a b tru\n", 1, 8, "malformed number 'tru'"},
    {"R1 a b 1e\n", 1, 8, "malformed number '1e'"},
    {"R1 a b \"1k\"\n", 1, 8, "expected a number, got '\"1k\"'"},
    {"R1 a b\n* between\n\n+ 1..2\n", 4, 3, "malformed number '1..2'"},
    {"R1 a\n+ b 1 2\n", 2, 7, "unexpected '2' in R1"},
    // lexing
    {"R1 a b {x\n", 1, 8, "unterminated '{'"},
    {"R1 a b \"x\n", 1, 8, "unterminated string"},
    {"R1 a b 1}\n", 1, 9, "unmatched '}'"},
    // values and parameters
    {"R1 a b {vl}\n.param vll=1\n", 1, 9, "unknown parameter 'vl'"},
    {"R1 a b {2*x}\n", 1, 11, "unknown parameter 'x'"},
    {"R1 a b { }\n", 1, 8, "empty expression '{ }'"},
    {".param p=abc\nR1 a b {p}\n", 2, 8, "expected a number, got '{p}'"},
    {".param\n", 1, 1, ".param needs name=value"},
    {".param vll\n", 1, 8, ".param needs name=value, got 'vll'"},
    {".param a=1 b\n", 1, 12, ".param needs name=value, got 'b'"},
    {".param a=\n", 1, 9, "missing value after 'a=' in .param"},
    {".param 1x=3\n", 1, 8, "bad parameter name '1x'"},
    {".param a=1..2\n", 1, 10, "malformed number '1..2'"},
    {".param a={a}\n", 1, 8, "parameter cycle: a -> a"},
    {".param a=1\n.PARAM a=2\n", 2, 8, "duplicate parameter 'a' (first defined on line 1)"},
    // sources
    {"V1 a\n", 1, 1, "V1 needs two nets and a value or waveform"},
    {"V1 a 0 DC\n", 1, 8, "DC needs a value in V1"},
    {"V1 a 0 DC AC 1\n", 1, 8, "DC needs a value in V1"},
    {"V1 a 0 AC\n", 1, 8, "AC needs a magnitude in V1"},
    {"V1 a 0 AC 1 AC 2\n", 1, 13, "AC given twice in V1"},
    {"V1 a 0 DC 1 SIN(0 1 50)\n", 1, 13, "V1 has more than one value or waveform ('SIN')"},
    {"V1 a 0 1 2\n", 1, 10, "V1 has more than one value or waveform ('2')"},
    {"I1 a 0 = 1\n", 1, 8, "unexpected '=' in I1"},
    {"V1 a 0 SIN 0 1 50\n", 1, 8, "expected '(' after SIN in V1"},
    {"V1 a 0 SIN(0 1 50\n", 1, 11, "missing ')' in SIN(...)"},
    {"V1 a 0 pulse(0 1\n+ 1u 1n\n", 1, 13, "missing ')' in PULSE(...)"},
    {"V1 a 0 SIN(0 1)\n", 1, 8, "SIN needs 3 to 6 arguments, got 2"},
    {"V1 a 0 SIN(0 1 2 3 4 5 6)\n", 1, 8, "SIN needs 3 to 6 arguments, got 7"},
    {"V1 a 0 SIN()\n", 1, 8, "SIN needs 3 to 6 arguments, got 0"},
    {"V1 a 0 PULSE(0)\n", 1, 8, "PULSE needs 2 to 7 arguments, got 1"},
    {"V1 a 0 PULSE(0 1 2 3 4 5 6 7)\n", 1, 8, "PULSE needs 2 to 7 arguments, got 8"},
    {"V1 a 0 PWL(0 1 1m)\n", 1, 8, "PWL needs time-value pairs, got 3 arguments"},
    {"V1 a 0 PWL()\n", 1, 8, "PWL needs time-value pairs, got 0 arguments"},
    {"V1 a 0 EXP(0)\n", 1, 8, "EXP needs 2 to 6 arguments, got 1"},
    {"V1 a 0 exp(0 1 2 3 4 5 6)\n", 1, 8, "EXP needs 2 to 6 arguments, got 7"},
    {"V1 a 0 SFFM(0)\n", 1, 8, "SFFM needs 2 to 7 arguments, got 1"},
    {"V1 a 0 EXP(0 1) 2\n", 1, 17, "V1 has more than one value or waveform ('2')"},
    {"V1 a 0 PWL(0 1 2m 0 1m 1)\n", 1, 21, "PWL time '1m' is before the previous time '2m'"},
    {"V1 a 0 SIN(0,,1 50)\n", 1, 14, "unexpected ',' in SIN(...)"},
    {"V1 a 0 SIN(,0 1 50)\n", 1, 12, "unexpected ',' in SIN(...)"},
    {"V1 a 0 SIN(0 1 50,)\n", 1, 18, "unexpected ',' in SIN(...)"},
    {"V1 a 0 SIN(0 (1) 50)\n", 1, 14, "unexpected '(' in SIN(...)"},
    {"V1 a 0 SIN(0 x 50)\n", 1, 14, "malformed number 'x'"},
    {"V1 a 0 SIN(0 {vll*sqrt(2/3)} 50)\n", 1, 15, "unknown parameter 'vll'"},
    {"Q1\n", 1, 1, "Q1 needs a quantity name and a value or waveform"},
    {"Q1 1m\n", 1, 1, "Q1 needs a quantity name and a value or waveform"},
    {"Q1 {x} 1\n", 1, 4, "bad quantity name '{x}' in Q1"},
    // signals
    {"S1 g BOOL\n", 1, 1, "S1 needs a signal name, BOOL or REAL, and an initial value"},
    {"S1 g INT 0\n", 1, 6, "S1 type must be BOOL or REAL, got 'INT'"},
    {"S1 g BOOL maybe\n", 1, 11, "'maybe' in S1 is not a boolean (true, false, 1 or 0)"},
    {"S1 g BOOL 0 1m 2\n", 1, 16, "'2' in S1 is not a boolean (true, false, 1 or 0)"},
    {"S1 g BOOL 0 1m 1 1m 0\n", 1, 18, "event times must increase in S1: '1m' is not after '1m'"},
    {"S1 g REAL 0 -1 1\n", 1, 13, "event time '-1' in S1 is negative"},
    {"S1 g REAL 0 1m\n", 1, 13, "event time '1m' in S1 has no value"},
    // instances
    {"X1\n", 1, 1, "X1 needs lib.unit and its connections"},
    {"X1 rectifier a b\n", 1, 16, "unknown subcircuit 'b' (model units are written lib.unit)"},
    {"X1 a.b.c x\n", 1, 4, "expected lib.unit or a .model name after X1, got 'a.b.c'"},
    {"X1 .u x\n", 1, 4, "expected lib.unit or a .model name after X1, got '.u'"},
    {"X1 lib.u(equiv a b\n", 1, 9, "missing ')' after the architecture in X1"},
    {"X1 lib.u() a\n", 1, 9, "empty architecture in X1"},
    {"X1 lib.u(=) a\n", 1, 9, "expected an architecture name after '(' in X1"},
    {"X1 lib.u p=a b\n", 1, 14, "positional connection 'b' after named ones in X1"},
    {"X1 lib.u p=a p=b\n", 1, 14, "'p' given twice in X1"},
    {"X1 lib.u p=\n", 1, 11, "missing value after 'p=' in X1"},
    {"X1 lib.u a , b\n", 1, 12, "unexpected ',' in X1"},
    {"X1 lib.u vf={x*2}\n", 1, 14, "unknown parameter 'x'"},
    {"X1 lib.u vf={x}\n", 1, 14, "unknown parameter 'x'"},
    // dot-commands
    {".foo 1\n", 1, 1, "unknown dot-command '.foo'"},
    {".include no_such_file.cir\n", 1, 10,
     "cannot include 'no_such_file.cir': No such file or directory"},
    {".op 1\n", 1, 5, "unexpected '1' in .op"},
    {".lib stdparts\n", 1, 1, ".lib needs a library name and a folder"},
    {".lib a x y\n", 1, 10, "unexpected 'y' in .lib"},
    {".lib a x\n.lib a y\n", 2, 6, "duplicate library 'a' (first mapped on line 1)"},
    {".tran 1u\n", 1, 1, ".tran needs tstep and tstop"},
    {".tran 1u 1m ; tstart 0\n.TRAN x 1m\n", 2, 7, "malformed number 'x'"},
    {".tran 0 1m\n", 1, 7, ".tran tstep must be positive, got '0'"},
    {".tran 1u -1m\n", 1, 10, ".tran tstop must be positive, got '-1m'"},
    {".tran 1u 1m 2m\n", 1, 13, ".tran tstart must be at least 0 and below tstop, got '2m'"},
    {".tran 1u 1m 0 0\n", 1, 15, ".tran tmax must be positive, got '0'"},
    {".tran 1u 1m 0 1u 5\n", 1, 18, "unexpected '5' in .tran"},
    {".ac dec 10 1\n", 1, 1, ".ac needs dec, oct or lin, a point count, fstart and fstop"},
    {".ac log 10 1 1k\n", 1, 5, ".ac sweep must be dec, oct or lin, got 'log'"},
    {".ac dec 2.5 1 1k\n", 1, 9, ".ac point count must be a positive integer, got '2.5'"},
    {".ac dec 0 1 1k\n", 1, 9, ".ac point count must be a positive integer, got '0'"},
    {".ac dec 10 0 1k\n", 1, 12, ".ac fstart must be positive, got '0'"},
    {".ac lin 10 -1 1k\n", 1, 12, ".ac fstart must be at least 0, got '-1'"},
    {".ac dec 10 1k 1\n", 1, 15, ".ac fstop must not be below fstart, got '1'"},
    {".ac dec 10 1 1k 5\n", 1, 17, "unexpected '5' in .ac"},
    {".options\n", 1, 1, ".options needs name=value"},
    {".options reltol\n", 1, 10, ".options needs name=value, got 'reltol'"},
    {".option reltol=\n", 1, 15, "missing value after 'reltol=' in .option"},
    {".probe\n", 1, 1, ".probe needs at least one item"},
    {".probe v(a\n", 1, 9, "missing ')' in probe 'v(a'"},
    {".probe v(a,,b)\n", 1, 12, "unexpected ',' in .probe"},
    {".probe v(a,)\n", 1, 11, "unexpected ',' in .probe"},
    {".probe v({a})\n", 1, 10, "unexpected '{a}' in .probe"},
    {".probe x(a)\n", 1, 8, "unknown probe function 'x' in 'x(a)'"},
    {".probe v(a,b,c)\n", 1, 8, "probe 'v(a,b,c)' takes one or two nets"},
    {".probe i(R1, R2)\n", 1, 8, "probe 'i(R1,R2)' takes one name"},
    {".probe v()\n", 1, 8, "empty probe 'v()'"},
    {".probe a = b\n", 1, 10, "unexpected '=' in .probe"},
};

TEST(ReaderErrors, EachBadInputGivesItsMessageAndPlace) {
    for (const BadCase& c : bad_cases) {
        // Prints the input beside a failed check, as the loop alone would not tell which entry it
        // was.
        SCOPED_TRACE(c.text);
        try {
            parse_netlist(c.text, "bad.cir");
            // ADD_FAILURE records the failure and goes on, so one wrongly accepted input does not
            // hide the results of the entries after it. FAIL would leave the test here.
            ADD_FAILURE() << "accepted";
        } catch (const NetlistError& e) {
            EXPECT_EQ(e.message(), c.message);
            EXPECT_EQ(e.loc().line, c.line);
            EXPECT_EQ(e.loc().column, c.column);
            EXPECT_EQ(e.loc().file, "bad.cir");
        }
    }
}

TEST(ReaderErrors, EmptyAndBinaryTextAreRefusedAsAWhole) {
    const struct {
        // A std::string, because one text contains zero bytes. Its length of 11 is given by hand:
        // nine characters of "R1 a b 1" with its newline, then two zeros. The byte order mark
        // followed by a newline has no content left and counts as empty. The last text has no zero
        // byte and is still refused as binary.
        std::string text;
        const char* message;
    } cases[] = {
        {"", "empty netlist"},
        {" \n\t\r\n\n", "empty netlist"},
        {"\xef\xbb\xbf\n", "empty netlist"},
        {std::string("R1 a b 1\n\0\0", 11), "binary file, not a netlist"},
        {"\x01\x02\x03\x04\xff\xfe\x10\x11 R1 a b 1", "binary file, not a netlist"},
    };
    for (const auto& c : cases) {
        try {
            parse_netlist(c.text, "x.cir");
            ADD_FAILURE() << "accepted " << testing::PrintToString(c.text);
        } catch (const NetlistError& e) {
            EXPECT_EQ(e.message(), c.message);
            EXPECT_EQ(e.loc().line, 0);
            EXPECT_EQ(std::string(e.what()), std::string("x.cir: ") + c.message);
        }
    }
}

TEST(ReaderErrors, ARunawayTokenIsClippedInTheMessage) {
    const std::string huge(100000, 'x');
    // The long token appears once as a bad value and once as an element name, since the two reach
    // the message by different complaints: a malformed number and a missing value.
    for (const std::string& text : {"R1 a b " + huge + "\n", "R1" + huge + " a b\n"}) {
        try {
            parse_netlist(text, "long.cir");
            ADD_FAILURE() << "accepted";
        } catch (const NetlistError& e) {
            // If the token were quoted in full, the message would be over 100000 characters long.
            // On failure only its first 300 are printed.
            EXPECT_LT(e.message().size(), 200u) << e.message().substr(0, 300);
            // The dots right after the repeated letter show that the token was cut and not left
            // out.
            EXPECT_NE(e.message().find("xxx..."), std::string::npos) << e.message().substr(0, 300);
        }
    }
}

// ---- good netlists ----------------------------------------------------------

TEST(Reader, ReadsEveryElement) {
    const Netlist n = parse_netlist(R"(* every element
.param rv=2meg
R1 a b 1k
Rx2 b 0 {rv}
V1 a 0 DC 5 AC 1
V2 b 0 5V
V3 c 0 AC 2 45
V4 c 0 SIN(0 1 50)
V5 d 0 PULSE (0, 5, 1u, 1n, 1n, 10u, 20u)
V6 e 0 PWL( 0 0 1m 1 1m 2 )
V7 f 0 AC 1 SIN(0 1 50)
V8 g 0 Exp(0 5 1u 2u)
V9 h 0 SFFM(1, 2, 1k, 4, 50, 30, 60) AC 1
I1 a 0 1m
I2 a 0 sin(0 1m 1k 0 0 90) ac 1
Qc cval DC 1m
Qd dv PWL(0 0 1 1)
Sg gate BOOL false 1m true 2m 0
Sr ref REAL 0.5 1m 1.5
Xbr stdparts.rectifier_6pulse(equiv) a b c p=dcp vf=0.8 use_v0=false mode="fast"
)",
                                    "all.cir");
    EXPECT_EQ(n.title, "every element");
    EXPECT_EQ(n.file, "all.cir");
    // Two resistors, nine voltage sources, two current sources, two quantities, two signals and
    // one instance.
    ASSERT_EQ(n.elements.size(), 18u);

    const Element& r1 = find_element(n, "R1");
    EXPECT_EQ(r1.kind, Element::Kind::Resistor);
    EXPECT_EQ(r1.nets, (std::vector<std::string>{"a", "b"}));
    EXPECT_DOUBLE_EQ(r1.value, 1e3);
    EXPECT_EQ(r1.loc.line, 3);
    EXPECT_EQ(r1.loc.column, 1);
    // The parameter rv was written "2meg", so the suffix is applied before the value reaches the
    // resistor.
    EXPECT_DOUBLE_EQ(find_element(n, "Rx2").value, 2e6);

    const Waveform& v1 = find_element(n, "V1").waveform;
    EXPECT_EQ(find_element(n, "V1").kind, Element::Kind::VoltageSource);
    EXPECT_EQ(v1.kind, Waveform::Kind::DC);
    // A plain DC value is stored as a waveform with a single argument. The AC part lies in fields
    // of its own and does not add to the arguments.
    expect_values(v1.args, {5.0});
    EXPECT_TRUE(v1.has_ac);
    EXPECT_DOUBLE_EQ(v1.ac_magnitude, 1.0);
    EXPECT_DOUBLE_EQ(v1.ac_phase_deg, 0.0);

    const Waveform& v2 = find_element(n, "V2").waveform;
    // The "V" in "5V" is a unit and not a suffix, so the value stays 5.
    expect_values(v2.args, {5.0});
    EXPECT_FALSE(v2.has_ac);

    const Waveform& v3 = find_element(n, "V3").waveform;
    EXPECT_EQ(v3.kind, Waveform::Kind::DC);
    expect_values(v3.args, {0.0});  // AC alone: DC 0
    EXPECT_DOUBLE_EQ(v3.ac_magnitude, 2.0);
    EXPECT_DOUBLE_EQ(v3.ac_phase_deg, 45.0);

    const Waveform& v4 = find_element(n, "V4").waveform;
    EXPECT_EQ(v4.kind, Waveform::Kind::Sin);
    expect_values(v4.args, {0, 1, 50});

    const Waveform& v5 = find_element(n, "V5").waveform;
    EXPECT_EQ(v5.kind, Waveform::Kind::Pulse);
    // The blank before the parenthesis and the commas must not change the number of arguments. The
    // size is asserted first because the next checks index up to 6.
    ASSERT_EQ(v5.args.size(), 7u);
    EXPECT_DOUBLE_EQ(v5.args[1], 5.0);
    EXPECT_DOUBLE_EQ(v5.args[5], 10e-6);
    EXPECT_DOUBLE_EQ(v5.args[6], 20e-6);

    const Waveform& v6 = find_element(n, "V6").waveform;
    EXPECT_EQ(v6.kind, Waveform::Kind::Pwl);
    expect_values(v6.args, {0, 0, 1e-3, 1, 1e-3, 2});  // a step: equal times

    const Waveform& v8 = find_element(n, "V8").waveform;
    EXPECT_EQ(v8.kind, Waveform::Kind::Exp);
    expect_values(v8.args, {0, 5, 1e-6, 2e-6});
    const Waveform& v9 = find_element(n, "V9").waveform;
    EXPECT_EQ(v9.kind, Waveform::Kind::Sffm);
    expect_values(v9.args, {1, 2, 1e3, 4, 50, 30, 60});
    // Here AC follows the waveform, while in V7 it comes before it; both orders are accepted.
    EXPECT_TRUE(v9.has_ac);

    const Waveform& v7 = find_element(n, "V7").waveform;  // SIN is no AC phase
    EXPECT_EQ(v7.kind, Waveform::Kind::Sin);
    EXPECT_DOUBLE_EQ(v7.ac_phase_deg, 0.0);

    EXPECT_EQ(find_element(n, "I1").kind, Element::Kind::CurrentSource);
    expect_values(find_element(n, "I1").waveform.args, {1e-3});
    const Waveform& i2 = find_element(n, "I2").waveform;
    EXPECT_EQ(i2.kind, Waveform::Kind::Sin);
    EXPECT_EQ(i2.args.size(), 6u);
    // The sixth SIN argument is the phase in degrees. It is separate from the AC phase, which I2
    // does not give.
    EXPECT_DOUBLE_EQ(i2.args[5], 90.0);
    EXPECT_TRUE(i2.has_ac);

    const Element& qc = find_element(n, "Qc");
    EXPECT_EQ(qc.kind, Element::Kind::Quantity);
    // A quantity source has no pair of nets. Its one entry in nets is the name of the quantity
    // that it drives.
    EXPECT_EQ(qc.nets, std::vector<std::string>{"cval"});
    expect_values(qc.waveform.args, {1e-3});
    EXPECT_EQ(find_element(n, "Qd").waveform.kind, Waveform::Kind::Pwl);

    const Element& sg = find_element(n, "Sg");
    EXPECT_EQ(sg.kind, Element::Kind::Signal);
    EXPECT_EQ(sg.nets, std::vector<std::string>{"gate"});
    // BOOL values are stored as numbers, false as 0 and true as 1, so both signal types share the
    // same event list of time and value.
    EXPECT_FALSE(sg.signal_is_real);
    EXPECT_EQ(sg.signal_init, 0.0);
    // Comparing pairs with == is exact, with no allowance for rounding, unlike expect_values.
    EXPECT_EQ(sg.signal_events, (std::vector<std::pair<double, double>>{{1e-3, 1.0}, {2e-3, 0.0}}));
    const Element& sr = find_element(n, "Sr");
    EXPECT_TRUE(sr.signal_is_real);
    EXPECT_DOUBLE_EQ(sr.signal_init, 0.5);
    EXPECT_EQ(sr.signal_events, (std::vector<std::pair<double, double>>{{1e-3, 1.5}}));

    const Element& x = find_element(n, "Xbr");
    EXPECT_EQ(x.kind, Element::Kind::Instance);
    EXPECT_EQ(x.library, "stdparts");
    EXPECT_EQ(x.unit, "rectifier_6pulse");
    EXPECT_EQ(x.architecture, "equiv");
    // The four name=value pairs become generics. The positional a, b and c do not, since they have
    // no name to offer, so vf is at index 1 behind p.
    ASSERT_EQ(x.generics.size(), 4u);
    EXPECT_EQ(x.generics[1].name, "vf");
    EXPECT_EQ(x.generics[1].value.kind, Value::Kind::Number);
    EXPECT_DOUBLE_EQ(x.generics[1].value.number, 0.8);
    // A number keeps the text it was written as, next to its value.
    EXPECT_EQ(x.generics[1].value.text, "0.8");
    // The reader does not turn "false" into a boolean here. The word stays an identifier.
    EXPECT_EQ(x.generics[2].value.kind, Value::Kind::Identifier);
    EXPECT_EQ(x.generics[2].value.text, "false");
    EXPECT_EQ(x.generics[3].value.kind, Value::Kind::String);
    // A string value is stored without its quotes.
    EXPECT_EQ(x.generics[3].value.text, "fast");
    EXPECT_EQ(x.generics[3].value.loc.line, 20);
}

TEST(Reader, InstanceActualsByPositionAndByName) {
    const Netlist n = parse_netlist(
        ".param g=3\n"
        "X1 lib.unit a 0 out\n"
        "X2 lib.unit (behav) a b p=n1 k={g} r=g\n"
        "X3 lib.unit\n",
        "x.cir");
    ASSERT_EQ(n.elements.size(), 3u);
    const Element& x1 = n.elements[0];
    EXPECT_EQ(x1.architecture, "");
    ASSERT_EQ(x1.connections.size(), 3u);
    // An empty formal marks a connection made by position.
    for (const Connection& c : x1.connections) EXPECT_EQ(c.formal, "");
    EXPECT_EQ(x1.connections[1].actual, "0");
    // Each connection has its own place: "out" starts at column 17 of the X1 line.
    EXPECT_EQ(x1.connections[2].loc.column, 17);
    EXPECT_TRUE(x1.generics.empty());

    // Every pair is offered both as a connection and as a generic.
    const Element& x2 = n.elements[1];
    EXPECT_EQ(x2.architecture, "behav");
    // Two positional nets and three pairs make five connections, while only the pairs become
    // generics. The generic at index k therefore matches the connection at index k + 2.
    ASSERT_EQ(x2.connections.size(), 5u);
    EXPECT_EQ(x2.connections[0].formal, "");
    EXPECT_EQ(x2.connections[1].actual, "b");
    EXPECT_EQ(x2.connections[2].formal, "p");
    EXPECT_EQ(x2.connections[2].actual, "n1");
    EXPECT_EQ(x2.connections[3].formal, "k");
    // As a connection, "{g}" stays raw text; as a generic, the same item is evaluated to 3.
    EXPECT_EQ(x2.connections[3].actual, "{g}");
    ASSERT_EQ(x2.generics.size(), 3u);
    EXPECT_EQ(x2.generics[0].name, "p");
    EXPECT_EQ(x2.generics[0].value.kind, Value::Kind::Identifier);
    EXPECT_EQ(x2.generics[0].value.text, "n1");
    EXPECT_EQ(x2.generics[1].value.kind, Value::Kind::Number);
    EXPECT_DOUBLE_EQ(x2.generics[1].value.number, 3.0);
    EXPECT_EQ(x2.generics[1].value.text, "{g}");
    // A bare name that is a parameter is its value; the connection keeps the text.
    EXPECT_EQ(x2.generics[2].value.kind, Value::Kind::Number);
    EXPECT_DOUBLE_EQ(x2.generics[2].value.number, 3.0);
    EXPECT_EQ(x2.connections[4].actual, "g");

    // An instance without connections is read without an error.
    EXPECT_TRUE(n.elements[2].connections.empty());
}

TEST(Reader, ReadsEveryDotCommand) {
    // The file name given below is only text, but its folder is the base for the relative .lib
    // folders. The last line of the deck has unbalanced brackets and would be an error if anything
    // after .end were read.
    const Netlist n = parse_netlist(R"(* dot-commands
.lib stdparts ../build/models
.lib abs /opt/models
.lib spaced "my models"
.param vdd=3.3 name=fast quoted="a b"
.param twice={vdd}
.op
.tran 1u 10m
.tran 1u 10m 1m 2u
.ac dec 10 1 1meg
.ac OCT 5 10 1k
.ac lin 11 0 100
.options reltol=1e-4 method=gear vmax={vdd} label="run 1"
.probe v(a) v(a,b) V( a , b ) i(R1) q(x1.v) s(gate) out
+ v(c d)
.end
this line is not read: {{{ (
)",
                                    "/work/decks/sub/dots.cir");
    ASSERT_EQ(n.libraries.size(), 3u);
    EXPECT_EQ(n.libraries[0].name, "stdparts");
    // The relative folder is joined to /work/decks/sub, and ".." then removes "sub". The absolute
    // folder on the next .lib line is kept as it is, and the quoted one may contain a blank.
    EXPECT_EQ(n.libraries[0].directory, "/work/decks/build/models");
    EXPECT_EQ(n.libraries[0].loc.line, 2);
    EXPECT_EQ(n.libraries[1].directory, "/opt/models");
    EXPECT_EQ(n.libraries[2].directory, "/work/decks/sub/my models");

    // The order of the deck is kept, and a repeated .tran adds an analysis instead of replacing
    // the earlier one.
    ASSERT_EQ(n.analyses.size(), 6u);
    EXPECT_EQ(n.analyses[0].kind, Analysis::Kind::Op);
    EXPECT_EQ(n.analyses[0].loc.line, 7);
    EXPECT_EQ(n.analyses[1].kind, Analysis::Kind::Tran);
    // Only the arguments that were written are stored. The short .tran has two and the long one
    // four, so code that uses them must look at the size before it reads tstart or tmax.
    expect_values(n.analyses[1].args, {1e-6, 10e-3});
    expect_values(n.analyses[2].args, {1e-6, 10e-3, 1e-3, 2e-6});
    EXPECT_EQ(n.analyses[3].kind, Analysis::Kind::Ac);
    EXPECT_EQ(n.analyses[3].sweep, "dec");
    // The sweep type is held apart, so the arguments are point count, fstart and fstop. "OCT" is
    // stored in lower case.
    expect_values(n.analyses[3].args, {10, 1, 1e6});
    EXPECT_EQ(n.analyses[4].sweep, "oct");
    EXPECT_EQ(n.analyses[5].sweep, "lin");
    // A start frequency of 0 is allowed for lin; the table of bad inputs has it refused for dec.
    expect_values(n.analyses[5].args, {11, 0, 100});

    ASSERT_EQ(n.options.size(), 4u);
    EXPECT_EQ(n.options[0].first, "reltol");
    EXPECT_DOUBLE_EQ(n.options[0].second.number, 1e-4);
    // The word gear names no parameter, so it stays an identifier, while {vdd} in vmax was
    // replaced by 3.3.
    EXPECT_EQ(n.options[1].second.kind, Value::Kind::Identifier);
    EXPECT_EQ(n.options[1].second.text, "gear");
    EXPECT_DOUBLE_EQ(n.options[2].second.number, 3.3);
    EXPECT_EQ(n.options[3].second.kind, Value::Kind::String);
    EXPECT_EQ(n.options[3].second.text, "run 1");

    std::vector<std::string> probes;
    for (const Probe& p : n.probes) probes.push_back(p.text);
    // The text of a probe is put in one form: blanks go and a comma parts the nets, so "V( a , b
    // )" becomes "V(a,b)" and "v(c d)" becomes "v(c,d)". Upper and lower case stay as written.
    EXPECT_EQ(probes, (std::vector<std::string>{"v(a)", "v(a,b)", "V(a,b)", "i(R1)", "q(x1.v)",
                                                "s(gate)", "out", "v(c,d)"}));
    EXPECT_EQ(n.probes[7].loc.line, 15);
    EXPECT_EQ(n.probes[7].loc.column, 3);
}

TEST(Reader, LibFolderWithoutAFolderInTheFileName) {
    const Netlist n = parse_netlist(".lib a models\n", "deck.cir");
    ASSERT_EQ(n.libraries.size(), 1u);
    // With no folder in the file name there is nothing to put in front, so the result is "models"
    // and not an absolute path or "./models".
    EXPECT_EQ(n.libraries[0].directory, "models");
}

TEST(Reader, ParametersOfAnyKindAndTheirUse) {
    // Parameters are used here in braces and bare, as numbers and as words, and through other
    // parameters. The alias chain runs from alias to mode to "fast", and from again to r to 1k.
    const Netlist n = parse_netlist(
        ".param mode=fast r=1k v=5 on=1\n"
        ".param alias={mode} again=r\n"
        "R1 a b {r}\n"
        "R2 a b r\n"
        "R3 a b {again}\n"
        "R4 a b { 2k }\n"
        "V1 a 0 PULSE({v} 0 0 1n 1n 1u 2u) AC {v}\n"
        "S1 s BOOL 0 1m {on} 2m true\n"
        "X1 l.u m={alias} n=alias\n"
        "Xp l.u m=mode\n",
        "p.cir");
    EXPECT_DOUBLE_EQ(find_element(n, "R1").value, 1e3);
    // A bare word in the place of a value is looked up as a parameter, so "r" means the same as
    // "{r}".
    EXPECT_DOUBLE_EQ(find_element(n, "R2").value, 1e3);
    EXPECT_DOUBLE_EQ(find_element(n, "R3").value, 1e3);
    // A number in braces may have blanks around it and keeps its suffix.
    EXPECT_DOUBLE_EQ(find_element(n, "R4").value, 2e3);
    EXPECT_DOUBLE_EQ(find_element(n, "V1").waveform.args[0], 5.0);
    EXPECT_DOUBLE_EQ(find_element(n, "V1").waveform.ac_magnitude, 5.0);
    const Element& x = find_element(n, "X1");
    // The value took on both the kind and the text of the parameter behind it: an identifier
    // "fast", not the string "{alias}".
    EXPECT_EQ(x.generics[0].value.kind, Value::Kind::Identifier);
    EXPECT_EQ(x.generics[0].value.text, "fast");
    // The place is where the value is used, column 10 of the X1 line, and not where the parameter
    // was defined.
    EXPECT_EQ(x.generics[0].value.loc.column, 10);
    EXPECT_EQ(x.generics[1].value.text, "fast");
    EXPECT_EQ(find_element(n, "Xp").generics[0].value.text, "fast");
    // The parameter on has the value 1 and is accepted as true, just like the word itself.
    EXPECT_EQ(find_element(n, "S1").signal_events,
              (std::vector<std::pair<double, double>>{{1e-3, 1.0}, {2e-3, 1.0}}));
    // BOOL values must be 0 or 1, whatever they come from.
    try {
        parse_netlist(".param v=5\nS1 s BOOL 0 1m {v}\n", "p.cir");
        ADD_FAILURE() << "accepted";
    } catch (const NetlistError& e) {
        // The message quotes what was written, "{v}", and not the 5 that it stands for.
        EXPECT_EQ(e.message(), "'{v}' in S1 is not a boolean (true, false, 1 or 0)");
    }
}

TEST(Reader, LinesCommentsContinuationsAndCase) {
    // CRLF and LF endings are mixed in one text, behind a byte order mark. The comment on the
    // first r1 line holds an open brace and a quote, which would be lexing errors if comments were
    // not removed first. The statement for Vlong is spread over several lines, with a comment, a
    // blank line and an indented "+" in between.
    const Netlist n = parse_netlist(
        "\xef\xbb\xbf* title line  \r\n"
        "* a comment, not the title\r\n"
        "   * an indented comment\n"
        "\n"
        "r1 A B 1k ; a comment (with { and \" in it\n"
        "R1 a b 2k $ another\n"
        "Rd$x a b 3k\n"
        "v1 a 0 dc 1 Ac 2\n"
        "Vlong a\n"
        "* a comment inside the statement\n"
        "\n"
        "+ 0\n"
        "  + sin(0 1\n"
        "+ 50)\n"
        "xA L.U(Arch) P=N\n"
        ".OP\n"
        ".Tran 1u 1m\n"
        ".PROBE V(A)\n"
        ".End\n",
        "c.cir");
    // The byte order mark, the star and the blanks on either side are not part of the title.
    EXPECT_EQ(n.title, "title line");
    ASSERT_EQ(n.elements.size(), 6u);
    EXPECT_EQ(n.elements[0].name, "r1");
    EXPECT_EQ(n.elements[0].nets, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(n.elements[1].name, "R1");  // names keep their case: no clash with r1
    EXPECT_DOUBLE_EQ(n.elements[1].value, 2e3);
    EXPECT_EQ(n.elements[2].name, "Rd$x");  // '$' starts a comment only after a blank
    EXPECT_TRUE(n.elements[3].waveform.has_ac);
    const Element& vlong = n.elements[4];
    EXPECT_EQ(vlong.nets, (std::vector<std::string>{"A", "0"}));  // net a is A, its first spelling
    EXPECT_EQ(vlong.waveform.kind, Waveform::Kind::Sin);
    expect_values(vlong.waveform.args, {0, 1, 50});
    // A statement is placed at its first line, however many continuation lines follow.
    EXPECT_EQ(vlong.loc.line, 9);
    const Element& xa = n.elements[5];
    // Commands, waveform names and the like are matched in any case, but library, unit,
    // architecture and port names are handed on as written.
    EXPECT_EQ(xa.library, "L");
    EXPECT_EQ(xa.unit, "U");
    EXPECT_EQ(xa.architecture, "Arch");
    EXPECT_EQ(xa.connections[0].formal, "P");
    EXPECT_EQ(n.analyses.size(), 2u);
    ASSERT_EQ(n.probes.size(), 1u);
    EXPECT_EQ(n.probes[0].text, "V(A)");
}

TEST(Reader, FirstLineIsTheTitleOnlyWhenItIsAComment) {
    // A comment further down does not become the title once the first line is something else.
    const Netlist plain = parse_netlist("R1 a b 1\n* later\n", "t.cir");
    EXPECT_EQ(plain.title, "");
    EXPECT_EQ(plain.elements.size(), 1u);
    // A lone star is a title line with empty text. The text also ends without a newline, and its
    // last line must still be read.
    const Netlist bare = parse_netlist("*\nR1 a b 1", "t.cir");  // no final newline
    EXPECT_EQ(bare.title, "");
    EXPECT_EQ(bare.elements.size(), 1u);
    // A title alone is a valid netlist without elements, whereas text made only of blanks is
    // refused as empty.
    EXPECT_TRUE(parse_netlist("* only a title\n", "t.cir").elements.empty());
}

// A SPICE user's first line is a title in words: taken as one when it does
// not read as an element, while a first line that does stays an element.
TEST(Reader, FirstLineInWordsIsTheTitleAsInSpice) {
    struct Case {
        const char* first;
        const char* title;  // "" when the line is an element
        // Counts the R1 that the loop appends as well, so 1 means that the first line became the
        // title and 2 that it was read as an element.
        size_t elements;
    };
    // The name alone does not decide: "Rload a 0 5" reads as a full resistor and stays one,
    // whereas "RC low-pass" starts with the same letter but does not read as an element.
    const Case cases[] = {
        {"Half-wave rectifier, 50 Hz", "Half-wave rectifier, 50 Hz", 1},
        {"Buck converter {draft", "Buck converter {draft", 1},  // does not even lex
        {"RC low-pass", "RC low-pass", 1},
        {"Inverter test", "Inverter test", 1},
        {"R2 a 0 5", "", 2},
        {"Rload a 0 5", "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        const Netlist n = parse_netlist(std::string(c.first) + "\nR1 a 0 1\n.op\n", "t.cir");
        EXPECT_EQ(n.title, c.title);
        EXPECT_EQ(n.elements.size(), c.elements);
    }
    // A first line named as elements are (a letter and a number) is one,
    // faults and all; a fault below the first line is that fault too.
    EXPECT_THROW(parse_netlist("R2 a\nR1 a 0 1\n", "t.cir"), NetlistError);
    // A first line that reads well gives no cover to the second, so the incomplete R2 is reported.
    EXPECT_THROW(parse_netlist("R1 a 0 1\nR2 a\n", "t.cir"), NetlistError);
    // The name a title took is free for an element.
    EXPECT_EQ(parse_netlist("Rload test\nRload a 0 1\n", "t.cir").elements.size(), 1u);
}

// ---- the design example -----------------------------------------------------

TEST(Reader, BridgeExampleEvaluatesItsAmplitudes) {
    // The division in {vll*sqrt(2/3)} has to be a real one. Integer division would make 2/3 zero
    // and the amplitude 0 instead of about 326.6.
    const Netlist n = parse_netlist(bridge_netlist, "bridge.cir");
    for (const char* source : {"Va", "Vb", "Vc"}) {
        const Element& v = find_element(n, source);
        ASSERT_EQ(v.waveform.args.size(), 6u) << source;
        // The bound is absolute. Near 326.6 neighbouring doubles are about 5.7e-14 apart, so 1e-12
        // leaves room for some 17 of these steps.
        EXPECT_NEAR(v.waveform.args[1], 400 * std::sqrt(2.0 / 3.0), 1e-12) << source;
    }
}

TEST(Reader, BridgeExampleParsesWithAPlainAmplitude) {
    // The amplitude expression is replaced by a plain {vll} in all three sources, so this test
    // depends on parameter lookup but not on arithmetic.
    const Netlist n = parse_netlist(replace_all(bridge_netlist, "{vll*sqrt(2/3)}", "{vll}"),
                                    "examples/bridge.cir");
    EXPECT_EQ(n.title, "six-pulse diode bridge");
    ASSERT_EQ(n.libraries.size(), 1u);
    // The folder "../build/models" is taken from "examples", and the two cancel out. The result
    // stays relative because the file name is relative.
    EXPECT_EQ(n.libraries[0].directory, "build/models");
    ASSERT_EQ(n.elements.size(), 7u);
    const Element& vb = find_element(n, "Vb");
    EXPECT_EQ(vb.waveform.kind, Waveform::Kind::Sin);
    // The amplitude is the 400 of vll, and the sixth argument is the phase of -120 degrees.
    expect_values(vb.waveform.args, {0, 400, 50, 0, 0, -120});
    const Element& xbr = find_element(n, "Xbr");
    EXPECT_EQ(xbr.architecture, "equiv");
    // Six pairs were written and each counts as a connection, vf=0.8 included. Being last on the
    // line, vf is also the last generic.
    EXPECT_EQ(xbr.connections.size(), 6u);
    EXPECT_EQ(xbr.generics.back().name, "vf");
    EXPECT_DOUBLE_EQ(xbr.generics.back().value.number, 0.8);
    EXPECT_EQ(find_element(n, "Xcf").unit, "c");
    EXPECT_DOUBLE_EQ(find_element(n, "Rl").value, 20.0);
    expect_values(find_element(n, "Qc").waveform.args, {1e-3});
    ASSERT_EQ(n.analyses.size(), 1u);
    expect_values(n.analyses[0].args, {10e-6, 200e-3});
    ASSERT_EQ(n.probes.size(), 3u);
    EXPECT_EQ(n.probes[0].text, "v(dcp,dcm)");
    EXPECT_EQ(n.probes[2].text, "q(xbr.d1.i)");
}

// ---- robustness -------------------------------------------------------------

// Whatever the text, the reader returns or throws NetlistError; the sanitizer
// build turns any stray read into a failure here.
TEST(ReaderRobustness, TruncatedAndMutatedTextNeverEscapesNetlistError) {
    // Starts from a deck that reads without an error, so each damaged copy is close to valid and
    // gets deep into the reader before it fails.
    const std::string base = replace_all(bridge_netlist, "{vll*sqrt(2/3)}", "{vll}");
    // Passes when the text is read or refused with NetlistError. Another standard exception is
    // reported together with the text that caused it, so the case can be repeated.
    auto survives = [](const std::string& text) {
        try {
            parse_netlist(text, "fuzz.cir");
        } catch (const NetlistError&) {
        } catch (const std::exception& e) {
            ADD_FAILURE() << "unexpected exception " << e.what() << " for "
                          << testing::PrintToString(text);
        }
    };
    // Tries each prefix, from the empty text up to and including the whole deck, which cuts every
    // token and bracket at every point.
    for (size_t length = 0; length <= base.size(); ++length) survives(base.substr(0, length));
    // The fixed seed and plain remainders, instead of library distributions, give the same texts
    // on each run and platform, so a failure can be reproduced.
    std::mt19937 random(12345);
    // Mostly characters with a meaning in the syntax, plus a few letters and digits that can form
    // names, numbers and suffixes.
    const std::string alphabet = "(){}=,;$+*.\"\n \t0aX1emk";
    for (int round = 0; round < 3000; ++round) {
        std::string text = base;
        // One to six edits, each overwriting, inserting or deleting one character. At most six
        // characters can go, so the text never becomes empty and the remainder by its size below
        // is defined.
        const int edits = 1 + int(random() % 6);
        for (int k = 0; k < edits; ++k) {
            const size_t at = random() % text.size();
            switch (random() % 3) {
            case 0: text[at] = alphabet[random() % alphabet.size()]; break;
            case 1: text.insert(at, 1, alphabet[random() % alphabet.size()]); break;
            default: text.erase(at, 1); break;
            }
        }
        survives(text);
    }
}

TEST(ReaderRobustness, ReadsALargeNetlistAndStillFindsDuplicates) {
    std::string text = "* many resistors\n";
    const int count = 100000;
    for (int k = 0; k < count; ++k)
        text += "R" + std::to_string(k) + " n" + std::to_string(k) + " n" + std::to_string(k + 1) +
                " 1k\n";
    EXPECT_EQ(parse_netlist(text, "big.cir").elements.size(), size_t(count));
    text += "R77 a b 1\n";
    try {
        parse_netlist(text, "big.cir");
        FAIL() << "accepted";
    } catch (const NetlistError& e) {
        EXPECT_EQ(e.loc().line, count + 2);
        EXPECT_EQ(e.message(), "duplicate element name 'R77' (first defined on line 79)");
    }
}

// ---- files ------------------------------------------------------------------

class NetlistFiles : public testing::Test {
protected:
    // Runs before each test. The process id in the folder name keeps test programs that run at the
    // same time out of each other's files, and creating "decks" creates the folder above it too.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("netlist_reader_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_ / "decks");
    }
    void TearDown() override {
        std::error_code ignored;
        // The overload with an error code does not throw, so a failed clean-up cannot turn a
        // passed test into a failed one.
        std::filesystem::remove_all(dir_, ignored);
    }
    // Writes a file below the test folder and returns its full path. A subfolder in the name must
    // exist already, as "decks" does.
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = (dir_ / name).string();
        // Binary mode keeps line ends and zero bytes as given. The stream is a temporary that
        // closes at the end of this statement, so the content is on file before the path is used.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // The message of the error read_netlist_file gives, checked to be a whole-file one.
    std::string error_of(const std::string& path) {
        try {
            read_netlist_file(path);
        } catch (const NetlistError& e) {
            EXPECT_EQ(e.loc().line, 0);
            EXPECT_EQ(std::string(e.what()), path + ": " + e.message());
            return e.message();
        }
        // Reached when the file was accepted. The text matches none of the expected messages, so
        // the comparison in the test fails and shows what happened.
        return "no error";
    }
    std::filesystem::path dir_;
};

TEST_F(NetlistFiles, ReadsAFileAndAnchorsLibFoldersAtIt) {
    const std::string path =
        write("decks/deck.cir", "* from a file\n.lib parts ../models\nR1 a 0 1k\n.op\n");
    const Netlist n = read_netlist_file(path);
    EXPECT_EQ(n.title, "from a file");
    EXPECT_EQ(n.file, path);
    ASSERT_EQ(n.libraries.size(), 1u);
    // The folder is worked out from the place of the deck, not from the current directory: "decks"
    // and ".." cancel out. The test never creates "models", so reading the deck does not require
    // it to exist.
    EXPECT_EQ(n.libraries[0].directory, (dir_ / "models").string());
    // Each location holds the path as it was passed in, which is what error messages print.
    EXPECT_EQ(n.elements[0].loc.file, path);
}

TEST_F(NetlistFiles, ErrorsInAFileNameIt) {
    const std::string path = write("decks/bad.cir", "* bad\nR1 a 0 1..2\n");
    try {
        read_netlist_file(path);
        FAIL() << "accepted";
    } catch (const NetlistError& e) {
        // Unlike the refusals below, this fault lies inside the text, so the path is followed by
        // line and column.
        EXPECT_EQ(std::string(e.what()), path + ":2:8: malformed number '1..2'");
    }
}

TEST_F(NetlistFiles, RefusesWhatIsNotAReadableTextFile) {
    EXPECT_EQ(error_of((dir_ / "missing.cir").string()), "cannot read: No such file or directory");
    EXPECT_EQ(error_of((dir_ / "decks").string()), "cannot read: is a directory");
    EXPECT_EQ(error_of(write("empty.cir", "")), "empty netlist");
    EXPECT_EQ(error_of(write("blank.cir", "\n  \n\n")), "empty netlist");
    // The length of 13 is given by hand to include the zero byte at the end: four characters for
    // the title line, eight for R1 and the zero.
    EXPECT_EQ(error_of(write("nul.cir", std::string("* t\nR1 a 0 1\0", 13))),
              "binary file, not a netlist");
    std::string noise;
    // Gives bytes from 0x80 to 0xfe only. As 37 and 127 share no factor, all 127 values turn up,
    // and none is a zero or a control character, so the refusal cannot rest on finding a zero
    // byte.
    for (int k = 0; k < 4096; ++k) noise += char(0x80 + (k * 37) % 0x7f);
    EXPECT_EQ(error_of(write("noise.cir", noise)), "binary file, not a netlist");

    // A FIFO with no writer must neither block nor be read.
    const std::string fifo = (dir_ / "fifo.cir").string();
    // Asserted, because without the FIFO the next check would report a missing file instead.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(error_of(fifo), "cannot read: not a regular file");
}

TEST_F(NetlistFiles, RefusesAFileWithoutReadPermission) {
    // Permission bits do not stop root from reading, so the refusal could not be seen there.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
    const std::string path = write("locked.cir", "R1 a 0 1\n");
    // Taking away all permissions does not hinder the clean-up, since deleting a file depends on
    // the rights of its folder.
    std::filesystem::permissions(path, std::filesystem::perms::none);
    EXPECT_EQ(error_of(path), "cannot read: Permission denied");
}

}  // namespace
