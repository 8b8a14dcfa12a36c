// Independent source waveforms (DC, SIN, PULSE, PWL, EXP, SFFM) with their values in
// time and their break points (the corners the step control must land on).
#pragma once

#include <string>
#include <vector>

#include "engine_api.h"

namespace sc {

namespace netlist {
struct Waveform;
}

struct SC_ENGINE_API SourceWaveform {
    enum class Kind { DC, Sin, Pulse, Pwl, Exp, Sffm };
    Kind kind = Kind::DC;
    std::vector<double> args;  // as written in the netlist (missing trailing ones take defaults)
    double ac_magnitude = 0.0;
    double ac_phase_deg = 0.0;

    // The value at time t (seconds); t <= 0 gives the operating-point value,
    // the waveform at time 0 as SPICE evaluates it (SIN: vo + va·sin(phase)).
    double value(double t) const;
    // The first break point strictly after t, or +inf when none. A break
    // within a rounding tolerance of t counts as t itself, so feeding a
    // returned break back in gives the following one.
    double next_break(double t) const;
    // Fills in SPICE defaults from tstep and tstop (a missing or zero PULSE
    // tr/tf is tstep, pw and per tstop; a missing or zero SIN freq 1/tstop;
    // EXP tau1 and tau2 tstep, td2 td1 + tstep; SFFM fc and fs 1/tstop);
    // returns an empty string or the reason the arguments are unusable
    // ("PULSE period 1e-06 is shorter than tr + pw + tf = 2e-06"). Call it
    // once, on the waveform as read: the defaults it fills are kept.
    // Before it, value and next_break treat missing times as zero (steps)
    // and a missing pw or per as endless.
    std::string prepare(double tstep, double tstop);
};

// The netlist's description of a source as a waveform (defaults not filled).
SC_ENGINE_API SourceWaveform from_netlist(const netlist::Waveform& w);

}  // namespace sc
