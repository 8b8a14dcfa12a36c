// One point of a sweep, in a process of its own: the netlist read with the
// point's overrides, its analyses run, the plots written to one raw file and
// the measurements to a result file the driver reads.
//
//   amsim-point NETLIST --out PREFIX [--label TEXT] [-p name=value ...]
//               [--text COPY] [--max-time SECONDS] [--max-steps N]
//
// --text reads the netlist from COPY, the driver's copy of NETLIST as it was
// when the sweep began (its includes are still found beside NETLIST).
// SIGINT, SIGTERM, SIGHUP and --max-time stop a transient at an accepted
// point: the point fails with the reason.
// writes PREFIX.raw and, last, PREFIX.result (see format_result). Exit
// status 0, 1 for a failed simulation, 2 for a bad netlist or command line.
#include <fmt/format.h>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>

#include "analysis/analysis_line.h"
#include "engine.h"
#include "netlist/netlist.h"
#include "output/measure.h"
#include "output/probes.h"
#include "output/result_files.h"
#include "signals.h"
#include "simulator.h"
#include "text.h"

namespace sweep {

namespace {

using sc::netlist::Analysis;
using sc::netlist::Measurement;

// Samples the measured items at every accepted point and passes the point
// on to the raw file.
class MeasuringObserver final : public sc::TranObserver {
public:
    // Points before `keep_from` are read by no measurement: only the last
    // of them is kept, for the straight line into it.
    MeasuringObserver(sc::Simulator& sim, const sc::output::ProbeSet& measured,
                      sc::output::FileObserver* file, double keep_from)
        : sim_(sim),
          measured_(measured),
          file_(file),
          keep_from_(keep_from),
          buffer_(measured.analog.size()),
          values_(measured.analog.size()) {}
    void point(double time) override {
        if (file_) file_->point(time);
        if (buffer_.empty()) return;
        measured_.sample(sim_, buffer_.data());
        if (!time_.empty() && time_.back() < keep_from_ && time <= keep_from_) {
            time_.back() = time;
            for (size_t k = 0; k < buffer_.size(); ++k) values_[k].back() = buffer_[k];
            return;
        }
        time_.push_back(time);
        for (size_t k = 0; k < buffer_.size(); ++k) values_[k].push_back(buffer_[k]);
    }
    void signals_changed(double time) override {
        if (file_) file_->signals_changed(time);
    }
    const std::vector<double>& time() const { return time_; }
    const std::vector<std::vector<double>>& values() const { return values_; }

private:
    sc::Simulator& sim_;
    const sc::output::ProbeSet& measured_;
    sc::output::FileObserver* file_;
    double keep_from_;
    std::vector<double> buffer_;
    std::vector<double> time_;
    std::vector<std::vector<double>> values_;
};

class RawAcObserver final : public sc::AcObserver {
public:
    RawAcObserver(sc::Simulator& sim, const sc::output::ProbeSet& probes,
                  sc::output::Writer& writer)
        : sim_(sim), probes_(probes), writer_(writer), buffer_(2 * probes.analog.size()) {}
    void point(double frequency) override {
        probes_.sample_complex(sim_, buffer_.data());
        writer_.point(frequency, buffer_.data());
    }

private:
    sc::Simulator& sim_;
    const sc::output::ProbeSet& probes_;
    sc::output::Writer& writer_;
    std::vector<double> buffer_;
};

// The earliest time a transient measurement of the plan reads: a long run
// measured over its end keeps only that end (a 10 s transient measured over
// its last period took 200 MB when every point was kept).
double earliest_read(const sc::netlist::SweepPlan& plan, const sc::netlist::ParameterValues& at) {
    using Kind = Measurement::Kind;
    const double all = -HUGE_VAL;
    auto crossing = [&](const std::optional<Measurement::Crossing>& c) {
        if (!c) return all;
        if (c->at) return at.number(*c->at);
        return c->delay ? at.number(*c->delay) : all;
    };
    double earliest = HUGE_VAL;
    for (const Measurement& m : plan.measurements) {
        if (m.analysis != Measurement::Analysis::Tran) continue;
        double from = all;
        switch (m.kind) {
        case Kind::Param: from = HUGE_VAL; break;  // reads other measurements only
        case Kind::Find:
        case Kind::Deriv: from = m.when ? crossing(m.when) : m.at ? at.number(*m.at) : all; break;
        case Kind::When: from = crossing(m.when); break;
        case Kind::TrigTarg: from = std::min(crossing(m.when), crossing(m.targ)); break;
        default: from = m.from ? at.number(*m.from) : all; break;
        }
        earliest = std::min(earliest, from);
    }
    return earliest;
}

struct Arguments {
    std::string netlist, out, label;
    std::string text;  // the netlist as the driver read it, in place of reading it again
    std::vector<std::pair<std::string, std::string>> overrides;
    double max_time = 0.0;  // seconds of wall-clock time for the point, 0 for no bound
    long max_steps = 0;     // accepted steps of each transient, 0 for no bound
};

// A number for an option; false when it is none.
template <typename T>
bool option_number(const char* text, T& out) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (!end || *end || !(v >= 0) || !std::isfinite(v)) return false;
    out = T(v);
    return true;
}

bool parse_arguments(int argc, char** argv, Arguments& a) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--out" && has_value) {
            a.out = argv[++i];
        } else if (arg == "--label" && has_value) {
            a.label = argv[++i];
        } else if (arg == "-p" && has_value) {
            a.overrides.push_back(sc::netlist::parse_override_option(argv[++i]));
        } else if (arg == "--text" && has_value) {
            a.text = argv[++i];
        } else if (arg == "--max-time" && has_value) {
            if (!option_number(argv[++i], a.max_time)) return false;
        } else if (arg == "--max-steps" && has_value) {
            if (!option_number(argv[++i], a.max_steps)) return false;
        } else if (a.netlist.empty() && !arg.empty() && arg[0] != '-') {
            a.netlist = arg;
        } else {
            return false;
        }
    }
    return !a.netlist.empty() && !a.out.empty();
}

bool write_result(const std::string& path, const std::string& text) {
    // Written whole and then renamed: the driver sees all of it or nothing.
    const std::string partial = path + ".partial";
    std::FILE* f = std::fopen(partial.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fputs(text.c_str(), f) >= 0;
    ok = std::fclose(f) == 0 && ok;
    return ok && std::rename(partial.c_str(), path.c_str()) == 0;
}

// A circuit elaborated from the netlist, its reports on standard error
// (those of elaboration only the first time: they are the same again).
std::unique_ptr<sc::Simulator> elaborate(const sc::netlist::Netlist& nl,
                                         const std::shared_ptr<sc::LibraryRegistry>& libraries,
                                         bool first) {
    auto sim = std::make_unique<sc::Simulator>(libraries);
    auto show = [](const sc::Diagnostic& d) {
        if (!d.returned)
            fmt::print(stderr, "{}\n", sc::format_diagnostic(d));  // printed where caught
    };
    if (first) sim->diagnostics.set_consumer(show);
    sim->load(nl);
    sim->finalize();
    if (!first) sim->diagnostics.set_consumer(show);
    return sim;
}

// Each analysis runs on a circuit elaborated for it alone, as amsim runs
// them: the models' processes and latches start from elaboration.
struct PointRun {
    const Arguments& args;
    const sc::netlist::SweepPlan& plan;
    std::unique_ptr<sc::Simulator> circuit;
    const sc::netlist::Netlist& nl;
    sc::output::MeasurementSet& measurements;
    PointResult& result;
    amsim::StopOnSignals& stop;
    double keep_from;                // the earliest time a transient measurement reads
    std::vector<std::string> parts;  // the raw file of each analysis
    sc::output::ProbeSet measured;   // of the present circuit
    bool used = false;

    // The circuit of the next analysis; throws what elaboration throws.
    sc::Simulator& fresh() {
        if (used) circuit = elaborate(nl, circuit->shared_libraries(), false);
        used = true;
        circuit->options.max_steps = args.max_steps;
        stop.watch(*circuit);
        measured = sc::output::ProbeSet::from_netlist(*circuit, measurements.items());
        return *circuit;
    }

    std::string title() const {
        return args.label.empty() ? nl.title : nl.title + " [" + args.label + "]";
    }
    sc::output::ProbeSet probes(sc::Simulator& sim) const {
        return nl.probes.empty() ? sc::output::ProbeSet::defaults(sim)
                                 : sc::output::ProbeSet::from_netlist(sim, nl.probes);
    }
    std::string next_part() {
        parts.push_back(args.out + ".part" + std::to_string(parts.size()) + ".raw");
        return parts.back();
    }

    void measure(Measurement::Analysis analysis, const std::vector<double>& time,
                 const std::vector<std::vector<double>>& traces) {
        measurements.compute(analysis, time, traces);
        for (size_t k = 0; k < plan.measurements.size(); ++k) {
            const Measurement& m = plan.measurements[k];
            if (m.analysis != analysis) continue;
            result.values[k] = measurements.values[k];
            if (!result.values[k]) {
                const std::string& item = m.item.text;
                result.notes.push_back(m.name + ": " + (item.empty() ? "" : item + " ") +
                                       measurements.why[k]);
            }
        }
    }

    bool op() {
        sc::Simulator& sim = fresh();
        const sc::OpResult r = sim.run_op();
        if (!r.converged) {
            result.message = "operating point failed: " + r.failure;
            return false;
        }
        std::vector<double> sample(measured.analog.size());
        measured.sample(sim, sample.data());
        std::vector<std::vector<double>> values;
        for (double v : sample) values.push_back({v});
        measure(Measurement::Analysis::Op, {0.0}, values);
        const sc::output::ProbeSet set = probes(sim);
        std::vector<double> row(set.analog.size());
        set.sample(sim, row.data());
        auto writer = sc::output::make_raw_writer(next_part());
        writer->begin({title(), "Operating Point", ""}, set.analog_info(), {});
        writer->point(0.0, row.data());
        writer->finish(true);
        return true;
    }

    // A .pss runs as a transient whose points are the settled period alone,
    // on a time axis from 0, in a plot of a transient as the plain run writes it.
    bool tran(const Analysis& a) {
        sc::Simulator& sim = fresh();
        const bool pss = a.kind == Analysis::Kind::Pss;
        const sc::TranSettings settings = sc::tran_settings(a);
        std::vector<std::unique_ptr<sc::output::Writer>> writers;
        writers.push_back(sc::output::make_raw_writer(next_part()));
        sc::output::FileObserver file(sim, probes(sim), std::move(writers),
                                      {title(), "Transient Analysis", ""});
        MeasuringObserver observer(sim, measured, &file, pss ? -HUGE_VAL : keep_from);
        sc::TranResult r;
        sc::PssResult steady;
        if (pss) {
            steady = sim.run_pss(sc::pss_settings(a), r, &observer);
        } else {
            r = sim.run_tran(settings, &observer);
        }
        file.finish(r.completed);
        if (!r.completed) {
            if (r.interrupted && amsim::StopOnSignals::stop_signal() == SIGALRM) {
                result.message = fmt::format("--max-time {:g} s reached: the transient {}",
                                             args.max_time, r.failure);
            } else {
                result.message = std::string("transient ") +
                                 (r.interrupted ? "stopped: " : "failed: ") + r.failure;
            }
            return false;
        }
        if (pss && !steady.converged)
            result.notes.push_back(
                sc::pss_unsettled(steady, fmt::format("{:g} s", settings.tstop)) +
                "; the measurements are of the last period");
        measure(pss ? Measurement::Analysis::Pss : Measurement::Analysis::Tran, observer.time(),
                observer.values());
        return true;
    }

    bool ac(const Analysis& a) {
        sc::Simulator& sim = fresh();
        const sc::AcSettings settings = sc::ac_settings(a);
        sc::output::ProbeSet set = probes(sim);
        set.drop_powers();  // no small-signal value
        auto writer = sc::output::make_raw_writer(next_part());
        try {
            writer->begin({title(), "AC Analysis", ""}, set.analog_info(), {});
        } catch (const std::invalid_argument& e) {
            // A raw writer without complex plots: the analysis still runs.
            result.notes.push_back(std::string("no raw plot of the AC analysis: ") + e.what());
            writer.reset();
            std::remove(parts.back().c_str());
            parts.pop_back();
        }
        std::optional<RawAcObserver> observer;
        if (writer) observer.emplace(sim, set, *writer);
        const sc::AcResult r = sim.run_ac(settings, observer ? &*observer : nullptr);
        if (writer) writer->finish(r.completed);
        if (!r.completed) {
            result.message = "AC analysis failed: " + r.failure;
            return false;
        }
        return true;
    }

    // The plots back to back in one file: the raw format allows it.
    bool join_parts() {
        if (parts.empty()) return true;
        const std::string path = args.out + ".raw";
        std::FILE* to = std::fopen(path.c_str(), "wbe");
        if (!to) return false;
        bool ok = true;
        for (const std::string& part : parts) {
            ok = sc::output::append_file(to, part) && ok;
            std::remove(part.c_str());
        }
        ok = std::fclose(to) == 0 && ok;
        if (ok) result.raw = path;
        return ok;
    }
};

}  // namespace

void tabulate_probes(sc::netlist::SweepPlan& plan, const sc::netlist::Netlist& nl,
                     sc::Simulator& sim) {
    if (!plan.measurements.empty()) return;
    bool has_op = nl.analyses.empty();  // no analysis: an operating point
    for (const auto& a : nl.analyses) has_op = has_op || a.kind == Analysis::Kind::Op;
    if (!has_op) return;
    std::vector<std::string> names;
    const sc::output::ProbeSet set = nl.probes.empty()
                                         ? sc::output::ProbeSet::defaults(sim)
                                         : sc::output::ProbeSet::from_netlist(sim, nl.probes);
    for (const auto& a : set.analog) names.push_back(a.info.name);
    if (nl.probes.empty()) {
        for (const auto& in : sim.circuit.instances)
            if (in.builtin && in.builtin_letter != 'Q') names.push_back("i(" + in.element + ")");
    }
    for (const std::string& name : names) {
        Measurement m;
        m.name = name;
        m.analysis = Measurement::Analysis::Op;
        m.kind = Measurement::Kind::Find;
        m.item.text = name;
        m.item.loc = {nl.file, 0, 0};
        plan.measurements.push_back(std::move(m));
    }
}

int run_point(int argc, char** argv) {
    Arguments args;
    try {
        if (!parse_arguments(argc, argv, args)) {
            fmt::print(stderr,
                       "usage: amsim-point NETLIST --out PREFIX [--label TEXT] "
                       "[-p name=value ...]\n");
            return exit_usage;
        }
    } catch (const sc::netlist::NetlistError& e) {
        fmt::print(stderr, "amsim-point: {}\n", e.what());
        return exit_usage;
    }
    sc::netlist::SweepPlan plan;
    PointResult result;
    auto finish = [&](int status) {
        if (!result.message.empty()) fmt::print(stderr, "{}\n", result.message);
        result.ok = status == exit_ok;
        if (!write_result(args.out + ".result", format_result(result, plan))) {
            fmt::print(stderr, "amsim-point: cannot write {}.result\n", args.out);
            return exit_failed;
        }
        return status;
    };

    // From the start: a stop asked for while the netlist is read reaches the
    // first analysis, which stops at once; the time bound counts from here.
    sc::Simulator before_elaboration;
    amsim::StopOnSignals stop(before_elaboration, args.max_time);
    std::unique_ptr<sc::Simulator> sim;
    sc::netlist::Netlist nl;
    std::optional<sc::output::MeasurementSet> measurements;
    double keep_from = -HUGE_VAL;
    try {
        sc::netlist::ReadOptions options;
        options.overrides = args.overrides;
        if (args.text.empty()) {
            plan = sc::netlist::read_sweep_plan(args.netlist);
            nl = sc::netlist::read_netlist_file(args.netlist, options);
        } else {
            std::string text, reason;
            if (!sc::text::read_file(args.text, text, reason))
                throw sc::netlist::NetlistError({args.text, 0, 0}, "cannot read: " + reason);
            plan = sc::netlist::parse_sweep_plan(text, args.netlist);
            nl = sc::netlist::parse_netlist(text, args.netlist, options);
        }
        sim = elaborate(nl, std::make_shared<sc::LibraryRegistry>(), true);
        tabulate_probes(plan, nl, *sim);
        result.values.resize(plan.measurements.size());
        const sc::netlist::ParameterValues values(plan, args.overrides);
        measurements.emplace(plan, values);
        keep_from = earliest_read(plan, values);
        // The measured items are checked against the circuit before anything runs.
        sc::output::ProbeSet::from_netlist(*sim, measurements->items());
    } catch (const sc::netlist::NetlistError& e) {
        result.message = e.what();
        return finish(exit_usage);
    } catch (const sc::Error& e) {
        result.message = args.netlist + ": " + e.what();
        return finish(exit_usage);
    }

    stop.watch(*sim);
    PointRun run{args, plan, std::move(sim), nl, *measurements, result, stop, keep_from, {}, {}};
    std::vector<Analysis> analyses = nl.analyses;
    if (analyses.empty()) analyses.push_back({});  // an operating point, as amsim runs it
    int status = exit_ok;
    try {
        for (const Analysis& a : analyses) {
            const bool ok = a.kind == Analysis::Kind::Tran || a.kind == Analysis::Kind::Pss
                                ? run.tran(a)
                            : a.kind == Analysis::Kind::Ac ? run.ac(a)
                                                           : run.op();
            if (!ok) {
                status = exit_failed;
                break;
            }
        }
    } catch (const sc::netlist::NetlistError& e) {
        result.message = e.what();
        status = exit_usage;
    } catch (const std::exception& e) {
        result.message = e.what();
        status = exit_failed;
    }
    if (!run.join_parts() && status == exit_ok) {
        result.message = "cannot write " + args.out + ".raw";
        status = exit_failed;
    }
    return finish(status);
}

}  // namespace sweep
