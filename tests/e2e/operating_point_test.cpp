// Operating points the forced values of c and l leave singular, run as a
// user runs them. A node reached only through forced currents or open
// capacitors is held for the operating point alone, with one warning that
// names it, and the transient that follows matches the closed form; forced
// values that contradict each other are refused (tests/bad holds those).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "amsim_run.h"

namespace {

struct Traces {
    std::vector<std::string> names;
    std::vector<std::vector<double>> rows;
    double at(const std::string& name, size_t row) const {
        for (size_t k = 0; k < names.size(); ++k) {
            if (names[k] == name) return rows.at(row).at(k);
        }
        ADD_FAILURE() << "no trace " << name;
        return NAN;
    }
};

Traces read_csv(const std::string& path) {
    Traces t;
    const auto lines = amsim_run::lines_of(amsim_run::read_text(path));
    if (lines.empty()) return t;
    t.names = amsim_run::csv_fields(lines[0]);
    for (size_t i = 1; i < lines.size(); ++i) {
        std::vector<double> row;
        for (const auto& f : amsim_run::csv_fields(lines[i])) row.push_back(std::stod(f));
        t.rows.push_back(row);
    }
    return t;
}

struct CircuitRun {
    amsim_run::Outcome outcome;
    Traces traces;
};

// `before_tran` goes in front of the .tran line.
CircuitRun run_circuit(const std::string& name, const std::string& before_tran = "") {
    const std::string dir = amsim_run::fresh_folder("op_" + name);
    std::string text =
        amsim_run::read_text(std::string(AMS_SOURCE_DIR) + "/tests/circuits/" + name + ".cir");
    text.insert(text.find(".tran"), before_tran);
    std::ofstream(dir + "/" + name + ".cir") << text;
    CircuitRun r;
    r.outcome = amsim_run::run(name + ".cir --format csv --progress=off", dir);
    r.traces = read_csv(dir + "/" + name + ".csv");
    return r;
}

// The warnings among the lines on standard error.
std::vector<std::string> warnings(const std::string& err) {
    std::vector<std::string> out;
    for (const auto& line : amsim_run::lines_of(err)) {
        if (line.rfind("warning", 0) == 0) out.push_back(line);
    }
    return out;
}

TEST(HeldOperatingPoint, StarPointOfAnRlLoadFollowsTheClosedForm) {
    const CircuitRun r = run_circuit("star_rl");
    ASSERT_EQ(r.outcome.status, 0) << r.outcome.err;
    const auto w = warnings(r.outcome.err);
    ASSERT_EQ(w.size(), 1u) << r.outcome.err;
    EXPECT_NE(w[0].find("no DC path at the operating point to star "), std::string::npos) << w[0];
    EXPECT_NE(w[0].find("for the operating point alone"), std::string::npos) << w[0];
    // Each phase from zero current: i = Vm/|Z| (sin(wt + phase - phi) - sin(phase - phi)
    // e^(-t/tau)), R = 1 ohm, L = 10 mH; the balanced star stays at 0 V.
    const double pi = std::acos(-1.0), w0 = 2 * pi * 50, vm = 325, tau = 10e-3;
    const double z = std::hypot(1.0, w0 * 10e-3), phi = std::atan(w0 * 10e-3);
    const std::map<std::string, double> phases = {
        {"i(Ra)", 0.0}, {"i(Rb)", -2 * pi / 3}, {"i(Rc)", 2 * pi / 3}};
    ASSERT_GT(r.traces.rows.size(), 100u);
    for (size_t row = 0; row < r.traces.rows.size(); row += 37) {
        const double t = r.traces.rows[row][0];
        for (const auto& [name, phase] : phases) {
            const double expected =
                vm / z *
                (std::sin(w0 * t + phase - phi) - std::sin(phase - phi) * std::exp(-t / tau));
            EXPECT_NEAR(r.traces.at(name, row), expected, 0.01 * vm / z) << name << " at t=" << t;
        }
        EXPECT_NEAR(r.traces.at("v(star)", row), 0.0, 1e-6) << "t=" << t;
    }
    // An .op before the .tran holds the star point too, and the warning
    // still comes once.
    const CircuitRun both = run_circuit("star_rl", ".op\n");
    ASSERT_EQ(both.outcome.status, 0) << both.outcome.err;
    EXPECT_EQ(warnings(both.outcome.err).size(), 1u) << both.outcome.err;
    EXPECT_NE(both.outcome.out.find("  star                     0 V\n"), std::string::npos)
        << both.outcome.out;
}

TEST(HeldOperatingPoint, ConsistentForcedValuesRunAndSayWhatTheyHeld) {
    struct Case {
        const char* circuit;
        const char* warning;  // the one warning names this
        const char* trace;
        double time, expected, tolerance;
    } cases[] = {
        // The capacitive divider: 1 V over 1 uF and 3 uF gives 0.25 V at mid
        // after the step, from the 0 V the hold gave it.
        {"capacitive_divider", "to mid ", "v(mid)", 2e-3, 0.25, 1e-6},
        {"capacitive_divider", "to mid ", "v(mid)", 0.5e-3, 0.0, 1e-9},
        // Two forced capacitors in parallel: one takes the current, 2 ms.
        {"parallel_capacitors", "Xc2.i not fixed", "v(a)", 4e-3, 10 * (1 - std::exp(-2.0)), 0.02},
        {"parallel_capacitors", "Xc2.i not fixed", "v(a)", 10e-3, 10 * (1 - std::exp(-5.0)), 0.02},
        // Two nodes joined by a resistor between two forced inductors: found
        // by the factorization, not by the pattern. tau = 2 mH / 10 ohm.
        {"resistor_between_inductors", "to n1 ", "i(R1)", 1e-3, 1 - std::exp(-5.0), 1e-3},
        // A capacitor forced to its source's own voltage.
        {"capacitor_at_source_voltage", "Xc.i not fixed", "v(a)", 1e-3, 10.0, 1e-9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.circuit);
        const CircuitRun r = run_circuit(c.circuit);
        ASSERT_EQ(r.outcome.status, 0) << r.outcome.err;
        const auto w = warnings(r.outcome.err);
        ASSERT_EQ(w.size(), 1u) << r.outcome.err;
        EXPECT_NE(w[0].find(c.warning), std::string::npos) << w[0];
        // The last accepted point at or before the time.
        size_t row = 0;
        for (size_t k = 0; k < r.traces.rows.size(); ++k) {
            if (r.traces.rows[k][0] <= c.time * (1 + 1e-9)) row = k;
        }
        ASSERT_NEAR(r.traces.rows.at(row)[0], c.time, 0.05 * c.time);
        const double t = r.traces.rows[row][0];
        double expected = c.expected;
        if (std::string(c.circuit) == "parallel_capacitors")
            expected = 10 * (1 - std::exp(-t / 2e-3));
        EXPECT_NEAR(r.traces.at(c.trace, row), expected, c.tolerance) << "t=" << t;
    }
}

}  // namespace
