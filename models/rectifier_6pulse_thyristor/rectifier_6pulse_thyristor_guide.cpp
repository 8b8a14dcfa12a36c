// What rectifier_6pulse_thyristor's ports, generics and architecture mean,
// for amsim inspect, and how its firing angle is set. Its quantity ports and
// most generics are declared real: their units of measure are given here.
#include "guide.h"

namespace {
using ams::guide_entry;

// The thyristor numbers follow the firing order, not the legs: a phase's upper and lower devices
// differ by three (1 and 4, 3 and 6, 5 and 2), which is 180 degrees at 60 degrees a step.
constexpr guide_entry ports[] = {
    {"l_front", "H", "the inductance of each of the line inductors la, lb, lc"},
    {"l_end", "H", "the DC inductor lf, from the upper cathodes to p_out"},
    {"c_end", "F", "the DC capacitor cf, across p_out and m_out; rings with a load L"},
    {"a_in", nullptr, "phase a, through la to thyristor_ideal1 (upper), 4 (lower)"},
    {"b_in", nullptr, "phase b, through lb to thyristor_ideal3 (upper), 6 (lower)"},
    {"c_in", nullptr, "phase c, through lc to thyristor_ideal5 (upper), 2 (lower)"},
    {"p_out", nullptr, "DC plus, after lf"},
    {"m_out", nullptr, "DC minus, the lower anodes; it floats: keep it off a grounded star point"},
};
// Each use_ flag governs the value listed right after it. pwm_freq has to equal the line frequency
// because pwm_phase is a fixed offset: with a 50 Hz line and 51 Hz pulses, the firing angle would
// slip by 360 degrees every second.
constexpr guide_entry generics[] = {
    {"use_i0_front", nullptr, "la, lb, lc hold i0_front at the operating point (false)"},
    {"i0_front", "A", "the current la, lb, lc hold when use_i0_front"},
    {"use_i0_end", nullptr, "lf holds i0_end at the operating point (false)"},
    {"i0_end", "A", "the current lf holds when use_i0_end"},
    {"use_v0_end", nullptr, "cf holds v0_end at the operating point (false)"},
    {"v0_end", "V", "the voltage cf holds when use_v0_end"},
    {"pwm_freq", "Hz", "the firing pulses' frequency: set it to the line frequency"},
    {"pwm_phase", "deg", "alpha + 168 fires at alpha for va = sin(wt) (alpha + 78 for a cosine)"},
    {"thyristor_ron", "ohm", "the thyristors' on-state slope resistance"},
    {"thyristor_goff", "S", "the thyristors' off-state conductance"},
    {"thyristor_vknee", "V", "the thyristors' knee voltage"},
};
// With pwm_phase = alpha + 168, pulse 1 ends at alpha + 408 and starts 18 degrees earlier, at
// alpha + 390, that is alpha + 30. For va = sin(wt), phase a becomes the highest phase at 30
// degrees, so the thyristor fires at alpha.
constexpr guide_entry architectures[] = {
    {"behav", nullptr,
     "pulse k (18 deg long) ends at pwm_phase + 240 + 60 (k - 1) deg and fires thyristor k"},
};
constexpr ams::guide_probe probes[] = {
    {"la.i", "q", nullptr, "A", "the line current of phase a; lb.i, lc.i the others"},
    {"lf.i", "q", nullptr, "A", "the current of the DC inductor"},
    {"cf.i", "q", nullptr, "A", "the current of the DC capacitor"},
    {"s_1", "s", nullptr, nullptr, "the gate pulse of thyristor_ideal1; s_2 to s_6 the others"},
    {"thyristor_ideal1.off", "s", nullptr, nullptr, "true while thyristor 1 blocks"},
    {"thyristor_ideal1.i", "q", nullptr, "A", "the current of thyristor 1, anode to cathode"},
    {"net_1", "v", nullptr, "V", "after la (net_2 after lb, net_3 after lc)"},
    {"net_4", "v", nullptr, "V", "the upper cathodes, before lf"},
};
// The first three tables share the element type guide_entry, so their position in this call is
// what tells ports from generics and architectures.
constexpr ams::unit_guide guide = ams::make_unit_guide(
    "stdparts", "six-pulse thyristor bridge that fires itself", ams::table(ports),
    ams::table(generics), ams::table(architectures), ams::table(probes));
}  // namespace

AMS_EXPORT_UNIT_GUIDE(guide)
