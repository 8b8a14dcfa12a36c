// The C operations the model libraries import. Each is a thin shim that
// finds the active simulator and forwards to it; with tracing on, each call
// is recorded with its arguments.
#include <fmt/format.h>
#include <cmath>
#include <cstring>
#include <new>

#include "simulator.h"

using sc::Context;
using sc::Node;
using sc::NodeKind;
using sc::Simulator;

namespace {

// Gives compiled models a C interface to whichever simulator is active at the time of the call.
// Elaboration calls create nodes, signals, instances and processes and hand out opaque handles, or
// pointers to the record inside the object; evaluation calls pass these back, and node, Signal::of
// and Instance::of recover the object. The shims keep no state of their own, so an active
// simulator must exist before the first call that reaches sim(), which otherwise aborts. Several
// shims accept a null handle and answer with zero or do nothing.
Simulator& sim() {
    Simulator* s = Simulator::active();
    if (!s) {
        // A model called outside any simulation: a host bug, not recoverable.
        std::fputs("solvercore: model operation called with no active simulator\n", stderr);
        std::abort();
    }
    return *s;
}

// A null context stands for the top of the design. vhdl_add_child_device is the exception and
// passes null on.
Context* context(kernel_context* ctx) {
    return ctx ? reinterpret_cast<Context*>(ctx) : sim().top();
}
// A plain cast without a check: a null handle stays null, so callers test it before using the
// node, and a handle of another kind would be misread.
Node* node(vhdl_node n) { return reinterpret_cast<Node*>(n); }
vhdl_node handle(Node* n) { return reinterpret_cast<vhdl_node>(n); }

template <typename... Args>
void record(Simulator& s, const char* op, const char* format, Args&&... args) {
    // The format is a run-time string, so fmt cannot check it while compiling. Placeholders that
    // do not fit the arguments throw, and only once tracing is on, so try a changed trace line
    // with tracing enabled.
    s.trace.record(op, fmt::format(fmt::runtime(format), std::forward<Args>(args)...),
                   s.current_path());
}

// The arguments (names looked up by handle) are only worked out when
// tracing, in a function of their own: the untraced call stays a leaf with
// no frame to set up.
#define TRACE_ON(simulator, ...)                                                    \
    do {                                                                            \
        Simulator& traced_ = (simulator);                                           \
        if (__builtin_expect(traced_.trace.enabled, 0)) {                           \
            [&]() __attribute__((noinline, cold)) { record(traced_, __VA_ARGS__); } \
            ();                                                                     \
        }                                                                           \
    } while (0)
// Looks up the simulator itself; a shim that already holds one uses TRACE_ON to save the second
// lookup. The arguments are not evaluated while tracing is off, so they must have no side effect
// the shim relies on.
#define TRACE(...) TRACE_ON(sim(), __VA_ARGS__)

// The quotes tell a string reading null from a null pointer, which fmt would refuse to format.
std::string str(const char* s) { return s ? fmt::format("\"{}\"", s) : "null"; }
std::string name_of(const void* h) { return sim().handle_name(h); }

constexpr double dig_time_resolution = 1e-15;  // femtoseconds

}  // namespace

extern "C" {

// ---- elaboration ----------------------------------------------------------------

vhdl_node vhdl_new_node(const char* nature, const char* name, kernel_context* ctx, int one) {
    // The match is exact: a null nature, or one spelled "Electrical", makes a quantity without the
    // volt unit.
    const bool terminal = nature && std::strcmp(nature, "electrical") == 0;
    Node* n =
        sim().new_node(context(ctx), terminal ? NodeKind::Terminal : NodeKind::Quantity, name);
    if (terminal) n->unit_symbol() = "V";
    TRACE("vhdl_new_node", "{}, {}, {}", str(nature), str(name), one);
    return handle(n);
}

vhdl_node vhdl_new_node_const(const char* name, kernel_context* ctx, double value) {
    Node* n = sim().new_node(context(ctx), NodeKind::Constant, name);
    n->value = value;
    TRACE("vhdl_new_node_const", "{}, {:g}", str(name), value);
    return handle(n);
}

void vhdl_set_analog_node_value(vhdl_node n, double value) {
    // A null handle is skipped here but still traced.
    if (n) node(n)->value = value;
    TRACE("vhdl_set_analog_node_value", "{}, {:g}", name_of(n), value);
}

// The context is ignored: the circuit has one ground, and callers in different contexts get the
// same handle.
vhdl_node vhdl_get_ground_cnode(kernel_context*) {
    TRACE("vhdl_get_ground_cnode", "");
    return handle(&sim().circuit.ground);
}

signal_record* vhdl_get_domain_signal(void) {
    TRACE("vhdl_get_domain_signal", "");
    return &sim().circuit.domain->record;
}

analog_instance* vhdl_new_analog_instance(int n_nodes, int param_bytes, int state_bytes,
                                          kernel_context* ctx,
                                          const branch_descriptor* descriptor) {
    sc::Instance* in =
        sim().new_instance(context(ctx), n_nodes, param_bytes, state_bytes, descriptor);
    // The descriptor is tested before its name is read; a null name alone would already be handled
    // by str.
    TRACE("vhdl_new_analog_instance", "{}, {}, {}, {}", n_nodes, param_bytes, state_bytes,
          descriptor && descriptor->name ? str(descriptor->name) : "null");
    // The model sees just the record. get_equation_node later goes from it back to the Instance,
    // so the model must hand back this very pointer and not a copy of the record.
    return &in->record;
}

signal_record* vhdl_new_signal(int signal_kind, const char* name, kernel_context* ctx) {
    sc::Signal* s = sim().new_signal(context(ctx), signal_kind, name);
    TRACE("vhdl_new_signal", "{}, {}", signal_kind, str(name));
    return &s->record;
}

vhdl_driver vhdl_add_new_driver_to_signal(signal_record* signal) {
    TRACE("vhdl_add_new_driver_to_signal", "{}", name_of(signal));
    sc::Signal* s = signal ? sc::Signal::of(signal) : nullptr;
    // A null signal yields a null driver, which vhdl_merge_transaction_list in turn ignores, so
    // such a driver can be used without a test in the model.
    if (!s) return nullptr;
    return reinterpret_cast<vhdl_driver>(sim().add_driver(s));
}

process_instance* vhdl_new_process_instance(int n_inputs, int n_drivers, int const_size,
                                            int state_size) {
    TRACE("vhdl_new_process_instance", "{}, {}, {}, {}", n_inputs, n_drivers, const_size,
          state_size);
    return &sim().new_process(n_inputs, n_drivers, const_size, state_size)->record;
}

void vhdl_add_instance_to_signal(signal_record* signal, process_instance* process) {
    TRACE("vhdl_add_instance_to_signal", "{}", name_of(signal));
    // Only the signal is tested for null; the process goes on as given.
    if (signal) sim().add_sensitivity(sc::Signal::of(signal), process);
}

int vhdl_add_child_device(const char* unit_path, const char* architecture_name, const char* label,
                          kernel_context* ctx, void* const* port_handles, int port_count,
                          const int* port_kinds, int generic_count,
                          const char* const* generic_names, const int* generic_sizes,
                          const void* generic_values) {
    TRACE("vhdl_add_child_device", "{}, {}, {}, {} ports, {} generics", str(unit_path),
          str(architecture_name), str(label), port_count, generic_count);
    // Null is kept as null here instead of becoming the top context, so add_child can tell a child
    // without a parent context from one placed at the top.
    return sim().add_child(unit_path, architecture_name, label, ctx ? context(ctx) : nullptr,
                           port_handles, port_count, port_kinds, generic_count, generic_names,
                           generic_sizes, generic_values);
}

void vhdl_report_assert(const char* message, const char* unit_name, const char* library_name,
                        const char* instance_path, int line, int severity, int statement_flag) {
    TRACE("vhdl_report_assert", "{}, {}, {}, {}, {}, {}, {}", str(message), str(unit_name),
          str(library_name), str(instance_path), line, severity, statement_flag);
    // The library name appears in the trace but is not part of the report.
    sim().model_report(message, unit_name, instance_path, line, severity, statement_flag);
}

// ---- evaluation -------------------------------------------------------------------

vhdl_node get_equation_node(analog_instance* instance) {
    TRACE("get_equation_node", "");
    return handle(sim().equation_row(sc::Instance::of(instance)));
}

void vhdl_setup_jacobian_contribution(uint8_t setup_pass, vhdl_node row, vhdl_node column,
                                      int is_constant, double value) {
    TRACE("vhdl_setup_jacobian_contribution", "{}, {}, {}, {}, {:g}", int(setup_pass), name_of(row),
          name_of(column), is_constant, value);
    // Unlike the update calls below, this one names its row and column. Any nonzero is_constant
    // counts as true.
    sim().declare(setup_pass, node(row), node(column), is_constant != 0, value);
}

void vhdl_fill_rhs_entry(vhdl_node row, double value) {
    Simulator& s = sim();
    TRACE_ON(s, "vhdl_fill_rhs_entry", "{}, {:g}", name_of(row), value);
    // A null row drops the contribution, though the trace still shows it.
    if (row) s.fill_rhs(node(row), value);
}

void vhdl_update_jacobian_entry(double value) {
    Simulator& s = sim();
    TRACE_ON(s, "vhdl_update_jacobian_entry", "{:g}", value);
    // No row or column comes with the value, so its place in the matrix depends on state the
    // simulator keeps. Forward exactly one update per call; skipping one, even for a zero value,
    // could shift those that follow.
    s.update_entry(value);
}

void vhdl_update_jacobian_entry_complex(double re, double im) {
    Simulator& s = sim();
    TRACE_ON(s, "vhdl_update_jacobian_entry_complex", "{:g}, {:g}", re, im);
    // Carries no position either, so the same one-to-one forwarding applies to the complex
    // entries.
    s.update_entry_complex(re, im);
}

double vhdl_get_analog_node_value(vhdl_node n) {
    Simulator& s = sim();
    const double v = n ? s.node_value(node(n)) : 0.0;
    TRACE_ON(s, "vhdl_get_analog_node_value", "{}", name_of(n));
    return v;
}

double vhdl_get_analog_node_DC_value(vhdl_node n) {
    Simulator& s = sim();
    TRACE_ON(s, "vhdl_get_analog_node_DC_value", "{}", name_of(n));
    return n ? s.dc_value(node(n)) : 0.0;
}

void vhdl_get_analog_node_value_complex(vhdl_node n, double* re, double* im) {
    Simulator& s = sim();
    TRACE_ON(s, "vhdl_get_analog_node_value_complex", "{}", name_of(n));
    // The zeros are the answer for a null node. Both parts go through locals, so a caller may pass
    // null for the part it does not want.
    double r = 0.0, i = 0.0;
    if (n) s.complex_value(node(n), r, i);
    if (re) *re = r;
    if (im) *im = i;
}

double vhdl_get_analog_node_dot_value(vhdl_node n) {
    Simulator& s = sim();
    TRACE_ON(s, "vhdl_get_analog_node_dot_value", "{}", name_of(n));
    return n ? s.dot_value(node(n)) : 0.0;
}

double vhdl_get_analog_node_dhb_value(void) {
    Simulator& s = sim();
    TRACE_ON(s, "vhdl_get_analog_node_dhb_value", "");
    return s.dhb_value();
}

void vhdl_get_analog_node_complex_dhb_value(double* re, double* im) {
    Simulator& s = sim();
    TRACE_ON(s, "vhdl_get_analog_node_complex_dhb_value", "");
    // d/dt is j omega in the frequency domain.
    if (re) *re = 0.0;
    if (im) *im = s.omega();
}

uint64_t vhdl_get_signal_value_for_analog(signal_record* signal) {
    TRACE("vhdl_get_signal_value_for_analog", "{}", name_of(signal));
    // Returns the 64-bit value as stored, with no conversion to a number of volts or the like; a
    // null signal reads as 0.
    return signal ? signal->value : 0;
}

double vhdl_get_analog_time(void) { return sim().analog_time(); }

dig_time vhdl_double_to_dig_time(double seconds) {
    // Rounds instead of truncating, because a quotient can land just below the whole number meant:
    // 1.5e-9 s is to give 1500000, not one less.
    const double fs = std::nearbyint(seconds / dig_time_resolution);
    // Only NaN differs from itself; it becomes time 0, as converting it to an integer would be
    // undefined.
    if (!(fs == fs)) return 0;
    // The bound is 2^63, one more than the largest int64, so the test must include equality. Times
    // from about 9223 s upwards saturate: 10000 s is 1e19 fs and gives INT64_MAX. Infinity is
    // caught here too.
    if (fs >= 9.2233720368547758e18) return INT64_MAX;
    if (fs <= -9.2233720368547758e18) return INT64_MIN;
    return dig_time(fs);
}

// A double holds whole numbers exactly up to 2^53, about 9 s in femtoseconds. Beyond that,
// converting there and back may not return the same time.
double vhdl_dig_time_to_double(dig_time time) { return double(time) * dig_time_resolution; }

void vhdl_set_analog_if_condition_changed(void) {
    TRACE("vhdl_set_analog_if_condition_changed", "");
    sim().condition_changed();
}

int vhdl_get_analog_sample_status(void) {
    Simulator& s = sim();
    // Fetched before the trace so that the record can show the result; the sample status is asked
    // for once per call.
    const int status = s.scheduler().sample_status();
    TRACE_ON(s, "vhdl_get_analog_sample_status", "-> {}", status);
    return status;
}

unsigned char vhdl_event_at_current_step(signal_record* signal) {
    sc::Signal* s = signal ? sc::Signal::of(signal) : nullptr;
    // The answer is the event flag as it stands at this moment; a null signal has no event.
    return s && s->event ? 1 : 0;
}

void vhdl_merge_transaction_list(vhdl_driver driver, const transaction* transactions, int count,
                                 dig_time rejection_bound) {
    Simulator& s = sim();
    // The trace arguments read transactions[0], so the list must be known to have an entry before
    // they are formed. Only that first entry is shown, along with the count.
    if (s.trace.enabled && transactions && count > 0) {
        // Doubled braces print as single ones, giving a line such as clk, {5, 1}, 2, 0 for signal,
        // first time and value, count and rejection bound.
        TRACE_ON(s, "vhdl_merge_transaction_list", "{}, {{{}, {}}}, {}, {}",
                 reinterpret_cast<sc::Driver*>(driver)
                     ? reinterpret_cast<sc::Driver*>(driver)->signal->name
                     : "null",
                 transactions[0].time, transactions[0].value, count, rejection_bound);
    }
    if (driver && transactions)
        s.scheduler().merge(reinterpret_cast<sc::Driver*>(driver), transactions, count,
                            rejection_bound);
}

void vhdl_set_break(void) {
    TRACE("vhdl_set_break", "");
    sim().set_break();
}

void tickabove_crossing_helper(signal_record* crossing_signal, const double* crossing_value) {
    TRACE("tickabove_crossing_helper", "{}, {:g}", name_of(crossing_signal),
          crossing_value ? *crossing_value : 0.0);
    Simulator& s = sim();
    // While the simulator is querying conditions, the model runs without its crossings reaching
    // the scheduler. The call is still traced, so a traced crossing need not have been scheduled.
    if (crossing_signal && crossing_value && !s.querying_conditions())
        s.scheduler().crossing(crossing_signal, *crossing_value);
}

// ---- derivative lists: sorted by index, owned by the caller until freed ------------

derivd_node* derivd_vu(const double* partials, int n) {
    return sim().derivatives().real.from_partials(partials, n);
}

derivd_node* derivd_mp(const double* factor, const derivd_node* list) {
    // A missing factor counts as 0, not 1, so the list is scaled by zero instead of being passed
    // through.
    return sim().derivatives().real.scaled(factor ? *factor : 0.0, list);
}

derivd_node* derivd_mpmp(const double* factor_a, const derivd_node* a, const double* factor_b,
                         const derivd_node* b) {
    // Both inputs are const and nothing is released here, so the caller still owes a derivd_p for
    // each input list besides the one for the result.
    return sim().derivatives().real.combined(factor_a ? *factor_a : 0.0, a,
                                             factor_b ? *factor_b : 0.0, b);
}

// Real lists go back to the real store and complex ones through derivc_p to the other; the two
// kinds must not be mixed.
void derivd_p(derivd_node* list) { sim().derivatives().real.release(list); }

derivc_node* derivc_vu(const double* partials, int n) {
    return sim().derivatives().complex.from_partials(partials, n);
}

derivc_node* derivc_mp(const double* factor, const derivc_node* list) {
    // One double is read from factor, so the scale is real although the list is complex.
    return sim().derivatives().complex.scaled(factor ? *factor : 0.0, list);
}

derivc_node* derivc_mpmp(const double* factor_a, const derivc_node* a, const double* factor_b,
                         const derivc_node* b) {
    // As with the real lists, a null factor weighs its list by 0 and the inputs stay with the
    // caller.
    return sim().derivatives().complex.combined(factor_a ? *factor_a : 0.0, a,
                                                factor_b ? *factor_b : 0.0, b);
}

void derivc_p(derivc_node* list) { sim().derivatives().complex.release(list); }

}  // extern "C"
