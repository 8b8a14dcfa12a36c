// amsim run as a user runs it: real netlists, the real kernel and models.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

namespace {

// What one run left behind. The status stays -1 unless the process exited by itself, so a run
// ended by a signal matches none of the statuses the tests expect.
struct AmsimRun {
    int status = -1;
    std::string out, err;
};

// Runs the program through the shell, so args is shell text whose words are split at spaces. The
// pipe carries standard output only; standard error goes to a file and is read back afterwards.
AmsimRun amsim(const std::string& args) {
    // One file per run: the test cases run as parallel processes.
    static int runs = 0;
    const std::string err_file = testing::TempDir() + "amsim_stderr_" + std::to_string(getpid()) +
                                 "_" + std::to_string(++runs) + ".txt";
    const std::string cmd = std::string(AMS_BIN_DIR) + "/amsim " + args + " 2>" + err_file;
    AmsimRun r;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    // pclose waits for the process to end, so the error file is complete when it is read below.
    const int w = pclose(p);
    r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    std::ifstream e(err_file);
    std::stringstream ss;
    ss << e.rdbuf();
    r.err = ss.str();
    return r;
}

// Returns the full path for the command line. The name matters beyond this helper: the tests look
// for it in messages such as "number.cir:2:" and in the names of result files. The temporary
// stream closes at the end of its statement, so the text is on disk before the path is used.
std::string write_netlist(const std::string& name, const std::string& text) {
    const std::string path = testing::TempDir() + name;
    std::ofstream(path) << text;
    return path;
}

// Reads an operating-point table into name and value pairs, skipping the header and ignoring
// whatever follows a second comma. Names must hold no comma, as quotes are not interpreted. A name
// that occurs twice keeps its last value, and a file that cannot be opened gives an empty map, on
// which at() throws.
std::map<std::string, double> read_csv(const std::string& path) {
    std::map<std::string, double> values;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        const auto c1 = line.find(','), c2 = line.find(',', c1 + 1);
        // For a row "a,4,V" c1 is 1 and c2 is 3, so one character is taken from position 2.
        // Without a second comma the count runs past the end and substr stops at the end of the
        // line.
        values[line.substr(0, c1)] = std::stod(line.substr(c1 + 1, c2 - c1 - 1));
    }
    return values;
}

TEST(Amsim, DcMetersExample) {
    const std::string out_dir = testing::TempDir();
    const AmsimRun r = amsim(std::string(AMS_SOURCE_DIR) + "/examples/dc_meters.cir -o " + out_dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // The padding is part of the expected text, so a change of the printed column width fails
    // here.
    EXPECT_NE(r.out.find("i                        2 A"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("v                        4 V"), std::string::npos) << r.out;
    // Ohm's law: 10 V over 5 ohm; the meter drops nothing.
    const auto v = read_csv(out_dir + "/dc_meters.op.csv");
    EXPECT_NEAR(v.at("i"), 2.0, 1e-12);
    EXPECT_NEAR(v.at("v"), 4.0, 1e-12);
    EXPECT_NEAR(v.at("b") - v.at("c"), 0.0, 1e-12);
    EXPECT_NEAR(v.at("v(Xam)"), 0.0, 1e-12);
    EXPECT_NEAR(v.at("vg(Xvm)"), 4.0, 1e-12);
}

TEST(Amsim, BadInputGivesOneLineAndStatusTwo) {
    struct Case {
        const char* name;
        const char* netlist;
        const char* first_line_contains;
    } cases[] = {
        {"unknown_unit.cir", "* t\nV1 a 0 1\nX1 stdparts.nosuchunit a 0\n.end\n",
         "unknown_unit.cir:3:1: design library stdparts has no unit 'nosuchunit'"},
        {"unknown_library.cir", "* t\nV1 a 0 1\nX1 nolib.vm v a 0\n.end\n",
         "unknown_library.cir:3:1: unknown design library 'nolib'"},
        {"unknown_port.cir", "* t\nV1 a 0 1\nR1 a 0 1\nX1 stdparts.vm v=v p=a q=0\n.end\n",
         "X1: stdparts.vm has no port or generic 'q' (ports: v, p, m; generics: none)"},
        {"port_kind.cir", "* t\nV1 a 0 1\nR1 a 0 1\nX1 stdparts.vm a a 0\n.end\n",
         "'a' is an electrical net, not a quantity"},
        {"floating.cir", "* t\nV1 a 0 1\nR1 a 0 1\nX1 stdparts.vm v a n3\n.end\n",
         "terminal n3 is floating"},
        {"architecture.cir", "* t\nV1 a 0 1\nR1 a 0 1\nX1 stdparts.vm(equiv) v a 0\n.end\n",
         "X1: stdparts.vm has no architecture 'equiv' (architectures: behav)"},
        {"number.cir", "* t\nV1 a 0 1..2\nR1 a 0 1\n.end\n", "number.cir:2:"},
    };
    for (const auto& c : cases) {
        const AmsimRun r = amsim(write_netlist(c.name, c.netlist));
        EXPECT_EQ(r.status, 2) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.first_line_contains), std::string::npos) << c.name << ": " << r.err;
        // Counts newlines, with room for one line beyond the message itself.
        EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 2) << c.name << ": " << r.err;
    }
}

// The mistakes are times that run backwards (2m, then 1m), a pulse whose rise, fall and width add
// up to 3m in a period of 2m, a zero step, a negative stop time and a probe of a net that does not
// exist. That probe starts at column 8, after the seven characters of ".probe ".
TEST(Amsim, BadTransientInputGivesItsLineAndStatusTwo) {
    struct Case {
        const char* name;
        const char* netlist;
        const char* contains;
    } cases[] = {
        {"pwl_order.cir", "* t\nV1 a 0 PWL(0 0 2m 1 1m 2)\nR1 a 0 1\n.tran 1u 1m\n.end\n",
         "pwl_order.cir:2:"},
        {"pulse_period.cir", "* t\nV1 a 0 PULSE(0 1 0 1m 1m 1m 2m)\nR1 a 0 1\n.tran 1u 1m\n.end\n",
         "pulse_period.cir:2:"},
        {"tran_step.cir", "* t\nV1 a 0 1\nR1 a 0 1\n.tran 0 1m\n.end\n", "tran_step.cir:4:"},
        {"tran_stop.cir", "* t\nV1 a 0 1\nR1 a 0 1\n.tran 1u -1m\n.end\n", "tran_stop.cir:4:"},
        {"probe.cir", "* t\nV1 a 0 1\nR1 a 0 1\n.tran 1u 1m\n.probe v(zz)\n.end\n",
         "probe.cir:5:8: unknown probe 'v(zz)': no net zz"},
    };
    for (const auto& c : cases) {
        const AmsimRun r = amsim(write_netlist(c.name, c.netlist) + " -o " + testing::TempDir());
        EXPECT_EQ(r.status, 2) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.contains), std::string::npos) << c.name << ": " << r.err;
        EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 2) << c.name << ": " << r.err;
    }
}

// Status 1 marks a run that failed after its input was accepted, unlike the 2 for bad input.
TEST(Amsim, AStepBelowTheMinimumStopsWithOneLineAndKeepsTheOutput) {
    const std::string dir = testing::TempDir();
    const std::string path =
        write_netlist("diverges.cir", ".lib test " AMS_TEST_MODEL_DIR
                                      "\n* t\nV1 t 0 SIN(0 1 1k)\nR1 t 0 1\n"
                                      "X1 test.faulty y t\n.tran 10u 5m\n.end\n");
    const AmsimRun r = amsim(path + " -o " + dir);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("time step too small at t="), std::string::npos) << r.err;
    EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    // The points up to the failure are in the files.
    std::ifstream csv(dir + "/diverges.csv");
    std::string line, last;
    int rows = 0;
    while (std::getline(csv, line)) {
        last = line;
        ++rows;
    }
    // The count includes the header, so this asks for at least ten points.
    EXPECT_GT(rows, 10);
    const double t_last = std::stod(last.substr(0, last.find(',')));
    // The last point must lie near 1 ms, one period of the 1 kHz sine and well short of the 5 ms
    // stop time.
    EXPECT_NEAR(t_last, 1e-3, 1e-4);
}

// A model that reports an error (here pwm_b refusing a duty cycle above 1)
// leaves results that are not to be trusted: the files are written, but the
// run does not end as a success.
TEST(Amsim, AnErrorReportMakesTheStatusOne) {
    const std::string dir = testing::TempDir();
    const std::string path =
        write_netlist("bad_duty.cir",
                      "* duty out of range\nQd d DC 1.5\n"
                      "Xpwm gridparts.pwm_b duty_cycle=d bval=gate freq=1k\n.tran 10u 2m\n.end\n");
    const AmsimRun r = amsim(path + " -o " + dir);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("error Xpwm: duty_cycle must be between"), std::string::npos) << r.err;
    // The report does not stop the run: its results reach tstop.
    std::ifstream csv(dir + "/bad_duty.csv");
    std::string line, last;
    while (std::getline(csv, line)) last = line;
    // Stops the test here when nothing was read, since stod would throw on the empty text.
    ASSERT_FALSE(last.empty());
    EXPECT_NEAR(std::stod(last.substr(0, last.find(','))), 2e-3, 1e-12) << last;
}

TEST(Amsim, InspectShowsTheUnitFromItsTables) {
    const AmsimRun r = amsim("inspect stdparts.vm");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("quantity out  voltage"), std::string::npos) << r.out;
    // The leading newline ties the match to the start of a line, so the architecture must have an
    // entry of its own.
    EXPECT_NE(r.out.find("\n  behav (default)  "), std::string::npos) << r.out;
    EXPECT_EQ(amsim("inspect stdparts.nosuch").status, 2);
    // Names in any case, as a netlist takes them; the library as mapped.
    const AmsimRun upper = amsim("inspect STDPARTS.VM");
    ASSERT_EQ(upper.status, 0) << upper.err;
    // rfind with position 0 can match only at the very start, which makes this a prefix test: the
    // output must open with the lower-case name although the request was in capitals.
    EXPECT_EQ(upper.out.rfind("unit stdparts.vm (", 0), 0u) << upper.out;
}

}  // namespace
