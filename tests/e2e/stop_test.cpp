// Runs that end early keep what they computed: a transient stopped by a
// request, the step bound, SIGINT, SIGTERM or the wall-clock bound ends at an
// accepted point with every file complete up to it, and amsim says so in one
// line and exits with 1; so does a run whose Newton iteration gives up.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "amsim_run.h"
#include "netlist/netlist.h"
#include "output/probes.h"
#include "signals.h"
#include "simulator.h"

namespace {

namespace fs = std::filesystem;

// An RC low-pass driven by a sine, and a signal that switches twice: a
// point per microsecond, however long tstop is.
std::string rc_netlist(const std::string& tstop) {
    return "* rc\nV1 in 0 SIN(0 1 1k)\nR1 in out 1k\nQc cval DC 1u\nXc stdparts.c c=cval p=out "
           "m=0\n"
           "S gate BOOL 0 3u 1 5u 0\n.tran 1u " +
           tstop + " 0 1u\n.end\n";
}

// A VCD file readable to its end: the header closed, the last line whole.
void expect_whole_vcd(const std::string& path) {
    const std::string vcd = amsim_run::read_text(path);
    EXPECT_NE(vcd.find("$enddefinitions $end"), std::string::npos) << path;
    EXPECT_TRUE(!vcd.empty() && vcd.back() == '\n') << path;
}

struct Files {
    std::vector<std::vector<std::string>> csv;  // rows of fields, header first
    bool csv_ends_with_newline = false;
    long raw_points = -1, raw_trailing = -1;
    std::string raw_error;
};

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t comma; (comma = line.find(',', start)) != std::string::npos; start = comma + 1) {
        out.push_back(line.substr(start, comma - start));
    }
    out.push_back(line.substr(start));
    return out;
}

// The files as a user's tools read them: the CSV as text, the raw file with
// the standard-library reader of tests/tools.
Files read_files(const std::string& base) {
    Files f;
    const std::string csv = amsim_run::read_text(base + ".csv");
    f.csv_ends_with_newline = !csv.empty() && csv.back() == '\n';
    for (const auto& line : amsim_run::lines_of(csv)) f.csv.push_back(fields(line));
    const std::string out = base + ".raw.txt";
    const std::string command = "python3 " + std::string(AMS_SOURCE_DIR) +
                                "/tests/tools/read_raw.py " + amsim_run::quoted(base + ".raw") +
                                " >" + amsim_run::quoted(out) + " 2>&1";
    const int status = std::system(command.c_str());
    const std::string text = amsim_run::read_text(out);
    if (status != 0) f.raw_error = text;
    for (const auto& line : amsim_run::lines_of(text)) {
        if (line.rfind("points ", 0) == 0) f.raw_points = std::stol(line.substr(7));
        if (line.rfind("trailing ", 0) == 0) f.raw_trailing = std::stol(line.substr(9));
    }
    return f;
}

// Complete so far: every CSV row whole, the raw file counting the same points
// with nothing beyond them, and the last row at the time the run ended.
void expect_complete(const Files& f, size_t points, double end_time) {
    ASSERT_GE(f.csv.size(), 2u);
    EXPECT_TRUE(f.csv_ends_with_newline);
    EXPECT_EQ(f.csv.size() - 1, points);
    for (const auto& row : f.csv) EXPECT_EQ(row.size(), f.csv[0].size());
    EXPECT_DOUBLE_EQ(std::stod(f.csv.back()[0]), end_time);
    EXPECT_EQ(f.raw_error, "");
    EXPECT_EQ(f.raw_points, long(points));
    EXPECT_EQ(f.raw_trailing, 0);
}

// Counts the points and, at one of them, does something to the run.
struct Counting : sc::TranObserver {
    sc::TranObserver& files;
    size_t points = 0;
    size_t at = 0;
    std::function<void()> action;
    Counting(sc::TranObserver& f, size_t when, std::function<void()> what)
        : files(f), at(when), action(std::move(what)) {}
    void point(double t) override {
        files.point(t);
        if (++points == at && action) action();
    }
    void signals_changed(double t) override { files.signals_changed(t); }
};

TEST(StoppedRun, EndsAtAnAcceptedPointWithItsFilesComplete) {
    struct Way {
        const char* name;
        long max_steps;
        int signal;    // raised at the 41st point, with the handler amsim installs
        bool request;  // request_stop() at the 41st point
    } ways[] = {
        {"stop requested", 0, 0, true}, {"step bound", 40, 0, false},
        {"SIGINT", 0, SIGINT, false},   {"SIGTERM", 0, SIGTERM, false},
        {"SIGHUP", 0, SIGHUP, false},   {"SIGPIPE", 0, SIGPIPE, false},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        const std::string dir = amsim_run::fresh_folder("stopped");
        sc::Simulator sim;
        const auto nl = sc::netlist::parse_netlist(rc_netlist("1"), "rc.cir");
        sim.load(nl);
        sim.finalize();
        sim.options.max_steps = way.max_steps;
        std::vector<std::unique_ptr<sc::output::Writer>> writers;
        writers.push_back(sc::output::make_csv_writer(dir + "/rc.csv"));
        writers.push_back(sc::output::make_raw_writer(dir + "/rc.raw"));
        sc::output::FileObserver files(sim, sc::output::ProbeSet::defaults(sim), std::move(writers),
                                       {"rc", "Transient Analysis", ""});
        amsim::StopOnSignals handler(sim);
        Counting observer(files, 41, [&] {
            if (way.request) sim.request_stop();
            if (way.signal) raise(way.signal);
        });
        sc::TranSettings s;
        s.tstep = 1e-6;
        s.tstop = 1.0;
        s.tmax = 1e-6;
        const sc::TranResult r = sim.run_tran(s, &observer);
        files.finish(r.completed);
        EXPECT_FALSE(r.completed);
        EXPECT_TRUE(r.interrupted);
        EXPECT_NE(r.failure.find(" at t="), std::string::npos) << r.failure;
        // The point at t = 0, then 40 steps; the stop takes the point it came at.
        EXPECT_EQ(observer.points, 41u);
        EXPECT_EQ(amsim::StopOnSignals::stop_signal(), way.signal);
        expect_complete(read_files(dir + "/rc"), observer.points, r.end_time);
    }
}

TEST(StoppedRun, TheWallClockBoundStopsARunThatWouldGoOnForHours) {
    sc::Simulator sim;
    // 9000 s in steps of 1 us; the stimulus keeps it below the 9223 s the
    // event side can count.
    sim.load(sc::netlist::parse_netlist(rc_netlist("9000"), "rc.cir"));
    sim.finalize();
    amsim::StopOnSignals handler(sim, 0.2);
    sc::TranSettings s;
    s.tstep = 1e-6;
    s.tstop = 9000;
    s.tmax = 1e-6;
    const sc::TranResult r = sim.run_tran(s);
    EXPECT_TRUE(r.interrupted);
    EXPECT_EQ(amsim::StopOnSignals::stop_signal(), SIGALRM);
    EXPECT_GT(r.end_time, 0.0);
}

// An AC sweep stops between two frequencies on the same requests, with the
// frequencies before the stop handed on and none after it.
TEST(StoppedRun, AnAcSweepStopsBetweenTwoFrequencies) {
    const auto nl = sc::netlist::parse_netlist(
        "* rc\nV1 in 0 DC 0 AC 1\nR1 in out 1k\nC1 out 0 1u\n.end\n", "ac.cir");
    struct Way {
        const char* name;
        int signal;
        double max_seconds;
    } ways[] = {{"stop requested", 0, 0.0}, {"SIGINT", SIGINT, 0.0},
                {"SIGTERM", SIGTERM, 0.0},  {"SIGHUP", SIGHUP, 0.0},
                {"SIGPIPE", SIGPIPE, 0.0},  {"wall-clock bound", 0, 0.2}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        sc::Simulator sim;
        sim.load(nl);
        sim.finalize();
        amsim::StopOnSignals handler(sim, way.max_seconds);
        struct Counter : sc::AcObserver {
            std::function<void()> at_tenth;
            long points = 0;
            void point(double) override {
                if (++points == 10 && at_tenth) at_tenth();
            }
        } counter;
        if (way.max_seconds == 0.0) {
            counter.at_tenth = [&] {
                if (way.signal) {
                    raise(way.signal);
                } else {
                    sim.request_stop();
                }
            };
        }
        sc::AcSettings s;
        s.sweep = "dec";
        s.points = 100000000;  // 6e8 frequencies: hours, unless stopped
        s.fstart = 1.0;
        s.fstop = 1e6;
        const sc::AcResult r = sim.run_ac(s, &counter);
        EXPECT_FALSE(r.completed);
        EXPECT_TRUE(r.interrupted);
        EXPECT_FALSE(r.refused);
        EXPECT_EQ(r.frequencies, counter.points);
        if (way.max_seconds == 0.0) {
            EXPECT_EQ(counter.points, 10);
        }
        EXPECT_EQ(amsim::StopOnSignals::stop_signal(), way.max_seconds > 0 ? SIGALRM : way.signal);
        EXPECT_NE(r.failure.find("stopped on request at "), std::string::npos) << r.failure;
    }
}

TEST(StoppedRun, ARunThatReachesItsStopTimeIsNotInterrupted) {
    sc::Simulator sim;
    sim.load(sc::netlist::parse_netlist(rc_netlist("2m"), "rc.cir"));
    sim.finalize();
    sc::TranSettings s;
    s.tstep = 1e-6;
    s.tstop = 2e-3;
    s.tmax = 1e-6;
    sim.options.max_steps = 1000000;
    const sc::TranResult r = sim.run_tran(s);
    EXPECT_TRUE(r.completed) << r.failure;
    EXPECT_FALSE(r.interrupted);
}

// A stop asked for before any step is honoured before the first: the run
// loop looks at it on every pass, a rejected or failed step's included, not
// only after an accepted point.
TEST(StoppedRun, AStopAskedForBeforeTheFirstStepEndsTheRunAtZero) {
    sc::Simulator sim;
    sim.load(sc::netlist::parse_netlist(rc_netlist("2m"), "rc.cir"));
    sim.finalize();
    sc::TranSettings s;
    s.tstep = 1e-6;
    s.tstop = 2e-3;
    sim.request_stop();
    const sc::TranResult r = sim.run_tran(s);
    EXPECT_TRUE(r.interrupted);
    EXPECT_EQ(r.end_time, 0.0);
    EXPECT_EQ(sim.stats.time_points, 1);  // the operating point only
    EXPECT_NE(r.failure.find("stopped on request at t=0s"), std::string::npos) << r.failure;
}

// Times the run cannot represent are refused before it starts: below the
// femtosecond time counts in, and past the 9223 s its 64 bits hold when an
// event side must count up to tstop (a circuit without one is not bound).
TEST(TranRefusal, TimesBelowTheResolutionOrPastTheEventSidesRange) {
    const std::string analog = "* rc\nV1 in 0 SIN(0 1 1k)\nR1 in out 1k\n.end\n";
    struct Case {
        const char* what;
        std::string netlist;
        double tstop, tmax;
        const char* refusal;  // a part of it; "" for none
    } cases[] = {
        {"events to 9000 s", rc_netlist("9000"), 9000, 0, ""},
        {"events to 9300 s", rc_netlist("9300"), 9300, 0, "past 9223.37 s"},
        {"events to 1e6 s", rc_netlist("1e6"), 1e6, 0, "(S and any others)"},
        {"no events to 1e6 s", analog, 1e6, 0, ""},
        {"a denormal tstop", analog, 5e-324, 0, "tstop 4.94e-324 s is below 1 fs"},
        {"a tmax below 1 fs", analog, 1e-3, 1e-16, "tmax 1e-16 s is below 1 fs"},
        {"a tstop of 1 fs", analog, 1e-15, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sc::Simulator sim;
        sim.load(sc::netlist::parse_netlist(c.netlist, "rc.cir"));
        sc::TranSettings s;
        s.tstep = 1e-6;
        s.tstop = c.tstop;
        s.tmax = c.tmax;
        const std::string refusal = sim.transient_refusal(s);
        if (!*c.refusal) {
            EXPECT_EQ(refusal, "");
            continue;
        }
        EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
        const sc::TranResult r = sim.run_tran(s);
        EXPECT_TRUE(r.refused);
        EXPECT_EQ(r.failure, refusal);
        EXPECT_EQ(sim.stats.time_points, 0);  // not started
    }
}

// ---- through amsim --------------------------------------------------------------------

// A mid-run failure: one line naming the time, the step and the unknown;
// files complete up to the last accepted point; status 1.
TEST(FailedRun, StopsWithOneLineAndKeepsEveryPointSoFar) {
    struct Case {
        const char* name;
        const char* netlist;
        std::vector<std::string> unknowns;  // the circuit's: the line names one of them
    } cases[] = {
        {"diode_vt0",
         "* a diode with vt = 0\nV1 a 0 SIN(0 5 50)\nR1 a b 10\nXd stdparts.d p=b m=0 vt=0\n"
         ".tran 100u 40m\n.end\n",
         {"i(V1)", " a", " b", "Xd."}},
        {"source_to_infinity",
         "* a source that jumps to 1e308 into a diode\nV1 a 0 PWL(0 0 1m 0 2m 1e308)\n"
         "R1 a b 10\nXd stdparts.d p=b m=0\n.tran 10u 4m\n.end\n",
         {"i(V1)", " a", " b", "Xd."}},
        {"diverging",
         ".lib test " AMS_TEST_MODEL_DIR "\n* a model whose Jacobian turns wrong at 1 ms\n"
         "V1 t 0 SIN(0 1 1k)\nR1 t 0 1\nX1 test.faulty y t\n.tran 10u 5m\n.end\n",
         {"i(V1)", " t", " y"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = amsim_run::fresh_folder(c.name);
        std::ofstream(dir + "/" + c.name + ".cir") << c.netlist;
        const auto r = amsim_run::run(std::string(c.name) + ".cir -q", dir);
        EXPECT_EQ(r.status, 1) << r.err;
        const auto err = amsim_run::lines_of(r.err);
        ASSERT_EQ(err.size(), 1u) << r.err;
        EXPECT_NE(err[0].find("at t="), std::string::npos) << err[0];
        EXPECT_NE(err[0].find("(step "), std::string::npos) << err[0];
        bool named = false;
        for (const auto& u : c.unknowns) named = named || err[0].find(u) != std::string::npos;
        EXPECT_TRUE(named) << err[0];
        const Files f = read_files(dir + "/" + c.name);
        ASSERT_GE(f.csv.size(), 2u);
        expect_complete(f, f.csv.size() - 1, std::stod(f.csv.back()[0]));
    }
}

// amsim with the stop handler: SIGTERM mid-run ends it like a failure.
TEST(StoppedRun, AmsimStoppedBySigtermExitsWithOneAndCompleteFiles) {
    const std::string dir = amsim_run::fresh_folder("sigterm");
    std::ofstream(dir + "/long.cir") << rc_netlist("1e3");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(120);
        if (!freopen("long.err", "w", stderr)) _exit(121);
        if (!freopen("/dev/null", "w", stdout)) _exit(122);
        execl(AMS_BIN_DIR "/amsim", "amsim", "long.cir", "-q", static_cast<char*>(nullptr));
        _exit(123);
    }
    // Wait until the run is under way: the CSV it writes holds points.
    for (int k = 0; k < 600; ++k) {
        std::error_code ec;
        const std::string csv = amsim_run::in_progress(dir + "/long.csv");
        if (!csv.empty() && fs::file_size(csv, ec) > 10000 && !ec) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGTERM);
    int w = 0;
    for (int k = 0; k < 600 && waitpid(pid, &w, WNOHANG) == 0; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (waitpid(pid, &w, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &w, 0);
        FAIL() << "amsim did not stop within 30 s of SIGTERM";
    }
    ASSERT_TRUE(WIFEXITED(w)) << "amsim died of signal " << (WIFSIGNALED(w) ? WTERMSIG(w) : 0);
    EXPECT_EQ(WEXITSTATUS(w), 1);
    const auto err = amsim_run::lines_of(amsim_run::read_text(dir + "/long.err"));
    ASSERT_EQ(err.size(), 1u);
    EXPECT_NE(err[0].find("stopped on request at t="), std::string::npos) << err[0];
    const Files f = read_files(dir + "/long");
    ASSERT_GE(f.csv.size(), 2u);
    expect_complete(f, f.csv.size() - 1, std::stod(f.csv.back()[0]));
    expect_whole_vcd(dir + "/long.vcd");
}

// --max-steps and --max-time bound a run the same way.
TEST(StoppedRun, AmsimBoundsOnStepsAndTimeStopItCleanly) {
    struct Case {
        const char* option;
        const char* message;
        long points;  // -1: whatever the time allowed
    } cases[] = {
        {"--max-steps 50", "step limit reached at t=", 51},
        {"--max-time 0.3", "stopped on request at t=", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        const std::string dir = amsim_run::fresh_folder("bounds");
        std::ofstream(dir + "/long.cir") << rc_netlist("1e3");
        const auto r = amsim_run::run(std::string("long.cir -q ") + c.option, dir);
        EXPECT_EQ(r.status, 1) << r.err;
        const auto err = amsim_run::lines_of(r.err);
        ASSERT_EQ(err.size(), 1u) << r.err;
        EXPECT_NE(err[0].find(c.message), std::string::npos) << err[0];
        const Files f = read_files(dir + "/long");
        ASSERT_GE(f.csv.size(), 2u);
        if (c.points >= 0) {
            EXPECT_EQ(long(f.csv.size() - 1), c.points);
        }
        expect_complete(f, f.csv.size() - 1, std::stod(f.csv.back()[0]));
        expect_whole_vcd(dir + "/long.vcd");
    }
}

}  // namespace

// A model's failure report ends the run where it came, and the line names the
// instance, its unit, the time and the message; asked to go on (by option or
// flag), the same circuit runs to its end.
TEST(FailureReport, EndsTheRunNamingItUnlessAskedToGoOn) {
    const std::string netlist =
        amsim_run::read_text(std::string(AMS_SOURCE_DIR) + "/tests/circuits/dc_link_failure.cir");
    ASSERT_FALSE(netlist.empty());
    std::string with_option = netlist;
    with_option.insert(with_option.find(".tran"), ".options onfailure=continue\n");
    struct Case {
        const char* name;
        std::string netlist;
        const char* flag;
        int status;
        double last_time;
    } cases[] = {
        {"stops", netlist, "", 1, 1.49875e-3},
        // Going on reaches the end, but a run with a failure report is no success.
        {"flag", netlist, " --continue-after-failure", 1, 5e-3},
        {"option", with_option, "", 1, 5e-3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = amsim_run::fresh_folder(std::string("failure_") + c.name);
        std::ofstream(dir + "/link.cir") << c.netlist;
        const auto r = amsim_run::run(std::string("link.cir -q") + c.flag, dir);
        EXPECT_EQ(r.status, c.status) << r.err;
        const auto err = amsim_run::lines_of(r.err);
        // The report itself: the modulator's own line, once.
        ASSERT_GE(err.size(), 1u) << r.err;
        EXPECT_NE(err[0].find("failure Xsv: Error: v_dc must be greater than 0."),
                  std::string::npos)
            << r.err;
        if (c.last_time < 5e-3) {
            ASSERT_EQ(err.size(), 2u) << r.err;
            EXPECT_NE(
                err[1].find("transient stopped: Xsv (unit svpwm) reported a failure at t=0.001498"),
                std::string::npos)
                << err[1];
            EXPECT_NE(err[1].find(": Error: v_dc must be greater than 0."), std::string::npos)
                << err[1];
            EXPECT_NE(err[1].find("onfailure=continue"), std::string::npos) << err[1];
        } else {
            EXPECT_EQ(err.size(), 1u) << r.err;
        }
        const Files f = read_files(dir + "/link");
        ASSERT_GE(f.csv.size(), 2u);
        EXPECT_NEAR(std::stod(f.csv.back()[0]), c.last_time, 1e-6);
    }
}

// A failure while the processes initialize ends the run there too, before a
// zero-delay loop of the process that reported it can run away.
TEST(FailureReport, AtInitializationEndsTheRunAtTimeZero) {
    const std::string dir = amsim_run::fresh_folder("failure_init");
    std::ofstream(dir + "/saw.cir")
        << "* a carrier with a negative frequency\n"
           "Xs gridparts.sawtoothr val=c freq=-1 ampl=1\n.tran 1u 1m\n.end\n";
    const auto r = amsim_run::run("saw.cir -q", dir);
    EXPECT_EQ(r.status, 1) << r.err;
    const auto err = amsim_run::lines_of(r.err);
    ASSERT_EQ(err.size(), 2u) << r.err;
    EXPECT_NE(err[0].find("failure Xs: Error: freq must be greater than 0."), std::string::npos)
        << err[0];
    EXPECT_NE(
        err[1].find(
            "transient stopped: Xs (unit sawtoothr) reported a failure at t=0s: Error: freq must "
            "be greater than 0."),
        std::string::npos)
        << err[1];
}
