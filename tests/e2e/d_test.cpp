// The half-wave rectifier example with each diode architecture: the mean load
// voltage over whole periods against its closed form. Then generics the
// switches do not check, through amsim: the run ends with one line and
// status 1 where the equations break, and completes where they do not.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "netlist/netlist.h"
#include "simulator.h"

namespace {

std::string example_text(const std::string& name) {
    std::ifstream in(std::string(AMS_SOURCE_DIR) + "/examples/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

const sc::netlist::Element* element(const sc::netlist::Netlist& nl, const std::string& name) {
    for (const sc::netlist::Element& e : nl.elements) {
        if (e.name == name) return &e;
    }
    return nullptr;
}

// The diode's defaults.
constexpr double isat = 1e-12, vt = 0.035, rr = 1e5, vf = 0.8, rb = 1e-3;

// equiv: the load takes R Vs / (R + rr) below the knee of the source voltage,
// Vk = vlimit (1 + R / rr), and R (Vs - vf) / (R + rb) above it; with
// Vs = A sin(theta) the mean over a period is the integral of the difference
// over the conducting interval, which has a closed form.
double equiv_mean(double amplitude, double load) {
    const double vlimit = vf / (1.0 - rb / rr);
    const double vk = vlimit * (1.0 + load / rr);
    const double theta = std::asin(vk / amplitude);
    const double above = load / (load + rb), below = load / (load + rr);
    return ((above - below) * amplitude * 2.0 * std::cos(theta) -
            above * vf * (M_PI - 2.0 * theta)) /
           (2.0 * M_PI);
}

// behav, forward (Vs > 0): i = isat (exp((Vs - R i) / vt) - 1) is solved by
// the Lambert W function, R (i + isat) / vt = W((R isat / vt) exp((Vs + R isat) / vt)).
// W is found from w + ln w = ln z, which stays finite where z overflows.
double forward_current(double vs, double load) {
    const double log_z = std::log(load * isat / vt) + (vs + load * isat) / vt;
    double w = log_z > 1.0 ? log_z - std::log(log_z) : std::exp(log_z);
    for (int k = 0; k < 60; ++k) w -= (w + std::log(w) - log_z) / (1.0 + 1.0 / w);
    return vt / load * w - isat;
}

// Reverse (Vs <= 0) the load takes R Vs / (R + rr), whose mean over the
// negative half is -2 A R / (R + rr) / (2 pi); the forward half by Simpson's
// rule on a fine grid (its error is far below the tolerances used here).
double behav_mean(double amplitude, double load) {
    const int n = 20000;  // even
    const double h = M_PI / n;
    double sum = 0.0;
    for (int k = 0; k <= n; ++k) {
        const double weight = k == 0 || k == n ? 1.0 : k % 2 ? 4.0 : 2.0;
        const double vs = amplitude * std::sin(k * h);
        sum += weight * (vs > 0.0 ? load * forward_current(vs, load) : 0.0);
    }
    const double forward = sum * h / 3.0;
    const double reverse = -2.0 * amplitude * load / (load + rr);
    return (forward + reverse) / (2.0 * M_PI);
}

struct Recorder : sc::TranObserver {
    const sc::Simulator* sim = nullptr;
    const sc::Node* out = nullptr;
    std::vector<double> t, v;
    void point(double time) override {
        t.push_back(time);
        v.push_back(sim->value(out));
    }
    // Trapezoidal mean over the whole run.
    double mean() const {
        double area = 0.0;
        for (size_t k = 1; k < t.size(); ++k) area += (t[k] - t[k - 1]) * (v[k] + v[k - 1]) / 2.0;
        return area / (t.back() - t.front());
    }
};

struct halfwave_case {
    const char* architecture;
    const char* line;  // the diode as written, in place of the example's X line
    double (*closed_form)(double amplitude, double load);
    // The solution at each point is Newton-converged; what separates the
    // trapezoidal mean of the samples from the exact mean is the grid:
    // behav's load voltage is smooth and periodic, so the trapezoidal rule over
    // whole periods is far better than its h^2 bound (1e-6 V is a hundred
    // times what we see); equiv's has two kinks a period at the knee, which the
    // diode does not locate, each costing up to (slope jump) h^2 / 8 over the
    // period: about 3e3 V/s * (20 us)^2 / 8 / 20 ms = 8e-6 V, twice a period.
    double tolerance;
};

const halfwave_case halfwave_cases[] = {
    {"behav", "Xd stdparts.d(behav) p=in m=out", behav_mean, 1e-6},
    {"equiv", "Xd stdparts.d(equiv) p=in m=out", equiv_mean, 2e-5},
    // The SPICE letter: the unit's default architecture and generics.
    {"D_line", "D1 in out", behav_mean, 1e-6},
};

TEST(HalfwaveRectifier, MeanLoadVoltageOfEachArchitecture) {
    const std::string example = example_text("halfwave.cir");
    const char* const written = "Xd stdparts.d(behav) p=in m=out";
    ASSERT_NE(example.find(written), std::string::npos);
    for (const halfwave_case& c : halfwave_cases) {
        SCOPED_TRACE(c.architecture);
        const std::string text = replaced(example, written, c.line);
        const auto nl = sc::netlist::parse_netlist(text, "halfwave.cir");
        // The closed form takes its figures from the netlist itself.
        const sc::netlist::Element* source = element(nl, "V1");
        const sc::netlist::Element* load = element(nl, "Rl");
        ASSERT_NE(source, nullptr);
        ASSERT_NE(load, nullptr);
        ASSERT_EQ(source->waveform.kind, sc::netlist::Waveform::Kind::Sin);
        const double amplitude = source->waveform.args.at(1),
                     frequency = source->waveform.args.at(2);
        ASSERT_EQ(source->waveform.args.at(0), 0.0);

        sc::Simulator sim;
        sim.load(nl);
        sim.finalize();
        Recorder r;
        r.sim = &sim;
        r.out = sim.circuit.find_node("out");
        ASSERT_NE(r.out, nullptr);
        sc::TranSettings s;
        s.tstep = nl.analyses.at(0).args.at(0);
        s.tstop = nl.analyses.at(0).args.at(1);
        // Whole periods, so the mean of the run is the mean of a period.
        const double periods = s.tstop * frequency;
        ASSERT_NEAR(periods, std::round(periods), 1e-9);
        const sc::TranResult result = sim.run_tran(s, &r);
        ASSERT_TRUE(result.completed) << result.failure;
        ASSERT_EQ(r.t.front(), 0.0);
        ASSERT_NEAR(r.t.back(), s.tstop, 1e-15);

        const double exact = c.closed_form(amplitude, load->value);
        EXPECT_NEAR(r.mean(), exact, c.tolerance) << "exact " << exact;
        char error[32];
        std::snprintf(error, sizeof error, "%.3g", r.mean() - exact);
        RecordProperty(std::string(c.architecture) + "_mean_error_V", error);
        // The peak: the source's crest less the forward drop, well below 10 V.
        double peak = 0.0;
        for (double v : r.v) peak = std::max(peak, v);
        EXPECT_GT(peak, amplitude - 1.0);
        EXPECT_LT(peak, amplitude - 0.7);
    }
}

// ---- generics nobody checks ----------------------------------------------------------

struct amsim_run {
    int status = -1;
    std::string err;
};

amsim_run amsim(const std::string& netlist_path, const std::string& out_dir) {
    static int runs = 0;
    const std::string err_file = testing::TempDir() + "switch_generics_" +
                                 std::to_string(getpid()) + "_" + std::to_string(++runs) + ".txt";
    const std::string cmd = std::string(AMS_BIN_DIR) + "/amsim " + netlist_path + " -o " + out_dir +
                            " >/dev/null 2>" + err_file;
    amsim_run r;
    const int w = std::system(cmd.c_str());
    r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    std::ifstream e(err_file);
    std::stringstream text;
    text << e.rdbuf();
    r.err = text.str();
    return r;
}

struct generic_case {
    const char* name;
    const char* example;
    const char* from;  // the instance as the example writes it
    const char* to;    // with the generic that is not checked
    int status;
    const char* contains;  // in the one line on stderr, for a failed run
};

const generic_case generic_cases[] = {
    // 1/vt is infinite: the first forward evaluation is not finite.
    {"diode_vt0", "halfwave.cir", "stdparts.d(behav) p=in m=out",
     "stdparts.d(behav) p=in m=out vt=0", 1,
     "the solution is not finite at i(V1): Xd (d) gives a value that is not finite with vt=0"},
    // 1/rb is infinite once the knee is passed.
    {"diode_rb0", "halfwave.cir", "stdparts.d(behav) p=in m=out",
     "stdparts.d(equiv) p=in m=out rb=0", 1,
     "the solution is not finite at i(V1): Xd (d) gives a value that is not finite with rb=0"},
    // rr = rb puts the knee at infinity: the diode is the resistor rr, and
    // nothing breaks. With vf = 0 the knee is NaN, never above v: rb throughout.
    {"diode_rr_rb", "halfwave.cir", "stdparts.d(behav) p=in m=out",
     "stdparts.d(equiv) p=in m=out rr=0.001", 0, nullptr},
    {"diode_rr_rb_vf0", "halfwave.cir", "stdparts.d(behav) p=in m=out",
     "stdparts.d(equiv) p=in m=out rr=0.001 vf=0", 0, nullptr},
    // The switch's forward law at its first turn-on.
    {"igbt_vt0", "chopper.cir", "stdparts.igbt(equiv) ctrl=ctrl c=dc e=sw",
     "stdparts.igbt(behav) ctrl=ctrl c=dc e=sw vt=0", 1,
     "the solution is not finite at i(Vdc): Xs (igbt) gives a value that is not finite with vt=0"},
    // Inside an assembly the generics named are the assembly's.
    {"tprc_rb0", "inverter.cir", "Xinv stdparts.tprc c_val=csnub",
     "Xinv stdparts.tprc diode_rb=0 sw_rb=0 c_val=csnub", 1,
     "(igbt), part of Xinv, gives a value that is not finite with diode_rb=0 sw_rb=0: check the "
     "generics of Xinv"},
};

TEST(SwitchGenerics, UncheckedValuesFailWithOneLineOrRunThrough) {
    for (const generic_case& c : generic_cases) {
        SCOPED_TRACE(c.name);
        const std::string example = example_text(c.example);
        ASSERT_NE(example.find(c.from), std::string::npos);
        const std::string path = testing::TempDir() + c.name + ".cir";
        std::ofstream(path) << replaced(example, c.from, c.to);
        const std::string out_dir = testing::TempDir();
        const amsim_run r = amsim(path, out_dir);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 0) {
            EXPECT_TRUE(r.err.empty()) << r.err;
            continue;
        }
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find("transient failed: time step too small at t="), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(c.contains), std::string::npos) << r.err;
        // The points up to the failure are kept.
        std::ifstream csv(out_dir + "/" + c.name + ".csv");
        std::string line;
        int rows = 0;
        while (std::getline(csv, line)) ++rows;
        EXPECT_GE(rows, 2);
    }
}

}  // namespace
