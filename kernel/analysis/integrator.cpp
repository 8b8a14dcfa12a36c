#include "analysis/integrator.h"

#include <algorithm>
#include <cmath>

namespace sc {

void Integrator::start(const std::vector<double>& x, double t) {
    for (auto& h : history_x_) h.assign(x.size(), 0.0);
    xdot_.assign(x.size(), 0.0);
    xdot_trial_.assign(x.size(), 0.0);
    share_trial_.assign(x.size(), 0.0);
    share_.assign(x.size(), 0.0);
    trial_trapezoidal_ = false;
    history_x_[0] = x;
    history_t_[0] = t;
    points_ = 1;
    // The operating point leaves no fast mode to settle: its derivatives
    // are consistent (zero), and the steps that grow from it are the
    // trapezoidal rule's.
    settling_ = false;
    damp_left_ = 0;
    damp_next_ = damping_points;
}

void Integrator::restart(Restart why) {
    points_ = 1;
    // A corner leaves the circuit as it was: its fast modes were settled
    // and stay so (what the jump in slope leaves of them is their time
    // constant times the jump).
    settling_ = why != Restart::Corner;
    std::fill(xdot_.begin(), xdot_.end(), 0.0);
    std::fill(share_.begin(), share_.end(), 0.0);
    if (why == Restart::Ringing) {
        damp_left_ = damp_next_;
        damp_next_ *= 2;
    } else if (why == Restart::Event) {
        damp_left_ = 0;
        damp_next_ = damping_points;
    }
}

Method Integrator::method_for(Method wanted, bool restarting) const {
    if (restarting || points_ < 2) return Method::BackwardEuler;
    if (wanted == Method::Trapezoidal && (settling_ || damp_left_ > 0)) return Method::Bdf2;
    return wanted;
}

bool Integrator::rings() const {
    if (!trial_trapezoidal_) return false;
    for (size_t i = 0; i < share_.size(); ++i) {
        const double now = share_trial_[i], before = share_[i];
        if (now * before < 0.0 && std::min(std::fabs(now), std::fabs(before)) >= ringing_share)
            return true;
    }
    return false;
}

void Integrator::set_coefficients(Method method, double h) {
    c2_ = c3_ = 0.0;
    switch (method) {
    case Method::BackwardEuler:
        c0_ = 1.0 / h;
        c1_ = -1.0 / h;
        break;
    case Method::Trapezoidal:
        c0_ = 2.0 / h;
        c1_ = -2.0 / h;
        c3_ = -1.0;
        break;
    case Method::Bdf2: {
        const double h1 = history_t_[0] - history_t_[1];
        c0_ = (2.0 * h + h1) / (h * (h + h1));
        c1_ = -(h + h1) / (h * h1);
        c2_ = h / (h1 * (h + h1));
        break;
    }
    }
}

// From divided differences over the new point and the history: the second
// (backward Euler) or third (second-order methods) derivative, times the
// method's error constant and the step's power.
double Integrator::error_ratio(const System& system, Method method, double h, double t,
                               const Options& options, const std::vector<double>* noise) {
    double ratio = 0.0;
    const int p = order(method);
    std::fill(share_trial_.begin(), share_trial_.end(), 0.0);
    trial_trapezoidal_ = false;
    if (!estimates(method)) return ratio;
    trial_trapezoidal_ = method == Method::Trapezoidal;
    const double t0 = t, t1 = history_t_[0], t2 = history_t_[1];
    for (auto* u : system.unknowns) {
        // A charge or a flux alone is not enough: abstol, in its units, may
        // allow volts of error; vntol on the voltage it moves does not.
        if (!u->differentiated && !u->storage_terminal) continue;
        const size_t i = size_t(u->index);
        const double x0 = system.x[i], x1 = history_x_[0][i], x2 = history_x_[1][i];
        const double d01 = (x0 - x1) / (t0 - t1), d12 = (x1 - x2) / (t1 - t2);
        const double dd2 = (d01 - d12) / (t0 - t2);
        double lte;
        if (p == 1) {
            lte = h * h * dd2;
        } else {
            const double t3 = history_t_[2], x3 = history_x_[2][i];
            const double d23 = (x2 - x3) / (t2 - t3);
            const double dd2b = (d12 - d23) / (t1 - t3);
            const double dd3 = (dd2 - dd2b) / (t0 - t3);
            // BDF2's error constant depends on the ratio w of this step to
            // the last: 4/3 at even steps, less as the steps grow.
            const double w = h / (t1 - t2);
            const double constant =
                method == Method::Bdf2 ? (1.0 + w) * (1.0 + w) / (w * (1.0 + 2.0 * w)) : 0.5;
            lte = constant * h * h * h * dd3;
        }
        const double tol =
            options.trtol * (options.reltol * std::max(std::fabs(x0), std::fabs(x1)) +
                             (u->kind == NodeKind::Terminal ? options.vntol : options.abstol));
        double error = std::fabs(lte);
        if (noise && i < noise->size()) error = std::max(0.0, error - noise_weight * (*noise)[i]);
        if (i < share_trial_.size()) share_trial_[i] = std::copysign(error / tol, lte);
        ratio = std::max(ratio, error / tol);
    }
    return ratio;
}

void Integrator::accept(const std::vector<double>& x, double t) {
    const size_t n = xdot_.size();
    for (size_t i = 0; i < n; ++i) xdot_trial_[i] = derivative(i, x[i]);
    xdot_.swap(xdot_trial_);
    if (trial_trapezoidal_) {
        share_.swap(share_trial_);
    } else {
        std::fill(share_.begin(), share_.end(), 0.0);
    }
    trial_trapezoidal_ = false;
    if (damp_left_ > 0) --damp_left_;
    // The steps settle once one grows by less than twice.
    if (settling_ && points_ >= settling_points &&
        t - history_t_[0] <= 2.0 * (history_t_[0] - history_t_[1]))
        settling_ = false;
    std::swap(history_x_[2], history_x_[1]);
    std::swap(history_x_[1], history_x_[0]);
    history_x_[0] = x;
    history_t_[2] = history_t_[1];
    history_t_[1] = history_t_[0];
    history_t_[0] = t;
    ++points_;
}

}  // namespace sc
