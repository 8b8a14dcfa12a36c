/*
 * Computes the measurements of a netlist from traces held as points, taken as straight lines
 * between them. measure() handles one measurement: a crossing, a value or slope at a time, or an
 * integral or extreme over a window; without a result it returns nullopt and puts the reason in
 * why. MeasurementSet first turns the plan into numbers and gathers the distinct traces in items_.
 * compute() then expects the traces in that order and makes two passes, the measurements on traces
 * first and the expressions over them second.
 */
#include "output/measure.h"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>

#include "netlist/expression.h"

namespace sc::output {

namespace {

using Kind = netlist::Measurement::Kind;
using Edge = netlist::Measurement::Edge;

// The straight line between points i-1 and i, at time x.
double between(const std::vector<double>& t, const std::vector<double>& y, size_t i, double x) {
    const double h = t[i] - t[i - 1];
    // Two points at one time have no line between them; the later value is taken and the division
    // by zero avoided.
    if (!(h > 0)) return y[i];
    return y[i - 1] + (x - t[i - 1]) / h * (y[i] - y[i - 1]);
}

// At a time with two points (a step at a break) the later one counts.
double value_at(const std::vector<double>& t, const std::vector<double>& y, double x) {
    // upper_bound finds the first point after x, so with times 0, 1, 1, 2 and x = 1 it gives i =
    // 3, and the line starts from the later point at 1. Outside the points the nearest end value
    // holds.
    const size_t i = size_t(std::upper_bound(t.begin(), t.end(), x) - t.begin());
    if (i == 0) return y.front();
    if (i == t.size()) return y.back();
    return between(t, y, i, x);
}

// The slope at x of the parabola through the segment around x and its
// nearer neighbour on the same side of any break: second order in the step,
// where the slope of the segment alone is first order away from its middle.
double slope_at(const std::vector<double>& t, const std::vector<double>& y, double x) {
    const size_t n = t.size();
    if (n < 2) return 0.0;
    size_t i = size_t(std::upper_bound(t.begin(), t.end(), x) - t.begin());
    // Keeps both i - 1 and i valid: x at the last time would otherwise give i = n.
    i = std::clamp<size_t>(i, 1, n - 1);
    while (i + 1 < n && !(t[i] > t[i - 1])) ++i;  // a break: the later side
    const double h = t[i] - t[i - 1];
    // Only a break at the very end of the trace still has no length here.
    if (!(h > 0)) return 0.0;
    // Across a break the neighbour has the same time as the segment's end, so the strict
    // comparisons leave it out. They also make the three times differ, and no divisor of the
    // parabola is zero.
    const bool left = i >= 2 && t[i - 2] < t[i - 1];
    const bool right = i + 1 < n && t[i + 1] > t[i];
    size_t j;  // the third point
    if (left && right) {
        // With times 0, 1, 2, 3, x = 1.2 lies nearer to 1 and takes the point at 0 as third; x =
        // 1.8 takes the point at 3.
        j = x - t[i - 1] < t[i] - x ? i - 2 : i + 1;
    } else if (left || right) {
        j = left ? i - 2 : i + 1;
    } else {
        return (y[i] - y[i - 1]) / h;
    }
    const double x0 = t[i - 1], x1 = t[i], x2 = t[j];
    const double y0 = y[i - 1], y1 = y[i], y2 = y[j];
    // The derivative of the Lagrange parabola through the three points.
    return y0 * ((x - x1) + (x - x2)) / ((x0 - x1) * (x0 - x2)) +
           y1 * ((x - x0) + (x - x2)) / ((x1 - x0) * (x1 - x2)) +
           y2 * ((x - x0) + (x - x1)) / ((x2 - x0) * (x2 - x1));
}

std::string range(double a, double b) { return fmt::format("[{:g}, {:g}] s", a, b); }

// The time of the crossing `c` of trace y, or nullopt with why.
std::optional<double> crossing(const Crossing& c, const std::vector<double>& t,
                               const std::vector<double>& y, std::string& why) {
    const double first = t.front(), last = t.back();
    // A fixed time comes before everything else: threshold, edge, delay and count are not looked
    // at.
    if (c.at) return *c.at;
    const double v = c.threshold;
    size_t i = 1;
    // prev_s is the trace less the threshold at prev_t, so a crossing is a change of its sign.
    double prev_t = first, prev_s = y.front() - v;
    if (c.delay > first) {
        // The delay lies after the first point, so i is at least 1 and between() has its left
        // point.
        i = size_t(std::upper_bound(t.begin(), t.end(), c.delay) - t.begin());
        if (i == t.size()) {
            why = fmt::format("td={:g} s is past the end of the run ({:g} s)", c.delay, last);
            return std::nullopt;
        }
        // The search starts from the interpolated point at the delay, so a crossing earlier in the
        // same segment does not count.
        prev_t = c.delay;
        prev_s = between(t, y, i, c.delay) - v;
    }
    int found = 0;
    std::optional<double> latest;
    for (; i < t.size(); ++i) {
        const double s = y[i] - v;
        // Strict before and inclusive after: -1, 0, 1 is one rise, counted on reaching 0 and not
        // again on leaving it. A trace that starts on the threshold has not crossed it by leaving.
        const bool rise = prev_s < 0 && s >= 0;
        const bool fall = prev_s > 0 && s <= 0;
        if ((rise && c.edge != Edge::Fall) || (fall && c.edge != Edge::Rise)) {
            // From -1 at time 1 to 3 at time 2 the crossing is at 1 + 1/4 = 1.25. The divisor is
            // not zero, as s and prev_s differ in sign or only s is zero.
            const double at = prev_t + (0 - prev_s) / (s - prev_s) * (t[i] - prev_t);
            ++found;
            // A negative count never equals found, so the loop runs to the end and the latest
            // crossing is returned after it.
            if (c.count == found) return at;
            latest = at;
        }
        prev_t = t[i];
        prev_s = s;
    }
    if (c.count < 0 && latest) return latest;
    const char* what = c.edge == Edge::Rise   ? "rises through"
                       : c.edge == Edge::Fall ? "falls through"
                                              : "crosses";
    if (found == 0) {
        why = fmt::format("never {} {:g}", what, v);
    } else {
        why = fmt::format("{} {:g} only {} time{}", what, v, found, found == 1 ? "" : "s");
    }
    return std::nullopt;
}

}  // namespace

std::optional<double> measure(const Measurement& m, const std::vector<double>& t,
                              const Traces& traces, std::string& why) {
    const std::vector<double>& y = *traces.item;
    // Without a trace of their own, the conditions are looked for on the measured one.
    const std::vector<double>& when_y = traces.when ? *traces.when : y;
    const std::vector<double>& targ_y = traces.targ ? *traces.targ : y;
    // The traces share one time axis; equal lengths are what allows one index to serve them all
    // below.
    if (t.empty() || t.size() != y.size() || t.size() != when_y.size() ||
        t.size() != targ_y.size()) {
        why = "the run has no points";
        return std::nullopt;
    }
    const double first = t.front(), last = t.back();
    // Times written in the netlist may miss the computed ends by a rounding.
    const double slack = 1e-9 * std::max(last - first, std::fabs(last));
    // Changes its argument: a time within the slack is moved onto the end. For a run from 0 to
    // 1e-3 the slack is 1e-12, so 1.0000000005e-3 is accepted and becomes 1e-3.
    auto inside = [&](double& x) {
        if (x < first - slack || x > last + slack) return false;
        x = std::clamp(x, first, last);
        return true;
    };
    auto outside = [&](const char* key, double x) {
        why = fmt::format("{}={:g} s is outside the run {}", key, x, range(first, last));
        return std::nullopt;
    };

    // When and TrigTarg need m.when set, as it is dereferenced without a test.
    if (m.kind == Kind::When) return crossing(*m.when, t, when_y, why);

    if (m.kind == Kind::TrigTarg) {
        double trig = 0.0;
        // crossing() hands back a fixed time as it is, so the range is checked here, where the
        // time can also be moved onto the end.
        if (m.when->at) {
            trig = *m.when->at;
            if (!inside(trig)) return outside("trig at", trig);
        } else {
            const auto c = crossing(*m.when, t, when_y, why);
            if (!c) {
                why = "trig " + why;
                return std::nullopt;
            }
            trig = *c;
        }
        const auto targ = crossing(m.targ, t, targ_y, why);
        if (!targ) {
            why = "targ " + why;
            return std::nullopt;
        }
        // Negative when the target comes first: each crossing is searched for from its own delay,
        // not from the other.
        return *targ - trig;
    }

    if (m.kind == Kind::Find || m.kind == Kind::Deriv) {
        double at = 0.0;
        // A condition goes before a fixed time; with neither, the time is 0.
        if (m.when) {
            const auto c = crossing(*m.when, t, when_y, why);
            if (!c) return std::nullopt;
            at = *c;
        } else {
            at = m.at.value_or(0.0);
            if (!inside(at)) return outside("at", at);
        }
        return m.kind == Kind::Find ? value_at(t, y, at) : slope_at(t, y, at);
    }

    double a = m.from.value_or(first), b = m.to.value_or(last);
    if (!inside(a) || !inside(b) || b < a) {
        // The bounds are printed from m again, since inside() may have moved a and b.
        why = fmt::format("the window {} is not inside the run {}",
                          range(m.from.value_or(first), m.to.value_or(last)), range(first, last));
        return std::nullopt;
    }
    if (m.kind == Kind::Avg || m.kind == Kind::Rms || m.kind == Kind::Integ) {
        // A mean divides by the length of the window, so an empty one is refused; an integral over
        // it is simply 0.
        if (!(b > a) && m.kind != Kind::Integ) {
            why = "the window has no length";
            return std::nullopt;
        }
        double sum = 0.0;
        for (size_t i = 1; i < t.size(); ++i) {
            // Each segment is cut to the window. Those outside it, and breaks, leave hi <= lo and
            // add nothing.
            const double lo = std::max(t[i - 1], a), hi = std::min(t[i], b);
            if (!(hi > lo)) continue;
            // A line from 0 to 3 over 1 s adds (0 + 0 + 9) / 3 = 3 to the sum of squares, where
            // the trapezoid of the squared ends would give 4.5.
            const double ya = between(t, y, i, lo), yb = between(t, y, i, hi);
            // The square of a straight line integrates exactly to this.
            sum += m.kind == Kind::Rms ? (hi - lo) * (ya * ya + ya * yb + yb * yb) / 3
                                       : (hi - lo) * (ya + yb) / 2;
        }
        if (m.kind == Kind::Integ) return sum;
        const double mean = sum / (b - a);
        return m.kind == Kind::Avg ? mean : std::sqrt(std::max(mean, 0.0));
    }
    // min, max and pp: the ends of the window and every point inside it.
    double low = value_at(t, y, a), high = low;
    auto take = [&](double v) {
        low = std::min(low, v);
        high = std::max(high, v);
    };
    take(value_at(t, y, b));
    // A straight line has its extremes at its ends, so no time between points needs a look. At a
    // break both values count.
    for (size_t i = 0; i < t.size(); ++i)
        if (t[i] >= a && t[i] <= b) take(y[i]);
    return m.kind == Kind::Max ? high : m.kind == Kind::Min ? low : high - low;
}

std::optional<double> measure(const Measurement& m, const std::vector<double>& time,
                              const std::vector<double>& value, std::string& why) {
    // The null traces make measure() look for conditions on this same trace.
    return measure(m, time, Traces{&value, nullptr, nullptr}, why);
}

std::string measurement_unit(Kind kind, const std::string& item_unit) {
    // Integrating over time multiplies the unit by seconds and a slope divides by them, V giving
    // V*s and V/s; an item without a unit stays without one.
    switch (kind) {
    case Kind::When:
    case Kind::TrigTarg: return "s";
    case Kind::Param: return "";
    case Kind::Integ: return item_unit.empty() ? "" : item_unit + "*s";
    case Kind::Deriv: return item_unit.empty() ? "" : item_unit + "/s";
    default: return item_unit;
    }
}

// ---- a netlist's measurements -------------------------------------------------

namespace {

// The measurements computed so far, and the parameters, as expression names.
class Known final : public netlist::detail::NameValues {
public:
    // Both maps are held by reference and must outlive this object.
    Known(const std::map<std::string, double>& parameters,
          const std::map<std::string, std::optional<double>>& measured)
        : parameters_(parameters), measured_(measured) {}
    std::optional<double> value(std::string_view name, const netlist::SourceLoc&) const override {
        // Measurements are looked up first and so hide a parameter of the same name. One without a
        // value is noted in missing and read as 0, which lets the evaluation go on; the caller
        // must test missing before it uses the result.
        if (auto it = measured_.find(std::string(name)); it != measured_.end()) {
            if (!it->second) missing = std::string(name);
            return it->second.value_or(0.0);
        }
        if (auto it = parameters_.find(std::string(name)); it != parameters_.end())
            return it->second;
        return std::nullopt;
    }
    mutable std::string missing;  // a measurement used that has no value

private:
    const std::map<std::string, double>& parameters_;
    const std::map<std::string, std::optional<double>>& measured_;
};

std::string inside_braces(const std::string& text) {
    // Only the opening brace is tested; the last character goes with it, so braced text must end
    // in its '}'.
    return text.size() >= 2 && text.front() == '{' ? text.substr(1, text.size() - 2) : text;
}

netlist::SourceLoc after_brace(netlist::SourceLoc loc) {
    ++loc.column;
    return loc;
}

}  // namespace

// Probes with the same text share one trace. New ones go at the end, so indices handed out earlier
// stay valid.
int MeasurementSet::item_index(const netlist::Probe& p) {
    for (size_t k = 0; k < items_.size(); ++k)
        if (items_[k].text == p.text) return int(k);
    items_.push_back(p);
    return int(items_.size() - 1);
}

MeasurementSet::MeasurementSet(const netlist::SweepPlan& plan,
                               const netlist::ParameterValues& values) {
    auto crossing_of = [&](const netlist::Measurement::Crossing& c) {
        Crossing s;
        s.edge = c.edge;
        s.count = c.count;
        // What the netlist leaves out keeps the default of Crossing.
        if (c.threshold) s.threshold = values.number(*c.threshold);
        if (c.delay) s.delay = values.number(*c.delay);
        if (c.at) s.at = values.number(*c.at);
        return s;
    };
    std::map<std::string, std::optional<double>> ones;
    for (const netlist::Measurement& m : plan.measurements) {
        // An index of -1 means that no trace is needed for that role.
        Entry e{m, {}, -1, -1, -1};
        e.spec.kind = m.kind;
        if (m.from) e.spec.from = values.number(*m.from);
        if (m.to) e.spec.to = values.number(*m.to);
        if (m.at) e.spec.at = values.number(*m.at);
        if (m.when) {
            e.spec.when = crossing_of(*m.when);
            // A fixed time is not searched for on a trace, so none is asked for.
            if (!m.when->at) e.when = item_index(m.when->item);
        }
        if (m.targ) {
            e.spec.targ = crossing_of(*m.targ);
            e.targ = item_index(m.targ->item);
        }
        if (!m.item.text.empty()) e.item = item_index(m.item);
        if (m.expression) {
            const std::string text = inside_braces(m.expression->text);
            for (std::string_view name : netlist::detail::expression_names(text)) {
                // The whole plan is searched, later measurements included, so that none of their
                // names is looked up as a parameter.
                bool measurement = false;
                for (const auto& other : plan.measurements)
                    measurement = measurement || other.name == name;
                if (!measurement && name != "pi" && name != "e")
                    parameters_[std::string(name)] =
                        values.value(std::string(name));  // throws for a string
            }
            // Malformed text fails here, before the run, not after it.
            Known known(parameters_, ones);
            netlist::detail::evaluate_expression(text, after_brace(m.expression->loc), known);
        }
        // Entered after its own expression was tried, so an expression sees only the measurements
        // before it, as in compute().
        ones[m.name] = 1.0;
        entries_.push_back(e);
    }
    // The parameter `values` hides the member, hence this->. Both vectors run parallel to
    // entries_.
    this->values.resize(entries_.size());
    why.resize(entries_.size());
}

void MeasurementSet::compute(netlist::Measurement::Analysis analysis,
                             const std::vector<double>& time,
                             const std::vector<std::vector<double>>& traces) {
    // at() throws when fewer traces were passed than items_ asks for.
    auto trace = [&](int k) { return k < 0 ? nullptr : &traces.at(size_t(k)); };
    for (size_t k = 0; k < entries_.size(); ++k) {
        const Entry& e = entries_[k];
        // Entries of another analysis keep their results, so calls for different analyses add up.
        if (e.source.analysis != analysis || e.source.kind == Kind::Param) continue;
        why[k].clear();
        // measure() dereferences the item trace, so an entry without an item passes that of its
        // condition, or else of its target.
        const int item = e.item >= 0 ? e.item : e.when >= 0 ? e.when : e.targ;
        const Traces in{trace(item), trace(e.when), trace(e.targ)};
        values[k] = measure(e.spec, time, in, why[k]);
    }
    // A second pass, so that an expression finds the trace results of this call wherever they were
    // computed.
    for (size_t k = 0; k < entries_.size(); ++k) {
        const Entry& e = entries_[k];
        if (e.source.analysis != analysis || e.source.kind != Kind::Param) continue;
        std::map<std::string, std::optional<double>> measured;
        // Only entries before k are offered; an earlier expression among them already has its
        // value from this loop.
        for (size_t j = 0; j < k; ++j) measured[entries_[j].source.name] = values[j];
        Known known(parameters_, measured);
        const double v = netlist::detail::evaluate_expression(
            inside_braces(e.source.expression->text), after_brace(e.source.expression->loc), known);
        why[k].clear();
        values[k].reset();
        // Tested first: with a measurement missing, v was worked out from a 0 in its place and
        // means nothing, finite or not.
        if (!known.missing.empty()) {
            why[k] = known.missing + " has no value";
        } else if (!std::isfinite(v)) {
            why[k] = fmt::format("the expression gives {}", v);
        } else {
            values[k] = v;
        }
    }
}

}  // namespace sc::output
