// The declarations of unit am as the tables hold them: the entity's ports
// and the declarations of architecture behav. Written once for am's own
// library and for every assembly library that instantiates am; each passes
// the owner scopes and the first of the five declaration numbers it gives
// them. The types voltage, current and electrical are the including library's.
#pragma once

#include <iterator>

#include "decl_build.h"

// Defines sym_i, sym_p, sym_m, sym_v, sym_ct, the port entries, ports[],
// interface_symbols[] and architectures[] in the enclosing namespace.
#define AMS_AM_DECLARATIONS(entity_owner, behav_owner, decl0)                                    \
    /* entity am is port (quantity i : out current; terminal p, m : electrical); */              \
    AMS_FREE_QUANTITY(i, &type_current, nullptr, entity_owner, (decl0), 0, 20);                  \
    AMS_TERMINAL(p, entity_owner, (decl0) + 2, 0, 20);                                           \
    AMS_TERMINAL(m, entity_owner, (decl0) + 4, 0, 22);                                           \
    AMS_PORT_ENTRY(i, ::ams::mode_out);                                                          \
    AMS_PORT_ENTRY(p, ::ams::mode_terminal);                                                     \
    AMS_PORT_ENTRY(m, ::ams::mode_terminal);                                                     \
    /* architecture behav: quantity v across ct through p to m; i == ct; v == 0.0; */            \
    AMS_NAME_EXPR(p_name, &type_electrical, sym_p, 2, 30);                                       \
    AMS_NAME_EXPR(m_name, &type_electrical, sym_m, 2, 35);                                       \
    AMS_BRANCH_QUANTITY(v, &type_voltage, ::ams::quantity_across, p_name, m_name, behav_owner,   \
                        (decl0) + 6, 1, 14);                                                     \
    AMS_BRANCH_QUANTITY(ct, &type_current, ::ams::quantity_through, p_name, m_name, behav_owner, \
                        (decl0) + 8, 2, 24);                                                     \
    constexpr const ::ams::decl_port_entry* ports[] = {&port_i, &port_p, &port_m};               \
    constexpr const ::ams::decl_symbol* interface_symbols[] = {&sym_i, &sym_p, &sym_m};          \
    constexpr const ::ams::decl_symbol* behav_declarations[] = {&sym_v, &sym_ct};                \
    constexpr ::ams::decl_block behav_block = {0, std::size(behav_declarations),                 \
                                               behav_declarations, 0};                           \
    constexpr ::ams::decl_architecture behav = {"behav", &behav_block};                          \
    constexpr const ::ams::decl_architecture* architectures[] = {&behav}
