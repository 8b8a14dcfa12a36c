// The .meas and .four lines of a plain run: the items they read recorded at
// every accepted point of each analysis; each measurement printed as
// "name = value" and all of them written to NAME.meas.csv at the end, the
// Fourier components of each transient printed as a table and written to
// NAME.four.csv.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "netlist/netlist.h"
#include "netlist/sweep_plan.h"
#include "output/measure.h"
#include "output/probes.h"
#include "simulator.h"

namespace amsim {

// The items sampled at every accepted point of a transient, from its start.
class TraceRecorder final : public sc::TranObserver {
public:
    TraceRecorder(const sc::Simulator& sim, sc::output::ProbeSet probes);
    void point(double time) override;
    void signals_changed(double) override {}
    const std::vector<double>& time() const { return time_; }
    const std::vector<std::vector<double>>& traces() const { return traces_; }
    const sc::output::ProbeSet& probes() const { return probes_; }

private:
    const sc::Simulator& sim_;
    sc::output::ProbeSet probes_;
    std::vector<double> buffer_, time_;
    std::vector<std::vector<double>> traces_;
};

class RunMeasurements {
public:
    // Reads the netlist's .meas lines at the values `overrides` give the
    // parameters. Throws NetlistError for a bad line or one whose analysis
    // the netlist does not run. `text`, when given, is the netlist's text
    // (read from nl.file otherwise).
    RunMeasurements(const sc::netlist::Netlist& nl,
                    const std::vector<std::pair<std::string, std::string>>& overrides,
                    const std::string* text = nullptr);
    bool empty() const { return plan_.measurements.empty(); }
    // Throws NetlistError naming an item the circuit does not have.
    void check(sc::Simulator& sim) const;

    // What to print after an analysis: one "name = value" line each, and
    // the notes of those without a value. `label` names the analysis in
    // the table ("tran", "tran2").
    struct Lines {
        std::vector<std::string> values, notes;
    };
    Lines after_op(sc::Simulator& sim, const std::string& label);
    // A recorder for the next .tran or .pss `a`, or nullptr when nothing is
    // measured in it.
    std::unique_ptr<TraceRecorder> recorder(sc::Simulator& sim,
                                            const sc::netlist::Analysis& a) const;
    Lines after_tran(const TraceRecorder* recorder, const sc::netlist::Analysis& a, bool completed,
                     const std::string& label);
    // The rows of an analysis that did not run to its end, with why.
    Lines not_run(sc::netlist::Measurement::Analysis analysis, const std::string& label,
                  const std::string& why);

    // NAME.meas.csv: name, value, unit, analysis, note. Throws on a write failure.
    void write_csv(const std::string& path) const;

    // Every measurement of the analyses so far, in the order they ran.
    struct Row {
        std::string name, unit, analysis, note;
        std::optional<double> value;
    };
    const std::vector<Row>& rows() const { return rows_; }

private:
    Lines finish(sc::netlist::Measurement::Analysis analysis, const std::string& label,
                 const std::vector<std::string>& item_units, const std::string& failure);

    sc::netlist::SweepPlan plan_;
    std::optional<sc::output::MeasurementSet> set_;
    std::vector<Row> rows_;
};

class RunFourier {
public:
    // Throws NetlistError for a .four in a netlist without a transient.
    explicit RunFourier(const sc::netlist::Netlist& nl);
    bool empty() const { return items_.empty(); }
    // Throws NetlistError naming an item the circuit does not have or a signal.
    void check(sc::Simulator& sim) const;
    std::unique_ptr<TraceRecorder> recorder(sc::Simulator& sim) const;
    // The table of each item, and a note for each without one.
    struct Lines {
        std::vector<std::string> tables, notes;
    };
    Lines after_tran(const TraceRecorder* recorder, bool completed, const std::string& label);
    // NAME.four.csv: one row per item and harmonic, 0 the DC component.
    void write_csv(const std::string& path) const;
    struct Row {
        std::string item, unit, analysis;
        int harmonic;
        double frequency, magnitude, phase, normalized_magnitude, normalized_phase, thd;
    };
    // Every table so far, as NAME.four.csv has them.
    const std::vector<Row>& rows() const { return rows_; }

private:
    struct Item {
        const sc::netlist::Fourier* line;
        sc::netlist::Probe probe;
    };
    std::vector<Item> items_;
    std::vector<Row> rows_;
};

}  // namespace amsim
