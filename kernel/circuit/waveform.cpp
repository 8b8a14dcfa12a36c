#include "circuit/waveform.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "netlist/netlist.h"

namespace sc {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.14159265358979323846;

double arg(const std::vector<double>& a, size_t i, double fallback) {
    return i < a.size() ? a[i] : fallback;
}

// How close two times must be to count as one: a relative share of the
// waveform's own time scale, plus a few roundings of the time itself, which
// dominate many periods after the start.
double time_tolerance(double scale, double t) {
    const double s = std::isfinite(scale) ? std::fabs(scale) : 0.0;
    return 1e-12 * s + 8.0 * std::numeric_limits<double>::epsilon() * std::fabs(t);
}

std::string count_of(size_t n) { return fmt::format("{} argument{}", n, n == 1 ? "" : "s"); }

struct Pulse {
    double v1, v2, td, tr, tf, pw, per;
    explicit Pulse(const std::vector<double>& a)
        : v1(arg(a, 0, 0.0)),
          v2(arg(a, 1, 0.0)),
          td(arg(a, 2, 0.0)),
          tr(arg(a, 3, 0.0)),
          tf(arg(a, 4, 0.0)),
          pw(arg(a, 5, kInf)),
          per(arg(a, 6, kInf)) {}
    bool periodic() const { return per > 0.0 && std::isfinite(per); }
    // The corners within one period, from its start.
    double rise_end() const { return tr; }
    double fall_start() const { return tr + pw; }
    double fall_end() const { return tr + pw + tf; }
};

// Where t falls: period k (counted from td) and the offset r into it. An
// offset within the tolerance of the period's end is the next period's
// start, so a corner computed as td + k·per is never taken for the end of
// period k - 1. Before td the offset is negative and k is 0.
struct PulsePhase {
    double k = 0.0;
    double r = 0.0;
    double tol = 0.0;
};

PulsePhase pulse_phase(const Pulse& p, double t) {
    PulsePhase ph;
    const double u = t - p.td;
    ph.tol = time_tolerance(p.periodic() ? p.per : p.fall_end(), std::fabs(t) + std::fabs(p.td));
    ph.r = u;
    if (!p.periodic() || u < -ph.tol) return ph;
    ph.k = std::floor(u / p.per);
    ph.r = std::fma(-ph.k, p.per, u);  // one rounding less, many periods on
    if (ph.r >= p.per - ph.tol) {
        ph.k += 1.0;
        ph.r -= p.per;
    }
    return ph;
}

double pulse_value(const Pulse& p, double t) {
    PulsePhase ph = pulse_phase(p, t);
    double r = ph.r;
    for (double c : {0.0, p.rise_end(), p.fall_start(), p.fall_end()}) {
        if (std::fabs(r - c) <= ph.tol) r = c;
    }
    // A zero-width edge has v1 at its own instant, as SPICE has it.
    if (r <= 0.0 || r >= p.fall_end()) return p.v1;
    if (r >= p.rise_end() && r <= p.fall_start()) return p.v2;
    if (r < p.rise_end()) return p.v1 + (p.v2 - p.v1) * r / p.tr;
    return p.v2 + (p.v1 - p.v2) * (r - p.fall_start()) / p.tf;
}

double pulse_next_break(const Pulse& p, double t) {
    const PulsePhase ph = pulse_phase(p, t);
    const double start = ph.k != 0.0 ? p.td + ph.k * p.per : p.td;  // per may be endless
    for (double c : {0.0, p.rise_end(), p.fall_start(), p.fall_end()}) {
        if (c > ph.r + ph.tol) return start + c;
    }
    if (p.periodic()) return p.td + (ph.k + 1.0) * p.per;
    return kInf;
}

double sin_value(const std::vector<double>& a, double t) {
    const double vo = arg(a, 0, 0.0), va = arg(a, 1, 0.0), freq = arg(a, 2, 0.0);
    const double td = arg(a, 3, 0.0), theta = arg(a, 4, 0.0);
    const double phase = arg(a, 5, 0.0) * kPi / 180.0;
    const double u = t - td;
    if (u <= 0.0) return vo + va * std::sin(phase);
    return vo + va * std::exp(-u * theta) * std::sin(2.0 * kPi * freq * u + phase);
}

// PWL points are (args[2i], args[2i+1]); the index of the first point whose
// time is after t + tol, or the point count.
size_t pwl_after(const std::vector<double>& a, double t, double tol) {
    size_t lo = 0, hi = a.size() / 2;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (a[2 * mid] > t + tol) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return lo;
}

double pwl_value(const std::vector<double>& a, double t) {
    const size_t n = a.size() / 2;
    if (n == 0) return 0.0;
    const size_t i = pwl_after(a, t, 0.0);
    if (i == 0) return a[1];
    if (i == n) return a[2 * n - 1];
    // a[2i] > t >= a[2i-2], so the interval has a length.
    const double t0 = a[2 * i - 2], v0 = a[2 * i - 1], t1 = a[2 * i], v1 = a[2 * i + 1];
    return v0 + (v1 - v0) * (t - t0) / (t1 - t0);
}

double pwl_next_break(const std::vector<double>& a, double t) {
    const size_t n = a.size() / 2;
    if (n == 0) return kInf;
    const double tol = time_tolerance(a[2 * n - 2] - a[0], t);
    const size_t i = pwl_after(a, t, tol);
    return i < n ? a[2 * i] : kInf;
}

// EXP(v1 v2 td1 tau1 td2 tau2): from v1 towards v2 with tau1 after td1, and
// back towards v1 with tau2 after td2, the two exponentials added as SPICE does.
double exp_value(const std::vector<double>& a, double t) {
    const double v1 = arg(a, 0, 0.0), v2 = arg(a, 1, 0.0), td1 = arg(a, 2, 0.0);
    const double tau1 = arg(a, 3, 0.0), td2 = arg(a, 4, td1), tau2 = arg(a, 5, 0.0);
    auto rise = [](double u, double tau) { return tau > 0.0 ? -std::expm1(-u / tau) : 1.0; };
    double v = v1;
    if (t > td1) v += (v2 - v1) * rise(t - td1, tau1);
    if (t > td2) v += (v1 - v2) * rise(t - td2, tau2);
    return v;
}

double exp_next_break(const std::vector<double>& a, double t) {
    const double td1 = arg(a, 2, 0.0), td2 = arg(a, 4, td1);
    for (double c : {td1, td2})
        if (c > 0.0 && t < c - time_tolerance(c, t)) return c;
    return kInf;
}

// SFFM(vo va fc mdi fs phasec phases), phases in degrees.
double sffm_value(const std::vector<double>& a, double t) {
    const double vo = arg(a, 0, 0.0), va = arg(a, 1, 0.0), fc = arg(a, 2, 0.0);
    const double mdi = arg(a, 3, 0.0), fs = arg(a, 4, 0.0);
    const double phasec = arg(a, 5, 0.0) * kPi / 180.0, phases = arg(a, 6, 0.0) * kPi / 180.0;
    return vo +
           va * std::sin(2.0 * kPi * fc * t + phasec + mdi * std::sin(2.0 * kPi * fs * t + phases));
}

std::string prepare_exp(std::vector<double>& a, double tstep) {
    if (a.size() < 2) return "EXP needs at least v1 and v2, got " + count_of(a.size());
    if (a.size() > 6) return "EXP takes at most 6 arguments, got " + std::to_string(a.size());
    const size_t given = a.size();
    a.resize(6, 0.0);
    const char* names[] = {"v1", "v2", "td1", "tau1", "td2", "tau2"};
    for (size_t i = 2; i < 6; ++i) {
        if (a[i] < 0.0) return fmt::format("EXP {} {} is negative", names[i], a[i]);
    }
    // Zero means "not given" here, as in SPICE.
    if (a[3] == 0.0) a[3] = tstep;
    if (given < 5 || a[4] == 0.0) a[4] = a[2] + tstep;
    if (a[5] == 0.0) a[5] = tstep;
    if (a[4] < a[2]) return fmt::format("EXP td2 {:g} is before td1 {:g}", a[4], a[2]);
    return "";
}

std::string prepare_sffm(std::vector<double>& a, double tstop) {
    if (a.size() < 2) return "SFFM needs at least vo and va, got " + count_of(a.size());
    if (a.size() > 7) return "SFFM takes at most 7 arguments, got " + std::to_string(a.size());
    a.resize(7, 0.0);
    if (a[2] < 0.0) return fmt::format("SFFM carrier frequency {} is negative", a[2]);
    if (a[4] < 0.0) return fmt::format("SFFM signal frequency {} is negative", a[4]);
    if (a[2] == 0.0 && tstop > 0.0) a[2] = 1.0 / tstop;
    if (a[4] == 0.0 && tstop > 0.0) a[4] = 1.0 / tstop;
    return "";
}

std::string prepare_sin(std::vector<double>& a, double tstop) {
    if (a.size() < 2) return "SIN needs at least vo and va, got " + count_of(a.size());
    if (a.size() > 6) return "SIN takes at most 6 arguments, got " + std::to_string(a.size());
    a.resize(6, 0.0);
    if (a[2] < 0.0) return fmt::format("SIN frequency {} is negative", a[2]);
    if (a[2] == 0.0 && tstop > 0.0) a[2] = 1.0 / tstop;
    return "";
}

std::string prepare_pulse(std::vector<double>& a, double tstep, double tstop) {
    if (a.size() < 2) return "PULSE needs at least v1 and v2, got " + count_of(a.size());
    if (a.size() > 7) return "PULSE takes at most 7 arguments, got " + std::to_string(a.size());
    const bool per_given = a.size() == 7 && a[6] != 0.0;
    a.resize(7, 0.0);
    const char* names[] = {"v1", "v2", "td", "tr", "tf", "pw", "per"};
    for (size_t i = 3; i < 7; ++i) {
        if (a[i] < 0.0) return fmt::format("PULSE {} {} is negative", names[i], a[i]);
    }
    // Zero means "not given" here, as in SPICE.
    if (a[3] == 0.0) a[3] = tstep;
    if (a[4] == 0.0) a[4] = tstep;
    if (a[5] == 0.0) a[5] = tstop;
    const double busy = a[3] + a[5] + a[4];
    if (per_given) {
        if (a[6] < busy * (1.0 - 1e-12))
            return fmt::format("PULSE period {} is shorter than tr + pw + tf = {}", a[6], busy);
    } else {
        // SPICE's default period is tstop; a pulse longer than that is never
        // repeated within the run, and lengthening the period to fit keeps
        // the corners of one period before those of the next.
        a[6] = std::max(tstop, busy);
    }
    return "";
}

std::string prepare_pwl(std::vector<double>& a) {
    if (a.empty() || a.size() % 2 != 0)
        return "PWL needs time-value pairs, got " + count_of(a.size());
    for (size_t i = 2; i < a.size(); i += 2) {
        if (!(a[i] > a[i - 2]))
            return fmt::format("PWL times must increase: {} after {}", a[i], a[i - 2]);
    }
    return "";
}

}  // namespace

double SourceWaveform::value(double t) const {
    t = std::max(t, 0.0);
    switch (kind) {
    case Kind::DC: return arg(args, 0, 0.0);
    case Kind::Sin: return sin_value(args, t);
    case Kind::Pulse: return pulse_value(Pulse(args), t);
    case Kind::Pwl: return pwl_value(args, t);
    case Kind::Exp: return exp_value(args, t);
    case Kind::Sffm: return sffm_value(args, t);
    }
    return 0.0;
}

double SourceWaveform::next_break(double t) const {
    switch (kind) {
    case Kind::DC: return kInf;
    case Kind::Sin: {
        // The sine starts (and its slope jumps) at td; inside it there is no corner.
        const double td = arg(args, 3, 0.0);
        return td > 0.0 && t < td - time_tolerance(td, t) ? td : kInf;
    }
    case Kind::Pulse: return pulse_next_break(Pulse(args), t);
    case Kind::Pwl: return pwl_next_break(args, t);
    case Kind::Exp: return exp_next_break(args, t);
    case Kind::Sffm: return kInf;
    }
    return kInf;
}

std::string SourceWaveform::prepare(double tstep, double tstop) {
    switch (kind) {
    case Kind::DC:
        if (args.size() > 1) return "DC takes one value, got " + std::to_string(args.size());
        args.resize(1, 0.0);
        return "";
    case Kind::Sin: return prepare_sin(args, tstop);
    case Kind::Pulse: return prepare_pulse(args, tstep, tstop);
    case Kind::Pwl: return prepare_pwl(args);
    case Kind::Exp: return prepare_exp(args, tstep);
    case Kind::Sffm: return prepare_sffm(args, tstop);
    }
    return "";
}

SourceWaveform from_netlist(const netlist::Waveform& w) {
    using NK = netlist::Waveform::Kind;
    SourceWaveform s;
    switch (w.kind) {
    case NK::DC: s.kind = SourceWaveform::Kind::DC; break;
    case NK::Sin: s.kind = SourceWaveform::Kind::Sin; break;
    case NK::Pulse: s.kind = SourceWaveform::Kind::Pulse; break;
    case NK::Pwl: s.kind = SourceWaveform::Kind::Pwl; break;
    case NK::Exp: s.kind = SourceWaveform::Kind::Exp; break;
    case NK::Sffm: s.kind = SourceWaveform::Kind::Sffm; break;
    }
    s.args = w.args;
    s.ac_magnitude = w.ac_magnitude;
    s.ac_phase_deg = w.ac_phase_deg;
    return s;
}

}  // namespace sc
