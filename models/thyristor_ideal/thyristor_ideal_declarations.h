// The declarations of unit thyristor_ideal as the tables hold them: the
// entity's ports and generics and the declarations of architecture behav.
// Written once for every library that carries them; each passes the owner
// scopes and the first of the fourteen declaration numbers it gives them.
// The types voltage, current and electrical are the including library's.
#pragma once

#include <iterator>

#include "decl_build.h"

// Defines sym_gate, sym_powerloss, sym_anode, sym_cathode, sym_ron,
// sym_goff, sym_vknee and behav's declarations, the port entries, ports[],
// generics[], interface_symbols[] and architectures[] in the enclosing
// namespace.
#define AMS_THYRISTOR_IDEAL_DECLARATIONS(entity_owner, behav_owner, decl0)                       \
    /* entity thyristor_ideal is                                                                 \
     *     generic (ron, goff, vknee : real);  -- lines 2 to 4, defaults below                   \
     *     port (signal gate : in boolean := false;                                              \
     *           quantity powerloss : out real;                                                  \
     *           terminal anode, cathode : electrical); */                                       \
    AMS_INT_LITERAL(gate_literal, &::ams::type_integer, 0, 5, 39);                               \
    AMS_CONVERSION(gate_default, &::ams::type_boolean, gate_literal, 5, 39);                     \
    AMS_SIGNAL(gate, &::ams::type_boolean, &gate_default, entity_owner, (decl0), 0, 18);         \
    AMS_FREE_QUANTITY(powerloss, &::ams::type_real, nullptr, entity_owner, (decl0) + 2, 0, 20);  \
    AMS_TERMINAL(anode, entity_owner, (decl0) + 4, 0, 20);                                       \
    AMS_TERMINAL(cathode, entity_owner, (decl0) + 6, 0, 27);                                     \
    AMS_PORT_ENTRY(gate, ::ams::mode_in);                                                        \
    AMS_PORT_ENTRY(powerloss, ::ams::mode_out);                                                  \
    AMS_PORT_ENTRY(anode, ::ams::mode_terminal);                                                 \
    AMS_PORT_ENTRY(cathode, ::ams::mode_terminal);                                               \
    AMS_REAL_GENERIC(ron, 1.0e-5, 2, 28, entity_owner, (decl0) + 8, 1, 14);                      \
    AMS_REAL_GENERIC(goff, 1.0e-5, 3, 29, entity_owner, (decl0) + 10, 2, 14);                    \
    AMS_REAL_GENERIC(vknee, 0.8, 4, 30, entity_owner, (decl0) + 12, 3, 14);                      \
    /* architecture behav of thyristor_ideal is                                                  \
     *     signal off : boolean := true;                                                         \
     *     signal x : boolean := false;                                                          \
     *     signal off_p : boolean := true;                                                       \
     *     quantity s : real;                                                                    \
     *     quantity zero : real := 0.0;                                                          \
     *     quantity v across i through anode to cathode; */                                      \
    AMS_INT_LITERAL(off_literal, &::ams::type_integer, 1, 11, 29);                               \
    AMS_CONVERSION(off_initial, &::ams::type_boolean, off_literal, 11, 29);                      \
    AMS_INT_LITERAL(x_literal, &::ams::type_integer, 0, 12, 27);                                 \
    AMS_CONVERSION(x_initial, &::ams::type_boolean, x_literal, 12, 27);                          \
    AMS_INT_LITERAL(off_p_literal, &::ams::type_integer, 1, 13, 31);                             \
    AMS_CONVERSION(off_p_initial, &::ams::type_boolean, off_p_literal, 13, 31);                  \
    AMS_REAL_LITERAL(zero_initial, &::ams::type_real, 0.0, 15, 29);                              \
    AMS_SIGNAL(off, &::ams::type_boolean, &off_initial, behav_owner, (decl0) + 14, 4, 12);       \
    AMS_SIGNAL(x, &::ams::type_boolean, &x_initial, behav_owner, (decl0) + 16, 5, 12);           \
    AMS_SIGNAL(off_p, &::ams::type_boolean, &off_p_initial, behav_owner, (decl0) + 18, 6, 12);   \
    AMS_FREE_QUANTITY(s, &::ams::type_real, nullptr, behav_owner, (decl0) + 20, 7, 14);          \
    AMS_FREE_QUANTITY(zero, &::ams::type_real, &zero_initial, behav_owner, (decl0) + 22, 8, 14); \
    AMS_NAME_EXPR(anode_name, &type_electrical, sym_anode, 16, 33);                              \
    AMS_NAME_EXPR(cathode_name, &type_electrical, sym_cathode, 16, 42);                          \
    AMS_BRANCH_QUANTITY(v, &type_voltage, ::ams::quantity_across, anode_name, cathode_name,      \
                        behav_owner, (decl0) + 24, 9, 14);                                       \
    AMS_BRANCH_QUANTITY(i, &type_current, ::ams::quantity_through, anode_name, cathode_name,     \
                        behav_owner, (decl0) + 26, 10, 23);                                      \
    constexpr const ::ams::decl_port_entry* ports[] = {&port_gate, &port_powerloss, &port_anode, \
                                                       &port_cathode};                           \
    constexpr const ::ams::decl_symbol* generics[] = {&sym_ron, &sym_goff, &sym_vknee};          \
    constexpr const ::ams::decl_symbol* interface_symbols[] = {                                  \
        &sym_gate, &sym_powerloss, &sym_anode, &sym_cathode, &sym_ron, &sym_goff, &sym_vknee};   \
    constexpr const ::ams::decl_symbol* behav_declarations[] = {                                 \
        &sym_off, &sym_x, &sym_off_p, &sym_s, &sym_zero, &sym_v, &sym_i};                        \
    constexpr ::ams::decl_block behav_block = {0, std::size(behav_declarations),                 \
                                               behav_declarations, 2};                           \
    constexpr ::ams::decl_architecture behav = {"behav", &behav_block};                          \
    constexpr const ::ams::decl_architecture* architectures[] = {&behav}
