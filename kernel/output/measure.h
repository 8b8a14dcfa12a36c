// Scalar measurements of a run (.meas): computed from the accepted points
// of the traces, taken as linear between the points, as the waveform files
// draw them. So the average and the integral of a ramp are exact, a window
// edge between two points takes the straight line there, and a crossing
// lies where the straight line between two points crosses.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "netlist/sweep_plan.h"

namespace sc::output {

// A crossing with its numbers taken at one point's parameter values.
struct Crossing {
    netlist::Measurement::Edge edge = netlist::Measurement::Edge::Cross;
    int count = 1;  // the count-th crossing, -1 the last
    double threshold = 0.0;
    double delay = 0.0;
    std::optional<double> at;  // a trig at a given time: no crossing
};

// A .meas with its numbers taken at one point's parameter values.
struct Measurement {
    netlist::Measurement::Kind kind = netlist::Measurement::Kind::Avg;
    std::optional<double> from, to;  // the window; the whole run when absent
    std::optional<double> at;        // find, deriv
    std::optional<Crossing> when;    // when; find, deriv ... when; trig
    Crossing targ;                   // trig/targ
};

// The traces a measurement reads, sampled at the same times: `item` is
// measured, `when` crosses for when, find/deriv ... when and trig, `targ`
// for targ. A pointer left null is `item`.
struct Traces {
    const std::vector<double>* item = nullptr;
    const std::vector<double>* when = nullptr;
    const std::vector<double>* targ = nullptr;
};

// The value, or nullopt with the reason in `why` (a window outside the run,
// no such crossing). `time` increases (equal times allowed); each trace has
// one entry per time. Param measurements are MeasurementSet's.
SC_ENGINE_API std::optional<double> measure(const Measurement& m, const std::vector<double>& time,
                                            const Traces& traces, std::string& why);
SC_ENGINE_API std::optional<double> measure(const Measurement& m, const std::vector<double>& time,
                                            const std::vector<double>& value, std::string& why);

// The unit of what a measurement gives, from the unit of its item: a time
// for when and trig/targ, "V*s" for the integral of volts, "V/s" for the
// derivative, none for param.
SC_ENGINE_API std::string measurement_unit(netlist::Measurement::Kind kind,
                                           const std::string& item_unit);

// A netlist's measurements at one point's parameter values, with the
// traces they read, each named once.
class SC_ENGINE_API MeasurementSet {
public:
    // Throws NetlistError for a number or an expression that cannot be
    // evaluated (a param expression is tried once with every measurement 1).
    MeasurementSet(const netlist::SweepPlan& plan, const netlist::ParameterValues& values);

    // The traces to sample, in the order compute() takes them.
    const std::vector<netlist::Probe>& items() const { return items_; }
    // The index into items() of each measurement's measured item (-1: none).
    int item_of(size_t measurement) const { return entries_[measurement].item; }

    // The measurements of `analysis` from items() sampled at `time`
    // (traces[k] for items()[k]), then its param measurements in order.
    void compute(netlist::Measurement::Analysis analysis, const std::vector<double>& time,
                 const std::vector<std::vector<double>>& traces);

    // One per measurement of the plan: its value, or why there is none.
    std::vector<std::optional<double>> values;
    std::vector<std::string> why;

private:
    struct Entry {
        netlist::Measurement source;
        Measurement spec;
        int item = -1, when = -1, targ = -1;
    };
    int item_index(const netlist::Probe& p);

    std::vector<Entry> entries_;
    std::vector<netlist::Probe> items_;
    std::map<std::string, double> parameters_;  // those the param expressions use
};

}  // namespace sc::output
