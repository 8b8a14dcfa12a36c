// What thyristor_ideal's ports, generics and architecture mean, for amsim
// inspect. Its generics and powerloss are declared real: their units of
// measure are given here.
#include "guide.h"

namespace {
using ams::guide_entry;

constexpr guide_entry ports[] = {
    {"gate", nullptr, "fires it on a rising event while v(anode,cathode) >= vknee"},
    {"powerloss", "W", "the power v i dissipated in it; must be connected"},
    {"anode", nullptr, "anode: the current i enters here"},
    {"cathode", nullptr, "cathode"},
};
constexpr guide_entry generics[] = {
    {"ron", "ohm", "on-state slope resistance above the knee"},
    {"goff", "S", "off-state conductance (1e-5 S is 100 kohm)"},
    {"vknee", "V", "knee voltage: on, v = vknee + ron (i - goff vknee)"},
};
constexpr guide_entry architectures[] = {
    {"behav", nullptr,
     "latches on when fired, off once i < goff vknee; always off at the operating point"},
};
constexpr ams::guide_probe probes[] = {
    {"i", "q", nullptr, "A", "the current from anode to cathode"},
    {"off", "s", nullptr, nullptr, "its state: true while it blocks"},
};
constexpr ams::unit_guide guide = ams::make_unit_guide(
    "gridparts", "thyristor: a latching switch fired by gate", ams::table(ports),
    ams::table(generics), ams::table(architectures), ams::table(probes));
}  // namespace

AMS_EXPORT_UNIT_GUIDE(guide)
