// What pwm_b's ports, generics and architecture mean, for amsim inspect.
// Its duty cycle and generics are declared real: their units of measure are
// given here.
#include "guide.h"

namespace {
using ams::guide_entry;

constexpr guide_entry ports[] = {
    {"duty_cycle", ams::pure_number,
     "the fraction d of each period the output is high, 0 to 1 (else an error)"},
    {"bval", nullptr, "the pulse train: low for the first (1 - d) T, high for the last d T"},
};
constexpr guide_entry generics[] = {
    {"freq", "Hz", "pulse frequency; the default 1 Hz is rarely what you want"},
    {"phase", "deg", "the first period starts at phase/360 of a period (modulo 360)"},
};
constexpr guide_entry architectures[] = {
    {"behav", nullptr, "edges on events at exact times, the pulse at the end of each period"},
};
constexpr ams::guide_probe probes[] = {
    {"val", "q", nullptr, ams::pure_number, "the pulse as a quantity, 0 or 1"},
    {"t0", "s", nullptr, "s", "the time of the latest period start"},
};
constexpr ams::unit_guide guide =
    ams::make_unit_guide("gridparts", "pulse source: a boolean pulse train", ams::table(ports),
                         ams::table(generics), ams::table(architectures), ams::table(probes));
}  // namespace

AMS_EXPORT_UNIT_GUIDE(guide)
