// The shape the Park transforms share: three outputs, each with an equation
// "output - f(inputs)" whose one Jacobian entry is the constant 1.0 of its
// output. The unit supplies its function and where its node table holds the
// four inputs and three outputs.
#pragma once

#include <cstdint>

#include "array_type.h"
#include "solvercore.h"

namespace ams {

// The transform's function of its four inputs, as a fresh array of three.
using transform_function = array_hold (*)(double, double, double, double);

struct transform_shape {
    int inputs[4];   // node entries, in the order the function takes them
    int outputs[3];  // node entries, in the order of the function's results
    transform_function function;
    array_type* type;
    allocation_site value_site;    // the copy of the function's value
    allocation_site outputs_site;  // the outputs, read for the residuals
};

void transform_setup_jacobian(analog_instance* self, uint8_t setup_pass,
                              const transform_shape& shape);
// The inputs enter through their values alone, so eval_jacobian has nothing
// to supply; with eval_residual each row gets output - f(inputs).
void transform_evaluate(analog_instance* self, int32_t eval_flags, const transform_shape& shape);

}  // namespace ams
