// The engine's C++ API: one Simulator holds one circuit from elaboration to
// results. amsim, the tests and the benchmarks all drive it. The C
// operations the models call reach the Simulator that is active on the
// calling thread.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/integrator.h"
#include "analysis/operating_point.h"
#include "analysis/pss.h"
#include "analysis/step_controller.h"
#include "circuit/circuit.h"
#include "diag.h"
#include "engine_api.h"
#include "events/scheduler.h"
#include "loader/library.h"
#include "options.h"
#include "solver/derivative_lists.h"
#include "solver/newton.h"
#include "solver/power_meters.h"
#include "solver/system.h"

namespace sc {

namespace netlist {
struct Netlist;
struct Element;
struct Value;
}  // namespace netlist

// Receives every accepted point of a transient (after tstart) and every
// signal change; the output writers and tests implement it.
class TranObserver {
public:
    virtual ~TranObserver() = default;
    virtual void point(double time) = 0;
    virtual void signals_changed(double) {}
};

struct AcSettings {
    std::string sweep = "dec";  // dec, oct or lin
    int points = 10;            // per decade or octave, or in all for lin
    double fstart = 1.0, fstop = 1.0;
};

class AcObserver {
public:
    virtual ~AcObserver() = default;
    virtual void point(double frequency) = 0;
};

struct AcResult {
    bool completed = false;
    // The circuit contradicts itself at the operating point, or the sweep
    // cannot be laid out: a netlist error.
    bool refused = false;
    bool interrupted = false;  // stopped on request between two frequencies
    int frequencies = 0;
    std::string failure;
};

struct TranResult {
    bool completed = false;
    bool refused = false;  // the circuit contradicts itself at the operating point: a netlist error
    bool interrupted = false;  // stopped on request or at max_steps, at an accepted point
    double end_time = 0.0;
    std::string failure;
};

// A generic actual given from C++ (tests, benchmarks): value as text as in a
// netlist, converted by the declared type.
struct GenericSetting {
    std::string name;
    std::string value;
};

class SC_ENGINE_API Simulator final : private Assembly {
public:
    Simulator();
    // Shares loaded model libraries with other simulators: each analysis of a
    // netlist elaborates a circuit of its own without loading them again.
    explicit Simulator(std::shared_ptr<LibraryRegistry> registry);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    Options options;
    DiagnosticSink diagnostics;
    Trace trace;

private:
    // Declared before the circuit, so the libraries outlive its instances.
    std::shared_ptr<LibraryRegistry> shared_libraries_;

public:
    LibraryRegistry& libraries;
    const std::shared_ptr<LibraryRegistry>& shared_libraries() const { return shared_libraries_; }
    Circuit circuit;
    SolveStats stats;
    // Test hook: a child-device request whose label is this one is refused
    // as if its library had failed ("" for none).
    std::string refuse_child_label;

    // Asks a running transient to stop at its next accepted point. Only
    // stores a lock-free atomic, so a signal handler may call it.
    void request_stop() { stop_requested_.store(true, std::memory_order_relaxed); }
    bool stop_requested() const { return stop_requested_.load(std::memory_order_relaxed); }
    // The failure report that asked the run to stop, if one did.
    const Diagnostic* stopping_failure() const {
        return has_stopping_failure_ ? &stopping_failure_ : nullptr;
    }
    // "Xs (unit sawtoothr) reported a failure at t=0s: message (...)", for the stop line.
    std::string stopping_failure_text() const;

    // .ic: node voltages held during a transient's operating point and
    // released for its time steps; .nodeset: the operating point's first
    // guess, which only chooses among solutions.
    struct NodeVoltage {
        Node* node = nullptr;
        double value = 0.0;
    };
    std::vector<NodeVoltage> initial_conditions, nodesets;

    // ---- building --------------------------------------------------------
    // Elaborates a parsed netlist; throws Error (or netlist::NetlistError)
    // naming the netlist line for anything it refuses.
    void load(const netlist::Netlist& nl);
    // Every refusal of load and finalize, and every analysis that fails, is
    // also in `diagnostics` (kinds netlist, elaboration, convergence; marked
    // returned).
    void apply_option(const std::string& name, const netlist::Value& value);
    // Top-level nets and quantities by name (created on first use).
    Node* net(const std::string& name);
    Node* quantity(const std::string& name);
    // Instantiate a model unit at top level with actuals in port order.
    // Returns the unit's elaborate result; throws Error when it refuses.
    void add_instance(const std::string& label, const std::string& unit_path,
                      const std::string& architecture, const std::vector<std::string>& actuals,
                      const std::vector<GenericSetting>& generics = {});
    // Built-in elements.
    void add_resistor(const std::string& name, Node* p, Node* m, double ohms);
    // A waveform (kept by keep_waveform) overrides the DC value when given.
    void add_voltage_source(const std::string& name, Node* p, Node* m, double volts,
                            const SourceWaveform* waveform = nullptr);
    void add_current_source(const std::string& name, Node* p, Node* m, double amperes,
                            const SourceWaveform* waveform = nullptr);
    void add_quantity_source(const std::string& name, Node* q, double value,
                             const SourceWaveform* waveform = nullptr);
    const SourceWaveform* keep_waveform(const SourceWaveform& w);
    // B, E, G, F, H, and Q or S lines with an expression: their outputs are
    // declared with the other elements, the names their expressions read
    // bound once every element's outputs exist. Binding throws
    // netlist::NetlistError at a name that reads nothing.
    Behaviour* declare_behaviour(const netlist::Element& e);
    void bind_behaviour(const netlist::Element& e, Behaviour& b);
    // A signal driven by scheduled values (the S element): {time in seconds, value word}.
    // `owner` names the element for messages ("Sg"); "" names the signal.
    Signal* add_stimulus(const std::string& name, bool real, uint64_t initial,
                         const std::vector<std::pair<double, uint64_t>>& events,
                         const std::string& owner = {});

    // Numbering, setup_jacobian of every instance, the structural check and
    // the sparse pattern. Throws Error naming what is wrong.
    void finalize();
    bool finalized() const { return finalized_; }

    // ---- analyses --------------------------------------------------------
    OpResult run_op();
    // The operating point inside the event initialization: processes once
    // (no analog solution yet), the operating point, then the processes that
    // waited for it, re-solving while they move signals.
    OpResult initial_point();
    // Whether a unit's simultaneous if takes another branch at the trial
    // solution than at the last accepted point: a switch inside the step.
    // The units are asked by their update_conditions, no crossing ticked.
    bool trial_switched();
    // The operating point with the event initialization around it, then
    // time stepping to tstop.
    TranResult run_tran(const TranSettings& settings, TranObserver* observer = nullptr);
    // Why a transient with these settings cannot run, "" when it can: a time
    // below the resolution of time, or a stop time past what the event side
    // counts. run_tran refuses such a run; callers ask before opening files.
    std::string transient_refusal(const TranSettings& settings);
    // The periodic steady state: a transient whose storage state is
    // extrapolated at the period boundaries to the fixed point of the
    // period map. The observer gets the settled period alone, its time from
    // 0; `tran` says how the transient under it ended.
    PssResult run_pss(const PssSettings& settings, TranResult& tran,
                      TranObserver* observer = nullptr);
    // Small-signal analysis, linearised at the operating point.
    AcResult run_ac(const AcSettings& settings, AcObserver* observer = nullptr);
    // The small-signal solution (valid inside AcObserver::point).
    void complex_value(const Node* node, double& re, double& im) const;
    void builtin_current_complex(const Instance& instance, double& re, double& im) const;
    double omega() const { return omega_; }

    // ---- the event side, stepped by tests one delta cycle at a time ------
    // (the Scheduler's, with this simulator active while processes resume)
    void initialize_processes();
    bool delta_cycle();
    void settle();
    dig_time now() const { return scheduler_.now(); }
    void set_now(dig_time t) { scheduler_.set_now(t); }
    dig_time next_transaction_time() const { return scheduler_.next_transaction_time(); }
    bool analog_sample_ready() const { return scheduler_.analog_sample_ready(); }
    void release_analog_sample() { scheduler_.release_analog_sample(); }
    Scheduler& scheduler() { return scheduler_; }

    // ---- results and introspection ----------------------------------------
    double value(const Node* node) const;
    const std::vector<Node*>& unknowns() const { return sys_.unknowns; }
    int row_count() const { return sys_.n_rows; }
    const std::vector<double>& solution() const { return sys_.x; }
    const std::vector<double>& residual() const { return sys_.f; }
    const KluMatrix& matrix() const { return sys_.matrix; }
    const std::vector<double>& matrix_values() const { return sys_.values; }
    double matrix_entry(int row, int column) const;
    // The branch value of a model instance with a descriptor.
    bool branch_value(Instance& instance, double& out);
    std::string row_name(int row) const;
    // The current of a built-in R, V, I or behavioural source (from p through it to m).
    double builtin_current(const Instance& instance) const;
    // A meter of the power into an element or unit instance ("R1", "Xs",
    // "X1.Xa"): over its terminals, the voltage times the current into it.
    // Made before the analysis it reads; throws Error when no element has
    // that name.
    int watch_power(const std::string& element);
    // Its value at the latest operating point or accepted time point.
    double power(int meter) const {
        return power_meters_.power(meter, [this](const Node* n) { return node_value(n); });
    }

    // One Newton iteration's work (evaluate, refactor, solve): for benchmarks.
    bool newton_iteration();
    // Evaluate every instance with the flags at the present solution.
    void load_system(int eval_flags);

    // The simulator the C operations talk to on this thread. Every model
    // call reads it, so it is an inline read of a thread-local that stays
    // inside the kernel library (initial-exec: no __tls_get_addr).
    static Simulator* active() { return active_; }
    class Activation {  // makes a simulator active for a scope
    public:
        explicit Activation(Simulator& sim);
        ~Activation();
        Activation(const Activation&) = delete;
        Activation& operator=(const Activation&) = delete;

    private:
        Simulator* previous_;
    };

    // ---- used by the C operations --------------------------------------------
    Context* top() { return top_; }
    Context* elaborating() { return elaborating_; }
    Node* new_node(Context* ctx, NodeKind kind, const char* name);
    Instance* new_instance(Context* ctx, int n_nodes, int param_bytes, int state_bytes,
                           const branch_descriptor* descriptor);
    Signal* new_signal(Context* ctx, int kind, const char* name);
    // A driver of the instance being elaborated. Signals are unresolved: a
    // second instance's driver is noted and refused once that instance's
    // element has elaborated (see driver_conflict).
    Driver* add_driver(Signal* s);
    Process* new_process(int n_inputs, int n_drivers, int const_size, int state_size);
    Process* process_of(process_instance* record);
    // The process resumes on every event of the signal.
    void add_sensitivity(Signal* signal, process_instance* record) {
        if (Process* p = process_of(record)) signal->sensitive.push_back(p);
    }
    int add_child(const char* unit_path, const char* architecture, const char* label,
                  Context* parent, void* const* port_handles, int port_count, const int* port_kinds,
                  int generic_count, const char* const* generic_names, const int* generic_sizes,
                  const void* generic_values);
    void model_report(const char* message, const char* unit, const char* path, int line,
                      int severity, int statement);
    Node* equation_row(Instance* instance);
    void declare(uint8_t pass, Node* row, Node* column, bool constant, double value);
    void fill_rhs(Node* row, double value) {
        sys_.f[size_t(row->kind == NodeKind::Row ? row->index
                      : row->row >= 0            ? row->row
                                                 : sys_.n_rows)] += value;
    }
    void update_entry(double value) {
        if (cursor_ < cursor_end_) {
            sys_.values[size_t(*cursor_++)] += value;
        } else {
            entry_overrun();
        }
    }
    double node_value(const Node* n) const {
        switch (n->kind) {
        case NodeKind::Terminal:
        case NodeKind::Quantity:
            // Before the first solution a node holds its initial value.
            return size_t(n->index) < sys_.x.size() ? sys_.x[size_t(n->index)] : n->value;
        case NodeKind::Constant: return n->value;
        default: return 0.0;
        }
    }
    double dc_value(const Node* n) const;
    double dot_value(Node* n) {
        if (!in_time_domain_) return 0.0;
        if (n->kind != NodeKind::Terminal && n->kind != NodeKind::Quantity) return 0.0;
        if (!n->differentiated) note_derivative(n);
        const size_t i = size_t(n->index);
        return integrator_.derivative(i, sys_.x[i]);
    }
    double dhb_value() const { return in_time_domain_ ? integrator_.leading_coefficient() : 0.0; }
    void note_derivative(Node* n);
    void set_break() { break_requested_ = true; }
    DerivativeLists& derivatives() { return derivatives_; }
    void update_entry_complex(double re, double im) {
        if (cursor_ < cursor_end_) {
            values_c_[size_t(*cursor_++)] += KluMatrix::Complex(re, im);
        } else {
            entry_overrun();
        }
    }
    void condition_changed() { condition_changed_ = true; }
    // While trial_switched asks the units: no crossing signal is ticked.
    bool querying_conditions() const { return querying_conditions_; }
    double analog_time() const { return time_; }
    bool in_time_domain() const { return in_time_domain_; }
    void set_analog_time(double t) { time_ = t; }  // for tests that evaluate at a chosen time
    double source_factor() const { return sys_.source_factor; }
    std::string handle_name(const void* handle) const;
    // The instance on whose behalf a model is calling: elaborating, set up or evaluated.
    std::string current_path() const {
        if (elaborating_) return elaborating_->path;
        if (setting_up_) return setting_up_->element;
        if (cursor_instance_) return cursor_instance_->element;
        return {};
    }

private:
    friend struct Builtins;
    void behaviour_instance(const netlist::Element& e, Behaviour& b,
                            const std::vector<Node*>& outputs);
    double behaviour_current(const Instance& instance) const;
    Node* behavioural_branch(const std::string& element);  // a B V=, E or H line's current
    void behaviour_current_complex(const Instance& instance, double& re, double& im) const;
    // Elaborate one unit in a new context (top-level instance or child).
    int elaborate_unit(Context* ctx, ModelLibrary& lib, const std::string& architecture,
                       void* const* handles, int port_count, const int* kinds, int generic_count,
                       const char* const* names, const int* sizes, const void* values,
                       std::string& reason);
    void load_instance(const netlist::Element& element);
    void load_elements(const netlist::Netlist& nl);
    void set_up();
    OpResult solve_operating_point();
    TranResult transient(const TranSettings& settings, TranObserver* observer);
    AcResult small_signal(const AcSettings& settings, AcObserver* observer);
    // A refusal or failure the caller also gets, into the sink.
    void report_returned(DiagnosticKind kind, const std::string& message);
    // The operating point's Jacobian is singular: hold the unknowns its
    // forced values leave free (true: solve again), or refuse a circuit whose
    // forced values contradict each other (result.refused).
    bool hold_free_unknowns(OpResult& result);
    std::string contradiction(const std::vector<int>& rows, const std::vector<int>& columns);
    void apply_holds(int eval_flags);
    // The .ic conductances, while a transient's operating point is solved.
    void apply_initial_conditions(int eval_flags);
    bool forcing_initial_conditions_ = false;
    // "" when every held node carries no current at the solution; else why not.
    std::string held_current() const;
    bool op_structure_checked_ = false;
    std::optional<Diagnostic> hold_warning_;  // said once the held solution is known to be sound
    // Assembly: what Newton asks of the circuit.
    void assemble(int eval_flags) override { load_system(eval_flags); }
    std::string abandon_assembly() override;
    std::string non_finite_source() override;
    // Newton's settings for this analysis.
    NewtonSettings newton_settings(int max_iterations, double gmin) const;
    DerivativeLists derivatives_;
    PowerMeters power_meters_;
    std::vector<double> meter_f_, meter_values_;  // scratch of read_power_meters
    bool metering_ = false;
    // The metered instances' terminal currents at the present solution.
    void read_power_meters();
    // A model wrote more Jacobian entries than it declared: the extra ones
    // have no slot and are dropped, reported once per instance.
    __attribute__((noinline, cold)) void entry_overrun();

    Context* top_ = nullptr;
    Context* elaborating_ = nullptr;
    Instance* setting_up_ = nullptr;
    bool finalized_ = false;
    System sys_;
    Newton newton_{sys_, stats};
    void refresh_crossings();
    // The transient's steps: where sources break next, the shortest step a
    // unit's crossing asks for, and the accepted point with its events.
    double next_source_break(double t) const;
    double crossing_step(double h, double tolerance);
    struct Accepted {
        bool signals_moved = false;
        std::string failure;  // the events did not settle
    };
    Accepted accept_step(double t, double tstart, TranObserver* observer);
    Integrator integrator_;
    PeriodHook* period_hook_ = nullptr;  // while run_pss runs
    std::vector<double> noise_;          // each unknown's rounding noise at a new time point

    Scheduler scheduler_{circuit, stats, options, trace};
    bool break_requested_ = false;
    bool condition_changed_ = false;
    bool querying_conditions_ = false;
    bool in_time_domain_ = false;
    double omega_ = 0.0;
    std::vector<KluMatrix::Complex> values_c_, x_c_;  // the small-signal matrix and solution
    // Inline and constant-initialized: every user reads it directly, with
    // no thread-local init wrapper (clang would reference one otherwise).
    __attribute__((visibility("hidden"),
                   tls_model("initial-exec"))) static inline thread_local Simulator* active_ =
        nullptr;
    Instance* cursor_instance_ = nullptr;
    const int* cursor_ = nullptr;
    const int* cursor_end_ = nullptr;
    double time_ = 0.0;
    std::map<process_instance*, Process*> process_index_;
    std::vector<std::string> child_failures_;
    std::string driver_conflict_;  // the first signal driven by two instances
    std::atomic<bool> stop_requested_{false};
    Diagnostic stopping_failure_;
    bool has_stopping_failure_ = false;
    static_assert(std::atomic<bool>::is_always_lock_free, "request_stop must be signal-safe");
};

}  // namespace sc
