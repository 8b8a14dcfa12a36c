// sawtoothr: a rising sawtooth. val stays at off up to tdelay, then ramps
// from off to off + ampl over each period 1 / freq, measured from the latest
// period start that process p1 samples into t0. freq reaches the analog side
// through freq_quantity, whose 'above(0.0) turns a non-positive freq into a
// failed assertion.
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
#include "sawtoothr_declarations.h"
#include "unit.h"

namespace {
using namespace ams;

// ---- declarations -----------------------------------------------------------
AMS_OWN_SCOPE(entity_scope, scope_entity);
AMS_OWN_SCOPE(behav_scope, scope_local);

// The macro numbers its declarations in steps of two from the given start, so they take 403, 405
// and so on up to 423.
AMS_SAWTOOTHR_DECLARATIONS(entity_scope, behav_scope, 403);

constexpr const decl_scope* dependencies[] = {&scope_standard, nullptr};
constexpr const decl_scope* local_scopes[] = {&entity_scope, &behav_scope, nullptr};
constexpr decl_order_entry decl_order[] = {
    {2, &sym_val}, {2, &sym_ampl}, {2, &sym_freq}, {2, &sym_off}, {2, &sym_tdelay}};
AMS_UNIT_TABLES("sawtoothr", 401, generics, std::size(generics));

const char* port_name_list[] = {sym_val.name, nullptr};
constexpr int32_t port_kinds[] = {port_kind_of(port_val)};

// ---- instance data ------------------------------------------------------------
enum node_entry { node_freq_quantity, node_val, node_count };

// elaborate_behav fills these fields with a brace list, by position. Swapping two of the doubles
// here would still compile and would silently exchange their values.
struct parameters {
    double ampl, freq, off, tdelay, time_period;
    signal_record* domain;
    signal_record* crossing;  // freq_quantity'above(0.0)
    signal_record* t0;
};
static_assert(sizeof(parameters) == 8 * 8, "eight 8-byte words");

// Both state blocks: the crossing value, the two condition flags, then the
// crossing flags byte.
enum state_word { word_crossing, word_quiescent, word_before_start };
// The three state words take bytes 0 to 23, so the flags byte comes at 24, and 32 bytes round the
// block up to whole words. A new state word means moving both constants.
constexpr int flags_byte = 24;
constexpr int state_bytes = 32;

// The entry finds its signal by byte offset into parameters and its node by index, so it holds no
// pointers and can be constant for all instances.
constexpr above_attribute freq_above[] = {{offsetof(parameters, crossing), word_crossing,
                                           flags_byte, node_freq_quantity, no_node, 0.0, nullptr}};
constexpr int above_count = int(std::size(freq_above));

// ---- callbacks --------------------------------------------------------------
void setup_jacobian(analog_instance* self, uint8_t setup_pass) {
    vhdl_node* n = self->nodes;
    // Equation 1 is freq_quantity - freq and equation 2 is val - target. Neither right-hand side
    // depends on a node, so each row has the single constant entry 1.0. The rows are requested in
    // the order in which evaluate fills them.
    vhdl_node row1 = get_equation_node(self);
    vhdl_setup_jacobian_contribution(setup_pass, row1, n[node_freq_quantity], 1, 1.0);
    vhdl_node row2 = get_equation_node(self);
    vhdl_setup_jacobian_contribution(setup_pass, row2, n[node_val], 1, 1.0);
}

// The right-hand side of val == ...: off, or the ramp from the latest period start.
double output_of(analog_instance* self, const parameters& par) {
    // The conditions go into the trial state as they are computed, for update_conditions to report
    // later. In the quiescent case the function returns early and leaves word_before_start as it
    // was.
    uint64_t* trial = state_words(self->state_trial);
    const bool quiescent = vhdl_get_signal_value_for_analog(par.domain) == 0;
    trial[word_quiescent] = quiescent;
    if (quiescent) return par.off;
    const double t = vhdl_get_analog_time();
    // The comparison includes equality, so at exactly t = tdelay the output is still off.
    const bool before_start = par.tdelay >= t;
    trial[word_before_start] = before_start;
    if (before_start) return par.off;
    const double t0 = word_real(vhdl_get_signal_value_for_analog(par.t0));
    // Nothing here wraps the ramp: it falls back only when t0 moves to a new period start. With
    // ampl 326, freq 50 and off 0, time_period is 0.02; at t = 0.025 with t0 = 0.02 the result is
    // 0.005 / 0.02 * 326 = 81.5.
    return ((t - t0) / par.time_period) * par.ampl + par.off;
}

void evaluate(analog_instance* self, int32_t eval_flags) {
    vhdl_node* n = self->nodes;
    const parameters& par = params_of<parameters>(self);
    const double freq_quantity = vhdl_get_analog_node_value(n[node_freq_quantity]);
    const double e1 = freq_quantity - par.freq;
    // This call stays outside the residual test below because it also writes the trial condition
    // words, which must be refreshed whatever eval_flags asks for.
    const double target = output_of(self, par);
    const double e2 = vhdl_get_analog_node_value(n[node_val]) - target;
    if (eval_flags & eval_residual) {
        vhdl_node* row_cursor = self->rows;
        vhdl_fill_rhs_entry(*row_cursor++, e1);
        vhdl_fill_rhs_entry(*row_cursor++, e2);
    }
}

// Only the crossing of freq_quantity is checked here. Period starts are timed on the digital side
// by the period marker, so they need no entry in freq_above.
int32_t check_step(analog_instance* self, double step, double tolerance, double* new_step) {
    return above_check_step(self, freq_above, above_count, step, tolerance, new_step);
}

void update_conditions(analog_instance* self) {
    tick_above_signals(self, freq_above, above_count);
    // word_crossing is left out because tick_above_signals already handles it through freq_above.
    static constexpr int words[] = {word_before_start, word_quiescent};
    report_condition_changes(self, words, int(std::size(words)));
}

void evaluate_small_signal(analog_instance*) {}  // every entry is constant

// ---- processes --------------------------------------------------------------
constexpr assertion_report freq_positive = {"Error: freq must be greater than 0.", "sawtoothr",
                                            ":sawtoothr:behav:", 11, 3};

// p1's constant block: wait for tdelay, then mark a start every time_period.
struct p1_constants {
    double tdelay;
    double time_period;
    dig_time unit_time;
};
static_assert(sizeof(p1_constants) == 24, "three 8-byte words");

// ---- elaboration ------------------------------------------------------------
int32_t elaborate_behav(kernel_context* ctx, void* const* port_handles, int32_t, const int32_t*,
                        int32_t generic_count, const char* const* generic_names,
                        const int32_t* generic_sizes, const void* generic_values) {
    generic_map map;
    generic_map_build(map, generic_count, generic_names, generic_sizes, generic_values);
    const double ampl = generic_real(map, sym_ampl);
    const double freq = generic_real(map, sym_freq);
    const double off = generic_real(map, sym_off);
    const double tdelay = generic_real(map, sym_tdelay);

    signal_record* domain = vhdl_get_domain_signal();
    // A non-positive freq is the assertion's business, not elaboration's.
    const double time_period = 1.0 / freq;
    const dig_time unit_time = make_unit_time();

    vhdl_node freq_quantity = vhdl_new_node(nullptr, "freq_quantity", ctx, 1);
    // Starting the node at freq makes the first residual of equation 1 zero.
    vhdl_set_analog_node_value(freq_quantity, freq);

    signal_record* t0 = new_declared_signal(ctx, sym_t0);
    signal_record* freq_signal = new_declared_signal(ctx, sym_freq_signal);
    signal_record* crossing = new_crossing_signal(ctx, "freq_quantity_attr_above1");
    signal_record* wait_161 = new_wait_signal(ctx, 161);
    signal_record* wait_191 = new_wait_signal(ctx, 191);

    // A drives freq_signal from the crossing and B watches freq_signal, so a bad freq reaches the
    // assertion through both signals. C is separate: it writes t0, which output_of reads. With
    // tdelay 0.01 and freq 50 the starts fall at 0.01, 0.03, 0.05 and so on.
    new_above_assignment(crossing, freq_signal);                                // A
    new_signal_assertion(freq_signal, resume_signal_assertion<freq_positive>);  // B
    new_period_marker<p1_constants, &p1_constants::tdelay, &p1_constants::time_period>(
        t0, wait_161, wait_191, {tdelay, time_period, unit_time});  // C

    analog_instance* self =
        vhdl_new_analog_instance(node_count, int(sizeof(parameters)), state_bytes, ctx, nullptr);
    self->setup_jacobian = setup_jacobian;
    self->evaluate = evaluate;
    self->check_step = check_step;
    self->update_conditions = update_conditions;
    self->evaluate_small_signal = evaluate_small_signal;
    self->nodes[node_freq_quantity] = freq_quantity;
    // The port's node comes from the caller, and index 0 is val, the only entry in port_name_list;
    // freq_quantity's node was created above.
    self->nodes[node_val] = static_cast<vhdl_node>(port_handles[0]);
    *static_cast<parameters*>(self->params) = {ampl,        freq,   off,      tdelay,
                                               time_period, domain, crossing, t0};
    // This follows the filling of nodes and params because freq_above refers to both.
    above_setup(self, freq_above, above_count);

    // The generics were copied into plain doubles above, so nothing kept by the instance refers to
    // the map when it is cleared.
    generic_map_clear(map);
    return 1;
}

constexpr architecture_entry architecture_list[] = {{"behav", elaborate_behav}};

}  // namespace

AMS_THIS_UNIT(architecture_list);
