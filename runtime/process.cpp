/*
 * Builds signals and processes on the kernel's calls and runs them through resume functions that
 * keep their place in the state block. A wait toggles its own signal after a delay, and the event
 * of that toggle lets the process go on. The 'above part compares each crossing value of the trial
 * step with the accepted one and asks for a shorter step when a crossing lies too far back.
 * above_setup has to come before the first above_check_step, because it supplies the first
 * accepted values.
 */
#include "process.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "crossing.h"
#include "decl_build.h"

namespace ams {

namespace {

uint8_t* state_bytes(void* block) { return static_cast<uint8_t*>(block); }
double* state_reals(void* block) { return static_cast<double*>(block); }

signal_record* crossing_signal(const analog_instance* self, const above_attribute& a) {
    signal_record* signal;
    std::memcpy(&signal, static_cast<const unsigned char*>(self->params) + a.signal_offset,
                sizeof signal);
    return signal;
}

}  // namespace

// ---- values ---------------------------------------------------------------------

uint64_t real_word(double value) {
    uint64_t word;
    std::memcpy(&word, &value, sizeof word);
    return word;
}

double word_real(uint64_t word) {
    double value;
    std::memcpy(&value, &word, sizeof value);
    return value;
}

// ---- signals ----------------------------------------------------------------------

signal_record* new_signal(kernel_context* ctx, int kind, const char* name, uint64_t initial,
                          bool with_driver) {
    signal_record* s = vhdl_new_signal(kind, name, ctx);
    s->initialized = 1;
    s->value = initial;
    s->value_copy = initial;
    if (with_driver) vhdl_add_new_driver_to_signal(s);
    return s;
}

signal_record* new_declared_signal(kernel_context* ctx, const decl_symbol& signal,
                                   bool with_driver) {
    if (signal.type->class_flags.lo == class_floating) {
        return new_signal(ctx, signal_kind_real, signal.name,
                          literal_word(signal, real_word(real_signal_default)), with_driver);
    }
    return new_signal(ctx, signal_kind_discrete, signal.name, literal_word(signal, boolean_false),
                      with_driver);
}

signal_record* new_crossing_signal(kernel_context* ctx, const char* name) {
    return new_signal(ctx, signal_kind_discrete, name, boolean_false, true);
}

signal_record* new_wait_signal(kernel_context* ctx, int line) {
    // The longest name fits: 9 characters of prefix, up to 11 for a 32-bit number with its sign,
    // and the terminator make 21.
    char name[32];
    std::snprintf(name, sizeof name, "waitfor_l%d", line);
    return new_signal(ctx, signal_kind_discrete, name, boolean_true);
}

void default_out_port(signal_record* port, uint64_t initial) {
    if (port->initialized != 0) return;
    port->value = initial;
    port->value_copy = initial;
}

// ---- processes ----------------------------------------------------------------------

process_instance* new_process(int n_inputs, int n_drivers, int const_size, int state_size,
                              resume_fn resume) {
    process_instance* p = vhdl_new_process_instance(n_inputs, n_drivers, const_size, state_size);
    p->resume = resume;
    for (int k = 0; k < n_inputs; ++k) p->inputs[k] = nullptr;
    for (int k = 0; k < n_drivers; ++k) p->drivers[k] = nullptr;
    if (state_size > 0) std::memset(p->state, 0, size_t(state_size));
    return p;
}

vhdl_driver add_driver(process_instance* process, int slot, signal_record* signal) {
    vhdl_add_new_driver_to_signal(signal);
    // The new driver is read from the signal, where the kernel leaves it.
    process->drivers[slot] = signal->driver;
    return signal->driver;
}

void add_sensitivity(process_instance* process, std::initializer_list<signal_record*> signals) {
    for (signal_record* s : signals) vhdl_add_instance_to_signal(s, process);
}

// Reads the first four bytes of the state block, so the process must have been created with a
// state_size of at least 4. Processes made with 0, such as the copy and break processes, have no
// point to read or set.
int32_t resumption_point(const process_instance* process) {
    return *static_cast<const int32_t*>(process->state);
}

void set_resumption_point(process_instance* process, int32_t point) {
    *static_cast<int32_t*>(process->state) = point;
}

// ---- assignments and digital time -------------------------------------------------

void assign(vhdl_driver driver, dig_time now, uint64_t value) {
    assign_after(driver, now, 0, value);
}

dig_time later(dig_time now, dig_time delay) {
    dig_time sum;
    // A sum can overflow only when both operands have the same sign, so the sign of delay tells
    // which end was passed: INT64_MAX - 5 plus 10 gives INT64_MAX.
    if (!__builtin_add_overflow(now, delay, &sum)) return sum;
    return delay > 0 ? INT64_MAX : INT64_MIN;
}

void assign_after(vhdl_driver driver, dig_time now, dig_time delay, uint64_t value) {
    const transaction t = {later(now, delay), value};
    vhdl_merge_transaction_list(driver, &t, 1, now);
}

dig_time make_unit_time() { return vhdl_double_to_dig_time(1.0); }

dig_time scaled_unit_time(dig_time unit_time, double seconds) {
    // The product is formed in double, so a fractional delay such as 0.25 survives; only the
    // result becomes digital time.
    return vhdl_double_to_dig_time(vhdl_dig_time_to_double(unit_time) * seconds);
}

// ---- waits and analog-sample points -----------------------------------------------

int suspend_wait(process_instance* process, dig_time now, dig_time delay, const wait_slot& wait) {
    // The new value must differ from the present one, or the assignment would cause no event and
    // the process would not wake. A signal from new_wait_signal starts at 1, so successive waits
    // drive it to 0, 1, 0.
    const uint64_t toggled = process->inputs[wait.input]->value == 0 ? 1 : 0;
    assign_after(process->drivers[wait.driver], now, delay, toggled);
    set_resumption_point(process, wait.point);
    return 1;
}

bool wait_resumed(process_instance* process, const wait_slot& wait) {
    // Without an event the point stays as it was, so the next resumption comes back to the same
    // wait.
    if (!vhdl_event_at_current_step(process->inputs[wait.input])) return false;
    set_resumption_point(process, 0);
    return true;
}

bool analog_sample_ready(process_instance* process, int32_t point) {
    // A nonzero status means the sample is not there yet. The point is saved so that the resume
    // function can return and find its way back here.
    if (vhdl_get_analog_sample_status() != 0) {
        set_resumption_point(process, point);
        return false;
    }
    set_resumption_point(process, 0);
    return true;
}

// ---- concurrent statements ----------------------------------------------------------

void report_assertion(const assertion_report& r) {
    vhdl_report_assert(r.message, r.unit, "", r.instance_path, r.line, r.severity, 1);
}

process_instance* new_above_assignment(signal_record* source, signal_record* target) {
    process_instance* p = new_process(1, 1, 0, 0, resume_copy_input);
    p->inputs[0] = source;
    add_driver(p, 0, target);
    add_sensitivity(p, {source});
    return p;
}

int resume_copy_input(process_instance* process, dig_time now) {
    assign(process->drivers[0], now, process->inputs[0]->value);
    return 1;
}

process_instance* new_signal_assertion(signal_record* signal, resume_fn resume) {
    process_instance* p = new_process(1, 0, 0, 0, resume);
    p->inputs[0] = signal;
    add_sensitivity(p, {signal});
    return p;
}

int check_signal_assertion(process_instance* process, const assertion_report& report) {
    if (process->inputs[0]->value == 0) report_assertion(report);
    return 1;
}

process_instance* new_quantity_assertion(const vhdl_node* nodes, int count, resume_fn resume) {
    // Eight bytes are reserved for each handle, so a vhdl_node must not be larger; the 4 bytes of
    // state hold just the resumption point.
    process_instance* p = new_process(0, 0, 8 * count, 4, resume);
    vhdl_node* consts = static_cast<vhdl_node*>(p->consts);
    for (int k = 0; k < count; ++k) consts[k] = nodes[k];
    return p;
}

bool quantity_assertion_ready(process_instance* process) {
    // Only point 1 exists; anything above it means there is nothing to do.
    if (resumption_point(process) > 1) return false;
    return analog_sample_ready(process, 1);
}

vhdl_node const_node(const process_instance* process, int k) {
    return static_cast<const vhdl_node*>(process->consts)[k];
}

process_instance* new_break_process(std::initializer_list<signal_record*> signals) {
    process_instance* p = new_process(0, 0, 0, 0, resume_break);
    add_sensitivity(p, signals);
    return p;
}

int resume_break(process_instance*, dig_time) {
    vhdl_set_break();
    return 1;
}

// ---- 'above attributes ------------------------------------------------------------

double above_crossing_value(const analog_instance* self, const above_attribute& a) {
    // A unit's own function takes precedence, and the node entries and threshold are then not
    // read. Otherwise Q = 3.0 against a threshold of 2.5 gives 0.5, positive meaning above.
    if (a.value) return a.value(self);
    const double e =
        a.minus == no_node ? a.threshold : vhdl_get_analog_node_value(self->nodes[a.minus]);
    const double q = vhdl_get_analog_node_value(self->nodes[a.quantity]);
    return q - e;
}

// Both state blocks get the same value, so the first step is compared with the true starting point
// and not with leftover state.
void above_setup(analog_instance* self, const above_attribute* attributes, int count) {
    for (int k = 0; k < count; ++k) {
        const above_attribute& a = attributes[k];
        const double x0 = above_crossing_value(self, a);
        state_reals(self->state_trial)[a.value_word] = x0;
        state_reals(self->state_accepted)[a.value_word] = x0;
        // The comparison is strict: a quantity exactly equal to its threshold counts as not above.
        const bool above = x0 > 0.0;
        crossing_signal(self, a)->value = above ? 1 : 0;
        uint8_t& flags = state_bytes(self->state_trial)[a.flags_byte];
        // Both crossing bits are cleared before the above bit is set, and the other bits of the
        // byte are kept: 0xC1 becomes 0x81 when above and 0x01 when not.
        flags = uint8_t((flags & ~(above_bit | crossed_bit)) | (above ? above_bit : 0));
    }
}

// Goes through all attributes even after one has rejected the step, since each needs its trial
// value and flag refreshed and a later entry may hold the earlier crossing. With h = 10 and
// crossings 3 and 6 back from the trial point, the candidates are 7 and 4, and 4 is proposed.
int32_t above_check_step(analog_instance* self, const above_attribute* attributes, int count,
                         double step, double tolerance, double* new_step) {
    const double h = step;
    const double tau = tolerance;
    bool rejected = false;
    double proposal = DBL_MAX;
    for (int k = 0; k < count; ++k) {
        const above_attribute& a = attributes[k];
        uint8_t& flags = state_bytes(self->state_trial)[a.flags_byte];
        // The flag of the previous trial is dropped first, as a repeated, shorter step may no
        // longer contain the crossing.
        flags = uint8_t(flags & ~crossed_bit);
        const double v = above_crossing_value(self, a);
        state_reals(self->state_trial)[a.value_word] = v;
        const double p = state_reals(self->state_accepted)[a.value_word];
        double x = 0.0;  // distance back from the trial point to the interpolated crossing
        if (!crossing_back(p, v, h, tau, &x)) continue;
        flags = uint8_t(flags | crossed_bit);
        // A crossing within tau of the trial point is close enough: it stays flagged but does not
        // reject the step.
        if (x > tau) {
            rejected = true;
            // NaN and values not below the largest double never win here.
            const double candidate = h - x;
            if (candidate < proposal) proposal = candidate;
        }
    }
    if (!rejected) return 1;
    // NaN and plus infinity already lost the comparison above, so minus infinity is the one value
    // replaced here. new_step is written on rejection alone; an accepted step leaves it untouched.
    if (!std::isfinite(proposal)) proposal = DBL_MAX;
    *new_step = proposal;
    return 0;
}

void tick_above_signals(analog_instance* self, const above_attribute* attributes, int count) {
    for (int k = 0; k < count; ++k) {
        const above_attribute& a = attributes[k];
        // The stored trial value is handed over without being evaluated again, so above_setup or
        // above_check_step must have refreshed it beforehand.
        tickabove_crossing_helper(crossing_signal(self, a),
                                  &state_reals(self->state_trial)[a.value_word]);
    }
}

}  // namespace ams
