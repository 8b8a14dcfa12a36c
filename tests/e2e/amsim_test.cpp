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

struct AmsimRun {
    int status = -1;
    std::string out, err;
};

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
    const int w = pclose(p);
    r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    std::ifstream e(err_file);
    std::stringstream ss;
    ss << e.rdbuf();
    r.err = ss.str();
    return r;
}

std::string write_netlist(const std::string& name, const std::string& text) {
    const std::string path = testing::TempDir() + name;
    std::ofstream(path) << text;
    return path;
}

std::map<std::string, double> read_csv(const std::string& path) {
    std::map<std::string, double> values;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        const auto c1 = line.find(','), c2 = line.find(',', c1 + 1);
        values[line.substr(0, c1)] = std::stod(line.substr(c1 + 1, c2 - c1 - 1));
    }
    return values;
}

TEST(Amsim, DcMetersExample) {
    const std::string out_dir = testing::TempDir();
    const AmsimRun r = amsim(std::string(AMS_SOURCE_DIR) + "/examples/dc_meters.cir -o " + out_dir);
    ASSERT_EQ(r.status, 0) << r.err;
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
         "unknown_unit.cir:3:1: model library "},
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
        EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 2) << c.name << ": " << r.err;
    }
}

TEST(Amsim, InspectShowsTheUnitFromItsTables) {
    const AmsimRun r = amsim("inspect stdparts.vm");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("quantity out  voltage"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("architectures: behav (default)"), std::string::npos) << r.out;
    EXPECT_EQ(amsim("inspect stdparts.nosuch").status, 2);
}

}  // namespace
