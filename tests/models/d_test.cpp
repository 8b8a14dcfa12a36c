// The diode d against its contract, both architectures: what elaboration asks
// of the kernel, the Jacobian pattern, the branch each point falls on (with
// the strict comparisons and NaN), the residuals and entries of each branch,
// the continuation of the exponential, the knee of equiv, the small-signal
// entries, and the declaration tables as the table walker reads them.
//
// Exact numbers come from the kernel's assembled system (the equation row
// belongs to the diode alone); the trace gives the order and count of calls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "models/callback_trace.h"
#include "models/model_library.h"
#include "models/table_checks.h"
#include "models/table_walker.h"
#include "simulator.h"

namespace {

using model_test::bits;
using model_test::callback_output;
using model_test::calls_of;
using model_test::run;
using sc::Simulator;

// Every ordered comparison with it is false, so a point holding it takes the branch of a failed
// test. It is also unequal to itself, which is why expected NaNs are checked with std::isnan and
// not with EXPECT_EQ.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double e50 = 5.184705528587072e21;  // exp(50), correctly rounded
// The knee for the default generics: 0.8 / (1 - 0.001 / 100000) = 0.8 / 0.99999999. It is compared
// bit for bit with the stored parameter and used as the exact switching point, so its last digits
// matter.
constexpr double default_knee = 0.8000000080000002;

// ---- the test circuit -------------------------------------------------------------

// The diode from a to b; a fed from 1 V through 100 ohm, b to ground through
// 100 ohm. The node values a callback sees are placed before the solution.
struct diode_circuit {
    Simulator sim;
    // Stays null if the circuit holds no X1 after the constructor; the tests assert on it before
    // they use the record.
    sc::Instance* diode = nullptr;

    // Builds the circuit only as far as elaboration. The caller places node values or changes
    // generics first and then calls finalize or run_op itself.
    diode_circuit(const std::string& architecture, const std::vector<sc::GenericSetting>& generics,
                  double source = 1.0) {
        // Switched on before anything is added, so the calls made while X1 is elaborated are in
        // the trace too. A test interested only in later calls clears it first.
        sim.trace.enabled = true;
        sim.add_voltage_source("V1", sim.net("n1"), sim.net("0"), source);
        sim.add_resistor("R1", sim.net("n1"), sim.net("a"), 100.0);
        sim.add_resistor("R2", sim.net("b"), sim.net("0"), 100.0);
        sim.add_instance("X1", "stdparts.d", architecture, {"a", "b"}, generics);
        diode = sim.circuit.find_instance("X1");
    }
    // Before finalize: the values every callback reads until a solution exists.
    void place(double a, double b, double i) {
        node("a")->value = a;
        node("b")->value = b;
        // X1.i is the diode's own current unknown, the node its elaboration creates under the name
        // "i". It can be placed like a net, independently of a and b, so a test can pair a voltage
        // with a current that no solution would give.
        node("X1.i")->value = i;
    }
    sc::Node* node(const std::string& name) { return sim.circuit.find_node(name); }
    analog_instance& record() { return diode->record; }
    // The state is a single 64-bit word holding the branch flag. evaluate writes the trial copy;
    // the accepted copy is the one update_conditions compares it with.
    uint64_t* trial() { return static_cast<uint64_t*>(record().state_trial); }
    uint64_t* accepted() { return static_cast<uint64_t*>(record().state_accepted); }
    // The parameter block is read as plain doubles whose order depends on the architecture: isat,
    // rr, vt for behav and rb, rr, vf, knee for equiv.
    const double* params() { return static_cast<const double*>(record().params); }
    // Valid only after finalize, because the diode asks for its equation node while the Jacobian
    // pattern is set up; before that, at(0) has no element to return.
    sc::Node* row() { return reinterpret_cast<sc::Node*>(diode->rows.at(0)); }

    // The equation row as the kernel assembles it: residual and (p, i, m).
    struct equation {
        double residual;
        double entry[3];
    };
    equation assembled() {
        // Both flags are needed, since the residual and the three matrix entries are read back
        // from the same load. The load also runs evaluate, so the trial flag is fresh when this
        // returns.
        sim.load_system(eval_residual | eval_jacobian);
        const int r = row()->index;
        return {sim.residual()[size_t(r)],
                {sim.matrix_entry(r, node("a")->index), sim.matrix_entry(r, node("X1.i")->index),
                 sim.matrix_entry(r, node("b")->index)}};
    }
};

// ---- elaboration ---------------------------------------------------------------------

struct architecture_case {
    const char* requested;
    // The architecture expected to be elaborated; it also selects the expected size of the
    // parameter block.
    const char* built;  // null: refused
};

// The refused names are one letter too long, one letter too short, and different only in case. A
// comparison by prefix or without regard to case would let one of them through.
const architecture_case architecture_cases[] = {
    {"", "behav"},       {"behav", "behav"}, {"equiv", "equiv"},
    {"behavx", nullptr}, {"equi", nullptr},  {"Equiv", nullptr},
};

// Calls the library's elaboration entry directly instead of going through add_instance, so that
// the return value, the port names and the exact list of kernel calls can all be checked.
TEST(DiodeElaboration, ArchitectureChoiceAndCreationCalls) {
    for (const architecture_case& c : architecture_cases) {
        SCOPED_TRACE(std::string("architecture \"") + c.requested + "\"");
        Simulator sim;
        sim.trace.enabled = true;
        sim.net("a");
        sim.net("b");
        sc::ModelLibrary& lib = sim.libraries.find_path("stdparts.d");
        Simulator::Activation on(sim);
        void* handles[2] = {sim.net("a"), sim.net("b")};
        const int32_t kinds[] = {port_terminal, port_terminal};
        const char* const* names = nullptr;
        const int32_t built = lib.elaborate()(nullptr, c.requested, handles, 2, kinds, &names, 0,
                                              nullptr, nullptr, nullptr);
        // The names are required for refused architectures as well: the entry hands out the port
        // list before it decides on the architecture. The list ends with a null pointer.
        ASSERT_NE(names, nullptr);
        EXPECT_STREQ(names[0], "p");
        EXPECT_STREQ(names[1], "m");
        EXPECT_EQ(names[2], nullptr);
        model_test::Lines calls;
        for (const sc::TraceRecord& r : sim.trace.records())
            calls.push_back(r.operation + "(" + r.arguments + ")");
        if (!c.built) {
            // A refusal returns 0 after a single report. No node and no instance record may be
            // created on that path, which the full comparison of the call list ensures.
            EXPECT_EQ(built, 0);
            EXPECT_EQ(calls, (model_test::Lines{"vhdl_report_assert(\"request for non-existent "
                                                "architecture\", \"d\", \"\", \"\", 0, 2, 0)"}));
            continue;
        }
        EXPECT_EQ(built, 1);
        // Bytes of parameters: three doubles make 24, four make 32. The extra one in equiv is the
        // knee, computed once at elaboration. In the call below, 3 is the length of the node table
        // and 8 the bytes of the one state word.
        const std::string params = std::strcmp(c.built, "behav") == 0 ? "24" : "32";
        EXPECT_EQ(calls, (model_test::Lines{
                             "vhdl_get_ground_cnode()",
                             "vhdl_new_node(null, \"i\", 1)",
                             "vhdl_new_analog_instance(3, " + params + ", 8, \"v\")",
                         }));
    }
}

// The first call passes one port too many; the second passes the right number with a different
// kind in first place. Both must be turned down before any output is written.
TEST(DiodeElaboration, EntryRefusesAnyOtherInterface) {
    Simulator sim;
    sc::ModelLibrary& lib = sim.libraries.find_path("stdparts.d");
    Simulator::Activation on(sim);
    void* handles[3] = {sim.net("a"), sim.net("b"), sim.net("c")};
    const int32_t two_terminals[] = {2, 2, 2}, quantity_first[] = {1, 2};
    const char* const* names = nullptr;
    EXPECT_EQ(lib.elaborate()(nullptr, "", handles, 3, two_terminals, &names, 0, nullptr, nullptr,
                              nullptr),
              0);
    EXPECT_EQ(lib.elaborate()(nullptr, "", handles, 2, quantity_first, &names, 0, nullptr, nullptr,
                              nullptr),
              0);
    // Still null, unlike after an unknown architecture, where the port names are already filled
    // in. This refusal also leaves no diagnostic, so the caller has only the return value to go
    // by.
    EXPECT_EQ(names, nullptr);
    EXPECT_TRUE(sim.diagnostics.all().empty());
}

TEST(DiodeElaboration, InstanceRecordNodeTableAndParameters) {
    // Every generic differs from its default, so a parameter that kept the default, or landed in
    // another's place, shows up in the comparison.
    const std::vector<sc::GenericSetting> generics = {
        {"isat", "2e-12"}, {"vt", "0.03"}, {"rr", "50000"}, {"vf", "0.7"}, {"rb", "0.002"}};
    // Same operations in the same order as the model, because the stored value is compared with
    // exact equality. Here rb / rr is 4e-8, so the knee lies about 2.8e-8 V above vf.
    const double knee = 0.7 / (1.0 - 0.002 / 50000.0);
    struct layout_case {
        const char* architecture;
        // Expected block in storage order. Each architecture stores only the generics its own
        // equations use, so isat and vt are absent from equiv, and vf and rb from behav.
        std::vector<double> params;
    } cases[] = {
        {"behav", {2e-12, 50000.0, 0.03}},
        {"equiv", {0.002, 50000.0, 0.7, knee}},
    };
    for (const layout_case& c : cases) {
        SCOPED_TRACE(c.architecture);
        diode_circuit t(c.architecture, generics);
        ASSERT_NE(t.diode, nullptr);
        const analog_instance& r = t.record();
        EXPECT_NE(r.setup_jacobian, nullptr);
        EXPECT_NE(r.evaluate, nullptr);
        EXPECT_NE(r.check_step, nullptr);
        EXPECT_NE(r.update_conditions, nullptr);
        EXPECT_NE(r.branch_value, nullptr);
        EXPECT_NE(r.branch_value_complex, nullptr);
        EXPECT_NE(r.evaluate_small_signal, nullptr);
        EXPECT_EQ(r.reserved_slot_6, nullptr);
        EXPECT_EQ(r.reserved_slot_9, nullptr);
        ASSERT_NE(r.descriptor, nullptr);
        EXPECT_STREQ(r.descriptor->name, "v");
        // The table runs current, minus terminal, plus terminal. That is neither the port order
        // nor the p, i, m order in which the equation row is listed, so an index from one must not
        // be used in another.
        const std::vector<std::string> table = {"X1.i", "b", "a"};
        ASSERT_EQ(t.diode->nodes.size(), table.size());
        for (size_t k = 0; k < table.size(); ++k) {
            EXPECT_EQ(reinterpret_cast<sc::Node*>(r.nodes[k])->name(), table[k]) << k;
        }
        ASSERT_EQ(t.diode->params.size(), c.params.size());
        for (size_t k = 0; k < c.params.size(); ++k) EXPECT_EQ(t.params()[k], c.params[k]) << k;
        EXPECT_EQ(t.diode->state_trial.size(), 1u);
        EXPECT_EQ(t.diode->state_accepted.size(), 1u);
    }
}

// vlimit = vf / (1 - rb / rr) in that order of operations; rr = rb is not
// checked and reaches the equations as an infinite knee, or NaN with vf = 0.
TEST(DiodeElaboration, KneeIsFormedAsWrittenAndUnchecked) {
    // With rr = rb = 0.001 the ratio is 1 and the divisor 0: 0.8 / 0 gives infinity and 0 / 0
    // gives NaN. The circuit must still be built in both cases.
    struct knee_case {
        std::vector<sc::GenericSetting> generics;
        double knee;
    } cases[] = {
        {{}, default_knee},
        {{{"rr", "0.001"}}, std::numeric_limits<double>::infinity()},
        {{{"rr", "0.001"}, {"vf", "0"}}, nan},
    };
    for (const knee_case& c : cases) {
        diode_circuit t("equiv", c.generics);
        ASSERT_NE(t.diode, nullptr);
        if (std::isnan(c.knee)) {
            EXPECT_TRUE(std::isnan(t.params()[3])) << t.params()[3];
        } else {
            // Bits are compared so that a result one rounding step away, as from a rearranged
            // formula, fails.
            EXPECT_EQ(bits(t.params()[3]), bits(c.knee)) << t.params()[3];
        }
    }
}

// ---- the Jacobian pattern ---------------------------------------------------------------

TEST(DiodePattern, DeclaredEntriesInOrder) {
    struct declared {
        std::string row, column;
        // A constant entry gets its value once, when it is declared, and evaluate does not fill it
        // again. A variable one is declared with 0.0 and filled on each evaluation that asks for
        // the Jacobian.
        bool constant;
        double value;
    };
    for (const char* architecture : {"behav", "equiv"}) {
        SCOPED_TRACE(architecture);
        const bool equiv = std::strcmp(architecture, "equiv") == 0;
        diode_circuit t(architecture, {});
        ASSERT_NE(t.diode, nullptr);
        // Drops the elaboration calls, leaving those of finalize for the order check at the end.
        t.sim.trace.clear();
        t.sim.finalize();
        ASSERT_EQ(t.diode->rows.size(), 1u);
        const std::string e = t.row()->name();
        // The current leaves row a with -1 and enters row b with +1, whatever the branch. In the
        // equation row, equiv has i with coefficient 1 on both segments, so that entry is
        // constant; in behav it is 1 or -rr, so it has to stay variable.
        const std::vector<declared> want = {
            {"a", "X1.i", true, -1.0}, {"b", "X1.i", true, 1.0},
            {e, "a", false, 0.0},      {e, "X1.i", equiv, equiv ? 1.0 : 0.0},
            {e, "b", false, 0.0},
        };
        ASSERT_EQ(t.diode->declared.size(), want.size());
        // These counts return in the evaluation tests: a Jacobian fill writes three entries for
        // behav and two for equiv.
        EXPECT_EQ(t.diode->n_variable, equiv ? 2u : 3u);
        for (size_t k = 0; k < want.size(); ++k) {
            SCOPED_TRACE("entry " + std::to_string(k + 1));
            EXPECT_EQ(t.diode->declared[k].row->name(), want[k].row);
            EXPECT_EQ(t.diode->declared[k].column->name(), want[k].column);
            EXPECT_EQ(t.diode->declared[k].constant, want[k].constant);
            EXPECT_EQ(t.diode->declared[k].value, want[k].value);
        }
        // The row is asked for after the terminal rows' entries, once.
        model_test::Lines calls;
        for (const std::string& call : calls_of(t.sim, "X1")) {
            // Keeps only the pattern calls. Five entries and one row request make six, and the
            // request in third place falls between the two terminal entries and the three of the
            // equation row.
            if (call.rfind("get_equation_node(", 0) == 0 ||
                call.rfind("vhdl_setup_jacobian_contribution(", 0) == 0) {
                calls.push_back(call);
            }
        }
        ASSERT_EQ(calls.size(), 6u);
        EXPECT_EQ(calls[2], "get_equation_node()");
    }
}

// ---- behav: the branch of each point ------------------------------------------------------

struct behav_case {
    const char* name;
    double v, i;
    // Expected branch, and so the expected flag word: 1 for the exponential law, 0 for the rr law.
    bool forward;
};

// Forward needs v > 0.0 and then i > 0.0, both strict; NaN fails either.
const behav_case behav_cases[] = {
    {"forward", 0.6, 1e-3, true},
    {"v at zero", 0.0, 1e-3, false},
    {"reverse", -2.0, 1e-3, false},
    {"forward bias, no current", 0.6, 0.0, false},
    {"forward bias, reverse current", 0.6, -1e-3, false},
    {"v not a number", nan, 1e-3, false},
    {"i not a number", 0.6, nan, false},
};

// The forward law's residual and entries by the plain formula.
struct law {
    double residual, entry[3];
};
// Holds only below the continuation, that is for v / vt under 50. With the defaults at v = 0.6 and
// i = 1e-3, v / vt is 17.14 and the exponential about 2.79e7, so the residual is 1e-3 - 2.79e-5 =
// 9.72e-4 and the entry of m about 7.96e-4.
law exponential_law(double v, double i, double isat, double vt) {
    const double e = std::exp(v / vt);
    return {i - isat * (e - 1.0), {-isat * e / vt, 1.0, isat * e / vt}};
}
// This equation balances volts, not amperes as the forward one does, so the i entry changes from 1
// to -rr between the branches. At v = -2 and i = 1e-3 with rr = 1e5 the residual is -2 - 100 =
// -102.
law resistor_law(double v, double i, double rr) { return {v - rr * i, {1.0, -rr, -1.0}}; }

void expect_law(const diode_circuit::equation& got, const law& want, double rel) {
    // An expected NaN is met only by a NaN, and a NaN against a number fails because the
    // comparison is false. The floor of 1e-300 leaves practically no tolerance when the expected
    // value is 0.
    const auto near = [rel](double a, double b) {
        if (std::isnan(b)) return std::isnan(a);
        return std::fabs(a - b) <= rel * std::max(std::fabs(b), 1e-300);
    };
    EXPECT_TRUE(near(got.residual, want.residual)) << got.residual << " vs " << want.residual;
    for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(near(got.entry[k], want.entry[k]))
            << "entry " << k << ": " << got.entry[k] << " vs " << want.entry[k];
    }
}

// Evaluation writes only 0 or 1 to the flag word, so a mark that survives proves the word was not
// written, and a mark that is gone proves it was.
constexpr uint64_t trial_mark = 0xa5a5, accepted_mark = 0x5a5a;

TEST(DiodeBehav, BranchResidualAndEntriesOfEachPoint) {
    for (const behav_case& c : behav_cases) {
        SCOPED_TRACE(c.name);
        diode_circuit t("behav", {});
        ASSERT_NE(t.diode, nullptr);
        t.place(c.v + 0.25, 0.25, c.i);  // v from a to b, neither at ground
        t.sim.finalize();
        *t.accepted() = accepted_mark;
        const diode_circuit::equation got = t.assembled();
        EXPECT_EQ(*t.trial(), c.forward ? 1u : 0u);
        EXPECT_EQ(*t.accepted(), accepted_mark);
        // Adding 0.25 and taking it off again can change the last bits of c.v. The expectation
        // repeats the subtraction of the two node values so that both sides start from the same
        // rounded voltage.
        const double v = (c.v + 0.25) - 0.25;
        expect_law(got,
                   c.forward ? exponential_law(v, c.i, 1e-12, 0.035) : resistor_law(v, c.i, 1e5),
                   1e-12);
    }
}

// The flags choose what is filled; the flag word is written on every call,
// and i is read for the test only once v > 0.0 holds.
TEST(DiodeBehav, EvalFlagsAndTheReadsOfTheForwardTest) {
    for (const behav_case& c : behav_cases) {
        for (int flags : {0, 1, 2, 3}) {
            SCOPED_TRACE(std::string(c.name) + ", eval_flags " + std::to_string(flags));
            diode_circuit t("behav", {});
            ASSERT_NE(t.diode, nullptr);
            t.place(c.v, 0.0, c.i);
            t.sim.finalize();
            *t.trial() = trial_mark;
            // Calls evaluate directly rather than through load_system, so the flags can be chosen
            // freely and the output holds only what the diode itself sends.
            const callback_output out =
                run(t.sim, [&] { t.record().evaluate(&t.record(), flags); });
            EXPECT_EQ(*t.trial(), c.forward ? 1u : 0u);
            const bool residual = flags & eval_residual;
            // One read at most, even when both the forward test and the residual need i. With v
            // NaN the comparison is false, so i is then read for the residual alone.
            const size_t i_reads = residual || c.v > 0.0 ? 1u : 0u;
            EXPECT_EQ(out.count("vhdl_get_analog_node_value(X1.i)"), i_reads);
            EXPECT_EQ(out.count("vhdl_get_analog_node_value(a)"), 1u);
            EXPECT_EQ(out.count("vhdl_get_analog_node_value(b)"), 1u);
            if (residual) {
                ASSERT_EQ(out.residuals.size(), 3u);
                EXPECT_EQ(out.residuals[0].row, "a");
                EXPECT_EQ(out.residuals[1].row, "b");
                EXPECT_EQ(out.residuals[2].row, t.row()->name());
                // Equality never holds for NaN, so the values are compared only for a numeric i.
                // The row order above is checked in every case.
                if (!std::isnan(c.i)) {
                    EXPECT_EQ(out.residuals[0].value, -c.i);
                    EXPECT_EQ(out.residuals[1].value, c.i);
                }
            } else {
                EXPECT_TRUE(out.residuals.empty());
            }
            // Only the three variable entries of the equation row; the two constant ones of the
            // terminal rows are not sent again.
            EXPECT_EQ(out.entries.size(), flags & eval_jacobian ? 3u : 0u);
        }
    }
}

// ---- behav: the limited exponential ------------------------------------------------------

// vt = 0.5 makes x = 2 v exactly, so x = 50 is reached at v = 25.
TEST(DiodeBehav, ContinuationStartsExactlyAtFifty) {
    // A positive current satisfies the second half of the forward test, so every case reaches the
    // exponential and only x decides what follows.
    const double isat = 1e-12, i = 2.0;
    struct continuation_case {
        const char* name;
        double v;
        bool continued;
    } cases[] = {
        {"x = 50", 25.0, true},
        {"x just below 50", std::nextafter(25.0, 0.0), false},
        {"x = 60", 30.0, true},
    };
    for (const continuation_case& c : cases) {
        SCOPED_TRACE(c.name);
        diode_circuit t("behav", {{"vt", "0.5"}});
        ASSERT_NE(t.diode, nullptr);
        t.place(c.v, 0.0, i);
        t.sim.finalize();
        const diode_circuit::equation got = t.assembled();
        ASSERT_EQ(*t.trial(), 1u);
        // Doubling is exact in binary, so the value just below 25 stays just below 50 and the
        // switch is tested at its last possible step.
        const double x = c.v * 2.0;
        // The continuation is the tangent at 50: e50 * (x - 49). At x = 60 that is 11 * e50, about
        // 5.7e22, while the slope stays at e50.
        const double e = c.continued ? e50 * (x - 50.0 + 1.0) : std::exp(x);
        const double d = c.continued ? e50 : std::exp(x);
        EXPECT_DOUBLE_EQ(got.residual, i - isat * (e - 1.0));
        // The factor 2 is 1 / vt, from differentiating by v instead of x. The entry of b has the
        // opposite sign because v = a - b.
        EXPECT_DOUBLE_EQ(got.entry[0], -isat * d * 2.0);
        EXPECT_EQ(got.entry[1], 1.0);
        EXPECT_DOUBLE_EQ(got.entry[2], isat * d * 2.0);
    }
    // At 50 the tangent gives exp(50) itself: value and slope meet the exponential.
    EXPECT_DOUBLE_EQ(std::exp(50.0), e50);
    // The step below 50 is about 7.1e-15, and exp changes by the same relative amount, which lies
    // within the 1e-14 allowed.
    EXPECT_NEAR(std::exp(std::nextafter(50.0, 0.0)), e50, e50 * 1e-14);
}

TEST(DiodeBehav, FarForwardStaysFiniteAndLinear) {
    // v = 3.5 V with the default vt: x close to 100, where exp would give 2.7e43.
    diode_circuit t("behav", {});
    ASSERT_NE(t.diode, nullptr);
    t.place(3.5, 0.0, 1.0);
    t.sim.finalize();
    const diode_circuit::equation got = t.assembled();
    ASSERT_EQ(*t.trial(), 1u);
    // Multiplies by the reciprocal instead of dividing by vt; the two can differ in the last bit,
    // and the comparisons below allow only a few such steps.
    const double inv_vt = 1.0 / 0.035, x = 3.5 * inv_vt;
    EXPECT_NEAR(x, 100.0, 1e-12);
    EXPECT_DOUBLE_EQ(got.residual, 1.0 - 1e-12 * (e50 * (x - 49.0) - 1.0));
    EXPECT_DOUBLE_EQ(got.entry[0], -1e-12 * e50 * inv_vt);
    EXPECT_DOUBLE_EQ(got.entry[2], 1e-12 * e50 * inv_vt);
    // Far below exp(100): the continuation, not an overflowing exponential.
    EXPECT_LT(std::fabs(got.residual), 1e-12 * std::exp(60.0));
}

// ---- equiv ------------------------------------------------------------------------------

struct equiv_case {
    const char* name;
    double v;
    // Also the expected flag. Note the sense: in equiv 1 means the high-resistance side, whereas
    // in behav 1 means conducting.
    bool below;  // the rr segment
};

// below = vlimit > v, strict: the knee itself is on the rb segment.
const equiv_case equiv_cases[] = {
    {"well below", 0.5, true},
    {"reverse", -5.0, true},
    {"just below the knee", std::nextafter(default_knee, 0.0), true},
    {"at the knee", default_knee, false},
    {"above", 1.0, false},
    {"not a number", nan, false},
};

// At v = 1.0 the residual is 0.125 - 1000 * 0.2 = -199.875; at v = 0.5 it is 0.125 - 0.5e-5 =
// 0.124995.
TEST(DiodeEquiv, SegmentResidualAndEntriesOfEachPoint) {
    const double i = 0.125;
    for (const equiv_case& c : equiv_cases) {
        SCOPED_TRACE(c.name);
        diode_circuit t("equiv", {});
        ASSERT_NE(t.diode, nullptr);
        t.place(c.v, 0.0, i);
        t.sim.finalize();
        *t.accepted() = accepted_mark;
        const diode_circuit::equation got = t.assembled();
        EXPECT_EQ(*t.trial(), c.below ? 1u : 0u);
        EXPECT_EQ(*t.accepted(), accepted_mark);
        // The conductance is formed first and then multiplied, as the exact comparison of the
        // residual requires; dividing by the resistance could round differently.
        const double g = c.below ? 1.0 / 1e5 : 1.0 / 1e-3;
        // The rb segment is measured from vf = 0.8, not from the knee. A line through the knee
        // itself would start at zero current there and leave a jump between the segments.
        const double residual = c.below ? i - g * c.v : i - g * (c.v - 0.8);
        if (std::isnan(c.v)) {
            EXPECT_TRUE(std::isnan(got.residual));
        } else {
            EXPECT_EQ(got.residual, residual);
        }
        // The slopes depend on the segment only, so they stay finite and exact even for a NaN
        // voltage, where the residual is NaN.
        EXPECT_EQ(got.entry[0], -g);
        EXPECT_EQ(got.entry[1], 1.0);
        EXPECT_EQ(got.entry[2], g);
    }
}

// The two segments meet at the knee: about 8.0e-6 A on either side of it,
// equal within the rounding of v - vf, which rb then scales up.
TEST(DiodeEquiv, BothSegmentsAgreeAtTheKnee) {
    // The knee is where v / rr = (v - vf) / rb, which solves to v = vf / (1 - rb / rr). With the
    // defaults, 0.800000008 / 1e5 and 8e-9 / 1e-3 both give 8e-6 A.
    double current[2];
    const double points[2] = {std::nextafter(default_knee, 0.0), default_knee};
    for (int k = 0; k < 2; ++k) {
        diode_circuit t("equiv", {});
        ASSERT_NE(t.diode, nullptr);
        t.place(points[k], 0.0, 0.0);
        t.sim.finalize();
        current[k] = -t.assembled().residual;  // i == f(v), residual i - f(v) at i = 0
        EXPECT_EQ(*t.trial(), k == 0 ? 1u : 0u);
    }
    EXPECT_NEAR(current[0], 8.0e-6, 1e-12);
    EXPECT_NEAR(current[1], 8.0e-6, 1e-12);
    // Two rounding steps of a value near 0.8, multiplied by 1 / rb = 1000: about 2.3e-13 A. A
    // smaller allowance would reject differences that the subtraction v - vf can produce by
    // itself.
    const double rounding =
        2.0 * (1.0 / 1e-3) * std::nextafter(0.8, 1.0) - 2.0 * (1.0 / 1e-3) * 0.8;
    EXPECT_NEAR(current[0], current[1], rounding);
}

TEST(DiodeEquiv, EvalFlagsChooseWhatIsFilled) {
    for (int flags : {0, 1, 2, 3}) {
        SCOPED_TRACE("eval_flags " + std::to_string(flags));
        diode_circuit t("equiv", {});
        ASSERT_NE(t.diode, nullptr);
        // 1.0 V is above the knee, so the flag must become 0 for every choice of flags, including
        // the one that asks for neither output.
        t.place(1.0, 0.0, 0.5);
        t.sim.finalize();
        *t.trial() = trial_mark;
        const callback_output out = run(t.sim, [&] { t.record().evaluate(&t.record(), flags); });
        EXPECT_EQ(*t.trial(), 0u);
        EXPECT_EQ(out.residuals.size(), flags & eval_residual ? 3u : 0u);
        EXPECT_EQ(out.entries.size(), flags & eval_jacobian ? 2u : 0u);
        // The current is needed only for the residuals.
        EXPECT_EQ(out.count("vhdl_get_analog_node_value(X1.i)"), flags & eval_residual ? 1u : 0u);
    }
}

// ---- conditions, steps, branch values ------------------------------------------------------

TEST(DiodeConditions, UpdateConditionsReportsAChangedFlagOnce) {
    struct condition_case {
        uint64_t trial, accepted;
        // One report if the two words differ, in either direction, and none if they agree; the
        // four cases cover all combinations of the flag.
        size_t reports;
    } cases[] = {{0, 0, 0}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}};
    for (const char* architecture : {"behav", "equiv"}) {
        diode_circuit t(architecture, {});
        ASSERT_NE(t.diode, nullptr);
        // One circuit serves all four cases because both words are set afresh each time. No
        // finalize is needed, as the callback works from the words alone.
        for (const condition_case& c : cases) {
            SCOPED_TRACE(std::string(architecture) + " trial " + std::to_string(c.trial) +
                         " accepted " + std::to_string(c.accepted));
            *t.trial() = c.trial;
            *t.accepted() = c.accepted;
            const callback_output out =
                run(t.sim, [&] { t.record().update_conditions(&t.record()); });
            // The total is checked as well as the named call, so a node read or any other kernel
            // call here would fail the test.
            EXPECT_EQ(out.calls.size(), c.reports);
            EXPECT_EQ(out.count("vhdl_set_analog_if_condition_changed()"), c.reports);
            // Reporting does not take over the new flag: the callback leaves both words as they
            // were and does not copy trial to accepted.
            EXPECT_EQ(*t.trial(), c.trial);
            EXPECT_EQ(*t.accepted(), c.accepted);
        }
    }
}

TEST(DiodeConditions, CheckStepAcceptsWithoutLookingAndBranchValueIsPMinusM) {
    for (const char* architecture : {"behav", "equiv"}) {
        SCOPED_TRACE(architecture);
        diode_circuit t(architecture, {});
        ASSERT_NE(t.diode, nullptr);
        t.place(0.75, 0.25, 0.0);
        *t.trial() = trial_mark;
        // An arbitrary start value that must survive: the step is accepted with verdict 1 and no
        // other step size is proposed.
        double proposal = 42.0;
        int32_t verdict = 0;
        const callback_output out = run(
            t.sim, [&] { verdict = t.record().check_step(&t.record(), 1e-6, 1e-12, &proposal); });
        EXPECT_EQ(verdict, 1);
        EXPECT_EQ(proposal, 42.0);
        EXPECT_TRUE(out.calls.empty());
        EXPECT_EQ(*t.trial(), trial_mark);

        double v = 0.0;
        const callback_output reads = run(t.sim, [&] { t.record().branch_value(&t.record(), &v); });
        // 0.75 - 0.25 is exact in binary, so plain equality is enough. Reversed operands would
        // give -0.5.
        EXPECT_EQ(v, 0.5);
        EXPECT_EQ(reads.calls, (model_test::Lines{"vhdl_get_analog_node_value(a)",
                                                  "vhdl_get_analog_node_value(b)"}));
        double z[2] = {9.0, 9.0};
        const callback_output complex_reads =
            run(t.sim, [&] { t.record().branch_value_complex(&t.record(), z); });
        EXPECT_EQ(complex_reads.calls,
                  (model_test::Lines{"vhdl_get_analog_node_value_complex(a)",
                                     "vhdl_get_analog_node_value_complex(b)"}));
    }
}

// ---- operating points and small-signal entries ------------------------------------------------

std::vector<std::pair<double, double>> complex_entries(const callback_output& out) {
    std::vector<std::pair<double, double>> entries;
    for (const std::string& call : out.only({"vhdl_update_jacobian_entry_complex"})) {
        // Takes the text between the parentheses: from "f(1, 0)", of length 7 with the parenthesis
        // at 1, four characters starting at 2 give "1, 0". The first two arguments are then the
        // real and the imaginary part.
        const std::string inside =
            call.substr(call.find('(') + 1, call.size() - call.find('(') - 2);
        const std::vector<std::string> parts = model_test::split_arguments(inside);
        entries.emplace_back(std::strtod(parts.at(0).c_str(), nullptr),
                             std::strtod(parts.at(1).c_str(), nullptr));
    }
    return entries;
}

// The branch is decided again from the operating point, whatever the state
// words say; the trace prints six digits, hence the relative 1e-5.
TEST(DiodeSmallSignal, EntriesOfTheBranchAtTheOperatingPoint) {
    struct small_case {
        const char* architecture;
        double source;
        // Selects the exponential in behav and the rb segment in equiv.
        bool conducting;
    } cases[] = {
        {"behav", 1.0, true},
        {"behav", -1.0, false},
        {"equiv", 2.0, true},
        {"equiv", 0.5, false},
    };
    for (const small_case& c : cases) {
        SCOPED_TRACE(std::string(c.architecture) + " at " + std::to_string(c.source) + " V");
        diode_circuit t(c.architecture, {}, c.source);
        ASSERT_NE(t.diode, nullptr);
        // A solved operating point is needed here, since the small-signal callback works from the
        // solution and not from placed values. For equiv at 2 V, i is about (2 - 0.8) / 200.001 =
        // 6.0 mA and v about 0.800006, just past the knee.
        const sc::OpResult op = t.sim.run_op();
        ASSERT_TRUE(op.converged) << op.failure;
        const double v = t.sim.value(t.node("a")) - t.sim.value(t.node("b"));
        const double i = t.sim.value(t.node("X1.i"));
        // The operating point itself: R1 + diode + R2 in series.
        EXPECT_NEAR(c.source - 200.0 * i, v, 1e-9);
        // The flag has opposite senses in the two architectures, so the contradicting word below
        // is !conducting for behav and conducting for equiv.
        const bool behav = std::strcmp(c.architecture, "behav") == 0;
        // The state words claim the other branch.
        const uint64_t other = behav ? !c.conducting : c.conducting;
        *t.trial() = *t.accepted() = other;

        const callback_output out =
            run(t.sim, [&] { t.record().evaluate_small_signal(&t.record()); });
        // The callback must not use the ordinary value read of the large-signal evaluation, nor
        // send residuals or real entries; its whole output is complex entries.
        EXPECT_EQ(out.count_operation("vhdl_get_analog_node_value"), 0u);
        EXPECT_TRUE(out.residuals.empty());
        EXPECT_TRUE(out.entries.empty());
        // The branch found here is used for the entries only and is not written back to the state.
        EXPECT_EQ(*t.trial(), other);
        std::vector<double> want;
        if (behav) {
            // The plain exponential suffices: at 1 V the diode settles near 0.735 V, so v / vt is
            // about 21, far from the continuation at 50.
            const law forward = exponential_law(v, i, 1e-12, 0.035);
            want = c.conducting ? std::vector<double>(forward.entry, forward.entry + 3)
                                : std::vector<double>{1.0, -1e5, -1.0};
        } else {
            const double g = c.conducting ? 1.0 / 1e-3 : 1.0 / 1e5;
            // Two entries, for p and m; the constant 1 for i is not sent again in this analysis
            // either.
            want = {-g, g};
        }
        const auto got = complex_entries(out);
        ASSERT_EQ(got.size(), want.size());
        for (size_t k = 0; k < want.size(); ++k) {
            EXPECT_NEAR(got[k].first, want[k], 1e-5 * std::fabs(want[k])) << k;
            // Neither law depends on a time derivative, so every entry is purely real.
            EXPECT_EQ(got[k].second, 0.0) << k;
        }
    }
}

// ---- declaration tables ----------------------------------------------------------------------

using model_test::join;

TEST(DiodeTables, WalkFindsNoFaultAndNumbersAreOddAndUnique) {
    model_test::model_library library(model_test::model_path("d"));
    ASSERT_TRUE(library.ok()) << library.error;
    const model_test::table_walk walk = model_test::walk_library(library);
    EXPECT_TRUE(walk.faults.empty()) << join(walk.faults);
    // Run on the complete walk, since uniqueness of the numbers can only be judged over all
    // declarations together.
    model_test::expect_sound_declaration_numbers(walk);
    // p, m, five generics, two architectures of three, electrical_ref
    EXPECT_EQ(walk.symbols.size(), 2u + 5u + 6u + 1u);
    const std::vector<std::string> names = walk.type_names();
    const std::set<std::string> types(names.begin(), names.end());
    for (const char* t : {"voltage", "current", "resistance", "electrical", "real"}) {
        EXPECT_EQ(types.count(t), 1u) << t;
    }
    EXPECT_EQ(types.count("boolean"), 0u) << "no boolean is declared";
    // The set drops repeated names, so equal sizes mean that each type name occurs in one record
    // only.
    EXPECT_EQ(names.size(), types.size()) << "two type records of one name";
}

TEST(DiodeTables, InterfaceArchitecturesAndDeclarationOrder) {
    model_test::model_library library(model_test::model_path("d"));
    ASSERT_TRUE(library.ok()) << library.error;
    const ams::decl_summary s = library.summary();
    ASSERT_EQ(s.interface_count, 7u);
    // Positions in this list are used as indexes further down: 4 is rr, 5 is vf, 6 is rb, and the
    // generics start at 2.
    const char* interface[] = {"p", "m", "isat", "vt", "rr", "vf", "rb"};
    for (int k = 0; k < 7; ++k) EXPECT_STREQ(s.interface_symbols[k]->name, interface[k]) << k;
    ASSERT_NE(s.unit, nullptr);
    EXPECT_STREQ(s.unit->name, "d");
    EXPECT_EQ(s.unit->interface->port_count, 2u);
    EXPECT_EQ(s.unit->interface->generic_count, 5u);
    ASSERT_EQ(s.unit->architecture_count, 2u);
    const char* architectures[] = {"behav", "equiv"};
    const char* constants[] = {"explimit", "vlimit"};
    for (int a = 0; a < 2; ++a) {
        SCOPED_TRACE(architectures[a]);
        EXPECT_STREQ(s.architectures[a]->name, architectures[a]);
        // Both architectures have the same shape: one constant, then the across quantity v, then
        // the through quantity i. Only the constant's name differs.
        const ams::decl_block& block = *s.architectures[a]->block;
        ASSERT_EQ(block.count, 3u);
        EXPECT_STREQ(block.declarations[0]->name, constants[a]);
        EXPECT_EQ(block.declarations[0]->kind, ams::object_constant);
        EXPECT_STREQ(block.declarations[1]->name, "v");
        EXPECT_EQ(block.declarations[1]->quantity->kind, ams::quantity_across);
        EXPECT_STREQ(block.declarations[2]->name, "i");
        EXPECT_EQ(block.declarations[2]->quantity->kind, ams::quantity_through);
    }
    // The default of vlimit is vf / (1.0 - rb / rr).
    const ams::decl_expr* vlimit = s.architectures[1]->block->declarations[0]->default_value;
    ASSERT_NE(vlimit, nullptr);
    EXPECT_EQ(vlimit->count_kind.hi, ams::expr_divide);
    const auto* top = static_cast<const ams::decl_operand_pair*>(vlimit->operands);
    // The leaf must refer to the very symbol record of the interface, not to another record of the
    // same name, hence the pointer comparison.
    EXPECT_EQ(top->left->value.pointer, s.interface_symbols[5]);
    EXPECT_EQ(top->right->count_kind.hi, ams::expr_subtract);
    // The tree is followed down its right side: vf over a difference, 1.0 minus a ratio, rb
    // against rr. The grouping matters because the knee is expected to the last bit.
    const auto* difference = static_cast<const ams::decl_operand_pair*>(top->right->operands);
    EXPECT_EQ(difference->left->value.real, 1.0);
    const auto* ratio = static_cast<const ams::decl_operand_pair*>(difference->right->operands);
    EXPECT_EQ(ratio->left->value.pointer, s.interface_symbols[6]);
    EXPECT_EQ(ratio->right->value.pointer, s.interface_symbols[4]);

    // Starts at a value no list can have, so a call that leaves the count unset fails the
    // assertion.
    int32_t count = -1;
    const ams::decl_order_entry* order = library.get_symbols_in_decl_order(&count);
    ASSERT_EQ(count, 6);
    // Six entries against seven interface symbols: m has none of its own in this list, so its
    // positions do not match those of interface_symbols.
    const char* expected[] = {"p", "isat", "vt", "rr", "vf", "rb"};
    for (int k = 0; k < 6; ++k) EXPECT_STREQ(order[k].symbol->name, expected[k]) << k;
    // What the kernel reads from them.
    Simulator sim;
    const sc::UnitInterface& iface = sim.libraries.find_path("stdparts.d").interface();
    ASSERT_EQ(iface.generics.size(), 5u);
    const double defaults[] = {1.0e-12, 0.035, 100000.0, 0.8, 0.001};
    for (int k = 0; k < 5; ++k) {
        // The offset of 2 skips the ports p and m, which the kernel does not list among the
        // generics.
        EXPECT_EQ(iface.generics[size_t(k)].name, interface[k + 2]);
        EXPECT_EQ(iface.generics[size_t(k)].value_type, sc::ValueType::Real);
        // Read from the declaration tables as a literal and compared exactly. The default knee and
        // the expected laws above rest on these five values, so a changed default has to be
        // carried into them too.
        EXPECT_EQ(s.interface_symbols[k + 2]->default_value->operand->value.real, defaults[k]);
    }
}

}  // namespace
