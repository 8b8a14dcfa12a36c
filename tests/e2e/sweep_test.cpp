// Sweeps and Monte Carlo runs as a user runs them: amsim-sweep on real
// netlists, every point a process of its own, on this machine's cores and
// on the ranks of an MPI job.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "amsim_run.h"

namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

Outcome run_command(const std::string& command) {
    // One stderr file per run: the test cases run as parallel processes.
    static int runs = 0;
    const std::string err_file = testing::TempDir() + "sweep_stderr_" + std::to_string(getpid()) +
                                 "_" + std::to_string(++runs) + ".txt";
    Outcome r;
    FILE* p = popen((command + " 2>" + err_file).c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int w = pclose(p);
    r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    r.err = slurp(err_file);
    std::remove(err_file.c_str());
    return r;
}

std::string sweep_command(const std::string& args) {
    return std::string(AMS_BIN_DIR) + "/amsim-sweep " + args;
}

// Several ranks on one machine, also as root and with more ranks than cores.
// Open MPI keeps allocations past MPI_Finalize, which the sanitizer build's
// leak checker would count against the ranks: it is off for them. --mpi
// makes amsim or amsim-sweep start amsim-mpi in its place.
std::string mpi_command(int ranks, const std::string& args,
                        const std::string& program = "amsim-sweep") {
    return "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 mpirun -x ASAN_OPTIONS "
           "--oversubscribe --allow-run-as-root -n " +
           std::to_string(ranks) + " " + AMS_BIN_DIR + "/" + program + " --mpi " + args;
}

bool have_program(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// A fresh folder for one test's netlists and results, of this process alone:
// two test runs on one machine must not share it.
std::string folder(const std::string& name) {
    const std::string dir =
        testing::TempDir() + "sweep_" + name + "_" + std::to_string(getpid()) + "/";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

std::string write(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
    return path;
}

struct Table {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    size_t column(const std::string& name) const {
        for (size_t k = 0; k < header.size(); ++k)
            if (header[k] == name) return k;
        ADD_FAILURE() << "no column " << name;
        return 0;
    }
    const std::string& cell(size_t row, const std::string& name) const {
        return rows.at(row).at(column(name));
    }
    double number(size_t row, const std::string& name) const {
        const std::string& text = cell(row, name);
        EXPECT_FALSE(text.empty()) << "row " << row << " " << name;
        return text.empty() ? NAN : std::stod(text);
    }
};

using amsim_run::csv_fields;

Table read_table(const std::string& path) {
    Table t;
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line)) return t;
    t.header = csv_fields(line);
    while (std::getline(in, line)) {
        t.rows.push_back(csv_fields(line));
        EXPECT_EQ(t.rows.back().size(), t.header.size()) << line;
    }
    return t;
}

// Writes NAME.cir into dir, sweeps it with `args` and reads NAME.sweep.csv
// into `table`; a sweep that fails fails the test.
void sweep_table(const std::string& dir, const std::string& name, const std::string& text,
                 const std::string& args, Table& table) {
    const std::string path = write(dir + name + ".cir", text);
    const Outcome r = run_command(sweep_command(path + args));
    ASSERT_EQ(r.status, 0) << r.err;
    table = read_table(dir + name + ".sweep.csv");
}

// The plots of a raw file written back to back.
struct RawPlot {
    std::string title, plotname;
    std::vector<std::string> variables;
    std::vector<std::vector<double>> points;
};

std::vector<RawPlot> read_raw(const std::string& path) {
    const std::string data = slurp(path);
    std::vector<RawPlot> plots;
    size_t at = 0;
    while (at < data.size()) {
        const size_t binary = data.find("Binary:\n", at);
        if (binary == std::string::npos) {
            ADD_FAILURE() << "no Binary: after byte " << at;
            break;
        }
        RawPlot plot;
        size_t variables = 0, points = 0;
        std::istringstream header(data.substr(at, binary - at));
        bool in_variables = false;
        for (std::string line; std::getline(header, line);) {
            if (in_variables) {
                std::istringstream words(line);
                std::string index, name;
                words >> index >> name;
                plot.variables.push_back(name);
            } else if (line.rfind("Title: ", 0) == 0) {
                plot.title = line.substr(7);
            } else if (line.rfind("Plotname: ", 0) == 0) {
                plot.plotname = line.substr(10);
            } else if (line.rfind("No. Variables:", 0) == 0) {
                variables = std::stoul(line.substr(14));
            } else if (line.rfind("No. Points:", 0) == 0) {
                points = std::stoul(line.substr(11));
            } else if (line == "Variables:") {
                in_variables = true;
            }
        }
        EXPECT_EQ(plot.variables.size(), variables);
        at = binary + 8;
        const size_t bytes = points * variables * sizeof(double);
        if (at + bytes > data.size()) {
            ADD_FAILURE() << "plot " << plots.size() << " is cut short";
            break;
        }
        for (size_t p = 0; p < points; ++p) {
            std::vector<double> row(variables);
            std::memcpy(row.data(), data.data() + at + p * variables * sizeof(double),
                        variables * sizeof(double));
            plot.points.push_back(row);
        }
        at += bytes;
        plots.push_back(std::move(plot));
    }
    return plots;
}

// A resistive divider fed by a ramp: v(out) = 10 V * t/1 ms * rbot/(rtop+rbot),
// so every measurement has a closed form. `params` is line 2; `more` starts
// on line 14.
std::string divider_netlist(const std::string& params, const std::string& more = "") {
    return "* divider under a ramp\n" + params + "\n" +
           "V1 in 0 PWL(0 0 1m 10)\n"
           "R1 in out {rtop}\n"
           "R2 out 0 {rbot}\n"
           ".tran 10u 1m\n"
           ".probe v(out)\n"
           ".meas tran vavg avg v(out)\n"
           ".meas tran vrms rms v(out) from=0 to=1m\n"
           ".meas tran vpeak max v(out)\n"
           ".meas tran vlow min v(out) from=0.5m\n"
           ".meas tran vhalf find v(out) at=0.5m\n"
           ".meas tran tone when v(out)=1 rise=1\n" +
           more;
}

const char* const kFixed = ".param rtop=1k rbot=1k";

struct DividerValues {
    double avg, rms, peak, low, half, t_one;
};

DividerValues divider(double rtop, double rbot) {
    const double k = rbot / (rtop + rbot);
    return {5 * k, 10 * k / std::sqrt(3.0), 10 * k, 5 * k, 5 * k, 1e-3 / (10 * k)};
}

void expect_divider_row(const Table& t, size_t row, double rtop, double rbot) {
    SCOPED_TRACE("row " + std::to_string(row));
    const DividerValues want = divider(rtop, rbot);
    EXPECT_EQ(t.cell(row, "status"), "ok") << t.cell(row, "message");
    const double tol = 1e-9;
    EXPECT_NEAR(t.number(row, "vavg"), want.avg, tol * want.avg);
    EXPECT_NEAR(t.number(row, "vrms"), want.rms, tol * want.rms);
    EXPECT_NEAR(t.number(row, "vpeak"), want.peak, tol * want.peak);
    EXPECT_NEAR(t.number(row, "vlow"), want.low, tol * want.low);
    EXPECT_NEAR(t.number(row, "vhalf"), want.half, tol * want.half);
    EXPECT_NEAR(t.number(row, "tone"), want.t_one, tol * want.t_one);
}

TEST(Sweep, MeasurementsFollowTheClosedForm) {
    const std::string dir = folder("closed_form");
    // The divider on a grid: the first .step is the outer loop.
    const std::string grid =
        write(dir + "grid.cir", divider_netlist(kFixed,
                                                ".step param rtop list 500 1k 4k\n"
                                                ".step param rbot lin 1k 3k 1k\n"));
    const Outcome r = run_command(sweep_command(grid + " -j 4"));
    ASSERT_EQ(r.status, 0) << r.err;
    const Table t = read_table(dir + "grid.sweep.csv");
    ASSERT_EQ(t.header, (std::vector<std::string>{"point", "rtop", "rbot", "vavg", "vrms", "vpeak",
                                                  "vlow", "vhalf", "tone", "status", "message"}));
    ASSERT_EQ(t.rows.size(), 9u);
    size_t row = 0;
    for (double rtop : {500.0, 1000.0, 4000.0}) {
        for (double rbot : {1000.0, 2000.0, 3000.0}) {
            EXPECT_EQ(t.number(row, "point"), double(row));
            EXPECT_EQ(t.number(row, "rtop"), rtop);
            EXPECT_EQ(t.number(row, "rbot"), rbot);
            expect_divider_row(t, row, rtop, rbot);
            ++row;
        }
    }
    // One plot per point, in point order, titled with its parameters.
    const auto plots = read_raw(dir + "grid.sweep.raw");
    ASSERT_EQ(plots.size(), 9u);
    EXPECT_EQ(plots[5].title, "divider under a ramp [rtop=1000, rbot=3000]");
    EXPECT_EQ(plots[5].plotname, "Transient Analysis");
    EXPECT_EQ(plots[5].variables, (std::vector<std::string>{"time", "v(out)"}));
    const auto& last = plots[5].points.back();
    EXPECT_NEAR(last[0], 1e-3, 1e-15);
    EXPECT_NEAR(last[1], 10 * 0.75, 1e-9);

    // An RC charging through R: the mean over T is V (1 - tau/T (1 - exp(-T/tau))),
    // and v(out) passes 1 - 1/e at t = tau.
    Table rt;
    ASSERT_NO_FATAL_FAILURE(sweep_table(dir, "rc",
                                        "* RC charging\n"
                                        ".param r=1k\n"
                                        "V1 in 0 PULSE(0 1 0 1n 1n 10 20)\n"
                                        "R1 in out {r}\n"
                                        "Qc cval DC 1u\n"
                                        "Xc stdparts.c c=cval p=out m=0 use_v0=false\n"
                                        ".tran 10u 5m\n"
                                        ".probe v(out)\n"
                                        ".meas tran vmean avg v(out)\n"
                                        ".meas tran tau when v(out)=0.63212055882855767\n",
                                        " --step r=500,1k,2k,5k -q", rt));
    ASSERT_EQ(rt.rows.size(), 4u);
    for (size_t k = 0; k < rt.rows.size(); ++k) {
        const double tau = rt.number(k, "r") * 1e-6, period = 5e-3;
        const double mean = 1 - tau / period * (1 - std::exp(-period / tau));
        EXPECT_NEAR(rt.number(k, "vmean"), mean, 1e-4 * mean) << "r " << rt.cell(k, "r");
        EXPECT_NEAR(rt.number(k, "tau"), tau, 1e-4 * tau) << "r " << rt.cell(k, "r");
    }

    // A settled period per point: the RC under a 1 kHz square wave, whose
    // lowest value over the period is q / (1 + q), q = exp(-T / 2RC).
    Table pt;
    ASSERT_NO_FATAL_FAILURE(sweep_table(dir, "pss",
                                        "* RC square wave, settled\n"
                                        ".param r=1k\n"
                                        "V1 in 0 PULSE(0 1 0 1n 1n 0.5m 1m)\n"
                                        "R1 in out {r}\n"
                                        "C1 out 0 10u\n"
                                        ".pss 1k\n"
                                        ".meas pss vlow min v(out)\n",
                                        " --step r=1k,2k,5k -q", pt));
    ASSERT_EQ(pt.rows.size(), 3u);
    for (size_t k = 0; k < pt.rows.size(); ++k) {
        const double q = std::exp(-0.5e-3 / (pt.number(k, "r") * 10e-6));
        EXPECT_NEAR(pt.number(k, "vlow"), q / (1 + q), 1e-5) << "r " << pt.cell(k, "r");
    }
    // Asked at a frequency it does not repeat at, a point still measures
    // its last period and says why it is not a steady state.
    Table ot;
    ASSERT_NO_FATAL_FAILURE(sweep_table(dir, "off",
                                        "* RC under 1 kHz, asked at 300 Hz\n"
                                        ".param r=10\n"
                                        "V1 in 0 SIN(0 1 1k)\n"
                                        "R1 in out {r}\n"
                                        "C1 out 0 10u\n"
                                        ".pss 300 periods=5\n"
                                        ".meas pss vmax max v(out)\n",
                                        " --step r=10,20 -q", ot));
    ASSERT_EQ(ot.rows.size(), 2u);
    for (size_t k = 0; k < ot.rows.size(); ++k) {
        EXPECT_EQ(ot.cell(k, "status"), "ok");
        EXPECT_FALSE(ot.cell(k, "vmax").empty());
        EXPECT_EQ(ot.cell(k, "message").rfind("the circuit did not settle to a period of ", 0), 0u)
            << ot.cell(k, "message");
    }

    // An operating point per point: a DC divider, stepped on a log scale.
    Table dt;
    ASSERT_NO_FATAL_FAILURE(sweep_table(dir, "dc",
                                        "* DC divider\n"
                                        ".param rl=1k\n"
                                        "V1 in 0 12\n"
                                        "R1 in out 1k\n"
                                        "R2 out 0 {rl}\n"
                                        ".op\n"
                                        ".meas op vout find v(out)\n"
                                        ".meas op iin find i(R1)\n"
                                        ".step param rl dec 100 10k 1\n",
                                        " -q", dt));
    ASSERT_EQ(dt.rows.size(), 3u);
    for (size_t k = 0; k < dt.rows.size(); ++k) {
        const double rl = dt.number(k, "rl");
        EXPECT_NEAR(rl, 100 * std::pow(10.0, double(k)), 1e-9 * rl);
        EXPECT_NEAR(dt.number(k, "vout"), 12 * rl / (1000 + rl), 1e-9) << "rl " << rl;
        EXPECT_NEAR(dt.number(k, "iin"), 12 / (1000 + rl), 1e-12) << "rl " << rl;
    }
    const auto op_plots = read_raw(dir + "dc.sweep.raw");
    ASSERT_EQ(op_plots.size(), 3u);
    EXPECT_EQ(op_plots[0].plotname, "Operating Point");
}

// The thyristor bridge at firing angle alpha: a six-pulse bridge in
// continuous conduction gives a mean DC voltage of 3 sqrt(2)/pi (1.35) times
// the line-to-line RMS voltage times cos(alpha). Thyristor 1 (upper, phase a)
// is fired by the end of its pulse source's period, 222 degrees after
// pwm_phase; its natural commutation point is 30 degrees into phase a's sine,
// so pwm_phase = alpha - 192 fires it at alpha.
TEST(Sweep, ThyristorBridgeMeanVoltageFollowsTheFiringAngle) {
    const std::string dir = folder("thyristor_bridge");
    const std::string netlist =
        write(dir + "bridge.cir",
              "* six-pulse thyristor bridge: mean DC voltage against the firing angle\n"
              ".param alpha=30 vll=400 f=50\n"
              "Va a 0 SIN(0 {vll*sqrt(2/3)} {f} 0 0 0)\n"
              "Vb b 0 SIN(0 {vll*sqrt(2/3)} {f} 0 0 -120)\n"
              "Vc c 0 SIN(0 {vll*sqrt(2/3)} {f} 0 0 120)\n"
              "Qlf lfront DC 1u\n"
              "Qle lend DC 50m\n"
              "Qce cend DC 1u\n"
              "Xbr gridparts.rectifier_6pulse_thyristor l_front=lfront l_end=lend c_end=cend\n"
              "+ a_in=a b_in=b c_in=c p_out=p m_out=m pwm_freq={f} pwm_phase={alpha-192}\n"
              "Rl p m 10\n"
              ".tran 20u 200m 0 20u\n"
              ".probe v(p,m)\n"
              ".step param alpha list 0 15 30 45 60\n"
              ".meas tran vdc avg v(p,m) from=100m to=200m\n");
    const Outcome r = run_command(sweep_command(netlist + " -q"));
    ASSERT_EQ(r.status, 0) << r.err;
    const Table t = read_table(dir + "bridge.sweep.csv");
    ASSERT_EQ(t.rows.size(), 5u);
    const double full = 3 * std::sqrt(2.0) / M_PI * 400.0;
    for (size_t k = 0; k < t.rows.size(); ++k) {
        const double alpha = t.number(k, "alpha") * M_PI / 180;
        EXPECT_NEAR(t.number(k, "vdc"), full * std::cos(alpha), 0.01 * full)
            << "alpha " << t.cell(k, "alpha");
    }
}

// A grid with Monte Carlo runs: the points finish in any order on any
// process, and the table and the raw file still come out the same.
TEST(Sweep, SameResultsOnOneCoreFourCoresAndThreeMpiRanks) {
    const std::string dir = folder("same_results");
    const std::string netlist =
        write(dir + "mc.cir",
              divider_netlist(".param rtop=1k rbot={gauss(1k, 5%)} rin={uniform(10, 50%)}",
                              "Rx in 0 {rin}\n"
                              ".step param rtop list 1k 2k 3k\n"
                              ".mc runs=4 seed=3\n"));
    std::map<std::string, std::string> tables, raws;
    // The raw files carry the date of their run: one date for every run.
    setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
    auto sweep_into = [&](const std::string& name, const std::string& command) {
        const std::string out = dir + name;
        std::filesystem::create_directories(out);
        const Outcome r = run_command(command + " -o " + out + " -q");
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        tables[name] = slurp(out + "/mc.sweep.csv");
        raws[name] = slurp(out + "/mc.sweep.raw");
    };
    sweep_into("j1", sweep_command(netlist + " -j 1"));
    sweep_into("j4", sweep_command(netlist + " -j 4"));
    const Table t = read_table(dir + "j1/mc.sweep.csv");
    ASSERT_EQ(t.rows.size(), 12u);
    EXPECT_EQ(tables["j1"], tables["j4"]);
    EXPECT_EQ(raws["j1"], raws["j4"]);
    EXPECT_EQ(read_raw(dir + "j1/mc.sweep.raw").size(), 12u);
    if (!have_program("mpirun")) GTEST_SKIP() << "mpirun not installed (Debian: openmpi-bin)";
    sweep_into("mpi", mpi_command(3, netlist));
    EXPECT_EQ(tables["j1"], tables["mpi"]);
    EXPECT_EQ(raws["j1"], raws["mpi"]);
    sweep_into("amsim_mpi", mpi_command(3, netlist + " -j 2", "amsim"));
    EXPECT_EQ(tables["j1"], tables["amsim_mpi"]);
    EXPECT_EQ(raws["j1"], raws["amsim_mpi"]);
}

// The worker of one point dies by SIGKILL as it starts, while the others run:
// that point is reported with its parameters, every other point completes,
// and no point is lost or written twice.
TEST(Sweep, KilledWorkerIsReportedAndTheRestComplete) {
    const std::string dir = folder("killed");
    const std::string netlist = write(dir + "div.cir", divider_netlist(kFixed));
    const std::string launcher = write(dir + "kill_666.sh",
                                       "#!/bin/sh\n"
                                       "for a in \"$@\"; do\n"
                                       "  [ \"$a\" = rtop=666 ] && kill -KILL $$\n"
                                       "done\n"
                                       "exec \"$@\"\n");
    chmod(launcher.c_str(), 0755);
    const std::vector<double> values = {100, 200, 666, 1000, 2000, 3000, 4000};
    const std::string args =
        netlist + " --step rtop=100,200,666,1k,2k,3k,4k --launcher " + launcher;
    auto check = [&](const std::string& how, const Outcome& r) {
        SCOPED_TRACE(how);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("point 2 (rtop=666) failed: killed by signal 9"), std::string::npos)
            << r.err;
        const Table t = read_table(dir + "div.sweep.csv");
        ASSERT_EQ(t.rows.size(), values.size());
        for (size_t k = 0; k < values.size(); ++k) {
            EXPECT_EQ(t.number(k, "point"), double(k));
            EXPECT_EQ(t.number(k, "rtop"), values[k]);
            if (values[k] == 666) {
                EXPECT_EQ(t.cell(k, "status"), "failed");
                EXPECT_EQ(t.cell(k, "message").rfind("killed by signal 9", 0), 0u);
                EXPECT_EQ(t.cell(k, "vavg"), "");
            } else {
                expect_divider_row(t, k, values[k], 1000);
            }
        }
        const auto plots = read_raw(dir + "div.sweep.raw");
        ASSERT_EQ(plots.size(), values.size() - 1);
        EXPECT_EQ(plots[2].title, "divider under a ramp [rtop=1000]");
    };
    check("-j 3", run_command(sweep_command(args + " -j 3")));
    if (!have_program("mpirun")) GTEST_SKIP() << "mpirun not installed (Debian: openmpi-bin)";
    check("mpirun -n 3", run_command(mpi_command(3, args)));
}

// A worker rank that dies ends the MPI job, but not its table: rank 0 has
// written the rows of the points that finished as they came, and on the
// SIGTERM mpirun sends it gives every other point a row that says why.
TEST(Sweep, DeadMpiRankLeavesTheTableWithEveryRow) {
    if (!have_program("mpirun")) GTEST_SKIP() << "mpirun not installed (Debian: openmpi-bin)";
    const std::string dir = folder("dead_rank");
    const std::string netlist = write(dir + "div.cir", divider_netlist(kFixed));
    // The point rtop=666 kills the rank that runs it (its launcher's parent).
    const std::string launcher = write(dir + "kill_rank.sh",
                                       "#!/bin/sh\n"
                                       "for a in \"$@\"; do\n"
                                       "  [ \"$a\" = rtop=666 ] && kill -KILL $PPID\n"
                                       "done\n"
                                       "exec \"$@\"\n");
    chmod(launcher.c_str(), 0755);
    const std::vector<double> values = {100, 200, 666, 1000, 2000, 3000, 4000};
    // The killed rank cannot remove its temporary folder: it is left here.
    const std::string tmp = dir + "tmp";
    std::filesystem::create_directories(tmp);
    std::string command =
        mpi_command(3, netlist + " --step rtop=100,200,666,1k,2k,3k,4k --launcher " + launcher);
    command.replace(command.find("mpirun "), 7, "mpirun -x TMPDIR ");
    const Outcome r = run_command("TMPDIR=" + tmp + " " + command);
    EXPECT_NE(r.status, 0) << r.err;
    const Table t = read_table(dir + "div.sweep.csv");
    ASSERT_EQ(t.rows.size(), values.size()) << r.err;
    // In point order, unless mpirun's SIGKILL came before rank 0 sorted it.
    const std::string ended = "not finished: the MPI job was ended by SIGTERM";
    std::set<double> seen;
    for (size_t k = 0; k < values.size(); ++k) {
        const double rtop = t.number(k, "rtop");
        SCOPED_TRACE(rtop);
        seen.insert(rtop);
        if (t.cell(k, "status") == "ok") {
            EXPECT_NE(rtop, 666);
            expect_divider_row(t, k, rtop, 1000);
        } else {
            EXPECT_EQ(t.cell(k, "message").rfind(ended, 0), 0u) << t.cell(k, "message");
        }
    }
    EXPECT_EQ(seen, std::set<double>(values.begin(), values.end()));
}

// A point that fails on its own (a netlist error at its value, a circuit that
// cannot be solved) keeps its row and its reason; the others complete.
TEST(Sweep, FailedPointsKeepTheirRowAndReason) {
    const std::string dir = folder("failed");
    const std::string netlist = write(dir + "div.cir", divider_netlist(kFixed));
    const Outcome r = run_command(sweep_command(netlist + " --step rtop=1k,0,2k,-1k -q"));
    EXPECT_EQ(r.status, 1);
    const Table t = read_table(dir + "div.sweep.csv");
    ASSERT_EQ(t.rows.size(), 4u);
    expect_divider_row(t, 0, 1000, 1000);
    expect_divider_row(t, 2, 2000, 1000);
    EXPECT_EQ(t.cell(1, "status"), "failed");
    EXPECT_NE(t.cell(1, "message").find("div.cir:4:1: R1: resistance must be non-zero"),
              std::string::npos)
        << t.cell(1, "message");
    EXPECT_EQ(t.cell(3, "status"), "failed");
    EXPECT_NE(t.cell(3, "message").find("failed"), std::string::npos) << t.cell(3, "message");
    EXPECT_NE(r.err.find("point 1 (rtop=0) failed: "), std::string::npos) << r.err;
}

// The same seed gives the same draws and the same results; another seed
// other draws. Each point ran with the values its row shows: the measured
// mean is the divider's with them.
TEST(Sweep, MonteCarloIsReproducibleFromItsSeed) {
    const std::string dir = folder("monte_carlo");
    auto netlist = [&](const std::string& name, int seed) {
        return write(dir + name,
                     divider_netlist(".param rbot={gauss(1k, 5%)} rtop={uniform(2k, 10%)}",
                                     ".mc runs=40 seed=" + std::to_string(seed) + "\n"));
    };
    const std::string a = netlist("a.cir", 11), b = netlist("b.cir", 11), c = netlist("c.cir", 12);
    for (const std::string& n : {a, b, c}) {
        const Outcome r = run_command(sweep_command(n + " -q"));
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::string table_a = slurp(dir + "a.sweep.csv");
    EXPECT_EQ(table_a, slurp(dir + "b.sweep.csv"));
    EXPECT_NE(table_a, slurp(dir + "c.sweep.csv"));

    const Table t = read_table(dir + "a.sweep.csv");
    const Table other = read_table(dir + "c.sweep.csv");
    ASSERT_EQ(t.header,
              (std::vector<std::string>{"point", "run", "rbot", "rtop", "vavg", "vrms", "vpeak",
                                        "vlow", "vhalf", "tone", "status", "message"}));
    ASSERT_EQ(t.rows.size(), 40u);
    double spread = 0;
    for (size_t k = 0; k < t.rows.size(); ++k) {
        EXPECT_EQ(t.number(k, "run"), double(k));
        const double rbot = t.number(k, "rbot"), rtop = t.number(k, "rtop");
        EXPECT_NEAR(rbot, 1000, 6 * 50) << k;
        EXPECT_GE(rtop, 1800) << k;
        EXPECT_LT(rtop, 2200) << k;
        EXPECT_NE(rbot, other.number(k, "rbot")) << k;
        expect_divider_row(t, k, rtop, rbot);
        spread += std::fabs(rbot - 1000);
    }
    EXPECT_GT(spread / 40, 20.0);  // about 40 for a sigma of 50
}

TEST(Sweep, BadSweepsStopBeforeAnyPointRuns) {
    const std::string dir = folder("bad");
    struct Case {
        const char* name;
        std::string netlist;
        const char* args;
        const char* message;
    } cases[] = {
        {"unknown.cir", divider_netlist(kFixed, ".step param nosuch list 1 2\n"), "",
         "unknown.cir:14:13: the netlist has no .param 'nosuch' to step"},
        {"unknown_option.cir", divider_netlist(kFixed), "--step nosuch=1",
         "--step nosuch=1: the netlist has no .param 'nosuch' to step"},
        {"unknown_fixed.cir", divider_netlist(kFixed), "-p nosuch=1",
         "cannot override 'nosuch': the netlist has no .param 'nosuch'"},
        {"no_tran.cir", "* t\n.param r=1\nV1 a 0 1\nR1 a 0 {r}\n.op\n.meas tran x avg v(a)\n", "",
         "no_tran.cir:6:1: measurement 'x' needs a .tran analysis in the netlist"},
        {"bad_step.cir", divider_netlist(kFixed, ".step param rtop lin 1 2 0\n"), "",
         "bad_step.cir:14:26: .step rtop: the increment must not be 0"},
        {"option.cir", divider_netlist(kFixed), "--step rtop=lin,1,2",
         "--step rtop=lin,1,2: lin takes start stop increment"},
        {"both.cir", divider_netlist(kFixed), "--step rtop=1,2 -p rtop=3",
         "-p rtop=3: 'rtop' is also given to --step"},
        {"netlist.cir", divider_netlist(kFixed, "R3 out\n"), "--step rtop=1,2",
         "netlist.cir:14:1: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome r = run_command(sweep_command(write(dir + c.name, c.netlist) + " " + c.args));
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(std::filesystem::exists(
            dir + std::string(c.name).substr(0, std::strlen(c.name) - 4) + ".sweep.csv"));
    }
}

TEST(Sweep, PlotDrawsEachMeasurementAgainstTheStep) {
    if (!have_program("gnuplot")) GTEST_SKIP() << "gnuplot not installed";
    const std::string dir = folder("plot");
    const std::string netlist =
        write(dir + "div.cir", divider_netlist(kFixed, ".step param rtop dec 100 10k 2\n"));
    const Outcome r = run_command(sweep_command(netlist + " --plot"));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"vavg", "vrms", "vpeak", "vlow", "vhalf", "tone"}) {
        for (const char* ext : {".png", ".svg"}) {
            const std::string picture = dir + "div.sweep." + name + ext;
            EXPECT_GT(std::filesystem::exists(picture) ? std::filesystem::file_size(picture) : 0,
                      1000u)
                << picture;
            EXPECT_NE(r.out.find("wrote " + picture), std::string::npos) << r.out;
        }
    }
    const std::string script = slurp(dir + "div.sweep.gp");
    EXPECT_NE(script.find("set logscale x"), std::string::npos);
    // The value axes say their units: volts read, seconds of a crossing.
    EXPECT_NE(script.find("set ylabel 'vavg (V)'"), std::string::npos);
    EXPECT_NE(script.find("set ylabel 'tone (s)'"), std::string::npos);
    EXPECT_NE(script.find("set offsets graph"), std::string::npos);
}

}  // namespace

namespace {

// An operating-point sweep without .meas tabulates every probe; the same
// netlist with -p on its stepped parameter is one point, run as a plain run.
const char* const kStepped =
    "* RL divider\n"
    ".param rl=10\n"
    "V1 in 0 12\n"
    "R1 in out 2\n"
    "Rl out 0 {rl}\n"
    ".step param rl list 10 20 40\n"
    ".op\n";

TEST(Sweep, OperatingPointWithoutMeasurementsTabulatesEveryProbe) {
    const std::string dir = folder("op_table");
    struct Case {
        const char* probes;
        std::vector<std::string> columns;
    };
    const Case cases[] = {
        // Every top-level net and every element's current, as amsim prints them.
        {"", {"in", "out", "i(V1)", "i(R1)", "i(Rl)"}},
        {".probe v(out) p(Rl) p(V1)\n", {"v(out)", "p(Rl)", "p(V1)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.probes);
        const std::string netlist = write(dir + "rl.cir", std::string(kStepped) + c.probes);
        const Outcome r = run_command(sweep_command(netlist + " -q"));
        ASSERT_EQ(r.status, 0) << r.err;
        const Table t = read_table(dir + "rl.sweep.csv");
        std::vector<std::string> header = {"point", "rl"};
        header.insert(header.end(), c.columns.begin(), c.columns.end());
        header.insert(header.end(), {"status", "message"});
        EXPECT_EQ(t.header, header);
        ASSERT_EQ(t.rows.size(), 3u);
        for (size_t k = 0; k < 3; ++k) {
            const double rl = t.number(k, "rl"), i = 12.0 / (2.0 + rl), out = i * rl;
            if (c.probes[0] == 0) {
                EXPECT_NEAR(t.number(k, "out"), out, 1e-12);
                EXPECT_NEAR(t.number(k, "i(V1)"), -i, 1e-12);
                EXPECT_NEAR(t.number(k, "i(Rl)"), i, 1e-12);
            } else {
                EXPECT_NEAR(t.number(k, "v(out)"), out, 1e-12);
                EXPECT_NEAR(t.number(k, "p(Rl)"), out * out / rl, 1e-12);
                EXPECT_NEAR(t.number(k, "p(V1)"), -12.0 * i, 1e-12);
            }
        }
    }
}

TEST(Sweep, OnePointOfASweptNetlistIsAPlainRun) {
    const std::string dir = folder("one_point");
    write(dir + "rl.cir", std::string(kStepped) + ".param c=1\n.step param c list 1 2\n");
    // Both steps held: the plain run's files and table, no sweep.
    const auto one = amsim_run::run("rl.cir -p rl=40 -p c=2", dir);
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_NE(one.out.find("Operating point"), std::string::npos) << one.out;
    EXPECT_FALSE(std::filesystem::exists(dir + "rl.sweep.csv"));
    const std::string op = slurp(dir + "rl.op.csv");
    EXPECT_NE(op.find("out,11.428571428571429,V"), std::string::npos) << op;
    // One of two held: a sweep over the other.
    const auto some = amsim_run::run("rl.cir -p rl=40 -q", dir);
    ASSERT_EQ(some.status, 0) << some.err;
    const Table t = read_table(dir + "rl.sweep.csv");
    ASSERT_EQ(t.rows.size(), 2u);
    EXPECT_EQ(t.header[1], "c");
    EXPECT_NEAR(t.number(1, "out"), 12.0 * 40 / 42, 1e-12);
}

}  // namespace

namespace {

// A sweep with one point that crawls: a 3 fs pulse period over 10 ms.
const char* const kCrawling =
    "* one crawling point\n"
    ".param per=1m\n"
    "V1 in 0 PULSE(0 1 0 {per/10} {per/10} {per/4} {per})\n"
    "R1 in out 1k\n"
    "C1 out 0 1u\n"
    ".tran 10u 10m\n"
    ".meas tran vavg avg v(out)\n"
    ".step param per list 1m 3f 2m\n";

TEST(Sweep, CrawlingPointIsBoundedByMaxTime) {
    const std::string dir = folder("crawl");
    const std::string netlist = write(dir + "crawl.cir", kCrawling);
    const Outcome r = run_command(sweep_command(netlist + " -q --max-time 1"));
    EXPECT_EQ(r.status, 1) << r.err;
    const Table t = read_table(dir + "crawl.sweep.csv");
    ASSERT_EQ(t.rows.size(), 3u);
    EXPECT_EQ(t.cell(0, "status"), "ok");
    EXPECT_EQ(t.cell(1, "status"), "failed");
    EXPECT_EQ(t.cell(1, "message").rfind("--max-time 1 s reached: the transient stopped", 0), 0u)
        << t.cell(1, "message");
    EXPECT_EQ(t.cell(2, "status"), "ok");
}

// Every process whose command line names `text`: the points of one sweep
// name the copy of the netlist in its temporary folder.
std::vector<pid_t> processes_naming(const std::string& text) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string cmdline = slurp(entry.path().string() + "/cmdline");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if (cmdline.find(text) != std::string::npos) found.push_back(pid_t(std::stoi(name)));
    }
    return found;
}

TEST(Sweep, SignalsStopTheDriverItsPointsAndItsTemporaryFolder) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        const std::string dir = folder("signals");
        const std::string tmp = dir + "tmp";
        std::filesystem::create_directories(tmp);
        const std::string netlist = write(dir + "crawl.cir", kCrawling);
        const std::string program = std::string(AMS_BIN_DIR) + "/amsim-sweep";
        const pid_t driver = fork();
        ASSERT_GE(driver, 0);
        if (driver == 0) {
            setenv("TMPDIR", tmp.c_str(), 1);
            std::freopen("/dev/null", "w", stdout);
            std::freopen((dir + "err.txt").c_str(), "w", stderr);
            execl(program.c_str(), program.c_str(), netlist.c_str(), "-j", "1", nullptr);
            _exit(127);
        }
        // Point 0 is done once its row is in the table: point 1 crawls then.
        Table t;
        for (int k = 0; k < 600 && t.rows.size() < 1; ++k) {
            usleep(50000);
            t = read_table(dir + "crawl.sweep.csv");
        }
        ASSERT_EQ(t.rows.size(), 1u) << "point 0 never finished";
        // And point 1 catches SIGTERM: its stop handler is in place.
        bool catching = false;
        for (int k = 0; k < 600 && !catching; ++k) {
            for (const pid_t pid : processes_naming(tmp)) {
                std::istringstream status(slurp("/proc/" + std::to_string(pid) + "/status"));
                for (std::string line; std::getline(status, line);)
                    if (line.rfind("SigCgt:", 0) == 0)
                        catching = catching ||
                                   (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
            }
            if (!catching) usleep(10000);
        }
        ASSERT_TRUE(catching) << "point 1 never started";
        kill(driver, sig);
        int status = 0;
        ASSERT_EQ(waitpid(driver, &status, 0), driver);
        ASSERT_TRUE(WIFEXITED(status)) << "the driver died of signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 1);
        t = read_table(dir + "crawl.sweep.csv");
        ASSERT_EQ(t.rows.size(), 3u);
        EXPECT_EQ(t.cell(0, "status"), "ok");
        const std::string name = sig == SIGTERM ? "SIGTERM" : sig == SIGINT ? "SIGINT" : "SIGHUP";
        EXPECT_EQ(t.cell(1, "message").rfind("stopped by " + name + ": transient stopped", 0), 0u)
            << t.cell(1, "message");
        EXPECT_EQ(t.cell(2, "message"),
                  "the sweep was stopped by " + name + " before the point began");
        EXPECT_TRUE(processes_naming(tmp).empty());
        EXPECT_TRUE(std::filesystem::is_empty(tmp));
    }
}

}  // namespace

namespace {

// Measurements that read only the second half of the run: the point drops
// the samples before 0.405 ms (between two of its points) as it goes, and every value still has its
// closed form on the ramp v(out) = 10 V * t/1 ms * k, k = rbot/(rtop+rbot).
TEST(Sweep, MeasurementsOverTheEndOfARunKeepTheirClosedForms) {
    const std::string dir = folder("late_window");
    const std::string netlist = write(dir + "late.cir",
                                      "* divider under a ramp, measured late\n"
                                      ".param rtop=1k rbot=1k\n"
                                      "V1 in 0 PWL(0 0 1m 10)\n"
                                      "R1 in out {rtop}\n"
                                      "R2 out 0 {rbot}\n"
                                      ".tran 10u 1m\n"
                                      ".meas tran vavg avg v(out) from=0.405m to=1m\n"
                                      ".meas tran vlow min v(out) from=0.455m\n"
                                      ".meas tran vhalf find v(out) at=0.605m\n"
                                      ".meas tran tcross when v(out)=3.5 rise=1 td=0.45m\n"
                                      ".step param rbot list 1k 3k\n");
    const Outcome r = run_command(sweep_command(netlist + " -q"));
    ASSERT_EQ(r.status, 0) << r.err;
    const Table t = read_table(dir + "late.sweep.csv");
    ASSERT_EQ(t.rows.size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
        const double rbot = t.number(k, "rbot"), g = 10.0 / 1e-3 * rbot / (1e3 + rbot);
        SCOPED_TRACE(rbot);
        EXPECT_NEAR(t.number(k, "vavg"), g * (0.405e-3 + 1e-3) / 2, 1e-9);
        EXPECT_NEAR(t.number(k, "vlow"), g * 0.455e-3, 1e-9);
        EXPECT_NEAR(t.number(k, "vhalf"), g * 0.605e-3, 1e-9);
        EXPECT_NEAR(t.number(k, "tcross"), 3.5 / g, 1e-12);
    }
}

}  // namespace
