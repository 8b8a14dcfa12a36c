// The circuits of tests/circuits through the kernel, each run with the
// settings of its rows in tests/circuits/expected.txt and held to the figures
// there: errors against closed forms, operating-point values and the strategy
// that found them, accepted points on source corners.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/analysis_line.h"
#include "netlist/expression.h"
#include "netlist/netlist.h"
#include "output/probes.h"
#include "simulator.h"

namespace {

namespace fs = std::filesystem;

const fs::path folder = fs::path(AMS_SOURCE_DIR) / "tests" / "circuits";

// A number of the table, written as in a netlist ("1.001m").
double number(const std::string& text) {
    const auto n = sc::netlist::parse_number(text);
    if (!n) throw std::runtime_error("expected.txt: not a number: " + text);
    return *n;
}

struct Figure {
    std::string name;      // error, value, strategy, point, points, ringing
    std::string expected;  // a number, or the strategy's name with '-' for blanks
    double tolerance = 0.0;
    int line = 0;
};

// One run: a circuit with its options, and every figure asked of it.
struct TableRun {
    std::string circuit;
    std::string options;  // name=value,... or "-"
    std::vector<Figure> figures;
};

// Test names and failures show the run, not its bytes.
void PrintTo(const TableRun& r, std::ostream* os) { *os << r.circuit << " " << r.options; }

std::vector<TableRun> table() {
    std::vector<TableRun> runs;
    std::ifstream in(folder / "expected.txt");
    int line_number = 0;
    for (std::string line; std::getline(in, line);) {
        ++line_number;
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        TableRun r;
        Figure f;
        std::string tolerance;
        words >> r.circuit >> r.options >> f.name >> f.expected >> tolerance;
        f.tolerance = tolerance == "-" ? 0.0 : number(tolerance);
        f.line = line_number;
        auto same = [&](const TableRun& o) {
            return o.circuit == r.circuit && o.options == r.options;
        };
        auto it = std::find_if(runs.begin(), runs.end(), same);
        if (it == runs.end()) {
            runs.push_back(r);
            it = runs.end() - 1;
        }
        it->figures.push_back(f);
    }
    return runs;
}

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The netlist as the table asks for it: model folders filled in and the
// row's options after the title line.
std::string netlist_text(const TableRun& r) {
    std::string text = read(folder / r.circuit);
    const std::string mark = "@TEST_MODEL_DIR@";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
        text.replace(at, mark.size(), AMS_TEST_MODEL_DIR);
    }
    if (r.options != "-") {
        std::string line = ".options " + r.options + "\n";
        std::replace(line.begin(), line.end(), ',', ' ');
        text.insert(text.find('\n') + 1, line);
    }
    return text;
}

// The closed form a circuit gives on its "* exact: {...}" line, in t.
struct ExactForm : sc::netlist::detail::NameValues {
    std::string text;
    mutable double t = 0.0;
    std::optional<double> value(std::string_view name,
                                const sc::netlist::SourceLoc&) const override {
        if (name == "t") return t;
        return std::nullopt;
    }
    double at(double time) const {
        t = time;
        return sc::netlist::detail::evaluate_expression(text, {"exact", 0, 0}, *this);
    }
};

std::string exact_text(const std::string& netlist) {
    const std::string mark = "* exact: {";
    const size_t at = netlist.find(mark);
    if (at == std::string::npos) return "";
    const size_t from = at + mark.size();
    return netlist.substr(from, netlist.find("}\n", from) - from);
}

struct Recorder : sc::TranObserver {
    sc::Simulator* sim = nullptr;
    sc::output::ProbeSet probes;
    std::vector<double> t, v, buffer;
    void point(double time) override {
        buffer.resize(probes.analog.size());
        probes.sample(*sim, buffer.data());
        t.push_back(time);
        v.push_back(buffer.at(0));
    }
};

// How far a waveform swings from point to point: over every run of four
// successive differences that alternate in sign, the smallest of them; the
// largest such swing. A smooth waveform, even one that oscillates, turns
// once per half period, many points apart.
double ringing(const std::vector<double>& v) {
    constexpr size_t run = 4;
    double worst = 0.0;
    for (size_t k = 0; k + run < v.size(); ++k) {
        double swing = HUGE_VAL;
        for (size_t j = k; j < k + run; ++j) {
            const double d = v[j + 1] - v[j];
            if (j + 1 < k + run && d * (v[j + 2] - v[j + 1]) >= 0.0) swing = 0.0;
            swing = std::min(swing, std::fabs(d));
        }
        worst = std::max(worst, swing);
    }
    return worst;
}

class CircuitTable : public testing::TestWithParam<TableRun> {};

TEST_P(CircuitTable, FiguresWithinTheirTolerances) {
    const TableRun& r = GetParam();
    const std::string text = netlist_text(r);
    const auto nl = sc::netlist::parse_netlist(text, (folder / r.circuit).string());
    ASSERT_FALSE(nl.analyses.empty());
    ASSERT_FALSE(nl.probes.empty()) << "the first .probe is the figure's probe";
    sc::Simulator sim;
    sim.load(nl);
    sim.finalize();
    Recorder rec;
    rec.sim = &sim;
    rec.probes = sc::output::ProbeSet::from_netlist(sim, nl.probes);
    const sc::netlist::Analysis& a = nl.analyses.front();
    sc::OpResult op;
    sc::PssResult steady;
    if (a.kind == sc::netlist::Analysis::Kind::Tran) {
        const sc::TranResult result = sim.run_tran(sc::tran_settings(a), &rec);
        ASSERT_TRUE(result.completed) << result.failure;
    } else if (a.kind == sc::netlist::Analysis::Kind::Pss) {
        sc::TranResult tran;
        steady = sim.run_pss(sc::pss_settings(a), tran, &rec);
        ASSERT_TRUE(tran.completed) << tran.failure;
        EXPECT_TRUE(steady.converged) << steady.residual << " at " << steady.worst;
    } else {
        op = sim.initial_point();
        ASSERT_TRUE(op.converged) << op.failure;
        rec.point(0.0);
    }
    ExactForm exact;
    exact.text = exact_text(text);
    for (const Figure& f : r.figures) {
        SCOPED_TRACE(testing::Message() << "expected.txt:" << f.line << ": " << f.name);
        double got = 0.0;
        if (f.name == "strategy") {
            std::string want = f.expected;
            std::replace(want.begin(), want.end(), '-', ' ');
            EXPECT_EQ(op.strategy, want);
            continue;
        } else if (f.name == "error") {
            ASSERT_FALSE(exact.text.empty()) << r.circuit << " has no '* exact: {...}' line";
            for (size_t k = 0; k < rec.t.size(); ++k) {
                got = std::max(got, std::fabs(rec.v[k] - exact.at(rec.t[k])));
            }
        } else if (f.name == "value") {
            got = rec.v.back();
        } else if (f.name == "point") {
            const double want = number(f.expected);
            got = rec.t.front();
            for (double t : rec.t) {
                if (std::fabs(t - want) < std::fabs(got - want)) got = t;
            }
        } else if (f.name == "points") {
            got = double(rec.t.size());
        } else if (f.name == "factored") {
            const auto& k = sim.matrix().stats;
            got = double(k.factorizations + k.refactorizations) /
                  double(std::max(1L, sim.stats.newton_iterations));
        } else if (f.name == "periods") {
            got = double(steady.periods);
        } else if (f.name == "ringing") {
            got = ringing(rec.v);
        } else {
            FAIL() << "unknown figure " << f.name;
        }
        EXPECT_LE(std::fabs(got - number(f.expected)), f.tolerance)
            << r.circuit << " (" << r.options << "): " << f.name << " = " << got;
    }
}

std::string run_name(const testing::TestParamInfo<TableRun>& info) {
    std::string name = fs::path(info.param.circuit).stem().string();
    if (info.param.options != "-") name += "_" + info.param.options;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Circuits, CircuitTable, testing::ValuesIn(table()), run_name);

}  // namespace
