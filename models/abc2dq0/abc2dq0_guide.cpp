// What abc2dq0's ports and architecture mean, for amsim inspect. Its ports
// are declared real: the angle is in radians, the phases any quantity (the
// names say currents).
#include "guide.h"

namespace {
using ams::guide_entry;

constexpr guide_entry ports[] = {
    {"i_a", ams::as_given, "phase a (any three-phase quantity will do)"},
    {"i_b", ams::as_given, "phase b"},
    {"i_c", ams::as_given, "phase c"},
    {"phi_e", "rad", "the electrical angle; the d axis lies on phase a at 0"},
    {"i_d", ams::as_given, "2/3 (i_a cos(phi) + i_b cos(phi - 120) + i_c cos(phi + 120))"},
    {"i_q", ams::as_given, "-2/3 (i_a sin(phi) + i_b sin(phi - 120) + i_c sin(phi + 120))"},
    {"i_0", ams::as_given, "(i_a + i_b + i_c) / 3"},
};
constexpr guide_entry architectures[] = {
    {"behav", nullptr, "amplitude-invariant (factor 2/3), stateless"},
};
constexpr ams::unit_guide guide =
    ams::make_unit_guide("stdparts", "Park transform: phases a, b, c to d, q, 0", ams::table(ports),
                         {}, ams::table(architectures));
}  // namespace

AMS_EXPORT_UNIT_GUIDE(guide)
