// What l's ports, generics and architecture mean, for amsim inspect.
#include "guide.h"

namespace {
using ams::guide_entry;

constexpr guide_entry ports[] = {
    {"l", nullptr, "the inductance, a quantity: give it with a Q line or a number"},
    {"p", nullptr, "where the current i enters"},
    {"m", nullptr, "where the current i leaves"},
};
// A null unit means the declared type already carries one, as current does for i0, or there is
// none, as for the boolean use_i0.
constexpr guide_entry generics[] = {
    {"i0", nullptr, "the current from p to m held at the operating point when use_i0"},
    {"use_i0", nullptr,
     "true: a source i0 at the operating point; false: a short there, as in SPICE"},
};
// Because l is a quantity and may vary in time, differentiating the product keeps the i dl/dt term
// that l di/dt alone would lose. At 1 mH and 2 A the flux is 2 mWb.
constexpr guide_entry architectures[] = {
    {"behav", nullptr, "flux = l i, v = d(flux)/dt: the flux is the unknown"},
};
constexpr ams::guide_probe probes[] = {
    {"i", "q", nullptr, "A", "the current from p through the inductor to m"},
    {"flx", "q", nullptr, "Wb", "the flux, l i"},
};
constexpr ams::unit_guide guide =
    ams::make_unit_guide("stdparts", "inductor, its inductance a quantity port", ams::table(ports),
                         ams::table(generics), ams::table(architectures), ams::table(probes));
}  // namespace

AMS_EXPORT_UNIT_GUIDE(guide)
