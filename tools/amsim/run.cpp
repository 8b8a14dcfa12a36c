#include "run.h"
#include "analysis/analysis_line.h"

#include <fmt/format.h>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "measurements.h"
#include "netlist/netlist.h"
#include "output/csv.h"
#include "output/operating_point.h"
#include "output/plot_data.h"
#include "output/probes.h"
#include "output/result_files.h"
#include "plot.h"
#include "signals.h"
#include "simulator.h"
#include "units.h"

namespace amsim {

namespace {

using sc::netlist::Analysis;
using sc::netlist::Netlist;
using sc::output::FileObserver;
using sc::output::make_folder;
using sc::output::output_base;
using sc::output::PlotRecorder;
using sc::output::ProbeSet;
using sc::output::RunInfo;
using sc::output::Writer;

// A picture is about a thousand pixels wide: two columns of points per pixel.
constexpr size_t kPlotColumns = 2000;

bool any_error(const sc::output::WriterSet& set) {
    for (size_t k = 0; k < set.size(); ++k) {
        if (!set.error(k).empty()) return true;
    }
    return false;
}

// After a file's write error: what it still holds.
constexpr const char* file_kept = " (the file keeps the points before the failure)";

// Every accepted point passes the progress line; points from tstart on go
// to the files and the picture.
class TranSinks final : public sc::TranObserver {
public:
    TranSinks(const sc::Simulator& sim, Console& console, double tstart)
        : sim_(sim), console_(console), tstart_(tstart) {}
    std::vector<FileObserver*> sinks;
    std::vector<sc::TranObserver*> measured;  // every point, before tstart too

    void point(double time) override {
        console_.progress_update(time, sim_.stats.time_points);
        for (auto* m : measured) m->point(time);
        if (time < tstart_) return;
        for (auto* s : sinks) s->point(time);
    }
    void signals_changed(double time) override {
        for (auto* s : sinks) s->signals_changed(time);
    }

private:
    const sc::Simulator& sim_;
    Console& console_;
    double tstart_;
};

class AcSinks final : public sc::AcObserver {
public:
    explicit AcSinks(Console& console) : console_(console) {}
    std::vector<sc::AcObserver*> sinks;
    void point(double frequency) override {
        console_.progress_update(frequency, ++points_);
        for (auto* s : sinks) s->point(frequency);
    }

private:
    Console& console_;
    long points_ = 0;
};

// What a .plot line or --plot asks of one analysis ("tran" or "ac").
struct PlotChoice {
    bool wanted = false;
    std::vector<sc::netlist::Probe> items;  // empty: what the files get
};

PlotChoice plot_choice(const Netlist& nl, const RunSettings& s, const std::string& analysis) {
    PlotChoice c;
    if (s.no_plot) return c;
    c.wanted = s.plot;
    for (const auto& p : nl.plots) {
        if (!p.analysis.empty() && p.analysis != analysis) continue;
        c.wanted = true;
        c.items.insert(c.items.end(), p.items.begin(), p.items.end());
    }
    return c;
}

// A circuit elaborated from the netlist, its reports going to the console.
// Throws netlist::NetlistError or sc::Error for what elaboration refuses.
std::unique_ptr<sc::Simulator> elaborate(const Netlist& nl, const RunSettings& settings,
                                         const std::shared_ptr<sc::LibraryRegistry>& libraries,
                                         Console& console, bool show_elaboration_reports) {
    auto sim = std::make_unique<sc::Simulator>(libraries);
    auto show = [&console](const sc::Diagnostic& d) {
        if (!d.returned) console.report(d);  // the others are printed where they are caught
    };
    if (show_elaboration_reports) sim->diagnostics.set_consumer(show);
    sim->load(nl);
    sim->finalize();
    // A circuit elaborated again for a later analysis says again what the
    // first one said: shown once.
    if (!show_elaboration_reports) sim->diagnostics.set_consumer(show);
    if (settings.max_steps > 0) sim->options.max_steps = settings.max_steps;
    if (settings.continue_after_failure) sim->options.continue_after_failure = true;
    return sim;
}

// Every analysis runs on a circuit elaborated for it alone: the models hold
// processes, latches and pending transactions that an earlier analysis
// would otherwise hand on. The libraries stay loaded between them.
class Runner {
public:
    Runner(const RunSettings& settings, Console& console, std::unique_ptr<sc::Simulator> first,
           const Netlist& nl, RunMeasurements& measurements, RunFourier& fourier,
           StopOnSignals& stop)
        : settings_(settings),
          console_(console),
          sim_(std::move(first)),
          nl_(nl),
          measurements_(measurements),
          fourier_(fourier),
          stop_(stop) {}

    int run_all();

private:
    bool fresh_circuit();
    void tally();
    int run_op(const Analysis& a, const std::string& base);
    int run_tran(const Analysis& a, const std::string& base);
    int run_ac(const Analysis& a, const std::string& base);
    bool probe_sets(const std::vector<sc::netlist::Probe>& items, ProbeSet& out);
    void wrote(const std::string& path) { console_.info("wrote " + path); }
    // "wrote" for each file of the set that was written without a failure.
    void wrote_whole(const std::vector<std::string>& paths, const sc::output::WriterSet& set) {
        for (size_t k = 0; k < paths.size() && k < set.size(); ++k) {
            if (set.error(k).empty()) wrote(paths[k]);
        }
    }
    // A picture's title: the netlist's, or its file name when it has none.
    std::string title() const;
    int draw(const PlotRecorder& data, const Picture& picture);
    void summary(double seconds);
    void show(const RunMeasurements::Lines& lines);
    int write_table(const std::string& path, const std::function<void(const std::string&)>& write);

    const RunSettings& settings_;
    Console& console_;
    std::unique_ptr<sc::Simulator> sim_;  // the circuit of the present analysis
    const Netlist& nl_;
    RunMeasurements& measurements_;
    RunFourier& fourier_;
    std::string label_;  // the present analysis in the measurement table: "tran", "tran2"
    StopOnSignals& stop_;
    bool used_ = false;        // sim_ has run an analysis
    size_t first_report_ = 0;  // sim_'s reports before this are its elaboration's, counted once
    sc::SolveStats stats_;     // over every analysis
    sc::KluStats matrix_stats_;
    size_t reports_[4] = {0, 0, 0, 0};                 // by severity
    std::vector<std::string> done_;                    // what each analysis did, for the summary
    bool stopped_ = false;                             // asked to stop: no further analysis
    const std::string date_ = sc::output::run_date();  // one for every file of the run
    double drawing_seconds_ = 0.0;  // spent in gnuplot, apart from the simulation
};

// A circuit elaborated anew for the next analysis (the first one runs on
// the circuit simulate() checked). Reports an elaboration error.
bool Runner::fresh_circuit() {
    if (!used_) {
        used_ = true;
        return true;
    }
    std::unique_ptr<sc::Simulator> next;
    try {
        next = elaborate(nl_, settings_, sim_->shared_libraries(), console_, false);
    } catch (const sc::netlist::NetlistError& e) {
        console_.error(e.what());
        return false;
    } catch (const sc::Error& e) {
        console_.error(fmt::format("{}: {}", settings_.netlist, e.what()));
        return false;
    }
    first_report_ = next->diagnostics.all().size();
    stop_.watch(*next);
    sim_ = std::move(next);
    return true;
}

// The present circuit's counters and reports into the run's totals.
void Runner::tally() {
    stats_ += sim_->stats;
    matrix_stats_ += sim_->matrix().stats;
    const auto& all = sim_->diagnostics.all();
    for (size_t k = first_report_; k < all.size(); ++k) {
        if (all[k].returned) continue;  // counted as the run's own failure
        const int s = int(all[k].severity);
        if (s >= 0 && s < 4) ++reports_[s];
    }
    first_report_ = all.size();
}

bool Runner::probe_sets(const std::vector<sc::netlist::Probe>& items, ProbeSet& out) {
    try {
        out = items.empty() ? ProbeSet::defaults(*sim_) : ProbeSet::from_netlist(*sim_, items);
        return true;
    } catch (const sc::netlist::NetlistError& e) {
        console_.error(e.what());
        return false;
    }
}

// The title line of a netlist often runs on into the next comment lines
// mid-sentence: the picture takes the sentence whole, up to a few lines.
std::string Runner::title() const {
    if (nl_.title.empty()) return nl_.file.substr(nl_.file.find_last_of('/') + 1);
    std::string text = nl_.title;
    std::ifstream in(nl_.file);
    std::string line;
    std::getline(in, line);  // the title itself
    auto ends_sentence = [](const std::string& t) {
        return t.empty() || t.back() == '.' || t.back() == ')' || t.back() == '!' ||
               t.back() == '?' || t.size() > 200;
    };
    // Only a title line that ends in a comma, semicolon or colon runs on, to
    // the end of its sentence: one without ("RC step, 1 kohm") is whole.
    const char last = text.back();
    const bool runs_on = last == ',' || last == ';' || last == ':';
    while (runs_on && !ends_sentence(text) && text.find(". ") == std::string::npos &&
           std::getline(in, line)) {
        if (line.empty() || line[0] != '*') break;
        size_t from = line.find_first_not_of("* \t");
        if (from == std::string::npos) break;
        std::string more = line.substr(from);
        while (!more.empty() && std::isspace(static_cast<unsigned char>(more.back())))
            more.pop_back();
        text += " " + more;
    }
    // A sentence that ends within the lines taken ends the title there.
    const size_t stop = text.find(". ");
    if (stop != std::string::npos && stop >= nl_.title.size()) text.resize(stop + 1);
    return text;
}

int Runner::draw(const PlotRecorder& data, const Picture& picture) {
    std::string error;
    std::vector<std::string> left_out;
    const auto start = std::chrono::steady_clock::now();
    const Drawn drawn = draw_picture(data, picture, error, left_out);
    drawing_seconds_ +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (drawn == Drawn::Failed) {
        console_.error(fmt::format("amsim: cannot draw {}.png: {}", picture.base, error));
        return exit_failed;
    }
    if (drawn == Drawn::Nothing) {
        // The run already said why it stopped: one line, and no failure of its own.
        console_.warning(fmt::format("amsim: note: no picture {}.png: {}", picture.base, error));
        return exit_ok;
    }
    if (!left_out.empty()) {
        std::string names;
        for (size_t i = 0; i < left_out.size(); ++i) names += (i ? ", " : "") + left_out[i];
        console_.warning(fmt::format("amsim: note: {}.png leaves out {}: no value to draw",
                                     picture.base, names));
    }
    wrote(picture.base + ".png");
    wrote(picture.base + ".svg");
    return exit_ok;
}

int Runner::run_op(const Analysis& a, const std::string& base) {
    // Before the solution: a power meter reads the solution it is made for.
    ProbeSet probes;
    if (!nl_.probes.empty() && !probe_sets(nl_.probes, probes)) return exit_usage;
    const sc::OpResult r = sim_->run_op();
    if (!r.converged) {
        // A circuit that contradicts itself is a netlist error: its line says where.
        console_.error(r.refused ? r.failure
                                 : fmt::format("{}: operating point failed: {}",
                                               sc::analysis_place(a, nl_), r.failure));
        done_.push_back(".op (failed)");
        show(measurements_.not_run(sc::netlist::Measurement::Analysis::Op, label_,
                                   "the operating point failed"));
        return r.refused ? exit_usage : exit_failed;
    }
    done_.push_back(".op");
    RunMeasurements::Lines measured;
    try {
        measured = measurements_.after_op(*sim_, label_);
    } catch (const sc::netlist::NetlistError& e) {
        console_.error(e.what());
        return exit_usage;
    }
    using Row = sc::output::OpEntry;
    const sc::output::OpTable table = sc::output::operating_point_table(*sim_);
    const std::vector<Row>& nodes = table.nodes;
    const std::vector<Row>& branches = table.branches;
    // The table has every net and branch; of the probes only powers add to it.
    std::vector<Row> powers;
    if (!nl_.probes.empty()) {
        std::vector<double> values(probes.analog.size());
        probes.sample(*sim_, values.data());
        for (size_t k = 0; k < values.size(); ++k) {
            const auto& p = probes.analog[k];
            if (p.power_meter >= 0) powers.push_back({p.info.name, values[k], "W", p.info.kind});
        }
    }
    if (!console_.quiet()) {
        std::string out =
            fmt::format("Operating point ({}, {} iterations)\n", r.strategy, r.iterations);
        out += fmt::format("  {:<24} {}\n", "name", "value");
        auto value_text = [](const Row& row) {
            return row.unit.empty() ? fmt::format("{:.6g}", row.value)
                                    : fmt::format("{:.6g} {}", row.value, row.unit);
        };
        for (const Row& row : nodes) out += fmt::format("  {:<24} {}\n", row.name, value_text(row));
        if (!branches.empty()) out += "Branches\n";
        for (const Row& row : branches)
            out += fmt::format("  {:<24} {}\n", row.name, value_text(row));
        if (!powers.empty()) out += "Powers\n";
        for (const Row& row : powers)
            out += fmt::format("  {:<24} {}\n", row.name, value_text(row));
        out.pop_back();
        console_.info(out);
    }
    show(measured);
    std::vector<Row> all = nodes;
    all.insert(all.end(), branches.begin(), branches.end());
    all.insert(all.end(), powers.begin(), powers.end());
    // Both files open before either is written: one that cannot be opened
    // leaves the other's earlier file as it was.
    std::unique_ptr<sc::output::CsvFile> csv;
    std::unique_ptr<Writer> raw;
    try {
        if (settings_.csv) csv = std::make_unique<sc::output::CsvFile>(base + ".csv");
        if (settings_.raw) raw = sc::output::make_raw_writer(base + ".raw");
    } catch (const std::exception& e) {
        if (csv) csv->abandon();
        console_.error(std::string("amsim: ") + e.what());
        return exit_failed;
    }
    int status = exit_ok;
    if (csv) {
        try {
            for (const char* head : {"name", "value", "unit"}) csv->field(head);
            csv->end_row();
            for (const Row& row : all) {
                csv->field(row.name);
                csv->field(row.value);
                csv->field(row.unit);
                csv->end_row();
            }
            csv->close();
            wrote(base + ".csv");
        } catch (const std::exception& e) {
            console_.error(std::string("amsim: ") + e.what());
            status = exit_failed;
        }
    }
    if (raw) {
        try {
            std::vector<sc::output::TraceInfo> traces;
            std::vector<double> values;
            for (const Row& row : all) {
                traces.push_back({row.name, row.kind, row.unit});
                values.push_back(row.value);
            }
            raw->begin(RunInfo{nl_.title, "Operating Point", date_}, traces, {});
            raw->point(0.0, values.data());
            raw->finish(true);
            wrote(base + ".raw");
        } catch (const std::exception& e) {
            console_.error(std::string("amsim: ") + e.what());
            status = exit_failed;
        }
    }
    return status;
}

// A .pss runs as a transient whose files, pictures, measurements and
// Fourier tables get the settled period alone, on a time axis from 0.
int Runner::run_tran(const Analysis& a, const std::string& base) {
    const bool pss = a.kind == Analysis::Kind::Pss;
    sc::TranSettings ts = sc::tran_settings(a);
    const sc::PssSettings ps = pss ? sc::pss_settings(a) : sc::PssSettings{};
    // The points before tstart are dropped here, not in the kernel, so that
    // the progress line moves from the start.
    const double tstart = ts.tstart;
    ts.tstart = 0.0;

    // Refused before any file is opened: the earlier results stay.
    if (const std::string refusal = sim_->transient_refusal(ts); !refusal.empty()) {
        console_.error(fmt::format("{}: {}", sc::analysis_place(a, nl_), refusal));
        done_.push_back(".tran to " + with_prefix(ts.tstop, "s") + " (refused)");
        return exit_usage;
    }

    ProbeSet probes;
    if (!probe_sets(nl_.probes, probes)) return exit_usage;
    const PlotChoice plot = plot_choice(nl_, settings_, pss ? "pss" : "tran");
    ProbeSet plot_probes = probes;
    if (plot.wanted && !plot.items.empty() && !probe_sets(plot.items, plot_probes))
        return exit_usage;

    // A settled period is a transient to the readers of the files.
    const RunInfo info{nl_.title, "Transient Analysis", date_};
    std::vector<std::string> paths;
    std::unique_ptr<FileObserver> files, picture;
    PlotRecorder* recorder = nullptr;
    try {
        std::vector<std::unique_ptr<Writer>> writers;
        if (settings_.csv) {
            paths.push_back(base + ".csv");
            writers.push_back(sc::output::make_csv_writer(paths.back()));
        }
        if (settings_.raw) {
            paths.push_back(base + ".raw");
            writers.push_back(sc::output::make_raw_writer(paths.back()));
        }
        if (settings_.vcd && !probes.signals.empty()) {
            paths.push_back(base + ".vcd");
            writers.push_back(sc::output::make_vcd_writer(paths.back()));
        } else if (settings_.vcd && settings_.formats_given) {
            console_.warning(fmt::format("{}: note: no event signal is probed, so no VCD file",
                                         sc::analysis_place(a, nl_)));
        }
        if (!writers.empty())
            files = std::make_unique<FileObserver>(*sim_, probes, std::move(writers), info);
        if (plot.wanted) {
            auto rec = std::make_unique<PlotRecorder>(tstart, ts.tstop, kPlotColumns);
            recorder = rec.get();
            std::vector<std::unique_ptr<Writer>> one;
            one.push_back(std::move(rec));
            picture = std::make_unique<FileObserver>(*sim_, plot_probes, std::move(one), info);
        }
    } catch (const std::exception& e) {
        // Every file opened so far goes unwritten: the earlier results stay.
        console_.error(std::string("amsim: ") + e.what());
        return exit_failed;
    }
    std::unique_ptr<TraceRecorder> measured, harmonics;
    try {
        measured = measurements_.recorder(*sim_, a);
        harmonics = fourier_.recorder(*sim_);
    } catch (const sc::netlist::NetlistError& e) {
        console_.error(e.what());
        return exit_usage;
    }
    TranSinks sinks(*sim_, console_, tstart);
    if (measured) sinks.measured.push_back(measured.get());
    if (harmonics) sinks.measured.push_back(harmonics.get());
    if (files) sinks.sinks.push_back(files.get());
    if (picture) sinks.sinks.push_back(picture.get());

    sc::TranResult r;
    sc::PssResult steady;
    std::string write_error;
    if (pss) {
        const int periods = ps.periods > 0 ? ps.periods : sc::PssSettings::default_periods;
        const double first = std::ceil(ps.tstab * ps.frequency * (1.0 - 1e-12)) / ps.frequency;
        console_.progress_begin(".pss", 0.0, first + periods / ps.frequency, "s", false, "steps");
    } else {
        console_.progress_begin(".tran", 0.0, ts.tstop, "s", false, "steps");
    }
    try {
        if (pss) {
            steady = sim_->run_pss(ps, r, &sinks);
        } else {
            r = sim_->run_tran(ts, &sinks);
        }
    } catch (const std::exception& e) {
        write_error = e.what();  // a writer could not write: the run stops there
    }
    console_.progress_end(r.completed, r.end_time, sim_->stats.time_points);
    if (files) files->writers().finish(r.completed);
    if (picture) picture->writers().finish(r.completed);
    int status = exit_ok;
    const std::string span = pss ? ".pss at " + with_prefix(ps.frequency, "Hz")
                                 : ".tran to " + with_prefix(ts.tstop, "s");
    if (pss && r.completed) {
        if (!steady.fell_back.empty())
            console_.warning(
                fmt::format("{}: note: {}", sc::analysis_place(a, nl_), steady.fell_back));
        if (steady.converged) {
            console_.info(fmt::format("{}: periodic steady state from t = {}: {}",
                                      sc::analysis_place(a, nl_), with_prefix(steady.start, "s"),
                                      sc::pss_figures(steady)));
        } else {
            console_.warning(
                fmt::format("{}: {}; the files hold the last period", sc::analysis_place(a, nl_),
                            sc::pss_unsettled(steady, with_prefix(1.0 / ps.frequency, "s"))));
        }
    }
    const bool output_failed = (files && any_error(files->writers())) || !write_error.empty();
    if (output_failed) {
        if (files && any_error(files->writers())) {
            for (size_t k = 0; k < paths.size(); ++k) {
                const std::string& error = files->writers().error(k);
                if (!error.empty()) console_.error("amsim: " + error + file_kept);
            }
        } else {
            console_.error("amsim: " + write_error);
        }
        done_.push_back(span + " (output failed)");
        status = exit_failed;
    } else if (r.refused) {
        console_.error(r.failure);
        done_.push_back(span + " (refused)");
        status = exit_usage;
    } else if (!r.completed) {
        console_.error(fmt::format("{}: transient {}: {}", sc::analysis_place(a, nl_),
                                   r.interrupted ? "stopped" : "failed", r.failure));
        done_.push_back(span + ", stopped at " + with_prefix(r.end_time, "s"));
        status = exit_failed;
        stopped_ = r.interrupted;
    } else {
        done_.push_back(span);
    }
    if (files) wrote_whole(paths, files->writers());
    const bool whole = r.completed && !output_failed;
    show(measurements_.after_tran(measured.get(), a, whole, label_));
    const RunFourier::Lines tables = fourier_.after_tran(harmonics.get(), whole, label_);
    for (const auto& table : tables.tables) console_.info(table);
    for (const auto& note : tables.notes) console_.warning(note);
    if (recorder) {
        Picture pic{base, title(), pss ? 0.0 : tstart, ts.tstop, false, false, ""};
        if (!r.completed) pic.note = "stopped at t = " + with_prefix(r.end_time, "s");
        status = std::max(status, draw(*recorder, pic));
    }
    return status;
}

int Runner::run_ac(const Analysis& a, const std::string& base) {
    const sc::AcSettings as = sc::ac_settings(a);
    ProbeSet probes;
    if (!probe_sets(nl_.probes, probes)) return exit_usage;
    const PlotChoice plot = plot_choice(nl_, settings_, "ac");
    ProbeSet plot_probes = probes;
    if (plot.wanted && !plot.items.empty() && !probe_sets(plot.items, plot_probes))
        return exit_usage;
    // A power is the product of two waveforms, which a small-signal analysis has not.
    std::vector<std::string> powers = probes.drop_powers();
    for (const auto& name : plot_probes.drop_powers())
        if (std::find(powers.begin(), powers.end(), name) == powers.end()) powers.push_back(name);
    if (!powers.empty()) {
        std::string names;
        for (const auto& n : powers) names += (names.empty() ? "" : ", ") + n;
        console_.warning(
            fmt::format("{}: note: .ac leaves out {}: a power has no small-signal "
                        "value (probe the voltage and the current instead)",
                        sc::analysis_place(a, nl_), names));
    }

    const RunInfo info{nl_.title, "AC Analysis", date_};
    const bool log_axis = as.sweep != "lin";
    std::vector<std::string> paths;
    std::unique_ptr<sc::output::AcFileObserver> files, picture;
    PlotRecorder* recorder = nullptr;
    try {
        std::vector<std::unique_ptr<Writer>> writers;
        if (settings_.csv) {
            paths.push_back(base + ".csv");
            writers.push_back(sc::output::make_ac_csv_writer(paths.back()));
        }
        if (settings_.raw) {
            paths.push_back(base + ".raw");
            writers.push_back(sc::output::make_raw_writer(paths.back()));
        }
        if (!writers.empty())
            files = std::make_unique<sc::output::AcFileObserver>(*sim_, probes, std::move(writers),
                                                                 info);
        if (plot.wanted) {
            auto rec = std::make_unique<PlotRecorder>(as.fstart, as.fstop, 0, log_axis);
            recorder = rec.get();
            std::vector<std::unique_ptr<Writer>> one;
            one.push_back(std::move(rec));
            picture = std::make_unique<sc::output::AcFileObserver>(*sim_, plot_probes,
                                                                   std::move(one), info);
        }
    } catch (const std::exception& e) {
        // Every file opened so far goes unwritten: the earlier results stay.
        console_.error(std::string("amsim: ") + e.what());
        return exit_failed;
    }
    AcSinks sinks(console_);
    if (files) sinks.sinks.push_back(files.get());
    if (picture) sinks.sinks.push_back(picture.get());

    console_.progress_begin(".ac", as.fstart, as.fstop, "Hz", log_axis, "points");
    sc::AcResult r;
    std::string write_error;
    try {
        r = sim_->run_ac(as, &sinks);
    } catch (const std::exception& e) {
        write_error = e.what();  // a writer could not write: the sweep stops there
    }
    console_.progress_end(r.completed, as.fstop, r.frequencies);
    if (files) files->writers().finish(r.completed);
    if (picture) picture->writers().finish(r.completed);
    const bool output_failed = (files && any_error(files->writers())) || !write_error.empty();
    const std::string span =
        fmt::format(".ac {} to {}", with_prefix(as.fstart, "Hz"), with_prefix(as.fstop, "Hz"));
    int status = exit_ok;
    if (output_failed) {
        if (files && any_error(files->writers())) {
            for (size_t k = 0; k < paths.size(); ++k) {
                const std::string& error = files->writers().error(k);
                if (!error.empty()) console_.error("amsim: " + error + file_kept);
            }
        } else {
            console_.error("amsim: " + write_error);
        }
        done_.push_back(span + " (output failed)");
        status = exit_failed;
    } else if (r.refused) {
        console_.error(r.failure);
        done_.push_back(span + " (refused)");
        status = exit_usage;
    } else if (!r.completed) {
        console_.error(fmt::format("{}: AC analysis {}: {}", sc::analysis_place(a, nl_),
                                   r.interrupted ? "stopped" : "failed", r.failure));
        done_.push_back(span + (r.interrupted
                                    ? fmt::format(", stopped after {} frequencies", r.frequencies)
                                    : std::string(" (failed)")));
        status = exit_failed;
        stopped_ = r.interrupted;
    } else {
        done_.push_back(fmt::format("{} ({} frequencies)", span, r.frequencies));
    }
    if (files) wrote_whole(paths, files->writers());
    if (recorder) {
        Picture pic{base, title(), as.fstart, as.fstop, true, log_axis, ""};
        if (!r.completed) pic.note = "incomplete";
        status = std::max(status, draw(*recorder, pic));
    }
    return status;
}

std::string plural(long n, const char* noun) {
    return fmt::format("{} {}{}", grouped(n), noun, n == 1 ? "" : "s");
}

void Runner::summary(double seconds) {
    const auto& st = stats_;
    const auto& k = matrix_stats_;
    if (!console_.quiet()) {
        std::string text = "ran ";
        for (size_t i = 0; i < done_.size(); ++i) text += (i ? ", " : "") + done_[i];
        // gnuplot can take longer than a short simulation: its time is its own.
        text += " in " + with_prefix(seconds - drawing_seconds_, "s", 3);
        if (drawing_seconds_ > 0.0)
            text += ", pictures drawn in " + with_prefix(drawing_seconds_, "s", 3);
        text += "\n  ";
        if (st.time_points > 0) {
            text += plural(st.time_points, "time point") + ", " +
                    plural(st.rejected_steps, "rejected step") + ", ";
        }
        text += plural(st.newton_iterations, "Newton iteration") + ", " +
                plural(k.factorizations + k.refactorizations, "factorization");
        std::vector<std::string> reports;
        for (int s = int(sc::Severity::Failure); s >= int(sc::Severity::Note); --s) {
            const size_t n = reports_[s];
            if (n) reports.push_back(plural(long(n), sc::severity_name(sc::Severity(s))));
        }
        if (!reports.empty()) {
            text += "\n  reports: ";
            for (size_t i = 0; i < reports.size(); ++i) text += (i ? ", " : "") + reports[i];
        }
        console_.info(text);
    }
    if (!settings_.stats) return;
    const std::pair<const char*, std::string> rows[] = {
        {"unknowns", grouped(long(sim_->unknowns().size()))},
        {"matrix nonzeros", grouped(sim_->matrix().nonzeros())},
        {"time points", grouped(st.time_points)},
        {"rejected steps", grouped(st.rejected_steps)},
        {"failed steps", grouped(st.failed_steps)},
        {"Newton iterations", grouped(st.newton_iterations)},
        {"evaluations", grouped(st.loads)},
        {"factorizations", grouped(k.factorizations)},
        {"refactorizations", grouped(k.refactorizations)},
        {"factors reused", grouped(k.reuses)},
        {"pivot fallbacks", grouped(k.fallbacks)},
        {"solves", grouped(k.solves)},
        {"delta cycles", grouped(st.delta_cycles)},
        {"restarts", grouped(st.restarts)},
        {"events", grouped(st.events)},
        {"ringing damped", grouped(st.damped)},
        {"wall time", fmt::format("{:.3f} s", seconds)},
        {"drawing time", fmt::format("{:.3f} s", drawing_seconds_)},
    };
    std::string text = "statistics:";
    for (const auto& [name, value] : rows) text += fmt::format("\n  {:<20}{:>12}", name, value);
    // Asked for explicitly: shown even when quiet.
    console_.print(text);
}

void Runner::show(const RunMeasurements::Lines& lines) {
    if (!lines.values.empty()) {
        std::string text;
        for (const auto& line : lines.values) text += (text.empty() ? "" : "\n") + line;
        console_.info(text);
    }
    for (const auto& note : lines.notes) console_.warning(note);
}

// A table written after the run (NAME.meas.csv, NAME.four.csv), when CSV
// files are asked for.
int Runner::write_table(const std::string& path,
                        const std::function<void(const std::string&)>& write) {
    if (!settings_.csv) return exit_ok;
    try {
        write(path);
    } catch (const std::exception& e) {
        console_.error(std::string("amsim: ") + e.what());
        return exit_failed;
    }
    wrote(path);
    return exit_ok;
}

int Runner::run_all() {
    const auto start = std::chrono::steady_clock::now();
    std::vector<Analysis> analyses = nl_.analyses;
    if (analyses.empty()) {
        analyses.push_back({});  // an operating point by default, and said so
        console_.warning(
            fmt::format("{}: note: no analysis (.op, .tran or .ac): running an "
                        "operating point",
                        settings_.netlist));
    }
    bool drawable = false;
    for (const auto& a : analyses) drawable = drawable || a.kind != Analysis::Kind::Op;
    if (!drawable && !settings_.no_plot) {
        if (settings_.plot)
            console_.warning(
                "amsim: note: --plot draws transient and AC runs; an operating point has no "
                "picture");
        for (const auto& p : nl_.plots) {
            console_.warning(fmt::format("{}:{}: note: .plot needs a .tran or .ac analysis",
                                         p.loc.file, p.loc.line));
        }
    }
    const std::string base = output_base(settings_.netlist, settings_.out_dir);
    // The stem of each analysis's files: a second analysis of a kind gets
    // files of its own, name.tran2.csv.
    std::vector<std::string> stems, labels;
    std::map<Analysis::Kind, int> seen;
    for (const auto& a : analyses) {
        const int n = ++seen[a.kind];
        const char* kind = sc::analysis_kind_name(a.kind);
        std::string b = base;
        if (a.kind == Analysis::Kind::Op) b += ".op";
        if (a.kind == Analysis::Kind::Ac) b += ".ac";
        if (a.kind == Analysis::Kind::Pss) b += ".pss";
        if (n > 1)
            b +=
                (a.kind == Analysis::Kind::Tran ? std::string(".") + kind : "") + std::to_string(n);
        stems.push_back(b);
        labels.push_back(std::string(kind) + (n > 1 ? std::to_string(n) : ""));
    }
    // Every file the run may write can be made before anything runs: a run
    // that would fail on one later leaves every earlier result as it was.
    std::vector<std::string> outputs;
    for (size_t k = 0; k < analyses.size(); ++k) {
        if (settings_.csv) outputs.push_back(stems[k] + ".csv");
        if (settings_.raw) outputs.push_back(stems[k] + ".raw");
        if (settings_.vcd &&
            (analyses[k].kind == Analysis::Kind::Tran || analyses[k].kind == Analysis::Kind::Pss))
            outputs.push_back(stems[k] + ".vcd");
    }
    if (!measurements_.empty()) outputs.push_back(base + ".meas.csv");
    if (!fourier_.empty()) outputs.push_back(base + ".four.csv");
    for (const std::string& path : outputs) {
        try {
            sc::output::OutputFile(path).abandon();
        } catch (const std::exception& e) {
            console_.error(std::string("amsim: ") + e.what() +
                           "; nothing was run (free that name or give another folder with -o DIR)");
            return exit_failed;
        }
    }
    int status = exit_ok;
    for (size_t k = 0; k < analyses.size(); ++k) {
        const Analysis& a = analyses[k];
        const std::string& b = stems[k];
        label_ = labels[k];
        if (!fresh_circuit()) {
            status = exit_usage;
            break;
        }
        int s = exit_ok;
        switch (a.kind) {
        case Analysis::Kind::Op: s = run_op(a, b); break;
        case Analysis::Kind::Tran:
        case Analysis::Kind::Pss: s = run_tran(a, b); break;
        case Analysis::Kind::Ac: s = run_ac(a, b); break;
        }
        tally();
        status = std::max(status, s);
        if (s == exit_usage || stopped_ || sim_->stop_requested() || StopOnSignals::stop_signal())
            break;
    }
    if (!measurements_.empty())
        status = std::max(status, write_table(base + ".meas.csv", [this](const std::string& p) {
                              measurements_.write_csv(p);
                          }));
    if (!fourier_.empty())
        status = std::max(status, write_table(base + ".four.csv", [this](const std::string& p) {
                              fourier_.write_csv(p);
                          }));
    // A model that reported an error ran on inputs it refuses: its results
    // are suspect, so the run is not a success.
    if (status == exit_ok &&
        reports_[int(sc::Severity::Error)] + reports_[int(sc::Severity::Failure)] > 0) {
        status = exit_failed;
    }
    summary(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return status;
}

}  // namespace

int simulate(const RunSettings& settings, Console& console) {
    sc::netlist::Netlist nl;
    std::unique_ptr<sc::Simulator> sim;
    std::optional<RunMeasurements> measurements;
    std::optional<RunFourier> fourier;
    try {
        sc::netlist::ReadOptions read_options;
        read_options.overrides = settings.overrides;
        nl = sc::netlist::read_netlist_file(settings.netlist, read_options);
        // Comments and dot-commands alone would run as an empty operating point.
        if (nl.elements.empty())
            throw sc::netlist::NetlistError(
                {settings.netlist, 0, 0},
                "no element: nothing to simulate (the netlist has only comments and "
                "dot-commands)");
        measurements.emplace(nl, settings.overrides);
        sim = elaborate(nl, settings, std::make_shared<sc::LibraryRegistry>(), console, true);
        measurements->check(*sim);
        fourier.emplace(nl);
        fourier->check(*sim);
    } catch (const sc::netlist::NetlistError& e) {
        console.error(e.what());
        return exit_usage;
    } catch (const sc::Error& e) {
        console.error(fmt::format("{}: {}", settings.netlist, e.what()));
        return exit_usage;
    }
    const std::string folder = output_base(settings.netlist, settings.out_dir);
    std::string error;
    if (!make_folder(folder.substr(0, folder.find_last_of('/')), error)) {
        console.error("amsim: " + error);
        return exit_usage;
    }
    // SIGINT, SIGTERM, SIGHUP, SIGPIPE and --max-time end a transient at an
    // accepted point and an AC sweep between two frequencies, files complete.
    StopOnSignals stop(*sim, settings.max_time);
    Runner runner(settings, console, std::move(sim), nl, *measurements, *fourier, stop);
    int status = runner.run_all();
    if (const int out_error = console.stdout_error()) {
        console.error(fmt::format("amsim: cannot write the results to standard output: {}",
                                  std::strerror(out_error)));
        status = std::max(status, exit_failed);
    }
    return status;
}

}  // namespace amsim
