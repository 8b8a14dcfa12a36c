// The Fourier components of a transient trace over its last whole period
// (.four): the trace, linear between its accepted points as the files draw
// it, is sampled on a uniform grid over the period that ends at the last
// point, and each harmonic is the discrete Fourier sum over that grid.
//
// Phases follow SPICE: a component is magnitude * sin(k w t + phase), with
// t the simulation time (not the start of the period), in degrees.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine_api.h"

namespace sc::output {

struct Harmonic {
    int number = 0;  // 1 for the fundamental
    double frequency = 0.0;
    double magnitude = 0.0;
    double phase = 0.0;                 // degrees
    double normalized_magnitude = 0.0;  // magnitude / the fundamental's; nan without one
    double normalized_phase = 0.0;      // phase - the fundamental's, degrees
};

struct FourierResult {
    double dc = 0.0;
    std::vector<Harmonic> harmonics;  // 1 .. n
    double thd = 0.0;  // percent: the harmonics 2 .. n against the fundamental; nan without one
    double from = 0.0, to = 0.0;  // the period taken
    size_t grid = 0;              // the points of the uniform grid
};

// The components of `value` (one entry per `time`, times increasing) up to
// harmonic `harmonics`; nullopt with the reason in `why` when the run is
// shorter than one period.
SC_ENGINE_API std::optional<FourierResult> fourier(const std::vector<double>& time,
                                                   const std::vector<double>& value,
                                                   double frequency, int harmonics,
                                                   std::string& why);

// The grid is at least this fine, and twice as fine as the accepted points
// of the period, so that switching ripple the run resolved is not aliased.
constexpr size_t kFourierMinGrid = 2048;

}  // namespace sc::output
