// pwm_b: a pulse train from a duty cycle. The quantity val is 0.0 or 1.0
// by where the analog time lies in the present period: each period is low
// for (1 - duty) of it and high for the rest. Process p1 samples the period
// starts into t0 (the first one at the phase shift tshift), each start
// breaks the analog integration, and bval follows val'above(0.5).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "conditions.h"
#include "decl_build.h"
#include "decl_time.h"
#include "generic_map.h"
#include "instance.h"
#include "period_marker.h"
#include "process.h"
#include "pwm_b_declarations.h"
#include "unit.h"

namespace {
using namespace ams;

// ---- declarations -----------------------------------------------------------
AMS_OWN_SCOPE(entity_scope, scope_entity);
AMS_OWN_SCOPE(behav_scope, scope_local);

AMS_PWM_B_DECLARATIONS(entity_scope, behav_scope, 403);
//  9 begin
// 10     assert (1.0 >= duty_cycle) and (duty_cycle >= 0.0)
//            report "duty_cycle must be between 0.0 and 1.0." severity error;

constexpr const decl_scope* dependencies[] = {&scope_standard, &scope_math_real, nullptr};
constexpr const decl_scope* local_scopes[] = {&entity_scope, &behav_scope, nullptr};
constexpr decl_order_entry decl_order[] = {{2, &sym_duty_cycle}, {2, &sym_freq}, {2, &sym_phase}};
AMS_UNIT_TABLES("pwm_b", 401, generics, std::size(generics));

const char* port_name_list[] = {sym_duty_cycle.name, sym_bval.name, nullptr};
constexpr int32_t port_kinds[] = {port_kind_of(port_duty_cycle), port_kind_of(port_bval)};

// ---- instance data ------------------------------------------------------------
enum node_entry { node_duty_cycle, node_phase_intern, node_val, node_count };

struct parameters {
    double period;
    double tshift;
    signal_record* domain;
    signal_record* t0;
    signal_record* crossing;  // val'above(0.5)
};
static_assert(sizeof(parameters) == 5 * 8, "five 8-byte words");

// Both state blocks: the five condition flags of the simultaneous if, the
// crossing value, then the crossing flags byte.
enum state_word { word_c0, word_c1, word_c2, word_c3, word_c4, word_crossing };
constexpr int flags_byte = 48;
constexpr int state_bytes = 56;

constexpr above_attribute val_above[] = {
    {offsetof(parameters, crossing), word_crossing, flags_byte, node_val, no_node, 0.5, nullptr}};
constexpr int above_count = int(std::size(val_above));

// math_real's MOD: the remainder takes the sign of the divisor.
double real_mod(double x, double y) {
    const double r = std::fmod(x, y);
    return r < 0.0 ? r + y : r;
}

// ---- callbacks --------------------------------------------------------------
void setup_jacobian(analog_instance* self, uint8_t setup_pass) {
    vhdl_node* n = self->nodes;
    vhdl_node row1 = get_equation_node(self);
    vhdl_setup_jacobian_contribution(setup_pass, row1, n[node_val], 1, 1.0);
    vhdl_node row2 = get_equation_node(self);
    vhdl_setup_jacobian_contribution(setup_pass, row2, n[node_phase_intern], 1, 1.0);
}

// The duty cycle is read afresh at every use, as the conditions name it.
double duty(const analog_instance* self) {
    return vhdl_get_analog_node_value(self->nodes[node_duty_cycle]);
}

// The level val must take at this point: the branch of the simultaneous if,
// tested in order. Each condition's flag is written only when its test is
// reached; each "and" stops at its first false term.
double level_of(analog_instance* self, const parameters& par) {
    uint64_t* flag = state_words(self->state_trial);
    const double period = par.period;
    const double tshift = par.tshift;

    const bool c0 = vhdl_get_signal_value_for_analog(par.domain) == 0;
    flag[word_c0] = c0;
    if (c0) return 0.0;

    // Before the first period start: high for the last d * period before it.
    const bool c1 = duty(self) * period >= tshift && tshift >= vhdl_get_analog_time();
    flag[word_c1] = c1;
    if (c1) return 1.0;

    const bool c2 =
        tshift >= duty(self) * period && tshift - duty(self) * period >= vhdl_get_analog_time();
    flag[word_c2] = c2;
    if (c2) return 0.0;

    const bool c3 = tshift >= duty(self) * period &&
                    vhdl_get_analog_time() > tshift - duty(self) * period &&
                    tshift >= vhdl_get_analog_time();
    flag[word_c3] = c3;
    if (c3) return 1.0;

    // From the latest period start on: low up to t0 + (1 - d) * period.
    const double t0 = word_real(vhdl_get_signal_value_for_analog(par.t0));
    const bool c4 = t0 + (1.0 - duty(self)) * period >= vhdl_get_analog_time();
    flag[word_c4] = c4;
    return c4 ? 0.0 : 1.0;
}

void evaluate(analog_instance* self, int32_t eval_flags) {
    vhdl_node* n = self->nodes;
    const parameters& par = params_of<parameters>(self);
    const double level = level_of(self, par);
    const double e1 = vhdl_get_analog_node_value(n[node_val]) - level;
    const double e2 =
        vhdl_get_analog_node_value(n[node_phase_intern]) - (par.tshift / par.period) * 360.0;
    if (eval_flags & eval_residual) {
        vhdl_node* row_cursor = self->rows;
        vhdl_fill_rhs_entry(*row_cursor++, e1);
        vhdl_fill_rhs_entry(*row_cursor++, e2);
    }
}

int32_t check_step(analog_instance* self, double step, double tolerance, double* new_step) {
    return above_check_step(self, val_above, above_count, step, tolerance, new_step);
}

void update_conditions(analog_instance* self) {
    static constexpr int words[] = {word_c4, word_c3, word_c2, word_c1, word_c0};
    report_condition_changes(self, words, int(std::size(words)));
    tick_above_signals(self, val_above, above_count);
}

void evaluate_small_signal(analog_instance*) {}  // every entry is constant

// ---- processes --------------------------------------------------------------
constexpr assertion_report duty_in_range = {"duty_cycle must be between 0.0 and 1.0.", "pwm_b",
                                            ":pwm_b:behav:", 10, 2};

// A: the assertion on the duty cycle, once the analog sample is there.
int resume_duty_assertion(process_instance* p, dig_time) {
    if (!quantity_assertion_ready(p)) return 1;
    const double d = vhdl_get_analog_node_value(const_node(p, 0));
    // Written so that a duty cycle that is not a number fails it too.
    if (!(1.0 >= d && d >= 0.0)) report_assertion(duty_in_range);
    return 1;
}

// p1's constant block: mark a start at tshift and every period after it.
struct p1_constants {
    double period;
    double tshift;
    dig_time unit_time;
};
static_assert(sizeof(p1_constants) == 24, "three 8-byte words");

// ---- elaboration ------------------------------------------------------------
int32_t elaborate_behav(kernel_context* ctx, void* const* port_handles, int32_t, const int32_t*,
                        int32_t generic_count, const char* const* generic_names,
                        const int32_t* generic_sizes, const void* generic_values) {
    generic_map map;
    generic_map_build(map, generic_count, generic_names, generic_sizes, generic_values);
    const double freq = generic_real(map, sym_freq);
    const double phase = generic_real(map, sym_phase);
    signal_record* domain = vhdl_get_domain_signal();

    vhdl_node duty_cycle = static_cast<vhdl_node>(port_handles[0]);
    signal_record* bval = static_cast<signal_record*>(port_handles[1]);
    default_out_port(bval, boolean_false);

    // A non-positive freq is not checked.
    const double period = 1.0 / freq;
    const dig_time unit_time = make_unit_time();
    signal_record* t0 = new_declared_signal(ctx, sym_t0);
    const double tshift = (real_mod(phase, 360.0) / 360.0) * period;

    vhdl_node val = vhdl_new_node(nullptr, "val", ctx, 1);
    vhdl_node phase_intern = vhdl_new_node(nullptr, "phase_intern", ctx, 1);

    signal_record* wait_161 = new_wait_signal(ctx, 161);
    signal_record* wait_191 = new_wait_signal(ctx, 191);
    signal_record* crossing = new_crossing_signal(ctx, "val_attr_above1");

    new_quantity_assertion(&duty_cycle, 1, resume_duty_assertion);  // A
    new_period_marker<p1_constants, &p1_constants::tshift, &p1_constants::period>(
        t0, wait_161, wait_191, {period, tshift, unit_time});  // B
    new_above_assignment(crossing, bval);                      // C
    new_break_process({t0});                                   // D

    analog_instance* self =
        vhdl_new_analog_instance(node_count, int(sizeof(parameters)), state_bytes, ctx, nullptr);
    self->setup_jacobian = setup_jacobian;
    self->evaluate = evaluate;
    self->check_step = check_step;
    self->update_conditions = update_conditions;
    self->evaluate_small_signal = evaluate_small_signal;
    self->nodes[node_duty_cycle] = duty_cycle;
    self->nodes[node_phase_intern] = phase_intern;
    self->nodes[node_val] = val;
    *static_cast<parameters*>(self->params) = {period, tshift, domain, t0, crossing};
    above_setup(self, val_above, above_count);

    generic_map_clear(map);
    return 1;
}

constexpr architecture_entry architecture_list[] = {{"behav", elaborate_behav}};

}  // namespace

AMS_THIS_UNIT(architecture_list);
