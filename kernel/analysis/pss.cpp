// Periodic steady state by extrapolation of the period map: the transient
// runs on, period after period; at each boundary the storage state (every
// differentiated unknown) is kept with the state the period started from,
// and from the second period on the run goes on from the combination of the
// last few periods' ends whose changes cancel best (Anderson's mixing, a
// secant method on the period map). The event side runs on untouched: with
// periodic sources and modulators it repeats.
#include "analysis/pss.h"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>

#include "simulator.h"

namespace sc {

bool combine_periods(const std::vector<std::vector<double>>& starts,
                     const std::vector<std::vector<double>>& ends,
                     const std::vector<double>& tolerance, std::vector<double>& limit) {
    if (starts.size() < 2 || ends.size() != starts.size()) return false;
    const size_t n = starts.size();
    const size_t m = tolerance.size();
    // The weighted changes' Gram matrix.
    std::vector<std::vector<double>> d(n, std::vector<double>(m));
    for (size_t j = 0; j < n; ++j)
        for (size_t i = 0; i < m; ++i) d[j][i] = (ends[j][i] - starts[j][i]) / tolerance[i];
    std::vector<std::vector<double>> g(n, std::vector<double>(n + 1, 1.0));
    double trace = 0.0;
    for (size_t a = 0; a < n; ++a) {
        for (size_t b = 0; b < n; ++b) {
            double s = 0.0;
            for (size_t i = 0; i < m; ++i) s += d[a][i] * d[b][i];
            g[a][b] = s;
        }
        trace += g[a][a];
    }
    if (!(trace > 0.0) || !std::isfinite(trace)) return false;
    // Changes that repeat one another (fewer modes than periods) leave the
    // matrix singular, and the transient's noise from period to period
    // nearly so: a little on the diagonal picks the smallest combination
    // among the near-equal ones rather than one that amplifies the noise.
    for (size_t a = 0; a < n; ++a) g[a][a] += 1e-13 * trace;
    // G y = 1 by elimination with partial pivoting; gamma = y / sum y.
    for (size_t c = 0; c < n; ++c) {
        size_t p = c;
        for (size_t r = c + 1; r < n; ++r)
            if (std::fabs(g[r][c]) > std::fabs(g[p][c])) p = r;
        std::swap(g[c], g[p]);
        if (g[c][c] == 0.0) return false;
        for (size_t r = c + 1; r < n; ++r) {
            const double f = g[r][c] / g[c][c];
            for (size_t k = c; k <= n; ++k) g[r][k] -= f * g[c][k];
        }
    }
    std::vector<double> y(n);
    for (size_t c = n; c-- > 0;) {
        double s = g[c][n];
        for (size_t k = c + 1; k < n; ++k) s -= g[c][k] * y[k];
        y[c] = s / g[c][c];
    }
    double sum = 0.0;
    for (double v : y) sum += v;
    if (!std::isfinite(sum) || std::fabs(sum) < 1e-300) return false;
    // The same combination of the ends: each is one period on from its
    // start, so the limit is as exact and a period closer.
    limit.assign(m, 0.0);
    for (size_t j = 0; j < n; ++j)
        for (size_t i = 0; i < m; ++i) limit[i] += y[j] / sum * ends[j][i];
    for (double v : limit)
        if (!std::isfinite(v)) return false;
    return true;
}

namespace {

class PeriodMap final : public PeriodHook, public TranObserver {
public:
    PeriodMap(const Simulator& sim, const PssSettings& s, TranObserver* out, PssResult& result)
        : sim_(sim), out_(out), result_(result), period_(1.0 / s.frequency) {
        first_ = std::ceil(s.tstab / period_ * (1.0 - 1e-12)) * period_;
        limit_ = s.periods > 0 ? s.periods : PssSettings::default_periods;
        reltol_ = s.reltol > 0.0 ? s.reltol : PssSettings::default_reltol;
    }

    double end() const { return first_ + limit_ * period_; }

    double next_boundary(double t) const override {
        const double k = std::floor((t - first_) / period_ * (1.0 + 1e-12) + 1e-9) + 1.0;
        return first_ + std::max(k, 0.0) * period_;
    }

    Action boundary(double t, std::vector<double>& x) override {
        if (t < first_ * (1.0 - 1e-12) - 1e-300) return Action::Continue;
        const int k = int(std::lround((t - first_) / period_));
        result_.periods = k;
        // The storage state: the unknowns whose derivatives the circuit reads.
        std::vector<size_t> states;
        const auto& unknowns = sim_.unknowns();
        for (size_t i = 0; i < unknowns.size() && i < x.size(); ++i)
            if (unknowns[i]->differentiated) states.push_back(i);
        if (states != index_) {
            index_ = states;
            start_.clear();
            starts_.clear();
            ends_.clear();
            peak_.assign(x.size(), 0.0);
            for (size_t i : index_) peak_[i] = std::fabs(x[i]);
        }
        std::vector<double> u(index_.size());
        for (size_t j = 0; j < index_.size(); ++j) u[j] = x[index_[j]];
        std::vector<double> tol(index_.size());
        for (size_t j = 0; j < index_.size(); ++j) {
            const Node* n = unknowns[index_[j]];
            const double absolute =
                n->kind == NodeKind::Terminal ? sim_.options.vntol : sim_.options.abstol;
            tol[j] = reltol_ * peak_[index_[j]] + absolute;
        }
        const bool changed = !start_.empty();
        const double residual = changed ? change(start_, u, tol) : 0.0;

        if (recording_) {
            // The written period repeats the one that settled to within the
            // transient's own noise from period to period (its steps fall
            // differently each time): a few tolerances at most. Far more
            // means the settling was chance.
            result_.residual = residual;
            result_.converged = settled_ && residual <= noise_allowance;
            return Action::Finish;
        }
        if (changed) {
            starts_.push_back(start_);
            ends_.push_back(u);
            if (starts_.size() > depth) {
                starts_.erase(starts_.begin());
                ends_.erase(ends_.begin());
            }
        }
        for (size_t i : index_) peak_[i] = std::fabs(x[i]);
        settled_ = changed && residual <= 1.0;
        // Past a combination that no longer gained tenfold, a change within
        // a few tolerances is the transient's own noise.
        if (result_.iterations > 0 && changed && residual > 0.1 * last_change_ &&
            residual <= noise_floor)
            settled_ = true;
        const double before = last_change_;
        last_change_ = residual;
        start_ = u;
        if (settled_ || k + 1 >= limit_) {
            // The next period is the settled one: it goes to the output, on
            // a time axis that starts at the boundary.
            recording_ = true;
            result_.start = t;
            if (out_) out_->point(0.0);
            return Action::Continue;
        }
        if (!result_.fell_back.empty()) return Action::Continue;
        if (result_.iterations > 0 && residual >= before && ++worse_ >= worse_at_most) {
            result_.fell_back = fmt::format(
                "the extrapolation of the period map did not converge ({} extrapolations, "
                "change over a period {:.3g} times its tolerance): going on with plain "
                "periods",
                result_.iterations, residual);
            return Action::Continue;
        }
        std::vector<double> limit;
        if (starts_.size() < 2) return Action::Continue;
        if (!combine_periods(starts_, ends_, tol, limit)) {
            starts_.erase(starts_.begin());
            ends_.erase(ends_.begin());
            return Action::Continue;
        }
        ++result_.iterations;
        for (size_t j = 0; j < index_.size(); ++j) x[index_[j]] = limit[j];
        start_ = limit;
        return Action::Restart;
    }

    void point(double time) override {
        const auto& x = sim_.solution();
        for (size_t i : index_)
            if (i < x.size()) peak_[i] = std::max(peak_[i], std::fabs(x[i]));
        if (recording_ && out_) out_->point(local(time));
    }
    void signals_changed(double time) override {
        if (recording_ && out_) out_->signals_changed(local(time));
    }

private:
    // The time in the settled period; its end is the period exactly, as a
    // .four over the last period expects.
    double local(double time) const {
        const double t = time - result_.start;
        return std::fabs(t - period_) <= 1e-9 * period_ ? period_ : t;
    }
    // The largest change of a state from a to b in its tolerance; the
    // state that made it is kept for the report.
    double change(const std::vector<double>& a, const std::vector<double>& b,
                  const std::vector<double>& tol) {
        double worst = 0.0;
        for (size_t j = 0; j < a.size(); ++j) {
            const double r = std::fabs(b[j] - a[j]) / tol[j];
            if (r > worst) {
                worst = r;
                result_.worst = sim_.unknowns()[index_[j]]->name();
            }
        }
        return worst;
    }

    // The periods combined: as many as the slow modes they remove (a DC
    // link, an output filter's pair) and the rest of the jump's, plus one.
    static constexpr size_t depth = 4;
    // Periods whose change grew after a combination before giving up.
    static constexpr int worse_at_most = 3;
    static constexpr double noise_floor = 3.0, noise_allowance = 10.0;
    const Simulator& sim_;
    TranObserver* out_;
    PssResult& result_;
    double period_, first_ = 0.0, reltol_;
    int limit_;
    std::vector<size_t> index_;
    std::vector<double> peak_;                        // of each unknown over the present period
    std::vector<double> start_;                       // the state the present period started from
    std::vector<std::vector<double>> starts_, ends_;  // the last periods' start and end states
    bool recording_ = false;
    bool settled_ = false;  // the period before the written one changed by its tolerance at most
    int worse_ = 0;
    double last_change_ = 0.0;  // over the period before
};

}  // namespace

std::string pss_figures(const PssResult& r) {
    return fmt::format(
        "{} periods after tstab, {} extrapolations, change over the settled period {:.3g} times "
        "its tolerance",
        r.periods, r.iterations, r.residual);
}

std::string pss_unsettled(const PssResult& r, const std::string& period) {
    return fmt::format(
        "the circuit did not settle to a period of {}: {} (at {}): it is not periodic at that "
        "frequency, or give more periods= or a longer tstab=",
        period, pss_figures(r), r.worst);
}

PssResult Simulator::run_pss(const PssSettings& s, TranResult& tran, TranObserver* observer) {
    PssResult result;
    PeriodMap map(*this, s, observer, result);
    TranSettings ts;
    ts.tstop = map.end();
    ts.tstep = s.print_step();
    period_hook_ = &map;
    tran = transient(ts, &map);
    period_hook_ = nullptr;
    if (!tran.completed && !tran.interrupted)
        report_returned(DiagnosticKind::Convergence, tran.failure);
    return result;
}

}  // namespace sc
