// igbt: a switch from collector c to emitter e, gated by the quantity ctrl.
// It conducts with the diode's characteristics while v is in range, sw_on is
// true and ctrl is positive, and is the resistor rr otherwise. sw_on follows
// ctrl'above(0.0), so every zero crossing of ctrl is located by the solver.
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "branch.h"
#include "conditions.h"
#include "decl_build.h"
#include "generic_map.h"
#include "igbt_declarations.h"
#include "instance.h"
#include "process.h"
#include "semiconductor.h"
#include "unit.h"

namespace {
using namespace ams;

// ---- declarations -----------------------------------------------------------
AMS_QUANTITY_TYPE(voltage, "V", "volt", 1, 2, 401);
// Each type takes a block of 14 declaration numbers: 401, 415, 429, and then the nature starts at
// 443. A new type has to shift the numbers after it.
AMS_QUANTITY_TYPE(current, "A", "ampere", 3, 4, 415);
AMS_QUANTITY_TYPE(resistance, "ohm", "ohm", 5, 6, 429);
AMS_NATURE_ELECTRICAL(443);

AMS_OWN_SCOPE(entity_scope, scope_entity);
AMS_OWN_SCOPE(behav_scope, scope_local);
AMS_OWN_SCOPE(equiv_scope, scope_local);

// Uses the types and the nature above, and defines the symbols, ports[], generics[] and
// architectures[] used below. Its sixteen numbers go up in twos from 449, so the last is 449 + 30
// = 479.
AMS_IGBT_DECLARATIONS(entity_scope, behav_scope, equiv_scope, 449);

constexpr const decl_scope* dependencies[] = {&scope_standard, &scope_electrical_systems, nullptr};
constexpr const decl_scope* local_scopes[] = {&entity_scope, &behav_scope, &equiv_scope, nullptr};
constexpr decl_order_entry decl_order[] = {{2, &sym_c},  {2, &sym_isat}, {2, &sym_vt},
                                           {2, &sym_rr}, {2, &sym_vf},   {2, &sym_rb}};
AMS_UNIT_TABLES("igbt", 447, generics, std::size(generics));

// Puts ctrl first, unlike ports[], which keeps the declaration order c, e, ctrl. port_kinds and
// the port_handles indices in new_switch follow this order, so the three must change together.
const char* port_name_list[] = {sym_ctrl.name, sym_c.name, sym_e.name, nullptr};
constexpr int32_t port_kinds[] = {port_kind_of(port_ctrl), port_kind_of(port_c),
                                  port_kind_of(port_e)};

constexpr branch_descriptor descriptor = {"v", 0};

// ---- instance data ------------------------------------------------------------
enum node_entry { node_c, node_ctrl, node_e, node_i, node_count };

// Filled by position in elaborate_behav. The three doubles are interchangeable to the compiler, so
// reordering them here without changing that initializer would silently swap values.
struct behav_parameters {
    double isat, rr, vt;
    signal_record* crossing;
    signal_record* sw_on;
};
static_assert(sizeof(behav_parameters) == 5 * 8, "five 8-byte fields");

// vlimit is the knee, declared as vf / (1 - rb / rr), where the two segments meet. With vf = 0.8,
// rb = 1 and rr = 5 it is 0.8 / 0.8 = 1.0 V, and both v / rr and (v - vf) / rb give 0.2 A there.
struct equiv_parameters {
    double rb, rr, vf, vlimit;
    signal_record* crossing;
    signal_record* sw_on;
};
static_assert(sizeof(equiv_parameters) == 6 * 8, "six 8-byte fields");

// Both state blocks: the crossing value of ctrl'above(0.0), the conducting
// flag, then the crossing flags in the first byte of the third word.
enum state_word { word_crossing, word_conducting, word_flags, state_word_count };
// Word 2 of the state block, so byte 16 of its 24.
constexpr int flags_byte = word_flags * 8;

// Each architecture needs a table of its own because the crossing pointer sits at a different
// offset: 24 here, after three doubles, and 32 in equiv, after four.
constexpr above_attribute behav_above[] = {{offsetof(behav_parameters, crossing), word_crossing,
                                            flags_byte, node_ctrl, no_node, 0.0, nullptr}};
constexpr above_attribute equiv_above[] = {{offsetof(equiv_parameters, crossing), word_crossing,
                                            flags_byte, node_ctrl, no_node, 0.0, nullptr}};

// ---- callbacks shared by both architectures ------------------------------------

constexpr switch_nodes terminals = {node_c, node_e, node_i};

// Left to right, stopping at the first false term; NaN fails its comparison.
// The voltage term has already been decided by the caller.
bool gate_on(const vhdl_node* n, signal_record* sw_on, double (*value)(vhdl_node)) {
    // sw_on changes only through its event assignment, while ctrl is read at the present solver
    // values. Both must agree, so a ctrl that has dropped to zero turns the switch off even while
    // sw_on is still true.
    if (vhdl_get_signal_value_for_analog(sw_on) != boolean_true) return false;
    // The caller chooses the accessor: present node values for evaluation, DC values for small
    // signal. A ctrl of exactly 0.0 counts as off.
    return value(n[node_ctrl]) > 0.0;
}

void setup_pattern(analog_instance* self, uint8_t setup_pass, bool current_constant) {
    switch_setup_pattern(self, setup_pass, terminals, current_constant);
}

// Called on every evaluation, whichever way the decision went, so the trial state holds the latest
// decision when update_conditions reports changes in this word.
void write_conducting(analog_instance* self, bool conducting) {
    state_words(self->state_trial)[word_conducting] = conducting ? 1 : 0;
}

// The table is a template argument because the callback signature has no room for it; each
// architecture gets its own plain function to store in the instance.
template <const above_attribute* attributes>
int32_t check_step(analog_instance* self, double step, double tolerance, double* new_step) {
    // The 1 is the length of the attribute table, here and in update_conditions and above_setup. A
    // second attribute would need all of them raised.
    return above_check_step(self, attributes, 1, step, tolerance, new_step);
}

// Handles two separate conditions. The crossing depends on ctrl alone, whereas the conducting flag
// also changes when v passes its limit with ctrl steady, so it is reported by itself.
template <const above_attribute* attributes>
void update_conditions(analog_instance* self) {
    tick_above_signals(self, attributes, 1);
    static constexpr int words[] = {word_conducting};
    report_condition_changes(self, words, int(std::size(words)));
}

// ---- behav ------------------------------------------------------------------------

void behav_setup_jacobian(analog_instance* self, uint8_t setup_pass) {
    setup_pattern(self, setup_pass, false);
}

// A negative or NaN v returns false before the gate is looked at. With sw_on true and ctrl = 1, v
// = 0.0 conducts and v = -0.1 does not.
bool behav_conducting(const vhdl_node* n, const behav_parameters& par, double v,
                      double (*value)(vhdl_node)) {
    // At v = 0.0 the forward law applies and gives i = 0.
    return v >= 0.0 && gate_on(n, par.sw_on, value);
}

// Takes i and v from the trial solution, decides the branch once, and hands that one decision to
// both the state word and the law, so the two cannot disagree.
void behav_evaluate(analog_instance* self, int32_t eval_flags) {
    const vhdl_node* n = self->nodes;
    const behav_parameters& par = params_of<behav_parameters>(self);
    const double i = switch_terminal_rows(n, terminals, eval_flags);
    const double v = switch_across(n, terminals, vhdl_get_analog_node_value);
    const bool conducting = behav_conducting(n, par, v, vhdl_get_analog_node_value);
    write_conducting(self, conducting);
    // The order vt, isat, rr differs from the order of the struct fields, and a swap of these
    // doubles would still compile.
    behav_law(self, eval_flags, conducting, v, i, par.vt, par.isat, par.rr);
}

// Decides conduction again from the DC values instead of reading the stored flag, and leaves the
// state block untouched.
void behav_evaluate_small_signal(analog_instance* self) {
    const vhdl_node* n = self->nodes;
    const behav_parameters& par = params_of<behav_parameters>(self);
    const double v = switch_across(n, terminals, vhdl_get_analog_node_DC_value);
    const bool conducting = behav_conducting(n, par, v, vhdl_get_analog_node_DC_value);
    behav_law_small_signal(conducting, v, par.vt, par.isat, par.rr);
}

// ---- equiv ------------------------------------------------------------------------

void equiv_setup_jacobian(analog_instance* self, uint8_t setup_pass) {
    setup_pattern(self, setup_pass, true);
}

// The segments meet at vlimit, so the strict test changes only which slope applies there, not the
// current. A NaN v fails the comparison and leaves the switch on rr.
bool equiv_conducting(const vhdl_node* n, const equiv_parameters& par, double v,
                      double (*value)(vhdl_node)) {
    // Strict: at v == vlimit the switch is still on its rr segment.
    return v > par.vlimit && gate_on(n, par.sw_on, value);
}

void equiv_evaluate(analog_instance* self, int32_t eval_flags) {
    const vhdl_node* n = self->nodes;
    const equiv_parameters& par = params_of<equiv_parameters>(self);
    const double i = switch_terminal_rows(n, terminals, eval_flags);
    const double v = switch_across(n, terminals, vhdl_get_analog_node_value);
    const bool conducting = equiv_conducting(n, par, v, vhdl_get_analog_node_value);
    write_conducting(self, conducting);
    // vlimit is not passed on: it only picks the segment, and the conducting flag already carries
    // that choice.
    equiv_law(self, eval_flags, conducting, v, i, par.vf, par.rb, par.rr);
}

void equiv_evaluate_small_signal(analog_instance* self) {
    const vhdl_node* n = self->nodes;
    const equiv_parameters& par = params_of<equiv_parameters>(self);
    const double v = switch_across(n, terminals, vhdl_get_analog_node_DC_value);
    // v serves only to choose the segment. Both segments are straight lines, so the slope is 1 /
    // rb or 1 / rr wherever on them the operating point lies.
    equiv_law_small_signal(equiv_conducting(n, par, v, vhdl_get_analog_node_DC_value), par.rb,
                           par.rr);
}

// ---- elaboration ------------------------------------------------------------

struct architecture_parts {
    const char* crossing_name;  // the attributes are numbered across both architectures
    // Must be the size of the struct that the elaboration function writes into params: 40 bytes
    // for behav, 48 for equiv.
    int param_bytes;
    setup_jacobian_fn setup_jacobian;
    evaluate_fn evaluate;
    check_step_fn check_step;
    update_conditions_fn update_conditions;
    evaluate_small_signal_fn evaluate_small_signal;
    // The same table that check_step and update_conditions are instantiated with; above_setup
    // receives it at elaboration.
    const above_attribute* above;
    const decl_symbol* sw_on;  // the architecture's own declaration of it
};

const architecture_parts behav_parts = {"ctrl_attr_above1",          int(sizeof(behav_parameters)),
                                        behav_setup_jacobian,        behav_evaluate,
                                        check_step<behav_above>,     update_conditions<behav_above>,
                                        behav_evaluate_small_signal, behav_above,
                                        &behav_decls::sym_sw_on};
const architecture_parts equiv_parts = {"ctrl_attr_above2",          int(sizeof(equiv_parameters)),
                                        equiv_setup_jacobian,        equiv_evaluate,
                                        check_step<equiv_above>,     update_conditions<equiv_above>,
                                        equiv_evaluate_small_signal, equiv_above,
                                        &equiv_decls::sym_sw_on};

// Carries the two signals from new_switch back to the elaboration function, which stores them in
// the parameter block. From there gate_on reads sw_on, and the attribute table finds crossing by
// its offset.
struct event_side {
    signal_record* crossing;
    signal_record* sw_on;
};

// Node "i", sw_on, the crossing signal and sw_on <= ctrl'above(0.0); then
// the analog instance with its slots and node table. The caller fills the
// parameter block before the attribute is set up.
analog_instance* new_switch(kernel_context* ctx, void* const* port_handles,
                            const architecture_parts& arch, event_side& events) {
    // The through current i is an unknown of the switch itself, so its node is created here, while
    // c, ctrl and e arrive as port handles.
    vhdl_node i = vhdl_new_node(nullptr, "i", ctx, 1);
    events.sw_on = new_declared_signal(ctx, *arch.sw_on);
    events.crossing = new_crossing_signal(ctx, arch.crossing_name);
    // Completes the gate path: ctrl passes 0.0, the crossing signal changes, sw_on follows, and
    // gate_on sees it. Both signals have to exist first.
    new_above_assignment(events.crossing, events.sw_on);

    analog_instance* self = vhdl_new_analog_instance(node_count, arch.param_bytes,
                                                     state_word_count * 8, ctx, &descriptor);
    self->setup_jacobian = arch.setup_jacobian;
    self->evaluate = arch.evaluate;
    self->check_step = arch.check_step;
    self->update_conditions = arch.update_conditions;
    self->evaluate_small_signal = arch.evaluate_small_signal;
    // c comes first and e second, matching the declared direction c to e, so v is positive when
    // the collector is above the emitter.
    set_across_branch<node_c, node_e>(self, &descriptor);
    // The handles come in port_name_list order (ctrl 0, c 1, e 2), while the node slots follow
    // node_entry (c, ctrl, e, i), so the indices do not line up.
    self->nodes[node_c] = static_cast<vhdl_node>(port_handles[1]);
    self->nodes[node_ctrl] = static_cast<vhdl_node>(port_handles[0]);
    self->nodes[node_e] = static_cast<vhdl_node>(port_handles[2]);
    self->nodes[node_i] = i;
    return self;
}

int32_t elaborate_behav(kernel_context* ctx, void* const* port_handles, int32_t, const int32_t*,
                        int32_t generic_count, const char* const* generic_names,
                        const int32_t* generic_sizes, const void* generic_values) {
    generic_map map;
    generic_map_build(map, generic_count, generic_names, generic_sizes, generic_values);
    const switch_generics g = read_switch_generics(map, generics);
    vhdl_get_ground_cnode(ctx);
    event_side events;
    analog_instance* self = new_switch(ctx, port_handles, behav_parts, events);
    *static_cast<behav_parameters*>(self->params) = {g.isat, g.rr, g.vt, events.crossing,
                                                     events.sw_on};
    // Has to follow the assignment above: the table locates the crossing signal through its offset
    // in params, and that field is not filled until then.
    above_setup(self, behav_parts.above, 1);
    generic_map_clear(map);
    return 1;
}

int32_t elaborate_equiv(kernel_context* ctx, void* const* port_handles, int32_t, const int32_t*,
                        int32_t generic_count, const char* const* generic_names,
                        const int32_t* generic_sizes, const void* generic_values) {
    generic_map map;
    generic_map_build(map, generic_count, generic_names, generic_sizes, generic_values);
    const switch_generics g = read_switch_generics(map, generics);
    vhdl_get_ground_cnode(ctx);
    // Worked out once per instance, since the generics are fixed from here on; equiv_conducting
    // then needs only a comparison.
    const double vlimit = knee_voltage(g);
    event_side events;
    analog_instance* self = new_switch(ctx, port_handles, equiv_parts, events);
    *static_cast<equiv_parameters*>(self->params) = {
        g.rb, g.rr, g.vf, vlimit, events.crossing, events.sw_on};
    above_setup(self, equiv_parts.above, 1);
    generic_map_clear(map);
    return 1;
}

// The names repeat those in the declared architectures[], and each is paired with the function
// that builds an instance of it.
constexpr architecture_entry architecture_list[] = {{"behav", elaborate_behav},
                                                    {"equiv", elaborate_equiv}};

}  // namespace

AMS_THIS_UNIT(architecture_list);
