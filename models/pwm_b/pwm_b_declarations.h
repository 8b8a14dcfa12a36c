// The declarations of unit pwm_b as the tables hold them: the entity's ports
// and generics and the declarations of architecture behav. Written once for
// every library that carries them; each passes the owner scopes and the
// first of the eleven declaration numbers it gives them.
#pragma once

#include <iterator>

#include "decl_build.h"
#include "decl_time.h"

// Defines sym_duty_cycle, sym_bval, sym_freq, sym_phase and behav's
// declarations, the port entries, ports[], generics[], interface_symbols[]
// and architectures[] in the enclosing namespace.
#define AMS_PWM_B_DECLARATIONS(entity_owner, behav_owner, decl0)                                   \
    /* 1 entity pwm_b is                                                                           \
     * 2     generic (freq, phase : real);  -- defaults below                                      \
     * 3     port (quantity duty_cycle : in real; signal bval : out boolean);                      \
     * 4 end entity pwm_b; */                                                                      \
    AMS_FREE_QUANTITY(duty_cycle, &::ams::type_real, nullptr, entity_owner, (decl0), 0, 20);       \
    AMS_SIGNAL(bval, &::ams::type_boolean, nullptr, entity_owner, (decl0) + 2, 0, 49);             \
    AMS_PORT_ENTRY(duty_cycle, ::ams::mode_in);                                                    \
    AMS_PORT_ENTRY(bval, ::ams::mode_out);                                                         \
    AMS_REAL_GENERIC(freq, 1.0, 2, 29, entity_owner, (decl0) + 4, 1, 14);                          \
    AMS_REAL_GENERIC(phase, 0.0, 2, 50, entity_owner, (decl0) + 6, 2, 34);                         \
    /*  5 architecture behav of pwm_b is                                                           \
     *  6     constant period : real := 1.0 / freq; constant unit_time : time := 1 sec;            \
     *  7     constant tshift : real := (math_real."mod"(phase, 360.0) / 360.0) * period;          \
     *  8     quantity val, phase_intern : real; signal t0 : real := 0.0; */                       \
    AMS_REAL_LITERAL(one, &::ams::type_real, 1.0, 6, 31);                                          \
    AMS_NAME_EXPR(freq_in_period, &::ams::type_real, sym_freq, 6, 37);                             \
    AMS_BINARY(period_default, &::ams::type_real, ::ams::expr_divide, one, freq_in_period, 6, 31); \
    AMS_CONSTANT(period, &::ams::type_real, &period_default, 0, behav_owner, (decl0) + 8, 3, 14);  \
    AMS_IMPLICIT_ONE_SECOND(behav_owner, (decl0) + 10, 4);                                         \
    AMS_ONE_SECOND_CONSTANT(unit_time, behav_owner, (decl0) + 12, 5, 52, 6, 72);                   \
    /* The tables have no expression kind for a function call, so tshift's                         \
     * default (through math_real's mod) is not recorded. */                                       \
    AMS_CONSTANT(tshift, &::ams::type_real, nullptr, 0, behav_owner, (decl0) + 14, 6, 14);         \
    AMS_FREE_QUANTITY(val, &::ams::type_real, nullptr, behav_owner, (decl0) + 16, 7, 14);          \
    AMS_FREE_QUANTITY(phase_intern, &::ams::type_real, nullptr, behav_owner, (decl0) + 18, 8, 19); \
    AMS_REAL_LITERAL(t0_default, &::ams::type_real, 0.0, 8, 60);                                   \
    AMS_SIGNAL(t0, &::ams::type_real, &t0_default, behav_owner, (decl0) + 20, 9, 47);              \
    constexpr const ::ams::decl_port_entry* ports[] = {&port_duty_cycle, &port_bval};              \
    constexpr const ::ams::decl_symbol* generics[] = {&sym_freq, &sym_phase};                      \
    constexpr const ::ams::decl_symbol* interface_symbols[] = {&sym_duty_cycle, &sym_bval,         \
                                                               &sym_freq, &sym_phase};             \
    constexpr const ::ams::decl_symbol* behav_declarations[] = {                                   \
        &sym_period, &sym_tcon01,       &sym_unit_time, &sym_tshift,                               \
        &sym_val,    &sym_phase_intern, &sym_t0};                                                  \
    constexpr ::ams::decl_block behav_block = {0, std::size(behav_declarations),                   \
                                               behav_declarations, 1};                             \
    constexpr ::ams::decl_architecture behav = {"behav", &behav_block};                            \
    constexpr const ::ams::decl_architecture* architectures[] = {&behav}
