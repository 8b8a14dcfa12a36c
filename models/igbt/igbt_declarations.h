// The declarations of unit igbt as the tables hold them: the entity's ports
// and generics and the declarations of architectures behav and equiv.
// Written once for igbt's own library and for every assembly library that
// instantiates igbt; each passes the owner scopes and the first of the
// sixteen declaration numbers it gives them. The types voltage, current,
// resistance and electrical are the including library's.
#pragma once

#include <iterator>

#include "decl_build.h"
#include "switch_declarations.h"

// Defines sym_c, sym_e, sym_ctrl, the five generics' symbols, the port
// entries, ports[] (in declaration order: c, e, ctrl), generics[],
// interface_symbols[] and architectures[] (behav, equiv) in the enclosing
// namespace; each architecture's own sw_on, v and i live in behav_decls and
// equiv_decls.
#define AMS_IGBT_DECLARATIONS(entity_owner, behav_owner, equiv_owner, decl0)                      \
    /* entity igbt is                                                                             \
     *     generic (isat : current := 1.0e-12; ... rb : resistance := 0.001);                     \
     *     port (terminal c, e : electrical;                                                      \
     *           quantity ctrl : in real := 0.0); */                                              \
    /* A real literal for a real port needs no conversion. */                                     \
    AMS_REAL_LITERAL(ctrl_default, &::ams::type_real, 0.0, 8, 40);                                \
    AMS_TERMINAL(c, entity_owner, (decl0), 0, 20);                                                \
    AMS_TERMINAL(e, entity_owner, (decl0) + 2, 0, 23);                                            \
    AMS_FREE_QUANTITY(ctrl, &::ams::type_real, &ctrl_default, entity_owner, (decl0) + 4, 0, 20);  \
    AMS_PORT_ENTRY(c, ::ams::mode_terminal);                                                      \
    AMS_PORT_ENTRY(e, ::ams::mode_terminal);                                                      \
    AMS_PORT_ENTRY(ctrl, ::ams::mode_in);                                                         \
    AMS_SWITCH_GENERICS(entity_owner, (decl0) + 6);                                               \
    namespace behav_decls {                                                                       \
    /* architecture behav of igbt is                                                              \
     *     constant explimit : real := 50.0;                                                      \
     *     signal sw_on : boolean := false;                                                       \
     *     quantity v across i through c to e; */                                                 \
    AMS_REAL_LITERAL(explimit_default, &::ams::type_real, 50.0, 12, 32);                          \
    AMS_CONSTANT(explimit, &::ams::type_real, &explimit_default, 0, behav_owner, (decl0) + 16, 6, \
                 14);                                                                             \
    AMS_INT_LITERAL(false_literal, &::ams::type_integer, 0, 13, 31);                              \
    AMS_CONVERSION(sw_on_default, &::ams::type_boolean, false_literal, 13, 31);                   \
    AMS_SIGNAL(sw_on, &::ams::type_boolean, &sw_on_default, behav_owner, (decl0) + 18, 7, 12);    \
    AMS_NAME_EXPR(c_name, &type_electrical, sym_c, 14, 33);                                       \
    AMS_NAME_EXPR(e_name, &type_electrical, sym_e, 14, 38);                                       \
    AMS_BRANCH_QUANTITY(v, &type_voltage, ::ams::quantity_across, c_name, e_name, behav_owner,    \
                        (decl0) + 20, 8, 14);                                                     \
    AMS_BRANCH_QUANTITY(i, &type_current, ::ams::quantity_through, c_name, e_name, behav_owner,   \
                        (decl0) + 22, 9, 23);                                                     \
    constexpr const ::ams::decl_symbol* declarations[] = {&sym_explimit, &sym_sw_on, &sym_v,      \
                                                          &sym_i};                                \
    }                                                                                             \
    namespace equiv_decls {                                                                       \
    /* architecture equiv of igbt is                                                              \
     *     constant vlimit : voltage := vf / (1.0 - rb / rr);                                     \
     *     signal sw_on : boolean := false;                                                       \
     *     quantity v across i through c to e; */                                                 \
    AMS_KNEE_DEFAULT(29);                                                                         \
    AMS_CONSTANT(vlimit, &type_voltage, &vlimit_default, 0, equiv_owner, (decl0) + 24, 10, 14);   \
    AMS_INT_LITERAL(false_literal, &::ams::type_integer, 0, 30, 31);                              \
    AMS_CONVERSION(sw_on_default, &::ams::type_boolean, false_literal, 30, 31);                   \
    AMS_SIGNAL(sw_on, &::ams::type_boolean, &sw_on_default, equiv_owner, (decl0) + 26, 11, 12);   \
    AMS_NAME_EXPR(c_name, &type_electrical, sym_c, 31, 33);                                       \
    AMS_NAME_EXPR(e_name, &type_electrical, sym_e, 31, 38);                                       \
    AMS_BRANCH_QUANTITY(v, &type_voltage, ::ams::quantity_across, c_name, e_name, equiv_owner,    \
                        (decl0) + 28, 12, 14);                                                    \
    AMS_BRANCH_QUANTITY(i, &type_current, ::ams::quantity_through, c_name, e_name, equiv_owner,   \
                        (decl0) + 30, 13, 23);                                                    \
    constexpr const ::ams::decl_symbol* declarations[] = {&sym_vlimit, &sym_sw_on, &sym_v,        \
                                                          &sym_i};                                \
    }                                                                                             \
    /* The terminals are declared before ctrl; the port order puts ctrl first. */                 \
    constexpr const ::ams::decl_port_entry* ports[] = {&port_c, &port_e, &port_ctrl};             \
    constexpr const ::ams::decl_symbol* interface_symbols[] = {                                   \
        &sym_c, &sym_e, &sym_ctrl, &sym_isat, &sym_vt, &sym_rr, &sym_vf, &sym_rb};                \
    constexpr ::ams::decl_block behav_block = {0, std::size(behav_decls::declarations),           \
                                               behav_decls::declarations, 0};                     \
    constexpr ::ams::decl_block equiv_block = {0, std::size(equiv_decls::declarations),           \
                                               equiv_decls::declarations, 0};                     \
    constexpr ::ams::decl_architecture behav = {"behav", &behav_block};                           \
    constexpr ::ams::decl_architecture equiv = {"equiv", &equiv_block};                           \
    constexpr const ::ams::decl_architecture* architectures[] = {&behav, &equiv}
