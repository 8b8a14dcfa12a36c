#include "analysis/step_controller.h"

#include <algorithm>
#include <cmath>

namespace sc {

namespace {
// ratio^(-1/(order+1)): how the step scales with the estimated error.
double step_factor(double ratio, double order) {
    return order < 1.5 ? 1.0 / std::sqrt(ratio) : 1.0 / std::cbrt(ratio);
}
// The share of that scaling taken, and the bounds of the growth.
constexpr double safety = 0.9, least_growth = 0.5, most_growth = 4.0;
// The deepest cut of a step rejected twice from the same point.
constexpr double least_cut = 1e-3;
}  // namespace

StepController::StepController(const TranSettings& s, Method method, double crossing_reltol)
    : tstop_(s.tstop),
      hmax_(s.tmax > 0.0 ? std::min(s.tmax, s.tstop / 50.0) : std::min(s.tstep, s.tstop / 50.0)),
      hmin_(s.tstop * 1e-15),
      h_restart_(std::max(hmin_ * 10.0, std::min(s.tstep, hmax_) * 1e-4)),
      order_(method == Method::BackwardEuler ? 1.0 : 2.0),
      crossing_tolerance_(std::max(hmin_ * 10.0, crossing_reltol * s.tstop)),
      h_(h_restart_),
      h_smooth_(h_restart_) {
    // The ratio at which the growth reaches its bound, with a margin.
    const double at_bound = std::pow(safety / most_growth, order_ + 1.0);
    ratio_beyond_deciding_ = 0.5 * std::min(at_bound, Integrator::ringing_share);
}

double StepController::next_step(double t, double next_transaction, double next_source_break) {
    limit_ = std::min(tstop_, next_transaction);
    source_break_ = next_source_break;
    limit_ = std::min(limit_, source_break_);
    if (limit_ <= t) limit_ = std::min(tstop_, t + hmin_ * 10.0);
    t_ = t;
    h_ = std::min(h_, hmax_);
    // A unit switched inside a step rejected for its error: the error falls
    // with how far the step ends past the switch, not with the step. Cut by
    // the error alone, each accepted step fell short of the switch and the
    // next grew past it again, the steps creeping up on it (a diode at the
    // end of a snubber's ramp: three rejections and three short steps
    // each). Halving the bracket comes within the error's reach in fewer.
    // The retry from the rejected step's own point keeps the error's cut:
    // where units switch one after the other (many modules' diodes) the
    // halves were shorter than the error needs.
    close_in(switch_end_, t, t > switch_from_);
    // Right after a crossing's rejection, try the unit's interpolated
    // crossing: a smooth crossing value (a carrier against its compare
    // level) lands there at once. A step accepted short of the crossing
    // shows a value that is not smooth there (a level that switches, whose
    // interpolation points at the middle anyway): halve the rest.
    close_in(bracket_end_, t, !proposed_);
    lands_ = false;
    if (t + h_ >= limit_ - hmin_) {
        h_ = limit_ - t;
        lands_ = true;
    } else if (t + 2.0 * h_ > limit_) {
        h_ = 0.5 * (limit_ - t);  // two even steps rather than one tiny one
    }
    return h_;
}

void StepController::close_in(double& end, double t, bool halve) {
    if (end == never) return;
    const double width = end - t;
    if (width <= 0.0) {
        end = never;
        return;
    }
    h_ = std::min(h_, halve && width > crossing_tolerance_ ? 0.5 * width : width);
}

void StepController::predict(const Integrator& integrator, std::vector<double>& x) const {
    x = integrator.point(0);
    if (restart_ || integrator.points() < 2) return;
    const double stretch = h_ / (integrator.time(0) - integrator.time(1));
    if (!(stretch <= 4.0)) return;
    const std::vector<double>&x0 = integrator.point(0), &x1 = integrator.point(1);
    for (size_t i = 0; i + 1 < x.size(); ++i) x[i] += stretch * (x0[i] - x1[i]);
}

bool StepController::newton_failed() {
    rejected_h_ = 0.0;
    h_ *= 0.125;
    return h_ >= hmin_;
}

bool StepController::reject_for_error(double ratio, bool switched) {
    if (!(ratio > 1.0 && h_ > hmin_ * 100.0)) return false;
    // A step that lands on a source's corner rejected again, from a later
    // point, with an error that did not fall with the step: the error is a
    // jump at the corner itself (a switch its gate turns off right there,
    // and the node it frees jumps). No shorter step removes it: each one
    // that reached the corner was rejected again, and the steps crept up on
    // it down to the shortest step, some forty tries a corner. The corner
    // is the event's instant: the step is taken, and integration restarts
    // there.
    const bool at_corner = lands_ && limit_ >= source_break_;
    if (at_corner && corner_rejected_at_ == limit_ && corner_rejected_h_ >= 1.25 * h_ &&
        std::log(corner_rejected_ratio_ / ratio) < std::log(corner_rejected_h_ / h_)) {
        return false;
    }
    // A step that ends on a crossing or a corner may find the switch
    // there: the crossing's bracket, or the corner's second landing, takes it.
    if (switched && bracket_end_ == never && !at_corner) {
        switch_end_ = std::min(switch_end_, t_ + h_);
        switch_from_ = t_;
    }
    if (at_corner) {
        corner_rejected_at_ = limit_;
        corner_rejected_h_ = h_;
        corner_rejected_ratio_ = ratio;
    }
    double factor = std::max(0.1, safety * step_factor(ratio, order_));
    // Rejected again from the same point: the two estimates show how the
    // error scales with this step. Past a fast mode the step jumped over
    // (a switch that turned on against the line inductors), it falls as
    // h^2, not as the method's h^3, and the bounded cut took four tries;
    // the measured power gets there in one. Below h^1 the error is a jump
    // no shorter step removes by a power: the bounded cut stays.
    if (rejected_h_ > h_ && rejected_ratio_ > ratio) {
        const double power = std::log(rejected_ratio_ / ratio) / std::log(rejected_h_ / h_);
        if (power >= 1.0 && power <= order_ + 1.0) {
            const double target = std::pow(safety, order_ + 1.0);
            factor = std::clamp(std::pow(target / ratio, 1.0 / power), least_cut, factor);
        }
    }
    rejected_h_ = h_;
    rejected_ratio_ = ratio;
    h_ *= factor;
    return true;
}

bool StepController::reject_for_crossing(double proposal, double end) {
    if (!(proposal < h_)) return false;
    rejected_h_ = 0.0;
    proposed_ = true;
    bracket_end_ = std::min(bracket_end_, end);
    // A crossing just after the last point: a step a little past it ends
    // within the tolerance, which the unit then accepts.
    const double next = proposal > crossing_tolerance_
                            ? proposal
                            : std::max(proposal, 0.0) + 0.5 * crossing_tolerance_;
    h_ = next < h_ ? next : h_ * 0.5;
    return true;
}

void StepController::restart_here() {
    rejected_h_ = 0.0;
    switch_end_ = never;
    restart_ = true;
    h_ = h_restart_;
}

void StepController::after_accept(bool restart, bool resolve_here, double ratio, bool estimated,
                                  bool next) {
    rejected_h_ = 0.0;
    proposed_ = false;
    restart_ = restart;
    if (restart) {
        bracket_end_ = switch_end_ = never;
        // After a break or switched signals, the next point re-solves the
        // circuit within the crossing tolerance of this instant.
        h_ = resolve_here ? std::min(h_restart_, 0.5 * crossing_tolerance_) : h_restart_;
    } else {
        // Nothing error-controlled (or a tiny error): grow fast, so the
        // small restart steps after a switching event cost few points. The
        // steps before the estimate exists grow by this bounded factor too,
        // never by a jump: nothing would reject a jump that was too long.
        const double grow = ratio > 0.0 ? safety * step_factor(ratio, order_) : most_growth;
        h_ *= std::clamp(grow, least_growth, most_growth);
        if (!lands_ && estimated && bracket_end_ == never) h_smooth_ = h_;
        // The first step with a truncation-error check after an event: try
        // a tenth of the step before the event (rejected if too long).
        if (next && !estimated) h_ = std::max(h_, 0.1 * h_smooth_);
    }
    restarted_ = restart;
}

}  // namespace sc
