// What igbt's ports, generics and architectures mean, for amsim inspect.
#include "guide.h"
#include "switch_guide.h"

namespace {
using ams::guide_entry;

// Listed in the order of igbt's port_name_list, with ctrl first. Only ctrl gets a unit text here.
constexpr guide_entry ports[] = {
    {"ctrl", ams::pure_number,
     "gate command, not a voltage: conducts while ctrl > 0 (1 on, 0 or below off)"},
    {"c", nullptr, "collector"},
    {"e", nullptr, "emitter; no reverse conduction: a bridge needs its own diode"},
};
// The knee is vf / (1 - rb / rr), so it lies barely above vf while rb is tiny beside rr.
constexpr guide_entry architectures[] = {
    {"behav", nullptr,
     "while ctrl > 0 and v(c,e) >= 0 the diode's exponential law, else blocks with rr"},
    {"equiv", nullptr, "while ctrl > 0 and above the knee (0.8 V) vf plus rb, else blocks with rr"},
};
// sw_on shows the gate alone. It can be true while the switch blocks, for instance with v(c,e)
// negative.
constexpr ams::guide_probe probes[] = {
    {"i", "q", nullptr, "A", "the collector current, from c to e"},
    {"sw_on", "s", nullptr, nullptr, "ctrl > 0: the gate lets it conduct"},
};
constexpr ams::unit_guide guide = ams::make_unit_guide(
    "stdparts", "IGBT: a switch from c to e, on while ctrl > 0", ams::table(ports),
    ams::table(ams::switch_generics), ams::table(architectures), ams::table(probes));
}  // namespace

AMS_EXPORT_UNIT_GUIDE(guide)
