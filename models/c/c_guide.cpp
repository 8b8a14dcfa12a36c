// What c's ports, generics and architecture mean, for amsim inspect.
#include "guide.h"

namespace {
using ams::guide_entry;

// The entries are in the order of the entity's ports: c, p, m.
constexpr guide_entry ports[] = {
    {"c", nullptr, "the capacitance, a quantity: give it with a Q line or a number"},
    {"p", nullptr, "the plus terminal"},
    {"m", nullptr, "the minus terminal"},
};
// Even with use_v0 false, v0 still enters the declared initial value of charge, c * v0, before any
// solution exists.
constexpr guide_entry generics[] = {
    {"v0", nullptr, "the voltage v(p) - v(m) held at the operating point when use_v0"},
    {"use_v0", nullptr, "true: a source v0 at the operating point; false: open there, as in SPICE"},
};
constexpr guide_entry architectures[] = {
    {"behav", nullptr, "charge = c v, i = d(charge)/dt: the charge is the unknown"},
};
// These are the two nodes that elaborate_behav creates. The voltage is not among them, being only
// the difference of p and m.
constexpr ams::guide_probe probes[] = {
    {"i", "q", nullptr, "A", "the current from p through the capacitor to m"},
    {"charge", "q", nullptr, "C", "the charge, c v"},
};
constexpr ams::unit_guide guide = ams::make_unit_guide(
    "stdparts", "capacitor, its capacitance a quantity port", ams::table(ports),
    ams::table(generics), ams::table(architectures), ams::table(probes));
}  // namespace

AMS_EXPORT_UNIT_GUIDE(guide)
