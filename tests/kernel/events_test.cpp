// The event kernel stepped one delta cycle at a time.
#include <gtest/gtest.h>

#include "simulator.h"

namespace {

using sc::Simulator;

// A process that copies its input signal to its driver with zero delay, and
// counts its resumptions in state word 0.
int copy_resume(process_instance* p, dig_time now) {
    static_cast<uint64_t*>(p->state)[0] += 1;
    const transaction t{now, p->inputs[0]->value};
    vhdl_merge_transaction_list(p->drivers[0], &t, 1, now);
    return 1;
}

// Records whether its input had an event when it ran (state word 1).
int watch_resume(process_instance* p, dig_time) {
    auto* state = static_cast<uint64_t*>(p->state);
    state[0] += 1;
    state[1] = vhdl_event_at_current_step(p->inputs[0]);
    return 1;
}

// Asks for the analog sample; counts the times it was told to wait (word 1)
// and the times it got it (word 2).
int sample_resume(process_instance* p, dig_time) {
    auto* state = static_cast<uint64_t*>(p->state);
    state[0] += 1;
    if (vhdl_get_analog_sample_status()) {
        state[1] += 1;
    } else {
        state[2] += 1;
    }
    return 1;
}

struct Events : ::testing::Test {
    Simulator sim;
    Simulator::Activation on{sim};
    signal_record* signal(const char* name, uint64_t init = 0) {
        signal_record* s = vhdl_new_signal(signal_kind_discrete, name, nullptr);
        s->initialized = 1;
        s->value = s->value_copy = init;
        return s;
    }
    process_instance* process(resume_fn resume, signal_record* input, signal_record* driven) {
        process_instance* p = vhdl_new_process_instance(1, driven ? 1 : 0, 0, 32);
        p->resume = resume;
        p->inputs[0] = input;
        if (driven) p->drivers[0] = vhdl_add_new_driver_to_signal(driven);
        if (input) vhdl_add_instance_to_signal(input, p);
        return p;
    }
    static uint64_t word(process_instance* p, int k) { return static_cast<uint64_t*>(p->state)[k]; }
    std::vector<std::pair<dig_time, uint64_t>> waveform(signal_record* s) {
        std::vector<std::pair<dig_time, uint64_t>> out;
        for (const auto& t : sc::Signal::of(s)->drivers.at(0)->waveform)
            out.emplace_back(t.time, t.value);
        return out;
    }
};

TEST_F(Events, InertialMerge) {
    struct Case {
        const char* what;
        std::vector<transaction> pending;
        transaction fresh;
        dig_time bound;
        std::vector<std::pair<dig_time, uint64_t>> expected;
    } cases[] = {
        {"a later pending transaction is cancelled", {{20, 1}}, {10, 0}, 0, {{10, 0}}},
        {"an earlier one of another value is rejected", {{10, 1}}, {15, 0}, 0, {{15, 0}}},
        {"an unbroken run of the new value stays",
         {{10, 1}, {12, 1}},
         {15, 1},
         0,
         {{10, 1}, {12, 1}, {15, 1}}},
        {"the run must reach the new transaction", {{10, 1}, {12, 0}}, {15, 1}, 0, {{15, 1}}},
        {"before the bound nothing is touched", {{10, 1}}, {15, 0}, 11, {{10, 1}, {15, 0}}},
        {"same time replaces", {{15, 1}}, {15, 0}, 0, {{15, 0}}},
    };
    for (const auto& c : cases) {
        signal_record* s = signal("s");
        vhdl_driver d = vhdl_add_new_driver_to_signal(s);
        for (const auto& t : c.pending) vhdl_merge_transaction_list(d, &t, 1, 0);
        vhdl_merge_transaction_list(d, &c.fresh, 1, c.bound);
        EXPECT_EQ(waveform(s), c.expected) << c.what;
    }
}

// A long projected waveform applied in steps, past the point where the
// applied part is dropped, with an inertial merge into what is left.
TEST_F(Events, LongWaveformIsAppliedInOrderAndMergesIntoWhatIsLeft) {
    signal_record* s = signal("s");
    vhdl_driver d = vhdl_add_new_driver_to_signal(s);
    for (dig_time k = 1; k <= 200; ++k) {
        const transaction t{k, uint64_t(k % 2)};
        vhdl_merge_transaction_list(d, &t, 1, k);  // nothing before k is touched
    }
    for (dig_time k = 1; k <= 150; ++k) {
        sim.set_now(k);
        ASSERT_TRUE(sim.delta_cycle()) << k;
        ASSERT_EQ(s->value, uint64_t(k % 2)) << k;
        ASSERT_EQ(sim.next_transaction_time(), k + 1) << k;
    }
    // At 175 with the bound at 160: the pending ones from 175 on are
    // cancelled and those from 160 on rejected (they differ from 1 just
    // before it); 151 to 159 stay.
    const transaction fresh{175, 1};
    vhdl_merge_transaction_list(d, &fresh, 1, 160);
    std::vector<std::pair<dig_time, uint64_t>> expected;
    for (dig_time k = 151; k < 160; ++k) expected.emplace_back(k, uint64_t(k % 2));
    expected.emplace_back(175, 1);
    EXPECT_EQ(waveform(s), expected);
    sim.set_now(159);
    ASSERT_TRUE(sim.delta_cycle());  // 151 to 159 at once: the last one's value
    EXPECT_EQ(s->value, 1u);
    EXPECT_EQ(sim.next_transaction_time(), 175);
    sim.set_now(175);
    EXPECT_FALSE(sim.delta_cycle());  // 1 already: no event
    EXPECT_TRUE(waveform(s).empty());
    EXPECT_EQ(sim.next_transaction_time(), INT64_MAX);
}

TEST_F(Events, ZeroDelayAssignmentIsSeenInTheNextDelta) {
    signal_record* a = signal("a");
    signal_record* b = signal("b");
    process_instance* copier = process(copy_resume, a, b);
    process_instance* watcher = process(watch_resume, b, nullptr);
    sim.initialize_processes();  // both run once; the copier's zero-delay copy of 0 changes nothing
    EXPECT_EQ(word(copier, 0), 1u);
    EXPECT_EQ(word(watcher, 0), 1u);
    EXPECT_EQ(word(watcher, 1), 0u);

    sim.set_now(1000);
    const transaction t{1000, 1};
    vhdl_merge_transaction_list(vhdl_add_new_driver_to_signal(a), &t, 1, 1000);
    ASSERT_TRUE(sim.delta_cycle());  // a changes, the copier runs
    EXPECT_EQ(a->value, 1u);
    EXPECT_EQ(b->value, 0u);
    EXPECT_EQ(word(copier, 0), 2u);
    EXPECT_EQ(word(watcher, 0), 1u);
    ASSERT_TRUE(sim.delta_cycle());  // b changes one delta later, the watcher sees the event
    EXPECT_EQ(b->value, 1u);
    EXPECT_EQ(word(watcher, 0), 2u);
    EXPECT_EQ(word(watcher, 1), 1u);
    EXPECT_FALSE(sim.delta_cycle());
    EXPECT_EQ(vhdl_event_at_current_step(b), 0);  // events last one delta
}

TEST_F(Events, ZeroDelayWaitResumesInTheNextDelta) {
    // A wait signal toggled at now itself wakes its process one delta later.
    signal_record* w = signal("waitfor_l1", 1);
    process_instance* p = process(watch_resume, w, nullptr);
    p->drivers = nullptr;
    vhdl_driver d = vhdl_add_new_driver_to_signal(w);
    sim.set_now(500);
    const transaction toggle{500, 0};
    vhdl_merge_transaction_list(d, &toggle, 1, 500);
    EXPECT_EQ(sim.next_transaction_time(), 500);
    ASSERT_TRUE(sim.delta_cycle());
    EXPECT_EQ(w->value, 0u);
    EXPECT_EQ(word(p, 0), 1u);
    EXPECT_EQ(word(p, 1), 1u);
}

TEST_F(Events, AnalogSampleWaitersResumeOnceTheOperatingPointExists) {
    signal_record* s = signal("s");
    process_instance* asker = process(sample_resume, s, nullptr);
    process_instance* other = process(watch_resume, s, nullptr);
    sim.initialize_processes();
    EXPECT_EQ(word(asker, 1), 1u);  // told to wait
    sim.release_analog_sample();
    EXPECT_TRUE(sim.delta_cycle());
    EXPECT_EQ(word(asker, 0), 2u);
    EXPECT_EQ(word(asker, 2), 1u);  // got the sample
    EXPECT_EQ(word(other, 0), 1u);  // not resumed: it never asked
    EXPECT_FALSE(sim.delta_cycle());
}

TEST_F(Events, CrossingHelperRaisesAnEventOnlyOnAChange) {
    signal_record* c = signal("q_attr_above1");
    process_instance* p = process(watch_resume, c, nullptr);
    double value = -1.0;
    tickabove_crossing_helper(c, &value);
    EXPECT_FALSE(sim.delta_cycle());
    value = 0.5;
    tickabove_crossing_helper(c, &value);
    EXPECT_EQ(c->value, 1u);
    ASSERT_TRUE(sim.delta_cycle());
    EXPECT_EQ(word(p, 1), 1u);
    value = 2.0;
    tickabove_crossing_helper(c, &value);
    EXPECT_FALSE(sim.delta_cycle());
    value = 0.0;  // not above
    tickabove_crossing_helper(c, &value);
    EXPECT_EQ(c->value, 0u);
    EXPECT_TRUE(sim.delta_cycle());
}

TEST(DigitalTime, FemtosecondsBothWays) {
    EXPECT_EQ(vhdl_double_to_dig_time(1.0), 1000000000000000LL);
    EXPECT_EQ(vhdl_double_to_dig_time(1e-15), 1);
    EXPECT_EQ(vhdl_double_to_dig_time(2.4e-15), 2);
    EXPECT_EQ(vhdl_double_to_dig_time(-3e-15), -3);
    EXPECT_DOUBLE_EQ(vhdl_dig_time_to_double(vhdl_double_to_dig_time(1e-6)), 1e-6);
}

}  // namespace
