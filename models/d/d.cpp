// d: a diode from anode p to cathode m. behav conducts by the limited
// exponential while forward biased and carrying forward current, and is the
// resistor rr otherwise; equiv is two straight segments, rr below the knee
// vlimit and rb in series with vf above it, meeting at the knee.
#include <cstdint>
#include <iterator>

#include "branch.h"
#include "conditions.h"
#include "d_declarations.h"
#include "decl_build.h"
#include "generic_map.h"
#include "instance.h"
#include "semiconductor.h"
#include "unit.h"

namespace {
using namespace ams;

// ---- declarations -----------------------------------------------------------
AMS_QUANTITY_TYPE(voltage, "V", "volt", 1, 2, 401);
AMS_QUANTITY_TYPE(current, "A", "ampere", 3, 4, 415);
AMS_QUANTITY_TYPE(resistance, "ohm", "ohm", 5, 6, 429);
AMS_NATURE_ELECTRICAL(443);

AMS_OWN_SCOPE(entity_scope, scope_entity);
AMS_OWN_SCOPE(behav_scope, scope_local);
AMS_OWN_SCOPE(equiv_scope, scope_local);

// Thirteen numbers are used, two apart from 449: p 449, m 451, the five generics 453 to 461, then
// explimit, v and i of behav at 463 to 467 and vlimit, v and i of equiv at 469 to 473.
AMS_D_DECLARATIONS(entity_scope, behav_scope, equiv_scope, 449);

constexpr const decl_scope* dependencies[] = {&scope_standard, &scope_electrical_systems, nullptr};
// Each architecture has its own scope because both declare a v and an i.
constexpr const decl_scope* local_scopes[] = {&entity_scope, &behav_scope, &equiv_scope, nullptr};
constexpr decl_order_entry decl_order[] = {{2, &sym_p},  {2, &sym_isat}, {2, &sym_vt},
                                           {2, &sym_rr}, {2, &sym_vf},   {2, &sym_rb}};
AMS_UNIT_TABLES("d", 447, generics, std::size(generics));

const char* port_name_list[] = {sym_p.name, sym_m.name, nullptr};
constexpr int32_t port_kinds[] = {port_kind_of(port_p), port_kind_of(port_m)};

constexpr branch_descriptor descriptor = {"v", 0};

// ---- instance data ------------------------------------------------------------
enum node_entry { node_i, node_m, node_p, node_count };

// Filled by position in elaborate_behav, so the order isat, rr, vt must be kept in both places.
struct behav_parameters {
    double isat, rr, vt;
};
static_assert(sizeof(behav_parameters) == 3 * 8, "three doubles");

// Three generics and the derived vlimit, which is worked out once in elaborate_equiv so that
// evaluation only has to compare with it.
struct equiv_parameters {
    double rb, rr, vf, vlimit;
};
static_assert(sizeof(equiv_parameters) == 4 * 8, "four doubles");

// One condition flag: behav's forward flag (1 conducting), equiv's
// below-knee flag (1 on the rr segment, that is blocking).
enum state_word { word_branch, state_word_count };

// ---- callbacks shared by both architectures ------------------------------------

constexpr switch_nodes terminals = {node_p, node_m, node_i};

// The two architectures share the terminals and the pattern and differ only in current_constant:
// behav passes false, equiv true.
void setup_pattern(analog_instance* self, uint8_t setup_pass, bool current_constant) {
    switch_setup_pattern(self, setup_pass, terminals, current_constant);
}

// Serves both architectures, since each keeps its single flag in word_branch. A further condition
// word would have to be added to this list to be reported.
void update_conditions(analog_instance* self) {
    static constexpr int words[] = {word_branch};
    report_condition_changes(self, words, int(std::size(words)));
}

// ---- behav ------------------------------------------------------------------------

void behav_setup_jacobian(analog_instance* self, uint8_t setup_pass) {
    setup_pattern(self, setup_pass, false);
}

// Forward needs both v > 0.0 and i > 0.0. At v = 0.7 with i = 0.0 the diode still counts as
// blocking and follows rr; once i is 0.001 at the same voltage, it follows the exponential.
void behav_evaluate(analog_instance* self, int32_t eval_flags) {
    const vhdl_node* n = self->nodes;
    const behav_parameters& par = params_of<behav_parameters>(self);
    double i = switch_terminal_rows(n, terminals, eval_flags);
    const double v = switch_across(n, terminals, vhdl_get_analog_node_value);
    // i is looked at only once v > 0.0 holds.
    bool forward = false;
    if (v > 0.0) {
        // Without eval_residual the value returned by switch_terminal_rows is not relied on, so
        // the node is read directly before the sign of i decides the branch.
        if (!(eval_flags & eval_residual)) i = vhdl_get_analog_node_value(n[node_i]);
        forward = i > 0.0;
    }
    // Written on each evaluation, whatever eval_flags asks for, so the trial state matches the
    // branch that behav_law is given next.
    state_words(self->state_trial)[word_branch] = forward ? 1 : 0;
    behav_law(self, eval_flags, forward, v, i, par.vt, par.isat, par.rr);
}

void behav_evaluate_small_signal(analog_instance* self) {
    const vhdl_node* n = self->nodes;
    const behav_parameters& par = params_of<behav_parameters>(self);
    const double v = switch_across(n, terminals, vhdl_get_analog_node_DC_value);
    // The same test as in behav_evaluate but on the DC values, with && keeping the rule that i is
    // looked at only when v is positive. No state word is written here.
    const bool forward = v > 0.0 && vhdl_get_analog_node_DC_value(n[node_i]) > 0.0;
    behav_law_small_signal(forward, v, par.vt, par.isat, par.rr);
}

// ---- equiv ------------------------------------------------------------------------

void equiv_setup_jacobian(analog_instance* self, uint8_t setup_pass) {
    setup_pattern(self, setup_pass, true);
}

void equiv_evaluate(analog_instance* self, int32_t eval_flags) {
    const vhdl_node* n = self->nodes;
    const equiv_parameters& par = params_of<equiv_parameters>(self);
    const double i = switch_terminal_rows(n, terminals, eval_flags);
    const double v = switch_across(n, terminals, vhdl_get_analog_node_value);
    // The comparison is strict, so a voltage exactly at the knee belongs to the upper segment:
    // with vlimit = 0.7, v = 0.7 gives false. Unlike in behav, the current plays no part in the
    // choice.
    const bool below = par.vlimit > v;
    state_words(self->state_trial)[word_branch] = below ? 1 : 0;
    // The law takes a conducting flag while the state word holds the opposite, hence the negation.
    equiv_law(self, eval_flags, !below, v, i, par.vf, par.rb, par.rr);
}

void equiv_evaluate_small_signal(analog_instance* self) {
    const equiv_parameters& par = params_of<equiv_parameters>(self);
    const double v = switch_across(self->nodes, terminals, vhdl_get_analog_node_DC_value);
    // Written as a negated comparison so that the knee itself falls on the same side as in
    // equiv_evaluate. vf is not needed, because a constant offset drops out of the derivative.
    equiv_law_small_signal(!(par.vlimit > v), par.rb, par.rr);
}

// ---- elaboration ------------------------------------------------------------

struct callbacks {
    setup_jacobian_fn setup_jacobian;
    evaluate_fn evaluate;
    evaluate_small_signal_fn evaluate_small_signal;
};

// Does what both architectures have in common: creates the instance, installs the callbacks and
// connects the nodes. The parameter block is only sized here; the caller must fill it, because its
// type differs between the two.
analog_instance* new_diode(kernel_context* ctx, void* const* port_handles, vhdl_node i,
                           int param_bytes, const callbacks& arch) {
    analog_instance* self =
        vhdl_new_analog_instance(node_count, param_bytes, state_word_count * 8, ctx, &descriptor);
    self->setup_jacobian = arch.setup_jacobian;
    self->evaluate = arch.evaluate;
    self->check_step = accept_every_step;
    self->update_conditions = update_conditions;
    self->evaluate_small_signal = arch.evaluate_small_signal;
    set_across_branch<node_p, node_m>(self, &descriptor);
    self->nodes[node_i] = i;
    // Handles come in the port order p, m, the reverse of the node order.
    self->nodes[node_m] = static_cast<vhdl_node>(port_handles[1]);
    self->nodes[node_p] = static_cast<vhdl_node>(port_handles[0]);
    return self;
}

int32_t elaborate_behav(kernel_context* ctx, void* const* port_handles, int32_t, const int32_t*,
                        int32_t generic_count, const char* const* generic_names,
                        const int32_t* generic_sizes, const void* generic_values) {
    generic_map map;
    generic_map_build(map, generic_count, generic_names, generic_sizes, generic_values);
    // All five generics are read, but behav keeps only isat, rr and vt; vf and rb matter to equiv
    // alone.
    const switch_generics g = read_switch_generics(map, generics);
    vhdl_get_ground_cnode(ctx);
    vhdl_node i = vhdl_new_node(nullptr, "i", ctx, 1);
    analog_instance* self =
        new_diode(ctx, port_handles, i, int(sizeof(behav_parameters)),
                  {behav_setup_jacobian, behav_evaluate, behav_evaluate_small_signal});
    *static_cast<behav_parameters*>(self->params) = {g.isat, g.rr, g.vt};
    // Cleared only after the last generic has been copied into the parameter block.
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
    // The declared knee is vf / (1.0 - rb / rr), where both segments give the same current. With
    // vf = 1.0, rb = 1.0 and rr = 5.0 it is 1.25: the lower segment gives 1.25 / 5.0 = 0.25 and
    // the upper (1.25 - 1.0) / 1.0 = 0.25.
    const double vlimit = knee_voltage(g);
    vhdl_node i = vhdl_new_node(nullptr, "i", ctx, 1);
    analog_instance* self =
        new_diode(ctx, port_handles, i, int(sizeof(equiv_parameters)),
                  {equiv_setup_jacobian, equiv_evaluate, equiv_evaluate_small_signal});
    *static_cast<equiv_parameters*>(self->params) = {g.rb, g.rr, g.vf, vlimit};
    generic_map_clear(map);
    return 1;
}

// The names are the same strings as in the decl_architecture entries of d_declarations.h, in the
// same order.
constexpr architecture_entry architecture_list[] = {{"behav", elaborate_behav},
                                                    {"equiv", elaborate_equiv}};

}  // namespace

AMS_THIS_UNIT(architecture_list);
