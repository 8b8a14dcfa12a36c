#include "output/measure.h"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>

namespace sc::output {

namespace {

using Kind = netlist::Measurement::Kind;
using Edge = netlist::Measurement::Edge;

// The straight line between points i-1 and i, at time x.
double between(const std::vector<double>& t, const std::vector<double>& y, size_t i, double x) {
    const double h = t[i] - t[i - 1];
    if (!(h > 0)) return y[i];
    return y[i - 1] + (x - t[i - 1]) / h * (y[i] - y[i - 1]);
}

// At a time with two points (a step at a break) the later one counts.
double value_at(const std::vector<double>& t, const std::vector<double>& y, double x) {
    const size_t i = size_t(std::upper_bound(t.begin(), t.end(), x) - t.begin());
    if (i == 0) return y.front();
    if (i == t.size()) return y.back();
    return between(t, y, i, x);
}

std::string range(double a, double b) { return fmt::format("[{:g}, {:g}] s", a, b); }

}  // namespace

std::optional<double> measure(const Measurement& m, const std::vector<double>& t,
                              const std::vector<double>& y, std::string& why) {
    if (t.empty() || t.size() != y.size()) {
        why = "the run has no points";
        return std::nullopt;
    }
    const double first = t.front(), last = t.back();
    // Times written in the netlist may miss the computed ends by a rounding.
    const double slack = 1e-9 * std::max(last - first, std::fabs(last));
    auto inside = [&](double& x) {
        if (x < first - slack || x > last + slack) return false;
        x = std::clamp(x, first, last);
        return true;
    };

    if (m.kind == Kind::Find) {
        double at = m.at;
        if (!inside(at)) {
            why = fmt::format("at={:g} s is outside the run {}", m.at, range(first, last));
            return std::nullopt;
        }
        return value_at(t, y, at);
    }

    if (m.kind == Kind::When) {
        const double v = m.threshold;
        size_t i = 1;
        double prev_t = first, prev_s = y.front() - v;
        if (m.delay > first) {
            i = size_t(std::upper_bound(t.begin(), t.end(), m.delay) - t.begin());
            if (i == t.size()) {
                why = fmt::format("td={:g} s is past the end of the run ({:g} s)", m.delay, last);
                return std::nullopt;
            }
            prev_t = m.delay;
            prev_s = between(t, y, i, m.delay) - v;
        }
        int found = 0;
        std::optional<double> latest;
        for (; i < t.size(); ++i) {
            const double s = y[i] - v;
            const bool rise = prev_s < 0 && s >= 0;
            const bool fall = prev_s > 0 && s <= 0;
            if ((rise && m.edge != Edge::Fall) || (fall && m.edge != Edge::Rise)) {
                const double crossing = prev_t + (0 - prev_s) / (s - prev_s) * (t[i] - prev_t);
                ++found;
                if (m.count == found) return crossing;
                latest = crossing;
            }
            prev_t = t[i];
            prev_s = s;
        }
        if (m.count < 0 && latest) return latest;
        const char* what = m.edge == Edge::Rise   ? "rises through"
                           : m.edge == Edge::Fall ? "falls through"
                                                  : "crosses";
        if (found == 0) {
            why = fmt::format("never {} {:g}", what, v);
        } else {
            why = fmt::format("{} {:g} only {} time{}", what, v, found, found == 1 ? "" : "s");
        }
        return std::nullopt;
    }

    double a = m.from.value_or(first), b = m.to.value_or(last);
    if (!inside(a) || !inside(b) || b < a) {
        why = fmt::format("the window {} is not inside the run {}",
                          range(m.from.value_or(first), m.to.value_or(last)), range(first, last));
        return std::nullopt;
    }
    if (m.kind == Kind::Avg || m.kind == Kind::Rms) {
        if (!(b > a)) {
            why = "the window has no length";
            return std::nullopt;
        }
        double sum = 0.0;
        for (size_t i = 1; i < t.size(); ++i) {
            const double lo = std::max(t[i - 1], a), hi = std::min(t[i], b);
            if (!(hi > lo)) continue;
            const double ya = between(t, y, i, lo), yb = between(t, y, i, hi);
            // The square of a straight line integrates exactly to this.
            sum += m.kind == Kind::Avg ? (hi - lo) * (ya + yb) / 2
                                       : (hi - lo) * (ya * ya + ya * yb + yb * yb) / 3;
        }
        const double mean = sum / (b - a);
        return m.kind == Kind::Avg ? mean : std::sqrt(std::max(mean, 0.0));
    }
    // min and max: the ends of the window and every point inside it.
    const bool want_max = m.kind == Kind::Max;
    double best = value_at(t, y, a);
    auto take = [&](double v) { best = want_max ? std::max(best, v) : std::min(best, v); };
    take(value_at(t, y, b));
    for (size_t i = 0; i < t.size(); ++i)
        if (t[i] >= a && t[i] <= b) take(y[i]);
    return best;
}

}  // namespace sc::output
