// The runtime's event-side helpers: the crossing check as a pure function over
// hand-made instance records, and the creation, wait and assignment helpers
// through a real kernel with its call trace.
#include "process.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "simulator.h"

namespace {

using Lines = std::vector<std::string>;
using Waveform = std::vector<std::pair<dig_time, uint64_t>>;

// ---- check_step over hand-made records ---------------------------------------------

// The trial crossing value of table entry k comes from params word k, so the
// check needs no kernel.
template <int k>
double present(const analog_instance* self) {
    return static_cast<const double*>(self->params)[k];
}
using present_fn = double (*)(const analog_instance*);
constexpr present_fn present_of[] = {present<0>, present<1>, present<2>};

// Up to three attributes; the table order differs from the state layout, as
// in units whose check order is not their storage order.
constexpr int layout_word[] = {2, 0, 1};
constexpr int flags_base = 24;  // the flags bytes follow the three words

struct CrossingRecord {
    double params[3] = {};
    uint64_t trial[4] = {};
    uint64_t accepted[4] = {};
    analog_instance self{};
    std::vector<ams::above_attribute> attributes;

    struct attribute_values {
        double accepted;
        double trial;
    };
    CrossingRecord(const std::vector<attribute_values>& values, uint8_t flags) {
        self.params = params;
        self.state_trial = trial;
        self.state_accepted = accepted;
        for (size_t k = 0; k < values.size(); ++k) {
            const int word = layout_word[k];
            attributes.push_back(
                {0, word, flags_base + word, ams::no_node, ams::no_node, 0.0, present_of[k]});
            params[k] = values[k].trial;
            reinterpret_cast<double*>(accepted)[word] = values[k].accepted;
            flags_byte(k) = flags;
            accepted_flags(k) = flags;
        }
    }
    uint8_t& flags_byte(size_t k) {
        return reinterpret_cast<uint8_t*>(trial)[attributes[k].flags_byte];
    }
    uint8_t& accepted_flags(size_t k) {
        return reinterpret_cast<uint8_t*>(accepted)[attributes[k].flags_byte];
    }
    double trial_value(size_t k) {
        return reinterpret_cast<double*>(trial)[attributes[k].value_word];
    }
    double accepted_value(size_t k) {
        return reinterpret_cast<double*>(accepted)[attributes[k].value_word];
    }
    int32_t check(double h, double tau, double* new_step) {
        return ams::above_check_step(&self, attributes.data(), int(attributes.size()), h, tau,
                                     new_step);
    }
};

constexpr double untouched = -123.0;  // what new_step holds before the check

struct CheckCase {
    const char* name;
    double h, tau;
    std::vector<CrossingRecord::attribute_values> values;  // {accepted, trial} per attribute
    int result;
    double proposal;            // when rejected
    bool exact;                 // no tolerance offset in the proposal: compared exactly
    std::vector<bool> crossed;  // per attribute
};

constexpr int accept = 1, reject = 0;

// x = v / (v - p) * h is the distance back from the trial point to the crossing.
const std::vector<CheckCase> check_cases = {
    {"falling crossing proposes exactly h - x",
     1.0,
     0.01,
     {{3.0, -1.0}},
     reject,
     0.75,
     true,
     {true}},
    {"rising crossing stops 0.0001 tau short of it",
     1.0,
     0.01,
     {{-3.0, 1.0}},
     reject,
     0.75 - 0.0001 * 0.01,
     false,
     {true}},
    {"rising from exactly zero (x = h) still advances a tolerance",
     1.0,
     0.01,
     {{0.0, 2.0}},
     reject,
     0.01 - 0.0001 * 0.01,
     false,
     {true}},
    {"falling crossing exactly tau before the end is accepted",
     1.0,
     0.25,
     {{3.0, -1.0}},
     accept,
     0.0,
     true,
     {true}},
    {"falling crossing just beyond tau is rejected",
     1.0,
     0.2499,
     {{3.0, -1.0}},
     reject,
     0.75,
     true,
     {true}},
    {"sign change at the trial point itself is accepted",
     1e-3,
     1e-9,
     {{-1.0, 1e-12}},
     accept,
     0.0,
     true,
     {true}},
    {"falling onto exactly zero is a crossing at the trial point",
     1.0,
     0.01,
     {{1.0, 0.0}},
     accept,
     0.0,
     true,
     {true}},
    {"both above: no crossing", 1.0, 0.01, {{2.0, 1.0}}, accept, 0.0, true, {false}},
    {"zero and below are both not above: no crossing",
     1.0,
     0.01,
     {{0.0, -1.0}},
     accept,
     0.0,
     true,
     {false}},
    {"a not-a-number proposal becomes the largest double",
     INFINITY,
     0.01,
     {{3.0, -1.0}},
     reject,
     DBL_MAX,
     true,
     {true}},
    {"a proposal not below the largest double stays at it",
     DBL_MAX,
     0.01,
     {{-1e300, 1.0}},
     reject,
     DBL_MAX,
     true,
     {true}},
    {"several rejecting attributes: the earliest crossing wins (last)",
     1.0,
     0.01,
     {{3.0, -1.0}, {1.0, -1.0}, {-1.0, 3.0}},
     reject,
     0.25 - 0.0001 * 0.01,
     false,
     {true, true, true}},
    {"several rejecting attributes: the earliest crossing wins (first)",
     1.0,
     0.01,
     {{1.0, -3.0}, {3.0, -1.0}},
     reject,
     0.25,
     true,
     {true, true}},
    {"an accepting crossing does not hide another's rejection",
     1.0,
     0.01,
     {{-1.0, 1e-9}, {5.0, 4.0}, {3.0, -1.0}},
     reject,
     0.75,
     true,
     {true, false, true}},
    {"all crossings within tau accept",
     1.0,
     0.3,
     {{3.0, -1.0}, {-5.0, 1.0}},
     accept,
     0.0,
     true,
     {true, true}},
};

TEST(AboveCheckStep, ProposesTheStepThatLandsOnTheEarliestCrossing) {
    // Two flag patterns: bit 7 clear with a stale crossed bit, and bit 7 set.
    for (const uint8_t flags : {uint8_t(0x6D), uint8_t(0x92)}) {
        for (const CheckCase& c : check_cases) {
            SCOPED_TRACE(std::string(c.name) + ", flags " + std::to_string(flags));
            CrossingRecord r(c.values, flags);
            double new_step = untouched;
            EXPECT_EQ(r.check(c.h, c.tau, &new_step), c.result);
            if (c.result == accept) {
                EXPECT_EQ(new_step, untouched);
            } else if (c.exact) {
                EXPECT_EQ(new_step, c.proposal);
            } else {
                // h - x then loses digits to cancellation; the offsets are far larger.
                EXPECT_NEAR(new_step, c.proposal, c.h * 1e-12);
            }
            for (size_t k = 0; k < c.values.size(); ++k) {
                SCOPED_TRACE("attribute " + std::to_string(k));
                EXPECT_EQ(r.trial_value(k), c.values[k].trial);
                EXPECT_EQ(r.accepted_value(k), c.values[k].accepted);
                // Only the crossed bit of the trial flags changes.
                const uint8_t expected =
                    uint8_t((flags & ~ams::crossed_bit) | (c.crossed[k] ? ams::crossed_bit : 0));
                EXPECT_EQ(int(r.flags_byte(k)), int(expected));
                EXPECT_EQ(int(r.accepted_flags(k)), int(flags));
            }
        }
    }
}

// ---- helpers through the kernel ---------------------------------------------------

struct KernelHelpers : ::testing::Test {
    sc::Simulator sim;
    sc::Simulator::Activation on{sim};
    void SetUp() override { sim.trace.enabled = true; }
    Lines calls() const { return sim.trace.lines(); }
    static sc::Signal* kernel(const signal_record* s) { return sc::Signal::of(s); }
    // A driver's projected transactions as {time, value} pairs.
    static Waveform waveform(vhdl_driver d) {
        Waveform out;
        for (const transaction& t : reinterpret_cast<const sc::Driver*>(d)->waveform) {
            out.push_back({t.time, t.value});
        }
        return out;
    }
    signal_record* plain_signal(const char* name, uint64_t value) {
        signal_record* s = ams::new_signal(nullptr, signal_kind_discrete, name, value);
        sim.trace.clear();
        return s;
    }
};

struct SignalCase {
    const char* name;
    signal_record* (*make)();
    Lines calls;
    uint64_t value;
    bool driven;
};

const std::vector<SignalCase> signal_cases = {
    {"real with its initial value",
     [] { return ams::new_signal(nullptr, signal_kind_real, "t0", ams::real_word(0.5)); },
     {"vhdl_new_signal(2, \"t0\")"},
     ams::real_word(0.5),
     false},
    {"real without an initial value",
     [] { return ams::new_signal(nullptr, signal_kind_real, "n", ams::real_word(-1.7e308)); },
     {"vhdl_new_signal(2, \"n\")"},
     ams::real_word(ams::real_signal_default),
     false},
    {"boolean with a driver",
     [] { return ams::new_signal(nullptr, signal_kind_discrete, "trigger", 1, true); },
     {"vhdl_new_signal(1, \"trigger\")", "vhdl_add_new_driver_to_signal(trigger)"},
     1,
     true},
    {"crossing signal",
     [] { return ams::new_crossing_signal(nullptr, "ctrl_attr_above1"); },
     {"vhdl_new_signal(1, \"ctrl_attr_above1\")",
      "vhdl_add_new_driver_to_signal(ctrl_attr_above1)"},
     0,
     true},
    {"wait signal",
     [] { return ams::new_wait_signal(nullptr, 161); },
     {"vhdl_new_signal(1, \"waitfor_l161\")"},
     1,
     false},
};

TEST_F(KernelHelpers, SignalCreationInitialisesValueCopyAndDriver) {
    // The real default is that decimal value, not the most negative double.
    EXPECT_NE(ams::real_signal_default, -DBL_MAX);
    EXPECT_EQ(ams::word_real(ams::real_word(ams::real_signal_default)), -1.7e308);
    for (const SignalCase& c : signal_cases) {
        SCOPED_TRACE(c.name);
        sim.trace.clear();
        signal_record* s = c.make();
        EXPECT_EQ(calls(), c.calls);
        EXPECT_EQ(s->initialized, 1);
        EXPECT_EQ(s->value, c.value);
        EXPECT_EQ(s->value_copy, c.value);
        ASSERT_EQ(kernel(s)->drivers.size(), c.driven ? 1u : 0u);
        if (c.driven) {
            EXPECT_EQ(s->driver, reinterpret_cast<vhdl_driver>(kernel(s)->drivers[0]));
        }
    }
}

TEST(OutPortDefault, OnlyAnUninitialisedPortTakesTheDefault) {
    struct Case {
        uint8_t initialized;
        uint64_t before, expected;
    };
    for (const Case& c : {Case{0, 7, 0}, Case{1, 1, 1}, Case{1, 0, 0}}) {
        SCOPED_TRACE(int(c.initialized));
        signal_record port{};
        port.initialized = c.initialized;
        port.value = port.value_copy = c.before;
        ams::default_out_port(&port, ams::boolean_false);
        EXPECT_EQ(port.value, c.expected);
        EXPECT_EQ(port.value_copy, c.expected);
    }
}

int resume_nothing(process_instance*, dig_time) { return 1; }

TEST_F(KernelHelpers, ProcessDriversAndSensitivityGoIntoTheirSlots) {
    signal_record* t0 = plain_signal("t0", 0);
    signal_record* w1 = plain_signal("w1", 1);
    signal_record* w2 = plain_signal("w2", 1);
    process_instance* p = ams::new_process(2, 3, 24, 4, resume_nothing);
    vhdl_driver d = ams::add_driver(p, 1, w1);
    ams::add_sensitivity(p, {w1, w2});
    EXPECT_EQ(calls(),
              (Lines{"vhdl_new_process_instance(2, 3, 24, 4)", "vhdl_add_new_driver_to_signal(w1)",
                     "vhdl_add_instance_to_signal(w1)", "vhdl_add_instance_to_signal(w2)"}));
    EXPECT_EQ(p->resume, &resume_nothing);
    EXPECT_EQ(p->drivers[0], nullptr);
    EXPECT_EQ(p->drivers[1], w1->driver);
    EXPECT_EQ(d, reinterpret_cast<vhdl_driver>(kernel(w1)->drivers.at(0)));
    EXPECT_EQ(p->drivers[2], nullptr);
    EXPECT_EQ(p->inputs[0], nullptr);
    EXPECT_EQ(ams::resumption_point(p), 0);
    EXPECT_TRUE(kernel(t0)->sensitive.empty());
    EXPECT_EQ(kernel(w1)->sensitive.size(), 1u);
    EXPECT_EQ(kernel(w2)->sensitive.size(), 1u);
}

TEST_F(KernelHelpers, AboveAssignmentCopiesTheCrossingSignalAtNow) {
    signal_record* cross = plain_signal("x_attr_above1", 0);
    signal_record* sw_on = plain_signal("sw_on", 0);
    process_instance* p = ams::new_above_assignment(cross, sw_on);
    EXPECT_EQ(calls(), (Lines{"vhdl_new_process_instance(1, 1, 0, 0)",
                              "vhdl_add_new_driver_to_signal(sw_on)",
                              "vhdl_add_instance_to_signal(x_attr_above1)"}));
    EXPECT_EQ(p->inputs[0], cross);
    EXPECT_EQ(p->drivers[0], sw_on->driver);
    cross->value = 1;
    EXPECT_EQ(p->resume(p, 42), 1);
    cross->value = 0;
    EXPECT_EQ(p->resume(p, 50), 1);
    EXPECT_EQ(waveform(sw_on->driver), (Waveform{{42, 1}, {50, 0}}));
}

constexpr ams::assertion_report freq_positive = {"Error: freq must be greater than 0.", "sawtoothr",
                                                 ":sawtoothr:behav:", 11, 3};

TEST_F(KernelHelpers, SignalAssertionReportsWhileTheSignalIsFalse) {
    signal_record* freq_signal = plain_signal("freq_signal", 1);
    process_instance* p =
        ams::new_signal_assertion(freq_signal, ams::resume_signal_assertion<freq_positive>);
    EXPECT_EQ(calls(), (Lines{"vhdl_new_process_instance(1, 0, 0, 0)",
                              "vhdl_add_instance_to_signal(freq_signal)"}));
    for (const uint64_t value : {uint64_t(1), uint64_t(0)}) {
        SCOPED_TRACE(value);
        sim.trace.clear();
        freq_signal->value = value;
        EXPECT_EQ(p->resume(p, 0), 1);
        EXPECT_EQ(calls(), value ? Lines{}
                                 : Lines{"vhdl_report_assert(\"Error: freq must be greater than "
                                         "0.\", \"sawtoothr\", \"\", \":sawtoothr:behav:\", 11, "
                                         "3, 1)"});
    }
    ASSERT_EQ(sim.diagnostics.all().size(), 1u);
    EXPECT_TRUE(sim.diagnostics.all()[0].statement);
}

TEST_F(KernelHelpers, BreakProcessWakesOnEachSignalAndSetsABreak) {
    signal_record* a = plain_signal("a", 0);
    signal_record* b = plain_signal("b", 0);
    process_instance* p = ams::new_break_process({a, b});
    EXPECT_EQ(calls(), (Lines{"vhdl_new_process_instance(0, 0, 0, 0)",
                              "vhdl_add_instance_to_signal(a)", "vhdl_add_instance_to_signal(b)"}));
    sim.trace.clear();
    EXPECT_EQ(p->resume(p, 0), 1);
    EXPECT_EQ(sim.trace.lines({"vhdl_set_break"}), Lines{"vhdl_set_break()"});
}

TEST_F(KernelHelpers, QuantityAssertionKeepsItsNodesAndWaitsForTheSample) {
    vhdl_node nodes[] = {vhdl_new_node(nullptr, "d", nullptr, 1),
                         vhdl_new_node(nullptr, "e", nullptr, 1)};
    sim.trace.clear();
    process_instance* p = ams::new_quantity_assertion(nodes, 2, resume_nothing);
    EXPECT_EQ(calls(), Lines{"vhdl_new_process_instance(0, 0, 16, 4)"});
    EXPECT_EQ(ams::const_node(p, 0), nodes[0]);
    EXPECT_EQ(ams::const_node(p, 1), nodes[1]);
    // Past its only point there is nothing left to do.
    ams::set_resumption_point(p, 2);
    EXPECT_FALSE(ams::quantity_assertion_ready(p));
    EXPECT_EQ(ams::resumption_point(p), 2);
    // At the top or at point 1 it follows the sample status, whatever the kernel says now.
    for (const int32_t point : {0, 1}) {
        ams::set_resumption_point(p, point);
        const bool available = vhdl_get_analog_sample_status() == 0;
        EXPECT_EQ(ams::quantity_assertion_ready(p), available);
        EXPECT_EQ(ams::resumption_point(p), available ? 0 : 1);
    }
}

// A process with the wait signal at input 1 and driver 1, behind another
// signal, so the slots of the wait are honoured.
struct WaitCase {
    const char* name;
    uint64_t wait_value;
    dig_time now, delay;
    Waveform before;  // already projected on the wait signal's driver
    Waveform after;
};

const std::vector<WaitCase> wait_cases = {
    {"toggles true to false after the delay", 1, 1000, 500, {}, {{1500, 0}}},
    {"toggles false to true", 0, 1000, 500, {}, {{1500, 1}}},
    {"zero delay merges at now itself", 1, 1000, 0, {}, {{1000, 0}}},
    // With the bound at now, a different value pending after now is rejected.
    {"the bound is now", 1, 1000, 500, {{1200, 1}}, {{1500, 0}}},
    {"transactions before now stay", 1, 1000, 500, {{900, 1}}, {{900, 1}, {1500, 0}}},
};

TEST_F(KernelHelpers, WaitSuspendsWithTheToggleOfItsWaitSignal) {
    for (const WaitCase& c : wait_cases) {
        SCOPED_TRACE(c.name);
        signal_record* other = plain_signal("other", 0);
        signal_record* wait = plain_signal("waitfor_l191", c.wait_value);
        process_instance* p = ams::new_process(2, 2, 0, 4, resume_nothing);
        p->inputs[0] = other;
        p->inputs[1] = wait;
        ams::add_driver(p, 0, other);
        ams::add_driver(p, 1, wait);
        for (const auto& [time, value] : c.before) {
            reinterpret_cast<sc::Driver*>(p->drivers[1])->waveform.push_back({time, value});
        }
        const ams::wait_slot slot = {2, 1, 1};
        EXPECT_EQ(ams::suspend_wait(p, c.now, c.delay, slot), 1);
        EXPECT_EQ(ams::resumption_point(p), 2);
        EXPECT_EQ(waveform(p->drivers[1]), c.after);
        EXPECT_TRUE(waveform(p->drivers[0]).empty());
        EXPECT_EQ(wait->value, c.wait_value);
    }
}

TEST_F(KernelHelpers, WaitResumesOnlyOnTheEventOfItsOwnSignal) {
    struct Case {
        bool own_event, other_event;
        bool resumed;
        int32_t point_after;
    };
    const Case cases[] = {
        {false, false, false, 1}, {false, true, false, 1}, {true, false, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.own_event) + std::to_string(c.other_event));
        signal_record* w161 = plain_signal("waitfor_l161", 1);
        signal_record* w191 = plain_signal("waitfor_l191", 1);
        process_instance* p = ams::new_process(2, 0, 0, 4, resume_nothing);
        p->inputs[0] = w161;
        p->inputs[1] = w191;
        ams::set_resumption_point(p, 1);
        kernel(w161)->event = c.own_event;
        kernel(w191)->event = c.other_event;
        EXPECT_EQ(ams::wait_resumed(p, ams::wait_slot{1, 0, 1}), c.resumed);
        EXPECT_EQ(ams::resumption_point(p), c.point_after);
    }
}

TEST_F(KernelHelpers, AssignmentsTakeEffectAtNowOrAfterTheDelayWithBoundNow) {
    signal_record* t0 = plain_signal("t0", 0);
    vhdl_driver d = vhdl_add_new_driver_to_signal(t0);
    ams::assign_after(d, 100, 50, 7);
    EXPECT_EQ(waveform(d), (Waveform{{150, 7}}));
    // Bound now: the pending 7 after now is rejected by a new value at now.
    ams::assign(d, 120, 9);
    EXPECT_EQ(waveform(d), (Waveform{{120, 9}}));
    ams::assign_after(d, 120, 30, 9);
    EXPECT_EQ(waveform(d), (Waveform{{120, 9}, {150, 9}}));
}

TEST_F(KernelHelpers, DelaysGoThroughTheStoredUnitTime) {
    // This kernel counts femtoseconds.
    const dig_time unit_time = ams::make_unit_time();
    EXPECT_EQ(unit_time, vhdl_double_to_dig_time(1.0));
    EXPECT_EQ(unit_time, 1000000000000000);
    struct Case {
        dig_time unit_time;
        double seconds;
        dig_time expected;
    };
    const Case cases[] = {
        {unit_time, 0.0, 0},
        {unit_time, 0.02, 20000000000000},
        {unit_time, 1e-7, 100000000},
        {unit_time, 2.5, 2500000000000000},
        // The stored constant is what counts, not a fresh second.
        {2 * unit_time, 0.02, 40000000000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(ams::scaled_unit_time(c.unit_time, c.seconds), c.expected);
    }
}

// ---- 'above set-up and update through the kernel's node values ------------------------

TEST_F(KernelHelpers, AboveSetupAndTickFollowTheCrossingValue) {
    struct Case {
        const char* name;
        double q, e;
        bool e_is_node;
        double x0;
    };
    const Case cases[] = {
        {"quantity above a zero threshold", 0.3, 0.0, false, 0.3},
        {"quantity below a constant threshold", 0.2, 0.5, false, 0.2 - 0.5},
        {"quantity against a quantity, equal: not above", 0.5, 0.5, true, 0.0},
        {"quantity above a quantity", 0.0, -1.25, true, 1.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sc::Node* q = sim.new_node(sim.top(), sc::NodeKind::Constant, "q");
        sc::Node* e = sim.new_node(sim.top(), sc::NodeKind::Constant, "e");
        q->value = c.q;
        e->value = c.e;
        vhdl_node nodes[] = {reinterpret_cast<vhdl_node>(q), reinterpret_cast<vhdl_node>(e)};
        signal_record* cross = ams::new_crossing_signal(nullptr, "q_attr_above1");
        cross->value = c.x0 > 0.0 ? 0 : 1;  // the opposite, to see it written
        // Words: one condition flag, the crossing value, then the flags byte.
        signal_record* params[] = {nullptr, cross};
        uint64_t trial[3] = {0, 0, 0x2Dull << 8};
        uint64_t accepted[3] = {0, 0, 0x2Dull << 8};
        // A stale crossed bit and the opposite above bit, to see both written.
        trial[2] |= uint64_t(0x40 | (c.x0 > 0.0 ? 0 : 0x80)) << 8;
        analog_instance self{};
        self.nodes = nodes;
        self.params = params;
        self.state_trial = trial;
        self.state_accepted = accepted;
        const ams::above_attribute attribute = {
            sizeof(void*),           1,      17, 0, c.e_is_node ? 1 : ams::no_node,
            c.e_is_node ? 0.0 : c.e, nullptr};
        sim.trace.clear();
        ams::above_setup(&self, &attribute, 1);
        EXPECT_EQ(sim.trace.lines({"vhdl_get_analog_node_value"}),
                  c.e_is_node
                      ? (Lines{"vhdl_get_analog_node_value(e)", "vhdl_get_analog_node_value(q)"})
                      : Lines{"vhdl_get_analog_node_value(q)"});
        EXPECT_EQ(reinterpret_cast<double*>(trial)[1], c.x0);
        EXPECT_EQ(reinterpret_cast<double*>(accepted)[1], c.x0);
        EXPECT_EQ(cross->value, c.x0 > 0.0 ? 1u : 0u);
        EXPECT_EQ(cross->value_copy, 0u);  // set-up writes value only
        EXPECT_EQ(trial[2], uint64_t(0x2D | (c.x0 > 0.0 ? 0x80 : 0)) << 8);
        EXPECT_EQ(accepted[2], 0x2Dull << 8);
        EXPECT_EQ(trial[0], 0u);

        // The crossing signal follows the trial value, not the accepted one.
        for (const double value : {1.0, -1.0}) {
            reinterpret_cast<double*>(trial)[1] = value;
            reinterpret_cast<double*>(accepted)[1] = -value;
            ams::tick_above_signals(&self, &attribute, 1);
            EXPECT_EQ(cross->value, value > 0.0 ? 1u : 0u);
        }
    }
}

}  // namespace
