// Result files under faults: a full disk, an output that cannot be opened,
// standard output that cannot be written, two runs writing the same files.
// Every file left behind is readable to its last whole point, "wrote" is
// said only of files written whole, and the run exits with 1.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "amsim_run.h"

namespace {

namespace fs = std::filesystem;
using amsim_run::lines_of;

using amsim_run::read_text;

const std::string amsim_path = std::string(AMS_BIN_DIR) + "/amsim";

// A transient with analog traces and an event signal: all three files.
const char* kTran =
    "* rc\nV1 in 0 SIN(0 1 1k)\nR1 in out 1k\nC1 out 0 1u\nS gate BOOL 0 3u 1 5u 0 7u 1 9u 0\n"
    ".tran 1u 2m\n.end\n";
const char* kAc = "* ac\nV1 in 0 DC 0 AC 1\nR1 in out 1k\nC1 out 0 1u\n.ac dec 400 1 1e6\n.end\n";
const char* kOp = "* op\nV1 a 0 1\nR1 a b 1k\nR2 b 0 1k\n.op\n.end\n";

struct Shell {
    int status = -1;
    std::string out, err;
};

// `command` through sh in `dir`, standard output to `out_to` (a file name, or
// a device such as /dev/full).
Shell shell(const std::string& command, const std::string& dir, const std::string& out_to) {
    const std::string err_file = dir + "/shell.err", out_file = dir + "/shell.out";
    const std::string target = out_to.empty() ? out_file : out_to;
    const std::string line = "cd " + amsim_run::quoted(dir) + " && (timeout -k 5 60 " + command +
                             ") >" + amsim_run::quoted(target) + " 2>" +
                             amsim_run::quoted(err_file);
    const int w = std::system(line.c_str());
    Shell r;
    r.status = WIFEXITED(w) ? WEXITSTATUS(w) : 128 + (WIFSIGNALED(w) ? WTERMSIG(w) : 0);
    r.err = read_text(err_file);
    if (out_to.empty()) r.out = read_text(out_file);
    fs::remove(err_file);
    fs::remove(out_file);
    return r;
}

// Every row whole: the file ends with a line break and every row has the
// header's fields. The number of rows after the header.
size_t whole_csv_rows(const std::string& path) {
    const std::string text = read_text(path);
    EXPECT_FALSE(text.empty()) << path;
    if (text.empty()) return 0;
    EXPECT_EQ(text.back(), '\n') << path;
    const auto lines = lines_of(text);
    const size_t fields = amsim_run::csv_fields(lines[0]).size();
    for (size_t k = 1; k < lines.size(); ++k) {
        const auto row = amsim_run::csv_fields(lines[k]);
        EXPECT_EQ(row.size(), fields) << path << " line " << k + 1;
        for (const auto& f : row) {
            char* end = nullptr;
            std::strtod(f.c_str(), &end);
            EXPECT_TRUE(!f.empty() && *end == '\0') << path << " line " << k + 1 << ": " << f;
        }
    }
    return lines.size() - 1;
}

struct Raw {
    long points = -1, trailing = -1;
    std::vector<std::string> rows;  // the values of each point, as the reader prints them
    std::string error;
};

// The raw file through the standard-library reader of tests/tools.
// What the readers print goes beside the test, not onto the disk under test.
std::string scratch(const std::string& path, const char* ending) {
    return testing::TempDir() + "output_faults_" + std::to_string(getpid()) + "_" +
           fs::path(path).filename().string() + ending;
}

Raw read_raw(const std::string& path) {
    const std::string out = scratch(path, ".txt");
    const std::string command = "python3 " + std::string(AMS_SOURCE_DIR) +
                                "/tests/tools/read_raw.py " + amsim_run::quoted(path) + " >" +
                                amsim_run::quoted(out) + " 2>&1";
    Raw r;
    const int status = std::system(command.c_str());
    const std::string text = read_text(out);
    fs::remove(out);
    if (status != 0) r.error = text;
    for (const auto& line : lines_of(text)) {
        if (line.rfind("points ", 0) == 0) {
            r.points = std::stol(line.substr(7));
        } else if (line.rfind("trailing ", 0) == 0) {
            r.trailing = std::stol(line.substr(9));
        } else if (line.rfind("0x", 0) == 0 || line.rfind("-0x", 0) == 0) {
            r.rows.push_back(line);
        }
    }
    return r;
}

bool have(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// ngspice loads the raw file and finds `points` points of `vector`.
void expect_ngspice_loads(const std::string& path, const std::string& vector, long points) {
    if (!have("ngspice")) return;
    const std::string out = scratch(path, ".ng.txt"), script = scratch(path, ".sp");
    std::ofstream(script) << "* load\n.control\nload " << path << "\nwrdata " << out << " "
                          << vector << "\n.endc\n.end\n";
    const std::string command = "ngspice -b " + amsim_run::quoted(script) + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()) >= 0, true);
    EXPECT_EQ(long(lines_of(read_text(out)).size()), points) << path;
    fs::remove(out);
    fs::remove(script);
}

void expect_readable_raw(const std::string& path, const std::string& vector) {
    const Raw raw = read_raw(path);
    EXPECT_EQ(raw.error, "") << path;
    EXPECT_EQ(raw.trailing, 0) << path;
    EXPECT_EQ(raw.points, long(raw.rows.size())) << path;
    expect_ngspice_loads(path, vector, raw.points);
}

std::string write_netlist(const std::string& dir, const std::string& name, const char* text) {
    std::ofstream(fs::path(dir) / name) << text;
    return name;
}

// No file of a run is left under a temporary name.
void expect_no_leftovers(const std::string& dir) {
    for (const auto& entry : fs::directory_iterator(dir)) {
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
    }
}

// ------------------------------------------------------------- standard output

TEST(OutputFaults, StandardOutputThatCannotBeWrittenFailsTheRun) {
    const std::string dir = amsim_run::fresh_folder("stdout_full");
    write_netlist(dir, "op.cir", kOp);
    write_netlist(dir, "rc.cir", kTran);
    write_netlist(dir, "ac.cir", kAc);
    struct Case {
        const char* args;
        const char* message;
    } cases[] = {
        {"op.cir -o out", "amsim: cannot write the results to standard output: "},
        {"rc.cir -o out", "amsim: cannot write the results to standard output: "},
        {"ac.cir -o out", "amsim: cannot write the results to standard output: "},
        {"op.cir -o out -q --stats", "amsim: cannot write the results to standard output: "},
        {"inspect stdparts.vm", "amsim: cannot write to standard output: "},
        {"inspect --list", "amsim: cannot write to standard output: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Shell r = shell(amsim_run::quoted(amsim_path) + " " + c.args, dir, "/dev/full");
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err, std::string(c.message) + "No space left on device\n");
    }
    // Quiet, nothing goes to standard output: nothing can fail there.
    EXPECT_EQ(shell(amsim_run::quoted(amsim_path) + " op.cir -o out -q", dir, "/dev/full").status,
              0);
}

// ------------------------------------------------------------- a full disk

// A folder whose disk holds 64 KiB: a tmpfs of its own when this process
// may mount one, else a file size limit amsim runs under (RLIMIT_FSIZE,
// SIGXFSZ ignored, so a write past it fails with EFBIG).
class SmallDisk {
public:
    explicit SmallDisk(const std::string& name) : dir_(amsim_run::fresh_folder(name)) {
        if (geteuid() == 0) {
            const std::string mount =
                "mount -t tmpfs -o size=64k tmpfs " + amsim_run::quoted(dir_) + " 2>/dev/null";
            mounted_ = std::system(mount.c_str()) == 0;
        }
        if (!mounted_)
            prefix_ = "sh -c 'trap \"\" XFSZ; exec prlimit --fsize=65536 \"$0\" \"$@\"' ";
    }
    ~SmallDisk() {
        if (mounted_) {
            const int status = std::system(("umount " + amsim_run::quoted(dir_)).c_str());
            static_cast<void>(status);
        }
    }
    const std::string& dir() const { return dir_; }
    bool usable() const { return mounted_ || have("prlimit"); }
    // amsim with the limit, run in `from`, its environment led by `env`.
    Shell amsim(const std::string& args, const std::string& from,
                const std::string& env = "") const {
        return shell(env + prefix_ + amsim_run::quoted(amsim_path) + " " + args, from, "");
    }

private:
    std::string dir_;
    bool mounted_ = false;
    std::string prefix_;
};

TEST(OutputFaults, AFullDiskKeepsEveryFileReadableAndNeverSaysWroteForAFailedOne) {
    struct Case {
        const char* name;
        const char* netlist;
        std::vector<std::string> files;  // after the stem
        const char* vector;              // one the raw file has
    } cases[] = {
        {"rc", kTran, {".csv", ".raw", ".vcd"}, "v(out)"},
        {"ac", kAc, {".ac.csv", ".ac.raw"}, "v(out)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string home = amsim_run::fresh_folder(std::string("full_disk_") + c.name);
        const SmallDisk disk(std::string("disk_") + c.name);
        if (!disk.usable()) GTEST_SKIP() << "neither a tmpfs nor prlimit";
        const std::string cir = write_netlist(home, std::string(c.name) + ".cir", c.netlist);
        const Shell r = disk.amsim(cir + " -o " + amsim_run::quoted(disk.dir()), home);
        EXPECT_EQ(r.status, 1) << r.err;
        size_t failed = 0;
        for (const auto& ending : c.files) {
            const std::string path = disk.dir() + "/" + c.name + ending;
            SCOPED_TRACE(path);
            const bool said_wrote = r.out.find("wrote " + path + "\n") != std::string::npos;
            const bool said_failed =
                r.err.find("amsim: cannot write " + path + ": ") != std::string::npos;
            EXPECT_NE(said_wrote, said_failed) << r.out << r.err;
            failed += said_failed;
            ASSERT_TRUE(fs::exists(path));
            if (ending.find(".csv") != std::string::npos) {
                EXPECT_GT(whole_csv_rows(path), 0u);
            } else if (ending.find(".raw") != std::string::npos) {
                expect_readable_raw(path, c.vector);
            } else {
                const std::string vcd = read_text(path);
                EXPECT_NE(vcd.find("$enddefinitions $end\n"), std::string::npos);
                EXPECT_EQ(vcd.back(), '\n');
            }
        }
        EXPECT_GE(failed, 1u) << r.out << r.err;
        // One line per failed file and nothing else.
        EXPECT_EQ(lines_of(r.err).size(), failed) << r.err;
        EXPECT_NE(r.out.find("(output failed)"), std::string::npos) << r.out;
        expect_no_leftovers(disk.dir());
    }
}

// The points of a sweep write their plots into a temporary folder: when its
// disk fills, each point fails with the reason in its row (it aborted on an
// exception thrown while the writers were unwound).
TEST(OutputFaults, SweepPointsWhoseTemporaryDiskFillsFailWithAReason) {
    const std::string home = amsim_run::fresh_folder("sweep_full_disk");
    const SmallDisk disk("sweep_tmp");
    if (!disk.usable()) GTEST_SKIP() << "neither a tmpfs nor prlimit";
    write_netlist(home, "rc.cir",
                  "* rc\n.param r=1k\nV1 in 0 SIN(0 1 1k)\nR1 in out {r}\nC1 out 0 1u\n"
                  ".tran 1u 5m\n.meas tran vmax max v(out)\n.step param r list 1k 2k\n.end\n");
    const Shell r = disk.amsim("rc.cir -q -j 1", home, "env TMPDIR=" + disk.dir() + " ");
    EXPECT_EQ(r.status, 1) << r.err;
    const auto rows = lines_of(read_text(home + "/rc.sweep.csv"));
    ASSERT_EQ(rows.size(), 3u) << r.err;
    for (size_t k = 1; k < rows.size(); ++k) {
        SCOPED_TRACE(rows[k]);
        const auto fields = amsim_run::csv_fields(rows[k]);
        ASSERT_GE(fields.size(), 2u);
        EXPECT_EQ(fields[fields.size() - 2], "failed");
        EXPECT_EQ(fields.back().find("killed by signal"), std::string::npos);
        EXPECT_NE(fields.back(), "");
    }
}

// ------------------------------------------------------------- outputs that cannot be opened

TEST(OutputFaults, ARunThatCannotOpenAnOutputRunsNothingAndKeepsTheEarlierFiles) {
    const char* blocked[] = {"rc.csv", "rc.raw", "rc.vcd", "rc.meas.csv"};
    for (const char* name : blocked) {
        SCOPED_TRACE(name);
        const std::string dir = amsim_run::fresh_folder("open_fails");
        std::ofstream(fs::path(dir) / "rc.cir")
            << "* rc\nV1 in 0 SIN(0 1 1k)\nR1 in out 1k\nC1 out 0 1u\n"
               "S gate BOOL 0 3u 1 5u 0 7u 1 9u 0\n.tran 1u 2m\n.meas tran vmax max v(out)\n"
               ".end\n";
        const amsim_run::Outcome first = amsim_run::run("rc.cir -q", dir);
        ASSERT_EQ(first.status, 0) << first.err;
        std::map<std::string, std::string> before;
        for (const char* file : blocked) {
            if (std::string(file) == name) continue;
            before[file] = read_text(dir + "/" + file);
            ASSERT_FALSE(before[file].empty()) << file;
        }
        fs::remove(fs::path(dir) / name);
        fs::create_directory(fs::path(dir) / name);
        const amsim_run::Outcome r = amsim_run::run("rc.cir -q", dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("amsim: cannot open ./") + name +
                             ": Is a directory; nothing was run (free that name or give another "
                             "folder with -o DIR)\n");
        for (const auto& [file, text] : before)
            EXPECT_EQ(read_text(dir + "/" + file), text) << file;
        expect_no_leftovers(dir);
    }
}

// ------------------------------------------------------------- two runs, the same files

// Two runs of one netlist at once, each with its own amplitude on a DC net:
// every file is the whole of one run or of the other, never a mixture.
TEST(OutputFaults, TwoRunsWritingTheSameFilesLeaveEachFileWholeFromOneOfThem) {
    const std::string dir = amsim_run::fresh_folder("two_runs");
    write_netlist(dir, "two.cir",
                  "* two runs\n.param amp=1\nV2 k 0 {amp}\nR2 k 0 1\nV1 in 0 SIN(0 1 1k)\n"
                  "R1 in out 1k\nC1 out 0 1u\n.tran 1u 20m\n.end\n");
    const std::string one = amsim_run::quoted(amsim_path) + " two.cir -q -p amp=1";
    const std::string two = amsim_run::quoted(amsim_path) + " two.cir -q -p amp=2";
    std::set<std::string> csv_seen, raw_seen;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        const Shell r = shell(one + " & " + two + " & wait", dir, "");
        ASSERT_EQ(r.err, "");
        // The CSV: every row from one run, k its amplitude throughout.
        const auto lines = lines_of(read_text(dir + "/two.csv"));
        ASSERT_GT(lines.size(), 1000u);
        ASSERT_EQ(lines[0], "time,k,in,out");
        std::set<std::string> amplitudes;
        for (size_t k = 1; k < lines.size(); ++k) {
            const auto row = amsim_run::csv_fields(lines[k]);
            ASSERT_EQ(row.size(), 4u) << "line " << k + 1;
            amplitudes.insert(row[1]);
        }
        EXPECT_EQ(amplitudes.size(), 1u);
        csv_seen.insert(amplitudes.begin(), amplitudes.end());
        EXPECT_EQ(whole_csv_rows(dir + "/two.csv"), lines.size() - 1);
        // The raw file: loadable, its count the data it holds, one amplitude.
        const Raw raw = read_raw(dir + "/two.raw");
        ASSERT_EQ(raw.error, "");
        EXPECT_EQ(raw.trailing, 0);
        ASSERT_EQ(raw.points, long(raw.rows.size()));
        ASSERT_GT(raw.points, 1000);
        std::set<std::string> raw_amplitudes;
        for (const auto& row : raw.rows) {
            std::istringstream words(row);
            std::string time, k;
            words >> time >> k;
            raw_amplitudes.insert(k);
        }
        EXPECT_EQ(raw_amplitudes.size(), 1u);
        raw_seen.insert(raw_amplitudes.begin(), raw_amplitudes.end());
        expect_no_leftovers(dir);
    }
    expect_ngspice_loads(dir + "/two.raw", "v(k)", read_raw(dir + "/two.raw").points);
    EXPECT_LE(csv_seen.size(), 2u);
    EXPECT_LE(raw_seen.size(), 2u);
}

}  // namespace
