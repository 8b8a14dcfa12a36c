/*
 * Solves for the operating point by trying plain Newton, then gmin stepping, then source stepping,
 * and stops at the first that converges. All attempts work on the shared system_.x, which is both
 * guess and answer, so solve() copies it first and hands that copy to the fallbacks. Running out
 * of memory ends the sequence at once.
 */
#include "analysis/operating_point.h"

#include <algorithm>

namespace sc {

bool OperatingPoint::newton(double gmin, OpResult& result) {
    NewtonSettings settings = settings_;
    settings.gmin = gmin;
    const NewtonResult r = newton_.solve(assembly_, settings);
    // Overwritten by each solve, so the count is that of the last solve, not a total.
    result.iterations = r.iterations;
    result.kind = r.failure;
    if (!r.converged) result.failure = r.message;
    return r.converged;
}

bool OperatingPoint::plain_newton(OpResult& result) { return newton(settings_.gmin, result); }

bool OperatingPoint::singular_without_gmin(const std::vector<double>& start) {
    system_.x = start;
    OpResult probe;
    // Any failure at this gmin counts, whatever its kind; the probe keeps the outcome out of the
    // caller's result.
    return !newton(1e-9, probe);
}

// A conductance to ground on every terminal, reduced a decade at a time.
bool OperatingPoint::gmin_stepping(const std::vector<double>& start, OpResult& result) {
    system_.x = start;
    // Each solve starts from the x the previous decade left, so the order from large to small
    // matters.
    for (double g = 1e-3; g >= 1e-13; g /= 10.0) {
        if (!newton(g, result)) return false;
    }
    return newton(settings_.gmin, result);
}

// Every independent source ramped from zero, the step growing while Newton
// follows and shrinking where it does not.
bool OperatingPoint::source_stepping(const std::vector<double>& start, OpResult& result) {
    system_.x = start;
    std::fill(system_.x.begin(), system_.x.end(), 0.0);
    double lambda = 0.0, step = 0.1;
    std::vector<double> good = system_.x;
    while (lambda < 1.0 && step > 1e-5) {
        const double next = std::min(1.0, lambda + step);
        system_.source_factor = next;
        if (newton(settings_.gmin, result)) {
            lambda = next;
            good = system_.x;
            // From 0.1 the factor goes to 0.25, then 0.475; if 0.475 fails, the step drops from
            // 0.225 to 0.05625 and 0.30625 is tried from the solution at 0.25.
            step *= 1.5;
        } else if (result.kind == SolveFailure::OutOfMemory) {
            break;
        } else {
            system_.x = good;
            step *= 0.25;
        }
    }
    system_.source_factor = 1.0;
    return lambda >= 1.0;
}

OpResult OperatingPoint::solve() {
    OpResult result;
    const std::vector<double> start = system_.x;
    system_.source_factor = 1.0;
    auto done = [&](bool converged, const char* strategy) {
        result.converged = converged;
        if (converged) {
            result.strategy = strategy;
            result.kind = SolveFailure::None;
        }
        system_.gmin = 0.0;
        return result;
    };
    if (plain_newton(result)) return done(true, "newton");
    // Saved because the fallbacks overwrite result, while a final failure reports what stopped
    // plain Newton.
    const SolveFailure plain_kind = result.kind;
    const std::string plain_failure = result.failure;
    auto failed = [&]() {
        result.failure = plain_failure;
        result.kind = plain_kind;
        return done(false, "");
    };
    switch (plain_kind) {
    case SolveFailure::OutOfMemory: return done(false, "");  // nothing else would fare better
    case SolveFailure::SingularMatrix:
        if (singular_without_gmin(start)) return failed();
        break;
    default: break;
    }
    if (gmin_stepping(start, result)) return done(true, "gmin stepping");
    if (result.kind == SolveFailure::OutOfMemory) return done(false, "");
    if (source_stepping(start, result)) return done(true, "source stepping");
    if (result.kind == SolveFailure::OutOfMemory) return done(false, "");
    return failed();
}

}  // namespace sc
