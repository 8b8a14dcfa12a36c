// am: an ideal ammeter. The voltage across it is zero; i is the current
// from p through the meter to m.
#include <iterator>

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

// entity am is port (quantity i : out current; terminal p, m : electrical);
AMS_FREE_QUANTITY(i, &type_current, nullptr, entity_scope, 435, 0, 20);
AMS_TERMINAL(p, entity_scope, 437, 0, 20);
AMS_TERMINAL(m, entity_scope, 439, 0, 22);
AMS_PORT_ENTRY(i, mode_out);
AMS_PORT_ENTRY(p, mode_terminal);
AMS_PORT_ENTRY(m, mode_terminal);

// architecture behav: quantity v across ct through p to m; i == ct; v == 0.0;
AMS_NAME_EXPR(p_name, &type_electrical, sym_p, 2, 30);
AMS_NAME_EXPR(m_name, &type_electrical, sym_m, 2, 35);
AMS_BRANCH_QUANTITY(v, &type_voltage, quantity_across, p_name, m_name, behav_scope, 441, 1, 14);
AMS_BRANCH_QUANTITY(ct, &type_current, quantity_through, p_name, m_name, behav_scope, 443, 2, 24);

constexpr const decl_port_entry* ports[] = {&port_i, &port_p, &port_m};
constexpr const decl_symbol* interface_symbols[] = {&sym_i, &sym_p, &sym_m};
constexpr const decl_symbol* behav_declarations[] = {&sym_v, &sym_ct};
constexpr decl_block behav_block = {0, std::size(behav_declarations), behav_declarations, 0};
constexpr decl_architecture behav = {"behav", &behav_block};
constexpr const decl_architecture* architectures[] = {&behav};
constexpr const decl_scope* dependencies[] = {&scope_standard, &scope_electrical_systems, nullptr};
constexpr const decl_scope* local_scopes[] = {&entity_scope, &behav_scope, nullptr};
constexpr decl_order_entry decl_order[] = {{2, &sym_i}};
AMS_UNIT_TABLES("am", 417, nullptr, 0);

const char* port_name_list[] = {sym_i.name, sym_p.name, sym_m.name, nullptr};
constexpr int32_t port_kinds[] = {port_kind_of(port_i), port_kind_of(port_p), port_kind_of(port_m)};

constexpr branch_descriptor descriptor = {"v", 0};

// ---- callbacks --------------------------------------------------------------
enum node_entry { node_ct, node_i, node_m, node_p, node_count };

void setup_jacobian(analog_instance* self, uint8_t setup_pass) {
    vhdl_node* n = self->nodes;
    vhdl_setup_jacobian_contribution(setup_pass, n[node_p], n[node_ct], 1, -1.0);
    vhdl_setup_jacobian_contribution(setup_pass, n[node_m], n[node_ct], 1, 1.0);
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
    if (!(eval_flags & eval_residual)) return;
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
    analog_instance* self = vhdl_new_analog_instance(node_count, 0, 0, ctx, &descriptor);
    self->setup_jacobian = setup_jacobian;
    self->evaluate = evaluate;
    self->evaluate_small_signal = evaluate_small_signal;
    set_across_branch<node_p, node_m>(self, &descriptor);
    self->nodes[node_ct] = ct;
    self->nodes[node_i] = static_cast<vhdl_node>(port_handles[0]);
    self->nodes[node_m] = static_cast<vhdl_node>(port_handles[2]);
    self->nodes[node_p] = static_cast<vhdl_node>(port_handles[1]);
    return 1;
}

constexpr architecture_entry architecture_list[] = {{"behav", elaborate_behav}};

}  // namespace

AMS_THIS_UNIT(architecture_list);
