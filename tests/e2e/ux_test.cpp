// amsim as a first-time user meets it: the files of one run agree with each
// other and with independent readers, pictures come out, progress shows on
// a terminal and nowhere else, and every message says where and what to do.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "amsim_run.h"

namespace {

// The status stays -1 when the command could not be started or did not exit normally, so a
// comparison with a real exit status fails.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// A file that cannot be opened reads as an empty string, and the caller's check of the contents
// then fails. Binary mode matters for the raw and PNG files, whose bytes must arrive unchanged.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// The process id keeps test processes that run side by side apart, and the counter keeps the calls
// within one process apart.
std::string unique(const std::string& stem) {
    static int count = 0;
    return stem + "_" + std::to_string(getpid()) + "_" + std::to_string(++count);
}

// A fresh folder per case: the cases run as parallel processes.
std::string fresh_dir(const std::string& stem) {
    const std::string dir = testing::TempDir() + unique("ux_" + stem);
    mkdir(dir.c_str(), 0777);
    return dir;
}

// popen gives one stream, so stdout comes through the pipe and stderr through a file of its own.
// The redirection is appended to the text, so in a command such as "cd x && y" it applies to y
// alone.
Outcome shell(const std::string& command) {
    const std::string err_file = testing::TempDir() + unique("ux_stderr") + ".txt";
    Outcome r;
    FILE* p = popen((command + " 2>" + err_file).c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    // pclose waits for the command to end, so it has to come before the error file is read, or the
    // file might still be incomplete. It also comes after the pipe is drained, as a command
    // blocked on a full pipe would not end.
    const int w = pclose(p);
    r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    r.err = read_file(err_file);
    std::remove(err_file.c_str());
    return r;
}

const std::string& amsim_path() {
    static const std::string path = std::string(AMS_BIN_DIR) + "/amsim";
    return path;
}

// The environment goes in front as a shell assignment, as in "SOURCE_DATE_EPOCH=1700000000
// .../amsim args", and so holds for that one process. The program is named with a slash in its
// path, so the shell finds it without searching PATH, even when a case sets PATH to a folder that
// does not exist.
Outcome amsim(const std::string& args, const std::string& env = "") {
    return shell(env + (env.empty() ? "" : " ") + amsim_path() + " " + args);
}

// "command -v" is built into the shell and exits with 0 when the name can be run. Tests that
// depend on an outside tool ask here first and skip themselves, or leave out a part, when it is
// missing.
bool have_tool(const std::string& name) {
    return shell("command -v " + name + " >/dev/null").status == 0;
}

bool starts_with(const std::string& s, const std::string& prefix) {
    // No length check is needed: compare clips the range to the end of s, and a shorter text is
    // then unequal to the prefix.
    return s.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(const std::string& s, const std::string& suffix) {
    // The length is tested first because the subtraction is unsigned and would wrap around for a
    // suffix longer than s.
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The count written before `noun` in `text` ("10 230 Newton iterations": digits
// in groups of three from five digits on); -1 when there is none.
long count_before(const std::string& text, const std::string& noun) {
    // The noun is matched from its start and may go on, so "rejected step" finds both the singular
    // and the plural. The blank in front keeps "factorizations" from matching inside
    // "refactorizations".
    const size_t at = text.find(" " + noun);
    if (at == std::string::npos || at == 0) return -1;
    size_t begin = at;
    // The walk goes left from the blank before the noun. It takes digits, and a blank only when a
    // digit stands before it and at least one digit has been taken. In "10 230 Newton iterations"
    // it takes 230, the blank, then 10, and stops at the start of the text. A comma stops it too,
    // which keeps the neighbouring count of a comma-separated list out.
    while (begin > 0 && (isdigit(static_cast<unsigned char>(text[begin - 1])) ||
                         (text[begin - 1] == ' ' && begin > 1 &&
                          isdigit(static_cast<unsigned char>(text[begin - 2])) && begin < at))) {
        --begin;
    }
    std::string digits = text.substr(begin, at - begin);
    // The blanks between the groups go before the conversion, as atol would stop at the first one:
    // "10 230" would give 10 instead of 10230.
    digits.erase(std::remove(digits.begin(), digits.end(), ' '), digits.end());
    return digits.empty() ? -1 : std::atol(digits.c_str());
}

std::string example(const std::string& name) {
    return std::string(AMS_SOURCE_DIR) + "/examples/" + name + ".cir";
}

std::string write_netlist(const std::string& dir, const std::string& name,
                          const std::string& text) {
    const std::string path = dir + "/" + name;
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before a caller hands the path to another process.
    std::ofstream(path) << text;
    return path;
}

// Two switches and a real-valued signal with known changes, beside one net.
const char* const kSignals = R"(* signals with scheduled values
V1 a 0 1
R1 a 0 1
Sg g BOOL false 1m true 2m false 2.5m true
Sh h BOOL true 3m false
Sr r REAL 0 1m 2.5 3m -1
.tran 10u 4m
.probe v(a) s(g) s(h) s(r)
.end
)";

// ---------------------------------------------------------------- files

struct Csv {
    std::vector<std::string> header;
    std::vector<std::vector<double>> rows;
};

// A missing or empty file gives an empty header and no rows, so callers assert on the number of
// rows before they index into them.
Csv read_csv(const std::string& path) {
    Csv csv;
    std::istringstream in(read_file(path));
    std::string line;
    if (!std::getline(in, line)) return csv;
    csv.header = amsim_run::csv_fields(line);
    while (std::getline(in, line)) {
        std::vector<double> row;
        // strtod turns a field that is no number into 0 without complaint. For numbers it gives
        // the nearest double, so a value printed with enough digits comes back bit for bit.
        for (const auto& f : amsim_run::csv_fields(line))
            row.push_back(std::strtod(f.c_str(), nullptr));
        csv.rows.push_back(std::move(row));
    }
    return csv;
}

// names holds one entry per variable, the abscissa included. A real file has one double per
// variable in a row, but a complex one has two, the real part before the imaginary part, so a row
// is then twice as long as names.
struct Raw {
    std::string plot, flags, error;
    std::vector<std::string> names;
    std::vector<std::vector<double>> rows;  // every double of a point, abscissa first
};

// tests/tools/read_raw.py prints each double as a hex float: exact.
Raw read_raw(const std::string& path) {
    Raw raw;
    const Outcome r =
        shell("python3 " + std::string(AMS_SOURCE_DIR) + "/tests/tools/read_raw.py " + path);
    // A reader that fails leaves its stderr in error and the rest empty. The tests check error
    // first, so a broken file is reported in the reader's own words.
    if (r.status != 0) {
        raw.error = r.err;
        return raw;
    }
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "plot") {
            // The rest of the line is taken whole after skipping blanks, since a plot name such as
            // "Transient Analysis" has more than one word.
            std::getline(words >> std::ws, raw.plot);
        } else if (key == "flags") {
            std::getline(words >> std::ws, raw.flags);
        } else if (key == "var") {
            int index;
            std::string name;
            // The index is read just to get past it: names keep the order of the lines.
            words >> index >> name;
            raw.names.push_back(name);
        } else if (key != "points" && key != "trailing") {
            std::vector<double> row;
            // A line that starts with none of the known words is a data point. Its first value has
            // already gone into key, so the line is read again from its start. The values pass
            // through strtod because it accepts hex floats, which stream extraction into a double
            // does not do reliably.
            for (std::istringstream values(line); values >> key;) {
                row.push_back(std::strtod(key.c_str(), nullptr));
            }
            raw.rows.push_back(std::move(row));
        }
    }
    return raw;
}

// Comparing bit patterns is stricter than comparing doubles: 0.0 and -0.0 differ, and a NaN equals
// an identical NaN. memcpy is the defined way to look at the bytes of a double as an integer.
uint64_t bits(double x) {
    uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

TEST(UxFiles, RawHoldsTheSameValuesAsTheCsv) {
    if (!have_tool("python3")) {
        GTEST_SKIP() << "python3 not installed";
    }
    for (const char* name : {"rc_step", "lc_tank"}) {
        SCOPED_TRACE(name);
        const std::string dir = fresh_dir(name);
        const Outcome r = amsim(example(name) + " -o " + dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const Csv csv = read_csv(dir + "/" + name + ".csv");
        const Raw raw = read_raw(dir + "/" + name + ".raw");
        ASSERT_EQ(raw.error, "");
        EXPECT_EQ(raw.plot, "Transient Analysis");
        ASSERT_EQ(raw.names.size(), csv.header.size());
        // The comparison starts at 1, so the name of the abscissa is left out; its values are
        // still compared below as column 0.
        for (size_t c = 1; c < csv.header.size(); ++c) EXPECT_EQ(raw.names[c], csv.header[c]);
        ASSERT_EQ(raw.rows.size(), csv.rows.size());
        // A lower bound on the number of points keeps the loop below from passing on two files
        // that are equally empty.
        ASSERT_GT(csv.rows.size(), 100u);
        for (size_t p = 0; p < csv.rows.size(); ++p) {
            ASSERT_EQ(raw.rows[p].size(), csv.rows[p].size());
            for (size_t c = 0; c < csv.rows[p].size(); ++c) {
                ASSERT_EQ(bits(raw.rows[p][c]), bits(csv.rows[p][c]))
                    << "point " << p << " column " << c;
            }
        }
    }
}

// ngspice's own reader: load the file, write the vectors back as text.
TEST(UxFiles, NgspiceReadsTheTransientAndTheAcRawFiles) {
    if (!have_tool("ngspice")) {
        GTEST_SKIP() << "ngspice not installed";
    }
    const std::string dir = fresh_dir("ngspice");
    ASSERT_EQ(amsim(example("rc_step") + " -o " + dir).status, 0);
    ASSERT_EQ(amsim(example("rc_lowpass_ac") + " -o " + dir).status, 0);
    struct Case {
        const char* raw;
        const char* vectors;
        const char* csv;
    } cases[] = {
        {"rc_step.raw", "v(in) v(out) i(R1)", "rc_step.csv"},
        {"rc_lowpass_ac.ac.raw", "mag(v(out)) ph(v(out)) mag(i(R1)) ph(i(R1))",
         "rc_lowpass_ac.ac.csv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        const std::string out = dir + "/" + c.raw + ".txt", script = dir + "/" + c.raw + ".sp";
        // With wr_singlescale the abscissa is written once per line instead of before each vector,
        // so a line has the same columns as a row of the CSV. Seventeen digits are enough to carry
        // a double through text, which the tight tolerance below needs.
        std::ofstream(script) << "* read back\n.control\nload " << dir << "/" << c.raw
                              << "\nset wr_singlescale\noption numdgt=17\nwrdata " << out << " "
                              << c.vectors << "\n.endc\n.end\n";
        const Outcome r = shell("cd " + dir + " && ngspice -b " + script);
        const Csv csv = read_csv(dir + "/" + c.csv);
        std::istringstream in(read_file(out));
        size_t p = 0;
        for (std::string line; std::getline(in, line); ++p) {
            ASSERT_LT(p, csv.rows.size()) << r.out;
            std::istringstream words(line);
            const auto& row = csv.rows[p];
            for (size_t k = 0; k < row.size(); ++k) {
                // In the AC file column 0 is the frequency, odd columns are magnitudes and even
                // columns from 2 on are phases. The vectors in the table above are listed in that
                // order, so column k means the same on both sides.
                double v;
                ASSERT_TRUE(words >> v) << line;
                // ngspice gives the phase in radians; the CSV has degrees.
                const bool phase =
                    std::string(c.csv).find(".ac.") != std::string::npos && k >= 2 && k % 2 == 0;
                const double expected = phase ? row[k] * M_PI / 180.0 : row[k];
                // The tolerance is absolute for values up to 1 and relative above, so a value near
                // zero is not held to its own tiny size.
                EXPECT_NEAR(v, expected, 1e-12 * std::max(1.0, std::fabs(expected))) << line;
            }
        }
        // This also catches an output file that was never written: it reads as empty, the loop
        // above does not run at all, and p stays 0.
        EXPECT_EQ(p, csv.rows.size()) << r.out << r.err;
    }
}

// The complex raw file against the magnitudes and phases of the CSV.
TEST(UxFiles, AcRawIsComplexAndAgreesWithTheCsv) {
    if (!have_tool("python3")) {
        GTEST_SKIP() << "python3 not installed";
    }
    const std::string dir = fresh_dir("ac");
    ASSERT_EQ(amsim(example("rc_lowpass_ac") + " -o " + dir).status, 0);
    const Raw raw = read_raw(dir + "/rc_lowpass_ac.ac.raw");
    ASSERT_EQ(raw.error, "");
    EXPECT_EQ(raw.plot, "AC Analysis");
    EXPECT_EQ(raw.flags, "complex");
    EXPECT_EQ(raw.names, (std::vector<std::string>{"frequency", "v(out)", "i(R1)"}));
    const Csv csv = read_csv(dir + "/rc_lowpass_ac.ac.csv");
    ASSERT_EQ(raw.rows.size(), csv.rows.size());
    ASSERT_EQ(csv.rows.size(), 51u);
    for (size_t p = 0; p < csv.rows.size(); ++p) {
        const auto& z = raw.rows[p];
        // Three variables with two doubles each. The frequency is stored as a complex number too,
        // so its imaginary part must be zero.
        ASSERT_EQ(z.size(), 6u);
        EXPECT_EQ(bits(z[0]), bits(csv.rows[p][0]));
        EXPECT_EQ(z[1], 0.0);
        for (size_t k = 0; k < 2; ++k) {
            // For k = 0 the pair is z[2], z[3] against CSV columns 1 and 2, and for k = 1 it is
            // z[4], z[5] against columns 3 and 4. The first pair of z is the frequency.
            const double re = z[2 + 2 * k], im = z[3 + 2 * k];
            // EXPECT_DOUBLE_EQ allows four units in the last place, so both files must carry the
            // same solution at full precision and not a rounded copy.
            EXPECT_DOUBLE_EQ(std::hypot(re, im), csv.rows[p][1 + 2 * k]) << "point " << p;
            EXPECT_DOUBLE_EQ(std::atan2(im, re) * 180.0 / M_PI, csv.rows[p][2 + 2 * k])
                << "point " << p;
        }
    }
    // The corner: |v(out)| = 1/sqrt(2) at 1/(2 pi R C), 45 degrees behind.
    const double fc = 1.0 / (2.0 * M_PI * 1e3 * 1e-6);
    for (const auto& row : csv.rows) {
        // The corner lies at about 159.15 Hz, and a row counts as being at the corner when its
        // frequency is within 1 percent of that, from about 157.6 to 160.7 Hz. The tolerances
        // below leave room for this distance.
        if (std::fabs(row[0] / fc - 1.0) > 0.01) continue;
        EXPECT_NEAR(row[1], std::sqrt(0.5), 0.01);
        EXPECT_NEAR(row[2], -45.0, 1.0);
    }
}

// The time is the plain number after '#', in the time unit of the file. A real or vector value
// keeps its leading letter, as in "r2.5", while a scalar is the single character 0 or 1.
struct VcdChange {
    long long time;
    std::string name, value;
    bool operator==(const VcdChange& o) const {
        return time == o.time && name == o.name && value == o.value;
    }
};
// GoogleTest uses this operator to print the changes when two lists differ, so a failure shows "#0
// g=0" instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const VcdChange& c) {
    return os << "#" << c.time << " " << c.name << "=" << c.value;
}

// The part of VCD amsim writes: declarations, then times and value changes.
std::vector<VcdChange> parse_vcd(const std::string& text, std::string& error) {
    std::vector<VcdChange> changes;
    std::map<std::string, std::string> names;
    std::istringstream in(text);
    std::string word;
    long long now = -1;
    bool defs = true;
    while (in >> word) {
        if (defs) {
            if (word == "$var") {
                std::string type, size, id, name;
                in >> type >> size >> id >> name;
                names[id] = name;
            } else if (word == "$enddefinitions") {
                defs = false;
            }
            // Up to $enddefinitions, words other than $var are passed over one by one, which skips
            // the date, the scopes and the like without knowing their form.
            continue;
        }
        // These words only frame the initial values. The values between them are recorded like
        // later ones, at the time given by the '#' line before them.
        if (word == "$dumpvars" || word == "$end") continue;
        if (word[0] == '#') {
            const long long t = std::stoll(word.substr(1));
            // The same time twice is accepted; only a step back is an error.
            if (t < now) error = "time goes back at " + word;
            now = t;
        } else if (word[0] == 'b' || word[0] == 'r') {
            // A real or vector value is separated from its identifier by a blank, as in "r2.5 x",
            // so the identifier is the next word. For a scalar, as in "1x", it follows the value
            // directly, and the branch below splits it off.
            std::string id;
            in >> id;
            if (!names.count(id)) error = "unknown id " + id;
            changes.push_back({now, names[id], word});
        } else {
            const std::string id = word.substr(1);
            if (!names.count(id)) error = "unknown id " + id;
            changes.push_back({now, names[id], word.substr(0, 1)});
        }
    }
    if (defs) error = "no $enddefinitions";
    return changes;
}

// The header line `key` of a file ("Date: ..."), "" when there is none.
std::string header_line(const std::string& path, const std::string& key) {
    const std::string text = read_file(path);
    const size_t at = text.find(key);
    if (at == std::string::npos) return "";
    // What is returned starts after the key and ends before the newline. On the last line of a
    // text without a newline the length comes out huge, and substr clips it to the end.
    return text.substr(at + key.size(), text.find('\n', at) - at - key.size());
}

TEST(UxFiles, RawAndVcdCarryTheDateOfTheRun) {
    const std::string dir = fresh_dir("date");
    const std::string netlist = write_netlist(dir, "sig.cir", kSignals);
    ASSERT_EQ(amsim(netlist + " -q -o " + dir).status, 0);
    const std::string date = header_line(dir + "/sig.raw", "Date: ");
    // "Mon Dec 21 07:05:00 2026": a weekday, a month, a day, a time, a year.
    EXPECT_EQ(date.size(), 24u) << date;
    // The VCD file closes the date on the same line, hence the added " $end". Comparing with the
    // date of the raw file shows that both were stamped with one time.
    EXPECT_EQ(header_line(dir + "/sig.vcd", "$date "), date + " $end");
    // The second run overwrites the files of the first with a fixed time. 1700000000 seconds after
    // the epoch is 22:13:20 on 14 November 2023 in UTC, so the expected text also fixes the time
    // zone.
    ASSERT_EQ(amsim(netlist + " -q -o " + dir, "SOURCE_DATE_EPOCH=1700000000").status, 0);
    EXPECT_EQ(header_line(dir + "/sig.raw", "Date: "), "Tue Nov 14 22:13:20 2023");
}

// A model's own quantity keeps the unit its declaration gives it: the
// raw file types it, and the picture puts it in the panel of its unit.
TEST(UxFiles, AModelsQuantityKeepsItsUnit) {
    const std::string dir = fresh_dir("units");
    const Outcome r = amsim(example("rectifier_thyristor") + " -q -o " + dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string raw = read_file(dir + "/rectifier_thyristor.raw");
    EXPECT_NE(raw.find("\tXbr.la.i\tcurrent\n"), std::string::npos);
    EXPECT_NE(raw.find("\ti(Rl)\tcurrent\n"), std::string::npos);
    // The search stops at "Binary:" because arbitrary bytes follow it, and those could spell the
    // word by chance.
    EXPECT_EQ(raw.substr(0, raw.find("Binary:")).find("notype"), std::string::npos);
    const std::string op =
        write_netlist(dir, "l.cir", R"(* an inductor's current at the operating point
V1 a 0 1
R1 a b 1
Ql lval DC 1m
Xl stdparts.l l=lval p=b m=0 use_i0=false
.probe q(Xl.i) q(Xl.flx)
.tran 1u 2u
.end
)");
    ASSERT_EQ(amsim(op + " -q -o " + dir).status, 0);
    const std::string l_raw = read_file(dir + "/l.raw");
    // The tabs and the newline are part of the search, so the name and its type must each match
    // whole and stand on the same line.
    EXPECT_NE(l_raw.find("\tXl.i\tcurrent\n"), std::string::npos) << l_raw.substr(0, 300);
    EXPECT_NE(l_raw.find("\tXl.flx\tflux\n"), std::string::npos) << l_raw.substr(0, 300);
}

TEST(UxFiles, VcdHoldsEverySignalChange) {
    const std::string dir = fresh_dir("vcd");
    const Outcome r = amsim(write_netlist(dir, "sig.cir", kSignals) + " -o " + dir);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string error;
    const auto changes = parse_vcd(read_file(dir + "/sig.vcd"), error);
    EXPECT_EQ(error, "");
    // One millisecond is 1e12 femtoseconds, so 2.5 ms is written 5 * ms / 2 and stays an exact
    // integer.
    const long long ms = 1000000000000LL;  // femtoseconds
    // The first three entries are the initial values at time 0, the others the scheduled changes.
    // The comparison depends on the order, also among changes at the same time: g comes before r
    // at 1 ms, and h before r at 3 ms.
    const std::vector<VcdChange> expected = {
        {0, "g", "0"},          {0, "h", "1"},         {0, "r", "r0"},
        {1 * ms, "g", "1"},     {1 * ms, "r", "r2.5"}, {2 * ms, "g", "0"},
        {5 * ms / 2, "g", "1"}, {3 * ms, "h", "0"},    {3 * ms, "r", "r-1"},
    };
    EXPECT_EQ(changes, expected);
    // The converter serves as a second reader of the file. Without it this part is left out, and
    // the comparison above still counts.
    if (have_tool("vcd2fst")) {
        const Outcome v = shell("vcd2fst " + dir + "/sig.vcd " + dir + "/sig.fst");
        EXPECT_EQ(v.status, 0) << v.out << v.err;
    }
}

TEST(UxFiles, FormatChoosesTheFiles) {
    struct Case {
        const char* args;
        std::set<std::string> files;
    } cases[] = {
        {"", {"sig.csv", "sig.raw", "sig.vcd"}},
        {"--format csv", {"sig.csv"}},
        {"--format raw,vcd", {"sig.raw", "sig.vcd"}},
        {"--format=vcd", {"sig.vcd"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string dir = fresh_dir("format");
        const Outcome r =
            amsim(write_netlist(dir, "sig.cir", kSignals) + " -o " + dir + " " + c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        // sig.png is in none of the sets, so each case also shows that no picture is drawn
        // unasked.
        for (const char* f : {"sig.csv", "sig.raw", "sig.vcd", "sig.png"}) {
            EXPECT_EQ(exists(dir + "/" + f), c.files.count(f) == 1) << f;
            // The "wrote" lines must agree with the folder in both directions: each file that
            // exists is named, and none is announced that is not there.
            EXPECT_EQ(r.out.find(std::string("wrote ") + dir + "/" + f) != std::string::npos,
                      c.files.count(f) == 1)
                << r.out;
        }
    }
}

// Points before tstart stay out of the files; a second transient has its own.
TEST(UxFiles, TstartAndASecondAnalysisOfAKind) {
    const std::string dir = fresh_dir("tstart");
    const std::string path =
        write_netlist(dir, "two.cir",
                      "* two runs\nV1 in 0 PULSE(0 1 0 1u 1u 10m 20m)\nR1 in out 1k\n"
                      "Qc cval DC 1u\nXc stdparts.c c=cval p=out m=0 use_v0=false\n"
                      ".tran 10u 5m 2m\n.tran 10u 1m\n.probe v(out)\n.end\n");
    const Outcome r = amsim(path + " -o " + dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const Csv first = read_csv(dir + "/two.csv"), second = read_csv(dir + "/two.tran2.csv");
    ASSERT_FALSE(first.rows.empty());
    ASSERT_FALSE(second.rows.empty());
    // The third argument of the first .tran is 2 ms, so its file starts there or later while the
    // run still ends at 5 ms.
    EXPECT_GE(first.rows.front()[0], 2e-3);
    EXPECT_NEAR(first.rows.back()[0], 5e-3, 1e-12);
    // The second analysis has no start time and begins again at 0, independent of where the first
    // one ended. Its own file name keeps it from overwriting the first.
    EXPECT_EQ(second.rows.front()[0], 0.0);
    EXPECT_NEAR(second.rows.back()[0], 1e-3, 1e-12);
}

// ---------------------------------------------------------------- pictures

struct Image {
    unsigned width = 0, height = 0;
};

// A PNG file starts with an 8-byte signature, a 4-byte length and "IHDR", then the width at byte
// 16 and the height at byte 20, so 24 bytes suffice. Anything else gives 0 by 0, which fails the
// size checks.
Image png_size(const std::string& path) {
    const std::string data = read_file(path);
    Image im;
    if (data.size() < 24 || data.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        data.compare(12, 4, "IHDR") != 0) {
        return im;
    }
    auto be32 = [&](size_t at) {
        unsigned v = 0;
        // The bytes come with the highest first: 00 00 03 E8 gives 3 * 256 + 232 = 1000. The cast
        // keeps a byte of 0x80 or more from being extended with its sign where char is signed.
        for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(data[at + i]);
        return v;
    };
    im.width = be32(16);
    im.height = be32(20);
    return im;
}

Image svg_size(const std::string& text) {
    Image im;
    const size_t open = text.find("<svg"), close = text.find('>', open);
    if (open == std::string::npos || close == std::string::npos) return im;
    // The search stays inside the opening svg tag, as later elements have widths of their own. The
    // blank before each attribute name keeps "stroke-width" and the like from matching.
    const std::string tag = text.substr(open, close - open);
    const size_t w = tag.find(" width=\""), h = tag.find(" height=\"");
    if (w == std::string::npos || h == std::string::npos) return im;
    // The 8 skips the blank, the name, the equals sign and the quote; the height's name is one
    // letter longer, hence 9. strtoul stops at the first character that is no digit, so a unit or
    // the closing quote does no harm.
    im.width = unsigned(std::strtoul(tag.c_str() + w + 8, nullptr, 10));
    im.height = unsigned(std::strtoul(tag.c_str() + h + 9, nullptr, 10));
    return im;
}

TEST(UxPictures, PlotWritesPngAndSvgOfSaneSize) {
    if (!have_tool("gnuplot")) {
        GTEST_SKIP() << "gnuplot not installed";
    }
    struct Case {
        std::string netlist;  // a file, or the text of one
        const char* base;
        std::vector<std::string> names;  // in the picture's legend or lanes
    } cases[] = {
        {example("rc_step"),
         "rc_step",
         {"v(in)", "v(out)", "i(R1)", "time (ms)", "voltage (V)", "current (mA)"}},
        {example("rc_lowpass_ac"),
         "rc_lowpass_ac.ac",
         {"v(out)", "i(R1)", "frequency (Hz)", "magnitude (dBV)", "magnitude (dBA)", "phase (°)"}},
        {kSignals, "sig", {"v(a)", "time (ms)", ">g<", ">h<", ">r<"}},
    };
    unsigned rc_height = 0, signals_height = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        const std::string dir = fresh_dir("plot");
        // A netlist text starts with its comment line, so a leading '*' tells it apart from a
        // path.
        const std::string netlist =
            c.netlist[0] == '*' ? write_netlist(dir, "sig.cir", c.netlist) : c.netlist;
        const Outcome r = amsim(netlist + " --plot -o " + dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string base = dir + "/" + c.base;
        const Image png = png_size(base + ".png");
        EXPECT_EQ(png.width, 1000u);
        EXPECT_GE(png.height, 300u);
        EXPECT_LE(png.height, 3000u);
        const std::string svg = read_file(base + ".svg");
        const Image vector = svg_size(svg);
        EXPECT_EQ(vector.width, png.width);
        EXPECT_EQ(vector.height, png.height);
        // The signals are named by one letter, which would turn up almost anywhere in the SVG.
        // With the angle brackets the letter has to be the whole text of an element.
        for (const auto& n : c.names) EXPECT_NE(svg.find(n), std::string::npos) << n;
        // The heights of these two cases are kept for the comparison after the loop, as the files
        // of each case are in a folder of their own.
        if (std::string(c.base) == "rc_step") rc_height = png.height;
        if (std::string(c.base) == "sig") signals_height = png.height;
        EXPECT_NE(r.out.find("wrote " + base + ".png\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("wrote " + base + ".svg\n"), std::string::npos) << r.out;
        // gnuplot's time is not the simulation's: the summary says each apart.
        EXPECT_NE(r.out.find(", pictures drawn in "), std::string::npos) << r.out;
    }
    // One analog panel and lanes, or two analog panels: the lanes are slimmer.
    EXPECT_GT(rc_height, signals_height);
}

TEST(UxPictures, PlotLineChoosesWhatIsDrawn) {
    if (!have_tool("gnuplot")) {
        GTEST_SKIP() << "gnuplot not installed";
    }
    // The .plot line goes in front of .end by replacing those four characters with the line and
    // .end again. Its items differ from the probes on purpose, so the picture and the data files
    // can be told apart below.
    const std::string text = std::string(kSignals).replace(std::string(kSignals).find(".end"), 4,
                                                           ".plot tran i(R1) s(h)\n.end");
    struct Case {
        // The last case shows that --format concerns the data files and does not switch off the
        // picture the netlist asks for.
        const char* args;
        bool drawn;
    } cases[] = {{"", true}, {"--no-plot", false}, {"--format csv", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string dir = fresh_dir("plotline");
        const Outcome r = amsim(write_netlist(dir, "sig.cir", text) + " -o " + dir + " " + c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(exists(dir + "/sig.png"), c.drawn);
        if (!c.drawn) continue;
        // The .plot items, not the probes: i(R1) is drawn although not probed.
        const std::string svg = read_file(dir + "/sig.svg");
        EXPECT_NE(svg.find("i(R1)"), std::string::npos);
        EXPECT_NE(svg.find(">h<"), std::string::npos);
        EXPECT_EQ(svg.find("v(a)"), std::string::npos);
        EXPECT_EQ(svg.find(">g<"), std::string::npos);
        // The files still hold the probes.
        EXPECT_EQ(read_csv(dir + "/sig.csv").header, (std::vector<std::string>{"time", "v(a)"}));
    }
}

// A first comment that runs on into the next lines is the picture's title
// whole, wrapped over lines, up to the end of its sentence.
TEST(UxPictures, ALongTitleIsWrappedNotCut) {
    if (!have_tool("gnuplot")) {
        GTEST_SKIP() << "gnuplot not installed";
    }
    const std::string dir = fresh_dir("title");
    const std::string netlist = write_netlist(
        dir, "t.cir", R"(* A divider of two resistors between a one volt source and ground,
* drawn to show that the title of a picture keeps the whole of its sentence
* even past the width of the picture, ending here. Not this sentence.
V1 a 0 1
R1 a b 1k
R2 b 0 1k
.tran 1u 10u
.end
)");
    const Outcome r = amsim(netlist + " --plot -o " + dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string svg = read_file(dir + "/t.svg");
    // Only the first words are searched for, because the title may be broken at a later blank and
    // would then not be found in one piece.
    EXPECT_NE(svg.find("A divider of two resistors"), std::string::npos);
    // The '<' is the start of the markup after the text, so nothing may follow the full stop on
    // that line of the title.
    EXPECT_NE(svg.find("ending here.<"), std::string::npos);
    EXPECT_EQ(svg.find("Not this sentence"), std::string::npos);
}

// A run that stops at its first step leaves nothing, or only the initial
// signal values, to draw: the run's own failure is the one error, the
// picture shows what exists or is skipped with one line.
TEST(UxPictures, AStoppedRunDrawsWhatExists) {
    if (!have_tool("gnuplot")) {
        GTEST_SKIP() << "gnuplot not installed";
    }
    // The outputs go to event signals that are not in the .plot line, which lists quantities
    // alone, so a run that stops at once has no initial signal values to draw for it.
    const std::string analog_only = R"(* stops at once
Vdc p 0 DC 0
Qdc vdc DC 0
Qa valpha DC 0
Qb vbeta DC 0
Xsv stdparts.svpwm v_dc=vdc v_alpha=valpha v_beta=vbeta t1=g1 t2=g2 t3=g3 t4=g4 t5=g5 t6=g6
.tran 1u 1m
.plot tran q(Xsv.sawtooth_val) q(Xsv.t1_intern_q)
.end
)";
    struct Case {
        std::string args;
        bool drawn;
        const char* note;
    } cases[] = {
        {example("svpwm_carrier") + " -p vdc=0", true, "leaves out Xsv.sawtooth_val"},
        {"analog_only.cir", false, "no picture"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string dir = fresh_dir("stopped");
        write_netlist(dir, "analog_only.cir", analog_only);
        // An example is given by its absolute path and is used as it stands, while a bare name
        // refers to the netlist just written into this case's folder.
        const std::string args = c.args[0] == '/' ? c.args : dir + "/" + c.args;
        const Outcome r = amsim(args + " -o " + dir);
        // Status 1 means that a simulation failed. A problem with drawing must not show up in its
        // place, so the two checks below look for words about gnuplot and drawing.
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err.find("gnuplot"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("cannot draw"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
        // The base name is what lies between the last slash and ".cir":
        // ".../examples/svpwm_carrier.cir -p vdc=0" gives svpwm_carrier. The options of a case
        // must therefore contain no slash.
        const std::string base =
            args.substr(args.rfind('/') + 1, args.find(".cir") - args.rfind('/') - 1);
        EXPECT_EQ(exists(dir + "/" + base + ".png"), c.drawn) << base;
        // Quiet leaves out the note; the run's failure remains its only word.
        const Outcome quiet = amsim(args + " -q -o " + dir);
        EXPECT_EQ(quiet.err.find("amsim:"), std::string::npos) << quiet.err;
    }
}

// ---------------------------------------------------------------- progress

TEST(UxProgress, ALineOnATerminalAndNothingInAPipe) {
    if (!have_tool("script")) {
        GTEST_SKIP() << "script (util-linux) not installed";
    }
    const std::string dir = fresh_dir("progress");
    const std::string run = amsim_path() + " " + example("rc_step") + " -o " + dir;
    // script gives the command a pseudo-terminal and copies what it shows.
    const Outcome tty = shell("script -q -e -c '" + run + "' /dev/null");
    ASSERT_EQ(tty.status, 0) << tty.out;
    // The carriage return goes back to the start of the line and "\x1b[K" erases to its end, so
    // each update replaces the one before it, even when the new text is shorter.
    EXPECT_NE(tty.out.find("\r.tran   0%  t = 0 s of 5 ms\x1b[K"), std::string::npos) << tty.out;
    EXPECT_NE(tty.out.find("\r\x1b[Kwrote "), std::string::npos)
        << tty.out;  // cleared before output
    const Outcome quiet = shell("script -q -e -c '" + run + " --progress=off' /dev/null");
    EXPECT_EQ(quiet.out.find(".tran   0%"), std::string::npos) << quiet.out;
    // Started this way, stdout is a pipe and stderr a file, so neither is a terminal and the
    // progress line has to stay away without an option.
    const Outcome pipe = shell(run);
    ASSERT_EQ(pipe.status, 0) << pipe.err;
    EXPECT_EQ(pipe.err, "");
    EXPECT_EQ(pipe.out.find('\r'), std::string::npos);
    EXPECT_EQ(pipe.out.find('%'), std::string::npos);
}

TEST(UxProgress, PlainGivesOneLinePerTenth) {
    const std::string dir = fresh_dir("plain");
    const Outcome r = amsim(example("rc_step") + " -o " + dir + " --progress=plain");
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.err);
    std::vector<int> percents;
    for (std::string line; std::getline(in, line);) {
        int percent = -1;
        // sscanf reports one conversion as soon as the number is read, whether or not the text
        // after it matches. The next check is therefore needed to make sure of the percent sign
        // and the time.
        ASSERT_EQ(std::sscanf(line.c_str(), "amsim: .tran %d%%  t = ", &percent), 1) << line;
        ASSERT_NE(line.find("%  t = "), std::string::npos) << line;
        ASSERT_NE(line.find(" of 5 ms"), std::string::npos) << line;
        percents.push_back(percent);
    }
    ASSERT_EQ(percents.size(), 10u) << r.err;
    for (size_t i = 0; i < percents.size(); ++i) {
        // Line i must lie in its own tenth: the first from 10 to 19, the second from 20 to 29.
        // Steps of the run rarely end exactly on a tenth, so a range is allowed. The last line is
        // held to exactly 100 below.
        EXPECT_GE(percents[i], int(10 * (i + 1))) << r.err;
        EXPECT_LT(percents[i], int(10 * (i + 2))) << r.err;
    }
    EXPECT_EQ(percents.back(), 100);
    // Quiet wins over an explicit request for progress.
    EXPECT_EQ(amsim(example("rc_step") + " -o " + dir + " --progress=plain -q").err, "");
}

// ---------------------------------------------------------------- reports

TEST(UxReports, SummaryAgreesWithTheStatisticsTable) {
    const std::string dir = fresh_dir("summary");
    const Outcome r = amsim(example("rc_step") + " -o " + dir + " --stats");
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t ran = r.out.find("ran .tran to 5 ms in ");
    ASSERT_NE(ran, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("pictures drawn"), std::string::npos) << r.out;
    // The counts stand on the line after the one that says how long the run took, so it is cut out
    // between two newlines.
    const size_t counts_at = r.out.find('\n', ran) + 1;
    const std::string counts = r.out.substr(counts_at, r.out.find('\n', counts_at) - counts_at);
    ASSERT_TRUE(starts_with(counts, "  ")) << r.out;
    ASSERT_TRUE(ends_with(counts, " factorizations")) << r.out;
    std::map<std::string, long> table;
    // The table runs to the end of the output, so each line after the heading is taken as a row
    // and has to have its exact width.
    std::istringstream in(r.out.substr(r.out.find("statistics:")));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        // "  name" in 20 columns, the value right-aligned in 12.
        ASSERT_EQ(line.size(), 34u) << line;
        std::string name = line.substr(2, 20), value = line.substr(22);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        // Times carry the unit " s", which goes before the blanks that group the digits. atol then
        // drops the fraction, so the two times are tested for being present and not for their
        // size.
        if (ends_with(value, " s")) value.resize(value.size() - 2);
        value.erase(std::remove(value.begin(), value.end(), ' '), value.end());
        table[name] = std::atol(value.c_str());
    }
    for (const char* name : {"unknowns", "matrix nonzeros", "time points", "rejected steps",
                             "failed steps", "Newton iterations", "evaluations", "factorizations",
                             "refactorizations", "factors reused", "pivot fallbacks", "solves",
                             "delta cycles", "restarts", "events", "wall time", "drawing time"}) {
        // This uses count because the [] in the comparisons below would insert a missing name with
        // the value 0 and hide that the row is gone.
        EXPECT_EQ(table.count(name), 1u) << name;
    }
    EXPECT_EQ(count_before(counts, "time points"), table["time points"]);
    EXPECT_EQ(count_before(counts, "rejected step"), table["rejected steps"]);
    EXPECT_EQ(count_before(counts, "Newton iteration"), table["Newton iterations"]);
    // The summary gives one number for both kinds, so full factorizations and refactorizations are
    // added before the comparison.
    EXPECT_EQ(count_before(counts, "factorizations"),
              table["factorizations"] + table["refactorizations"]);
    EXPECT_GT(table["time points"], 100);
}

TEST(UxReports, AModelReportIsOneLineAndCounted) {
    const std::string dir = fresh_dir("report");
    // AMS_TEST_MODEL_DIR is joined with the strings around it at compile time, so it has to be
    // defined as a string literal. The .lib line maps the name test to that folder, which X1 then
    // uses.
    const std::string path = write_netlist(dir, "kid.cir",
                                           ".lib test " AMS_TEST_MODEL_DIR
                                           "\n* a talking unit\nV1 t 0 1\n"
                                           "R1 t 0 1\nX1 test.kid y t ga=2.5\n.op\n.end\n");
    const Outcome r = amsim(path + " -o " + dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(starts_with(r.err, "note X1: ports=2 ")) << r.err;
    EXPECT_TRUE(ends_with(r.err, " ga=2.5 gb=1 (unit kid, line 1)\n")) << r.err;
    // Exactly one newline in all of stderr means that the report is one line and that nothing else
    // was written there.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.out.find("\n  reports: 1 note\n"), std::string::npos) << r.out;
    // Quiet leaves notes out.
    EXPECT_EQ(amsim(path + " -o " + dir + " -q").err, "");
}

// ---------------------------------------------------------------- inspect

TEST(UxInspect, AUnitAsATable) {
    const Outcome r = amsim("inspect stdparts.c");
    ASSERT_EQ(r.status, 0) << r.err;
    // The first line names the unit and then something in parentheses. It is cut off here and
    // checked at the end up to the parenthesis, so the rest can be compared exactly.
    const std::string body = r.out.substr(r.out.find('\n') + 1);
    EXPECT_EQ(body,
              "  capacitor, its capacitance a quantity port\n"
              "ports (in port order):\n"
              "  #  name  class        type         unit  default\n"
              "  0  c     quantity in  capacitance  F     1e-06\n"
              "       the capacitance, a quantity: give it with a Q line or a number\n"
              "  1  p     terminal     electrical\n"
              "       the plus terminal\n"
              "  2  m     terminal     electrical\n"
              "       the minus terminal\n"
              "generics:\n"
              "  name    type     unit  default\n"
              "  v0      voltage  V     0\n"
              "    the voltage v(p) - v(m) held at the operating point when use_v0\n"
              "  use_v0  boolean        true\n"
              "    true: a source v0 at the operating point; false: open there, as in SPICE\n"
              "architectures (Xname lib.unit(arch) picks one):\n"
              "  behav (default)  charge = c v, i = d(charge)/dt: the charge is the unknown\n"
              "inside an instance X, to probe:\n"
              "  q(X.i)       A  the current from p through the capacitor to m\n"
              "  q(X.charge)  C  the charge, c v\n");
    EXPECT_EQ(r.out.substr(0, r.out.find(" (")), "unit stdparts.c");
}

// What a new user looks up with inspect, read as a table row or a line with
// its blanks run together: the IGBT's threshold, which svpwm output drives
// which tprc input, how the thyristor bridge is fired, the units of measure
// its declarations leave out, each architecture, and the names inside.
TEST(UxInspect, AnswersWhatAUserAsks) {
    const struct {
        const char* unit;
        std::vector<const char*> words;
    } cases[] = {
        {"stdparts.igbt",
         {"0 ctrl quantity in real - 0 gate command, not a voltage: conducts while ctrl > 0",
          "behav (default) while ctrl > 0 and v(c,e) >= 0",
          "equiv while ctrl > 0 and above the knee", "q(X.i) A the collector current",
          "s(X.sw_on)"}},
        {"stdparts.svpwm",
         {"3 t1 quantity out real - gate of leg a, upper, 0 or 1: to tprc's ctrl11",
          "8 t6 quantity out real - gate of leg c, lower: to tprc's ctrl32",
          "0 v_dc quantity in real V", "freq real Hz 1000", "dead_time real s 1e-07",
          "lags it by T/2", "s(X.n) the sector"}},
        {"stdparts.tprc",
         {"1 ctrl11 quantity in real - 0 command of IGBT sw11, phase a upper", "(svpwm t6)",
          "equiv (default) piecewise-linear", "q(X.sw11.i) A", "v(X.net_1) V"}},
        {"stdparts.rectifier_6pulse_thyristor",
         {"0 l_front quantity in real H 1e-06", "1 l_end quantity in real H 1e-05",
          "2 c_end quantity in real F 1e-06", "pwm_freq real Hz 5000",
          "set it to the line frequency", "pwm_phase real deg 0", "alpha + 168 fires at alpha",
          "ends at pwm_phase + 240 + 60 (k - 1)", "q(X.la.i) A the line current of phase a",
          "s(X.s_1) the gate pulse of thyristor_ideal1", "s(X.thyristor_ideal1.off)"}},
        {"gridparts.thyristor_ideal",
         {"1 powerloss quantity out real W", "ron real ohm 1e-05", "goff real S 1e-05",
          "vknee real V 0.8", "s(X.off)"}},
        {"stdparts.abc2dq0", {"3 phi_e quantity in real rad", "0 i_a quantity in real any"}},
        {"stdparts.rectifier_6pulse",
         {"equiv (default) piecewise-linear diodes", "exp exponential diodes", "q(X.d1.i) A"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unit);
        const Outcome r = amsim(std::string("inspect ") + c.unit);
        ASSERT_EQ(r.status, 0) << r.err;
        // Blanks run together, lines joined: a meaning wrapped over two lines still reads.
        std::string flat;
        for (char ch : r.out) {
            const char c2 = ch == '\n' ? ' ' : ch;
            // A blank is dropped when the text so far already ends in one. Expected words must
            // therefore have single blanks between them, whatever the width of the columns.
            if (c2 == ' ' && !flat.empty() && flat.back() == ' ') continue;
            flat += c2;
        }
        for (const char* w : c.words)
            EXPECT_NE(flat.find(w), std::string::npos) << w << "\n" << r.out;
    }
}

// The children an assembly asks for, as the loader reads them from its
// dependency list; a leaf unit has no such line.
TEST(UxInspect, AnAssemblyNamesTheUnitsItInstantiates) {
    const struct {
        const char* unit;
        const char* line;  // "" for none
    } cases[] = {
        {"stdparts.svpwm", "instantiates: stdparts.sawtoothr\n"},
        {"stdparts.rectifier_6pulse", "instantiates: stdparts.d\n"},
        {"stdparts.rectifier_6pulse_thyristor",
         "instantiates: stdparts.l, gridparts.thyristor_ideal, gridparts.pwm_b, stdparts.c\n"},
        {"stdparts.vm", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unit);
        const Outcome r = amsim(std::string("inspect ") + c.unit);
        ASSERT_EQ(r.status, 0) << r.err;
        const size_t at = r.out.find("instantiates:");
        // Everything from the word to the end of the output is compared, so the line has to be the
        // last one and has to list the units in this order.
        EXPECT_EQ(at == std::string::npos ? "" : r.out.substr(at), c.line);
    }
}

TEST(UxInspect, ListShowsEveryModelLibraryOfEveryMappedFolder) {
    const Outcome r = amsim(std::string("inspect --list --lib test=") + AMS_TEST_MODEL_DIR);
    ASSERT_EQ(r.status, 0) << r.err;
    // The expected names come from the folder itself, so a newly added unit is covered without a
    // change here.
    const Outcome ls = shell(std::string("cd ") + AMS_MODEL_DIR + " && ls *.so");
    std::istringstream files(ls.out);
    int units = 0;
    for (std::string f; files >> f; ++units) {
        const std::string unit = f.substr(0, f.size() - 3);
        // The newline and the two blanks in front, with the blank behind, pin the name to the
        // first column as a whole word. Without them a short name like "d" would be found inside
        // others.
        EXPECT_NE(r.out.find("\n  " + unit + " "), std::string::npos) << unit << "\n" << r.out;
    }
    // Were the folder empty or unreadable, the loop above would check nothing, so a minimum is
    // required.
    EXPECT_GE(units, 5);
    char real[PATH_MAX];
    // The list prints the folder as an absolute path with links resolved, so the expected text has
    // to go through realpath too. The buffer of PATH_MAX bytes is what realpath may fill.
    ASSERT_NE(realpath(AMS_TEST_MODEL_DIR, real), nullptr);
    // Units without a guide are told by their interface.
    EXPECT_NE(r.out.find(std::string("test (") + real +
                         ")\n"
                         "  atanf   ports y t; generics none; architectures behav\n"
                         "  expd    ports p m; generics none; architectures behav\n"
                         "  faulty  ports y t; generics none; architectures behav\n"
                         "  kid     ports y t; generics ga gb; architectures behav\n"
                         "  mom     ports y t; generics none; architectures behav\n"),
              std::string::npos)
        << r.out;
}

// Each unit under the design library that holds it, the lines within an
// 80-column terminal but for those naming a folder.
TEST(UxInspect, ListSaysWhichDesignLibraryHoldsEachUnitIn80Columns) {
    const Outcome r = amsim("inspect --list");
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t grid = r.out.find("gridparts ("), std = r.out.find("stdparts (");
    ASSERT_NE(grid, std::string::npos) << r.out;
    ASSERT_NE(std, std::string::npos) << r.out;
    // The text is split at the two headings, which relies on gridparts being listed before
    // stdparts. The second part runs to the end of the output.
    const std::string gridparts = r.out.substr(grid, std - grid), stdparts = r.out.substr(std);
    for (const char* unit : {"pwm_b", "thyristor_ideal"}) {
        EXPECT_NE(gridparts.find(std::string("\n  ") + unit + " "), std::string::npos) << unit;
        // A unit may appear under one library alone, so the units of gridparts must be absent here
        // and not merely present above.
        EXPECT_EQ(stdparts.find(std::string("\n  ") + unit + " "), std::string::npos) << unit;
    }
    for (const char* unit : {"igbt", "tprc", "svpwm", "rectifier_6pulse_thyristor", "vm"})
        EXPECT_NE(stdparts.find(std::string("\n  ") + unit + " "), std::string::npos) << unit;
    EXPECT_NE(stdparts.find("  igbt                        IGBT: a switch from c to e, on while "
                            "ctrl > 0\n"),
              std::string::npos)
        << r.out;
    char models[PATH_MAX];
    ASSERT_NE(realpath(AMS_MODEL_DIR, models), nullptr);
    for (const std::string& line : amsim_run::lines_of(r.out)) {
        // A heading with the folder in it is as long as the path on the machine at hand, so it is
        // exempt from the limit.
        if (line.find(models) != std::string::npos) continue;
        EXPECT_LE(line.size(), 80u) << line;
    }
}

// ---------------------------------------------------------------- messages

TEST(UxMessages, EachSaysWhereAndWhatToDo) {
    const std::string dir = fresh_dir("messages");
    const std::string ok =
        write_netlist(dir, "ok.cir", "* fine\nV1 a 0 1\nR1 a 0 1\n.tran 10u 1m\n.end\n");
    const std::string port = write_netlist(
        dir, "port.cir", "* t\nV1 a 0 1\nR1 a 0 1\nX1 stdparts.vm v=v p=a q=0\n.end\n");
    const std::string plot = write_netlist(
        dir, "plot.cir", "* t\nV1 a 0 1\nR1 a 0 1\n.tran 10u 1m\n.plot v(a) v(zz)\n.end\n");
    // A note does not change the exit status: this netlist and the one without an analysis both
    // end with 0 although they write to stderr.
    const std::string op_plot =
        write_netlist(dir, "opplot.cir", "* t\nV1 a 0 1\nR1 a 0 1\n.op\n.plot v(a)\n.end\n");
    const std::string no_analysis =
        write_netlist(dir, "noanalysis.cir", "* t\nV1 a 0 1\nR1 a 0 1\n.end\n");
    char models[PATH_MAX];
    ASSERT_NE(realpath(AMS_MODEL_DIR, models), nullptr);
    struct Case {
        std::string args, env;
        // The cases use all three statuses: 2 when the arguments or the netlist are wrong, 1 when
        // drawing fails for want of gnuplot, and 0 when there is only a note.
        int status;
        std::string message;  // all of stderr
    } cases[] = {
        {"", "", 2,
         "amsim: no netlist given; usage: amsim circuit.cir [options] (amsim --help for more)\n"},
        {"--bogus " + ok, "", 2,
         "amsim: the following argument was not expected: --bogus (amsim --help lists the "
         "options)\n"},
        {ok + " --format png", "", 2,
         "amsim: --format: unknown format 'png'; choose from csv, raw, vcd, e.g. --format "
         "csv,raw\n"},
        {ok + " --format ,", "", 2,
         "amsim: --format: no format given; choose from csv, raw, vcd, e.g. --format csv,raw\n"},
        {ok + " --plot --no-plot", "", 2,
         "amsim: --plot and --no-plot contradict each other; give one\n"},
        {dir + "/none.cir", "", 2, dir + "/none.cir: cannot read: No such file or directory\n"},
        {ok + " -o " + ok, "", 2,
         "amsim: cannot write into " + ok + ": it is a file, not a folder\n"},
        {port, "", 2,
         port + ":4:24: X1: stdparts.vm has no port or generic 'q' (ports: v, p, m; generics: "
                "none)\n"},
        {plot + " -o " + dir, "", 2, plot + ":5:12: unknown probe 'v(zz)': no net zz\n"},
        {op_plot + " -o " + dir, "", 0,
         op_plot + ":5: note: .plot needs a .tran or .ac analysis\n"},
        {no_analysis + " -o " + dir, "", 0,
         no_analysis + ": note: no analysis (.op, .tran or .ac): running an operating point\n"},
        {ok + " -o " + dir + " --format vcd", "", 0,
         ok + ":4: note: no event signal is probed, so no VCD file\n"},
        {ok + " -o " + dir + " --plot", "PATH=/nonexistent", 1,
         "amsim: cannot draw " + dir +
             "/ok.png: gnuplot not found; install it to draw pictures "
             "(Debian: apt-get install gnuplot-nox)\n"},
        {"inspect", "", 2,
         "amsim: inspect needs a unit such as stdparts.vm, or --list for all of them\n"},
        {"inspect vm", "", 2, "amsim: 'vm' is not library.unit, e.g. stdparts.vm\n"},
        {"inspect nolib.vm", "", 2,
         "amsim: unknown design library 'nolib' (known: gridparts, stdparts); map it with --lib "
         "nolib=FOLDER\n"},
        {"inspect stdparts.nosuch", "", 2,
         std::string("amsim: design library stdparts (") + models +
             ") has no unit 'nosuch'; amsim inspect --list shows its units\n"},
        {"inspect stdparts.vm --list", "", 2, "amsim: inspect takes a unit or --list, not both\n"},
        {"inspect --lib nofolder stdparts.vm", "", 2,
         "amsim: --lib expects name=folder, got 'nofolder'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome r = amsim(c.args, c.env);
        EXPECT_EQ(r.status, c.status) << r.err;
        // The whole of stderr is compared, so a second message or a stray warning fails the case
        // as much as a wrong wording does.
        EXPECT_EQ(r.err, c.message);
    }
}

TEST(UxMessages, HelpNamesTheExitStatuses) {
    const Outcome r = amsim("--help");
    ASSERT_EQ(r.status, 0);
    // These are pieces of the text and not the whole of it, so options can be added to the help
    // without touching this test, while the meaning of the three statuses stays fixed.
    for (const char* text : {"Exit status:", "  0  every analysis ran", "  1  a simulation failed",
                             "  2  a usage, netlist or elaboration error", "--format LIST",
                             "--plot", "--progress MODE", "--quiet", "--stats"}) {
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
    }
}

}  // namespace
