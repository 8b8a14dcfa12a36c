// The branch value of a unit whose branch quantity is the voltage across
// two terminals: node-table entries P (plus) and M (minus).
#pragma once

#include "solvercore.h"

namespace ams {

template <int P, int M>
void across_branch_value(analog_instance* self, double* out) {
    out[0] =
        vhdl_get_analog_node_value(self->nodes[P]) - vhdl_get_analog_node_value(self->nodes[M]);
}

template <int P, int M>
void across_branch_value_complex(analog_instance* self, double* out) {
    double p_re, p_im, m_re, m_im;
    vhdl_get_analog_node_value_complex(self->nodes[P], &p_re, &p_im);
    vhdl_get_analog_node_value_complex(self->nodes[M], &m_re, &m_im);
    out[0] = p_re - m_re;
    out[1] = p_im - m_im;
}

// Sets both branch slots and the descriptor.
template <int P, int M>
void set_across_branch(analog_instance* self, const branch_descriptor* descriptor) {
    self->branch_value = across_branch_value<P, M>;
    self->branch_value_complex = across_branch_value_complex<P, M>;
    self->descriptor = descriptor;
}

}  // namespace ams
