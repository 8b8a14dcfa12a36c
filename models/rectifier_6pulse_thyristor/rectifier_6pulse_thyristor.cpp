// rectifier_6pulse_thyristor: a three-phase six-pulse thyristor bridge,
// purely structural: line inductors la, lb, lc from the phases to the
// bridge, six ideal thyristors fired by six pulse sources of its own 60
// degrees apart, and a DC inductor lf and capacitor cf at the output. The
// bridge writes no equations; its gate signals connect each pulse source to
// its thyristor.
#include <cstdint>
#include <iterator>

#include "../c/c_declarations.h"
#include "../l/l_declarations.h"
#include "../pwm_b/pwm_b_declarations.h"
#include "../thyristor_ideal/thyristor_ideal_declarations.h"
#include "assembly.h"
#include "decl_build.h"
#include "generic_map.h"
#include "process.h"
#include "unit.h"

namespace {
using namespace ams;

// ---- declarations -----------------------------------------------------------
AMS_QUANTITY_TYPE(voltage, "V", "volt", 1, 2, 1001);
AMS_QUANTITY_TYPE(current, "A", "ampere", 3, 4, 1015);
AMS_QUANTITY_TYPE(inductance, "H", "henry", 5, 6, 1029);
AMS_QUANTITY_TYPE(magnetic_flux, "Wb", "weber", 7, 8, 1043);
AMS_QUANTITY_TYPE(capacitance, "F", "farad", 9, 10, 1057);
AMS_QUANTITY_TYPE(charge, "C", "coulomb", 11, 12, 1071);
AMS_NATURE_ELECTRICAL(1085);

AMS_OWN_SCOPE(entity_scope, scope_entity);
AMS_OWN_SCOPE(behav_scope, scope_local);

//  1 entity rectifier_6pulse_thyristor is
//  2     generic (use_i0_front, i0_front, use_i0_end, i0_end, use_v0_end, v0_end,
//  8              pwm_freq, pwm_phase, thyristor_ron, thyristor_goff, thyristor_vknee);
//                 -- one a line, 2 to 12: types and defaults below
// 13     port (quantity l_front : in real := 1.0e-6;
// 14           quantity l_end : in real := 1.0e-5;
// 15           quantity c_end : in real := 1.0e-6;
// 16           terminal a_in, b_in, c_in, p_out, m_out : electrical);
// 17 end entity rectifier_6pulse_thyristor;
AMS_REAL_LITERAL(l_front_default, &type_real, 1.0e-6, 13, 41);
AMS_REAL_LITERAL(l_end_default, &type_real, 1.0e-5, 14, 39);
AMS_REAL_LITERAL(c_end_default, &type_real, 1.0e-6, 15, 39);
AMS_FREE_QUANTITY(l_front, &type_real, &l_front_default, entity_scope, 403, 0, 20);
AMS_FREE_QUANTITY(l_end, &type_real, &l_end_default, entity_scope, 405, 0, 20);
AMS_FREE_QUANTITY(c_end, &type_real, &c_end_default, entity_scope, 407, 0, 20);
AMS_TERMINAL(a_in, entity_scope, 409, 0, 20);
AMS_TERMINAL(b_in, entity_scope, 411, 0, 26);
AMS_TERMINAL(c_in, entity_scope, 413, 0, 32);
AMS_TERMINAL(p_out, entity_scope, 415, 0, 38);
AMS_TERMINAL(m_out, entity_scope, 417, 0, 45);
AMS_PORT_ENTRY(l_front, mode_in);
AMS_PORT_ENTRY(l_end, mode_in);
AMS_PORT_ENTRY(c_end, mode_in);
AMS_PORT_ENTRY(a_in, mode_terminal);
AMS_PORT_ENTRY(b_in, mode_terminal);
AMS_PORT_ENTRY(c_in, mode_terminal);
AMS_PORT_ENTRY(p_out, mode_terminal);
AMS_PORT_ENTRY(m_out, mode_terminal);

AMS_BOOLEAN_GENERIC(use_i0_front, false, 2, 40, entity_scope, 419, 1, 14);
AMS_REAL_GENERIC(i0_front, 0.0, 3, 33, entity_scope, 421, 2, 14);
AMS_BOOLEAN_GENERIC(use_i0_end, false, 4, 38, entity_scope, 423, 3, 14);
AMS_REAL_GENERIC(i0_end, 0.0, 5, 31, entity_scope, 425, 4, 14);
AMS_BOOLEAN_GENERIC(use_v0_end, false, 6, 38, entity_scope, 427, 5, 14);
AMS_REAL_GENERIC(v0_end, 0.0, 7, 31, entity_scope, 429, 6, 14);
AMS_REAL_GENERIC(pwm_freq, 5000.0, 8, 33, entity_scope, 431, 7, 14);
AMS_REAL_GENERIC(pwm_phase, 0.0, 9, 34, entity_scope, 433, 8, 14);
AMS_REAL_GENERIC(thyristor_ron, 1.0e-5, 10, 38, entity_scope, 435, 9, 14);
AMS_REAL_GENERIC(thyristor_goff, 1.0e-5, 11, 39, entity_scope, 437, 10, 14);
AMS_REAL_GENERIC(thyristor_vknee, 0.8, 12, 40, entity_scope, 439, 11, 14);

// 18 architecture behav of rectifier_6pulse_thyristor is
// 19     constant pwm_dr : real := 0.05;
// 20     constant pwm_phase_shift : real := 240.0;
// 21     terminal net_1, net_2, net_3, net_4 : electrical;
// 22     signal s_1, s_2, s_3, s_4, s_5, s_6 : boolean := false;
constexpr double pwm_dr = 0.05;  // the duty cycle of every pulse source
constexpr double pwm_phase_shift = 240.0;
AMS_REAL_LITERAL(pwm_dr_default, &type_real, pwm_dr, 19, 31);
AMS_REAL_LITERAL(pwm_phase_shift_default, &type_real, pwm_phase_shift, 20, 40);
AMS_CONSTANT(pwm_dr, &type_real, &pwm_dr_default, 0, behav_scope, 441, 12, 14);
AMS_CONSTANT(pwm_phase_shift, &type_real, &pwm_phase_shift_default, 0, behav_scope, 443, 13, 14);
AMS_TERMINAL(net_1, behav_scope, 445, 14, 14);
AMS_TERMINAL(net_2, behav_scope, 447, 15, 21);
AMS_TERMINAL(net_3, behav_scope, 449, 16, 28);
AMS_TERMINAL(net_4, behav_scope, 451, 17, 35);
AMS_INT_LITERAL(gate_literal, &type_integer, 0, 22, 54);
AMS_CONVERSION(gate_default, &type_boolean, gate_literal, 22, 54);
AMS_SIGNAL(s_1, &type_boolean, &gate_default, behav_scope, 453, 18, 12);
AMS_SIGNAL(s_2, &type_boolean, &gate_default, behav_scope, 455, 19, 17);
AMS_SIGNAL(s_3, &type_boolean, &gate_default, behav_scope, 457, 20, 22);
AMS_SIGNAL(s_4, &type_boolean, &gate_default, behav_scope, 459, 21, 27);
AMS_SIGNAL(s_5, &type_boolean, &gate_default, behav_scope, 461, 22, 32);
AMS_SIGNAL(s_6, &type_boolean, &gate_default, behav_scope, 463, 23, 37);

// The instantiated units as this library was built against them: each
// interface owned by the unit's entity scope in its design library, the
// declarations of its architecture owned by a local scope of this library.
// The kernel elaborates each child from the child's own library.
AMS_EXTERNAL_ENTITY(l_entity, "l", "stdparts");
AMS_EXTERNAL_ENTITY(thyristor_ideal_entity, "thyristor_ideal", "gridparts");
AMS_EXTERNAL_ENTITY(pwm_b_entity, "pwm_b", "gridparts");
AMS_EXTERNAL_ENTITY(c_entity, "c", "stdparts");
AMS_OWN_SCOPE(l_behav_scope, scope_local);
AMS_OWN_SCOPE(thyristor_ideal_behav_scope, scope_local);
AMS_OWN_SCOPE(pwm_b_behav_scope, scope_local);
AMS_OWN_SCOPE(c_behav_scope, scope_local);
namespace l_unit {
AMS_L_DECLARATIONS(l_entity, l_behav_scope, 473);
AMS_CARRIED_UNIT("l", l_entity, 471, generics, std::size(generics));
}  // namespace l_unit
namespace thyristor_ideal_unit {
AMS_THYRISTOR_IDEAL_DECLARATIONS(thyristor_ideal_entity, thyristor_ideal_behav_scope, 493);
AMS_CARRIED_UNIT("thyristor_ideal", thyristor_ideal_entity, 491, generics, std::size(generics));
}  // namespace thyristor_ideal_unit
namespace pwm_b_unit {
AMS_PWM_B_DECLARATIONS(pwm_b_entity, pwm_b_behav_scope, 523);
AMS_CARRIED_UNIT("pwm_b", pwm_b_entity, 521, generics, std::size(generics));
}  // namespace pwm_b_unit
namespace c_unit {
AMS_C_DECLARATIONS(c_entity, c_behav_scope, 553);
AMS_CARRIED_UNIT("c", c_entity, 551, generics, std::size(generics));
}  // namespace c_unit

// The 17 component instances, in elaboration order.
constexpr decl_component components[] = {
    {"la", &l_unit::unit, "behav", "stdparts.l"},
    {"lb", &l_unit::unit, "behav", "stdparts.l"},
    {"lc", &l_unit::unit, "behav", "stdparts.l"},
    {"thyristor_ideal1", &thyristor_ideal_unit::unit, "behav", "gridparts.thyristor_ideal"},
    {"thyristor_ideal2", &thyristor_ideal_unit::unit, "behav", "gridparts.thyristor_ideal"},
    {"thyristor_ideal3", &thyristor_ideal_unit::unit, "behav", "gridparts.thyristor_ideal"},
    {"thyristor_ideal4", &thyristor_ideal_unit::unit, "behav", "gridparts.thyristor_ideal"},
    {"thyristor_ideal5", &thyristor_ideal_unit::unit, "behav", "gridparts.thyristor_ideal"},
    {"thyristor_ideal6", &thyristor_ideal_unit::unit, "behav", "gridparts.thyristor_ideal"},
    {"pwm_b1", &pwm_b_unit::unit, "behav", "gridparts.pwm_b"},
    {"pwm_b2", &pwm_b_unit::unit, "behav", "gridparts.pwm_b"},
    {"pwm_b3", &pwm_b_unit::unit, "behav", "gridparts.pwm_b"},
    {"pwm_b4", &pwm_b_unit::unit, "behav", "gridparts.pwm_b"},
    {"pwm_b5", &pwm_b_unit::unit, "behav", "gridparts.pwm_b"},
    {"pwm_b6", &pwm_b_unit::unit, "behav", "gridparts.pwm_b"},
    {"lf", &l_unit::unit, "behav", "stdparts.l"},
    {"cf", &c_unit::unit, "behav", "stdparts.c"}};
enum component_index {
    first_line_inductor = 0,
    first_thyristor = 3,
    first_pulse_source = 9,
    dc_inductor = 15,
    dc_capacitor = 16,
};
static_assert(std::size(components) == 17, "17 children");

constexpr const decl_port_entry* ports[] = {&port_l_front, &port_l_end, &port_c_end, &port_a_in,
                                            &port_b_in,    &port_c_in,  &port_p_out, &port_m_out};
constexpr const decl_symbol* generics[] = {
    &sym_use_i0_front,  &sym_i0_front,       &sym_use_i0_end,     &sym_i0_end,
    &sym_use_v0_end,    &sym_v0_end,         &sym_pwm_freq,       &sym_pwm_phase,
    &sym_thyristor_ron, &sym_thyristor_goff, &sym_thyristor_vknee};
constexpr const decl_symbol* interface_symbols[] = {
    &sym_l_front,    &sym_l_end,         &sym_c_end,          &sym_a_in,           &sym_b_in,
    &sym_c_in,       &sym_p_out,         &sym_m_out,          &sym_use_i0_front,   &sym_i0_front,
    &sym_use_i0_end, &sym_i0_end,        &sym_use_v0_end,     &sym_v0_end,         &sym_pwm_freq,
    &sym_pwm_phase,  &sym_thyristor_ron, &sym_thyristor_goff, &sym_thyristor_vknee};
constexpr const decl_symbol* behav_declarations[] = {&sym_pwm_dr, &sym_pwm_phase_shift,
                                                     &sym_net_1,  &sym_net_2,
                                                     &sym_net_3,  &sym_net_4,
                                                     &sym_s_1,    &sym_s_2,
                                                     &sym_s_3,    &sym_s_4,
                                                     &sym_s_5,    &sym_s_6};
constexpr decl_block behav_block = {0, std::size(behav_declarations), behav_declarations, 0};
constexpr decl_architecture behav = {"behav", &behav_block};
constexpr const decl_architecture* architectures[] = {&behav};
constexpr const decl_scope* dependencies[] = {&scope_standard, &scope_electrical_systems,
                                              &l_entity,       &thyristor_ideal_entity,
                                              &pwm_b_entity,   &c_entity,
                                              nullptr};
constexpr const decl_scope* local_scopes[] = {
    &entity_scope,      &behav_scope,   &l_behav_scope, &thyristor_ideal_behav_scope,
    &pwm_b_behav_scope, &c_behav_scope, nullptr};
constexpr decl_order_entry decl_order[] = {
    {2, &sym_l_front},       {2, &sym_use_i0_front},   {2, &sym_i0_front},
    {2, &sym_use_i0_end},    {2, &sym_i0_end},         {2, &sym_use_v0_end},
    {2, &sym_v0_end},        {2, &sym_pwm_freq},       {2, &sym_pwm_phase},
    {2, &sym_thyristor_ron}, {2, &sym_thyristor_goff}, {2, &sym_thyristor_vknee}};
AMS_UNIT_TABLES("rectifier_6pulse_thyristor", 401, generics, std::size(generics));

const char* port_name_list[] = {sym_l_front.name, sym_l_end.name, sym_c_end.name,
                                sym_a_in.name,    sym_b_in.name,  sym_c_in.name,
                                sym_p_out.name,   sym_m_out.name, nullptr};
constexpr int32_t port_kinds[] = {port_kind_of(port_l_front), port_kind_of(port_l_end),
                                  port_kind_of(port_c_end),   port_kind_of(port_a_in),
                                  port_kind_of(port_b_in),    port_kind_of(port_c_in),
                                  port_kind_of(port_p_out),   port_kind_of(port_m_out)};

// ---- elaboration ------------------------------------------------------------
enum port_handle {
    handle_l_front,
    handle_l_end,
    handle_c_end,
    handle_a_in,
    handle_b_in,
    handle_c_in,
    handle_p_out,
    handle_m_out,
};

constexpr int phase_count = 3;
constexpr int thyristor_count = 6;
// Consecutive pulse sources fire 60 degrees apart.
constexpr double pulse_angle_step = 60.0;

// The generics, read in declaration order: the words handed on as they are,
// and pwm_phase as the number the phases are formed from.
struct bridge_generics {
    uint64_t use_i0_front, i0_front, use_i0_end, i0_end, use_v0_end, v0_end, pwm_freq;
    double pwm_phase;
    uint64_t thyristor_ron, thyristor_goff, thyristor_vknee;
};

bridge_generics read_bridge_generics(const generic_map& map) {
    bridge_generics g;
    g.use_i0_front = generic_word(map, sym_use_i0_front);
    g.i0_front = generic_word(map, sym_i0_front);
    g.use_i0_end = generic_word(map, sym_use_i0_end);
    g.i0_end = generic_word(map, sym_i0_end);
    g.use_v0_end = generic_word(map, sym_use_v0_end);
    g.v0_end = generic_word(map, sym_v0_end);
    g.pwm_freq = generic_word(map, sym_pwm_freq);
    g.pwm_phase = generic_real(map, sym_pwm_phase);
    g.thyristor_ron = generic_word(map, sym_thyristor_ron);
    g.thyristor_goff = generic_word(map, sym_thyristor_goff);
    g.thyristor_vknee = generic_word(map, sym_thyristor_vknee);
    return g;
}

int32_t elaborate_behav(kernel_context* ctx, void* const* port_handles, int32_t, const int32_t*,
                        int32_t generic_count, const char* const* generic_names,
                        const int32_t* generic_sizes, const void* generic_values) {
    static constexpr int32_t l_kinds[] = {
        port_kind_of(l_unit::port_l), port_kind_of(l_unit::port_p), port_kind_of(l_unit::port_m)};
    static constexpr int32_t thyristor_kinds[] = {
        port_kind_of(thyristor_ideal_unit::port_gate),
        port_kind_of(thyristor_ideal_unit::port_powerloss),
        port_kind_of(thyristor_ideal_unit::port_anode),
        port_kind_of(thyristor_ideal_unit::port_cathode)};
    static constexpr int32_t pwm_kinds[] = {port_kind_of(pwm_b_unit::port_duty_cycle),
                                            port_kind_of(pwm_b_unit::port_bval)};
    static constexpr int32_t c_kinds[] = {
        port_kind_of(c_unit::port_c), port_kind_of(c_unit::port_p), port_kind_of(c_unit::port_m)};
    static const char* const net_names[] = {"net_1", "net_2", "net_3", "net_4"};
    static constexpr const decl_symbol* gate_signals[thyristor_count] = {
        &sym_s_1, &sym_s_2, &sym_s_3, &sym_s_4, &sym_s_5, &sym_s_6};

    // The map's destructor clears it should a request throw.
    generic_map map;
    generic_map_build(map, generic_count, generic_names, generic_sizes, generic_values);
    const bridge_generics g = read_bridge_generics(map);

    void* const l_front = port_handles[handle_l_front];
    void* const m_out = port_handles[handle_m_out];
    vhdl_node nets[std::size(net_names)];
    for (size_t k = 0; k < std::size(net_names); ++k) {
        nets[k] = vhdl_new_node("electrical", net_names[k], ctx, 1);
    }
    // Until a gate has its pulse source, it reads false.
    signal_record* gates[thyristor_count];
    for (int k = 0; k < thyristor_count; ++k) {
        gates[k] = new_declared_signal(ctx, *gate_signals[k]);
    }

    // Every child is asked for, whatever became of the earlier ones.
    int32_t result = 1;
    auto note = [&result](int32_t built) {
        if (!built) result = 0;
    };

    void* const phase_inputs[phase_count] = {port_handles[handle_a_in], port_handles[handle_b_in],
                                             port_handles[handle_c_in]};
    for (int k = 0; k < phase_count; ++k) {
        note(add_component(
            ctx, components[first_line_inductor + k], {l_front, phase_inputs[k], nets[k]}, l_kinds,
            {{l_unit::sym_i0.name, g.i0_front}, {l_unit::sym_use_i0.name, g.use_i0_front}}));
    }

    // Thyristor k is fired by pulse source k: upper a, lower c, upper b,
    // lower a, upper c, lower b.
    struct thyristor_position {
        void* anode;
        void* cathode;
    };
    const thyristor_position positions[thyristor_count] = {{nets[0], nets[3]}, {m_out, nets[2]},
                                                           {nets[1], nets[3]}, {m_out, nets[0]},
                                                           {nets[2], nets[3]}, {m_out, nets[1]}};
    for (int k = 0; k < thyristor_count; ++k) {
        // A reader of the gate: it leaves the value as it is.
        gates[k]->initialized = 1;
        vhdl_node powerloss = vhdl_new_node(nullptr, "", ctx, 1);
        note(add_component(ctx, components[first_thyristor + k],
                           {gates[k], powerloss, positions[k].anode, positions[k].cathode},
                           thyristor_kinds,
                           {{thyristor_ideal_unit::sym_ron.name, g.thyristor_ron},
                            {thyristor_ideal_unit::sym_goff.name, g.thyristor_goff},
                            {thyristor_ideal_unit::sym_vknee.name, g.thyristor_vknee}}));
    }

    // The phases are not reduced here: the pulse source reduces its own.
    const double first_phase = g.pwm_phase + pwm_phase_shift;
    for (int k = 0; k < thyristor_count; ++k) {
        vhdl_node duty = vhdl_new_node_const("", ctx, 0.0);
        vhdl_set_analog_node_value(duty, pwm_dr);
        // The driver of the gate: it writes its port default.
        gates[k]->initialized = 0;
        note(add_component(
            ctx, components[first_pulse_source + k], {duty, gates[k]}, pwm_kinds,
            {{pwm_b_unit::sym_freq.name, g.pwm_freq},
             {pwm_b_unit::sym_phase.name, real_generic(first_phase + pulse_angle_step * k)}}));
    }

    note(add_component(ctx, components[dc_inductor],
                       {port_handles[handle_l_end], nets[3], port_handles[handle_p_out]}, l_kinds,
                       {{l_unit::sym_i0.name, g.i0_end}, {l_unit::sym_use_i0.name, g.use_i0_end}}));
    note(add_component(ctx, components[dc_capacitor],
                       {port_handles[handle_c_end], port_handles[handle_p_out], m_out}, c_kinds,
                       {{c_unit::sym_v0.name, g.v0_end}, {c_unit::sym_use_v0.name, g.use_v0_end}}));

    generic_map_clear(map);
    return result;
}

constexpr architecture_entry architecture_list[] = {{"behav", elaborate_behav}};

}  // namespace

AMS_THIS_UNIT(architecture_list);
