// What vm's ports and architecture mean, for amsim inspect.
#include "guide.h"

namespace {
using ams::guide_entry;

// The sign follows the terminals: with v(p) = 2 V and v(m) = 5 V, v reads -3 V.
constexpr guide_entry ports[] = {
    {"v", nullptr, "the voltage read, v = v(p) - v(m)"},
    {"p", nullptr, "the plus terminal"},
    {"m", nullptr, "the minus terminal"},
};
constexpr guide_entry architectures[] = {
    {"behav", nullptr, "ideal: draws no current, so it loads nothing it sits across"},
};
// The empty braces stand where the generics table goes, since vm has no generics; no probe table
// is passed.
constexpr ams::unit_guide guide =
    ams::make_unit_guide("stdparts", "ideal voltmeter: a voltage as a quantity", ams::table(ports),
                         {}, ams::table(architectures));
}  // namespace

AMS_EXPORT_UNIT_GUIDE(guide)
