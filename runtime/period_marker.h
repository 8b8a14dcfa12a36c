// The period-start process of the modulation sources, written once:
//     wait for start * unit_time;
//     loop
//         t0 <= now;                  -- in seconds, zero delay
//         wait for period * unit_time;
//     end loop;
// Both waits continue at the assignment to t0. Inputs: the two wait signals
// (start wait, period wait); drivers: t0, then the two wait signals; it
// wakes on both wait signals. Its constant block is the unit's own record:
// the two delays (in seconds, in the order the unit's layout gives) and
// unit_time; its 4-byte state is the resumption point.
//
// Usage, at elaboration, naming the record's two delays:
//   new_period_marker<p1_constants, &p1_constants::tdelay, &p1_constants::time_period>(
//       t0, w161, w191, {tdelay, time_period, unit_time});
#pragma once

#include "process.h"

namespace ams {

constexpr wait_slot period_marker_start_wait = {1, 0, 1};
constexpr wait_slot period_marker_period_wait = {2, 1, 2};

template <typename Constants, double Constants::*start, double Constants::*period>
int resume_period_marker(process_instance* p, dig_time now) {
    const Constants& k = *static_cast<const Constants*>(p->consts);
    switch (resumption_point(p)) {
    case 0:
        return suspend_wait(p, now, scaled_unit_time(k.unit_time, k.*start),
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
    return suspend_wait(p, now, scaled_unit_time(k.unit_time, k.*period),
                        period_marker_period_wait);
}

template <typename Constants, double Constants::*start, double Constants::*period>
process_instance* new_period_marker(signal_record* t0, signal_record* start_wait,
                                    signal_record* period_wait, const Constants& constants) {
    process_instance* p = new_process(2, 3, int(sizeof(Constants)), 4,
                                      resume_period_marker<Constants, start, period>);
    p->inputs[period_marker_start_wait.input] = start_wait;
    p->inputs[period_marker_period_wait.input] = period_wait;
    add_driver(p, 0, t0);
    add_driver(p, period_marker_start_wait.driver, start_wait);
    add_driver(p, period_marker_period_wait.driver, period_wait);
    add_sensitivity(p, {start_wait, period_wait});
    *static_cast<Constants*>(p->consts) = constants;
    return p;
}

}  // namespace ams
