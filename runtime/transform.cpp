/*
 * Gives each output an equation row with a constant derivative of 1.0, then at evaluation applies
 * the shape's function to the four input values and, when residuals are asked for, writes output
 * minus result into the rows.
 */
#include "transform.h"

namespace ams {

void transform_setup_jacobian(analog_instance* self, uint8_t setup_pass,
                              const transform_shape& shape) {
    vhdl_node* n = self->nodes;
    for (int output : shape.outputs) {
        vhdl_node row = get_equation_node(self);
        vhdl_setup_jacobian_contribution(setup_pass, row, n[output], 1, 1.0);
    }
}

void transform_evaluate(analog_instance* self, int32_t eval_flags, const transform_shape& shape) {
    vhdl_node* n = self->nodes;
    double in[4];
    for (int k = 0; k < 4; ++k) in[k] = vhdl_get_analog_node_value(n[shape.inputs[k]]);
    array_type& type = *shape.type;
    array_hold r(type, shape.value_site);
    const int64_t count = array_type_length(type);
    {
        const array_hold value = shape.function(in[0], in[1], in[2], in[3]);
        for (int64_t e = 0; e < count; ++e) r[e] = value[e];
    }
    if (!(eval_flags & eval_residual)) return;
    array_hold outputs(type, shape.outputs_site);
    for (int k = 0; k < 3; ++k) outputs[k] = vhdl_get_analog_node_value(n[shape.outputs[k]]);
    // Row e is paired with outputs[e], so the rows must follow the order in which the setup walks
    // shape.outputs.
    vhdl_node* row_cursor = self->rows;
    for (int64_t e = 0; e < count; ++e) vhdl_fill_rhs_entry(*row_cursor++, outputs[e] - r[e]);
}

}  // namespace ams
