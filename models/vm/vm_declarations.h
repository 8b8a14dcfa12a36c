// The declarations of unit vm as the tables hold them: the entity's ports
// and the declarations of architecture behav. Written once for vm's own
// library and for every assembly library that instantiates vm; each passes
// the owner scopes and the first of the four declaration numbers it gives
// them. The types voltage, current and electrical are the including library's.
#pragma once

#include <iterator>

#include "decl_build.h"

// Defines sym_v, sym_p, sym_m, sym_vg, the port entries, ports[],
// interface_symbols[] and architectures[] in the enclosing namespace.
#define AMS_VM_DECLARATIONS(entity_owner, behav_owner, decl0)                                   \
    /* entity vm is port (quantity v : out voltage; terminal p, m : electrical); */             \
    AMS_FREE_QUANTITY(v, &type_voltage, nullptr, entity_owner, (decl0), 0, 20);                 \
    AMS_TERMINAL(p, entity_owner, (decl0) + 2, 0, 20);                                          \
    AMS_TERMINAL(m, entity_owner, (decl0) + 4, 0, 22);                                          \
    AMS_PORT_ENTRY(v, ::ams::mode_out);                                                         \
    AMS_PORT_ENTRY(p, ::ams::mode_terminal);                                                    \
    AMS_PORT_ENTRY(m, ::ams::mode_terminal);                                                    \
    /* architecture behav: quantity vg across p to m; v == vg; */                               \
    AMS_NAME_EXPR(p_name, &type_electrical, sym_p, 2, 24);                                      \
    AMS_NAME_EXPR(m_name, &type_electrical, sym_m, 2, 29);                                      \
    AMS_BRANCH_QUANTITY(vg, &type_voltage, ::ams::quantity_across, p_name, m_name, behav_owner, \
                        (decl0) + 6, 1, 14);                                                    \
    constexpr const ::ams::decl_port_entry* ports[] = {&port_v, &port_p, &port_m};              \
    constexpr const ::ams::decl_symbol* interface_symbols[] = {&sym_v, &sym_p, &sym_m};         \
    constexpr const ::ams::decl_symbol* behav_declarations[] = {&sym_vg};                       \
    constexpr ::ams::decl_block behav_block = {0, std::size(behav_declarations),                \
                                               behav_declarations, 0};                          \
    constexpr ::ams::decl_architecture behav = {"behav", &behav_block};                         \
    constexpr const ::ams::decl_architecture* architectures[] = {&behav}
