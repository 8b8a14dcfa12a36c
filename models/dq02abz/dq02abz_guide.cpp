// What dq02abz's ports and architecture mean, for amsim inspect. Its ports
// are declared real: the angle is in radians, the parts any quantity.
#include "guide.h"

namespace {
using ams::guide_entry;

constexpr guide_entry ports[] = {
    {"d", ams::as_given, "the d part"},
    {"q", ams::as_given, "the q part"},
    {"z_dq", ams::as_given, "the zero-sequence part"},
    {"phi_e", "rad", "the electrical angle"},
    {"alpha", ams::as_given, "d cos(phi) - q sin(phi)"},
    {"beta", ams::as_given, "d sin(phi) + q cos(phi)"},
    {"zero", ams::as_given, "z_dq"},
};
constexpr guide_entry architectures[] = {
    {"behav", nullptr, "the inverse rotation only, stateless; there is no dq to abc unit"},
};
constexpr ams::unit_guide guide =
    ams::make_unit_guide("stdparts", "inverse Park: d, q, 0 to alpha, beta, zero",
                         ams::table(ports), {}, ams::table(architectures));
}  // namespace

AMS_EXPORT_UNIT_GUIDE(guide)
