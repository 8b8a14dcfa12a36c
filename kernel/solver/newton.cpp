#include "solver/newton.h"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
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
constexpr int damping_after = 10;
}

bool Newton::iterate(Assembly& assembly) {
    System& s = system_;
    assembly.assemble(eval_residual | eval_jacobian);
    if (!s.matrix.factor(s.values.data())) return false;
    const size_t n = s.size();
    for (size_t i = 0; i < n; ++i) s.dx[i] = -s.f[i];
    if (!s.matrix.solve(s.dx.data())) return false;
    for (size_t i = 0; i < n; ++i) s.x[i] += s.dx[i];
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
    for (int it = 0; it <= settings.max_iterations; ++it) {
        assembly.assemble(eval_residual | eval_jacobian);
        result.iterations = it;
        // Damping: a step that made the residual much worse is halved.
        // (Not in the time domain: a switch changing branch raises the
        // residual legitimately, and halving would only stall it.)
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
        if (!s.matrix.factor(s.values.data())) {
            switch (s.matrix.failure()) {
            case KluFailure::Singular:
                result.failure = SolveFailure::SingularMatrix;
                result.column = s.matrix.singular_column();
                result.message = fmt::format("singular matrix at {} (a floating node or a loop of voltage sources?)",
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
        if (!s.matrix.solve(s.dx.data())) {
            result.failure = SolveFailure::SolveFailed;
            result.message = "linear solve failed";
            return result;
        }
        ++stats_.newton_iterations;
        step_small = true;
        for (size_t i = 0; i < n; ++i) {
            const double d = s.dx[i];
            const double tol =
                settings.reltol * std::max(std::fabs(s.x[i]), std::fabs(s.x[i] + d)) +
                s.step_tolerance[i];
            if (!(std::fabs(d) <= tol)) {
                step_small = false;
                if (!std::isfinite(d)) {
                    result.failure = SolveFailure::NotFinite;
                    result.column = int(i);
                    result.message =
                        fmt::format("the solution is not finite at {}", s.unknowns[i]->name);
                    return result;
                }
            }
        }
        // Converged: the step is small, and so was the residual where it
        // began, relative to the size of each row's terms; the point the
        // step reaches then needs no further load.
        const bool converged = step_small && residual_small(settings.reltol, settings.restol);
        // A piecewise-linear switch at its knee can send full Newton steps
        // back and forth between its two segments for ever: after a few
        // rounds in the time domain, take half steps, which close in on
        // the knee until the full step is small.
        const double damping =
            settings.time_domain && !converged && it >= damping_after ? 0.5 : 1.0;
        for (size_t i = 0; i < n; ++i) s.x[i] += damping * s.dx[i];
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

bool Newton::residual_small(double reltol, double restol) {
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
    for (int r = 0; r < s.n_rows; ++r) {
        if (!(std::fabs(s.f[size_t(r)]) <= reltol * scale_[size_t(r)] + restol)) return false;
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
        out += fmt::format("{}{} (change {:.3g})", i ? ", " : "", worst[i].second->name,
                           worst[i].first);
    }
    return out.empty() ? "none" : out;
}

}  // namespace sc
