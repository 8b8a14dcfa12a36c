// The control examples as a user runs them: a PI-regulated buck converter and
// a three-phase inverter whose currents are controlled in the rotating frame,
// against what their integral actions guarantee.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "amsim_run.h"

namespace {

// Runs an example, with `more` lines before its .end, and returns its
// measurements by name.
std::map<std::string, double> measured(const std::string& example, const std::string& more,
                                       const std::string& dir) {
    std::string text = amsim_run::read_text(std::string(AMS_SOURCE_DIR) + "/examples/" + example);
    text.insert(text.rfind(".end"), more);
    std::ofstream(dir + "/" + example) << text;
    const auto r = amsim_run::run(example + " -q --format csv", dir, 120);
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, double> values;
    const std::string base = example.substr(0, example.size() - 4);
    for (const std::string& line :
         amsim_run::lines_of(amsim_run::read_text(dir + "/" + base + ".meas.csv"))) {
        const auto fields = amsim_run::csv_fields(line);
        if (fields.size() < 2 || fields[0] == "name" || fields[1].empty()) continue;
        values[fields[0]] = std::stod(fields[1]);
    }
    return values;
}

// The integral of the error says avg(v(out)) = vref - (x(t2) - x(t1))/(t2 - t1)
// over any window, whatever the ripple: settled, the average is the reference.
TEST(ControlExamples, PiBuckHoldsTheAverageAtTheReference) {
    const std::string dir = amsim_run::fresh_folder("pi_buck");
    const auto m =
        measured("buck_pi.cir", ".meas tran x1 find x at=20m\n.meas tran x2 find x at=30m\n", dir);
    ASSERT_EQ(m.count("vavg"), 1u);
    const double vref = 12.0;
    EXPECT_NEAR(m.at("vavg"), vref - (m.at("x2") - m.at("x1")) / 10e-3, 1e-5);
    EXPECT_NEAR(m.at("vavg"), vref, 2e-3);
    // 12 V into 10 ohm; the switch and the diode take the rest.
    EXPECT_NEAR(m.at("pout"), vref * vref / 10.0, 0.05);
    EXPECT_GT(m.at("eff"), 0.85);
    EXPECT_LT(m.at("eff"), 1.0);
}

// In the rotating frame the references are constants, which the integrators
// reach exactly: i_d = 15 A, i_q = 0, so a phase current of 15 A amplitude.
TEST(ControlExamples, FieldOrientedInverterHoldsIdAndIqAtTheirReferences) {
    const std::string dir = amsim_run::fresh_folder("foc");
    const auto m = measured("inverter_foc.cir", "", dir);
    ASSERT_EQ(m.count("idavg"), 1u);
    EXPECT_NEAR(m.at("idavg"), 15.0, 1e-4);
    EXPECT_NEAR(m.at("iqavg"), 0.0, 1e-4);
    EXPECT_NEAR(m.at("iarms"), 15.0 / std::sqrt(2.0), 1e-3 * 15.0 / std::sqrt(2.0));
}

}  // namespace
