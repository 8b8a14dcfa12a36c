// Transient analysis: the event initialization around the operating point,
// then variable-step integration with truncation-error control, landing on
// transaction times, source break points and crossings.
#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "analysis/step_controller.h"
#include "simulator.h"

namespace sc {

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

std::string Simulator::stopping_failure_text() const {
    const Diagnostic* d = stopping_failure();
    if (!d) return {};
    return fmt::format(
        "{} (unit {}) reported a failure at t={:.9g}s: {} (.options onfailure=continue or "
        "--continue-after-failure goes on after failures)",
        d->instance_path.empty() ? std::string("a model") : d->instance_path, d->unit, d->time,
        d->message);
}

OpResult Simulator::initial_point() {
    finalize();
    Activation on(*this);
    OpResult op;
    in_time_domain_ = false;
    scheduler_.set_now(0);
    time_ = 0.0;
    // Every process once, with no analog solution yet.
    try {
        scheduler_.initialize_processes();
    } catch (const Error& e) {
        op.failure = e.what();
        return op;
    }
    // A failure report while initializing ends the run before any solve.
    if (stopping_failure()) {
        op.failure = stopping_failure_text();
        return op;
    }
    op = solve_operating_point();
    if (!op.converged) {
        if (!op.refused) op.failure = "operating point failed: " + op.failure;
        return op;
    }
    refresh_crossings();
    // The processes that waited for the analog solution resume; a signal
    // they change may move the operating point, so solve again (bounded).
    scheduler_.release_analog_sample();
    for (int round = 0; round < 10; ++round) {
        const long before = stats.delta_cycles;
        try {
            scheduler_.settle();
        } catch (const Error& e) {
            op.converged = false;
            op.failure = e.what();
            return op;
        }
        if (stopping_failure()) {
            op.converged = false;
            op.failure = stopping_failure_text();
            return op;
        }
        if (stats.delta_cycles == before) break;
        op = solve_operating_point();
        if (!op.converged) {
            if (!op.refused)
                op.failure = "operating point failed after the initial events: " + op.failure;
            return op;
        }
        refresh_crossings();
    }
    return op;
}

double Simulator::next_source_break(double t) const {
    double next = StepController::never;
    for (const auto& w : circuit.waveforms) next = std::min(next, w.next_break(t));
    return next;
}

double Simulator::crossing_step(double h, double tolerance) {
    double proposal = StepController::never;
    for (auto& in : circuit.instances) {
        if (!in.record.check_step) continue;
        double new_step = h;
        cursor_instance_ = &in;
        if (!in.record.check_step(&in.record, h, tolerance, &new_step))
            proposal = std::min(proposal, new_step);
    }
    cursor_instance_ = nullptr;
    return proposal;
}

bool Simulator::trial_switched() {
    const bool changed_before = condition_changed_;
    condition_changed_ = false;
    querying_conditions_ = true;
    for (auto& in : circuit.instances) {
        // A behavioural element holds its branches through a step.
        if (!in.record.update_conditions || in.behaviour) continue;
        cursor_instance_ = &in;
        in.record.update_conditions(&in.record);
    }
    cursor_instance_ = nullptr;
    querying_conditions_ = false;
    const bool switched = condition_changed_;
    condition_changed_ = changed_before;
    return switched;
}

Simulator::Accepted Simulator::accept_step(double t, double tstart, TranObserver* observer) {
    Accepted accepted;
    read_power_meters();  // with this step's derivatives, before the history moves on
    integrator_.accept(sys_.x, t);
    time_ = t;
    ++stats.time_points;
    break_requested_ = condition_changed_ = false;
    for (auto& in : circuit.instances) {
        if (in.record.update_conditions) {
            cursor_instance_ = &in;
            in.record.update_conditions(&in.record);
        }
    }
    cursor_instance_ = nullptr;
    for (auto& in : circuit.instances) in.state_accepted = in.state_trial;
    if (observer && t >= tstart) observer->point(t);
    // Events due now, and those the crossings raised.
    scheduler_.set_now(vhdl_double_to_dig_time(t));
    const bool had_events =
        scheduler_.pending() || scheduler_.next_transaction_time() <= scheduler_.now();
    if (had_events) {
        const long before = stats.delta_cycles;
        try {
            scheduler_.settle();
        } catch (const Error& e) {
            accepted.failure = e.what();
            return accepted;
        }
        accepted.signals_moved = stats.delta_cycles != before;
        if (observer) observer->signals_changed(t);
    }
    return accepted;
}

std::string Simulator::transient_refusal(const TranSettings& s) {
    finalize();
    // Digital time counts femtoseconds in 64 bits: from 1 fs to about 9223 s.
    const double resolution = vhdl_dig_time_to_double(1);
    const double longest = vhdl_dig_time_to_double(INT64_MAX);
    // tstep and tmax may be left at 0 (not given); tstop may not.
    const std::pair<const char*, double> times[] = {
        {"tstop", s.tstop}, {"tstep", s.tstep}, {"tmax", s.tmax}};
    for (const auto& [name, value] : times) {
        if (value == 0.0 && name != std::string("tstop")) continue;
        if (!(value >= resolution)) {
            return fmt::format(
                ".tran {} {:.3g} s is below 1 fs, the resolution of time: give a longer {}", name,
                value, name);
        }
    }
    if (!std::isfinite(s.tstop))
        return fmt::format(".tran tstop {} is not a time: give a finite tstop", s.tstop);
    // The domain signal is the kernel's own; any other signal or a process
    // is an event side whose times must be counted up to tstop.
    std::string events;
    if (!circuit.processes.empty()) {
        const Context* c = circuit.processes.front().context;
        events = c && !c->path.empty() ? c->path : circuit.processes.front().name;
    } else if (!circuit.drivers.empty()) {
        events = circuit.drivers.front().owner;
    }
    if (!events.empty() && !(vhdl_double_to_dig_time(s.tstop) < INT64_MAX)) {
        return fmt::format(
            ".tran tstop {:.6g} s is past {:.6g} s, the longest time the event-driven parts ({} "
            "and any others) can count in femtoseconds: end the run by then",
            s.tstop, longest, events);
    }
    return {};
}

TranResult Simulator::run_tran(const TranSettings& s, TranObserver* observer) {
    const TranResult result = transient(s, observer);
    if (!result.completed && !result.interrupted)
        report_returned(DiagnosticKind::Convergence, result.failure);
    return result;
}

TranResult Simulator::transient(const TranSettings& s, TranObserver* observer) {
    TranResult result;
    finalize();
    Activation on(*this);
    result.failure = transient_refusal(s);
    if (!result.failure.empty()) {
        result.refused = true;
        return result;
    }
    forcing_initial_conditions_ = !initial_conditions.empty();
    const OpResult op = initial_point();
    forcing_initial_conditions_ = false;
    if (!op.converged) {
        result.failure = op.failure;
        result.refused = op.refused;
        result.interrupted = stopping_failure() != nullptr;  // ended by a report, not failed
        return result;
    }

    // The time domain begins: a changed domain is a discontinuity.
    circuit.domain->record.value = 1;
    in_time_domain_ = true;
    const double tstop = s.tstop;
    StepController step(s, options.method, options.crossing_reltol);
    const NewtonSettings newton = newton_settings(options.tran_max_iterations, options.gmin);
    double t = 0.0;
    long steps = 0;  // accepted in this run, for the step bound
    integrator_.start(sys_.x, 0.0);
    if (observer && s.tstart <= 0.0) observer->point(0.0);
    ++stats.time_points;
    if (period_hook_) period_hook_->boundary(0.0, sys_.x);  // no change at the start

    while (t < tstop * (1.0 - 1e-12)) {
        // Rejected and failed steps loop here too, without an accepted
        // point: a stop request is honoured on every pass, at the last one.
        if (stop_requested()) {
            sys_.x = integrator_.point(0);
            result.interrupted = true;
            result.end_time = t;
            result.failure =
                stopping_failure()
                    ? stopping_failure_text()
                    : fmt::format("stopped on request at t={:.9g}s after {} time steps", t, steps);
            return result;
        }
        const dig_time next_event = scheduler_.next_transaction_time();
        // A period boundary lands a step as a source's break point does,
        // but the waveforms go smoothly through it: no restart there.
        const double boundary =
            period_hook_ ? period_hook_->next_boundary(t) : StepController::never;
        const double source_break = next_source_break(t);
        const double h = step.next_step(
            t,
            next_event != INT64_MAX ? vhdl_dig_time_to_double(next_event) : StepController::never,
            std::min(source_break, boundary));
        // A step too short to move the time (the error estimate can shrink
        // it step by step on rounding noise) would repeat this point for ever.
        if (!(t + h > t)) {
            result.failure = fmt::format(
                "time step too small at t={:.9g}s (step {:.3g}s): the step no longer "
                "moves the time; loosen reltol, vntol or abstol",
                t, h);
            result.end_time = t;
            return result;
        }
        const Method method = integrator_.method_for(options.method, step.restarting());
        integrator_.set_coefficients(method, h);
        time_ = t + h;
        step.predict(integrator_, sys_.x);
        const NewtonResult solved = newton_.solve(*this, newton);
        if (!solved.converged) {
            ++stats.failed_steps;
            const bool fatal = solved.failure == SolveFailure::OutOfMemory;
            if (!step.newton_failed() || fatal) {
                result.failure =
                    fatal ? fmt::format("stopped at t={:.9g}s: {}", t, solved.message)
                          : fmt::format("time step too small at t={:.9g}s (step {:.3g}s): {}", t,
                                        step.step(), solved.message);
                result.end_time = t;
                sys_.x = integrator_.point(0);
                return result;
            }
            continue;
        }
        // Crossings first: a unit may want a shorter step that ends on one.
        // Past a switch the error estimate measures the switching, not the
        // step: cut by it, the steps crept up on the crossing a few tenths at
        // a time (a chopper's IGBT: 4 to 6 rejections each), where the
        // crossing's own interpolation lands on it at once.
        if (step.reject_for_crossing(crossing_step(h, step.crossing_tolerance()), time_)) {
            ++stats.rejected_steps;
            continue;
        }
        const bool estimated = integrator_.estimates(method);
        // The noise only lowers the estimate, and costs a solve: it is
        // worked out only where the estimate without it could decide.
        double ratio = integrator_.error_ratio(sys_, method, h, time_, options, nullptr);
        if (estimated && ratio > step.ratio_beyond_deciding()) {
            newton_.rounding_noise(noise_);
            ratio = integrator_.error_ratio(sys_, method, h, time_, options, &noise_);
        }
        // Ringing: a shorter step would ring as well (it need only be longer
        // than the mode is fast); restart from the last point and damp.
        const bool rings = method == Method::Trapezoidal && integrator_.rings();
        if (rings && ratio > 1.0) {
            ++stats.rejected_steps;
            ++stats.damped;
            integrator_.restart(Integrator::Restart::Ringing);
            step.restart_here();
            continue;
        }
        // A unit that switched inside the step puts the switch between this
        // point and the step's end: the next steps halve that bracket.
        if (step.reject_for_error(ratio, ratio > 1.0 && trial_switched())) {
            ++stats.rejected_steps;
            continue;
        }
        t = step.accepted_end(time_);
        step.passed(t);
        const Accepted accepted = accept_step(t, s.tstart, observer);
        if (!accepted.failure.empty()) {
            result.failure = accepted.failure;
            result.end_time = t;
            return result;
        }
        // A stop request (a signal) or the step bound ends the run here, at a
        // point the observer already has.
        ++steps;
        if (t < tstop * (1.0 - 1e-12) &&
            (stop_requested() || (options.max_steps > 0 && steps >= options.max_steps))) {
            result.interrupted = true;
            result.end_time = t;
            if (stopping_failure()) {
                result.failure = stopping_failure_text();
            } else {
                result.failure = fmt::format(
                    "{} at t={:.9g}s after {} time steps",
                    stop_requested() ? "stopped on request" : "step limit reached", t, steps);
            }
            return result;
        }
        if (t >= boundary * (1.0 - 1e-12)) {
            const PeriodHook::Action action = period_hook_->boundary(t, sys_.x);
            if (action == PeriodHook::Action::Finish) break;
            if (action == PeriodHook::Action::Restart) {
                // The state was moved: integration starts again from it.
                integrator_.start(sys_.x, t);
                integrator_.restart(Integrator::Restart::Event);
                step.after_accept(true, true, ratio, estimated, false);
                continue;
            }
        }
        // A break, a changed condition or a source corner: the derivatives
        // jump, so integration restarts low-order with a small step. Signals
        // the equations read may have switched: restart too.
        const bool event = break_requested_ || condition_changed_ || accepted.signals_moved;
        const bool corner = step.at_source_break(t) && source_break <= boundary;
        const bool restart = event || corner || rings;
        if (event || corner) {
            if (break_requested_ || condition_changed_) ++stats.restarts;
            if (!step.restarted()) ++stats.events;
        } else if (rings) {
            ++stats.damped;
        }
        if (restart) {
            using Restart = Integrator::Restart;
            integrator_.restart(event   ? Restart::Event
                                : rings ? Restart::Ringing
                                        : Restart::Corner);
        }
        step.after_accept(restart, break_requested_ || accepted.signals_moved, ratio, estimated,
                          integrator_.estimates(integrator_.method_for(options.method, restart)));
    }
    result.completed = true;
    result.end_time = t;
    return result;
}

}  // namespace sc
