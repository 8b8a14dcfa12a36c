/*
 * Hands the kernel two equations already linearized by the caller, along with their condition
 * flags. The integrating choice runs through most of it: it sets the quiescent flag, decides
 * whether a derivative is fetched, and selects the complex partial in small signal. Callers must
 * pass the same choice to each step at a given point.
 */
#include "storage.h"

#include <iterator>

#include "conditions.h"

namespace ams {

void storage_write_flags(analog_instance* self, bool integrating, bool initial_condition) {
    uint64_t* trial = state_words(self->state_trial);
    trial[storage_word_quiescent] = !integrating;
    if (!integrating) trial[storage_word_initial_condition] = initial_condition;
}

void storage_derivative(bool integrating, vhdl_node stored, double* dot, double* k) {
    *dot = 0.0;
    *k = 0.0;
    if (!integrating) return;
    *dot = vhdl_get_analog_node_dot_value(stored);
    *k = vhdl_get_analog_node_dhb_value();
}

void storage_pass(analog_instance* self, int32_t eval_flags, double e1, double e2,
                  const double* entries, int count) {
    if (eval_flags & eval_residual) {
        vhdl_node* row_cursor = self->rows;
        vhdl_fill_rhs_entry(*row_cursor++, e1);
        vhdl_fill_rhs_entry(*row_cursor++, e2);
    }
    if (eval_flags & eval_jacobian) {
        for (int j = 0; j < count; ++j) vhdl_update_jacobian_entry(entries[j]);
    }
}

void storage_pass_small_signal(bool integrating, int dot_entry, const double* entries, int count) {
    double k_re = 0.0, k_im = 0.0;
    if (integrating) vhdl_get_analog_node_complex_dhb_value(&k_re, &k_im);
    for (int j = 0; j < count; ++j) {
        if (integrating && j == dot_entry) {
            // Takes the place of entries[dot_entry], which is not read in this case: a dhb of (0,
            // 5) is passed as (0, -5).
            vhdl_update_jacobian_entry_complex(-k_re, -k_im);
        } else {
            vhdl_update_jacobian_entry_complex(entries[j], 0.0);
        }
    }
}

void storage_update_conditions(analog_instance* self) {
    // These are word indices, listed in the opposite order to their places in the state block.
    static constexpr int words[] = {storage_word_initial_condition, storage_word_quiescent};
    report_condition_changes(self, words, int(std::size(words)));
}

}  // namespace ams
