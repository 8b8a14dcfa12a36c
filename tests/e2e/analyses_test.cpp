// Several analyses of one netlist: each gives what it gives alone. The
// circuits hold what an earlier analysis would hand on if they shared one
// elaborated state: a sawtooth's process and its pending transactions, a
// thyristor's latch.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "amsim_run.h"

namespace {

using amsim_run::csv_fields;
using amsim_run::fresh_folder;
using amsim_run::run;

struct Table {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
};

Table read_csv(const std::string& path) {
    Table t;
    const auto lines = amsim_run::lines_of(amsim_run::read_text(path));
    if (lines.empty()) {
        ADD_FAILURE() << "no " << path;
        return t;
    }
    t.header = csv_fields(lines[0]);
    for (size_t k = 1; k < lines.size(); ++k) {
        t.rows.push_back(csv_fields(lines[k]));
        EXPECT_EQ(t.rows.back().size(), t.header.size()) << path << ": " << lines[k];
    }
    return t;
}

double number(const std::string& text) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    return end != text.c_str() && *end == '\0' ? v : NAN;
}

// The same table, cell by cell; numbers within a relative `tol`.
void expect_same(const Table& got, const Table& alone, const std::string& what, double tol) {
    SCOPED_TRACE(what);
    ASSERT_EQ(got.header, alone.header);
    ASSERT_EQ(got.rows.size(), alone.rows.size());
    for (size_t r = 0; r < got.rows.size(); ++r) {
        for (size_t c = 0; c < got.header.size(); ++c) {
            const std::string& a = got.rows[r].at(c);
            const std::string& b = alone.rows[r].at(c);
            const double x = number(a), y = number(b);
            if (std::isnan(x) || std::isnan(y)) {
                EXPECT_EQ(a, b) << "row " << r << " " << got.header[c];
            } else {
                EXPECT_NEAR(x, y, tol * std::max(std::fabs(y), 1e-12))
                    << "row " << r << " " << got.header[c];
            }
        }
    }
}

// The column `name` of a table as numbers.
std::vector<double> column(const Table& t, const std::string& name) {
    std::vector<double> out;
    for (size_t c = 0; c < t.header.size(); ++c) {
        if (t.header[c] != name) continue;
        for (const auto& row : t.rows) out.push_back(number(row.at(c)));
        return out;
    }
    ADD_FAILURE() << "no column " << name;
    return out;
}

// The value of `name` in an operating-point table.
double op_value(const Table& t, const std::string& name) {
    for (const auto& row : t.rows) {
        if (row.at(0) == name) return number(row.at(1));
    }
    ADD_FAILURE() << "no row " << name;
    return NAN;
}

void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

struct Case {
    const char* name;
    std::string body;                   // the circuit and its .probe
    std::vector<std::string> analyses;  // in the order of the netlist
    std::vector<std::string> files;     // each analysis's CSV in the run of them all
    std::vector<std::string> alone;     // ... and in a run of that analysis alone
};

// A 1 kHz carrier from -1 to 1, delayed so that its process waits at the
// end of the first run; and a thyristor that the first run fires.
const char* const kSawtooth =
    "* sawtooth carrier\n"
    "Xsaw stdparts.sawtoothr val=carrier ampl=2 freq=1k off=-1 tdelay=0.25m\n"
    ".probe q(carrier)\n";
const char* const kThyristor =
    "* thyristor fired in a transient\n"
    "Vs src 0 DC 10 AC 1\n"
    "Rl src a 10\n"
    "Xthy gridparts.thyristor_ideal gate=g powerloss=ploss anode=a cathode=0 goff=1e-5\n"
    "Sg g BOOL false 1m true 1.1m false\n"
    ".probe v(a) i(Rl)\n";

TEST(Analyses, EachGivesWhatItGivesAlone) {
    const std::vector<Case> cases = {
        {"sawtooth_twice",
         kSawtooth,
         {".tran 1u 3.1m", ".tran 1u 3.1m"},
         {"c.csv", "c.tran2.csv"},
         {"c.csv", "c.csv"}},
        {"thyristor_tran_op_ac",
         kThyristor,
         {".tran 10u 3m", ".op", ".ac dec 5 10 10k"},
         {"c.csv", "c.op.csv", "c.ac.csv"},
         {"c.csv", "c.op.csv", "c.ac.csv"}},
        {"thyristor_tran_ac_tran",
         kThyristor,
         {".tran 10u 3m", ".ac lin 3 50 150", ".tran 10u 2m"},
         {"c.csv", "c.ac.csv", "c.tran2.csv"},
         {"c.csv", "c.ac.csv", "c.csv"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string all = fresh_folder(std::string(c.name) + "_all");
        std::string text = c.body;
        for (const auto& a : c.analyses) text += a + "\n";
        write(all + "/c.cir", text + ".end\n");
        const auto r = run("c.cir --format csv -q", all);
        ASSERT_EQ(r.status, 0) << r.err;
        for (size_t k = 0; k < c.analyses.size(); ++k) {
            const std::string one = fresh_folder(std::string(c.name) + "_" + std::to_string(k));
            write(one + "/c.cir", c.body + c.analyses[k] + "\n.end\n");
            const auto r1 = run("c.cir --format csv -q", one);
            ASSERT_EQ(r1.status, 0) << r1.err;
            // The same circuit, the same steps: the same numbers to the last digits.
            expect_same(read_csv(all + "/" + c.files[k]), read_csv(one + "/" + c.alone[k]),
                        c.analyses[k] + " as analysis " + std::to_string(k + 1), 1e-12);
        }
    }
}

// What "alone" means, against closed forms: the carrier spans -1 to 1 in
// every run, the thyristor blocks at every operating point.
TEST(Analyses, LaterAnalysesStartFromElaboration) {
    const std::string dir = fresh_folder("later_analyses");
    write(dir + "/saw.cir", std::string(kSawtooth) + ".tran 1u 3.1m\n.tran 1u 3.1m\n.end\n");
    auto r = run("saw.cir --format csv -q", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* file : {"saw.csv", "saw.tran2.csv"}) {
        SCOPED_TRACE(file);
        const Table t = read_csv(dir + "/" + file);
        const auto time = column(t, "time"), carrier = column(t, "carrier");
        ASSERT_FALSE(carrier.empty());
        double low = 1e300, high = -1e300;
        for (size_t k = 0; k < carrier.size(); ++k) {
            low = std::min(low, carrier[k]);
            high = std::max(high, carrier[k]);
            // Held at the offset until the delay is over.
            if (time[k] < 0.25e-3) {
                EXPECT_NEAR(carrier[k], -1.0, 1e-12) << "t " << time[k];
            }
        }
        EXPECT_NEAR(low, -1.0, 1e-9);
        EXPECT_NEAR(high, 1.0, 2e-3);  // the top is reached within a step of 1 us
    }

    // Blocking: v(a) = 10 V / (1 + 10 ohm * goff). Conducting it would sit near vknee.
    write(dir + "/thy.cir",
          std::string(kThyristor) + ".tran 10u 3m\n.op\n.ac dec 1 10 100\n.end\n");
    r = run("thy.cir --format csv -q", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const double blocking = 1.0 / (1.0 + 10.0 * 1e-5);
    const Table tran = read_csv(dir + "/thy.csv");
    EXPECT_LT(column(tran, "v(a)").back(), 1.0) << "the transient fires the thyristor";
    EXPECT_NEAR(op_value(read_csv(dir + "/thy.op.csv"), "a"), 10 * blocking, 1e-9);
    for (double mag : column(read_csv(dir + "/thy.ac.csv"), "mag(v(a))")) {
        EXPECT_NEAR(mag, blocking, 1e-9);
    }
}

// A sweep point runs its analyses the same way: a measurement of the second
// transient sees the carrier of its own run.
TEST(Analyses, SweepPointsStartEachAnalysisFromElaboration) {
    const std::string dir = fresh_folder("sweep_analyses");
    write(dir + "/saw.cir",
          "* sawtooth, two transients\n"
          ".param f=1k\n"
          "Xsaw stdparts.sawtoothr val=carrier ampl=2 freq={f} off=-1\n"
          ".tran 1u 3.1m\n"
          ".tran 1u 3.1m\n"
          ".meas tran low min q(carrier)\n"
          ".meas tran high max q(carrier)\n"
          ".step param f list 1k 2k\n"
          ".end\n");
    const std::string command = "cd " + amsim_run::quoted(dir) + " && " +
                                amsim_run::quoted(std::string(AMS_BIN_DIR) + "/amsim-sweep") +
                                " saw.cir -q 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const Table t = read_csv(dir + "/saw.sweep.csv");
    ASSERT_EQ(t.rows.size(), 2u);
    for (double low : column(t, "low")) {
        EXPECT_NEAR(low, -1.0, 1e-9);
    }
    for (double high : column(t, "high")) {
        EXPECT_NEAR(high, 1.0, 2e-3);
    }
}

}  // namespace
