// The declarations of unit d as the tables hold them: the entity's ports and
// generics and the declarations of architectures behav and equiv. Written
// once for d's own library and for every assembly library that instantiates
// d; each passes the owner scopes and the first of the thirteen declaration
// numbers it gives them. The types voltage, current, resistance and
// electrical are the including library's.
#pragma once

#include <iterator>

#include "decl_build.h"
#include "switch_declarations.h"

// Defines sym_p, sym_m, the five generics' symbols, the port entries,
// ports[], generics[], interface_symbols[] and architectures[] (behav, equiv)
// in the enclosing namespace; each architecture's own v and i live in
// behav_decls and equiv_decls.
#define AMS_D_DECLARATIONS(entity_owner, behav_owner, equiv_owner, decl0)                         \
    /* entity d is                                                                                \
     *     generic (isat : current := 1.0e-12; ... rb : resistance := 0.001);                     \
     *     port (terminal p, m : electrical); */                                                  \
    AMS_TERMINAL(p, entity_owner, (decl0), 0, 20);                                                \
    AMS_TERMINAL(m, entity_owner, (decl0) + 2, 0, 23);                                            \
    AMS_PORT_ENTRY(p, ::ams::mode_terminal);                                                      \
    AMS_PORT_ENTRY(m, ::ams::mode_terminal);                                                      \
    AMS_SWITCH_GENERICS(entity_owner, (decl0) + 4);                                               \
    namespace behav_decls {                                                                       \
    /* architecture behav of d is                                                                 \
     *     constant explimit : real := 50.0;                                                      \
     *     quantity v across i through p to m; */                                                 \
    AMS_REAL_LITERAL(explimit_default, &::ams::type_real, 50.0, 11, 32);                          \
    AMS_CONSTANT(explimit, &::ams::type_real, &explimit_default, 0, behav_owner, (decl0) + 14, 6, \
                 14);                                                                             \
    AMS_NAME_EXPR(p_name, &type_electrical, sym_p, 12, 33);                                       \
    AMS_NAME_EXPR(m_name, &type_electrical, sym_m, 12, 38);                                       \
    AMS_BRANCH_QUANTITY(v, &type_voltage, ::ams::quantity_across, p_name, m_name, behav_owner,    \
                        (decl0) + 16, 7, 14);                                                     \
    AMS_BRANCH_QUANTITY(i, &type_current, ::ams::quantity_through, p_name, m_name, behav_owner,   \
                        (decl0) + 18, 8, 23);                                                     \
    constexpr const ::ams::decl_symbol* declarations[] = {&sym_explimit, &sym_v, &sym_i};         \
    }                                                                                             \
    namespace equiv_decls {                                                                       \
    /* architecture equiv of d is                                                                 \
     *     constant vlimit : voltage := vf / (1.0 - rb / rr);                                     \
     *     quantity v across i through p to m; */                                                 \
    AMS_KNEE_DEFAULT(24);                                                                         \
    AMS_CONSTANT(vlimit, &type_voltage, &vlimit_default, 0, equiv_owner, (decl0) + 20, 9, 14);    \
    AMS_NAME_EXPR(p_name, &type_electrical, sym_p, 25, 33);                                       \
    AMS_NAME_EXPR(m_name, &type_electrical, sym_m, 25, 38);                                       \
    AMS_BRANCH_QUANTITY(v, &type_voltage, ::ams::quantity_across, p_name, m_name, equiv_owner,    \
                        (decl0) + 22, 10, 14);                                                    \
    AMS_BRANCH_QUANTITY(i, &type_current, ::ams::quantity_through, p_name, m_name, equiv_owner,   \
                        (decl0) + 24, 11, 23);                                                    \
    constexpr const ::ams::decl_symbol* declarations[] = {&sym_vlimit, &sym_v, &sym_i};           \
    }                                                                                             \
    constexpr const ::ams::decl_port_entry* ports[] = {&port_p, &port_m};                         \
    constexpr const ::ams::decl_symbol* interface_symbols[] = {                                   \
        &sym_p, &sym_m, &sym_isat, &sym_vt, &sym_rr, &sym_vf, &sym_rb};                           \
    constexpr ::ams::decl_block behav_block = {0, std::size(behav_decls::declarations),           \
                                               behav_decls::declarations, 0};                     \
    constexpr ::ams::decl_block equiv_block = {0, std::size(equiv_decls::declarations),           \
                                               equiv_decls::declarations, 0};                     \
    constexpr ::ams::decl_architecture behav = {"behav", &behav_block};                           \
    constexpr ::ams::decl_architecture equiv = {"equiv", &equiv_block};                           \
    constexpr const ::ams::decl_architecture* architectures[] = {&behav, &equiv}
