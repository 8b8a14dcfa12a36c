// Scalar measurements of a transient (.meas tran): computed from the
// accepted points of one trace, taken as linear between the points, as the
// waveform files draw them. So the average of a ramp is exact, and a
// crossing lies where the straight line between two points crosses.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "netlist/sweep_plan.h"

namespace sc::output {

// A .meas with its numbers taken at one point's parameter values.
struct Measurement {
    netlist::Measurement::Kind kind = netlist::Measurement::Kind::Avg;
    netlist::Measurement::Edge edge = netlist::Measurement::Edge::Cross;
    int count = 1;                   // when: the count-th crossing, -1 the last
    std::optional<double> from, to;  // the window; the whole run when absent
    double at = 0.0;
    double threshold = 0.0;
    double delay = 0.0;
};

// The value, or nullopt with the reason in `why` (a window outside the run,
// no such crossing). `time` increases (equal times allowed); `value` has one
// entry per time.
SC_ENGINE_API std::optional<double> measure(const Measurement& m, const std::vector<double>& time,
                                            const std::vector<double>& value, std::string& why);

}  // namespace sc::output
