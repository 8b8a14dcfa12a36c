#include "output/fourier.h"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>

namespace sc::output {

std::optional<FourierResult> fourier(const std::vector<double>& t, const std::vector<double>& y,
                                     double frequency, int harmonics, std::string& why) {
    if (t.size() < 2 || t.size() != y.size()) {
        why = "the run has no points";
        return std::nullopt;
    }
    const double period = 1.0 / frequency;
    const double first = t.front(), last = t.back();
    // A stop time written in the netlist may miss a whole period by a rounding.
    const double slack = 1e-9 * std::max(last - first, std::fabs(last));
    if (last - first < period - slack) {
        why = fmt::format("the run [{:g}, {:g}] s is shorter than one period ({:g} s)", first, last,
                          period);
        return std::nullopt;
    }
    FourierResult r;
    r.to = last;
    r.from = std::max(first, last - period);
    const auto begin = std::lower_bound(t.begin(), t.end(), r.from);
    const size_t inside = size_t(t.end() - begin);
    r.grid = std::max(kFourierMinGrid, 2 * inside);

    // The trace on the grid: a point at the start of the period, none at its
    // end, which is the start again.
    std::vector<double> s(r.grid);
    size_t i = size_t(begin - t.begin());
    const double h = period / double(r.grid);
    for (size_t j = 0; j < r.grid; ++j) {
        const double x = r.from + double(j) * h;
        while (i < t.size() && t[i] <= x) ++i;  // at a break the later point counts
        if (i == 0) {
            s[j] = y.front();
        } else if (i == t.size()) {
            s[j] = y.back();
        } else {
            const double dt = t[i] - t[i - 1];
            s[j] = dt > 0 ? y[i - 1] + (x - t[i - 1]) / dt * (y[i] - y[i - 1]) : y[i];
        }
    }
    double sum = 0.0;
    for (double v : s) sum += v;
    r.dc = sum / double(r.grid);

    double rest = 0.0;  // the squares of the harmonics above the fundamental
    // The grid spans one period, so harmonic k at grid point j turns by
    // k j / grid turns from the start: a table of one period's sines and
    // cosines serves every harmonic, and the start's own angle (of the
    // absolute time, whole turns dropped first) is turned in at the end.
    const size_t n = r.grid;
    std::vector<double> cosine(n), sine(n);
    for (size_t j = 0; j < n; ++j) {
        cosine[j] = std::cos(2 * M_PI * double(j) / double(n));
        sine[j] = std::sin(2 * M_PI * double(j) / double(n));
    }
    for (int k = 1; k <= harmonics; ++k) {
        double c_sum = 0.0, s_sum = 0.0;
        size_t index = 0;
        const size_t step = size_t(k) % n;
        for (size_t j = 0; j < n; ++j) {
            c_sum += s[j] * cosine[index];
            s_sum += s[j] * sine[index];
            index += step;
            if (index >= n) index -= n;
        }
        const double start = 2 * M_PI * std::fmod(double(k) * r.from * frequency, 1.0);
        // The cosine and sine parts at the absolute time.
        const double a = (std::cos(start) * c_sum - std::sin(start) * s_sum) * 2.0 / double(n);
        const double b = (std::sin(start) * c_sum + std::cos(start) * s_sum) * 2.0 / double(n);
        Harmonic c;
        c.number = k;
        c.frequency = frequency * k;
        c.magnitude = std::hypot(a, b);
        c.phase = std::atan2(a, b) * 180.0 / M_PI;
        if (k > 1) rest += c.magnitude * c.magnitude;
        r.harmonics.push_back(c);
    }
    // A fundamental at the rounding of the trace's size is none: the
    // harmonics cannot be taken against it.
    double size = 0.0;
    for (double v : s) size = std::max(size, std::fabs(v));
    const double m1 = r.harmonics.front().magnitude;
    const bool has_fundamental = m1 > 1e-12 * size;
    for (Harmonic& c : r.harmonics) {
        c.normalized_magnitude = has_fundamental ? c.magnitude / m1 : std::nan("");
        c.normalized_phase = c.phase - r.harmonics.front().phase;
    }
    r.thd = has_fundamental ? 100.0 * std::sqrt(rest) / m1 : std::nan("");
    return r;
}

}  // namespace sc::output
