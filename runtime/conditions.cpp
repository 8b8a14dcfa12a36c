/*
 * Compares trial and accepted state words and tells the kernel when a branch decision flipped.
 */
#include "conditions.h"

namespace ams {

void report_condition_changes(const analog_instance* instance, const int* word_indices, int count) {
    const uint64_t* trial = static_cast<const uint64_t*>(instance->state_trial);
    const uint64_t* accepted = static_cast<const uint64_t*>(instance->state_accepted);
    for (int k = 0; k < count; ++k) {
        const int w = word_indices[k];
        // The call carries no index, so two changed words give two identical calls.
        if (trial[w] != accepted[w]) vhdl_set_analog_if_condition_changed();
    }
}

int32_t accept_every_step(analog_instance*, double, double, double*) { return 1; }

}  // namespace ams
