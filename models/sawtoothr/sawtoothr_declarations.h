// The declarations of unit sawtoothr as the tables hold them: the entity's
// ports and generics and the declarations of architecture behav. Written once
// for sawtoothr's own library and for every library that carries it; each
// passes the owner scopes and the first of the eleven declaration numbers it
// gives them.
#pragma once

#include <iterator>

#include "decl_build.h"
#include "decl_time.h"

// Defines sym_val, sym_ampl, sym_freq, sym_off, sym_tdelay and behav's
// declarations, the port entry, ports[], generics[], interface_symbols[] and
// architectures[] in the enclosing namespace.
#define AMS_SAWTOOTHR_DECLARATIONS(entity_owner, behav_owner, decl0)                               \
    /* 1 entity sawtoothr is                                                                       \
     * 2     generic (ampl, freq,                  -- lines 2 and 3, defaults below                \
     * 3              off, tdelay : real);                                                         \
     * 4     port (quantity val : out real);                                                       \
     * 5 end entity sawtoothr; */                                                                  \
    AMS_FREE_QUANTITY(val, &::ams::type_real, nullptr, entity_owner, (decl0), 0, 20);              \
    AMS_PORT_ENTRY(val, ::ams::mode_out);                                                          \
    AMS_REAL_GENERIC(ampl, 326.0, 2, 29, entity_owner, (decl0) + 2, 1, 14);                        \
    AMS_REAL_GENERIC(freq, 50.0, 2, 51, entity_owner, (decl0) + 4, 2, 36);                         \
    AMS_REAL_GENERIC(off, 0.0, 3, 28, entity_owner, (decl0) + 6, 3, 14);                           \
    AMS_REAL_GENERIC(tdelay, 0.0, 3, 50, entity_owner, (decl0) + 8, 4, 33);                        \
    /*  6 architecture behav of sawtoothr is                                                       \
     *  7     constant time_period : real := 1.0 / freq; constant unit_time : time := 1 sec;       \
     *  8     quantity freq_quantity : real := freq;                                               \
     *  9     signal t0 : real := 0.0; signal freq_signal : boolean := true; */                    \
    AMS_REAL_LITERAL(one, &::ams::type_real, 1.0, 7, 36);                                          \
    AMS_NAME_EXPR(freq_in_period, &::ams::type_real, sym_freq, 7, 42);                             \
    AMS_BINARY(time_period_default, &::ams::type_real, ::ams::expr_divide, one, freq_in_period, 7, \
               36);                                                                                \
    AMS_CONSTANT(time_period, &::ams::type_real, &time_period_default, 0, behav_owner,             \
                 (decl0) + 10, 5, 14);                                                             \
    AMS_IMPLICIT_ONE_SECOND(behav_owner, (decl0) + 12, 6);                                         \
    AMS_ONE_SECOND_CONSTANT(unit_time, behav_owner, (decl0) + 14, 7, 57, 7, 77);                   \
    AMS_NAME_EXPR(freq_quantity_default, &::ams::type_real, sym_freq, 8, 38);                      \
    AMS_FREE_QUANTITY(freq_quantity, &::ams::type_real, &freq_quantity_default, behav_owner,       \
                      (decl0) + 16, 8, 14);                                                        \
    AMS_REAL_LITERAL(t0_default, &::ams::type_real, 0.0, 9, 25);                                   \
    AMS_SIGNAL(t0, &::ams::type_real, &t0_default, behav_owner, (decl0) + 18, 9, 12);              \
    AMS_INT_LITERAL(freq_signal_literal, &::ams::type_integer, 1, 9, 62);                          \
    AMS_CONVERSION(freq_signal_default, &::ams::type_boolean, freq_signal_literal, 9, 62);         \
    AMS_SIGNAL(freq_signal, &::ams::type_boolean, &freq_signal_default, behav_owner, (decl0) + 20, \
               10, 37);                                                                            \
    constexpr const ::ams::decl_port_entry* ports[] = {&port_val};                                 \
    constexpr const ::ams::decl_symbol* generics[] = {&sym_ampl, &sym_freq, &sym_off,              \
                                                      &sym_tdelay};                                \
    constexpr const ::ams::decl_symbol* interface_symbols[] = {&sym_val, &sym_ampl, &sym_freq,     \
                                                               &sym_off, &sym_tdelay};             \
    constexpr const ::ams::decl_symbol* behav_declarations[] = {                                   \
        &sym_time_period,   &sym_tcon01, &sym_unit_time,                                           \
        &sym_freq_quantity, &sym_t0,     &sym_freq_signal};                                        \
    constexpr ::ams::decl_block behav_block = {0, std::size(behav_declarations),                   \
                                               behav_declarations, 1};                             \
    constexpr ::ams::decl_architecture behav = {"behav", &behav_block};                            \
    constexpr const ::ams::decl_architecture* architectures[] = {&behav}
