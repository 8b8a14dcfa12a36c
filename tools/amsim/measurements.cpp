#include "measurements.h"

#include <fmt/format.h>

#include "output/csv.h"

namespace amsim {

using sc::netlist::Measurement;
using sc::netlist::NetlistError;

TraceRecorder::TraceRecorder(const sc::Simulator& sim, sc::output::ProbeSet probes)
    : sim_(sim),
      probes_(std::move(probes)),
      buffer_(probes_.analog.size()),
      traces_(probes_.analog.size()) {}

void TraceRecorder::point(double time) {
    probes_.sample(sim_, buffer_.data());
    time_.push_back(time);
    for (size_t k = 0; k < buffer_.size(); ++k) traces_[k].push_back(buffer_[k]);
}

RunMeasurements::RunMeasurements(const sc::netlist::Netlist& nl,
                                 const std::vector<std::pair<std::string, std::string>>& overrides)
    : plan_(sc::netlist::read_sweep_plan(nl.file)) {
    if (plan_.measurements.empty()) return;
    bool has_tran = false, has_op = nl.analyses.empty();  // no analysis: an operating point
    for (const auto& a : nl.analyses) {
        has_tran = has_tran || a.kind == sc::netlist::Analysis::Kind::Tran;
        has_op = has_op || a.kind == sc::netlist::Analysis::Kind::Op;
    }
    for (const auto& m : plan_.measurements) {
        const bool tran = m.analysis == Measurement::Analysis::Tran;
        if (tran ? !has_tran : !has_op)
            throw NetlistError(m.loc, "measurement '" + m.name + "' needs a " +
                                          (tran ? ".tran" : ".op") + " analysis in the netlist");
    }
    const sc::netlist::ParameterValues values(plan_, overrides);
    set_.emplace(plan_, values);
}

void RunMeasurements::check(sc::Simulator& sim) const {
    if (set_) sc::output::ProbeSet::from_netlist(sim, set_->items());
}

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

std::unique_ptr<TraceRecorder> RunMeasurements::recorder(sc::Simulator& sim) const {
    if (!set_) return nullptr;
    bool wanted = false;
    for (const auto& m : plan_.measurements)
        wanted = wanted || m.analysis == Measurement::Analysis::Tran;
    if (!wanted) return nullptr;
    return std::make_unique<TraceRecorder>(sim,
                                           sc::output::ProbeSet::from_netlist(sim, set_->items()));
}

RunMeasurements::Lines RunMeasurements::after_tran(const TraceRecorder* recorder, bool completed,
                                                   const std::string& label) {
    if (!set_ || !recorder) return {};
    std::vector<std::string> units;
    for (const auto& p : recorder->probes().analog) units.push_back(p.info.unit);
    if (completed) set_->compute(Measurement::Analysis::Tran, recorder->time(), recorder->traces());
    return finish(Measurement::Analysis::Tran, label, units,
                  completed ? "" : "the transient did not complete");
}

RunMeasurements::Lines RunMeasurements::finish(Measurement::Analysis analysis,
                                               const std::string& label,
                                               const std::vector<std::string>& item_units,
                                               const std::string& failure) {
    Lines lines;
    for (size_t k = 0; k < plan_.measurements.size(); ++k) {
        const Measurement& m = plan_.measurements[k];
        if (m.analysis != analysis) continue;
        const int item = set_->item_of(k);
        Row row{m.name,
                sc::output::measurement_unit(m.kind, item < 0 ? "" : item_units[size_t(item)]),
                label,
                "",
                {}};
        if (!failure.empty()) {
            row.note = failure;
        } else if (set_->values[k]) {
            row.value = set_->values[k];
        } else {
            row.note = (m.item.text.empty() ? "" : m.item.text + " ") + set_->why[k];
        }
        if (row.value) {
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
            file.field("");
        }
        file.field(row.unit);
        file.field(row.analysis);
        file.field(row.note);
        file.end_row();
    }
    file.close();
}

}  // namespace amsim
