// The period-start process of the modulation sources, stepped by hand
// through the kernel: which wait it suspends at, what it merges, and that
// the two delays are taken from the members its instantiation names.
#include "period_marker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "simulator.h"

namespace {

struct merge {
    std::string signal;
    dig_time time;
    uint64_t value;
    dig_time bound;
};

bool operator==(const merge& a, const merge& b) {
    return a.signal == b.signal && a.time == b.time && a.value == b.value && a.bound == b.bound;
}

std::ostream& operator<<(std::ostream& out, const merge& m) {
    return out << m.signal << " {" << m.time << ", " << m.value << "} bound " << m.bound;
}

struct step {
    const char* name;
    dig_time now;
    bool start_event, period_event;  // events of the two wait signals at this resume
    std::vector<merge> merges;       // "t0" stands for the time of now in seconds
    int32_t point_after;
};

// A constant block with its delays in either order.
struct words_block {
    double w0, w1;
    dig_time unit_time;
};

using make_fn = process_instance* (*)(signal_record*, signal_record*, signal_record*,
                                      const words_block&);

struct marker_case {
    const char* name;
    make_fn make;
    resume_fn resume;
    double words[2];         // the constant block's two reals
    dig_time start, period;  // the delays they give
    std::vector<step> steps;
};

constexpr dig_time ms = 1000000000000;  // femtoseconds

// Each period-wait toggle flips the wait signal the step before left.
const std::vector<marker_case> marker_cases = {
    {"start delay in word 0",
     ams::new_period_marker<words_block, &words_block::w0, &words_block::w1>,
     ams::resume_period_marker<words_block, &words_block::w0, &words_block::w1>,
     {0.25e-3, 1e-3},
     ms / 4,
     ms,
     {
         {"from the top: the start wait", 100, false, false, {{"w161", 100 + ms / 4, 0, 100}}, 1},
         {"woken by nothing of its own", 200, false, false, {}, 1},
         {"the period wait's event does not end the start wait", 300, false, true, {}, 1},
         {"the start: t0 and the period wait",
          100 + ms / 4,
          true,
          false,
          {{"t0", 100 + ms / 4, 0, 100 + ms / 4}, {"w191", 100 + ms / 4 + ms, 0, 100 + ms / 4}},
          2},
         {"the start wait's event does not end the period wait", 400 + ms, true, false, {}, 2},
         {"the next start",
          100 + ms / 4 + ms,
          false,
          true,
          {{"t0", 100 + ms / 4 + ms, 0, 100 + ms / 4 + ms},
           {"w191", 100 + ms / 4 + 2 * ms, 1, 100 + ms / 4 + ms}},
          2},
     }},
    {"start delay in word 1",
     ams::new_period_marker<words_block, &words_block::w1, &words_block::w0>,
     ams::resume_period_marker<words_block, &words_block::w1, &words_block::w0>,
     {1e-3, 0.25e-3},
     ms / 4,
     ms,
     {
         {"from the top: the start wait", 0, false, false, {{"w161", ms / 4, 0, 0}}, 1},
         {"the start",
          ms / 4,
          true,
          false,
          {{"t0", ms / 4, 0, ms / 4}, {"w191", ms / 4 + ms, 0, ms / 4}},
          2},
     }},
    {"a zero start delay merges at now itself",
     ams::new_period_marker<words_block, &words_block::w0, &words_block::w1>,
     ams::resume_period_marker<words_block, &words_block::w0, &words_block::w1>,
     {0.0, 1e-3},
     0,
     ms,
     {
         {"from the top", 5, false, false, {{"w161", 5, 0, 5}}, 1},
         {"the start in the next delta",
          5,
          true,
          false,
          {{"t0", 5, 0, 5}, {"w191", 5 + ms, 0, 5}},
          2},
     }},
};

TEST(PeriodMarker, StepsThroughItsTwoWaits) {
    for (const marker_case& c : marker_cases) {
        SCOPED_TRACE(c.name);
        sc::Simulator sim;
        sc::Simulator::Activation on(sim);
        signal_record* t0 = ams::new_signal(nullptr, signal_kind_real, "t0", ams::real_word(0.0));
        signal_record* w161 = ams::new_signal(nullptr, signal_kind_discrete, "w161", 1);
        signal_record* w191 = ams::new_signal(nullptr, signal_kind_discrete, "w191", 1);
        sim.trace.enabled = true;
        process_instance* p =
            c.make(t0, w161, w191, {c.words[0], c.words[1], ams::make_unit_time()});
        EXPECT_EQ(sim.trace.lines(),
                  (std::vector<std::string>{
                      "vhdl_new_process_instance(2, 3, 24, 4)", "vhdl_add_new_driver_to_signal(t0)",
                      "vhdl_add_new_driver_to_signal(w161)", "vhdl_add_new_driver_to_signal(w191)",
                      "vhdl_add_instance_to_signal(w161)", "vhdl_add_instance_to_signal(w191)"}));
        EXPECT_EQ(p->resume, c.resume);
        EXPECT_EQ(p->inputs[0], w161);
        EXPECT_EQ(p->inputs[1], w191);
        EXPECT_EQ(p->drivers[0], t0->driver);
        EXPECT_EQ(p->drivers[1], w161->driver);
        EXPECT_EQ(p->drivers[2], w191->driver);
        const double* words = static_cast<const double*>(p->consts);
        EXPECT_EQ(words[0], c.words[0]);
        EXPECT_EQ(words[1], c.words[1]);

        for (const step& s : c.steps) {
            SCOPED_TRACE(s.name);
            sc::Signal::of(w161)->event = s.start_event;
            sc::Signal::of(w191)->event = s.period_event;
            sim.trace.clear();
            EXPECT_EQ(p->resume(p, s.now), 1);
            std::vector<merge> merges;
            for (const sc::TraceRecord& r : sim.trace.records()) {
                if (r.operation != "vhdl_merge_transaction_list") continue;
                const sc::Driver* d = nullptr;
                for (const sc::Driver& candidate : sim.circuit.drivers) {
                    if (r.arguments.rfind(candidate.signal->name + ", ", 0) == 0) d = &candidate;
                }
                ASSERT_NE(d, nullptr) << r.arguments;
                const transaction& last = d->waveform.back();
                merges.push_back({d->signal->name, last.time, last.value, 0});
                // the bound is the trace's last argument
                merges.back().bound = std::stoll(r.arguments.substr(r.arguments.rfind(", ") + 2));
            }
            std::vector<merge> expected = s.merges;
            for (merge& m : expected) {
                if (m.signal == "t0") m.value = ams::real_word(vhdl_dig_time_to_double(s.now));
            }
            EXPECT_EQ(merges, expected);
            EXPECT_EQ(ams::resumption_point(p), s.point_after);
            // The kernel applies the toggle as it would: the wait signal takes it.
            for (const merge& m : s.merges) {
                if (m.signal == "w191") w191->value = m.value;
            }
        }
    }
}

}  // namespace
