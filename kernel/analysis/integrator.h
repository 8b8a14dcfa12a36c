// The time integration of the differentiated unknowns: the method's
// coefficients for the present step, the derivative of any stored quantity,
// the history of accepted points and the local truncation-error estimate.
#pragma once

#include <vector>

#include "engine_api.h"
#include "options.h"
#include "solver/system.h"

namespace sc {

class SC_ENGINE_API Integrator {
public:
    // The first point of a transient: x at time t, no derivative yet.
    void start(const std::vector<double>& x, double t);
    // Why integration restarts: a source's corner (the slopes jump), an
    // event (a break, a changed condition or switched signals: the circuit
    // changed), or ringing (the trapezoidal rule rang, and BDF2 stands in
    // for it over the next points, twice as many each time it rings again
    // before an event).
    enum class Restart { Corner, Event, Ringing };
    // The history is this point alone, its derivative unknown.
    void restart(Restart why = Restart::Event);
    // The method a step may use: backward Euler until a second point exists;
    // then, while the steps after an event or ringing still grow fast and
    // while damping, BDF2 in place of the trapezoidal rule. The trapezoidal
    // rule leaves a mode far faster than the step undamped (a conducting
    // switch against a snubber or a capacitor, the star of inductors behind
    // a switch): what an event leaves of it, and the slope of the short
    // steps that resolved it, swing from point to point for ever once the
    // steps are long. BDF2 lets them die out.
    Method method_for(Method wanted, bool restarting) const;
    // Steps after each restart (the first one included) before the
    // trapezoidal rule, at least; more while each is over twice the last.
    static constexpr int settling_points = 3;
    // BDF2 points after the trapezoidal rule first rang since a break.
    static constexpr int damping_points = 10;
    // x' = c0 x + c1 x[n] + c2 x[n-1] + c3 x'[n] for a step of h to a new point.
    void set_coefficients(Method method, double h);
    // The derivative of unknown i if it takes the value x at the new point.
    double derivative(size_t i, double x) const {
        return c0_ * x + c1_ * history_x_[0][i] + c2_ * history_x_[1][i] + c3_ * xdot_[i];
    }
    // d x' / d x at the new point.
    double leading_coefficient() const { return c0_; }
    // The points since the restart give the method's error estimate.
    bool estimates(Method method) const { return points_ >= order(method) + 1; }
    static int order(Method method) { return method == Method::BackwardEuler ? 1 : 2; }
    // The estimated local truncation error over the allowed error, for the
    // worst differentiated unknown and the worst terminal of an instance that
    // differentiates; 0 while the history is too short. `noise`, when given,
    // is each unknown's rounding noise at the new point: the part of an
    // estimate that noise alone can make is no error a shorter step cures
    // (it grows as the step shrinks), so it is left out.
    // Each unknown's signed share is kept for rings().
    double error_ratio(const System& system, Method method, double h, double t,
                       const Options& options, const std::vector<double>* noise = nullptr);
    // The trapezoidal step just estimated rings: an unknown's estimated
    // error changed sign since the last accepted trapezoidal step, and both
    // times it was a fair share of the allowed error. A smooth solution's
    // third derivative does not flip sign from one step to the next while
    // it matters; a mode the rule leaves undamped flips it every step.
    bool rings() const;
    // The share of the allowed error both estimates must reach to count.
    static constexpr double ringing_share = 0.25;
    // How many times an unknown's rounding noise an estimate may carry from
    // it: the divided differences' weights, a little more for uneven steps.
    static constexpr double noise_weight = 4.0;
    // The new point x at time t joins the history, with its derivative.
    void accept(const std::vector<double>& x, double t);

    // Accepted point k, newest first (0 to 2), and its time.
    const std::vector<double>& point(int k) const { return history_x_[k]; }
    double time(int k) const { return history_t_[k]; }
    int points() const { return points_; }  // accepted since the last restart

private:
    double c0_ = 0, c1_ = 0, c2_ = 0, c3_ = 0;
    std::vector<double> history_x_[3];
    double history_t_[3] = {0, 0, 0};
    int points_ = 0;
    std::vector<double> xdot_, xdot_trial_;
    // Signed error over tolerance of each unknown: at the step just
    // estimated, and at the last accepted trapezoidal step (0 otherwise).
    std::vector<double> share_trial_, share_;
    bool trial_trapezoidal_ = false;
    bool settling_ = false;  // since the restart, the steps have grown fast
    int damp_left_ = 0;      // points still to take for damping
    int damp_next_ = damping_points;
};

}  // namespace sc
