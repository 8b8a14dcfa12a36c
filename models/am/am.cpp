// am: an ideal ammeter. The voltage across it is zero; i is the current
// from p through the meter to m.
#include <iterator>

#include "am_declarations.h"
#include "branch.h"
#include "decl_build.h"
#include "unit.h"

namespace {
using namespace ams;

// ---- declarations -----------------------------------------------------------
AMS_QUANTITY_TYPE(voltage, "V", "volt", 1, 2, 1001);
AMS_QUANTITY_TYPE(current, "A", "ampere", 3, 4, 1015);
AMS_NATURE_ELECTRICAL(1029);

AMS_OWN_SCOPE(entity_scope, scope_entity);
AMS_OWN_SCOPE(behav_scope, scope_local);

// This comes after the types and scopes because the macro refers to type_current, type_voltage and
// type_electrical by name. Its numbers step by two from 435: i 435, p 437, m 439, v 441, ct 443.
AMS_AM_DECLARATIONS(entity_scope, behav_scope, 435);

constexpr const decl_scope* dependencies[] = {&scope_standard, &scope_electrical_systems, nullptr};
constexpr const decl_scope* local_scopes[] = {&entity_scope, &behav_scope, nullptr};
constexpr decl_order_entry decl_order[] = {{2, &sym_i}};
AMS_UNIT_TABLES("am", 417, nullptr, 0);

// The order i, p, m is the order in which elaborate_behav indexes port_handles: 0, 1 and 2.
const char* port_name_list[] = {sym_i.name, sym_p.name, sym_m.name, nullptr};
constexpr int32_t port_kinds[] = {port_kind_of(port_i), port_kind_of(port_p), port_kind_of(port_m)};

constexpr branch_descriptor descriptor = {"v", 0};

// ---- callbacks --------------------------------------------------------------
enum node_entry { node_ct, node_i, node_m, node_p, node_count };

// Each entry registered here is the constant partial of what evaluate writes into the same row, so
// a sign changed in one must be changed in the other.
void setup_jacobian(analog_instance* self, uint8_t setup_pass) {
    vhdl_node* n = self->nodes;
    vhdl_setup_jacobian_contribution(setup_pass, n[node_p], n[node_ct], 1, -1.0);
    vhdl_setup_jacobian_contribution(setup_pass, n[node_m], n[node_ct], 1, 1.0);
    // The order of the two get_equation_node calls matters: evaluate puts i - ct into rows[0] and
    // p - m into rows[1], matching r1 and r2 here.
    vhdl_node r1 = get_equation_node(self);
    vhdl_setup_jacobian_contribution(setup_pass, r1, n[node_i], 1, 1.0);
    vhdl_setup_jacobian_contribution(setup_pass, r1, n[node_ct], 1, -1.0);
    vhdl_node r2 = get_equation_node(self);
    vhdl_setup_jacobian_contribution(setup_pass, r2, n[node_p], 1, 1.0);
    vhdl_setup_jacobian_contribution(setup_pass, r2, n[node_m], 1, -1.0);
}

void evaluate(analog_instance* self, int32_t eval_flags) {
    vhdl_node* n = self->nodes;
    const double ct = vhdl_get_analog_node_value(n[node_ct]);
    const double i = vhdl_get_analog_node_value(n[node_i]);
    const double p = vhdl_get_analog_node_value(n[node_p]);
    const double m = vhdl_get_analog_node_value(n[node_m]);
    // The partials were given as constants at setup, so a call without eval_residual has nothing
    // to fill.
    if (!(eval_flags & eval_residual)) return;
    // What leaves one terminal enters the other: with ct at 2.0, p gets -2.0 and m gets 2.0.
    vhdl_fill_rhs_entry(n[node_p], -ct);
    vhdl_fill_rhs_entry(n[node_m], ct);
    vhdl_fill_rhs_entry(self->rows[0], i - ct);
    vhdl_fill_rhs_entry(self->rows[1], p - m);
}

void evaluate_small_signal(analog_instance*) {}  // every entry is constant

// ---- elaboration ------------------------------------------------------------
int32_t elaborate_behav(kernel_context* ctx, void* const* port_handles, int32_t, const int32_t*,
                        int32_t, const char* const*, const int32_t*, const void*) {
    vhdl_get_ground_cnode(ctx);
    vhdl_node ct = vhdl_new_node(nullptr, "ct", ctx, 1);
    // The zeros are the parameter and state sizes: an ideal meter has no generics and remembers
    // nothing between evaluations.
    analog_instance* self = vhdl_new_analog_instance(node_count, 0, 0, ctx, &descriptor);
    self->setup_jacobian = setup_jacobian;
    self->evaluate = evaluate;
    self->evaluate_small_signal = evaluate_small_signal;
    set_across_branch<node_p, node_m>(self, &descriptor);
    // Only ct is created here; the other three nodes are the caller's ports. The node indices
    // follow node_entry, not the port order, so m takes handle 2 and p takes handle 1.
    self->nodes[node_ct] = ct;
    self->nodes[node_i] = static_cast<vhdl_node>(port_handles[0]);
    self->nodes[node_m] = static_cast<vhdl_node>(port_handles[2]);
    self->nodes[node_p] = static_cast<vhdl_node>(port_handles[1]);
    return 1;
}

constexpr architecture_entry architecture_list[] = {{"behav", elaborate_behav}};

}  // namespace

AMS_THIS_UNIT(architecture_list);
