// What tprc's ports, generics and architectures mean, for amsim inspect. In
// every suffix the first digit is the phase (1 a, 2 b, 3 c), the second the
// position (1 upper, between p and the phase; 2 lower, the phase to n).
#include "guide.h"

namespace {
using ams::guide_entry;

// Entries stand in the order of tprc's port list. The unit is nullptr where the port's type
// already carries one (capacitance, current, voltage) and pure_number for the controls, which are
// plain reals. All six currents count positive from p towards n, so by Kirchhoff's law phase a
// delivers i11 - i12: with i11 = 10 A and i12 = 4 A, 6 A leaves at terminal a.
constexpr guide_entry ports[] = {
    {"c_val", nullptr, "the capacitance of the six snubbers, one across each switch"},
    {"ctrl11", ams::pure_number, "command of IGBT sw11, phase a upper: on while > 0 (svpwm t1)"},
    {"ctrl12", ams::pure_number, "phase a lower (svpwm t2)"},
    {"ctrl21", ams::pure_number, "phase b upper (svpwm t3)"},
    {"ctrl22", ams::pure_number, "phase b lower (svpwm t4)"},
    {"ctrl31", ams::pure_number, "phase c upper (svpwm t5)"},
    {"ctrl32", ams::pure_number, "phase c lower (svpwm t6)"},
    {"i11", nullptr, "current from rail p into position 11 (switch, diode, snubber)"},
    {"v11", nullptr, "collector-emitter voltage of sw11"},
    {"i12", nullptr, "current from position 12 into rail n"},
    {"v12", nullptr, "collector-emitter voltage of sw12"},
    {"i21", nullptr, "current from rail p into position 21"},
    {"v21", nullptr, "collector-emitter voltage of sw21"},
    {"i22", nullptr, "current from position 22 into rail n"},
    {"v22", nullptr, "collector-emitter voltage of sw22"},
    {"i31", nullptr, "current from rail p into position 31"},
    {"v31", nullptr, "collector-emitter voltage of sw31"},
    {"i32", nullptr, "current from position 32 into rail n"},
    {"v32", nullptr, "collector-emitter voltage of sw32"},
    {"p", nullptr, "DC plus rail"},
    {"n", nullptr, "DC minus rail"},
    {"a", nullptr, "phase a output"},
    {"b", nullptr, "phase b output"},
    {"c", nullptr, "phase c output"},
};
// One value serves all six positions. The bridge hands the same generics on in both architectures,
// so a value marked (behav) is still passed to the child when equiv is chosen.
constexpr guide_entry generics[] = {
    {"sw_vf", nullptr, "the IGBTs' forward voltage (equiv)"},
    {"sw_rb", nullptr, "the IGBTs' slope resistance (equiv)"},
    {"sw_rr", nullptr, "the IGBTs' blocking resistance"},
    {"sw_isat", nullptr, "the IGBTs' saturation current (behav)"},
    {"sw_vt", nullptr, "the IGBTs' slope voltage (behav)"},
    {"diode_vf", nullptr, "the anti-parallel diodes' forward voltage (equiv)"},
    {"diode_rb", nullptr, "the diodes' slope resistance (equiv)"},
    {"diode_rr", nullptr, "the diodes' blocking resistance"},
    {"diode_isat", nullptr, "the diodes' saturation current (behav)"},
    {"diode_vt", nullptr, "the diodes' slope voltage (behav)"},
    {"c_v0", nullptr, "the snubbers' v0, held at the operating point when c_use_v0"},
    {"c_use_v0", nullptr, "false (default): the snubbers start from the DC state"},
};
// The choice reaches only the IGBTs and diodes; snubbers, ammeters and voltmeters use their behav
// in both cases.
constexpr guide_entry architectures[] = {
    {"equiv", nullptr, "piecewise-linear IGBTs and diodes (their equiv)"},
    {"behav", nullptr, "exponential IGBTs and diodes (their behav)"},
};
// Only position 11 is spelled out. A name is the child's instance name, a dot and the quantity or
// signal inside it. Odd nets belong to upper switches and even ones to lower: net_3 is the
// collector of sw21, net_4 the emitter of sw22.
constexpr ams::guide_probe probes[] = {
    {"sw11.i", "q", nullptr, "A", "the collector current of IGBT sw11; likewise sw12 to sw32"},
    {"sw11.sw_on", "s", nullptr, nullptr, "sw11's gate lets it conduct (ctrl11 > 0)"},
    {"diode11.i", "q", nullptr, "A", "the current of the diode across sw11, anode to cathode"},
    {"c11.i", "q", nullptr, "A", "the current of the snubber across sw11"},
    {"net_1", "v", nullptr, "V", "collector of sw11; net_2 emitter of sw12, ... net_6"},
};
constexpr ams::unit_guide guide = ams::make_unit_guide(
    "stdparts", "three-phase IGBT bridge with diodes and meters", ams::table(ports),
    ams::table(generics), ams::table(architectures), ams::table(probes));
}  // namespace

AMS_EXPORT_UNIT_GUIDE(guide)
