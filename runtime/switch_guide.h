// What the generics of the diode and the IGBT mean: the two units declare
// the same five, with the same defaults (switch_declarations.h).
#pragma once

#include "unit_guide.h"

namespace ams {

constexpr guide_entry switch_generics[] = {
    {"isat", nullptr, "behav: saturation current of i = isat (exp(v/vt) - 1)"},
    {"vt", nullptr, "behav: slope voltage of the exponential, a fitting value (not 25.9 mV)"},
    {"rr", nullptr, "blocking resistance, in both architectures (100 kohm)"},
    {"vf", nullptr, "equiv: forward voltage; the knee is vf / (1 - rb/rr)"},
    {"rb", nullptr, "equiv: slope resistance above the knee, i = (v - vf) / rb"},
};

}  // namespace ams
