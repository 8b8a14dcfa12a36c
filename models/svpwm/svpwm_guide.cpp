// What svpwm's ports, generics and architecture mean, for amsim inspect.
// Its ports and generics are declared real: their units of measure are
// given here.
#include "guide.h"

namespace {
using ams::guide_entry;

// Each row is a name, a unit and a meaning. The gates are plain numbers, so they carry
// ams::pure_number; odd gates are upper and even ones lower, in leg order a, b, c.
constexpr guide_entry ports[] = {
    {"v_dc", "V", "the DC link voltage, above 0 (else a failure stops the run)"},
    {"v_alpha", "V", "the reference vector's alpha part: the phase-a voltage asked for"},
    {"v_beta", "V", "the reference vector's beta part, 90 degrees behind alpha"},
    {"t1", ams::pure_number, "gate of leg a, upper, 0 or 1: to tprc's ctrl11"},
    {"t2", ams::pure_number, "gate of leg a, lower: to tprc's ctrl12"},
    {"t3", ams::pure_number, "gate of leg b, upper: to tprc's ctrl21"},
    {"t4", ams::pure_number, "gate of leg b, lower: to tprc's ctrl22"},
    {"t5", ams::pure_number, "gate of leg c, upper: to tprc's ctrl31"},
    {"t6", ams::pure_number, "gate of leg c, lower: to tprc's ctrl32"},
};
constexpr guide_entry generics[] = {
    {"freq", "Hz", "carrier (switching) frequency, above 0"},
    {"dead_time", "s", "the delay before a leg's partner gate turns on"},
};
// The 9 degrees are worked out: at 1 kHz T/2 is 0.5 ms, which is 1/40 of the 20 ms cycle at 50 Hz,
// and 360 / 40 = 9. A 2 kHz carrier would halve it.
constexpr guide_entry architectures[] = {
    {"behav", nullptr,
     "samples the reference at each carrier period's end: lags it by T/2 (9 deg, 1 kHz, 50 Hz)"},
};
constexpr ams::guide_probe probes[] = {
    {"sawtooth_val", "q", nullptr, ams::pure_number, "the carrier, a 0 to 1 ramp at freq"},
    {"t1_intern_q", "q", nullptr, ams::pure_number,
     "leg a's level: the upper gate is on while the carrier is above it"},
    {"t3_intern_q", "q", nullptr, ams::pure_number, "leg b's level"},
    {"t5_intern_q", "q", nullptr, ams::pure_number, "leg c's level"},
    {"n", "s", nullptr, nullptr, "the sector of the reference, 1 to 6"},
    {"sw_t1", "s", nullptr, nullptr, "leg a's switch command before the dead time"},
    {"t1_out_s", "s", nullptr, nullptr, "the gate t1 as a signal; likewise t2_out_s to t6_out_s"},
};
constexpr ams::unit_guide guide = ams::make_unit_guide(
    "stdparts", "space-vector modulator: six gates for tprc", ams::table(ports),
    ams::table(generics), ams::table(architectures), ams::table(probes));
}  // namespace

AMS_EXPORT_UNIT_GUIDE(guide)
