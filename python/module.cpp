// The _amsim extension behind the amsim Python package: runs a netlist in
// this process and hands every accepted point back at full precision, and
// reads a unit's interface. amsim/__init__.py shapes the results.
//
// Each call builds its own circuits and libraries: nothing is shared
// between two runs, so runs on several threads do not interfere. The
// interpreter's lock is released while a circuit is elaborated and run.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <dlfcn.h>
#include <fmt/format.h>
#include <unistd.h>
#include <complex>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "analysis/analysis_line.h"
#include "describe_unit.h"
#include "engine.h"
#include "loader/library.h"
#include "measurements.h"
#include "netlist/netlist.h"
#include "output/operating_point.h"
#include "output/probes.h"
#include "simulator.h"

namespace py = pybind11;

namespace {

using sc::netlist::Analysis;
using sc::netlist::Netlist;
using sc::output::ProbeSet;

// What amsim would print on its one error line; raised as amsim.Error.
struct RunError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One analysis as it ran: a table of points (time or frequency and one
// column per probe, complex for AC as re, im pairs), or the op table.
struct AnalysisData {
    // The label is the kind, with a number added from the second analysis of that kind on. The
    // kind also tells analysis_dict how wide a row of values is.
    std::string kind, label;
    // Parallel lists, one entry per analog probe, in the column order of values.
    std::vector<std::string> names, units;
    std::vector<double> axis;
    std::vector<double> values;  // row-major: axis.size() rows of names.size() (x2 for AC)
    // Filled by run_op alone; the other analyses leave it empty.
    std::vector<std::pair<std::string, double>> op;
    // A signal is stored as its changes, not once per point, so times is usually shorter than axis
    // and has to travel with its own values.
    struct SignalTrace {
        std::string name;
        // Tells signal_number how to read the signal's 64-bit word.
        bool real = false;
        std::vector<double> times, values;
    };
    std::vector<SignalTrace> signals;
    bool completed = false;
    std::string failure;  // amsim's line when the analysis did not complete
    // Set only for a .pss; while it is empty, the result has no "pss" key.
    std::optional<sc::PssResult> pss;
};

// Runner fills this while the interpreter's lock is released, so it must hold plain C++ data and
// no Python object. run() turns it into dicts once the lock is held again.
struct RunData {
    std::vector<AnalysisData> analyses;
    // A measurement without a value stays in the list and reaches Python as None.
    std::vector<std::pair<std::string, std::optional<double>>> meas;
    std::vector<std::string> meas_notes;
    std::vector<amsim::RunFourier::Row> four;
    std::vector<std::string> reports;
    sc::SolveStats stats;
    // Full factorizations and refactorizations together, summed over the circuits; they come from
    // the matrix, not from SolveStats.
    long factorizations = 0;
};

// The record keeps a value as a 64-bit word. For a real signal those are the bits of a double,
// copied with memcpy because a pointer cast would break the aliasing rules; otherwise it is a
// signed integer, so a word of all ones gives -1. Integers beyond 2^53 may be rounded.
double signal_number(const sc::Signal& s, bool real) {
    const uint64_t v = s.record.value;
    if (!real) return double(int64_t(v));
    double d;
    std::memcpy(&d, &v, sizeof d);
    return d;
}

// Every accepted point of a transient, from its start, into memory.
class TranRecorder final : public sc::TranObserver {
public:
    // Keeps references to sim and out and plain pointers to the others, so all of them must
    // outlive the recorder. The body reads probes_, not the parameter, which has already been
    // moved from.
    TranRecorder(const sc::Simulator& sim, ProbeSet probes, AnalysisData& out,
                 std::vector<sc::TranObserver*> others)
        : sim_(sim), probes_(std::move(probes)), out_(out), others_(std::move(others)) {
        for (const auto& info : probes_.analog_info()) {
            out_.names.push_back(info.name);
            out_.units.push_back(info.unit);
        }
        const auto signal_info = probes_.signal_info();
        for (size_t k = 0; k < probes_.signals.size(); ++k) {
            out_.signals.push_back({signal_info[k].name, signal_info[k].signal_is_real, {}, {}});
            // The complement differs from the word in every bit. A fixed start value such as 0
            // could equal the signal's real first value and leave its trace without a starting
            // entry.
            last_.push_back(~probes_.signals[k]->record.value);  // the first point records it
        }
        // Sized once and reused, so sampling a point needs no new buffer.
        buffer_.resize(probes_.analog.size());
    }
    // The other observers see the point first, then one row is stored. Signals are checked here
    // too, so the first point gives their traces a start.
    void point(double time) override {
        for (auto* o : others_) o->point(time);
        probes_.sample(sim_, buffer_.data());
        out_.axis.push_back(time);
        // A whole row is added for each entry of axis, which keeps values.size() equal to
        // axis.size() * names.size(); analysis_dict indexes by that rule.
        out_.values.insert(out_.values.end(), buffer_.begin(), buffer_.end());
        signals_changed(time);
    }
    // Adds an entry only for signals whose word changed since the last look. A signal that is 0 at
    // 0 s, 1 at 2 ms and still 1 at 3 ms gets the times 0 and 0.002.
    void signals_changed(double time) override {
        for (size_t k = 0; k < probes_.signals.size(); ++k) {
            const uint64_t v = probes_.signals[k]->record.value;
            // Compares the stored bits rather than numbers, so a real signal that stays at the
            // same NaN is not recorded again.
            if (v == last_[k]) continue;
            last_[k] = v;
            auto& trace = out_.signals[k];
            trace.times.push_back(time);
            trace.values.push_back(signal_number(*probes_.signals[k], trace.real));
        }
    }

private:
    const sc::Simulator& sim_;
    ProbeSet probes_;
    AnalysisData& out_;
    // Not owned: run_tran keeps these recorders alive for the length of the run.
    std::vector<sc::TranObserver*> others_;
    std::vector<double> buffer_;
    std::vector<uint64_t> last_;
};

// The AC counterpart of TranRecorder: the axis is frequency, and no digital signals are recorded.
class AcRecorder final : public sc::AcObserver {
public:
    AcRecorder(const sc::Simulator& sim, ProbeSet probes, AnalysisData& out)
        : sim_(sim), probes_(std::move(probes)), out_(out) {
        for (const auto& info : probes_.analog_info()) {
            out_.names.push_back(info.name);
            out_.units.push_back(info.unit);
        }
        // Two doubles per probe, the real part and then the imaginary part.
        buffer_.resize(2 * probes_.analog.size());
    }
    void point(double frequency) override {
        probes_.sample_complex(sim_, buffer_.data());
        out_.axis.push_back(frequency);
        out_.values.insert(out_.values.end(), buffer_.begin(), buffer_.end());
    }

private:
    const sc::Simulator& sim_;
    ProbeSet probes_;
    AnalysisData& out_;
    std::vector<double> buffer_;
};

// The caller's arguments as plain strings, copied out of Python while the lock is held so that
// Runner can read them without it. With from_text set, text is the netlist and path only names it
// in messages.
struct Request {
    std::string path, text;
    bool from_text = false;
    std::vector<std::pair<std::string, std::string>> overrides;
    std::vector<std::pair<std::string, std::string>> options;
    bool verbose = false;
};

// Options given by the caller go after the netlist's own, so they win.
void add_options(Netlist& nl, const Request& req) {
    for (const auto& [name, text] : req.options) {
        sc::netlist::Value v;
        // Line and column 0, because the option comes from the caller and has no place in the
        // netlist.
        v.loc = {nl.file, 0, 0};
        v.text = text;
        // Text that parses as a number becomes a Number, anything else an Identifier. Python's
        // True arrives here as "1" and so counts as a number.
        if (const auto number = sc::netlist::parse_number(text)) {
            v.kind = sc::netlist::Value::Kind::Number;
            v.number = *number;
        } else {
            v.kind = sc::netlist::Value::Kind::Identifier;
        }
        nl.options.emplace_back(name, v);
    }
}

// Carries out one request: reads the netlist, elaborates and checks the circuit, runs the analyses
// in turn and collects their results in out. It runs without the interpreter's lock, so nothing in
// it may touch a Python object.
class Runner {
public:
    Runner(const Request& req, RunData& out) : req_(req), out_(out) {}

    void run() {
        // Optional because they can be built only once the netlist has been read, yet must live
        // until the last analysis has reported to them.
        std::optional<amsim::RunMeasurements> measurements;
        std::optional<amsim::RunFourier> fourier;
        try {
            sc::netlist::ReadOptions read_options;
            read_options.overrides = req_.overrides;
            nl_ = req_.from_text ? sc::netlist::parse_netlist(req_.text, req_.path, read_options)
                                 : sc::netlist::read_netlist_file(req_.path, read_options);
            if (nl_.elements.empty())
                throw sc::netlist::NetlistError(
                    {nl_.file, 0, 0},
                    "no element: nothing to simulate (the netlist has only comments and "
                    "dot-commands)");
            // Must come before the measurements and the circuit are built from nl_, or they would
            // not see the caller's options.
            add_options(nl_, req_);
            measurements.emplace(nl_, req_.overrides, req_.from_text ? &req_.text : nullptr);
            // The checks below need an elaborated circuit. The first analysis then runs on this
            // same one.
            sim_ = elaborate(true);
            measurements->check(*sim_);
            fourier.emplace(nl_);
            fourier->check(*sim_);
        } catch (const sc::netlist::NetlistError& e) {
            throw RunError(e.what());
        } catch (const sc::Error& e) {
            // If reading failed, nl_ was never assigned and its file is empty; the requested path
            // then names the netlist in the message.
            throw RunError(
                fmt::format("{}: {}", nl_.file.empty() ? req_.path : nl_.file, e.what()));
        }
        // These point at locals of run(), so the run_ methods may use them only while run() is
        // active.
        measurements_ = &*measurements;
        fourier_ = &*fourier;
        std::vector<Analysis> analyses = nl_.analyses;
        // A netlist without an analysis command still gets one run, with a default-built Analysis.
        if (analyses.empty()) analyses.push_back({});
        std::map<Analysis::Kind, int> seen;
        bool used = false;
        for (const Analysis& a : analyses) {
            // Counted per kind: the first of a kind keeps the bare name, the second gets a 2
            // appended, the third a 3.
            const int n = ++seen[a.kind];
            const char* kind = sc::analysis_kind_name(a.kind);
            // From the second analysis on, a fresh circuit is built, so no state left by the
            // previous run carries over. Three analyses mean three elaborations, the first of them
            // done above.
            if (used) {
                try {
                    sim_ = elaborate(false);
                } catch (const sc::netlist::NetlistError& e) {
                    throw RunError(e.what());
                } catch (const sc::Error& e) {
                    throw RunError(fmt::format("{}: {}", nl_.file, e.what()));
                }
            }
            used = true;
            out_.analyses.emplace_back();
            // The reference holds only until the next emplace_back may move the vector's elements,
            // which happens after this analysis is finished.
            AnalysisData& d = out_.analyses.back();
            d.kind = kind;
            d.label = std::string(kind) + (n > 1 ? std::to_string(n) : "");
            switch (a.kind) {
            case Analysis::Kind::Op: run_op(a, d); break;
            case Analysis::Kind::Tran:
            case Analysis::Kind::Pss: run_tran(a, d); break;
            case Analysis::Kind::Ac: run_ac(a, d); break;
            }
            // Must run before the next elaborate replaces sim_, as the statistics and reports go
            // with the old circuit.
            tally();
        }
        // Read after the last analysis, when all of them have reported to measurements.
        for (const auto& row : measurements->rows()) out_.meas.emplace_back(row.name, row.value);
        out_.four = fourier->rows();
    }

private:
    // Builds a circuit from nl_. The first call lets the simulator make its own library registry
    // and keeps it; later calls pass that registry on, so the circuits of one request share their
    // libraries.
    std::unique_ptr<sc::Simulator> elaborate(bool first) {
        auto sim = libraries_ ? std::make_unique<sc::Simulator>(libraries_)
                              : std::make_unique<sc::Simulator>();
        libraries_ = sim->shared_libraries();
        sim->load(nl_);
        sim->finalize();
        // A later circuit says again what the first said: kept once.
        first_report_ = first ? 0 : sim->diagnostics.all().size();
        return sim;
    }

    // Adds the current circuit's statistics to the totals and collects the reports it has made
    // since first_report_.
    void tally() {
        out_.stats += sim_->stats;
        const auto& k = sim_->matrix().stats;
        out_.factorizations += k.factorizations + k.refactorizations;
        const auto& all = sim_->diagnostics.all();
        for (size_t k2 = first_report_; k2 < all.size(); ++k2) {
            if (all[k2].returned) continue;  // the run's own failure, raised or kept
            std::string line = sc::format_diagnostic(all[k2]);
            // A report without a time (the operating point's held nodes) comes
            // again from each analysis's own circuit: kept once, as amsim shows it.
            if (!all[k2].has_time && !untimed_.insert(line).second) continue;
            // Reached by reports with a time, which are kept even when repeated, and by untimed
            // ones not seen before in this request.
            out_.reports.push_back(std::move(line));
            // Written with C's stderr rather than Python's sys.stderr, since the interpreter's
            // lock is not held here.
            if (req_.verbose) std::fprintf(stderr, "%s\n", out_.reports.back().c_str());
        }
        // Moves the mark past what has been handled, so these reports would not be collected a
        // second time.
        first_report_ = all.size();
    }

    // With no probes in the netlist the default set is used. A probe that cannot be resolved
    // raises RunError before the analysis starts.
    ProbeSet probes(const std::vector<sc::netlist::Probe>& items) {
        try {
            return items.empty() ? ProbeSet::defaults(*sim_) : ProbeSet::from_netlist(*sim_, items);
        } catch (const sc::netlist::NetlistError& e) {
            throw RunError(e.what());
        }
    }

    // A refused run raises and ends the whole request. A run that merely fails to converge is kept
    // as data in d.failure, and the remaining analyses still go ahead.
    void run_op(const Analysis& a, AnalysisData& d) {
        ProbeSet meters;
        // Without netlist probes the set stays empty; the defaults are not wanted here, because
        // only power meters are taken from it.
        if (!nl_.probes.empty()) meters = probes(nl_.probes);
        const sc::OpResult r = sim_->run_op();
        if (!r.converged) {
            const std::string line = r.refused ? r.failure
                                               : fmt::format("{}: operating point failed: {}",
                                                             sc::analysis_place(a, nl_), r.failure);
            if (r.refused) throw RunError(line);
            d.failure = line;
            // Tells the measurements on this operating point why they have no result.
            measurements_->not_run(sc::netlist::Measurement::Analysis::Op, d.label,
                                   "the operating point failed");
            return;
        }
        d.completed = true;
        try {
            measurements_->after_op(*sim_, d.label);
        } catch (const sc::netlist::NetlistError& e) {
            throw RunError(e.what());
        }
        // Node rows come first, then branch rows, then the power meters added below.
        const sc::output::OpTable table = sc::output::operating_point_table(*sim_);
        for (const auto& row : table.nodes) d.op.emplace_back(row.name, row.value);
        for (const auto& row : table.branches) d.op.emplace_back(row.name, row.value);
        std::vector<double> values(meters.analog.size());
        meters.sample(*sim_, values.data());
        // Keeps only the power meters of the requested probes; other probes are skipped here.
        for (size_t k = 0; k < values.size(); ++k)
            if (meters.analog[k].power_meter >= 0)
                d.op.emplace_back(meters.analog[k].info.name, values[k]);
    }

    // A .pss runs as a transient whose points are the settled period alone,
    // on a time axis from 0.
    void run_tran(const Analysis& a, AnalysisData& d) {
        const bool pss = a.kind == Analysis::Kind::Pss;
        const sc::TranSettings ts = sc::tran_settings(a);
        const sc::PssSettings ps = pss ? sc::pss_settings(a) : sc::PssSettings{};
        // Asked before any recorder is built, so a run that cannot start leaves no half-filled
        // result.
        if (const std::string refusal = sim_->transient_refusal(ts); !refusal.empty())
            throw RunError(fmt::format("{}: {}", sc::analysis_place(a, nl_), refusal));
        // Either recorder may be null when there is nothing for it to record, hence the tests
        // before they join the observers.
        std::unique_ptr<amsim::TraceRecorder> measured, harmonics;
        try {
            measured = measurements_->recorder(*sim_, a);
            harmonics = fourier_->recorder(*sim_);
        } catch (const sc::netlist::NetlistError& e) {
            throw RunError(e.what());
        }
        std::vector<sc::TranObserver*> others;
        if (measured) others.push_back(measured.get());
        if (harmonics) others.push_back(harmonics.get());
        // Declared after the recorders it points to, so it is destroyed before them.
        TranRecorder recorder(*sim_, probes(nl_.probes), d, others);
        sc::TranResult r;
        if (pss) {
            // run_pss returns the steady-state figures and fills r with the transient's outcome,
            // so the checks below serve both kinds of run.
            const sc::PssResult steady = sim_->run_pss(ps, r, &recorder);
            d.pss = steady;
        } else {
            r = sim_->run_tran(ts, &recorder);
        }
        // Only a refusal raises. A run that fails or is stopped keeps the points recorded so far,
        // with completed false and the reason in failure.
        if (r.refused) throw RunError(r.failure);
        d.completed = r.completed;
        if (!r.completed)
            d.failure = fmt::format("{}: transient {}: {}", sc::analysis_place(a, nl_),
                                    r.interrupted ? "stopped" : "failed", r.failure);
        // Called after an incomplete run as well; the flag lets the measurements tell the two
        // cases apart. The pointer is null when nothing was recorded for them.
        measurements_->after_tran(measured.get(), a, r.completed, d.label);
        // The tables themselves are amsim's console text: here the rows.
        fourier_->after_tran(harmonics.get(), r.completed, d.label);
    }

    void run_ac(const Analysis& a, AnalysisData& d) {
        const sc::AcSettings as = sc::ac_settings(a);
        ProbeSet set = probes(nl_.probes);
        // Must precede the recorder, which takes its column names, units and buffer size from the
        // set.
        set.drop_powers();  // a power has no small-signal value
        AcRecorder recorder(*sim_, std::move(set), d);
        const sc::AcResult r = sim_->run_ac(as, &recorder);
        if (r.refused) throw RunError(r.failure);
        d.completed = r.completed;
        if (!r.completed)
            d.failure = fmt::format("{}: AC analysis {}: {}", sc::analysis_place(a, nl_),
                                    r.interrupted ? "stopped" : "failed", r.failure);
    }

    const Request& req_;
    RunData& out_;
    // Kept for the whole request, because a later analysis elaborates its circuit from it again.
    Netlist nl_;
    std::shared_ptr<sc::LibraryRegistry> libraries_;
    // Declared after nl_ and libraries_, so the circuit is destroyed before the netlist and its
    // own hold on the registry.
    std::unique_ptr<sc::Simulator> sim_;
    amsim::RunMeasurements* measurements_ = nullptr;
    amsim::RunFourier* fourier_ = nullptr;
    // Index of the first diagnostic of the current circuit that tally has not yet handled.
    size_t first_report_ = 0;
    // The lines without a time already kept, across all circuits of the request.
    std::set<std::string> untimed_;
};

// Writes a Python value as netlist text. Seventeen significant digits bring a double back exactly:
// 0.1 becomes 0.10000000000000001. Strings pass unchanged, and an integer too large for long long
// raises.
std::string value_text(const py::handle& v) {
    if (py::isinstance<py::bool_>(v)) return v.cast<bool>() ? "1" : "0";
    if (py::isinstance<py::int_>(v)) return std::to_string(v.cast<long long>());
    if (py::isinstance<py::float_>(v)) return fmt::format("{:.17g}", v.cast<double>());
    return py::str(v).cast<std::string>();
}

// Keeps the dict's order. It reads Python objects, so it must be called with the interpreter's
// lock held.
std::vector<std::pair<std::string, std::string>> pairs(const py::dict& d) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [k, v] : d) out.emplace_back(py::str(k).cast<std::string>(), value_text(v));
    return out;
}

// Copies the data, so the array stays valid after the RunData is gone. An empty vector gives an
// array of length 0 and skips the copy, as its data pointer may be null.
py::array_t<double> vector_array(const std::vector<double>& v) {
    py::array_t<double> a{py::ssize_t(v.size())};
    if (!v.empty()) std::memcpy(a.mutable_data(), v.data(), v.size() * sizeof(double));
    return a;
}

// Turns the row-major table into one array per probe, keyed by name. In a dict a repeated name
// keeps only its last column.
py::dict analysis_dict(const AnalysisData& d) {
    py::dict out;
    out["kind"] = d.kind;
    out["label"] = d.label;
    out["completed"] = d.completed;
    out["failure"] = d.failure;
    out["units"] = d.units;
    out["axis"] = vector_array(d.axis);
    const size_t rows = d.axis.size(), cols = d.names.size();
    py::dict columns;
    if (d.kind == "ac") {
        for (size_t c = 0; c < cols; ++c) {
            py::array_t<std::complex<double>> a{py::ssize_t(rows)};
            auto* p = a.mutable_data();
            // A row holds 2 * cols doubles. With 3 probes, row 2 of column 1 has its real part at
            // 2 * 6 + 2 = 14 and its imaginary part at 15.
            for (size_t r = 0; r < rows; ++r)
                p[r] = {d.values[r * 2 * cols + 2 * c], d.values[r * 2 * cols + 2 * c + 1]};
            columns[py::str(d.names[c])] = a;
        }
    } else {
        for (size_t c = 0; c < cols; ++c) {
            py::array_t<double> a{py::ssize_t(rows)};
            auto* p = a.mutable_data();
            // One double per probe here: with 3 probes, row 2 of column 1 is at 2 * 3 + 1 = 7.
            for (size_t r = 0; r < rows; ++r) p[r] = d.values[r * cols + c];
            columns[py::str(d.names[c])] = a;
        }
    }
    out["columns"] = columns;
    py::dict op;
    for (const auto& [name, value] : d.op) op[py::str(name)] = value;
    out["op"] = op;
    py::dict signals;
    for (const auto& s : d.signals)
        signals[py::str(s.name)] = py::make_tuple(vector_array(s.times), vector_array(s.values));
    out["signals"] = signals;
    if (d.pss) {
        py::dict pss;
        pss["converged"] = d.pss->converged;
        pss["periods"] = d.pss->periods;
        // The engine's iterations count goes out under the name extrapolations.
        pss["extrapolations"] = d.pss->iterations;
        pss["residual"] = d.pss->residual;
        pss["start"] = d.pss->start;
        pss["worst"] = d.pss->worst;
        out["pss"] = pss;
    }
    return out;
}

// Python's entry point for a run. It copies the arguments, runs them without the lock and then
// builds the result dict. Netlist text takes precedence over a path, which then only names the
// text in messages.
py::dict run(std::optional<std::string> path, std::optional<std::string> text,
             const py::dict& params, const py::dict& options, bool verbose) {
    Request req;
    if (text) {
        req.from_text = true;
        req.text = *text;
        req.path = path ? *path : "<text>";
    } else if (path) {
        req.path = *path;
    } else {
        throw RunError("amsim.run needs a netlist: a path, or text=...");
    }
    // The dicts are read here, before the lock is released below.
    req.overrides = pairs(params);
    req.options = pairs(options);
    req.verbose = verbose;
    RunData data;
    {
        // Lets other Python threads run meanwhile. The lock is taken back at the end of the block,
        // also when Runner throws, so the error can be raised in Python.
        py::gil_scoped_release unlocked;
        // The Runner is a temporary, so its circuit is torn down before the lock is taken back.
        Runner(req, data).run();
    }
    py::dict out;
    py::list analyses;
    for (const auto& a : data.analyses) analyses.append(analysis_dict(a));
    out["analyses"] = analyses;
    py::dict meas;
    for (const auto& [name, value] : data.meas) {
        if (value)
            meas[py::str(name)] = *value;
        else
            meas[py::str(name)] = py::none();
    }
    out["meas"] = meas;
    // One entry per .four item and analysis, its harmonics as arrays (0 the
    // DC component), as NAME.four.csv has them.
    py::list four;
    // The rows arrive as one flat list. This relies on the rows of a group standing next to each
    // other; k jumps from one group's start to the next.
    for (size_t k = 0; k < data.four.size();) {
        const auto& first = data.four[k];
        // The first row is accepted unconditionally, so end moves past k and the loop always
        // advances. A later row with harmonic 0 opens a new group even under the same item and
        // analysis: harmonics 0, 1, 2, 0, 1 give groups of three and two.
        size_t end = k;
        while (end < data.four.size() && data.four[end].item == first.item &&
               data.four[end].analysis == first.analysis &&
               (end == k || data.four[end].harmonic > 0))
            ++end;
        // Gathers one field of rows k to end - 1 as doubles, the harmonic's number included. It
        // captures k by reference, so it must be used before k moves on.
        auto column = [&](auto field) {
            std::vector<double> v;
            for (size_t j = k; j < end; ++j) v.push_back(double(field(data.four[j])));
            return vector_array(v);
        };
        py::dict item;
        item["item"] = first.item;
        item["unit"] = first.unit;
        item["analysis"] = first.analysis;
        // A single figure for the group, taken from its first row.
        item["thd"] = first.thd;
        item["harmonic"] = column([](const auto& r) { return r.harmonic; });
        item["frequency"] = column([](const auto& r) { return r.frequency; });
        item["magnitude"] = column([](const auto& r) { return r.magnitude; });
        item["phase"] = column([](const auto& r) { return r.phase; });
        item["normalized_magnitude"] = column([](const auto& r) { return r.normalized_magnitude; });
        item["normalized_phase"] = column([](const auto& r) { return r.normalized_phase; });
        four.append(item);
        k = end;
    }
    out["four"] = four;
    out["reports"] = data.reports;
    const auto& st = data.stats;
    py::dict stats;
    stats["time_points"] = st.time_points;
    stats["rejected_steps"] = st.rejected_steps;
    stats["failed_steps"] = st.failed_steps;
    stats["newton_iterations"] = st.newton_iterations;
    stats["evaluations"] = st.loads;
    stats["factorizations"] = data.factorizations;
    stats["events"] = st.events;
    stats["delta_cycles"] = st.delta_cycles;
    out["stats"] = stats;
    return out;
}

// amsim-point, which runs one point of a sweep: beside amsim, which is
// beside the kernel's folder (build/bin, or the installed bin/).
std::string point_worker() {
    // Asks the dynamic loader which file holds parse_number, and takes that file's folder as the
    // starting point for the search.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&sc::netlist::parse_number), &info) && info.dli_fname) {
        std::string lib = info.dli_fname;
        lib = lib.substr(0, lib.find_last_of('/'));
        for (const char* bin : {AMS_BIN_FROM_LIB, "../bin"}) {
            const std::string worker = lib + "/" + bin + "/amsim-point";
            if (access(worker.c_str(), X_OK) == 0) return worker;
        }
    }
    // With neither candidate executable the bare name is returned instead of an error, so a
    // missing worker does not show up here.
    return "amsim-point";
}

// The points of a sweep on the sweep tool's process pool. The results go
// to `out_dir` (the caller's private folder), which the package reads back:
// the table (NAME.sweep.csv) and every completed point's plots
// (NAME.sweep.raw). Returns what it needs to read them.
py::dict run_sweep(const std::string& path, const std::vector<std::string>& steps,
                   const py::dict& params, int jobs, const std::string& out_dir, double max_time,
                   long max_steps) {
    sweep::SweepRequest req;
    req.netlist = path;
    req.out_dir = out_dir;
    req.steps = steps;
    // The sweep takes its overrides as text: {"r": 0.5} becomes "r=0.5".
    for (const auto& [name, value] : pairs(params)) req.overrides.push_back(name + "=" + value);
    req.jobs = jobs;
    req.silent = true;
    req.max_time = max_time;
    req.max_steps = max_steps;
    req.worker = point_worker();
    // Declared outside the unlocked block because the Python objects below are built from it after
    // the lock is back.
    sweep::Sweep planned;
    int status = 0;
    {
        py::gil_scoped_release unlocked;
        try {
            planned = sweep::plan_sweep(req);
        } catch (const sc::netlist::NetlistError& e) {
            throw RunError(e.what());
        }
        // Failures of the run get the "amsim: " prefix, while planning errors above keep their own
        // message.
        try {
            status = sweep::run_local(req, planned);
        } catch (const std::exception& e) {
            throw RunError(std::string("amsim: ") + e.what());
        }
    }
    py::dict out;
    out["base"] = planned.base;
    // Handed back rather than raised, so the caller still gets the list of points when the status
    // reports trouble.
    out["status"] = status;
    std::vector<std::string> step_names, measurements, labels;
    for (const auto& st : planned.plan.steps) step_names.push_back(st.name);
    for (const auto& m : planned.plan.measurements) measurements.push_back(m.name);
    py::list points;
    for (const auto& p : planned.points) {
        py::dict d;
        d["index"] = p.index;
        d["label"] = p.label;
        py::dict values;
        // Bounded by both lists, so a point with fewer values than there are steps gets a shorter
        // dict instead of a read past the end.
        for (size_t k = 0; k < p.step_values.size() && k < step_names.size(); ++k)
            values[py::str(step_names[k])] = p.step_values[k];
        d["params"] = values;
        d["run"] = p.run;
        points.append(d);
    }
    out["steps"] = step_names;
    out["measurements"] = measurements;
    out["analyses"] = planned.analyses;
    out["points"] = points;
    return out;
}

// Mode 2 is an output; any other mode is reported as an input. A terminal has no direction, so its
// mode is not looked at.
const char* port_class(const sc::PortInfo& p) {
    switch (p.port_class) {
    case sc::PortClass::Terminal: return "terminal";
    case sc::PortClass::Signal: return p.mode == 2 ? "signal out" : "signal in";
    case sc::PortClass::Quantity: return p.mode == 2 ? "quantity out" : "quantity in";
    }
    return "";
}

// None says that there is no default, which an empty string could not tell apart from a default
// whose text is empty.
py::object default_of(bool has, const std::string& text) {
    if (!has) return py::none();
    return py::str(text);
}

// The unit's interface as plain data, read through the kernel's loader as
// `amsim inspect` reads it.
py::dict inspect(const std::string& unit_path, const py::dict& libs) {
    // Local to the call and alive until the return; by then the interface's fields have been
    // copied into Python objects.
    sc::LibraryRegistry registry;
    for (const auto& [name, folder] : pairs(libs)) registry.map(name, folder);
    std::string mapped, error;
    // On failure the result is null and error holds the message to raise; on success mapped holds
    // the library name used below.
    const sc::ModelLibrary* lib = amsim::find_unit(registry, unit_path, mapped, error);
    if (!lib) throw RunError(error);
    const sc::UnitInterface& u = lib->interface();
    py::dict out;
    out["unit"] = mapped + "." + u.unit;
    out["path"] = lib->path();
    out["summary"] = u.summary;
    py::list ports;
    for (const auto& p : u.ports) {
        py::dict d;
        d["name"] = p.name;
        d["class"] = port_class(p);
        d["type"] = p.type_name;
        d["unit"] = p.unit_symbol;
        d["default"] = default_of(p.has_default, p.default_text);
        d["meaning"] = p.meaning;
        ports.append(d);
    }
    out["ports"] = ports;
    py::list generics;
    for (const auto& g : u.generics) {
        py::dict d;
        d["name"] = g.name;
        d["type"] = g.type_name;
        d["literals"] = g.literals;
        d["unit"] = g.unit_symbol;
        d["default"] = default_of(g.has_default, g.default_text);
        d["meaning"] = g.meaning;
        generics.append(d);
    }
    out["generics"] = generics;
    out["architectures"] = u.architectures;
    py::list probes;
    for (const auto& p : u.probes) {
        py::dict d;
        d["kind"] = p.kind;
        d["name"] = p.name;
        d["unit"] = p.unit_symbol;
        d["meaning"] = p.meaning;
        d["architectures"] = p.architectures;
        probes.append(d);
    }
    out["probes"] = probes;
    return out;
}

}  // namespace

// The name must match the extension module's file name, or Python's import finds no init function.
PYBIND11_MODULE(_amsim, m) {
    m.doc() = "amsim's simulation engine (use the amsim package)";
    // Error derives from RuntimeError, so a caller's handler for RuntimeError catches it as well.
    py::register_exception<RunError>(m, "Error", PyExc_RuntimeError);
    // Both path and text default to None; run() itself insists on at least one. The default dicts
    // are created once and shared by later calls, which is harmless only as long as run() just
    // reads them.
    m.def("run", &run, py::arg("path") = py::none(), py::arg("text") = py::none(),
          py::arg("params") = py::dict(), py::arg("options") = py::dict(),
          py::arg("verbose") = false);
    // Unlike in run, params has no default here, so the package must pass a dict even when nothing
    // is overridden.
    m.def("sweep", &run_sweep, py::arg("path"), py::arg("steps"), py::arg("params"),
          py::arg("jobs"), py::arg("out_dir"), py::arg("max_time") = 0.0, py::arg("max_steps") = 0);
    m.def("inspect", &inspect, py::arg("unit"), py::arg("libs") = py::dict());
}
