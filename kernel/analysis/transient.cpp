// Transient analysis: the event initialization around the operating point,
// then variable-step integration with truncation-error control, landing on
// transaction times, source break points and crossings.
#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "simulator.h"

namespace sc {

namespace {
constexpr double huge_time = 1e300;

// ratio^(-1/(order+1)): how the step scales with the estimated error.
double step_factor(double ratio, double order) {
    return order < 1.5 ? 1.0 / std::sqrt(ratio) : 1.0 / std::cbrt(ratio);
}
}  // namespace

void Simulator::set_coefficients(Method m, double h) {
    c2_ = c3_ = 0.0;
    switch (m) {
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
        const double h1 = hist_t_[0] - hist_t_[1];
        c0_ = (2.0 * h + h1) / (h * (h + h1));
        c1_ = -(h + h1) / (h * h1);
        c2_ = h / (h1 * (h + h1));
        break;
    }
    }
}

// The crossing signals follow the operating point before time starts: each
// unit's crossing values are brought to the solution (a step of length zero
// cannot be rejected) and the signals ticked.
void Simulator::refresh_crossings() {
    for (auto& in : circuit.instances) {
        if (!in.record.check_step || !in.record.update_conditions) continue;
        cursor_instance_ = &in;
        double unused = 0.0;
        in.record.check_step(&in.record, 0.0, 0.0, &unused);
        in.record.update_conditions(&in.record);
        in.state_accepted = in.state_trial;
    }
    cursor_instance_ = nullptr;
    condition_changed_ = false;
}

OpResult Simulator::initial_point() {
    finalize();
    Activation on(*this);
    OpResult op;
    in_time_domain_ = false;
    now_ = 0;
    time_ = 0.0;
    // Every process once, with no analog solution yet.
    try {
        initialize_processes();
    } catch (const Error& e) {
        op.failure = e.what();
        return op;
    }
    op = run_op();
    if (!op.converged) {
        op.failure = "operating point failed: " + op.failure;
        return op;
    }
    refresh_crossings();
    // The processes that waited for the analog solution resume; a signal
    // they change may move the operating point, so solve again (bounded).
    release_analog_sample();
    for (int round = 0; round < 10; ++round) {
        const long before = stats.delta_cycles;
        try {
            settle();
        } catch (const Error& e) {
            op.converged = false;
            op.failure = e.what();
            return op;
        }
        if (stats.delta_cycles == before) break;
        op = run_op();
        if (!op.converged) {
            op.failure = "operating point failed after the initial events: " + op.failure;
            return op;
        }
        refresh_crossings();
    }
    return op;
}

TranResult Simulator::run_tran(const TranSettings& s, TranObserver* observer) {
    TranResult result;
    finalize();
    Activation on(*this);
    const size_t n = sys_.unknowns.size();
    for (auto& h : hist_x_) h.assign(n + 1, 0.0);
    xdot_.assign(n + 1, 0.0);
    xdot_trial_.assign(n + 1, 0.0);

    const OpResult op = initial_point();
    if (!op.converged) {
        result.failure = op.failure;
        return result;
    }

    // The time domain begins: a changed domain is a discontinuity.
    circuit.domain->record.value = 1;
    in_time_domain_ = true;
    const double tstop = s.tstop;
    const double hmax = s.tmax > 0.0 ? std::min(s.tmax, tstop / 50.0) : std::min(s.tstep, tstop / 50.0);
    const double hmin = tstop * 1e-15;
    const double h_restart = std::max(hmin * 10.0, std::min(s.tstep, hmax) * 1e-4);
    const double order = options.method == Method::BackwardEuler ? 1.0 : 2.0;
    // How close to a crossing a step must end.
    const double crossing_tolerance = std::max(hmin * 10.0, options.crossing_reltol * tstop);
    double t = 0.0;
    long steps = 0;  // accepted in this run, for the step bound
    hist_x_[0] = sys_.x;
    hist_t_[0] = 0.0;
    history_ = 1;
    std::fill(xdot_.begin(), xdot_.end(), 0.0);
    double h = h_restart;
    bool restart = true;
    // The step error control last chose away from events: the steps after
    // an event start from a tenth of it rather than growing from the tiny
    // restart step.
    double h_smooth = h_restart;
    bool restarted = false;  // the last accepted step began a restart
    // A crossing lies before this time: a step rejected for a crossing
    // ended here, and the steps since have not passed it.
    double bracket_end = huge_time;
    if (observer && s.tstart <= 0.0) observer->point(0.0);
    ++stats.time_points;

    while (t < tstop * (1.0 - 1e-12)) {
        // Where this step must end at the latest.
        double limit = tstop;
        const dig_time next_event = next_transaction_time();
        if (next_event != INT64_MAX) limit = std::min(limit, vhdl_dig_time_to_double(next_event));
        double source_break = huge_time;
        for (const auto& w : circuit.waveforms) source_break = std::min(source_break, w.next_break(t));
        limit = std::min(limit, source_break);
        if (limit <= t) limit = std::min(tstop, t + hmin * 10.0);
        h = std::min(h, hmax);
        if (bracket_end < huge_time) {
            // Halve the bracket: a crossing value that jumps (a level that
            // switches) interpolates to its middle anyway, and a smooth one
            // is found just after the accepted point on the next try.
            const double width = bracket_end - t;
            if (width <= 0.0) {
                bracket_end = huge_time;
            } else {
                h = width > crossing_tolerance ? std::min(h, 0.5 * width) : std::min(h, width);
            }
        }
        bool lands = false;
        if (t + h >= limit - hmin) {
            h = limit - t;
            lands = true;
        } else if (t + 2.0 * h > limit) {
            h = 0.5 * (limit - t);  // two even steps rather than one tiny one
        }
        const Method method = restart || history_ < 2 ? Method::BackwardEuler
                              : (options.method == Method::Bdf2 && history_ < 2) ? Method::Trapezoidal
                                                                                : options.method;
        set_coefficients(method, h);
        time_ = t + h;
        sys_.x = hist_x_[0];
        // Newton starts from the line through the last two points: on a
        // smooth stretch its first step then already converges. Not across a
        // restart, nor from a much shorter last step, whose slope it would
        // stretch too far.
        if (!restart && history_ >= 2) {
            const double stretch = h / (hist_t_[0] - hist_t_[1]);
            if (stretch <= 4.0) {
                for (size_t i = 0; i < n; ++i) sys_.x[i] += stretch * (hist_x_[0][i] - hist_x_[1][i]);
            }
        }
        const NewtonResult newton_result =
            newton_.solve(*this, newton_settings(options.tran_max_iterations, options.gmin));
        if (!newton_result.converged) {
            ++stats.failed_steps;
            h *= 0.125;
            const bool fatal = newton_result.failure == SolveFailure::OutOfMemory;
            if (h < hmin || fatal) {
                result.failure = fatal ? fmt::format("stopped at t={:.9g}s: {}", t, newton_result.message)
                                        : fmt::format("time step too small at t={:.9g}s (step {:.3g}s): {}", t, h,
                                                      newton_result.message);
                result.end_time = t;
                sys_.x = hist_x_[0];
                return result;
            }
            continue;
        }
        // Truncation error of the differentiated unknowns.
        double ratio = 0.0;  // estimated error over allowed error, worst unknown
        const int p = method == Method::BackwardEuler ? 1 : 2;
        if (history_ >= p + 1) {
            const double t0 = time_, t1 = hist_t_[0], t2 = hist_t_[1];
            for (auto* u : sys_.unknowns) {
                if (!u->differentiated) continue;
                const size_t i = size_t(u->index);
                const double x0 = sys_.x[i], x1 = hist_x_[0][i], x2 = hist_x_[1][i];
                const double d01 = (x0 - x1) / (t0 - t1), d12 = (x1 - x2) / (t1 - t2);
                const double dd2 = (d01 - d12) / (t0 - t2);
                double lte;
                if (p == 1) {
                    lte = h * h * dd2;
                } else {
                    const double t3 = hist_t_[2], x3 = hist_x_[2][i];
                    const double d23 = (x2 - x3) / (t2 - t3);
                    const double dd2b = (d12 - d23) / (t1 - t3);
                    const double dd3 = (dd2 - dd2b) / (t0 - t3);
                    lte = (method == Method::Bdf2 ? 4.0 / 3.0 : 0.5) * h * h * h * dd3;
                }
                const double tol = options.trtol * (options.reltol * std::max(std::fabs(x0), std::fabs(x1)) +
                                                    (u->kind == NodeKind::Terminal ? options.vntol : options.abstol));
                ratio = std::max(ratio, std::fabs(lte) / tol);
            }
        }
        if (ratio > 1.0 && h > hmin * 100.0) {
            ++stats.rejected_steps;
            h *= std::max(0.1, 0.9 * step_factor(ratio, order));
            continue;
        }
        // Crossings: a unit may want a shorter step that ends on one.
        double proposal = huge_time;
        for (auto& in : circuit.instances) {
            if (!in.record.check_step) continue;
            double new_step = h;
            cursor_instance_ = &in;
            if (!in.record.check_step(&in.record, h, crossing_tolerance, &new_step)) {
                proposal = std::min(proposal, new_step);
            }
        }
        cursor_instance_ = nullptr;
        if (proposal < h) {
            ++stats.rejected_steps;
            bracket_end = std::min(bracket_end, time_);
            // A crossing just after the last point: a step a little past it
            // ends within the tolerance, which the unit then accepts.
            const double next = proposal > crossing_tolerance ? proposal
                                                              : std::max(proposal, 0.0) + 0.5 * crossing_tolerance;
            h = next < h ? next : h * 0.5;
            continue;
        }
        // Accepted.
        const double t_new = lands ? limit : time_;
        for (size_t i = 0; i < n; ++i) {
            xdot_trial_[i] = c0_ * sys_.x[i] + c1_ * hist_x_[0][i] + c2_ * hist_x_[1][i] + c3_ * xdot_[i];
        }
        xdot_.swap(xdot_trial_);
        std::swap(hist_x_[2], hist_x_[1]);
        std::swap(hist_x_[1], hist_x_[0]);
        hist_x_[0] = sys_.x;
        hist_t_[2] = hist_t_[1];
        hist_t_[1] = hist_t_[0];
        hist_t_[0] = t_new;
        ++history_;
        t = t_new;
        time_ = t;
        ++stats.time_points;
        if (t >= bracket_end - hmin) bracket_end = huge_time;
        break_requested_ = condition_changed_ = false;
        for (auto& in : circuit.instances) {
            if (in.record.update_conditions) {
                cursor_instance_ = &in;
                in.record.update_conditions(&in.record);
            }
        }
        cursor_instance_ = nullptr;
        for (auto& in : circuit.instances) in.state_accepted = in.state_trial;
        if (observer && t >= s.tstart) observer->point(t);
        // Events due now, and those the crossings raised.
        now_ = vhdl_double_to_dig_time(t);
        const bool had_events = !changed_.empty() || !scheduled_.empty() || next_transaction_time() <= now_;
        bool signals_moved = false;
        if (had_events) {
            const long before = stats.delta_cycles;
            try {
                settle();
            } catch (const Error& e) {
                result.failure = e.what();
                result.end_time = t;
                return result;
            }
            signals_moved = stats.delta_cycles != before;
            if (observer) observer->signals_changed(t);
        }
        // A stop request (a signal) or the step bound ends the run here, at a
        // point the observer already has.
        ++steps;
        if (t < tstop * (1.0 - 1e-12) &&
            (stop_requested() || (options.max_steps > 0 && steps >= options.max_steps))) {
            result.interrupted = true;
            result.end_time = t;
            if (const Diagnostic* d = stopping_failure()) {
                result.failure = fmt::format("{} (unit {}) reported a failure at t={:.9g}s: {} "
                                             "(.options onfailure=continue or --continue-after-failure "
                                             "goes on after failures)",
                                             d->instance_path.empty() ? std::string("a model") : d->instance_path,
                                             d->unit, d->time, d->message);
            } else {
                result.failure = fmt::format("{} at t={:.9g}s after {} time steps",
                                             stop_requested() ? "stopped on request" : "step limit reached", t,
                                             steps);
            }
            return result;
        }
        // A break, a changed condition or a source corner: the derivatives
        // jump, so integration restarts low-order with a small step.
        const bool at_corner = lands && t >= source_break * (1.0 - 1e-12);
        // Signals the equations read may have switched: restart too.
        restart = break_requested_ || condition_changed_ || at_corner || signals_moved;
        if (restart) {
            bracket_end = huge_time;
            if (break_requested_ || condition_changed_) ++stats.restarts;
            if (!restarted) ++stats.events;
            history_ = 1;
            std::fill(xdot_.begin(), xdot_.end(), 0.0);
            // After a break or switched signals, the next point re-solves
            // the circuit within the crossing tolerance of this instant.
            h = (break_requested_ || signals_moved) ? std::min(h_restart, 0.5 * crossing_tolerance) : h_restart;
        } else {
            // Nothing error-controlled (or a tiny error): grow fast, so the
            // small restart steps after a switching event cost few points.
            const double grow = ratio > 0.0 ? 0.9 * step_factor(ratio, order) : 4.0;
            h *= std::clamp(grow, 0.5, 4.0);
            // The first step with a truncation-error check after an event:
            // try a tenth of the step before it (rejected if too long).
            if (restarted) h = std::max(h, 0.1 * h_smooth);
            if (!lands && !restarted && bracket_end == huge_time) h_smooth = h;
        }
        restarted = restart;
    }
    result.completed = true;
    result.end_time = t;
    return result;
}

}  // namespace sc
