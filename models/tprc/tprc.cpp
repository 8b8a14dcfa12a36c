// tprc: a three-phase two-level converter bridge, purely structural. Each
// of its six switch positions is an IGBT with an anti-parallel diode and a
// snubber capacitor, an ammeter in series on the rail side and a voltmeter
// across the switch; the bridge writes no equations of its own. Its analog
// instance only lists the twelve measurement outputs, which the ammeters and
// voltmeters drive.
#include <cstdint>
#include <iterator>

#include "../am/am_declarations.h"
#include "../c/c_declarations.h"
#include "../d/d_declarations.h"
#include "../igbt/igbt_declarations.h"
#include "../vm/vm_declarations.h"
#include "assembly.h"
#include "decl_build.h"
#include "generic_map.h"
#include "unit.h"

namespace {
using namespace ams;

// ---- declarations -----------------------------------------------------------
AMS_QUANTITY_TYPE(voltage, "V", "volt", 1, 2, 1001);
AMS_QUANTITY_TYPE(current, "A", "ampere", 3, 4, 1015);
AMS_QUANTITY_TYPE(resistance, "ohm", "ohm", 5, 6, 1029);
AMS_QUANTITY_TYPE(capacitance, "F", "farad", 7, 8, 1043);
AMS_QUANTITY_TYPE(charge, "C", "coulomb", 9, 10, 1057);
AMS_NATURE_ELECTRICAL(1071);

AMS_OWN_SCOPE(entity_scope, scope_entity);
AMS_OWN_SCOPE(equiv_scope, scope_local);
AMS_OWN_SCOPE(behav_scope, scope_local);

//  1 entity tprc is
//  2     generic (sw_vf, sw_rb, sw_rr, sw_isat, sw_vt,
//  7              diode_vf, diode_rb, diode_rr, diode_isat, diode_vt,
// 12              c_v0, c_use_v0);  -- one a line, 2 to 13: types and defaults below
// 14     port (quantity c_val : in capacitance := 1.0e-9;
// 15           quantity ctrl11, ctrl12, ctrl21, ctrl22, ctrl31, ctrl32 : in real := 0.0;
// 16           quantity i11 : out current; quantity v11 : out voltage;
//   ...        (one line per leg: i12/v12, i21/v21, i22/v22, i31/v31, i32/v32)
// 22           terminal p, n, a, b, c : electrical);
// 23 end entity tprc;
AMS_REAL_LITERAL(c_val_literal, &type_real, 1.0e-9, 14, 46);
AMS_CONVERSION(c_val_default, &type_capacitance, c_val_literal, 14, 46);
AMS_REAL_LITERAL(ctrl_default, &type_real, 0.0, 15, 80);

AMS_FREE_QUANTITY(c_val, &type_capacitance, &c_val_default, entity_scope, 403, 0, 20);
AMS_FREE_QUANTITY(ctrl11, &type_real, &ctrl_default, entity_scope, 405, 0, 20);
AMS_FREE_QUANTITY(ctrl12, &type_real, &ctrl_default, entity_scope, 407, 0, 28);
AMS_FREE_QUANTITY(ctrl21, &type_real, &ctrl_default, entity_scope, 409, 0, 36);
AMS_FREE_QUANTITY(ctrl22, &type_real, &ctrl_default, entity_scope, 411, 0, 44);
AMS_FREE_QUANTITY(ctrl31, &type_real, &ctrl_default, entity_scope, 413, 0, 52);
AMS_FREE_QUANTITY(ctrl32, &type_real, &ctrl_default, entity_scope, 415, 0, 60);
AMS_FREE_QUANTITY(i11, &type_current, nullptr, entity_scope, 417, 0, 20);
AMS_FREE_QUANTITY(v11, &type_voltage, nullptr, entity_scope, 419, 0, 48);
AMS_FREE_QUANTITY(i12, &type_current, nullptr, entity_scope, 421, 0, 20);
AMS_FREE_QUANTITY(v12, &type_voltage, nullptr, entity_scope, 423, 0, 48);
AMS_FREE_QUANTITY(i21, &type_current, nullptr, entity_scope, 425, 0, 20);
AMS_FREE_QUANTITY(v21, &type_voltage, nullptr, entity_scope, 427, 0, 48);
AMS_FREE_QUANTITY(i22, &type_current, nullptr, entity_scope, 429, 0, 20);
AMS_FREE_QUANTITY(v22, &type_voltage, nullptr, entity_scope, 431, 0, 48);
AMS_FREE_QUANTITY(i31, &type_current, nullptr, entity_scope, 433, 0, 20);
AMS_FREE_QUANTITY(v31, &type_voltage, nullptr, entity_scope, 435, 0, 48);
AMS_FREE_QUANTITY(i32, &type_current, nullptr, entity_scope, 437, 0, 20);
AMS_FREE_QUANTITY(v32, &type_voltage, nullptr, entity_scope, 439, 0, 48);
AMS_TERMINAL(p, entity_scope, 441, 0, 20);
AMS_TERMINAL(n, entity_scope, 443, 0, 23);
AMS_TERMINAL(a, entity_scope, 445, 0, 26);
AMS_TERMINAL(b, entity_scope, 447, 0, 29);
AMS_TERMINAL(c, entity_scope, 449, 0, 32);
AMS_PORT_ENTRY(c_val, mode_in);
AMS_PORT_ENTRY(ctrl11, mode_in);
AMS_PORT_ENTRY(ctrl12, mode_in);
AMS_PORT_ENTRY(ctrl21, mode_in);
AMS_PORT_ENTRY(ctrl22, mode_in);
AMS_PORT_ENTRY(ctrl31, mode_in);
AMS_PORT_ENTRY(ctrl32, mode_in);
AMS_PORT_ENTRY(i11, mode_out);
AMS_PORT_ENTRY(v11, mode_out);
AMS_PORT_ENTRY(i12, mode_out);
AMS_PORT_ENTRY(v12, mode_out);
AMS_PORT_ENTRY(i21, mode_out);
AMS_PORT_ENTRY(v21, mode_out);
AMS_PORT_ENTRY(i22, mode_out);
AMS_PORT_ENTRY(v22, mode_out);
AMS_PORT_ENTRY(i31, mode_out);
AMS_PORT_ENTRY(v31, mode_out);
AMS_PORT_ENTRY(i32, mode_out);
AMS_PORT_ENTRY(v32, mode_out);
AMS_PORT_ENTRY(p, mode_terminal);
AMS_PORT_ENTRY(n, mode_terminal);
AMS_PORT_ENTRY(a, mode_terminal);
AMS_PORT_ENTRY(b, mode_terminal);
AMS_PORT_ENTRY(c, mode_terminal);

AMS_SUBTYPE_GENERIC(sw_vf, &type_voltage, 0.8, 2, 33, entity_scope, 451, 1, 14);
AMS_SUBTYPE_GENERIC(sw_rb, &type_resistance, 0.001, 3, 36, entity_scope, 453, 2, 14);
AMS_SUBTYPE_GENERIC(sw_rr, &type_resistance, 100000.0, 4, 36, entity_scope, 455, 3, 14);
AMS_SUBTYPE_GENERIC(sw_isat, &type_current, 1.0e-12, 5, 35, entity_scope, 457, 4, 14);
AMS_SUBTYPE_GENERIC(sw_vt, &type_voltage, 0.035, 6, 33, entity_scope, 459, 5, 14);
AMS_SUBTYPE_GENERIC(diode_vf, &type_voltage, 0.8, 7, 36, entity_scope, 461, 6, 14);
AMS_SUBTYPE_GENERIC(diode_rb, &type_resistance, 0.001, 8, 39, entity_scope, 463, 7, 14);
AMS_SUBTYPE_GENERIC(diode_rr, &type_resistance, 100000.0, 9, 39, entity_scope, 465, 8, 14);
AMS_SUBTYPE_GENERIC(diode_isat, &type_current, 1.0e-12, 10, 38, entity_scope, 467, 9, 14);
AMS_SUBTYPE_GENERIC(diode_vt, &type_voltage, 0.035, 11, 36, entity_scope, 469, 10, 14);
AMS_SUBTYPE_GENERIC(c_v0, &type_voltage, 0.0, 12, 32, entity_scope, 471, 11, 14);
AMS_BOOLEAN_GENERIC(c_use_v0, false, 13, 36, entity_scope, 473, 12, 14);

// The instantiated units as this library was built against them: each
// interface owned by the unit's entity scope in design library stdparts, the
// declarations of its architectures owned by local scopes of this library.
// The kernel elaborates each child from the child's own library.
AMS_EXTERNAL_ENTITY(igbt_entity, "igbt", "stdparts");
AMS_EXTERNAL_ENTITY(d_entity, "d", "stdparts");
AMS_EXTERNAL_ENTITY(c_entity, "c", "stdparts");
AMS_EXTERNAL_ENTITY(am_entity, "am", "stdparts");
AMS_EXTERNAL_ENTITY(vm_entity, "vm", "stdparts");
AMS_OWN_SCOPE(igbt_behav_scope, scope_local);
AMS_OWN_SCOPE(igbt_equiv_scope, scope_local);
AMS_OWN_SCOPE(d_behav_scope, scope_local);
AMS_OWN_SCOPE(d_equiv_scope, scope_local);
AMS_OWN_SCOPE(c_behav_scope, scope_local);
AMS_OWN_SCOPE(am_behav_scope, scope_local);
AMS_OWN_SCOPE(vm_behav_scope, scope_local);
namespace igbt_unit {
AMS_IGBT_DECLARATIONS(igbt_entity, igbt_behav_scope, igbt_equiv_scope, 503);
AMS_CARRIED_UNIT("igbt", igbt_entity, 501, generics, std::size(generics));
}  // namespace igbt_unit
namespace d_unit {
AMS_D_DECLARATIONS(d_entity, d_behav_scope, d_equiv_scope, 543);
AMS_CARRIED_UNIT("d", d_entity, 541, generics, std::size(generics));
}  // namespace d_unit
namespace c_unit {
AMS_C_DECLARATIONS(c_entity, c_behav_scope, 573);
AMS_CARRIED_UNIT("c", c_entity, 571, generics, std::size(generics));
}  // namespace c_unit
namespace am_unit {
AMS_AM_DECLARATIONS(am_entity, am_behav_scope, 593);
AMS_CARRIED_UNIT("am", am_entity, 591, nullptr, 0);
}  // namespace am_unit
namespace vm_unit {
AMS_VM_DECLARATIONS(vm_entity, vm_behav_scope, 607);
AMS_CARRIED_UNIT("vm", vm_entity, 605, nullptr, 0);
}  // namespace vm_unit

// 24 architecture equiv of tprc is
// 25     terminal net_1, net_2, net_3, net_4, net_5, net_6 : electrical;
// 26 begin
//      sw11 : entity stdparts.igbt(equiv) generic map (...) port map (...);  -- and so on
// and architecture behav (line 58) in the same words, with its net_1 to net_6 on line 59.
// Each architecture keeps its own terminal records and component entries.
#define TPRC_NETS(arch, owner, decl0, storage0)                                             \
    namespace arch##_decls {                                                                \
        AMS_TERMINAL(net_1, owner, (decl0), (storage0), 14);                                \
        AMS_TERMINAL(net_2, owner, (decl0) + 2, (storage0) + 1, 21);                        \
        AMS_TERMINAL(net_3, owner, (decl0) + 4, (storage0) + 2, 28);                        \
        AMS_TERMINAL(net_4, owner, (decl0) + 6, (storage0) + 3, 35);                        \
        AMS_TERMINAL(net_5, owner, (decl0) + 8, (storage0) + 4, 42);                        \
        AMS_TERMINAL(net_6, owner, (decl0) + 10, (storage0) + 5, 49);                       \
        constexpr const decl_symbol* declarations[] = {&sym_net_1, &sym_net_2, &sym_net_3,  \
                                                       &sym_net_4, &sym_net_5, &sym_net_6}; \
    }                                                                                       \
    constexpr decl_block arch##_block = {0, std::size(arch##_decls::declarations),          \
                                         arch##_decls::declarations, 0};                    \
    constexpr decl_architecture arch = {#arch, &arch##_block}
TPRC_NETS(equiv, equiv_scope, 475, 13);
TPRC_NETS(behav, behav_scope, 487, 19);
#undef TPRC_NETS

// The five children of the leg with suffix S, in elaboration order; the
// switch and the diode ask for the semiconductor architecture.
// clang-format off
#define TPRC_LEG(S, semiconductor)                                  \
    {"sw" #S, &igbt_unit::unit, semiconductor, "stdparts.igbt"},    \
    {"diode" #S, &d_unit::unit, semiconductor, "stdparts.d"},       \
    {"c" #S, &c_unit::unit, "behav", "stdparts.c"},                 \
    {"am" #S, &am_unit::unit, "behav", "stdparts.am"},              \
    {"vm" #S, &vm_unit::unit, "behav", "stdparts.vm"}
// clang-format on
constexpr int children_per_leg = 5;
constexpr int leg_count = 6;
constexpr decl_component equiv_components[] = {TPRC_LEG(11, "equiv"), TPRC_LEG(12, "equiv"),
                                               TPRC_LEG(21, "equiv"), TPRC_LEG(22, "equiv"),
                                               TPRC_LEG(31, "equiv"), TPRC_LEG(32, "equiv")};
constexpr decl_component behav_components[] = {TPRC_LEG(11, "behav"), TPRC_LEG(12, "behav"),
                                               TPRC_LEG(21, "behav"), TPRC_LEG(22, "behav"),
                                               TPRC_LEG(31, "behav"), TPRC_LEG(32, "behav")};
#undef TPRC_LEG
static_assert(std::size(equiv_components) == children_per_leg * leg_count, "30 children");
static_assert(std::size(behav_components) == children_per_leg * leg_count, "30 children");

constexpr const decl_port_entry* ports[] = {
    &port_c_val,  &port_ctrl11, &port_ctrl12, &port_ctrl21, &port_ctrl22, &port_ctrl31,
    &port_ctrl32, &port_i11,    &port_v11,    &port_i12,    &port_v12,    &port_i21,
    &port_v21,    &port_i22,    &port_v22,    &port_i31,    &port_v31,    &port_i32,
    &port_v32,    &port_p,      &port_n,      &port_a,      &port_b,      &port_c};
constexpr const decl_symbol* generics[] = {
    &sym_sw_vf,    &sym_sw_rb,    &sym_sw_rr,      &sym_sw_isat,  &sym_sw_vt, &sym_diode_vf,
    &sym_diode_rb, &sym_diode_rr, &sym_diode_isat, &sym_diode_vt, &sym_c_v0,  &sym_c_use_v0};
constexpr const decl_symbol* interface_symbols[] = {
    &sym_c_val,    &sym_ctrl11,   &sym_ctrl12,     &sym_ctrl21,   &sym_ctrl22, &sym_ctrl31,
    &sym_ctrl32,   &sym_i11,      &sym_v11,        &sym_i12,      &sym_v12,    &sym_i21,
    &sym_v21,      &sym_i22,      &sym_v22,        &sym_i31,      &sym_v31,    &sym_i32,
    &sym_v32,      &sym_p,        &sym_n,          &sym_a,        &sym_b,      &sym_c,
    &sym_sw_vf,    &sym_sw_rb,    &sym_sw_rr,      &sym_sw_isat,  &sym_sw_vt,  &sym_diode_vf,
    &sym_diode_rb, &sym_diode_rr, &sym_diode_isat, &sym_diode_vt, &sym_c_v0,   &sym_c_use_v0};
constexpr const decl_architecture* architectures[] = {&equiv, &behav};
constexpr const decl_scope* dependencies[] = {&scope_standard, &scope_electrical_systems,
                                              &igbt_entity,    &d_entity,
                                              &c_entity,       &am_entity,
                                              &vm_entity,      nullptr};
constexpr const decl_scope* local_scopes[] = {
    &entity_scope,     &equiv_scope,    &behav_scope,   &igbt_behav_scope,
    &igbt_equiv_scope, &d_behav_scope,  &d_equiv_scope, &c_behav_scope,
    &am_behav_scope,   &vm_behav_scope, nullptr};
constexpr decl_order_entry decl_order[] = {
    {2, &sym_c_val},    {2, &sym_sw_vf},      {2, &sym_sw_rb},    {2, &sym_sw_rr},
    {2, &sym_sw_isat},  {2, &sym_sw_vt},      {2, &sym_diode_vf}, {2, &sym_diode_rb},
    {2, &sym_diode_rr}, {2, &sym_diode_isat}, {2, &sym_diode_vt}, {2, &sym_c_v0},
    {2, &sym_c_use_v0}};
AMS_UNIT_TABLES("tprc", 401, generics, std::size(generics));

const char* port_name_list[] = {
    sym_c_val.name,  sym_ctrl11.name, sym_ctrl12.name, sym_ctrl21.name, sym_ctrl22.name,
    sym_ctrl31.name, sym_ctrl32.name, sym_i11.name,    sym_v11.name,    sym_i12.name,
    sym_v12.name,    sym_i21.name,    sym_v21.name,    sym_i22.name,    sym_v22.name,
    sym_i31.name,    sym_v31.name,    sym_i32.name,    sym_v32.name,    sym_p.name,
    sym_n.name,      sym_a.name,      sym_b.name,      sym_c.name,      nullptr};
constexpr int32_t port_kinds[] = {
    port_kind_of(port_c_val),  port_kind_of(port_ctrl11), port_kind_of(port_ctrl12),
    port_kind_of(port_ctrl21), port_kind_of(port_ctrl22), port_kind_of(port_ctrl31),
    port_kind_of(port_ctrl32), port_kind_of(port_i11),    port_kind_of(port_v11),
    port_kind_of(port_i12),    port_kind_of(port_v12),    port_kind_of(port_i21),
    port_kind_of(port_v21),    port_kind_of(port_i22),    port_kind_of(port_v22),
    port_kind_of(port_i31),    port_kind_of(port_v31),    port_kind_of(port_i32),
    port_kind_of(port_v32),    port_kind_of(port_p),      port_kind_of(port_n),
    port_kind_of(port_a),      port_kind_of(port_b),      port_kind_of(port_c)};

// ---- the analog instance ------------------------------------------------------
// No equations: the outputs are written by the ammeters and voltmeters.
void setup_jacobian(analog_instance*, uint8_t) {}
void evaluate(analog_instance*, int32_t) {}
void evaluate_small_signal(analog_instance*) {}

// ---- elaboration ------------------------------------------------------------
// Positions in port_handles; leg k (0 to 5, in the order 11, 12, 21, 22,
// 31, 32) has its control at handle_ctrl + k, its outputs at handle_i + 2k
// and handle_v + 2k and its phase terminal at handle_phase + k / 2.
enum port_handle {
    handle_c_val = 0,
    handle_ctrl = 1,
    handle_i = 7,
    handle_v = 8,
    handle_p = 19,
    handle_n = 20,
    handle_phase = 21,
};

// The generic words handed on, read in declaration order.
struct bridge_generics {
    uint64_t sw_vf, sw_rb, sw_rr, sw_isat, sw_vt;
    uint64_t diode_vf, diode_rb, diode_rr, diode_isat, diode_vt;
    uint64_t c_v0, c_use_v0;
};

bridge_generics read_bridge_generics(const generic_map& map) {
    bridge_generics g;
    g.sw_vf = generic_word(map, sym_sw_vf);
    g.sw_rb = generic_word(map, sym_sw_rb);
    g.sw_rr = generic_word(map, sym_sw_rr);
    g.sw_isat = generic_word(map, sym_sw_isat);
    g.sw_vt = generic_word(map, sym_sw_vt);
    g.diode_vf = generic_word(map, sym_diode_vf);
    g.diode_rb = generic_word(map, sym_diode_rb);
    g.diode_rr = generic_word(map, sym_diode_rr);
    g.diode_isat = generic_word(map, sym_diode_isat);
    g.diode_vt = generic_word(map, sym_diode_vt);
    g.c_v0 = generic_word(map, sym_c_v0);
    g.c_use_v0 = generic_word(map, sym_c_use_v0);
    return g;
}

// The five child requests of one leg. An upper switch runs from its
// internal terminal `net` (on the rail side) to the phase, a lower one from
// the phase to `net`; the ammeter sits between the rail and `net`.
int32_t add_leg(kernel_context* ctx, const decl_component* children, void* const* port_handles,
                int leg, vhdl_node net, const bridge_generics& g) {
    static constexpr int32_t igbt_kinds[] = {port_kind_of(igbt_unit::port_ctrl),
                                             port_kind_of(igbt_unit::port_c),
                                             port_kind_of(igbt_unit::port_e)};
    static constexpr int32_t d_kinds[] = {port_kind_of(d_unit::port_p),
                                          port_kind_of(d_unit::port_m)};
    static constexpr int32_t c_kinds[] = {
        port_kind_of(c_unit::port_c), port_kind_of(c_unit::port_p), port_kind_of(c_unit::port_m)};
    static constexpr int32_t am_kinds[] = {port_kind_of(am_unit::port_i),
                                           port_kind_of(am_unit::port_p),
                                           port_kind_of(am_unit::port_m)};
    static constexpr int32_t vm_kinds[] = {port_kind_of(vm_unit::port_v),
                                           port_kind_of(vm_unit::port_p),
                                           port_kind_of(vm_unit::port_m)};
    const bool upper = leg % 2 == 0;
    void* const phase = port_handles[handle_phase + leg / 2];
    void* const collector = upper ? net : phase;
    void* const emitter = upper ? phase : net;
    void* const ctrl = port_handles[handle_ctrl + leg];
    void* const c_val = port_handles[handle_c_val];
    void* const rail_side = upper ? port_handles[handle_p] : net;
    void* const far_side = upper ? net : port_handles[handle_n];

    const int32_t built[children_per_leg] = {
        add_component(ctx, children[0], {ctrl, collector, emitter}, igbt_kinds,
                      {{igbt_unit::sym_isat.name, g.sw_isat},
                       {igbt_unit::sym_vt.name, g.sw_vt},
                       {igbt_unit::sym_rr.name, g.sw_rr},
                       {igbt_unit::sym_vf.name, g.sw_vf},
                       {igbt_unit::sym_rb.name, g.sw_rb}}),
        add_component(ctx, children[1], {emitter, collector}, d_kinds,
                      {{d_unit::sym_isat.name, g.diode_isat},
                       {d_unit::sym_vt.name, g.diode_vt},
                       {d_unit::sym_rr.name, g.diode_rr},
                       {d_unit::sym_vf.name, g.diode_vf},
                       {d_unit::sym_rb.name, g.diode_rb}}),
        add_component(ctx, children[2], {c_val, collector, emitter}, c_kinds,
                      {{c_unit::sym_v0.name, g.c_v0}, {c_unit::sym_use_v0.name, g.c_use_v0}}),
        add_component(ctx, children[3], {port_handles[handle_i + 2 * leg], rail_side, far_side},
                      am_kinds),
        add_component(ctx, children[4], {port_handles[handle_v + 2 * leg], collector, emitter},
                      vm_kinds),
    };
    for (int32_t b : built) {
        if (!b) return 0;
    }
    return 1;
}

int32_t elaborate_bridge(const decl_component* children, kernel_context* ctx,
                         void* const* port_handles, int32_t generic_count,
                         const char* const* generic_names, const int32_t* generic_sizes,
                         const void* generic_values) {
    // The map's destructor clears it should a request throw.
    generic_map map;
    generic_map_build(map, generic_count, generic_names, generic_sizes, generic_values);
    const bridge_generics g = read_bridge_generics(map);
    static const char* const net_names[leg_count] = {"net_1", "net_2", "net_3",
                                                     "net_4", "net_5", "net_6"};
    vhdl_node nets[leg_count];
    for (int k = 0; k < leg_count; ++k) nets[k] = vhdl_new_node("electrical", net_names[k], ctx, 1);

    // Every child is asked for, whatever became of the earlier ones.
    int32_t result = 1;
    for (int leg = 0; leg < leg_count; ++leg) {
        if (!add_leg(ctx, children + children_per_leg * leg, port_handles, leg, nets[leg], g)) {
            result = 0;
        }
    }

    analog_instance* self = vhdl_new_analog_instance(2 * leg_count, 0, 0, ctx, nullptr);
    self->setup_jacobian = setup_jacobian;
    self->evaluate = evaluate;
    self->evaluate_small_signal = evaluate_small_signal;
    // The six currents first, then the six voltages, each in leg order.
    for (int leg = 0; leg < leg_count; ++leg) {
        self->nodes[leg] = static_cast<vhdl_node>(port_handles[handle_i + 2 * leg]);
        self->nodes[leg_count + leg] = static_cast<vhdl_node>(port_handles[handle_v + 2 * leg]);
    }
    generic_map_clear(map);
    return result;
}

int32_t elaborate_equiv(kernel_context* ctx, void* const* port_handles, int32_t, const int32_t*,
                        int32_t generic_count, const char* const* generic_names,
                        const int32_t* generic_sizes, const void* generic_values) {
    return elaborate_bridge(equiv_components, ctx, port_handles, generic_count, generic_names,
                            generic_sizes, generic_values);
}

int32_t elaborate_behav(kernel_context* ctx, void* const* port_handles, int32_t, const int32_t*,
                        int32_t generic_count, const char* const* generic_names,
                        const int32_t* generic_sizes, const void* generic_values) {
    return elaborate_bridge(behav_components, ctx, port_handles, generic_count, generic_names,
                            generic_sizes, generic_values);
}

constexpr architecture_entry architecture_list[] = {{"equiv", elaborate_equiv},
                                                    {"behav", elaborate_behav}};

}  // namespace

AMS_THIS_UNIT(architecture_list);
