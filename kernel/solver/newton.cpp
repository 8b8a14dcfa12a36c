#include "solver/newton.h"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "solvercore.h"

namespace sc {

const char* failure_name(SolveFailure kind) {
    switch (kind) {
    case SolveFailure::None: return "none";
    case SolveFailure::SingularMatrix: return "singular matrix";
    case SolveFailure::SolveFailed: return "linear solve failed";
    case SolveFailure::NotFinite: return "not finite";
    case SolveFailure::NoConvergence: return "no convergence";
    case SolveFailure::OutOfMemory: return "out of memory";
    case SolveFailure::Events: return "events";
    case SolveFailure::Contradiction: return "contradiction";
    }
    return "?";
}

namespace {
// The time-domain line search: the first steps are always taken whole (most
// points converge in them, and a model whose Jacobian lags its residual, a
// transform's, needs its second step whole too); then at most this many
// halvings of a step before the full step is taken anyway, and the share of
// its length by which a shortened step must shrink the next one.
constexpr int plain_steps = 2;
constexpr int halvings_at_most = 5;
constexpr double shrink = 0.5;
// A residual within this many roundings of its row's terms cannot shrink.
constexpr double rounding_rows = 16.0;
}  // namespace

bool Newton::iterate(Assembly& assembly) {
    System& s = system_;
    assembly.assemble(eval_residual | eval_jacobian);
    scales_current_ = false;
    if (!s.matrix.factor(reuse_.prepare(s.matrix, s.values).data())) return false;
    const size_t n = s.size();
    for (size_t i = 0; i < n; ++i) s.dx[i] = -s.f[i];
    if (!solve_prepared(s.dx, s.f, -1.0)) return false;
    for (size_t i = 0; i < n; ++i) s.x[i] += s.dx[i];
    scales_current_ = false;
    ++stats_.newton_iterations;
    return true;
}

NewtonResult Newton::solve(Assembly& assembly, const NewtonSettings& settings) {
    // A model's failed allocation ends the analysis, not the program.
    try {
        return iterations(assembly, settings);
    } catch (const std::bad_alloc&) {
        NewtonResult result;
        result.failure = SolveFailure::OutOfMemory;
        result.message =
            fmt::format("out of memory while evaluating {}", assembly.abandon_assembly());
        return result;
    }
}

NewtonResult Newton::iterations(Assembly& assembly, const NewtonSettings& settings) {
    System& s = system_;
    NewtonResult result;
    s.gmin = settings.gmin;
    const size_t n = s.size();
    bool step_small = false;
    double previous_norm = HUGE_VAL;
    int halvings = 0;
    // Time domain: the point the last kept step started from, that step, the
    // size of it and the norm of the residual there, the share of it tried.
    const bool search = settings.time_domain;
    bool have_base = false, forced = false;
    double lambda = 1.0, base_size = HUGE_VAL, base_norm = HUGE_VAL;
    if (search) {
        x_base_.resize(s.x.size());
        dx_base_.resize(s.dx.size());
    }
    for (int it = 0; it <= settings.max_iterations; ++it) {
        assembly.assemble(eval_residual | eval_jacobian);
        scales_current_ = false;
        result.iterations = it;
        // Damping: a step that made the residual much worse is halved.
        // (Not in the time domain, where a switch changing branch raises the
        // residual legitimately: the line search below looks at the step.)
        if (!settings.time_domain) {
            double norm = 0.0;
            for (int r = 0; r < s.n_rows; ++r) norm = std::max(norm, std::fabs(s.f[size_t(r)]));
            if (it > 0 && norm > 10.0 * previous_norm && halvings < 10 &&
                std::isfinite(previous_norm)) {
                ++halvings;
                for (size_t i = 0; i < n; ++i) {
                    s.dx[i] *= 0.5;
                    s.x[i] -= s.dx[i];
                }
                step_small = false;
                continue;
            }
            halvings = 0;
            previous_norm = norm;
        }
        // In the time domain, a point whose residual is down to the rounding
        // of its rows' terms solves its equations: no factorization or solve
        // can move it closer. A linear circuit gets there after one step
        // (its second load confirms it); the step that load would lead to
        // is rounding, and an LC tank took two solves a point for it. (The
        // predicted point of the first iteration still takes its step.)
        const bool at_rounding = search && residual_at_rounding();
        if (at_rounding && it > 0) {
            result.converged = true;
            return result;
        }
        if (!s.matrix.factor(reuse_.prepare(s.matrix, s.values).data())) {
            switch (s.matrix.failure()) {
            case KluFailure::Singular:
                result.failure = SolveFailure::SingularMatrix;
                result.column = s.matrix.singular_column();
                result.message = fmt::format(
                    "singular matrix at {} (a floating node or a loop of voltage sources?)",
                    s.unknown_name(result.column));
                break;
            case KluFailure::OutOfMemory:
                result.failure = SolveFailure::OutOfMemory;
                result.message = s.matrix.failure_message();
                break;
            default:
                result.failure = SolveFailure::SolveFailed;
                result.message = s.matrix.failure_message();
                break;
            }
            return result;
        }
        for (size_t i = 0; i < n; ++i) s.dx[i] = -s.f[i];
        if (!solve_prepared(s.dx, s.f, -1.0)) {
            result.failure = SolveFailure::SolveFailed;
            result.message = "linear solve failed";
            return result;
        }
        ++stats_.newton_iterations;
        step_small = true;
        double size = 0.0;  // the step over each unknown's tolerance, squared and summed
        for (size_t i = 0; i < n; ++i) {
            const double d = s.dx[i];
            const double tol =
                settings.reltol * std::max(std::fabs(s.x[i]), std::fabs(s.x[i] + d)) +
                s.step_tolerance[i];
            size += (d / tol) * (d / tol);
            if (!(std::fabs(d) <= tol)) {
                step_small = false;
                if (!std::isfinite(d)) {
                    result.failure = SolveFailure::NotFinite;
                    result.column = int(i);
                    const std::string source = assembly.non_finite_source();
                    result.message =
                        fmt::format("the solution is not finite at {}{}{}", s.unknowns[i]->name(),
                                    source.empty() ? "" : ": ", source);
                    return result;
                }
            }
        }
        // Over a short step a capacitor's current or the star of three
        // inductors carries more rounding than a tight tolerance allows, and
        // rows whose inputs have no derivative (the transforms') hide it from
        // the residual test: a step no larger than that rounding is final.
        if (search && !step_small && it >= plain_steps && step_within_rounding(settings.reltol)) {
            step_small = true;
        }
        if (search) {
            // Line search on the size of the next Newton step. The switch
            // laws change their rows' form between segments (a resistor row
            // in volts, a diode law in amperes), so residuals cannot be
            // compared across a knee, but the step each point's own
            // equations ask for can. A full step is kept when the step it
            // leads to is smaller, or when it halved the residual (a limited
            // exponential approached from above moves one thermal voltage a
            // step, its residual by e); a shortened one only when it shrank
            // the step by its share. Full steps that alternate between the
            // segments of a knee are cut back until one lands close enough
            // beyond it; a law that jumps (a gate crossing its threshold)
            // gains nothing from shorter steps, and after a few halvings the
            // full step is taken.
            size = std::sqrt(size / double(std::max<size_t>(n, 1)));
            double norm = 0.0;
            for (int r = 0; r < s.n_rows; ++r) norm += s.f[size_t(r)] * s.f[size_t(r)];
            norm = std::sqrt(norm);
            const double wanted = lambda < 1.0 ? (1.0 - shrink * lambda) * base_size : base_size;
            if (have_base && !forced && it > plain_steps &&
                !(size < wanted || size <= 1.0 || norm < 0.5 * base_norm)) {
                ++stats_.line_search_steps;
                if (lambda > std::ldexp(1.0, -halvings_at_most)) {
                    lambda *= 0.5;
                } else {
                    lambda = 1.0;
                    forced = true;
                }
                for (size_t i = 0; i < n; ++i) s.x[i] = x_base_[i] + lambda * dx_base_[i];
                --it;  // the same iteration with a shorter step
                continue;
            }
            have_base = true;
            forced = false;
            lambda = 1.0;
            base_size = size;
            base_norm = norm;
            std::copy(s.x.begin(), s.x.end(), x_base_.begin());
            std::copy(s.dx.begin(), s.dx.end(), dx_base_.begin());
        }
        // Converged: the step is small, and so was the residual where it
        // began, relative to the size of each row's terms; the point the
        // step reaches then needs no further load. In the time domain also
        // when every residual is down to the rounding of its row's terms: a
        // node held only by small conductances (the star of three inductors
        // over a short step) then still moves by more than a tight vntol
        // from one iteration to the next, but no step can make it settle.
        const bool converged =
            (step_small && residual_small(settings.reltol, settings.restol)) || at_rounding;
        for (size_t i = 0; i < n; ++i) s.x[i] += s.dx[i];
        scales_current_ = false;
        if (converged) {
            result.converged = true;
            return result;
        }
    }
    result.failure = SolveFailure::NoConvergence;
    result.message = fmt::format("no convergence after {} iterations; largest changes: {}",
                                 settings.max_iterations, worst_unknowns());
    return result;
}

void Newton::rounding_noise(std::vector<double>& noise) {
    row_scales();
    System& s = system_;
    noise.assign(s.dx.size(), 0.0);
    const double eps = std::numeric_limits<double>::epsilon();
    rounding_rhs_.resize(scale_.size());
    for (size_t r = 0; r < scale_.size(); ++r) rounding_rhs_[r] = eps * scale_[r];
    std::copy(rounding_rhs_.begin(), rounding_rhs_.end(), noise.begin());
    if (!solve_prepared(noise, rounding_rhs_, 1.0)) {
        std::fill(noise.begin(), noise.end(), 0.0);
        return;
    }
    for (double& v : noise) v = std::isfinite(v) ? std::fabs(v) : 0.0;
}

bool Newton::solve_prepared(std::vector<double>& b, const std::vector<double>& rhs, double sign) {
    System& s = system_;
    reuse_.forward(s.values, b);
    if (!s.matrix.solve(b.data())) return false;
    reuse_.complete(s.values, rhs, sign, b);
    return true;
}

void Newton::row_scales() {
    if (scales_current_) return;
    scales_current_ = true;
    const System& s = system_;
    const size_t n = s.size();
    scale_.assign(size_t(s.n_rows), 0.0);
    const auto& starts = s.matrix.column_starts();
    const auto& rows = s.matrix.row_indices();
    for (size_t c = 0; c < n; ++c) {
        const double xc = std::fabs(s.x[c]);
        for (int k = starts[c]; k < starts[c + 1]; ++k) {
            scale_[size_t(rows[size_t(k)])] += std::fabs(s.values[size_t(k)]) * xc;
        }
    }
}

bool Newton::step_within_rounding(double reltol) {
    System& s = system_;
    rounding_noise(noise_);
    for (size_t i = 0; i < s.size(); ++i) {
        const double tol = reltol * std::max(std::fabs(s.x[i]), std::fabs(s.x[i] + s.dx[i])) +
                           s.step_tolerance[i] + rounding_rows * noise_[i];
        if (!(std::fabs(s.dx[i]) <= tol)) return false;
    }
    return true;
}

bool Newton::residual_small(double reltol, double restol) {
    row_scales();
    const System& s = system_;
    for (int r = 0; r < s.n_rows; ++r) {
        if (!(std::fabs(s.f[size_t(r)]) <= reltol * scale_[size_t(r)] + restol)) return false;
    }
    return true;
}

bool Newton::residual_at_rounding() {
    row_scales();
    const System& s = system_;
    const double bound = rounding_rows * std::numeric_limits<double>::epsilon();
    for (int r = 0; r < s.n_rows; ++r) {
        if (!(std::fabs(s.f[size_t(r)]) <= bound * scale_[size_t(r)])) return false;
    }
    return true;
}

std::string Newton::worst_unknowns() const {
    std::vector<std::pair<double, const Node*>> worst;
    for (auto* u : system_.unknowns) {
        const double d = std::fabs(system_.dx[size_t(u->index)]);
        if (d > 0.0 || std::isnan(d)) worst.emplace_back(std::isnan(d) ? HUGE_VAL : d, u);
    }
    std::sort(worst.begin(), worst.end(), [](auto& a, auto& b) { return a.first > b.first; });
    std::string out;
    for (size_t i = 0; i < worst.size() && i < 3; ++i) {
        out += fmt::format("{}{} (change {:.3g})", i ? ", " : "", worst[i].second->name(),
                           worst[i].first);
    }
    return out.empty() ? "none" : out;
}

}  // namespace sc
