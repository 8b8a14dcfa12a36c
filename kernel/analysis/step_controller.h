// The length of each time step: its limits, where it must land (break
// points, transactions, the end), the bracket around a crossing, its growth
// from the error estimate, the restarts after events, and the predicted
// start for Newton.
#pragma once

#include <vector>

#include "analysis/integrator.h"
#include "engine_api.h"
#include "options.h"

namespace sc {

struct TranSettings {
    double tstep = 0.0, tstop = 0.0, tstart = 0.0, tmax = 0.0;
};

class SC_ENGINE_API StepController {
public:
    static constexpr double never = 1e300;

    StepController(const TranSettings& settings, Method method, double crossing_reltol);

    // The step from t, ending at the latest at the next transaction, source
    // break point or the end of the run.
    double next_step(double t, double next_transaction, double next_source_break);
    double step() const { return h_; }
    bool restarting() const { return restart_; }
    // Newton's start: the line through the last two points, except across a
    // restart or from a much shorter last step, whose slope it would stretch
    // too far.
    void predict(const Integrator& integrator, std::vector<double>& x) const;

    // A rejected step shrinks. false: Newton failed and the step is now too small.
    bool newton_failed();
    // true when the error estimate rejects the step (which then shrinks).
    // `switched`: a unit took another branch inside the step.
    bool reject_for_error(double ratio, bool switched = false);
    // true when a unit asked for a step of `proposal`, shorter than this one
    // that ended at `end`: the crossing lies before end.
    bool reject_for_crossing(double proposal, double end);

    // Where an accepted step that reached `end` is taken to end: exactly on
    // its limit when it was meant to land there.
    double accepted_end(double end) const { return lands_ ? limit_ : end; }
    // The accepted step reached t: a bracket or a corner it passed is done.
    void passed(double t) {
        if (t >= bracket_end_ - hmin_) bracket_end_ = never;
        if (t >= corner_rejected_at_ - hmin_) corner_rejected_at_ = never;
        if (t >= switch_end_ - hmin_) switch_end_ = never;
    }
    // The accepted step ended on a source's break point.
    bool at_source_break(double t) const { return lands_ && t >= source_break_ * (1.0 - 1e-12); }
    // After the events of an accepted point: restart low-order with a small
    // step, re-solving near this instant when `resolve_here`, or grow from
    // the error ratio. `estimated`: the step had an error estimate; `next`:
    // the next one will have.
    void after_accept(bool restart, bool resolve_here, double ratio, bool estimated, bool next);
    // The step from the last accepted point rang (see Integrator::rings):
    // integration restarts there, low-order with the small step, in place
    // of a shorter step that would ring as well.
    void restart_here();
    // The last accepted step began a restart.
    bool restarted() const { return restarted_; }

    // An error ratio at most this decides nothing: the step is accepted,
    // grows by its largest factor and shows no ringing, whatever the
    // rounding noise would take off it.
    double ratio_beyond_deciding() const { return ratio_beyond_deciding_; }

    double hmin() const { return hmin_; }
    double crossing_tolerance() const { return crossing_tolerance_; }

private:
    // Keeps the step inside a bracket that ends at `end` (never: none) and
    // that t has not passed: within half its rest when `halve`, or its
    // rest once that is within the crossing tolerance.
    void close_in(double& end, double t, bool halve);

    double tstop_, hmax_, hmin_, h_restart_, order_;
    double crossing_tolerance_;  // how close to a crossing a step must end
    double ratio_beyond_deciding_;
    double h_;
    bool restart_ = true;
    // The step error control last chose away from events: the first checked
    // step after an event tries a tenth of it rather than growing on from
    // the tiny restart step.
    double h_smooth_;
    bool restarted_ = false;
    // A crossing lies before this time: a step rejected for a crossing
    // ended here, and the steps since have not passed it.
    double bracket_end_ = never;
    // A unit switches before this time: a step rejected for its error
    // with a switch inside ended here, and the steps since have not passed it.
    double switch_end_ = never, switch_from_ = 0.0;
    double t_ = 0.0;  // where the present step starts
    // The step is a unit's proposal for the crossing, not yet tried.
    bool proposed_ = false;
    // The last step rejected for its error from the present point, and its
    // ratio (0: none since the point was accepted or the step cut otherwise).
    double rejected_h_ = 0.0, rejected_ratio_ = 0.0;
    // The last step rejected for its error that landed on a source's
    // corner: the corner (never: none since one was passed), the step, its ratio.
    double corner_rejected_at_ = never, corner_rejected_h_ = 0.0, corner_rejected_ratio_ = 0.0;
    double limit_ = 0.0, source_break_ = never;
    bool lands_ = false;
};

}  // namespace sc
