// What d's ports, generics and architectures mean, for amsim inspect.
#include "guide.h"
#include "switch_guide.h"

namespace {
using ams::guide_entry;

constexpr guide_entry ports[] = {
    {"p", nullptr, "anode"},
    {"m", nullptr, "cathode"},
};
// With vt = 0.025 V the exponential gives way to its tangent at 50 * 0.025 = 1.25 V, so the
// current grows linearly from there on.
constexpr guide_entry architectures[] = {
    {"behav", nullptr,
     "exponential, i = isat (exp(v/vt) - 1), tangent beyond 50 vt; else v = rr i"},
    {"equiv", nullptr, "piecewise linear: i = (v - vf) / rb above the knee, v / rr below"},
};
constexpr ams::guide_probe probes[] = {
    {"i", "q", nullptr, "A", "the current from p (anode) to m (cathode)"},
};
// The generics come from the table shared with igbt's guide, so an edit there changes both.
constexpr ams::unit_guide guide = ams::make_unit_guide(
    "stdparts", "diode: conducts from p to m, blocks otherwise", ams::table(ports),
    ams::table(ams::switch_generics), ams::table(architectures), ams::table(probes));
}  // namespace

AMS_EXPORT_UNIT_GUIDE(guide)
