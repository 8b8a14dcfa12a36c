// The waveform writers, read back by our own parsers and by the tools users
// open the files with (ngspice for raw files, GTKWave's vcd2fst for VCD).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <new>
#include <random>
#include <sstream>

#include <fmt/format.h>

#include "output/csv.h"
#include "output/writer.h"

// Counts heap allocations so a test can check that the steady state of a
// writer allocates nothing. Only the count is kept; allocation itself is
// the ordinary one.
namespace {
// Constant-initialized, so the counter is ready before dynamic initializers of this program, such
// as the trace tables below, allocate through operator new.
std::atomic<long> g_allocations{0};
}  // namespace

// Replaces the global operator for the whole test program. The default new[] forwards here, so
// arrays are counted too. A size of 0 becomes 1 because malloc(0) may return null, which would be
// taken for failure.
void* operator new(size_t size) {
    // Relaxed order is enough: the counter publishes no other data between threads.
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Out of line, so the compiler does not see free() meet a pointer from new.
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
// The compiler may call this form where it knows the size. It must release with free() as well,
// since the memory came from malloc().
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using sc::output::RunInfo;
using sc::output::TraceInfo;
using sc::output::TraceKind;
using sc::output::Writer;

using Factory = std::unique_ptr<Writer> (*)(const std::string&);

// The files a test made, removed when it passes and kept to look at when it fails.
class ScratchFiles : public testing::EmptyTestEventListener {
public:
    // The listener is made and registered by the first temp_path() call. gtest deletes what is
    // appended to its listener list, so callers get a reference and must not delete it.
    static ScratchFiles& get() {
        static ScratchFiles* files = [] {
            auto* f = new ScratchFiles;  // owned by the listener list
            testing::UnitTest::GetInstance()->listeners().Append(f);
            return f;
        }();
        return *files;
    }
    // A path may be added several times by a test that loops over cases; the later removals then
    // find no file, and their result is ignored.
    void add(const std::string& path) { paths_.push_back(path); }

private:
    // gtest calls this after the test object and the locals of its body are gone, so writers
    // closed by their destructors have already put their files in place. A skipped test does not
    // count as passed and keeps its files.
    void OnTestEnd(const testing::TestInfo& info) override {
        if (info.result()->Passed()) {
            for (const std::string& path : paths_) std::remove(path.c_str());
        }
        // Cleared in both cases, or the next passing test would remove the files a failed one left
        // to look at.
        paths_.clear();
    }
    std::vector<std::string> paths_;
};

// The file a writer is writing in place of `path` (hidden beside it and
// renamed to `path` when finished), "" when there is none.
std::string in_progress(const std::string& path) {
    const std::filesystem::path p(path);
    // For "/tmp/a.csv" the prefix is ".a.csv."; the closing dot keeps out a hidden file whose name
    // merely starts with the same letters.
    const std::string prefix = "." + p.filename().string() + ".";
    for (const auto& entry : std::filesystem::directory_iterator(p.parent_path())) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) return entry.path().string();
    }
    return "";
}

// One file per test and process: ctest runs the cases in parallel.
std::string temp_path(const std::string& suffix) {
    // Needs a running test: gtest gives null outside one. Within a test the same suffix gives the
    // same path, so a loop over cases overwrites its previous file. Process 42 in
    // RawWriter.NgspiceLoadsTheFile with ".raw" gets
    // "writers_42_RawWriter_NgspiceLoadsTheFile.raw".
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name) {
        // The cast matters where char is signed: isalnum() is undefined for negative values other
        // than EOF.
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    const std::string path =
        testing::TempDir() + "writers_" + std::to_string(getpid()) + "_" + name + suffix;
    ScratchFiles::get().add(path);
    return path;
}

// Opened as binary so the raw file's doubles arrive untouched. A file that cannot be opened reads
// as "".
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct Command {
    // Stays -1 when the shell could not be started or did not exit normally, so a comparison with
    // 0 fails in those cases too.
    int status = -1;
    std::string out;
};

// The redirection is appended to the text, so in "cd dir && tool" it covers the tool alone. Error
// text normally joins the output to show up in failure messages; without it the output can be
// parsed.
Command run(const std::string& command, bool with_stderr = true) {
    Command c;
    FILE* p = popen((command + (with_stderr ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
    if (!p) return c;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) c.out.append(buf, n);
    // The pipe is read to its end first: closing it early could kill the command by SIGPIPE and
    // spoil its status. WEXITSTATUS has a meaning only after a normal exit, hence the test.
    const int w = pclose(p);
    c.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    return c;
}

bool have_tool(const std::string& name) {
    // The shell itself looks the name up and gives 0 when it is found. run() adds 2>&1 after
    // >/dev/null, so both streams are dropped.
    return run("command -v " + name + " >/dev/null").status == 0;
}

// Comparing bits tells -0.0 from 0.0, which == does not. It also packs a real signal's value into
// the 64-bit integer signal_change() takes. memcpy avoids the undefined behaviour of reading a
// double through an integer pointer.
uint64_t bits_of(double x) {
    uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}
double double_of(uint64_t u) {
    double x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

TraceInfo analog_trace(std::string name, TraceKind kind = TraceKind::Voltage,
                       std::string unit = "V") {
    TraceInfo t;
    t.name = std::move(name);
    t.kind = kind;
    t.unit = std::move(unit);
    return t;
}

enum class SignalType { Boolean, Integer, Real };

// Integer is the case with neither flag set; Real and Boolean set one each, so the two flags are
// never both true.
TraceInfo signal_trace(std::string name, SignalType type) {
    TraceInfo t;
    t.name = std::move(name);
    t.kind = TraceKind::Signal;
    t.signal_is_real = type == SignalType::Real;
    t.signal_is_boolean = type == SignalType::Boolean;
    return t;
}

// The plot name is more than a label: the raw writer lays the file out by it, time first for a
// transient, no abscissa for "Operating Point", complex pairs for "AC Analysis".
RunInfo transient() { return RunInfo{"writer test circuit", "Transient Analysis", "today"}; }

// Points on a time base with values whose text forms are hard to get right:
// long fractions, subnormals, signed zero, extremes, and arbitrary bit patterns.
struct Waveforms {
    std::vector<double> times;
    std::vector<std::vector<double>> values;  // per point, one per trace
};

// Deterministic: the generator starts from a fixed state and wraps modulo 2^64, so the same
// arguments give the same waveforms and a failure can be repeated.
Waveforms make_waveforms(size_t points, size_t traces) {
    static const double special[] = {
        0.1,     1.0 / 3.0, -0.0,        5e-324, 2.2250738585072014e-308,
        1.7e308, -1e-300,   123456789.0, 1e21,   -3.141592653589793};
    Waveforms w;
    uint64_t state = 0x9e3779b97f4a7c15ull;
    for (size_t p = 0; p < points; ++p) {
        // Steps of a third of a microsecond: the times rise strictly and need long decimal texts,
        // as 3.33...e-07 for the first step.
        w.times.push_back(double(p) * 1e-6 / 3.0);
        std::vector<double> row;
        for (size_t t = 0; t < traces; ++t) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            double x = double_of(state);
            // The top four bits are the sign and the three highest exponent bits, so a value below
            // 4 there means a positive number under 2. That quarter of the patterns, with
            // infinities and NaNs, gives way to the special list; p + t shifts the choice from row
            // to row and column to column.
            if (!std::isfinite(x) || (state >> 60) < 4) x = special[(p + t) % std::size(special)];
            row.push_back(x);
        }
        w.values.push_back(std::move(row));
    }
    return w;
}

// Writes the half-open range [from, to), so a test can put signal changes between two calls
// without repeating or losing a point.
void write_points(Writer& w, const Waveforms& data, size_t from, size_t to) {
    for (size_t p = from; p < to; ++p) w.point(data.times[p], data.values[p].data());
}

// ---------------------------------------------------------------- CSV

std::vector<std::string> split_csv_line(const std::string& line) {
    // One empty field to begin with, so n commas outside quotes give n + 1 fields and an empty
    // line gives one. The line "say ""hi""",x splits into say "hi" and x.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // Inside quotes a doubled quote stands for one character. Skipping the second is
            // needed, or the next round would take it for the closing quote. This test must
            // precede the one for a single quote.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

struct CsvFile {
    std::vector<std::string> header;
    std::vector<std::vector<double>> rows;  // time first
};

CsvFile read_csv(const std::string& path) {
    CsvFile csv;
    // A file still being written may end inside a row: that row is not there yet.
    std::string text = read_file(path);
    // With no newline at all, find_last_of gives npos and npos + 1 wraps to 0: the whole text goes
    // and the result is an empty table.
    text.erase(text.find_last_of('\n') + 1);
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line)) return csv;
    csv.header = split_csv_line(line);
    while (std::getline(in, line)) {
        std::vector<double> row;
        for (const std::string& field : split_csv_line(line)) {
            char* end = nullptr;
            row.push_back(std::strtod(field.c_str(), &end));
            // strtod stops at the first character it cannot use, so anything left after the number
            // shows up here.
            EXPECT_EQ(*end, '\0') << "not a number: " << field;
        }
        csv.rows.push_back(std::move(row));
    }
    return csv;
}

TEST(CsvWriter, ReadsBackBitForBit) {
    struct Case {
        const char* what;
        std::vector<std::string> names;
        size_t points;
    } cases[] = {
        {"plain names over several flushes", {"v(a)", "i(R1)", "xbr.d1.i"}, 700},
        {"names holding separators and quotes", {"v(dcp,dcm)", "say \"hi\"", "x"}, 20},
        {"no traces: the time column alone", {}, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = temp_path(".csv");
        std::vector<TraceInfo> analog;
        for (const auto& name : c.names) analog.push_back(analog_trace(name));
        const Waveforms data = make_waveforms(c.points, analog.size());
        {
            auto w = sc::output::make_csv_writer(path);
            // Signals stay out of the analog table.
            w->begin(transient(), analog, {signal_trace("clk", SignalType::Boolean)});
            write_points(*w, data, 0, c.points / 2);
            // A signal change between two rows must leave the table alone: the header and row
            // counts checked below would reveal an extra column or line.
            w->signal_change(data.times[c.points / 2], 0, 1);
            write_points(*w, data, c.points / 2, c.points);
            w->finish(true);
        }
        const CsvFile csv = read_csv(path);
        std::vector<std::string> header{"time"};
        header.insert(header.end(), c.names.begin(), c.names.end());
        EXPECT_EQ(csv.header, header);
        ASSERT_EQ(csv.rows.size(), c.points);
        for (size_t p = 0; p < c.points; ++p) {
            ASSERT_EQ(csv.rows[p].size(), 1 + c.names.size()) << "row " << p;
            // Bits rather than values, since the data holds -0.0 and a writer that lost the sign
            // would pass an ordinary comparison.
            EXPECT_EQ(bits_of(csv.rows[p][0]), bits_of(data.times[p])) << "row " << p;
            for (size_t t = 0; t < c.names.size(); ++t) {
                EXPECT_EQ(bits_of(csv.rows[p][1 + t]), bits_of(data.values[p][t]))
                    << "row " << p << " column " << t << ": " << csv.rows[p][1 + t] << " vs "
                    << data.values[p][t];
            }
        }
    }
}

// Numbers are written as fmt's "{}" writes them (the shortest text that
// reads back), whatever their exponent: scripts and earlier files agree.
TEST(CsvWriter, NumbersReadAsFmtWritesThem) {
    // The first entries lie around the ends of the range fmt writes without an exponent: 1e-4 is
    // still plain and 9.999e-5 is not, while 1e15 is plain and 1e16 is not.
    std::vector<double> numbers = {1e-4,
                                   9.999e-5,
                                   1e-5,
                                   0.001,
                                   1e15,
                                   9.5e15,
                                   1e16,
                                   1.2345678901234568e17,
                                   1e21,
                                   100.0,
                                   123.456,
                                   0.5,
                                   1.0 / 3,
                                   2e-9,
                                   -7.25,
                                   -1e-300,
                                   5e-324,
                                   1.7976931348623157e308,
                                   2.2250738585072014e-308,
                                   1e100,
                                   1e-100,
                                   -0.0,
                                   0.0,
                                   NAN,
                                   INFINITY,
                                   -INFINITY};
    // A fixed seed, and the standard fixes this engine's sequence, so the bit patterns are the
    // same wherever the test runs. NaNs among them are kept: the comparison is of texts, where nan
    // equals nan.
    std::mt19937_64 random(21);
    for (int k = 0; k < 20000; ++k) {  // any bit pattern: every exponent
        const uint64_t bits = random();
        double x;
        std::memcpy(&x, &bits, sizeof x);
        numbers.push_back(x);
    }
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    std::uniform_int_distribution<int> exponent(-20, 20);
    for (int k = 0; k < 20000; ++k)  // circuit-like magnitudes, both notations
        numbers.push_back(mantissa(random) * std::pow(10.0, exponent(random)));
    // Multiples of 1000 up to 99999000: whole numbers whose shortest digits end before the decimal
    // point, so zeros must be filled in.
    for (int k = 0; k < 200; ++k) numbers.push_back(double(random() % 100000) * 1e3);

    const std::string path = temp_path(".csv");
    {
        // The file class is used without a writer: no header and one field a row, so line k of the
        // file is exactly number k. It is closed before reading so that nothing is left in a
        // buffer.
        sc::output::CsvFile file(path);
        for (double x : numbers) {
            file.field(x);
            file.end_row();
        }
        file.close();
    }
    std::ifstream in(path);
    std::string line;
    for (double x : numbers) {
        ASSERT_TRUE(std::getline(in, line));
        EXPECT_EQ(line, fmt::format("{}", x));
    }
}

// ---------------------------------------------------------------- raw

struct RawFile {
    // Becomes true only when the script succeeded and printed as many point lines as it announced;
    // otherwise `error` says what went wrong.
    bool ok = false;
    std::string error;
    std::string plot, flags;
    std::vector<std::pair<std::string, std::string>> variables;  // name, type
    std::vector<std::vector<double>> points;
    size_t trailing = 0;  // bytes after the counted points
};

// Reads a raw file with the stand-alone script users would also use.
RawFile read_raw_with_python(const std::string& path) {
    // The script prints one item a line, led by a key word. A line whose first word is no known
    // key is taken as the values of one point.
    RawFile raw;
    const Command c =
        run("python3 " + std::string(AMS_SOURCE_DIR) + "/tests/tools/read_raw.py " + path);
    if (c.status != 0) {
        raw.error = c.out;
        return raw;
    }
    std::istringstream in(c.out);
    std::string line;
    size_t expected_points = 0;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "plot") {
            // The rest of the line is taken after skipping the blank, so "Transient Analysis"
            // stays whole; >> would stop at "Transient".
            std::getline(words >> std::ws, raw.plot);
        } else if (key == "flags") {
            std::getline(words >> std::ws, raw.flags);
        } else if (key == "var") {
            size_t index;
            std::string name, type;
            words >> index >> name >> type;
            raw.variables.emplace_back(name, type);
        } else if (key == "points") {
            words >> expected_points;
        } else if (key == "trailing") {
            words >> raw.trailing;
        } else {
            std::vector<double> row;
            // The line is read again from its start, because the word taken as the key was already
            // the point's first value. strtod is used since stream extraction does not reliably
            // accept hex floats.
            for (std::istringstream values(line); values >> key;) {
                row.push_back(std::strtod(key.c_str(), nullptr));  // hex floats are exact
            }
            raw.points.push_back(std::move(row));
        }
    }
    raw.ok = raw.points.size() == expected_points;
    if (!raw.ok) raw.error = "point lines do not match the count";
    return raw;
}

bool have_python() {
    // The shell is asked once and the answer is kept for the rest of the process.
    static const bool found = have_tool("python3");
    return found;
}

// The rows a raw file of these points holds, abscissa first.
void expect_points(const RawFile& raw, const Waveforms& data, size_t count, bool with_time = true) {
    // A failed ASSERT leaves this helper alone, not the test that called it. The size checks come
    // before the indexing they protect.
    ASSERT_EQ(raw.points.size(), count);
    for (size_t p = 0; p < count; ++p) {
        const auto& row = raw.points[p];
        const size_t offset = with_time ? 1 : 0;
        ASSERT_EQ(row.size(), offset + data.values[p].size()) << "point " << p;
        if (with_time) {
            EXPECT_EQ(bits_of(row[0]), bits_of(data.times[p])) << "point " << p;
        }
        for (size_t t = 0; t < data.values[p].size(); ++t) {
            EXPECT_EQ(bits_of(row[offset + t]), bits_of(data.values[p][t]))
                << "point " << p << " variable " << t;
        }
    }
}

TEST(RawWriter, PythonReaderGetsNamesTypesAndExactValues) {
    if (!have_python()) {
        GTEST_SKIP() << "python3 not installed";
    }
    // A voltage or current trace gets its type from its kind, a quantity from its unit: C gives
    // charge, A gives current, and m/s or no unit gives notype. The blank in "a b" must become an
    // underscore, since blanks separate the columns of the variable list.
    struct Case {
        TraceInfo trace;
        const char* name;  // as the file names it
        const char* type;
    } cases[] = {
        {analog_trace("v(out)"), "v(out)", "voltage"},
        {analog_trace("i(Rl)", TraceKind::Current, "A"), "i(Rl)", "current"},
        {analog_trace("xcf.q", TraceKind::Quantity, "C"), "xcf.q", "charge"},
        {analog_trace("xbr.d1.i", TraceKind::Quantity, "A"), "xbr.d1.i", "current"},
        {analog_trace("x.speed", TraceKind::Quantity, "m/s"), "x.speed", "notype"},
        {analog_trace("a b", TraceKind::Quantity, ""), "a_b", "notype"},
    };
    std::vector<TraceInfo> analog;
    for (const Case& c : cases) analog.push_back(c.trace);
    const Waveforms data = make_waveforms(600, analog.size());
    const std::string path = temp_path(".raw");
    {
        auto w = sc::output::make_raw_writer(path);
        w->begin(transient(), analog, {signal_trace("clk", SignalType::Boolean)});
        write_points(*w, data, 0, 600);
        w->finish(true);
    }
    const RawFile raw = read_raw_with_python(path);
    ASSERT_TRUE(raw.ok) << raw.error;
    EXPECT_EQ(raw.plot, "Transient Analysis");
    EXPECT_EQ(raw.flags, "real");
    // One more than the analog traces, for time. The signal passed to begin() must not appear.
    ASSERT_EQ(raw.variables.size(), 1 + std::size(cases));
    EXPECT_EQ(raw.variables[0], std::make_pair(std::string("time"), std::string("time")));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(raw.variables[1 + i].first, cases[i].name);
        EXPECT_EQ(raw.variables[1 + i].second, cases[i].type) << cases[i].name;
    }
    expect_points(raw, data, 600);
}

TEST(RawWriter, OperatingPointHasNoAbscissa) {
    if (!have_python()) {
        GTEST_SKIP() << "python3 not installed";
    }
    const std::string path = temp_path(".raw");
    const Waveforms data = make_waveforms(1, 2);
    {
        // No finish() here: leaving the scope destroys the writer, which must complete the file by
        // itself before it is read.
        auto w = sc::output::make_raw_writer(path);
        w->begin(RunInfo{"op", "Operating Point", ""}, {analog_trace("v(a)"), analog_trace("v(b)")},
                 {});
        write_points(*w, data, 0, 1);
    }
    const RawFile raw = read_raw_with_python(path);
    ASSERT_TRUE(raw.ok) << raw.error;
    EXPECT_EQ(raw.plot, "Operating Point");
    ASSERT_EQ(raw.variables.size(), 2u);
    EXPECT_EQ(raw.variables[0].first, "v(a)");
    expect_points(raw, data, 1, false);
}

// ngspice refuses data beyond the count, so whenever the file is read (the
// run may die at any point) the count on disk covers exactly the data on
// disk. Wide points, so that the data between flushes outgrows any buffer.
TEST(RawWriter, CountAndDataAgreeWheneverTheFileIsRead) {
    std::vector<TraceInfo> analog;
    for (int i = 0; i < 60; ++i) analog.push_back(analog_trace("v(n" + std::to_string(i) + ")"));
    // 61 doubles, or 488 bytes a point: 256 points come to 124928 bytes.
    const size_t row_bytes = (1 + analog.size()) * sizeof(double);
    const Waveforms data = make_waveforms(700, analog.size());
    const std::string path = temp_path(".raw");
    auto w = sc::output::make_raw_writer(path);
    w->begin(transient(), analog, {});
    const std::string written = in_progress(path);
    ASSERT_NE(written, "");
    for (size_t p = 0; p < 700; ++p) {
        w->point(data.times[p], data.values[p].data());
        // Reading after 100 of the 700 points is enough. As 7 and 256 share no factor, the
        // readings fall at changing distances from the flushes.
        if (p % 7 != 0) continue;
        const std::string text = read_file(written);
        const size_t count_at = text.find("No. Points:");
        const size_t data_at = text.find("Binary:\n");
        ASSERT_NE(count_at, std::string::npos);
        ASSERT_NE(data_at, std::string::npos);
        // 11 is the length of "No. Points:", and stoul skips the blanks before the number and
        // stops after it. The 8 below is the length of "Binary:" with its newline, so what follows
        // is pure data.
        const size_t count = std::stoul(text.substr(count_at + 11));
        EXPECT_EQ(text.size() - (data_at + 8), count * row_bytes) << "after point " << p;
        // p + 1 points have been given and at most 256 may still be missing on disk: at p = 252 a
        // count of 0 passes, at p = 259 it must be at least 4.
        EXPECT_GE(count + 256, p + 1) << "after point " << p;
    }
}

TEST(RawWriter, RefusesAPlotItCannotLayOut) {
    auto w = sc::output::make_raw_writer(temp_path(".raw"));
    // The refusal comes from begin(), before a point is written, because the layout depends on the
    // plot name and this one has none.
    EXPECT_THROW(w->begin(RunInfo{"t", "Noise Analysis", ""}, {analog_trace("v(a)")}, {}),
                 std::invalid_argument);
}

// ngspice itself must load the file and see the same numbers. wrdata with 17
// digits after the point prints every double so that it reads back exactly.
TEST(RawWriter, NgspiceLoadsTheFile) {
    if (!have_tool("ngspice")) {
        GTEST_SKIP() << "ngspice not installed";
    }
    const std::vector<TraceInfo> analog{analog_trace("v(a)"),
                                        analog_trace("i(R1)", TraceKind::Current, "A"),
                                        analog_trace("xq.level", TraceKind::Quantity, "")};
    const Waveforms data = make_waveforms(300, analog.size());
    const std::string raw_path = temp_path(".raw");
    {
        auto w = sc::output::make_raw_writer(raw_path);
        w->begin(transient(), analog, {});
        write_points(*w, data, 0, data.times.size());
        w->finish(true);
    }
    const std::string out_path = temp_path(".txt");
    const std::string script_path = temp_path(".sp");
    // The unnamed stream closes at the end of the statement, so the script is on disk before
    // ngspice starts. Its first line is the title a SPICE deck begins with. wr_singlescale writes
    // the time column once instead of before each vector, which gives the four columns read below.
    std::ofstream(script_path) << "* load a raw file\n.control\nload " << raw_path
                               << "\nset wr_singlescale\noption numdgt=17\nwrdata " << out_path
                               << " v(a) i(R1) xq.level\n.endc\n.end\n";
    // ngspice exits non-zero when the deck runs no analysis; the data file tells.
    const Command c = run("cd " + testing::TempDir() + " && ngspice -b " + script_path);
    std::ifstream in(out_path);
    ASSERT_TRUE(in) << c.out;
    size_t p = 0;
    for (std::string line; std::getline(in, line); ++p) {
        // Guards the indexing below against surplus lines; missing lines are caught by the count
        // after the loop.
        ASSERT_LT(p, data.times.size()) << line;
        std::istringstream words(line);
        double t, v, i, q;
        ASSERT_TRUE(words >> t >> v >> i >> q) << line;
        EXPECT_EQ(bits_of(t), bits_of(data.times[p])) << line;
        EXPECT_EQ(bits_of(v), bits_of(data.values[p][0])) << line;
        EXPECT_EQ(bits_of(i), bits_of(data.values[p][1])) << line;
        EXPECT_EQ(bits_of(q), bits_of(data.values[p][2])) << line;
    }
    EXPECT_EQ(p, data.times.size()) << c.out;
    // Matches both "Error" and "error".
    EXPECT_EQ(c.out.find("rror"), std::string::npos) << c.out;
}

// A small-signal sweep: complex values against frequency. Each variable is a
// (real, imaginary) pair, the frequency too; the Python reader and ngspice
// must both get every double back.
TEST(RawWriter, AcAnalysisIsComplexAgainstFrequency) {
    const std::vector<TraceInfo> analog{analog_trace("v(out)"),
                                        analog_trace("i(R1)", TraceKind::Current, "A")};
    const size_t points = 300;  // more than one flush
    // Two doubles for each trace, so a row holds v real, v imaginary, i real, i imaginary. The
    // times of these waveforms are not used; the frequencies below take their place.
    const Waveforms data = make_waveforms(points, 2 * analog.size());
    std::vector<double> frequencies;
    // 50 points a decade from 1 Hz: the last, point 299, is 10^5.98, about 955 kHz.
    for (size_t p = 0; p < points; ++p) frequencies.push_back(std::pow(10.0, double(p) / 50.0));
    const std::string raw_path = temp_path(".raw");
    {
        auto w = sc::output::make_raw_writer(raw_path);
        w->begin(RunInfo{"ac", "AC Analysis", ""}, analog, {});
        for (size_t p = 0; p < points; ++p) w->point(frequencies[p], data.values[p].data());
        w->finish(true);
    }
    // A condition instead of a skip, so that without Python the ngspice half still runs.
    if (have_python()) {
        const RawFile raw = read_raw_with_python(raw_path);
        ASSERT_TRUE(raw.ok) << raw.error;
        EXPECT_EQ(raw.plot, "AC Analysis");
        EXPECT_EQ(raw.flags, "complex");
        ASSERT_EQ(raw.variables.size(), 3u);
        EXPECT_EQ(raw.variables[0],
                  std::make_pair(std::string("frequency"), std::string("frequency")));
        EXPECT_EQ(raw.variables[2], std::make_pair(std::string("i(R1)"), std::string("current")));
        ASSERT_EQ(raw.points.size(), points);
        for (size_t p = 0; p < points; ++p) {
            const auto& row = raw.points[p];
            // Three variables of two doubles. The frequency's imaginary part, row[1], must be a
            // positive zero to the bit, and the traces start at row[2].
            ASSERT_EQ(row.size(), 6u);
            EXPECT_EQ(bits_of(row[0]), bits_of(frequencies[p])) << "point " << p;
            EXPECT_EQ(bits_of(row[1]), bits_of(0.0)) << "point " << p;
            for (size_t k = 0; k < 4; ++k) {
                EXPECT_EQ(bits_of(row[2 + k]), bits_of(data.values[p][k])) << "point " << p;
            }
        }
    }
    if (!have_tool("ngspice")) {
        GTEST_SKIP() << "ngspice not installed";
    }
    const std::string out_path = temp_path(".txt");
    const std::string script_path = temp_path(".sp");
    // real() and imag() split the complex vectors, so that after the frequency come four plain
    // columns in the order of the data's rows.
    std::ofstream(script_path) << "* load a complex raw file\n.control\nload " << raw_path
                               << "\nset wr_singlescale\noption numdgt=17\nwrdata " << out_path
                               << " real(v(out)) imag(v(out)) real(i(R1)) imag(i(R1))"
                               << "\n.endc\n.end\n";
    const Command c = run("cd " + testing::TempDir() + " && ngspice -b " + script_path);
    std::ifstream in(out_path);
    ASSERT_TRUE(in) << c.out;
    size_t p = 0;
    for (std::string line; std::getline(in, line); ++p) {
        ASSERT_LT(p, points) << line;
        std::istringstream words(line);
        double f, parts[4];
        ASSERT_TRUE(words >> f >> parts[0] >> parts[1] >> parts[2] >> parts[3]) << line;
        // Special values aside, ngspice prints 17 digits: the double comes back.
        EXPECT_EQ(bits_of(f), bits_of(frequencies[p])) << line;
        for (size_t k = 0; k < 4; ++k) {
            // isnormal() is false for zeros and subnormals, here -0.0 and 5e-324 among others. The
            // Python half does compare those bit for bit.
            if (!std::isnormal(data.values[p][k])) continue;
            EXPECT_EQ(bits_of(parts[k]), bits_of(data.values[p][k])) << line;
        }
    }
    EXPECT_EQ(p, points) << c.out;
}

// ---------------------------------------------------------------- VCD

struct VcdVar {
    std::string type;
    int size = 0;
    std::string path;  // "top.xbr.d1.gate"
};

struct VcdChange {
    int64_t time;
    std::string path;
    std::string value;  // "1", "x", "b101", "r2.5"
    // Lets whole vectors of changes be compared at once; the operator below prints an entry as
    // "#2010000 top.clk=1" when they differ.
    bool operator==(const VcdChange& o) const {
        return time == o.time && path == o.path && value == o.value;
    }
};

std::ostream& operator<<(std::ostream& os, const VcdChange& c) {
    return os << "#" << c.time << " " << c.path << "=" << c.value;
}

struct VcdFile {
    std::string timescale;
    std::vector<std::string> scopes;     // every $scope, as a full path, in order
    std::map<std::string, VcdVar> vars;  // by identifier code
    std::vector<VcdChange> changes;      // the $dumpvars values at their time too
    std::vector<int64_t> marks;          // every #time, in order
    // Stays "" for a well-formed file. The parser goes on after a fault, so of several the last
    // one is reported.
    std::string error;
};

// A strict reader of the subset of VCD the writer produces.
VcdFile parse_vcd(const std::string& text) {
    // Works on words between blanks, in two phases parted by $enddefinitions: declarations fill
    // `vars`, then value changes look their identifier up there and are stored under the full
    // path.
    VcdFile vcd;
    std::istringstream in(text);
    std::vector<std::string> scope;
    auto joined = [&scope] {
        std::string s;
        for (const auto& part : scope) s += (s.empty() ? "" : ".") + part;
        return s;
    };
    // Takes the words up to $end, joined by single blanks. Called without using the result, it
    // skips the rest of a declaration; at the end of the text it returns what it has.
    auto until_end = [&in] {
        std::string body, word;
        while (in >> word && word != "$end") body += (body.empty() ? "" : " ") + word;
        return body;
    };
    std::string word;
    bool definitions = true;
    // -1 stands for "no time mark yet", which the check before storing a change relies on.
    int64_t now = -1;
    while (in >> word) {
        if (definitions) {
            if (word == "$timescale") {
                vcd.timescale = until_end();
            } else if (word == "$scope") {
                std::string kind, name;
                in >> kind >> name;
                until_end();
                scope.push_back(name);
                vcd.scopes.push_back(joined());
            } else if (word == "$upscope") {
                until_end();
                if (scope.empty()) vcd.error = "$upscope without $scope";
                // pop_back() on an empty vector is undefined, so a surplus $upscope is recorded as
                // an error and then ignored.
                if (!scope.empty()) scope.pop_back();
            } else if (word == "$var") {
                VcdVar var;
                std::string id, ref;
                in >> var.type >> var.size >> id >> ref;
                until_end();
                var.path = joined() + "." + ref;
                // Checked before the assignment, which would silently replace the earlier
                // variable.
                if (vcd.vars.count(id)) vcd.error = "identifier used twice: " + id;
                vcd.vars[id] = var;
            } else if (word == "$enddefinitions") {
                until_end();
                if (!scope.empty()) vcd.error = "scopes left open";
                definitions = false;
            } else if (word == "$date" || word == "$version" || word == "$comment") {
                until_end();
            } else {
                vcd.error = "unexpected in the definitions: " + word;
            }
            continue;
        }
        if (word[0] == '#') {
            const int64_t t = std::stoll(word.substr(1));
            // A repeated mark of the same time passes; a smaller one is an error.
            if (t < now) vcd.error = "time goes back at " + word;
            now = t;
            vcd.marks.push_back(t);
            continue;
        }
        // The $dumpvars block is only a wrapper: the values inside it are read as ordinary changes
        // at the current time.
        if (word == "$dumpvars" || word == "$end") continue;
        std::string value, id;
        // Vectors and reals have a blank before the identifier, as in "b101 !", while a one-bit
        // value is joined to it, as in "1!". Hence two words here and one split word otherwise.
        if (word[0] == 'b' || word[0] == 'r') {
            value = word;
            in >> id;
        } else {
            value = word.substr(0, 1);
            id = word.substr(1);
        }
        auto var = vcd.vars.find(id);
        if (var == vcd.vars.end()) {
            vcd.error = "change of an undeclared identifier: " + id;
            continue;
        }
        if (now < 0) vcd.error = "value before the first time mark";
        vcd.changes.push_back({now, var->second.path, value});
    }
    return vcd;
}

class VcdWriterTest : public testing::Test {
protected:
    const std::vector<TraceInfo> signals{
        signal_trace("clk", SignalType::Boolean),
        signal_trace("xbr.d1.gate", SignalType::Boolean),
        signal_trace("xbr.d1.count", SignalType::Integer),
        signal_trace("xbr.level", SignalType::Real),
        signal_trace("mode", SignalType::Integer),
        signal_trace("xbr.d2.gate", SignalType::Boolean),
    };
    // Positions in `signals`, passed to signal_change() as the signal number; the two lists must
    // keep the same order.
    enum { kClk, kGate1, kCount, kLevel, kMode, kGate2 };

    std::string path = temp_path(".vcd");

    // Runs `body` between begin() and finish(). The inner block destroys the writer before the
    // file is read. An analog trace is passed as well, which must leave no variable in the file.
    VcdFile write_and_parse(const std::function<void(Writer&)>& body) {
        {
            auto w = sc::output::make_vcd_writer(path);
            w->begin(transient(), {analog_trace("v(a)")}, signals);
            body(*w);
            w->finish(true);
        }
        VcdFile vcd = parse_vcd(read_file(path));
        EXPECT_EQ(vcd.error, "");
        return vcd;
    }
};

TEST_F(VcdWriterTest, DeclaresNestedScopesAndTypedVariables) {
    const VcdFile vcd = write_and_parse([](Writer&) {});
    EXPECT_EQ(vcd.timescale, "1fs");
    // Each scope is opened once, although "mode" of the top level stands between members of xbr in
    // the signal list: the writer has to group by scope instead of following the list.
    const std::vector<std::string> scopes{"top", "top.xbr", "top.xbr.d1", "top.xbr.d2"};
    EXPECT_EQ(vcd.scopes, scopes);
    std::map<std::string, std::pair<std::string, int>> by_path;
    // Identifier codes are the writer's own choice, so the comparison goes by path.
    for (const auto& [id, var] : vcd.vars) by_path[var.path] = {var.type, var.size};
    const std::map<std::string, std::pair<std::string, int>> expected{
        {"top.clk", {"wire", 1}},
        {"top.xbr.d1.gate", {"wire", 1}},
        {"top.xbr.d1.count", {"integer", 64}},
        {"top.xbr.level", {"real", 64}},
        {"top.mode", {"integer", 64}},
        {"top.xbr.d2.gate", {"wire", 1}},
    };
    EXPECT_EQ(by_path, expected);
}

TEST_F(VcdWriterTest, ValuesAtTheirTimes) {
    const VcdFile vcd = write_and_parse([](Writer& w) {
        const double v = 0.0;
        // Initial values at time 0; xbr.d2.gate gets none.
        w.signal_change(0.0, kClk, 0);
        w.signal_change(0.0, kGate1, 1);
        w.signal_change(0.0, kCount, 0);
        w.signal_change(0.0, kLevel, bits_of(0.1));
        w.signal_change(0.0, kMode, 5);
        w.point(0.0, &v);
        w.point(0.5e-9, &v);
        // 1e-9 s is 1000000.0000000001 fs in doubles; see the rounding test.
        w.signal_change(1e-9, kClk, 1);
        // Negative integers travel as two's complement: -3 in 64 bits is 62 ones followed by 01,
        // the text expected below.
        w.signal_change(1e-9, kCount, uint64_t(-3));
        w.point(1e-9, &v);
        // Changes at one time collapse to the last value; one that ends
        // where it began is no change.
        w.point(2.01e-9, &v);
        w.signal_change(2.01e-9, kGate1, 0);
        w.signal_change(2.01e-9, kGate1, 1);
        w.signal_change(2.01e-9, kLevel, bits_of(-2.5e-7));
        w.signal_change(2.01e-9, kLevel, bits_of(1.0 / 3.0));
        w.signal_change(2.01e-9, kMode, 5);
        w.signal_change(2.01e-9, kGate2, 1);
        w.point(3e-9, &v);
        w.point(4.1e-9, &v);
    });
    // Six calls at 2.01 ns leave two entries: gate1 returns to its 1, mode is given the 5 it had,
    // and level keeps the second of its two values. At time 0 the signal without a value is
    // written as x.
    const std::vector<VcdChange> expected{
        {0, "top.clk", "0"},
        {0, "top.xbr.d1.gate", "1"},
        {0, "top.xbr.d1.count", "b0"},
        {0, "top.xbr.level", "r0.1"},
        {0, "top.mode", "b101"},
        {0, "top.xbr.d2.gate", "x"},
        {1000000, "top.clk", "1"},
        {1000000, "top.xbr.d1.count", "b" + std::string(62, '1') + "01"},
        {2010000, "top.xbr.level", "r0.3333333333333333"},
        {2010000, "top.xbr.d2.gate", "1"},
    };
    EXPECT_EQ(vcd.changes, expected);
    // The end of the run is marked so viewers draw the last values to it.
    ASSERT_FALSE(vcd.marks.empty());
    // No signal changes at 4.1 ns; the mark comes from the time of the last analog point.
    EXPECT_EQ(vcd.marks.back(), 4100000);
}

TEST_F(VcdWriterTest, FemtosecondsRoundToNearest) {
    struct Case {
        double seconds;
        int64_t femtoseconds;
    } cases[] = {
        // In doubles 23 ps is 22999.999999999996 fs and 2.01 ns 2009999.9999999998 fs.
        {7e-15, 7}, {23e-12, 23000}, {1e-9, 1000000}, {2.01e-9, 2010000}, {0.1, 100000000000000},
    };
    const VcdFile vcd = write_and_parse([&](Writer& w) {
        uint64_t value = 0;
        // The value flips from 1 to 0 and back at successive times, because a change to the same
        // value would not be written. The last time, 0.1 s, is 10^14 fs and needs more than 32
        // bits.
        for (const Case& c : cases) w.signal_change(c.seconds, kClk, value ^= 1);
    });
    std::vector<int64_t> times;
    for (const VcdChange& c : vcd.changes) {
        // Leaves out the entry for the initial state at time 0, which no case asked for.
        if (c.path == "top.clk" && c.time > 0) times.push_back(c.time);
    }
    std::vector<int64_t> expected;
    for (const Case& c : cases) expected.push_back(c.femtoseconds);
    EXPECT_EQ(times, expected);
}

TEST_F(VcdWriterTest, RefusesTimeGoingBack) {
    auto w = sc::output::make_vcd_writer(path);
    w->begin(transient(), {}, signals);
    w->signal_change(2e-9, kClk, 1);
    EXPECT_THROW(w->signal_change(1e-9, kClk, 0), std::logic_error);
    // The time is later than the last one, so the index, one past the end, is what must be
    // refused.
    EXPECT_THROW(w->signal_change(3e-9, signals.size(), 0), std::out_of_range);
}

// GTKWave's converter parses the file, and its own dump of the result holds
// the same changes.
TEST_F(VcdWriterTest, AcceptedByGtkwave) {
    if (!have_tool("vcd2fst") || !have_tool("fst2vcd")) {
        GTEST_SKIP() << "gtkwave not installed";
    }
    const VcdFile ours = write_and_parse([](Writer& w) {
        const double v = 0.0;
        w.signal_change(0.0, kClk, 0);
        w.signal_change(0.0, kGate1, 0);
        w.signal_change(0.0, kCount, 7);
        w.signal_change(0.0, kMode, 0);
        // xbr.level and xbr.d2.gate start unknown.
        for (int k = 1; k <= 400; ++k) {
            const double t = k * 1e-9;
            w.point(t, &v);
            // The clock flips every nanosecond, while the other signals change at multiples of 7,
            // 11 and 13, so that many times carry one change and some carry several.
            w.signal_change(t, kClk, k & 1);
            if (k % 7 == 0) w.signal_change(t, kCount, uint64_t(k));
            if (k % 11 == 0) w.signal_change(t, kLevel, bits_of(k * 0.25));
            if (k == 100) w.signal_change(t, kGate2, 1);
            if (k % 13 == 0) w.signal_change(t, kGate1, (k / 13) & 1);
        }
    });
    const std::string fst = temp_path(".fst");
    const Command convert = run("vcd2fst " + path + " " + fst);
    ASSERT_EQ(convert.status, 0) << convert.out;
    // The dump goes to standard output and is parsed, so messages on the error stream must stay
    // out of it.
    const Command dump = run("fst2vcd " + fst, false);
    ASSERT_EQ(dump.status, 0) << dump.out;
    const VcdFile theirs = parse_vcd(dump.out);
    EXPECT_EQ(theirs.error, "");
    // Compare values as numbers: the tools write integers and reals their own way.
    auto normal = [](const VcdFile& vcd) {
        std::vector<std::string> out;
        for (const VcdChange& c : vcd.changes) {
            std::string value = c.value;
            // An unknown vector may be written "bx" or with an x for each bit; both become "x".
            // This has to come first, as stoull would throw on such digits.
            if (value.find('x') != std::string::npos) value = "x";
            // Through a number, so leading zeros do not count: b0111 and b111 both become 7. The
            // reals below are rewritten the same way with six decimals, enough for multiples of
            // 0.25.
            if (value[0] == 'b') value = std::to_string(std::stoull(value.substr(1), nullptr, 2));
            if (value[0] == 'r') value = std::to_string(std::stod(value.substr(1)));
            out.push_back(std::to_string(c.time) + " " + c.path + " " + value);
        }
        // Changes at one time may come in any order, so the lists are sorted before they are
        // compared.
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(normal(theirs), normal(ours));
    EXPECT_EQ(theirs.marks.back(), ours.marks.back());
}

// ---------------------------------------------------------------- all writers

struct WriterCase {
    // Also selects the reader in readable_points(), which knows "csv" and "raw" and takes anything
    // else for a VCD.
    const char* what;
    Factory make;
    const char* suffix;
};

const WriterCase kWriters[] = {
    {"csv", sc::output::make_csv_writer, ".csv"},
    {"raw", sc::output::make_raw_writer, ".raw"},
    {"vcd", sc::output::make_vcd_writer, ".vcd"},
};

const std::vector<TraceInfo> kAnalog{analog_trace("v(a)"),
                                     analog_trace("i(R1)", TraceKind::Current, "A")};
// write_run() changes the second signal, index 1, and leaves top_level without a value for the
// whole run.
const std::vector<TraceInfo> kSignals{signal_trace("top_level", SignalType::Boolean),
                                      signal_trace("x1.count", SignalType::Integer)};

// Each change of x1.count is a point index, so the last one readable tells
// how far the file goes.
void write_run(Writer& w, const Waveforms& data, size_t from, size_t to) {
    for (size_t p = from; p < to; ++p) {
        w.point(data.times[p], data.values[p].data());
        w.signal_change(data.times[p], 1, p);
    }
}

// How many points a reader finds in the file (for VCD: changes of x1.count).
size_t readable_points(const WriterCase& c, const std::string& path, const Waveforms& data) {
    const std::string kind = c.what;
    if (kind == "csv") {
        const CsvFile csv = read_csv(path);
        // Time and the two analog traces: the signals are not in the table.
        EXPECT_EQ(csv.header.size(), 3u);
        const size_t rows = csv.rows.size();
        for (size_t p = 0; p < rows; ++p) {
            EXPECT_EQ(bits_of(csv.rows[p][1]), bits_of(data.values[p][0])) << "row " << p;
        }
        return rows;
    }
    if (kind == "raw") {
        const RawFile raw = read_raw_with_python(path);
        EXPECT_TRUE(raw.ok) << raw.error;
        // ngspice refuses a file with data beyond the count.
        EXPECT_EQ(raw.trailing, 0u);
        // Compares the points found with the beginning of the data, so a file cut short is checked
        // as far as it goes.
        if (raw.ok) expect_points(raw, data, raw.points.size());
        return raw.points.size();
    }
    const VcdFile vcd = parse_vcd(read_file(path));
    EXPECT_EQ(vcd.error, "");
    size_t count = 0;
    for (const VcdChange& change : vcd.changes) {
        if (change.path != "top.x1.count") continue;
        // "bx" is the state before the first change and carries no index. Every other value must
        // equal the number of changes seen so far, so a lost, repeated or swapped change fails
        // here even when the total is right.
        if (change.value != "bx") {
            EXPECT_EQ(std::stoull(change.value.substr(1), nullptr, 2), count);
            ++count;
        }
    }
    return count;
}

TEST(Writers, FailToOpenNamesThePath) {
    // The directory does not exist, so opening must fail, and the factory itself has to throw,
    // before begin() is called.
    const std::string path = testing::TempDir() + "no_such_directory/out";
    for (const WriterCase& c : kWriters) {
        SCOPED_TRACE(c.what);
        try {
            c.make(path + c.suffix);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(path + c.suffix), std::string::npos) << e.what();
        }
    }
}

// A run still going has flushed all but the last few hundred points (a
// killed run leaves that much in the file it was writing).
TEST(Writers, ReadableWhileTheRunGoesOn) {
    if (!have_python()) {
        GTEST_SKIP() << "python3 not installed";
    }
    const Waveforms data = make_waveforms(700, kAnalog.size());
    for (const WriterCase& c : kWriters) {
        SCOPED_TRACE(c.what);
        const std::string path = temp_path(c.suffix);
        auto w = c.make(path);
        w->begin(transient(), kAnalog, kSignals);
        write_run(*w, data, 0, 700);
        // Under its own name only when complete; beside it, as far as flushed.
        EXPECT_FALSE(std::filesystem::exists(path));
        const std::string written = in_progress(path);
        ASSERT_NE(written, "");
        const size_t seen = readable_points(c, written, data);
        // That is 443 of 700 points. The 1 beyond the 256 allows for a change the VCD writer still
        // holds back.
        EXPECT_GE(seen, 700u - 256 - 1);  // flushed at least every 256 points
        EXPECT_LE(seen, 700u);
        w->finish(true);
        // The hidden file was renamed, not copied: nothing may be left beside the finished one.
        EXPECT_EQ(in_progress(path), "");
        // The VCD holds the last change until time moves on or the run ends.
        EXPECT_EQ(readable_points(c, path, data), 700u);
    }
}

// A writer dropped without finish() (the run threw) still leaves a whole file.
TEST(Writers, DestroyedWithoutFinishKeepsEveryPoint) {
    if (!have_python()) {
        GTEST_SKIP() << "python3 not installed";
    }
    const Waveforms data = make_waveforms(1000, kAnalog.size());
    for (const WriterCase& c : kWriters) {
        SCOPED_TRACE(c.what);
        const std::string path = temp_path(c.suffix);
        {
            auto w = c.make(path);
            w->begin(transient(), kAnalog, kSignals);
            write_run(*w, data, 0, 1000);
        }
        // The count includes what was still buffered at destruction, and for the VCD the last
        // change it was holding.
        EXPECT_EQ(readable_points(c, path, data), 1000u);
    }
}

TEST(Writers, NoAllocationPerPoint) {
    // Built before the count is taken, so that the measured stretch contains the writer's work and
    // none of the test's own allocations.
    const Waveforms data = make_waveforms(3000, kAnalog.size());
    for (const WriterCase& c : kWriters) {
        SCOPED_TRACE(c.what);
        auto w = c.make(temp_path(c.suffix));
        w->begin(transient(), kAnalog, kSignals);
        write_run(*w, data, 0, 1000);  // buffers reach their size
        // The counter covers the whole process, so nothing but write_run() may stand between the
        // two readings. The 2000 points between them span several flushes; what finish() allocates
        // comes after and does not count.
        const long before = g_allocations.load();
        write_run(*w, data, 1000, 3000);
        EXPECT_EQ(g_allocations.load() - before, 0);
        w->finish(true);
    }
}

}  // namespace
