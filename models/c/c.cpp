// c: a capacitor whose capacitance is an input quantity. charge == c * v and
// i == charge'dot; at the operating point it is either forced to v0 (with its
// charge preset) or open.
#include <cstdint>
#include <iterator>

#include "branch.h"
#include "c_declarations.h"
#include "conditions.h"
#include "decl_build.h"
#include "generic_map.h"
#include "instance.h"
#include "storage.h"
#include "unit.h"

namespace {
using namespace ams;

// ---- declarations -----------------------------------------------------------
AMS_QUANTITY_TYPE(voltage, "V", "volt", 1, 2, 1001);
AMS_QUANTITY_TYPE(current, "A", "ampere", 3, 4, 1015);
AMS_QUANTITY_TYPE(capacitance, "F", "farad", 5, 6, 1029);
AMS_QUANTITY_TYPE(charge, "C", "coulomb", 7, 8, 1043);
AMS_NATURE_ELECTRICAL(1057);

AMS_OWN_SCOPE(entity_scope, scope_entity);
AMS_OWN_SCOPE(behav_scope, scope_local);

// Eight numbers are used, two apart from 463: c 463, p 465, m 467, v0 469, use_v0 471, v 473, i
// 475, charge 477.
AMS_C_DECLARATIONS(entity_scope, behav_scope, 463);

constexpr const decl_scope* dependencies[] = {&scope_standard, &scope_electrical_systems, nullptr};
constexpr const decl_scope* local_scopes[] = {&entity_scope, &behav_scope, nullptr};
constexpr decl_order_entry decl_order[] = {{2, &sym_c}, {2, &sym_v0}, {2, &sym_use_v0}};
AMS_UNIT_TABLES("c", 433, generics, std::size(generics));

const char* port_name_list[] = {sym_c.name, sym_p.name, sym_m.name, nullptr};
constexpr int32_t port_kinds[] = {port_kind_of(port_c), port_kind_of(port_p), port_kind_of(port_m)};

constexpr branch_descriptor descriptor = {"v", 0};

// ---- instance data ------------------------------------------------------------
enum node_entry { node_c, node_charge, node_i, node_m, node_p, node_count };

// elaborate_behav fills this by position, so the order of the fields must stay the order of its
// initializer.
struct parameters {
    uint64_t use_v0;  // the generic's word as given: 0 false, anything else true
    double v0;
    signal_record* domain;
};
static_assert(sizeof(parameters) == 3 * 8, "three 8-byte fields");

// ---- equations ----------------------------------------------------------------
// Which branch of the simultaneous if holds at the point.
enum class regime {
    integrating,      // charge == c * v; i == charge'dot
    initial_voltage,  // operating point with use_v0: charge == v0 * c; v == v0
    open_circuit,     // operating point without: charge == c * v; i == 0.0
};

regime regime_of(const parameters& par) {
    // The domain is tested first, so use_v0 has a say only at the operating point, where the
    // signal reads 0.
    if (vhdl_get_signal_value_for_analog(par.domain) != 0) return regime::integrating;
    return par.use_v0 != 0 ? regime::initial_voltage : regime::open_circuit;
}

struct point {
    double c, charge, i, v;
};

// The reader is passed in so that evaluate can take the present node values and
// evaluate_small_signal the DC ones. The voltage v has no node of its own; it is formed here as p
// - m.
point read_point(const vhdl_node* n, double (*value)(vhdl_node)) {
    const double c = value(n[node_c]);
    const double charge = value(n[node_charge]);
    const double i = value(n[node_i]);
    const double m = value(n[node_m]);
    const double p = value(n[node_p]);
    return {c, charge, i, p - m};
}

// The variable entries in declaration order: E1 (c, p, m), then E2 (charge, p, i, m).
enum variable_entry { e1_c, e1_p, e1_m, e2_charge, e2_p, e2_i, e2_m, variable_count };

// e1 and e2 are the residuals, and entry holds their partials in the order of variable_entry. The
// partial of E1 with respect to charge is 1.0 in each regime, so it is registered as a constant
// and has no place here.
struct linearized {
    double e1, e2;
    double entry[variable_count];
};

// charge_dot and k (its partial with respect to charge) matter only while integrating.
linearized linearize(regime r, const point& x, double v0, double charge_dot, double k) {
    if (r == regime::integrating) {
        // With c = 2.0e-6, v = 5.0 and charge = 1.0e-5, E1 is zero and its partials are -5.0 for
        // c, -2.0e-6 for p and 2.0e-6 for m. E2 depends on charge through charge_dot, hence -k.
        return {x.charge - x.c * x.v, x.i - charge_dot, {-x.v, -x.c, x.c, -k, 0.0, 1.0, 0.0}};
    }
    if (r == regime::initial_voltage) {
        // E2 fixes the voltage, not the current, so its entry for i is 0.0 and i takes whatever
        // value the terminal rows demand. With v0 = 3.0 and c = 1.0e-6 the charge settles at
        // 3.0e-6.
        return {x.charge - v0 * x.c, x.v - v0, {-v0, 0.0, 0.0, 0.0, 1.0, 0.0, -1.0}};
    }
    // E1 is the same as while integrating, so the charge already agrees with c * v when the
    // operating point ends and integration takes over.
    return {x.charge - x.c * x.v, x.i, {-x.v, -x.c, x.c, 0.0, 0.0, 1.0, 0.0}};
}

// ---- callbacks --------------------------------------------------------------
void setup_jacobian(analog_instance* self, uint8_t setup_pass) {
    vhdl_node* n = self->nodes;
    vhdl_setup_jacobian_contribution(setup_pass, n[node_p], n[node_i], 1, -1.0);
    vhdl_setup_jacobian_contribution(setup_pass, n[node_m], n[node_i], 1, 1.0);
    vhdl_node e1 = get_equation_node(self);
    vhdl_setup_jacobian_contribution(setup_pass, e1, n[node_charge], 1, 1.0);
    // From here on, the entries passed with 0 are the ones whose values change with the regime or
    // the solution. They are registered in the order of variable_entry, because the evaluation
    // passes hand over only a plain array and its length.
    vhdl_setup_jacobian_contribution(setup_pass, e1, n[node_c], 0, 0.0);
    vhdl_setup_jacobian_contribution(setup_pass, e1, n[node_p], 0, 0.0);
    vhdl_setup_jacobian_contribution(setup_pass, e1, n[node_m], 0, 0.0);
    vhdl_node e2 = get_equation_node(self);
    // All four E2 entries are registered although no regime uses them all: the regime can change
    // between evaluations while the pattern stays.
    vhdl_setup_jacobian_contribution(setup_pass, e2, n[node_charge], 0, 0.0);
    vhdl_setup_jacobian_contribution(setup_pass, e2, n[node_p], 0, 0.0);
    vhdl_setup_jacobian_contribution(setup_pass, e2, n[node_i], 0, 0.0);
    vhdl_setup_jacobian_contribution(setup_pass, e2, n[node_m], 0, 0.0);
}

void evaluate(analog_instance* self, int32_t eval_flags) {
    vhdl_node* n = self->nodes;
    const parameters& par = params_of<parameters>(self);
    const point x = read_point(n, vhdl_get_analog_node_value);
    // The terminal rows are the same in each regime; their partials are the constants given in
    // setup_jacobian.
    if (eval_flags & eval_residual) {
        vhdl_fill_rhs_entry(n[node_p], -x.i);
        vhdl_fill_rhs_entry(n[node_m], x.i);
    }
    const regime r = regime_of(par);
    const bool integrating = r == regime::integrating;
    // Two flags are enough for three regimes: integrating is (true, false), initial_voltage
    // (false, true) and open_circuit (false, false).
    storage_write_flags(self, integrating, r == regime::initial_voltage);
    double charge_dot, k;
    // Called in each regime with the integrating flag; linearize reads the two results only when
    // that flag is true.
    storage_derivative(integrating, n[node_charge], &charge_dot, &k);
    const linearized eq = linearize(r, x, par.v0, charge_dot, k);
    storage_pass(self, eval_flags, eq.e1, eq.e2, eq.entry, variable_count);
}

void evaluate_small_signal(analog_instance* self) {
    const parameters& par = params_of<parameters>(self);
    const point x = read_point(self->nodes, vhdl_get_analog_node_DC_value);
    const regime r = regime_of(par);
    // Only the partials are used afterwards, so charge_dot can be zero. With k zero too, the
    // charge entry of E2 carries no derivative term; its index e2_charge is passed on below
    // together with the integrating flag.
    const linearized eq = linearize(r, x, par.v0, 0.0, 0.0);
    storage_pass_small_signal(r == regime::integrating, e2_charge, eq.entry, variable_count);
}

// ---- elaboration ------------------------------------------------------------
int32_t elaborate_behav(kernel_context* ctx, void* const* port_handles, int32_t, const int32_t*,
                        int32_t generic_count, const char* const* generic_names,
                        const int32_t* generic_sizes, const void* generic_values) {
    // The map is needed only during elaboration: v0 and use_v0 are copied out of it before it is
    // cleared at the end.
    generic_map map;
    generic_map_build(map, generic_count, generic_names, generic_sizes, generic_values);
    const double v0 = generic_real(map, sym_v0);
    const uint64_t use_v0 = generic_word(map, sym_use_v0);

    signal_record* domain = vhdl_get_domain_signal();
    vhdl_get_ground_cnode(ctx);
    // i and charge are the unknowns that c adds; they go with the two equation rows requested in
    // setup_jacobian.
    vhdl_node i = vhdl_new_node(nullptr, "i", ctx, 1);
    vhdl_node charge = vhdl_new_node(nullptr, "charge", ctx, 1);
    // Fetched before the instance exists because the initial charge needs its value: c at 1.0e-6
    // and v0 at 5.0 give 5.0e-6. This start value is set whatever use_v0 says.
    vhdl_node c = static_cast<vhdl_node>(port_handles[0]);
    // The declared initial value c * v0, with c as it stands before any solution.
    vhdl_set_analog_node_value(charge, vhdl_get_analog_node_value(c) * v0);

    analog_instance* self = vhdl_new_analog_instance(
        node_count, int(sizeof(parameters)), storage_state_word_count * 8, ctx, &descriptor);
    self->setup_jacobian = setup_jacobian;
    self->evaluate = evaluate;
    self->check_step = accept_every_step;
    self->update_conditions = storage_update_conditions;
    set_across_branch<node_p, node_m>(self, &descriptor);
    self->evaluate_small_signal = evaluate_small_signal;
    // Handles come in the port order c, p, m, while the node indices follow node_entry, where m
    // comes before p.
    self->nodes[node_c] = c;
    self->nodes[node_charge] = charge;
    self->nodes[node_i] = i;
    self->nodes[node_m] = static_cast<vhdl_node>(port_handles[2]);
    self->nodes[node_p] = static_cast<vhdl_node>(port_handles[1]);
    *static_cast<parameters*>(self->params) = {use_v0, v0, domain};

    generic_map_clear(map);
    return 1;
}

constexpr architecture_entry architecture_list[] = {{"behav", elaborate_behav}};

}  // namespace

AMS_THIS_UNIT(architecture_list);
