// The declarations of unit svpwm as the tables hold them: the entity's
// ports and generics and the declarations of architecture behav, with the
// source lines they stand at. The library passes the owner scopes and the
// first of the forty declaration numbers it gives them.
#pragma once

#include <iterator>

#include "decl_build.h"
#include "decl_time.h"

// Defines sym_v_dc to sym_t6, sym_freq, sym_dead_time and behav's
// declarations, the port entries, ports[], generics[], interface_symbols[]
// and architectures[] in the enclosing namespace.
#define AMS_SVPWM_DECLARATIONS(entity_owner, behav_owner, decl0)                                   \
    /*  1 library ieee; use ieee.math_real.all;                                                    \
     *  2 entity svpwm is                                                                          \
     *  3     generic (freq, dead_time : real);  -- defaults below                                 \
     *  4     port (quantity v_dc, v_alpha, v_beta : in real;                                      \
     *  5           quantity t1, t2, t3, t4, t5, t6 : out real);                                   \
     *  6 end entity svpwm; */                                                                     \
    AMS_FREE_QUANTITY(v_dc, &::ams::type_real, nullptr, entity_owner, (decl0), 0, 20);             \
    AMS_FREE_QUANTITY(v_alpha, &::ams::type_real, nullptr, entity_owner, (decl0) + 2, 0, 26);      \
    AMS_FREE_QUANTITY(v_beta, &::ams::type_real, nullptr, entity_owner, (decl0) + 4, 0, 35);       \
    AMS_FREE_QUANTITY(t1, &::ams::type_real, nullptr, entity_owner, (decl0) + 6, 0, 20);           \
    AMS_FREE_QUANTITY(t2, &::ams::type_real, nullptr, entity_owner, (decl0) + 8, 0, 24);           \
    AMS_FREE_QUANTITY(t3, &::ams::type_real, nullptr, entity_owner, (decl0) + 10, 0, 28);          \
    AMS_FREE_QUANTITY(t4, &::ams::type_real, nullptr, entity_owner, (decl0) + 12, 0, 32);          \
    AMS_FREE_QUANTITY(t5, &::ams::type_real, nullptr, entity_owner, (decl0) + 14, 0, 36);          \
    AMS_FREE_QUANTITY(t6, &::ams::type_real, nullptr, entity_owner, (decl0) + 16, 0, 40);          \
    AMS_PORT_ENTRY(v_dc, ::ams::mode_in);                                                          \
    AMS_PORT_ENTRY(v_alpha, ::ams::mode_in);                                                       \
    AMS_PORT_ENTRY(v_beta, ::ams::mode_in);                                                        \
    AMS_PORT_ENTRY(t1, ::ams::mode_out);                                                           \
    AMS_PORT_ENTRY(t2, ::ams::mode_out);                                                           \
    AMS_PORT_ENTRY(t3, ::ams::mode_out);                                                           \
    AMS_PORT_ENTRY(t4, ::ams::mode_out);                                                           \
    AMS_PORT_ENTRY(t5, ::ams::mode_out);                                                           \
    AMS_PORT_ENTRY(t6, ::ams::mode_out);                                                           \
    AMS_REAL_GENERIC(freq, 1000.0, 3, 29, entity_owner, (decl0) + 18, 1, 14);                      \
    AMS_REAL_GENERIC(dead_time, 1.0e-7, 3, 57, entity_owner, (decl0) + 20, 2, 37);                 \
    /*  7 architecture behav of svpwm is                                                           \
     *  8     constant sawtooth_ampl, sawtooth_off,   -- one a line, 8 to 11: values below         \
     * 10              sawtooth_tdelay, sawtooth_trigger : real;                                   \
     * 12     constant dead_time_igbt : time := dead_time;  -- seconds as a time                   \
     * 13     quantity sawtooth_val : real;                                                        \
     * 14     signal trigger : boolean := true;                                                    \
     * 15     signal t1_intern, t3_intern, t5_intern : real := 0.0;                                \
     * 16     signal sw_t1, sw_t3, sw_t5 : boolean := false;                                       \
     * 17     signal t1_out_s, t2_out_s, t3_out_s, t4_out_s, t5_out_s, t6_out_s : real;            \
     * 18     quantity t1_intern_q, t3_intern_q, t5_intern_q : real := 0.0;                        \
     * 19     quantity freq_quantity : real := freq;                                               \
     * 20     quantity v_dc_temp : real := 1.0;                                                    \
     * 21     signal n, angle : real;                                                              \
     * 22     quantity angle_temp : real;                                                          \
     * 23     signal freq_signal, v_dc_signal : boolean := true;                                   \
     * 24     function vector_angle (x, y : real) return real is ...                               \
     *    ...                                                                                      \
     * 79     assert freq_signal report "Error: freq must be greater than 0." severity failure;    \
     *    ...                                                                                      \
     * 84     assert v_dc_signal report "Error: v_dc must be greater than 0." severity failure; */ \
    AMS_REAL_LITERAL(sawtooth_ampl_default, &::ams::type_real, 1.0, 8, 38);                        \
    AMS_CONSTANT(sawtooth_ampl, &::ams::type_real, &sawtooth_ampl_default, 0, behav_owner,         \
                 (decl0) + 22, 3, 14);                                                             \
    AMS_REAL_LITERAL(sawtooth_off_default, &::ams::type_real, 0.0, 9, 37);                         \
    AMS_CONSTANT(sawtooth_off, &::ams::type_real, &sawtooth_off_default, 0, behav_owner,           \
                 (decl0) + 24, 4, 14);                                                             \
    AMS_REAL_LITERAL(sawtooth_tdelay_default, &::ams::type_real, 0.0, 10, 40);                     \
    AMS_CONSTANT(sawtooth_tdelay, &::ams::type_real, &sawtooth_tdelay_default, 0, behav_owner,     \
                 (decl0) + 26, 5, 14);                                                             \
    AMS_REAL_LITERAL(sawtooth_trigger_default, &::ams::type_real, 0.99, 11, 41);                   \
    AMS_CONSTANT(sawtooth_trigger, &::ams::type_real, &sawtooth_trigger_default, 0, behav_owner,   \
                 (decl0) + 28, 6, 14);                                                             \
    /* Seconds become a time the way the implicit one-second constant is stored:                   \
     * time(_internal_time(dead_time)). */                                                         \
    AMS_NAME_EXPR(dead_time_seconds, &::ams::type_real, sym_dead_time, 12, 39);                    \
    AMS_CONVERSION(dead_time_internal, &::ams::type_internal_time, dead_time_seconds, 12, 39);     \
    AMS_CONVERSION(dead_time_igbt_default, &::ams::type_time, dead_time_internal, 12, 39);         \
    AMS_CONSTANT(dead_time_igbt, &::ams::type_time, &dead_time_igbt_default, 0, behav_owner,       \
                 (decl0) + 30, 7, 14);                                                             \
    AMS_FREE_QUANTITY(sawtooth_val, &::ams::type_real, nullptr, behav_owner, (decl0) + 32, 8, 14); \
    AMS_INT_LITERAL(trigger_literal, &::ams::type_integer, 1, 14, 33);                             \
    AMS_CONVERSION(trigger_default, &::ams::type_boolean, trigger_literal, 14, 33);                \
    AMS_SIGNAL(trigger, &::ams::type_boolean, &trigger_default, behav_owner, (decl0) + 34, 9, 12); \
    AMS_REAL_LITERAL(level_default, &::ams::type_real, 0.0, 15, 54);                               \
    AMS_SIGNAL(t1_intern, &::ams::type_real, &level_default, behav_owner, (decl0) + 36, 10, 12);   \
    AMS_SIGNAL(t3_intern, &::ams::type_real, &level_default, behav_owner, (decl0) + 38, 11, 23);   \
    AMS_SIGNAL(t5_intern, &::ams::type_real, &level_default, behav_owner, (decl0) + 40, 12, 34);   \
    AMS_INT_LITERAL(switch_literal, &::ams::type_integer, 0, 16, 45);                              \
    AMS_CONVERSION(switch_default, &::ams::type_boolean, switch_literal, 16, 45);                  \
    AMS_SIGNAL(sw_t1, &::ams::type_boolean, &switch_default, behav_owner, (decl0) + 42, 13, 12);   \
    AMS_SIGNAL(sw_t3, &::ams::type_boolean, &switch_default, behav_owner, (decl0) + 44, 14, 19);   \
    AMS_SIGNAL(sw_t5, &::ams::type_boolean, &switch_default, behav_owner, (decl0) + 46, 15, 26);   \
    AMS_SIGNAL(t1_out_s, &::ams::type_real, nullptr, behav_owner, (decl0) + 48, 16, 12);           \
    AMS_SIGNAL(t2_out_s, &::ams::type_real, nullptr, behav_owner, (decl0) + 50, 17, 22);           \
    AMS_SIGNAL(t3_out_s, &::ams::type_real, nullptr, behav_owner, (decl0) + 52, 18, 32);           \
    AMS_SIGNAL(t4_out_s, &::ams::type_real, nullptr, behav_owner, (decl0) + 54, 19, 42);           \
    AMS_SIGNAL(t5_out_s, &::ams::type_real, nullptr, behav_owner, (decl0) + 56, 20, 52);           \
    AMS_SIGNAL(t6_out_s, &::ams::type_real, nullptr, behav_owner, (decl0) + 58, 21, 62);           \
    AMS_REAL_LITERAL(level_q_default, &::ams::type_real, 0.0, 18, 62);                             \
    AMS_FREE_QUANTITY(t1_intern_q, &::ams::type_real, &level_q_default, behav_owner, (decl0) + 60, \
                      22, 14);                                                                     \
    AMS_FREE_QUANTITY(t3_intern_q, &::ams::type_real, &level_q_default, behav_owner, (decl0) + 62, \
                      23, 27);                                                                     \
    AMS_FREE_QUANTITY(t5_intern_q, &::ams::type_real, &level_q_default, behav_owner, (decl0) + 64, \
                      24, 40);                                                                     \
    AMS_NAME_EXPR(freq_quantity_default, &::ams::type_real, sym_freq, 19, 38);                     \
    AMS_FREE_QUANTITY(freq_quantity, &::ams::type_real, &freq_quantity_default, behav_owner,       \
                      (decl0) + 66, 25, 14);                                                       \
    AMS_REAL_LITERAL(v_dc_temp_default, &::ams::type_real, 1.0, 20, 34);                           \
    AMS_FREE_QUANTITY(v_dc_temp, &::ams::type_real, &v_dc_temp_default, behav_owner, (decl0) + 68, \
                      26, 14);                                                                     \
    AMS_SIGNAL(n, &::ams::type_real, nullptr, behav_owner, (decl0) + 70, 27, 12);                  \
    AMS_SIGNAL(angle, &::ams::type_real, nullptr, behav_owner, (decl0) + 72, 28, 15);              \
    AMS_FREE_QUANTITY(angle_temp, &::ams::type_real, nullptr, behav_owner, (decl0) + 74, 29, 14);  \
    AMS_INT_LITERAL(check_literal, &::ams::type_integer, 1, 23, 50);                               \
    AMS_CONVERSION(check_default, &::ams::type_boolean, check_literal, 23, 50);                    \
    AMS_SIGNAL(freq_signal, &::ams::type_boolean, &check_default, behav_owner, (decl0) + 76, 30,   \
               12);                                                                                \
    AMS_SIGNAL(v_dc_signal, &::ams::type_boolean, &check_default, behav_owner, (decl0) + 78, 31,   \
               25);                                                                                \
    constexpr const ::ams::decl_port_entry* ports[] = {&port_v_dc, &port_v_alpha, &port_v_beta,    \
                                                       &port_t1,   &port_t2,      &port_t3,        \
                                                       &port_t4,   &port_t5,      &port_t6};       \
    constexpr const ::ams::decl_symbol* generics[] = {&sym_freq, &sym_dead_time};                  \
    constexpr const ::ams::decl_symbol* interface_symbols[] = {                                    \
        &sym_v_dc, &sym_v_alpha, &sym_v_beta, &sym_t1,   &sym_t2,       &sym_t3,                   \
        &sym_t4,   &sym_t5,      &sym_t6,     &sym_freq, &sym_dead_time};                          \
    constexpr const ::ams::decl_symbol* behav_declarations[] = {&sym_sawtooth_ampl,                \
                                                                &sym_sawtooth_off,                 \
                                                                &sym_sawtooth_tdelay,              \
                                                                &sym_sawtooth_trigger,             \
                                                                &sym_dead_time_igbt,               \
                                                                &sym_sawtooth_val,                 \
                                                                &sym_trigger,                      \
                                                                &sym_t1_intern,                    \
                                                                &sym_t3_intern,                    \
                                                                &sym_t5_intern,                    \
                                                                &sym_sw_t1,                        \
                                                                &sym_sw_t3,                        \
                                                                &sym_sw_t5,                        \
                                                                &sym_t1_out_s,                     \
                                                                &sym_t2_out_s,                     \
                                                                &sym_t3_out_s,                     \
                                                                &sym_t4_out_s,                     \
                                                                &sym_t5_out_s,                     \
                                                                &sym_t6_out_s,                     \
                                                                &sym_t1_intern_q,                  \
                                                                &sym_t3_intern_q,                  \
                                                                &sym_t5_intern_q,                  \
                                                                &sym_freq_quantity,                \
                                                                &sym_v_dc_temp,                    \
                                                                &sym_n,                            \
                                                                &sym_angle,                        \
                                                                &sym_angle_temp,                   \
                                                                &sym_freq_signal,                  \
                                                                &sym_v_dc_signal};                 \
    constexpr ::ams::decl_block behav_block = {0, std::size(behav_declarations),                   \
                                               behav_declarations, 2};                             \
    constexpr ::ams::decl_architecture behav = {"behav", &behav_block};                            \
    constexpr const ::ams::decl_architecture* architectures[] = {&behav}
