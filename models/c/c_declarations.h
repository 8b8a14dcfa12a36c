// The declarations of unit c as the tables hold them: the entity's ports and
// generics and the declarations of architecture behav. Written once for c's
// own library and for every assembly library that instantiates c; each
// passes the owner scopes and the first of the eight declaration numbers it
// gives them. The types voltage, current, capacitance, charge and electrical
// are the including library's.
#pragma once

#include <iterator>

#include "decl_build.h"

// Defines sym_c, sym_p, sym_m, sym_v0, sym_use_v0, sym_v, sym_i, sym_charge,
// the port entries, ports[], generics[], interface_symbols[] and
// architectures[] in the enclosing namespace.
#define AMS_C_DECLARATIONS(entity_owner, behav_owner, decl0)                                    \
    /* entity c is                                                                              \
     *     generic (v0 : voltage; use_v0 : boolean);  -- their defaults below                   \
     *     port (quantity c : in capacitance := 1.0e-6;                                         \
     *           terminal p, m : electrical); */                                                \
    AMS_REAL_LITERAL(c_literal, &::ams::type_real, 1.0e-6, 4, 42);                              \
    AMS_CONVERSION(c_default, &type_capacitance, c_literal, 4, 42);                             \
    AMS_FREE_QUANTITY(c, &type_capacitance, &c_default, entity_owner, (decl0), 0, 20);          \
    AMS_TERMINAL(p, entity_owner, (decl0) + 2, 0, 20);                                          \
    AMS_TERMINAL(m, entity_owner, (decl0) + 4, 0, 23);                                          \
    AMS_PORT_ENTRY(c, ::ams::mode_in);                                                          \
    AMS_PORT_ENTRY(p, ::ams::mode_terminal);                                                    \
    AMS_PORT_ENTRY(m, ::ams::mode_terminal);                                                    \
    AMS_SUBTYPE_GENERIC(v0, &type_voltage, 0.0, 2, 30, entity_owner, (decl0) + 6, 1, 14);       \
    AMS_BOOLEAN_GENERIC(use_v0, true, 3, 34, entity_owner, (decl0) + 8, 2, 14);                 \
    /* architecture behav of c is                                                               \
     *     quantity v across i through p to m;                                                  \
     *     quantity charge : charge := c * v0; */                                               \
    AMS_NAME_EXPR(p_name, &type_electrical, sym_p, 2, 33);                                      \
    AMS_NAME_EXPR(m_name, &type_electrical, sym_m, 2, 38);                                      \
    AMS_BRANCH_QUANTITY(v, &type_voltage, ::ams::quantity_across, p_name, m_name, behav_owner,  \
                        (decl0) + 10, 3, 14);                                                   \
    AMS_BRANCH_QUANTITY(i, &type_current, ::ams::quantity_through, p_name, m_name, behav_owner, \
                        (decl0) + 12, 4, 23);                                                   \
    AMS_NAME_EXPR(c_name, &type_capacitance, sym_c, 3, 33);                                     \
    AMS_NAME_EXPR(v0_name, &type_voltage, sym_v0, 3, 37);                                       \
    AMS_BINARY(charge_initial, &type_charge, ::ams::expr_multiply, c_name, v0_name, 3, 33);     \
    AMS_FREE_QUANTITY(charge, &type_charge, &charge_initial, behav_owner, (decl0) + 14, 5, 14); \
    constexpr const ::ams::decl_port_entry* ports[] = {&port_c, &port_p, &port_m};              \
    constexpr const ::ams::decl_symbol* generics[] = {&sym_v0, &sym_use_v0};                    \
    constexpr const ::ams::decl_symbol* interface_symbols[] = {&sym_c, &sym_p, &sym_m, &sym_v0, \
                                                               &sym_use_v0};                    \
    constexpr const ::ams::decl_symbol* behav_declarations[] = {&sym_v, &sym_i, &sym_charge};   \
    constexpr ::ams::decl_block behav_block = {0, std::size(behav_declarations),                \
                                               behav_declarations, 0};                          \
    constexpr ::ams::decl_architecture behav = {"behav", &behav_block};                         \
    constexpr const ::ams::decl_architecture* architectures[] = {&behav}
