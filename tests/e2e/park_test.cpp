// examples/park.cir through the kernel and through amsim: a balanced
// three-phase set through abc2dq0 and back through dq02abz.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "netlist/netlist.h"
#include "simulator.h"

namespace {

const std::string example = std::string(AMS_SOURCE_DIR) + "/examples/park.cir";
constexpr double frequency = 50.0;  // as the example sets it
constexpr double stop = 40e-3;

// The outputs are algebraic in the inputs at the same point, but their
// Jacobian holds only the outputs: each Newton step recomputes them from the
// inputs of the step before. Newton stops once its step is within tolerance,
// and from the predicted point that leaves the outputs 4e-7 at most from
// the inputs' transform.
constexpr double tolerance = 1e-6;

const char* const probed[] = {"ia", "ib", "ic", "phi", "d", "q", "z", "alpha", "beta", "zero"};

// One accepted point: every probed quantity by name.
using sample = std::map<std::string, double>;

struct Recorder : sc::TranObserver {
    sc::Simulator* sim = nullptr;
    std::vector<double> times;
    std::vector<sample> samples;
    void point(double time) override {
        times.push_back(time);
        sample s;
        for (const char* name : probed) s[name] = sim->value(sim->circuit.find_node(name));
        samples.push_back(s);
    }
};

// What every point must show, from either run.
void check_sample(double t, const sample& p) {
    SCOPED_TRACE("t = " + std::to_string(t));
    const double wt = 2.0 * M_PI * frequency * t;
    // The example itself: the angle is wt and the phases are cosines of it.
    EXPECT_NEAR(p.at("phi"), wt, 1e-9);
    EXPECT_NEAR(p.at("ia"), std::cos(wt), 1e-9);
    EXPECT_NEAR(p.at("ib"), std::cos(wt - 2.0 * M_PI / 3.0), 1e-9);
    EXPECT_NEAR(p.at("ic"), std::cos(wt + 2.0 * M_PI / 3.0), 1e-9);
    // A balanced set stands still in the rotating frame.
    EXPECT_NEAR(p.at("d"), 1.0, tolerance);
    EXPECT_NEAR(p.at("q"), 0.0, tolerance);
    EXPECT_NEAR(p.at("z"), 0.0, tolerance);
    // And comes back as the a phase and (b - c) / sqrt(3).
    const double a = p.at("ia"), b = p.at("ib"), c = p.at("ic");
    EXPECT_NEAR(p.at("alpha"), a, tolerance);
    EXPECT_NEAR(p.at("beta"), (b - c) / std::sqrt(3.0), tolerance);
    EXPECT_NEAR(p.at("zero"), (a + b + c) / 3.0, tolerance);
}

TEST(ParkExample, BalancedSetThroughBothTransforms) {
    sc::Simulator sim;
    const sc::netlist::Netlist nl = sc::netlist::read_netlist_file(example);
    sim.load(nl);
    sim.finalize();
    Recorder recorder;
    recorder.sim = &sim;
    ASSERT_EQ(nl.analyses.size(), 1u);
    sc::TranSettings settings;
    settings.tstep = nl.analyses[0].args.at(0);
    settings.tstop = nl.analyses[0].args.at(1);
    ASSERT_EQ(settings.tstop, stop);
    const sc::TranResult result = sim.run_tran(settings, &recorder);
    ASSERT_TRUE(result.completed) << result.failure;
    EXPECT_TRUE(sim.diagnostics.all().empty());

    // Two whole periods, sampled finely enough to see every angle.
    ASSERT_FALSE(recorder.times.empty());
    EXPECT_EQ(recorder.times.front(), 0.0);
    EXPECT_DOUBLE_EQ(recorder.times.back(), stop);
    EXPECT_GE(recorder.times.size(), 100u);
    for (size_t k = 0; k < recorder.times.size(); ++k) {
        check_sample(recorder.times[k], recorder.samples[k]);
        if (HasFailure()) break;  // one point's story is enough
    }
}

// As a user runs it: the example as it stands, its probes written to CSV.
TEST(ParkExample, RunsThroughAmsim) {
    const std::string out_dir = testing::TempDir() + "park_" + std::to_string(getpid());
    std::filesystem::create_directories(out_dir);
    const std::string command = std::string(AMS_BIN_DIR) + "/amsim " + example + " -o " + out_dir +
                                " >/dev/null 2>" + out_dir + ".stderr";
    const int status = std::system(command.c_str());
    std::ifstream err(out_dir + ".stderr");
    std::stringstream why;
    why << err.rdbuf();
    ASSERT_EQ(status, 0) << why.str();

    std::ifstream csv(out_dir + "/park.csv");
    ASSERT_TRUE(csv.good());
    std::string line;
    std::getline(csv, line);
    std::vector<std::string> columns;
    std::stringstream header(line);
    for (std::string name; std::getline(header, name, ',');) columns.push_back(name);
    ASSERT_EQ(columns.size(), 1 + std::size(probed));
    EXPECT_EQ(columns[0], "time");
    size_t rows = 0;
    while (std::getline(csv, line)) {
        std::stringstream fields(line);
        std::vector<double> values;
        for (std::string field; std::getline(fields, field, ',');)
            values.push_back(std::stod(field));
        ASSERT_EQ(values.size(), columns.size());
        sample p;
        for (size_t c = 1; c < columns.size(); ++c) p[columns[c]] = values[c];
        check_sample(values[0], p);
        if (HasFailure()) break;
        ++rows;
    }
    EXPECT_GE(rows, 100u);
}

}  // namespace
