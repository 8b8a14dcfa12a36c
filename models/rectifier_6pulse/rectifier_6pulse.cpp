// rectifier_6pulse: an uncontrolled three-phase six-pulse diode bridge,
// purely structural: six diodes from the phases a, b, c to the DC
// terminals p and m, and nothing of its own. equiv asks for the diodes'
// piecewise-linear architecture, exp for their exponential one.
#include <cstdint>
#include <iterator>

#include "../d/d_declarations.h"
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
AMS_NATURE_ELECTRICAL(1043);

AMS_OWN_SCOPE(entity_scope, scope_entity);

// 1 entity rectifier_6pulse is
// 2     generic (rb, vf, vt, isat, rr : real);  -- one a line, 2 to 6: defaults below
// 7     port (terminal a, b, c, p, m : electrical);
// 8 end entity rectifier_6pulse;
AMS_TERMINAL(a, entity_scope, 403, 0, 20);
AMS_TERMINAL(b, entity_scope, 405, 0, 23);
AMS_TERMINAL(c, entity_scope, 407, 0, 26);
AMS_TERMINAL(p, entity_scope, 409, 0, 29);
AMS_TERMINAL(m, entity_scope, 411, 0, 32);
AMS_PORT_ENTRY(a, mode_terminal);
AMS_PORT_ENTRY(b, mode_terminal);
AMS_PORT_ENTRY(c, mode_terminal);
AMS_PORT_ENTRY(p, mode_terminal);
AMS_PORT_ENTRY(m, mode_terminal);
AMS_REAL_GENERIC(rb, 0.001, 2, 27, entity_scope, 413, 1, 14);
AMS_REAL_GENERIC(vf, 0.8, 3, 27, entity_scope, 415, 2, 14);
AMS_REAL_GENERIC(vt, 0.035, 4, 27, entity_scope, 417, 3, 14);
AMS_REAL_GENERIC(isat, 1.0e-12, 5, 29, entity_scope, 419, 4, 14);
AMS_REAL_GENERIC(rr, 100000.0, 6, 27, entity_scope, 421, 5, 14);

// The diode's unit as this library was built against it: its interface owned
// by its entity scope in design library stdparts, the declarations of its
// two architectures owned by local scopes of this library. The kernel
// elaborates the diodes from d's own library.
AMS_EXTERNAL_ENTITY(d_entity, "d", "stdparts");
AMS_OWN_SCOPE(d_behav_scope, scope_local);
AMS_OWN_SCOPE(d_equiv_scope, scope_local);
namespace d_unit {
AMS_D_DECLARATIONS(d_entity, d_behav_scope, d_equiv_scope, 433);
AMS_CARRIED_UNIT("d", d_entity, 431, generics, std::size(generics));
}  // namespace d_unit

//  9 architecture equiv of rectifier_6pulse is
// 10 begin
// 11     d1 : entity stdparts.d(equiv) generic map (isat => isat, vt => vt, rr => rr,
//                                                  vf => vf, rb => rb) port map (a, p);
//        ... d2 (b, p), d3 (c, p), d4 (m, a), d5 (m, b), d6 (m, c)
// and architecture exp in the same words with stdparts.d(behav). Neither
// declares anything of its own.
constexpr decl_block empty_block = {0, 0, nullptr, 0};
constexpr decl_architecture equiv_architecture = {"equiv", &empty_block};
constexpr decl_architecture exp_architecture = {"exp", &empty_block};

// The six diodes, in elaboration order: the upper three have their cathodes
// on p, the lower three their anodes on m.
// clang-format off
#define RECTIFIER_DIODES(architecture)                      \
    {"d1", &d_unit::unit, architecture, "stdparts.d"},      \
    {"d2", &d_unit::unit, architecture, "stdparts.d"},      \
    {"d3", &d_unit::unit, architecture, "stdparts.d"},      \
    {"d4", &d_unit::unit, architecture, "stdparts.d"},      \
    {"d5", &d_unit::unit, architecture, "stdparts.d"},      \
    {"d6", &d_unit::unit, architecture, "stdparts.d"}
// clang-format on
constexpr decl_component equiv_components[] = {RECTIFIER_DIODES("equiv")};
constexpr decl_component exp_components[] = {RECTIFIER_DIODES("behav")};
#undef RECTIFIER_DIODES

constexpr const decl_port_entry* ports[] = {&port_a, &port_b, &port_c, &port_p, &port_m};
constexpr const decl_symbol* generics[] = {&sym_rb, &sym_vf, &sym_vt, &sym_isat, &sym_rr};
constexpr const decl_symbol* interface_symbols[] = {&sym_a,  &sym_b,  &sym_c,  &sym_p,    &sym_m,
                                                    &sym_rb, &sym_vf, &sym_vt, &sym_isat, &sym_rr};
constexpr const decl_architecture* architectures[] = {&equiv_architecture, &exp_architecture};
constexpr const decl_scope* dependencies[] = {&scope_standard, &scope_electrical_systems, &d_entity,
                                              nullptr};
constexpr const decl_scope* local_scopes[] = {&entity_scope, &d_behav_scope, &d_equiv_scope,
                                              nullptr};
constexpr decl_order_entry decl_order[] = {{2, &sym_a},  {2, &sym_rb},   {2, &sym_vf},
                                           {2, &sym_vt}, {2, &sym_isat}, {2, &sym_rr}};
AMS_UNIT_TABLES("rectifier_6pulse", 401, generics, std::size(generics));

const char* port_name_list[] = {sym_a.name, sym_b.name, sym_c.name,
                                sym_p.name, sym_m.name, nullptr};
constexpr int32_t port_kinds[] = {port_kind_of(port_a), port_kind_of(port_b), port_kind_of(port_c),
                                  port_kind_of(port_p), port_kind_of(port_m)};

// ---- elaboration ------------------------------------------------------------
enum port_handle { handle_a, handle_b, handle_c, handle_p, handle_m, handle_count };

// Anode and cathode of each diode, in elaboration order.
struct diode_position {
    port_handle anode, cathode;
};
constexpr diode_position diode_positions[] = {{handle_a, handle_p}, {handle_b, handle_p},
                                              {handle_c, handle_p}, {handle_m, handle_a},
                                              {handle_m, handle_b}, {handle_m, handle_c}};
static_assert(std::size(diode_positions) == std::size(equiv_components), "six diodes");

int32_t elaborate_bridge(const decl_component* diodes, kernel_context* ctx,
                         void* const* port_handles, int32_t generic_count,
                         const char* const* generic_names, const int32_t* generic_sizes,
                         const void* generic_values) {
    static constexpr int32_t d_kinds[] = {port_kind_of(d_unit::port_p),
                                          port_kind_of(d_unit::port_m)};
    // The map's destructor clears it should a request throw.
    generic_map map;
    generic_map_build(map, generic_count, generic_names, generic_sizes, generic_values);
    const uint64_t rb = generic_word(map, sym_rb);
    const uint64_t vf = generic_word(map, sym_vf);
    const uint64_t vt = generic_word(map, sym_vt);
    const uint64_t isat = generic_word(map, sym_isat);
    const uint64_t rr = generic_word(map, sym_rr);

    // Every diode is asked for, whatever became of the earlier ones.
    int32_t result = 1;
    for (size_t k = 0; k < std::size(diode_positions); ++k) {
        const diode_position& at = diode_positions[k];
        if (!add_component(ctx, diodes[k], {port_handles[at.anode], port_handles[at.cathode]},
                           d_kinds,
                           {{d_unit::sym_isat.name, isat},
                            {d_unit::sym_vt.name, vt},
                            {d_unit::sym_rr.name, rr},
                            {d_unit::sym_vf.name, vf},
                            {d_unit::sym_rb.name, rb}})) {
            result = 0;
        }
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

int32_t elaborate_exp(kernel_context* ctx, void* const* port_handles, int32_t, const int32_t*,
                      int32_t generic_count, const char* const* generic_names,
                      const int32_t* generic_sizes, const void* generic_values) {
    return elaborate_bridge(exp_components, ctx, port_handles, generic_count, generic_names,
                            generic_sizes, generic_values);
}

constexpr architecture_entry architecture_list[] = {{"equiv", elaborate_equiv},
                                                    {"exp", elaborate_exp}};

}  // namespace

AMS_THIS_UNIT(architecture_list);
