// dq02abz: the inverse Park rotation. Rotating-frame components and the
// electrical angle give the stationary alpha, beta and zero components; three
// rows set each output to its element of dq02alphabetazero_cal.
#include <cmath>
#include <iterator>

#include "array_type.h"
#include "decl_build.h"
#include "transform.h"
#include "unit.h"

namespace {
using namespace ams;

// ---- declarations -----------------------------------------------------------
AMS_OWN_SCOPE(entity_scope, scope_entity);

// entity dq02abz is
//     port (quantity d, q, z_dq, phi_e : in real;
//           quantity alpha, beta, zero : out real);
AMS_FREE_QUANTITY(d, &type_real, nullptr, entity_scope, 403, 0, 20);
AMS_FREE_QUANTITY(q, &type_real, nullptr, entity_scope, 405, 0, 23);
AMS_FREE_QUANTITY(z_dq, &type_real, nullptr, entity_scope, 407, 0, 26);
AMS_FREE_QUANTITY(phi_e, &type_real, nullptr, entity_scope, 409, 0, 32);
AMS_FREE_QUANTITY(alpha, &type_real, nullptr, entity_scope, 411, 0, 20);
AMS_FREE_QUANTITY(beta, &type_real, nullptr, entity_scope, 413, 0, 27);
AMS_FREE_QUANTITY(zero, &type_real, nullptr, entity_scope, 415, 0, 33);
AMS_PORT_ENTRY(d, mode_in);
AMS_PORT_ENTRY(q, mode_in);
AMS_PORT_ENTRY(z_dq, mode_in);
AMS_PORT_ENTRY(phi_e, mode_in);
AMS_PORT_ENTRY(alpha, mode_out);
AMS_PORT_ENTRY(beta, mode_out);
AMS_PORT_ENTRY(zero, mode_out);

// architecture behav declares no object of its own.
constexpr const decl_port_entry* ports[] = {&port_d,     &port_q,    &port_z_dq, &port_phi_e,
                                            &port_alpha, &port_beta, &port_zero};
constexpr const decl_symbol* interface_symbols[] = {&sym_d,     &sym_q,    &sym_z_dq, &sym_phi_e,
                                                    &sym_alpha, &sym_beta, &sym_zero};
constexpr decl_block behav_block = {0, 0, nullptr, 0};
constexpr decl_architecture behav = {"behav", &behav_block};
constexpr const decl_architecture* architectures[] = {&behav};
constexpr const decl_scope* dependencies[] = {&scope_standard, &scope_math_real, nullptr};
constexpr const decl_scope* local_scopes[] = {&entity_scope, nullptr};
constexpr decl_order_entry decl_order[] = {{2, &sym_d}};
AMS_UNIT_TABLES("dq02abz", 401, nullptr, 0);

const char* port_name_list[] = {sym_d.name,     sym_q.name,    sym_z_dq.name, sym_phi_e.name,
                                sym_alpha.name, sym_beta.name, sym_zero.name, nullptr};
constexpr int32_t port_kinds[] = {port_kind_of(port_d),     port_kind_of(port_q),
                                  port_kind_of(port_z_dq),  port_kind_of(port_phi_e),
                                  port_kind_of(port_alpha), port_kind_of(port_beta),
                                  port_kind_of(port_zero)};

// ---- the function -----------------------------------------------------------
// type array is array (0 to 2) of real;
array_type array_record = {"array", 0, 2, nullptr, nullptr};

constexpr allocation_site at_cal_variable = {"dq02abz", "dq02alphabetazero_cal", 12};
constexpr allocation_site at_cal_value = {"dq02abz", "dq02alphabetazero_cal", 121};
constexpr allocation_site at_equations_value = {"dq02abz", "", 15};
constexpr allocation_site at_equations_outputs = {"dq02abz", "", 0};

// The rotation matrix applied to (d, q, z) with every entry multiplied in,
// the zeros too: 0.0 times a non-finite input spoils that output as well.
// The sums are taken in exactly this order; do not regroup them.
array_hold dq02alphabetazero_cal(double d, double q, double z, double phi) {
    array_hold abz(array_record, at_cal_variable);
    abz[0] = (std::cos(phi) * d - std::sin(phi) * q) + 0.0 * z;
    abz[1] = (std::sin(phi) * d + std::cos(phi) * q) + 0.0 * z;
    abz[2] = (0.0 * q + 0.0 * d) + z;
    // The value leaves the function in storage of its own.
    array_hold value(array_record, at_cal_value);
    for (int64_t e = 0, n = array_type_length(array_record); e < n; ++e) value[e] = abz[e];
    return value;
}

// ---- callbacks --------------------------------------------------------------
enum node_entry {
    node_alpha,
    node_beta,
    node_d,
    node_phi_e,
    node_q,
    node_z_dq,
    node_zero,
    node_count
};

// Inputs in the order the function takes them, outputs in the order of
// its results.
constexpr transform_shape shape = {{node_d, node_q, node_z_dq, node_phi_e},
                                   {node_alpha, node_beta, node_zero},
                                   dq02alphabetazero_cal,
                                   &array_record,
                                   at_equations_value,
                                   at_equations_outputs};

void setup_jacobian(analog_instance* self, uint8_t setup_pass) {
    transform_setup_jacobian(self, setup_pass, shape);
}

void evaluate(analog_instance* self, int32_t eval_flags) {
    transform_evaluate(self, eval_flags, shape);
}

void evaluate_small_signal(analog_instance*) {}  // every entry is constant

// ---- elaboration ------------------------------------------------------------
int32_t elaborate_behav(kernel_context* ctx, void* const* port_handles, int32_t, const int32_t*,
                        int32_t, const char* const*, const int32_t*, const void*) {
    analog_instance* self = vhdl_new_analog_instance(node_count, 1, 0, ctx, nullptr);
    self->setup_jacobian = setup_jacobian;
    self->evaluate = evaluate;
    self->evaluate_small_signal = evaluate_small_signal;
    vhdl_node* n = self->nodes;
    n[node_alpha] = static_cast<vhdl_node>(port_handles[4]);
    n[node_beta] = static_cast<vhdl_node>(port_handles[5]);
    n[node_d] = static_cast<vhdl_node>(port_handles[0]);
    n[node_phi_e] = static_cast<vhdl_node>(port_handles[3]);
    n[node_q] = static_cast<vhdl_node>(port_handles[1]);
    n[node_z_dq] = static_cast<vhdl_node>(port_handles[2]);
    n[node_zero] = static_cast<vhdl_node>(port_handles[6]);
    return 1;
}

constexpr architecture_entry architecture_list[] = {{"behav", elaborate_behav}};

}  // namespace

AMS_THIS_UNIT(architecture_list);
