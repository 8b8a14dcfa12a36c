// What am's ports and architecture mean, for amsim inspect.
#include "guide.h"

namespace {
using ams::guide_entry;

constexpr guide_entry ports[] = {
    {"i", nullptr, "the current read: from p through the meter to m"},
    {"p", nullptr, "where the current enters"},
    {"m", nullptr, "where the current leaves"},
};
constexpr guide_entry architectures[] = {
    {"behav", nullptr, "ideal: a zero-volt branch in series, like a 0 V source in SPICE"},
};
// ct is no port but the through quantity of behav; the equation i - ct = 0 keeps the two equal.
constexpr ams::guide_probe probes[] = {
    {"ct", "q", nullptr, "A", "the branch current, the same as the port i"},
};
// The empty braces stand in the place of the generics table, since am has no generics.
constexpr ams::unit_guide guide =
    ams::make_unit_guide("stdparts", "ideal ammeter: a branch current as a quantity",
                         ams::table(ports), {}, ams::table(architectures), ams::table(probes));
}  // namespace

AMS_EXPORT_UNIT_GUIDE(guide)
