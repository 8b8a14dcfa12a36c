// The event side of a unit, written once: signals and drivers, processes and
// their resume functions, wait-for statements, zero-delay and delayed
// assignments, digital time, and the 'above crossings of the analog side.
//
// How a unit uses it, at elaboration (in the order its architecture gives):
//   signal_record* sw_on = new_signal(ctx, signal_kind_discrete, "sw_on", 0);
//   signal_record* cross = new_crossing_signal(ctx, "ctrl_attr_above1");
//   new_above_assignment(cross, sw_on);                 // sw_on <= ctrl'above(0.0)
//   process_instance* p1 = new_process(2, 3, 24, 4, resume_p1);
//   add_driver(p1, 0, t0); ... p1->inputs[0] = w161; add_sensitivity(p1, {w161, w191});
//   ... vhdl_new_analog_instance, slots, node table, parameter block ...
//   above_setup(self, attributes, count);
// and in its callbacks and resume functions:
//   check_step:        return above_check_step(self, attributes, count, h, tol, new_step);
//   update_conditions: tick_above_signals(self, attributes, count);
//                      report_condition_changes(self, words, n);  // conditions.h
//   a wait for D:      return suspend_wait(p, now, scaled_unit_time(unit_time, d), wait_161);
//   after resuming:    if (!wait_resumed(p, wait_161)) return 1;
//   reading quantities mid-body: if (!analog_sample_ready(p, 2)) return 1;
// `attributes` is the unit's static table of above_attribute, in its own
// order; each entry says where that attribute's data sit in the unit's
// parameter and state layouts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "decl_tables.h"
#include "solvercore.h"

namespace ams {

// ---- values -------------------------------------------------------------------

// A real signal declared without an initial value starts here (not at the
// most negative double).
constexpr double real_signal_default = -1.7e308;
constexpr uint64_t boolean_false = 0;
constexpr uint64_t boolean_true = 1;

// Real signal values travel as the bit pattern of the double.
uint64_t real_word(double value);
double word_real(uint64_t word);

// ---- signals --------------------------------------------------------------------

// A new signal carrying `initial` in value and value_copy, marked initialized;
// with_driver adds a driver that stays in the signal's driver field (the
// crossing signals keep theirs there; a process's drivers go through add_driver).
signal_record* new_signal(kernel_context* ctx, int kind, const char* name, uint64_t initial,
                          bool with_driver = false);
// A signal as its declaration gives it: its name, its kind (real for a
// floating type, discrete otherwise) and its initial value (the literal it
// is declared with; false, or real_signal_default, without one).
signal_record* new_declared_signal(kernel_context* ctx, const decl_symbol& signal,
                                   bool with_driver = false);
// The crossing signal of an 'above attribute: discrete, false, with its driver.
signal_record* new_crossing_signal(kernel_context* ctx, const char* name);
// The wait signal of the wait at source line `line`: "waitfor_l<line>", true.
// The kernel copies the name, so it is formatted on the stack.
signal_record* new_wait_signal(kernel_context* ctx, int line);
// A signal port of mode out comes from the instantiating context; it gets the
// port's default only when nobody initialised it.
void default_out_port(signal_record* port, uint64_t initial);

// ---- processes ------------------------------------------------------------------

// A process with its resume function stored, its inputs and drivers tables
// cleared and its state block zeroed; the constant block is the caller's.
process_instance* new_process(int n_inputs, int n_drivers, int const_size, int state_size,
                              resume_fn resume);
// Adds a driver to `signal` and stores it as the process's driver `slot`.
vhdl_driver add_driver(process_instance* process, int slot, signal_record* signal);
// The process is resumed on every event of each listed signal.
void add_sensitivity(process_instance* process, std::initializer_list<signal_record*> signals);

// The 32-bit resumption point at the start of the state block: 0 runs from
// the top (or continues after the wait just left), k >= 1 is suspended at point k.
int32_t resumption_point(const process_instance* process);
void set_resumption_point(process_instance* process, int32_t point);

// ---- assignments and digital time -----------------------------------------------

// v takes effect at now / now + delay; the inertial bound is always now.
// A delay beyond what digital time holds lands at its end and stays there
// (a very slow carrier's next period), instead of wrapping into the past.
void assign(vhdl_driver driver, dig_time now, uint64_t value);
void assign_after(vhdl_driver driver, dig_time now, dig_time delay, uint64_t value);
// now + delay, held at the ends of digital time.
dig_time later(dig_time now, dig_time delay);

// One second as digital time, formed once at elaboration into the constants.
dig_time make_unit_time();
// r seconds through the unit's unit_time, recomputed at every use.
dig_time scaled_unit_time(dig_time unit_time, double seconds);

// ---- waits and analog-sample points ---------------------------------------------

// Where a wait's signal sits in its process: its value and events are read
// through inputs[input], its toggle goes through drivers[driver]; `point` is
// the wait's suspension point.
struct wait_slot {
    int32_t point;
    int input;
    int driver;
};
// Suspends at the wait: the wait signal toggles at now + delay. Returns 1,
// the resume function's result.
int suspend_wait(process_instance* process, dig_time now, dig_time delay, const wait_slot& wait);
// Called when resumed at the wait: true (point back to 0) once the wait
// signal has its event, false while the process stays suspended.
bool wait_resumed(process_instance* process, const wait_slot& wait);

// Before reading quantities at suspension point `point`: true (point 0) when
// the analog solution is available, false (suspended at `point`) when not.
bool analog_sample_ready(process_instance* process, int32_t point);

// ---- concurrent statements -------------------------------------------------------

// A unit's assertion report; the library name is "" and the statement flag 1.
struct assertion_report {
    const char* message;
    const char* unit;
    const char* instance_path;  // ":unit:architecture:"
    int line;
    int severity;
};
void report_assertion(const assertion_report& report);

// target <= source (a crossing signal for target <= Q'above(E), or any other
// signal): a process resumed by source that assigns its value with zero delay.
process_instance* new_above_assignment(signal_record* source, signal_record* target);
int resume_copy_input(process_instance* process, dig_time now);

// assert s report M severity S: resumed by s, reports while s is false.
// Install resume_signal_assertion<the unit's static report> as its resume.
process_instance* new_signal_assertion(signal_record* signal, resume_fn resume);
int check_signal_assertion(process_instance* process, const assertion_report& report);
template <const assertion_report& report>
int resume_signal_assertion(process_instance* process, dig_time) {
    return check_signal_assertion(process, report);
}

// An assertion on quantities: the node handles go into the constant block,
// the resumption point is the whole state, and it wakes on no signal; it runs
// once the analog sample is there. The unit's resume function begins with
// `if (!quantity_assertion_ready(p)) return 1;`, then reads const_node(p, k).
process_instance* new_quantity_assertion(const vhdl_node* nodes, int count, resume_fn resume);
bool quantity_assertion_ready(process_instance* process);
vhdl_node const_node(const process_instance* process, int k);

// break on s1, s2, ...: analog integration restarts on each of their events.
process_instance* new_break_process(std::initializer_list<signal_record*> signals);
int resume_break(process_instance* process, dig_time now);

// ---- 'above attributes ----------------------------------------------------------

constexpr int no_node = -1;
constexpr uint8_t above_bit = 0x80;
constexpr uint8_t crossed_bit = 0x40;

// Q'above(E) as it lives in one unit: where its crossing signal, crossing value
// and flags byte sit, and how its crossing value Q - E is found. The node form
// reads E (node minus, else the constant threshold) and then Q from the node
// table; a unit with another expression gives `value` instead.
struct above_attribute {
    size_t signal_offset;  // offsetof the crossing signal's handle in the parameter block
    int value_word;        // state word holding the crossing value (both state blocks)
    int flags_byte;        // state byte holding the crossing flags
    int quantity;          // node-table entry of Q
    int minus;             // node-table entry of E, or no_node
    double threshold;      // E when minus is no_node
    double (*value)(const analog_instance* self);  // replaces the node form when set
};

double above_crossing_value(const analog_instance* self, const above_attribute& attribute);

// At elaboration, once the node table and the parameter block are filled:
// each crossing value from the present node values into both state blocks,
// the crossing signal's value and the above bit of the trial flags.
void above_setup(analog_instance* self, const above_attribute* attributes, int count);

// The check_step of a unit with 'above attributes, over all of them in the
// given order: 1 accepts; 0 rejects with the step that lands on the earliest
// crossing stored through new_step.
int32_t above_check_step(analog_instance* self, const above_attribute* attributes, int count,
                         double step, double tolerance, double* new_step);

// update_conditions' part for the crossings: each crossing signal follows
// the sign of its trial crossing value.
void tick_above_signals(analog_instance* self, const above_attribute* attributes, int count);

}  // namespace ams
