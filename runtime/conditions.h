// Condition flags: 64-bit 0/1 words in the analog state blocks that record
// a branch decision of a simultaneous if. update_conditions reports each
// word that changed between the accepted point and the trial point.
#pragma once

#include <cstdint>

#include "solvercore.h"

namespace ams {

inline uint64_t* state_words(void* block) { return static_cast<uint64_t*>(block); }

// Calls vhdl_set_analog_if_condition_changed once for each listed word index
// (in the order given) whose trial value differs from its accepted value.
void report_condition_changes(const analog_instance* instance, const int* word_indices, int count);

// The check_step of a unit without 'above attributes: every step is accepted
// as it is.
int32_t accept_every_step(analog_instance*, double, double, double*);

}  // namespace ams
