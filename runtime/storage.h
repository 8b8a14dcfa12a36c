// What the capacitor and the inductor share once each has linearized its two
// equations at a point: the condition flags of their simultaneous if, the
// derivative of the stored quantity, and passing the residuals and the
// variable entries to the kernel.
#pragma once

#include <cstdint>

#include "solvercore.h"

namespace ams {

// Both state blocks: the quiescent flag, then the initial-condition flag.
enum storage_state_word {
    storage_word_quiescent,
    storage_word_initial_condition,
    storage_state_word_count
};

// Written whatever eval_flags asks for; the initial-condition flag only means
// something at the operating point, so it keeps its value while integrating.
void storage_write_flags(analog_instance* self, bool integrating, bool initial_condition);
// The stored quantity's 'dot and its partial (dhb) while integrating; zeros
// otherwise, and the kernel is not asked.
void storage_derivative(bool integrating, vhdl_node stored, double* dot, double* k);
// The two equations' residuals (with eval_residual) and the entries in
// declaration order (with eval_jacobian).
void storage_pass(analog_instance* self, int32_t eval_flags, double e1, double e2,
                  const double* entries, int count);
// The entries as complex values; while integrating, the stored quantity's
// entry in the second equation is -dhb, complex.
void storage_pass_small_signal(bool integrating, int dot_entry, const double* entries, int count);
void storage_update_conditions(analog_instance* self);

}  // namespace ams
