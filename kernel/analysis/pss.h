// Periodic steady state: the transient runs period after period, and the
// storage state at the period boundaries is extrapolated to the fixed point
// of the period map.
#pragma once

#include <string>
#include <vector>

#include "engine_api.h"

namespace sc {

struct PssSettings {
    double frequency = 0.0;
    double tstab = 0.0;  // plain transient before the first period counted
    int periods = 0;     // the most periods after tstab; 0: the default
    // Of the change of each state over a period, against its peak; 0: the
    // default. The transient repeats a period to about a tenth of its own
    // reltol (its steps differ from period to period): below that the
    // change is its noise, not settling.
    double reltol = 0.0;
    double tstep = 0.0;  // the print step; 0: a fiftieth of the period
    static constexpr int default_periods = 200;
    static constexpr double default_reltol = 1e-4;
    static constexpr double print_steps = 50.0;
    double print_step() const { return tstep > 0.0 ? tstep : 1.0 / frequency / print_steps; }
};

struct PssResult {
    bool converged = false;
    int periods = 0;     // integrated after tstab, the settled one included
    int iterations = 0;  // extrapolations of the period map
    // The largest change of a state over the settled period, in its
    // tolerance (reltol times its peak plus its absolute tolerance). Once
    // converged, the period before it changed by 1 at most, and this one
    // by that and the transient's noise from period to period.
    double residual = 0.0;
    std::string worst;      // the state that changed most
    std::string fell_back;  // why the extrapolation stopped, when it did
    double start = 0.0;     // the settled period began here
};

// What a run reached, for its report: "N periods after tstab, M
// extrapolations, change over the settled period R times its tolerance".
SC_ENGINE_API std::string pss_figures(const PssResult& r);
// Why a run that did not settle is not a steady state, and what to change;
// `period` as the caller writes times.
SC_ENGINE_API std::string pss_unsettled(const PssResult& r, const std::string& period);

// Called at each period boundary of a transient run by run_pss.
class PeriodHook {
public:
    virtual ~PeriodHook() = default;
    // The first boundary after t.
    virtual double next_boundary(double t) const = 0;
    enum class Action { Continue, Restart, Finish };
    // At a boundary, with the accepted solution: Restart when it changed x,
    // Finish to end the run here.
    virtual Action boundary(double t, std::vector<double>& x) = 0;
};

// Periods j = 0..n-1 of the period map F, each from starts[j] to ends[j] =
// F(starts[j]): the combination sum g_j ends[j], with the g_j summing to 1,
// whose changes sum g_j (ends[j] - starts[j]) cancel best, weighted by each
// component's tolerance. For an affine map in m unknowns and m + 1
// periods from affinely independent starts, or for periods that follow one
// another whose error has at most n - 1 modes, it is the fixed point.
// false when the periods are too few or their changes degenerate.
SC_ENGINE_API bool combine_periods(const std::vector<std::vector<double>>& starts,
                                   const std::vector<std::vector<double>>& ends,
                                   const std::vector<double>& tolerance,
                                   std::vector<double>& limit);

}  // namespace sc
