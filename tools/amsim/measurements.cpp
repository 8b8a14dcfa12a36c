/*
 * Samples netlist items during an analysis and turns the samples into printed lines and CSV rows,
 * for measurements and for Fourier components. Both result classes follow one path: the
 * constructor collects the requests, check tries their items against a simulator, recorder
 * supplies the observer for a transient, after_tran reduces its traces, and write_csv dumps the
 * rows gathered over all analyses. Items are matched to traces by position alone, so the probe
 * order must stay the same from recorder to after_tran.
 */
#include "measurements.h"

#include <fmt/format.h>

#include <cmath>

#include "output/csv.h"
#include "output/fourier.h"

namespace amsim {

using sc::netlist::Measurement;
using sc::netlist::NetlistError;

// The sizes come from the member probes_, which is declared before buffer_ and traces_ and so is
// already set, while the parameter has been moved from. The simulator is held by reference and
// must outlive the recorder.
TraceRecorder::TraceRecorder(const sc::Simulator& sim, sc::output::ProbeSet probes)
    : sim_(sim),
      probes_(std::move(probes)),
      buffer_(probes_.analog.size()),
      traces_(probes_.analog.size()) {}

// Adds one time and one value per trace, so each trace stays as long as time_. Storage is by item
// first: traces_[k][n] is item k at time_[n].
void TraceRecorder::point(double time) {
    probes_.sample(sim_, buffer_.data());
    time_.push_back(time);
    for (size_t k = 0; k < buffer_.size(); ++k) traces_[k].push_back(buffer_[k]);
}

RunMeasurements::RunMeasurements(const sc::netlist::Netlist& nl,
                                 const std::vector<std::pair<std::string, std::string>>& overrides,
                                 const std::string* text)
    : plan_(text ? sc::netlist::parse_sweep_plan(*text, nl.file)
                 : sc::netlist::read_sweep_plan(nl.file)) {
    // With nothing to measure, set_ stays empty and the overrides are never evaluated. The other
    // methods test set_ before using it.
    if (plan_.measurements.empty()) return;
    sc::netlist::check_measured_analyses(plan_, nl.analyses);
    const sc::netlist::ParameterValues values(plan_, overrides);
    set_.emplace(plan_, values);
}

// The probe set is built only for the exception it may raise and is then dropped.
void RunMeasurements::check(sc::Simulator& sim) const {
    if (set_) sc::output::ProbeSet::from_netlist(sim, set_->items());
}

// Treats the operating point as a trace with a single point at time 0, so that the same compute
// call serves it. Two items reading 1.2 and 3 become the traces {1.2} and {3}.
RunMeasurements::Lines RunMeasurements::after_op(sc::Simulator& sim, const std::string& label) {
    if (!set_) return {};
    const auto probes = sc::output::ProbeSet::from_netlist(sim, set_->items());
    std::vector<double> sample(probes.analog.size());
    probes.sample(sim, sample.data());
    std::vector<std::vector<double>> traces;
    std::vector<std::string> units;
    for (size_t k = 0; k < sample.size(); ++k) {
        traces.push_back({sample[k]});
        units.push_back(probes.analog[k].info.unit);
    }
    set_->compute(Measurement::Analysis::Op, {0.0}, traces);
    return finish(Measurement::Analysis::Op, label, units, "");
}

namespace {
// The analysis a .tran or .pss run's measurements name.
Measurement::Analysis measured_in(const sc::netlist::Analysis& a) {
    return sc::netlist::measurement_analysis(a.kind).value_or(Measurement::Analysis::Tran);
}
}  // namespace

// Records the items of the whole set, not just those this analysis needs, because finish looks
// units up by an item's index in that set.
std::unique_ptr<TraceRecorder> RunMeasurements::recorder(sc::Simulator& sim,
                                                         const sc::netlist::Analysis& a) const {
    if (!set_) return nullptr;
    const Measurement::Analysis analysis = measured_in(a);
    bool wanted = false;
    for (const auto& m : plan_.measurements) wanted = wanted || m.analysis == analysis;
    if (!wanted) return nullptr;
    return std::make_unique<TraceRecorder>(sim,
                                           sc::output::ProbeSet::from_netlist(sim, set_->items()));
}

RunMeasurements::Lines RunMeasurements::after_tran(const TraceRecorder* recorder,
                                                   const sc::netlist::Analysis& a, bool completed,
                                                   const std::string& label) {
    if (!set_ || !recorder) return {};
    const Measurement::Analysis analysis = measured_in(a);
    std::vector<std::string> units;
    for (const auto& p : recorder->probes().analog) units.push_back(p.info.unit);
    // After an incomplete run compute is skipped, so set_ keeps what it held before. The failure
    // text passed to finish keeps those values out of the rows.
    if (completed) set_->compute(analysis, recorder->time(), recorder->traces());
    return finish(analysis, label, units, completed ? "" : "the transient did not complete");
}

RunMeasurements::Lines RunMeasurements::not_run(Measurement::Analysis analysis,
                                                const std::string& label, const std::string& why) {
    if (!set_) return {};
    // No units are known without a run, so finish works from an empty item unit for each
    // measurement.
    return finish(analysis, label, {}, why);
}

// Builds a row for each measurement of this analysis and sorts its text into values or notes. The
// index k is common to plan_.measurements, item_of, values and why, so skipped measurements must
// still advance it. Callers make sure that set_ exists.
RunMeasurements::Lines RunMeasurements::finish(Measurement::Analysis analysis,
                                               const std::string& label,
                                               const std::vector<std::string>& item_units,
                                               const std::string& failure) {
    Lines lines;
    for (size_t k = 0; k < plan_.measurements.size(); ++k) {
        const Measurement& m = plan_.measurements[k];
        if (m.analysis != analysis) continue;
        const int item = set_->item_of(k);
        // The item's unit is empty when there is no item or no unit at its index: with units {"V",
        // "A"}, item 1 gives "A", while -1 and 2 give "".
        Row row{m.name,
                sc::output::measurement_unit(m.kind, item < 0 || size_t(item) >= item_units.size()
                                                         ? ""
                                                         : item_units[size_t(item)]),
                label,
                "",
                {}};
        // Failure is tested first, since set_ may still hold a value from an earlier run of the
        // same analysis.
        if (!failure.empty()) {
            row.note = failure;
        } else if (set_->values[k]) {
            row.value = set_->values[k];
        } else {
            row.note = (m.item.text.empty() ? "" : m.item.text + " ") + set_->why[k];
        }
        if (row.value) {
            // Only the printed line is rounded to six digits, 0.123456789 showing as 0.123457; the
            // row keeps the full value.
            lines.values.push_back(fmt::format("{} = {:.6g}{}", m.name, *row.value,
                                               row.unit.empty() ? "" : " " + row.unit));
        } else {
            lines.notes.push_back(fmt::format("{}:{}: note: measurement {} has no value: {}",
                                              m.loc.file, m.loc.line, m.name, row.note));
        }
        rows_.push_back(std::move(row));
    }
    return lines;
}

void RunMeasurements::write_csv(const std::string& path) const {
    sc::output::CsvFile file(path);
    for (const char* head : {"name", "value", "unit", "analysis", "note"}) file.field(head);
    file.end_row();
    for (const Row& row : rows_) {
        file.field(row.name);
        if (row.value) {
            file.field(*row.value);
        } else {
            // The empty field keeps the later columns in place and tells a missing value from a
            // zero.
            file.field("");
        }
        file.field(row.unit);
        file.field(row.analysis);
        file.field(row.note);
        file.end_row();
    }
    file.close();
}

// ---- .four ----------------------------------------------------------------

RunFourier::RunFourier(const sc::netlist::Netlist& nl) {
    bool has_tran = false;
    for (const auto& a : nl.analyses)
        has_tran = has_tran || a.kind == sc::netlist::Analysis::Kind::Tran ||
                   a.kind == sc::netlist::Analysis::Kind::Pss;
    for (const auto& f : nl.fourier) {
        if (!has_tran)
            throw NetlistError(f.loc, ".four needs a .tran or .pss analysis in the netlist");
        // Each probe becomes its own item, so a line with three probes gives three items sharing
        // one pointer. That pointer leads into nl.fourier, so the netlist must outlive this object
        // and the vector must not be changed.
        for (const auto& p : f.items) items_.push_back({&f, p});
    }
}

void RunFourier::check(sc::Simulator& sim) const {
    for (const Item& item : items_) {
        // Probing items one at a time ties the count to a single item. Exactly one analog entry
        // each is what lets after_tran pair items_[k] with trace k.
        const auto probes = sc::output::ProbeSet::from_netlist(sim, {item.probe});
        if (probes.analog.size() != 1)
            throw NetlistError(item.probe.loc, ".four takes analog items (v, i, q), not " +
                                                   std::string("'") + item.probe.text + "'");
    }
}

std::unique_ptr<TraceRecorder> RunFourier::recorder(sc::Simulator& sim) const {
    if (items_.empty()) return nullptr;
    std::vector<sc::netlist::Probe> probes;
    for (const Item& item : items_) probes.push_back(item.probe);
    return std::make_unique<TraceRecorder>(sim, sc::output::ProbeSet::from_netlist(sim, probes));
}

namespace {

std::string figure(double v) { return std::isfinite(v) ? fmt::format("{:.6g}", v) : "-"; }

}  // namespace

RunFourier::Lines RunFourier::after_tran(const TraceRecorder* recorder, bool completed,
                                         const std::string& label) {
    Lines lines;
    if (!recorder) return lines;
    for (size_t k = 0; k < items_.size(); ++k) {
        const Item& item = items_[k];
        const std::string& unit = recorder->probes().analog[k].info.unit;
        // This reason stands when the run was cut short; otherwise fourier is handed the string,
        // and the note prints what it then holds.
        std::string why = "the transient did not complete";
        std::optional<sc::output::FourierResult> r;
        if (completed)
            r = sc::output::fourier(recorder->time(), recorder->traces()[k], item.line->frequency,
                                    item.line->harmonics, why);
        if (!r) {
            lines.notes.push_back(fmt::format("{}:{}: note: no Fourier components of {}: {}",
                                              item.line->loc.file, item.line->loc.line,
                                              item.probe.text, why));
            continue;
        }
        const auto& h = r->harmonics;
        const double m1 = h.front().magnitude;
        std::string text = fmt::format(
            "Fourier components of {}, {:g} Hz, over [{:g}, {:g}] s ({} points): DC {}{}, THD "
            "{} %\n",
            item.probe.text, item.line->frequency, r->from, r->to, r->grid, figure(r->dc),
            unit.empty() ? "" : " " + unit, figure(r->thd));
        text += fmt::format("  {:>8}  {:>12}  {:>12}  {:>10}  {:>12}  {:>10}\n", "harmonic",
                            "frequency", "magnitude", "phase", "normalized", "norm. phase");
        // The DC component is stored as harmonic 0, normalized by the first harmonic: a DC of 5
        // over a magnitude of 2 gives 2.5. A NaN THD marks that there is nothing to normalize by,
        // and the ratio is then NaN too.
        rows_.push_back({item.probe.text, unit, label, 0, 0.0, r->dc, 0.0,
                         std::isnan(r->thd) ? NAN : r->dc / m1, 0.0, r->thd});
        for (const auto& c : h) {
            text += fmt::format("  {:>8}  {:>12}  {:>12}  {:>10.2f}  {:>12}  {:>10.2f}\n", c.number,
                                figure(c.frequency), figure(c.magnitude), c.phase,
                                figure(c.normalized_magnitude), c.normalized_phase);
            rows_.push_back({item.probe.text, unit, label, c.number, c.frequency, c.magnitude,
                             c.phase, c.normalized_magnitude, c.normalized_phase, r->thd});
        }
        // Drops the newline that ends the last table row.
        text.pop_back();
        lines.tables.push_back(text);
    }
    return lines;
}

// Each row must write its ten fields in the order of the heading. The THD belongs to the whole
// item and is repeated on each of its harmonics.
void RunFourier::write_csv(const std::string& path) const {
    sc::output::CsvFile file(path);
    for (const char* head : {"item", "unit", "analysis", "harmonic", "frequency", "magnitude",
                             "phase", "normalized_magnitude", "normalized_phase", "thd_percent"})
        file.field(head);
    file.end_row();
    auto number = [&](double v) {
        if (std::isfinite(v)) {
            file.field(v);
        } else {
            file.field("");  // no fundamental to normalize by
        }
    };
    for (const Row& row : rows_) {
        file.field(row.item);
        file.field(row.unit);
        file.field(row.analysis);
        file.field(double(row.harmonic));
        number(row.frequency);
        number(row.magnitude);
        number(row.phase);
        number(row.normalized_magnitude);
        number(row.normalized_phase);
        number(row.thd);
        file.end_row();
    }
    file.close();
}

}  // namespace amsim
