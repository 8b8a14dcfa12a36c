// abc2dq0: the amplitude-invariant Park transform. Three phase quantities and
// the electrical angle give the direct, quadrature and zero-sequence
// components; three rows set each output to its element of abc2dq0_cal.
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

// entity abc2dq0 is
//     port (quantity i_a, i_b, i_c, phi_e : in real;
//           quantity i_d, i_q, i_0 : out real);
AMS_FREE_QUANTITY(i_a, &type_real, nullptr, entity_scope, 403, 0, 20);
AMS_FREE_QUANTITY(i_b, &type_real, nullptr, entity_scope, 405, 0, 25);
AMS_FREE_QUANTITY(i_c, &type_real, nullptr, entity_scope, 407, 0, 30);
AMS_FREE_QUANTITY(phi_e, &type_real, nullptr, entity_scope, 409, 0, 35);
AMS_FREE_QUANTITY(i_d, &type_real, nullptr, entity_scope, 411, 0, 20);
AMS_FREE_QUANTITY(i_q, &type_real, nullptr, entity_scope, 413, 0, 25);
AMS_FREE_QUANTITY(i_0, &type_real, nullptr, entity_scope, 415, 0, 30);
AMS_PORT_ENTRY(i_a, mode_in);
AMS_PORT_ENTRY(i_b, mode_in);
AMS_PORT_ENTRY(i_c, mode_in);
AMS_PORT_ENTRY(phi_e, mode_in);
AMS_PORT_ENTRY(i_d, mode_out);
AMS_PORT_ENTRY(i_q, mode_out);
AMS_PORT_ENTRY(i_0, mode_out);

// architecture behav declares no object of its own.
constexpr const decl_port_entry* ports[] = {&port_i_a, &port_i_b, &port_i_c, &port_phi_e,
                                            &port_i_d, &port_i_q, &port_i_0};
constexpr const decl_symbol* interface_symbols[] = {&sym_i_a, &sym_i_b, &sym_i_c, &sym_phi_e,
                                                    &sym_i_d, &sym_i_q, &sym_i_0};
constexpr decl_block behav_block = {0, 0, nullptr, 0};
constexpr decl_architecture behav = {"behav", &behav_block};
constexpr const decl_architecture* architectures[] = {&behav};
constexpr const decl_scope* dependencies[] = {&scope_standard, &scope_math_real, nullptr};
constexpr const decl_scope* local_scopes[] = {&entity_scope, nullptr};
constexpr decl_order_entry decl_order[] = {{2, &sym_i_a}};
AMS_UNIT_TABLES("abc2dq0", 401, nullptr, 0);

const char* port_name_list[] = {sym_i_a.name, sym_i_b.name, sym_i_c.name, sym_phi_e.name,
                                sym_i_d.name, sym_i_q.name, sym_i_0.name, nullptr};
constexpr int32_t port_kinds[] = {port_kind_of(port_i_a), port_kind_of(port_i_b),
                                  port_kind_of(port_i_c), port_kind_of(port_phi_e),
                                  port_kind_of(port_i_d), port_kind_of(port_i_q),
                                  port_kind_of(port_i_0)};

// ---- the function -----------------------------------------------------------
// type array is array (0 to 2) of real;
array_type array_record = {"array", 0, 2, nullptr, nullptr};

constexpr allocation_site at_cal_variable = {"abc2dq0", "abc2dq0_cal", 12};
constexpr allocation_site at_cal_value = {"abc2dq0", "abc2dq0_cal", 121};
constexpr allocation_site at_equations_value = {"abc2dq0", "", 15};
constexpr allocation_site at_equations_outputs = {"abc2dq0", "", 0};

constexpr double k = 2.0943951023931953;  // 2 pi / 3
constexpr double g = 0.6666666666666666;  // 2 / 3

// Each sum is taken left to right and then scaled: the results are these
// exact roundings, so do not regroup the expressions.
array_hold abc2dq0_cal(double a, double b, double c, double phi) {
    array_hold dq0(array_record, at_cal_variable);
    dq0[0] = (a * std::cos(phi) + b * std::cos(phi - k) + c * std::cos(phi + k)) * g;
    dq0[1] = ((-a) * std::sin(phi) - b * std::sin(phi - k) - c * std::sin(phi + k)) * g;
    dq0[2] = (a * 0.5 + b * 0.5 + c * 0.5) * g;
    // The value leaves the function in storage of its own.
    array_hold value(array_record, at_cal_value);
    for (int64_t e = 0, n = array_type_length(array_record); e < n; ++e) value[e] = dq0[e];
    return value;
}

// ---- callbacks --------------------------------------------------------------
enum node_entry {
    node_i_0,
    node_i_a,
    node_i_b,
    node_i_c,
    node_i_d,
    node_i_q,
    node_phi_e,
    node_count
};

// Inputs in the order the function takes them, outputs in the order of
// its results.
constexpr transform_shape shape = {{node_i_a, node_i_b, node_i_c, node_phi_e},
                                   {node_i_d, node_i_q, node_i_0},
                                   abc2dq0_cal,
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
    n[node_i_0] = static_cast<vhdl_node>(port_handles[6]);
    n[node_i_a] = static_cast<vhdl_node>(port_handles[0]);
    n[node_i_b] = static_cast<vhdl_node>(port_handles[1]);
    n[node_i_c] = static_cast<vhdl_node>(port_handles[2]);
    n[node_i_d] = static_cast<vhdl_node>(port_handles[4]);
    n[node_i_q] = static_cast<vhdl_node>(port_handles[5]);
    n[node_phi_e] = static_cast<vhdl_node>(port_handles[3]);
    return 1;
}

constexpr architecture_entry architecture_list[] = {{"behav", elaborate_behav}};

}  // namespace

AMS_THIS_UNIT(architecture_list);
