// The period-start process of the modulation sources, written once:
//     wait for start * unit_time;
//     loop
//         t0 <= now;                  -- in seconds, zero delay
//         wait for period * unit_time;
//     end loop;
// Both waits continue at the assignment to t0. Inputs: the two wait signals
// (start wait, period wait); drivers: t0, then the two wait signals; it
// wakes on both wait signals. Its 24-byte constant block holds two reals
// at the positions the unit's layout gives and unit_time in word 2; its
// 4-byte state is the resumption point.
//
// Usage, at elaboration:
//   process_instance* p = new_period_marker(t0, w161, w191,
//                                           resume_period_marker<start_word, period_word>);
//   write the constant block;
#pragma once

#include "process.h"

namespace ams {

constexpr wait_slot period_marker_start_wait = {1, 0, 1};
constexpr wait_slot period_marker_period_wait = {2, 1, 2};
constexpr int period_marker_unit_time_word = 2;

inline process_instance* new_period_marker(signal_record* t0, signal_record* start_wait,
                                           signal_record* period_wait, resume_fn resume) {
    process_instance* p = new_process(2, 3, 24, 4, resume);
    p->inputs[period_marker_start_wait.input] = start_wait;
    p->inputs[period_marker_period_wait.input] = period_wait;
    add_driver(p, 0, t0);
    add_driver(p, period_marker_start_wait.driver, start_wait);
    add_driver(p, period_marker_period_wait.driver, period_wait);
    add_sensitivity(p, {start_wait, period_wait});
    return p;
}

// start_word and period_word: where the two delays (in seconds) sit among
// the first two words of the constant block.
template <int start_word, int period_word>
int resume_period_marker(process_instance* p, dig_time now) {
    static_assert(start_word != period_word && start_word >= 0 && start_word < 2 &&
                      period_word >= 0 && period_word < 2,
                  "the delays are words 0 and 1");
    const double* delays = static_cast<const double*>(p->consts);
    const dig_time unit_time =
        static_cast<const dig_time*>(p->consts)[period_marker_unit_time_word];
    switch (resumption_point(p)) {
    case 0:
        return suspend_wait(p, now, scaled_unit_time(unit_time, delays[start_word]),
                            period_marker_start_wait);
    case 1:
        if (!wait_resumed(p, period_marker_start_wait)) return 1;
        break;
    case 2:
        if (!wait_resumed(p, period_marker_period_wait)) return 1;
        break;
    default: return 1;  // no such point
    }
    assign(p->drivers[0], now, real_word(vhdl_dig_time_to_double(now)));
    return suspend_wait(p, now, scaled_unit_time(unit_time, delays[period_word]),
                        period_marker_period_wait);
}

}  // namespace ams
