#include "analysis/frequency_sweep.h"

#include <fmt/format.h>
#include <cfloat>
#include <cmath>

namespace sc {

namespace {

// Decades or octaves from fstart to fstop, by logarithms: the ratio itself
// overflows for a range such as 1e-300 to 1e300.
double span_of(bool octaves, double fstart, double fstop) {
    return (std::log(fstop) - std::log(fstart)) / std::log(octaves ? 2.0 : 10.0);
}

// The points on the grid from fstart up to fstop (the small margin keeps a
// last point that rounding puts a hair above fstop).
double grid_points(double span, double per) { return std::floor(span * per + 1e-9) + 1.0; }

}  // namespace

FrequencySweep::Refusal FrequencySweep::check(const std::string& kind, double points, double fstart,
                                              double fstop) {
    if (kind != "dec" && kind != "oct" && kind != "lin")
        return {"sweep must be dec, oct or lin, got '" + kind + "'", 0};
    if (!(points >= 1 && points <= double(kMaxFrequencies) && points == std::floor(points)))
        return {fmt::format("point count must be an integer from 1 to {}, got {:g}",
                            kMaxFrequencies, points),
                1};
    if (!std::isfinite(fstart)) return {fmt::format("fstart must be finite, got {:g}", fstart), 2};
    if (!std::isfinite(fstop)) return {fmt::format("fstop must be finite, got {:g}", fstop), 3};
    if (fstop < fstart)
        return {fmt::format("fstop must not be below fstart ({:g}), got {:g}", fstart, fstop), 3};
    if (kind == "lin") {
        if (fstart < 0) return {fmt::format("fstart must be at least 0, got {:g}", fstart), 2};
        return {};
    }
    // Below the smallest normal double a logarithm of fstart has no precision left.
    if (!(fstart >= DBL_MIN))
        return {fmt::format("fstart of a {} sweep must be at least {:g}, got {:g}", kind, DBL_MIN,
                            fstart),
                2};
    double count = grid_points(span_of(kind == "oct", fstart, fstop), points);
    if (count <= double(kMaxFrequencies) &&
        FrequencySweep(kind, long(points), fstart, fstop).count() > long(count))
        count += 1.0;
    if (!(count <= double(kMaxFrequencies)))
        return {fmt::format("point count {:.0f} per {} from {:g} to {:g} makes {:.0f} frequencies, "
                            "more than {}: give fewer points or a narrower range",
                            points, kind == "oct" ? "octave" : "decade", fstart, fstop, count,
                            kMaxFrequencies),
                1};
    return {};
}

FrequencySweep::FrequencySweep(const std::string& kind, long points, double fstart, double fstop)
    : lin_(kind == "lin"),
      fstart_(fstart),
      fstop_(fstop),
      base_(kind == "oct" ? 2.0 : 10.0),
      per_(double(points)) {
    if (lin_) {
        count_ = points;
        return;
    }
    regular_ = long(grid_points(span_of(kind == "oct", fstart, fstop), per_));
    count_ = regular_;
    // A range that is no whole number of steps ends on fstop itself.
    if (at(regular_ - 1) < fstop_ * (1.0 - 1e-9)) ++count_;
}

double FrequencySweep::at(long k) const {
    if (lin_) {
        if (count_ == 1) return fstart_;
        return fstart_ + (fstop_ - fstart_) * double(k) / double(count_ - 1);
    }
    if (k >= regular_) return fstop_;
    const double exponent = double(k) / per_;
    if (exponent * std::log10(base_) < 300.0) return fstart_ * std::pow(base_, exponent);
    // The power alone would overflow on a range from below 1e-8 to above 1e292.
    return fstart_ * std::pow(base_, exponent / 2.0) * std::pow(base_, exponent / 2.0);
}

}  // namespace sc
