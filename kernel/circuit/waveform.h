// Independent source waveforms (DC, SIN, PULSE, PWL) with their values in
// time and their break points (the corners the step control must land on).
#pragma once

#include <string>
#include <vector>

namespace sc {

struct SourceWaveform {
    enum class Kind { DC, Sin, Pulse, Pwl };
    Kind kind = Kind::DC;
    std::vector<double> args;  // as written in the netlist (missing trailing ones take defaults)
    double ac_magnitude = 0.0;
    double ac_phase_deg = 0.0;

    // The value at time t (seconds); t <= 0 gives the operating-point value.
    double value(double t) const;
    // The first break point strictly after t, or +inf when none. tstep and
    // tstop provide the SPICE defaults of PULSE (tr, tf default tstep, per
    // tstop) and SIN.
    double next_break(double t) const;
    // Fills in SPICE defaults; returns an empty string or the reason the
    // arguments are unusable ("PULSE period shorter than tr + pw + tf").
    std::string prepare(double tstep, double tstop);
};

}  // namespace sc
