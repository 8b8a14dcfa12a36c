// What sawtoothr's port, generics and architecture mean, for amsim inspect.
// All are declared real: their units of measure are given here.
#include "guide.h"

namespace {
using ams::guide_entry;

constexpr guide_entry ports[] = {
    {"val", ams::pure_number, "the ramp: off, then off + ampl (t - t0) freq after tdelay"},
};
constexpr guide_entry generics[] = {
    {"ampl", ams::pure_number, "the height of the ramp (default 326: give it)"},
    {"freq", "Hz", "ramps per second, above 0 (else a failure stops the run)"},
    {"off", ams::pure_number, "the value at each period start and before tdelay"},
    {"tdelay", "s", "the time of the first period start"},
};
constexpr guide_entry architectures[] = {
    {"behav", nullptr, "period starts on events at tdelay + k/freq, the drop exact"},
};
constexpr ams::guide_probe probes[] = {
    {"t0", "s", nullptr, "s", "the time of the latest period start"},
};
constexpr ams::unit_guide guide = ams::make_unit_guide(
    "stdparts", "sawtooth carrier: a ramp restarting each period", ams::table(ports),
    ams::table(generics), ams::table(architectures), ams::table(probes));
}  // namespace

AMS_EXPORT_UNIT_GUIDE(guide)
