// .meas in a plain amsim run, against closed forms: each result printed as
// "name = value" and written to NAME.meas.csv.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "amsim_run.h"

namespace {

using amsim_run::csv_fields;
using amsim_run::fresh_folder;
using amsim_run::lines_of;
using amsim_run::read_text;

struct Table {
    std::map<std::string, std::vector<std::string>> rows;  // by name: value, unit, analysis, note
    std::optional<double> value(const std::string& name) const {
        auto it = rows.find(name);
        if (it == rows.end() || it->second[0].empty()) return std::nullopt;
        return std::stod(it->second[0]);
    }
};

Table read_table(const std::string& path) {
    Table t;
    const auto lines = lines_of(read_text(path));
    EXPECT_FALSE(lines.empty()) << path;
    if (lines.empty()) return t;
    EXPECT_EQ(lines[0], "name,value,unit,analysis,note");
    for (size_t k = 1; k < lines.size(); ++k) {
        auto f = csv_fields(lines[k]);
        EXPECT_EQ(f.size(), 5u) << lines[k];
        if (f.size() != 5) continue;
        t.rows[f[0]] = {f[1], f[2], f[3], f[4]};
    }
    return t;
}

struct Measured {
    amsim_run::Outcome outcome;
    Table table;
};

Measured run_netlist(const std::string& name, const std::string& text) {
    const std::string dir = fresh_folder(name);
    std::ofstream(dir + "/" + name + ".cir") << text;
    Measured r;
    r.outcome = amsim_run::run(name + ".cir", dir);
    r.table = read_table(dir + "/" + name + ".meas.csv");
    return r;
}

const double w = 2 * M_PI * 50;

// A half-wave rectifier into 100 ohm through the equiv diode (vf 0.7 V, rb
// 1 mohm, rr 100 kohm): v(out) = (vs - vf) R/(R + rb) while it conducts,
// vs R/(R + rr) otherwise. Over whole periods the mean is
// [2 Vp cos(a) - vf (pi - 2a)] R/(R+rb)/(2 pi) - 2 Vp cos(a) R/(R+rr)/(2 pi),
// sin(a) = vf/Vp; the peak (Vp - vf) R/(R + rb).
TEST(Measurements, HalfWaveRectifierAgainstClosedForms) {
    const Measured r = run_netlist("halfwave",
                                   "* Half-wave rectifier into a resistor\n"
                                   "V1 in 0 SIN(0 10 50)\n"
                                   "D1 in out fast\n"
                                   ".model fast stdparts.d(equiv) vf=0.7\n"
                                   "Rl out 0 100\n"
                                   ".tran 20u 100m\n"
                                   ".probe v(in) v(out)\n"
                                   ".meas tran vmean avg v(out)\n"
                                   ".meas tran vpeak max v(out) from=20m to=40m\n"
                                   ".meas tran swing pp v(out) from=20m to=40m\n"
                                   ".meas tran charge integ i(Rl) from=20m to=40m\n"
                                   ".meas tran slope deriv v(in) at=1m\n"
                                   ".meas tran d trig v(in) val=5 rise=1 targ v(out) val=5 rise=1\n"
                                   ".meas tran ratio param={vpeak/vmean}\n");
    ASSERT_EQ(r.outcome.status, 0) << r.outcome.err;
    const double vp = 10, vf = 0.7, rl = 100, rb = 1e-3, rr = 1e5;
    const double a = std::asin(vf / vp);
    const double mean = (2 * vp * std::cos(a) - vf * (M_PI - 2 * a)) * rl / (rl + rb) / (2 * M_PI) -
                        2 * vp * std::cos(a) * rl / (rl + rr) / (2 * M_PI);
    const double peak = (vp - vf) * rl / (rl + rb);
    const double low = -vp * rl / (rl + rr);
    struct Case {
        const char* name;
        double exact, tolerance;
        const char* unit;
    } cases[] = {
        // The mean is exact but for the step error; the peak falls between points (20 us
        // apart there: Vp (w h)^2 / 8 = 5e-5 V).
        {"vmean", mean, 1e-5, "V"},
        {"vpeak", peak, 1e-4, "V"},
        {"swing", peak - low, 1e-4, "V"},
        {"charge", mean / rl * 20e-3, 1e-9, "A*s"},
        // The parabola through three points 20 us apart: Vp w^3 h^2 / 6 = 0.02 V/s; the
        // slope of one segment would be up to Vp w^2 h / 2 = 10 V/s off.
        {"slope", vp * w * std::cos(w * 1e-3), 0.05, "V/s"},
        // v(in) rises through 5 V at asin(0.5)/w, v(out) once v(in) passes 5.7 V.
        {"d", (std::asin((5 * (rl + rb) / rl + vf) / vp) - std::asin(0.5)) / w, 1e-7, "s"},
        {"ratio", peak / mean, 1e-4, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto v = r.table.value(c.name);
        ASSERT_TRUE(v) << r.outcome.err;
        EXPECT_NEAR(*v, c.exact, c.tolerance);
        EXPECT_EQ(r.table.rows.at(c.name)[1], c.unit);
        EXPECT_EQ(r.table.rows.at(c.name)[2], "tran");
        // Printed as name = value, to six figures.
        EXPECT_NE(r.outcome.out.find(std::string(c.name) + " = "), std::string::npos)
            << r.outcome.out;
    }
}

// .meas pss over the settled period of a 1 kHz square wave into an RC of
// tau 10 ms: it swings between q/(1+q) and 1/(1+q), q = exp(-T/(2 tau)),
// with mean 1/2 by symmetry; times run from 0 at the period's start. A
// .meas tran beside it measures the .tran alone.
TEST(Measurements, PssMeasuresTheSettledPeriod) {
    const Measured r = run_netlist("rcpss",
                                   "* RC square wave\n"
                                   "V1 in 0 PULSE(0 1 0 1n 1n 0.5m 1m)\n"
                                   "R1 in out 1k\n"
                                   "C1 out 0 10u\n"
                                   ".pss 1k\n"
                                   ".tran 10u 1m\n"
                                   ".meas pss vlow min v(out)\n"
                                   ".meas pss vhigh max v(out)\n"
                                   ".meas pss vmean avg v(out)\n"
                                   ".meas pss vmid find v(out) at=0.5m\n"
                                   ".meas tran vfirst max v(out)\n");
    ASSERT_EQ(r.outcome.status, 0) << r.outcome.err;
    const double q = std::exp(-1e-3 / (2 * 10e-3));
    struct Case {
        const char* name;
        double exact, tolerance;
        const char* analysis;
    } cases[] = {
        {"vlow", q / (1 + q), 1e-4, "pss"},
        {"vhigh", 1 / (1 + q), 1e-4, "pss"},
        {"vmean", 0.5, 1e-4, "pss"},
        {"vmid", 1 / (1 + q), 1e-4, "pss"},
        // The first millisecond from 0 V: 1 - exp(-0.05) at the end of the high half.
        {"vfirst", 1 - std::exp(-0.05), 1e-4, "tran"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto v = r.table.value(c.name);
        ASSERT_TRUE(v) << r.outcome.err;
        EXPECT_NEAR(*v, c.exact, c.tolerance);
        EXPECT_EQ(r.table.rows.at(c.name)[2], c.analysis);
    }
}

// An RC step: the output crosses half the step tau ln 2 after the input.
TEST(Measurements, DelayOfAnRcIsTauLn2) {
    const Measured r =
        run_netlist("rcdelay",
                    "* RC step\n"
                    "V1 in 0 PULSE(0 1 1m 1n 1n 10 20)\n"
                    "R1 in out 1k\n"
                    "C1 out 0 1u\n"
                    ".tran 10u 5m\n"
                    ".meas tran delay trig v(in) val=0.5 rise=1 targ v(out) val=0.5 rise=1\n"
                    ".meas tran t90 when v(out)=0.9\n"
                    ".meas tran v2 find v(out) at=2m\n"
                    ".meas tran vhalf find v(in) when v(out)=0.5\n");
    ASSERT_EQ(r.outcome.status, 0) << r.outcome.err;
    const double tau = 1e-3;
    ASSERT_TRUE(r.table.value("delay") && r.table.value("t90") && r.table.value("v2") &&
                r.table.value("vhalf"))
        << r.outcome.err;
    // The 1 ns edge shifts both crossings alike; the step error is below 1e-3 tau.
    EXPECT_NEAR(*r.table.value("delay"), tau * std::log(2.0), 1e-6);
    EXPECT_NEAR(*r.table.value("t90"), 1e-3 + tau * std::log(10.0), 1e-6);
    EXPECT_NEAR(*r.table.value("v2"), 1 - std::exp(-1.0), 1e-3);
    EXPECT_NEAR(*r.table.value("vhalf"), 1.0, 1e-12);
}

// Efficiency of a source with 1 ohm inside into 4 ohm: pout/pin = 4/5.
// Every quantity is in phase, so the mean powers are products of RMS values,
// and the means of the powers p() gives.
TEST(Measurements, ParamEfficiencyOverOtherMeasurements) {
    const Measured r = run_netlist("efficiency",
                                   "* Source resistance and load\n"
                                   ".param rl=4\n"
                                   "V1 in 0 SIN(0 10 50)\n"
                                   "Rs in out 1\n"
                                   "Rl out 0 {rl}\n"
                                   ".tran 100u 40m\n"
                                   ".meas tran vo rms v(out)\n"
                                   ".meas tran vi rms v(in)\n"
                                   ".meas tran ii rms i(V1)\n"
                                   ".meas tran pout param={vo^2/rl}\n"
                                   ".meas tran pin param={vi*ii}\n"
                                   ".meas tran eff param={pout/pin}\n"
                                   ".meas tran pl avg p(Rl)\n"
                                   ".meas tran ps avg p(V1)\n"
                                   ".meas tran eff2 param={-pl/ps}\n"
                                   ".meas op vop find v(out)\n"
                                   ".op\n");
    ASSERT_EQ(r.outcome.status, 0) << r.outcome.err;
    ASSERT_TRUE(r.table.value("eff") && r.table.value("pout")) << r.outcome.err;
    EXPECT_NEAR(*r.table.value("eff"), 0.8, 1e-9);
    // 8 V peak into 4 ohm: 8 W mean.
    EXPECT_NEAR(*r.table.value("pout"), 8.0, 1e-2);
    // The same from the powers into the load and into the source, which delivers (p < 0).
    ASSERT_TRUE(r.table.value("eff2") && r.table.value("pl")) << r.outcome.err;
    EXPECT_NEAR(*r.table.value("eff2"), 0.8, 1e-9);
    EXPECT_NEAR(*r.table.value("pl"), 8.0, 1e-2);
    EXPECT_EQ(r.table.rows.at("pl")[1], "W");
    EXPECT_EQ(r.table.rows.at("vop")[2], "op");
    EXPECT_NEAR(*r.table.value("vop"), 0.0, 1e-12);
}

// A measurement without a value is a note and an empty cell that says why,
// not a failed run.
TEST(Measurements, NoValueIsANoteWithTheReason) {
    const Measured r = run_netlist("novalue",
                                   "* Divider\n"
                                   "V1 in 0 PWL(0 0 1m 1)\n"
                                   "R1 in out 1k\n"
                                   "R2 out 0 1k\n"
                                   ".tran 10u 1m\n"
                                   ".meas tran high when v(out)=2\n"
                                   ".meas tran half param={high/2}\n");
    EXPECT_EQ(r.outcome.status, 0) << r.outcome.err;
    EXPECT_NE(r.outcome.err.find("novalue.cir:6: note: measurement high has no value: v(out) "
                                 "never crosses 2"),
              std::string::npos)
        << r.outcome.err;
    ASSERT_EQ(r.table.rows.count("high"), 1u);
    EXPECT_EQ(r.table.rows.at("high")[0], "");
    EXPECT_EQ(r.table.rows.at("high")[3], "v(out) never crosses 2");
    EXPECT_EQ(r.table.rows.at("half")[3], "high has no value");
}

// sin + sin(3x)/3 + sin(5x)/5 from three sources in series, the fifth
// harmonic 30 degrees ahead, on 0.5 V: THD sqrt(1/9 + 1/25) = 38.873 %.
// The trace is linear between points 20 us apart, which lowers harmonic k by
// about (k w h)^2 / 12: 8e-5 of the fifth, 2e-3 points of THD.
TEST(Fourier, HarmonicsOfThreeSourcesInSeries) {
    const std::string dir = fresh_folder("four");
    std::ofstream(dir + "/four.cir") << "* Three harmonics in series\n"
                                        "V1 a 0 SIN(0.5 1 50)\n"
                                        "V3 b a SIN(0 {1/3} 150)\n"
                                        "V5 c b SIN(0 0.2 250 0 0 30)\n"
                                        "R1 c 0 1k\n"
                                        ".tran 20u 40m\n"
                                        ".four 50 v(c)\n"
                                        ".four 50 3 i(R1)\n"
                                        ".four 10 v(a)\n";
    const auto r = amsim_run::run("four.cir", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Fourier components of v(c), 50 Hz, over [0.02, 0.04] s"),
              std::string::npos)
        << r.out;
    // 10 Hz has no whole period in 40 ms.
    EXPECT_NE(r.err.find("four.cir:9: note: no Fourier components of v(a): the run [0, 0.04] s "
                         "is shorter than one period (0.1 s)"),
              std::string::npos)
        << r.err;
    const auto lines = lines_of(read_text(dir + "/four.four.csv"));
    ASSERT_EQ(lines.size(), 1u + 10u + 4u);
    EXPECT_EQ(lines[0],
              "item,unit,analysis,harmonic,frequency,magnitude,phase,normalized_magnitude,"
              "normalized_phase,thd_percent");
    const double thd = 100 * std::sqrt(1.0 / 9 + 1.0 / 25);
    const double magnitude[] = {0.5, 1, 0, 1.0 / 3, 0, 0.2, 0, 0, 0, 0};
    const double phase[] = {0, 0, 0, 0, 0, 30, 0, 0, 0, 0};
    for (int k = 0; k <= 9; ++k) {
        SCOPED_TRACE(k);
        const auto f = csv_fields(lines[size_t(k + 1)]);
        ASSERT_EQ(f.size(), 10u);
        EXPECT_EQ(f[0], "v(c)");
        EXPECT_EQ(f[1], "V");
        EXPECT_EQ(f[2], "tran");
        EXPECT_EQ(std::stoi(f[3]), k);
        EXPECT_DOUBLE_EQ(std::stod(f[4]), 50.0 * k);
        EXPECT_NEAR(std::stod(f[5]), magnitude[k], 2e-5);
        if (magnitude[k] > 0) {
            EXPECT_NEAR(std::stod(f[6]), phase[k], 1e-3);
        }
        EXPECT_NEAR(std::stod(f[9]), thd, 5e-3);
    }
    // The current through 1 kohm: a thousandth, the same THD from three harmonics.
    const auto third = csv_fields(lines[14]);
    EXPECT_EQ(third[0], "i(R1)");
    EXPECT_EQ(third[1], "A");
    EXPECT_EQ(third[3], "3");
    EXPECT_NEAR(std::stod(third[5]), 1.0 / 3000, 2e-8);
    EXPECT_NEAR(std::stod(third[9]), 100.0 / 3, 5e-3);
}

}  // namespace
