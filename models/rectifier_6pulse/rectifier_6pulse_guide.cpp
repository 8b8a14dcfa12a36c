// What rectifier_6pulse's ports, generics and architectures mean, for amsim
// inspect. Its generics are declared real: their units of measure are given
// here.
#include "guide.h"

namespace {
using ams::guide_entry;

constexpr guide_entry ports[] = {
    {"a", nullptr, "phase a: anode of d1 (to p), cathode of d4 (from m)"},
    {"b", nullptr, "phase b: d2 to p, d5 from m"},
    {"c", nullptr, "phase c: d3 to p, d6 from m"},
    {"p", nullptr, "DC plus, the cathodes of d1 to d3"},
    {"m", nullptr,
     "DC minus, the anodes of d4 to d6; it floats: keep it off a grounded star point"},
};
// The bridge hands all five to each diode under either architecture, so setting one marked for the
// other architecture is accepted.
constexpr guide_entry generics[] = {
    {"rb", "ohm", "the diodes' slope resistance (equiv)"},
    {"vf", "V", "the diodes' forward voltage (equiv)"},
    {"vt", "V", "the diodes' slope voltage (exp)"},
    {"isat", "A", "the diodes' saturation current (exp)"},
    {"rr", "ohm", "the diodes' blocking resistance (both)"},
};
// These are the bridge's own architecture names; exp maps to a different name in the diode, behav,
// while equiv keeps its name.
constexpr guide_entry architectures[] = {
    {"equiv", nullptr, "piecewise-linear diodes (the diodes' equiv)"},
    {"exp", nullptr, "exponential diodes (the diodes' behav)"},
};
// The bridge declares no quantities, so a probe goes through the instance name to the diode's i.
// For the lower three the anode is m: d4.i runs from m to a.
constexpr ams::guide_probe probes[] = {
    {"d1.i", "q", nullptr, "A", "the current of diode d1, a to p; likewise d2.i to d6.i"},
};
constexpr ams::unit_guide guide = ams::make_unit_guide(
    "stdparts", "six-pulse diode bridge, three phases to DC", ams::table(ports),
    ams::table(generics), ams::table(architectures), ams::table(probes));
}  // namespace

AMS_EXPORT_UNIT_GUIDE(guide)
