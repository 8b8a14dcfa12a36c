// The declarations of unit l as the tables hold them: the entity's ports and
// generics and the declarations of architecture behav. Written once for l's
// own library and for every assembly library that instantiates l; each
// passes the owner scopes and the first of the eight declaration numbers it
// gives them. The types voltage, current, inductance, magnetic_flux and
// electrical are the including library's.
#pragma once

#include <iterator>

#include "decl_build.h"

// Defines sym_l, sym_p, sym_m, sym_i0, sym_use_i0, sym_v, sym_i, sym_flx,
// the port entries, ports[], generics[], interface_symbols[] and
// architectures[] in the enclosing namespace.
#define AMS_L_DECLARATIONS(entity_owner, behav_owner, decl0)                                     \
    /* entity l is                                                                               \
     *     generic (i0 : current; use_i0 : boolean);  -- their defaults below                    \
     *     port (quantity l : in inductance := 1.0e-3;                                           \
     *           terminal p, m : electrical); */                                                 \
    AMS_REAL_LITERAL(l_literal, &::ams::type_real, 1.0e-3, 4, 41);                               \
    AMS_CONVERSION(l_default, &type_inductance, l_literal, 4, 41);                               \
    AMS_FREE_QUANTITY(l, &type_inductance, &l_default, entity_owner, (decl0), 0, 20);            \
    AMS_TERMINAL(p, entity_owner, (decl0) + 2, 0, 20);                                           \
    AMS_TERMINAL(m, entity_owner, (decl0) + 4, 0, 23);                                           \
    AMS_PORT_ENTRY(l, ::ams::mode_in);                                                           \
    AMS_PORT_ENTRY(p, ::ams::mode_terminal);                                                     \
    AMS_PORT_ENTRY(m, ::ams::mode_terminal);                                                     \
    AMS_SUBTYPE_GENERIC(i0, &type_current, 0.0, 2, 30, entity_owner, (decl0) + 6, 1, 14);        \
    AMS_BOOLEAN_GENERIC(use_i0, true, 3, 34, entity_owner, (decl0) + 8, 2, 14);                  \
    /* architecture behav of l is                                                                \
     *     quantity v across i through p to m;                                                   \
     *     quantity flx : magnetic_flux := l * i0; */                                            \
    AMS_NAME_EXPR(p_name, &type_electrical, sym_p, 2, 33);                                       \
    AMS_NAME_EXPR(m_name, &type_electrical, sym_m, 2, 38);                                       \
    AMS_BRANCH_QUANTITY(v, &type_voltage, ::ams::quantity_across, p_name, m_name, behav_owner,   \
                        (decl0) + 10, 3, 14);                                                    \
    AMS_BRANCH_QUANTITY(i, &type_current, ::ams::quantity_through, p_name, m_name, behav_owner,  \
                        (decl0) + 12, 4, 23);                                                    \
    AMS_NAME_EXPR(l_name, &type_inductance, sym_l, 3, 37);                                       \
    AMS_NAME_EXPR(i0_name, &type_current, sym_i0, 3, 41);                                        \
    AMS_BINARY(flx_initial, &type_magnetic_flux, ::ams::expr_multiply, l_name, i0_name, 3, 37);  \
    AMS_FREE_QUANTITY(flx, &type_magnetic_flux, &flx_initial, behav_owner, (decl0) + 14, 5, 14); \
    constexpr const ::ams::decl_port_entry* ports[] = {&port_l, &port_p, &port_m};               \
    constexpr const ::ams::decl_symbol* generics[] = {&sym_i0, &sym_use_i0};                     \
    constexpr const ::ams::decl_symbol* interface_symbols[] = {&sym_l, &sym_p, &sym_m, &sym_i0,  \
                                                               &sym_use_i0};                     \
    constexpr const ::ams::decl_symbol* behav_declarations[] = {&sym_v, &sym_i, &sym_flx};       \
    constexpr ::ams::decl_block behav_block = {0, std::size(behav_declarations),                 \
                                               behav_declarations, 0};                           \
    constexpr ::ams::decl_architecture behav = {"behav", &behav_block};                          \
    constexpr const ::ams::decl_architecture* architectures[] = {&behav}
