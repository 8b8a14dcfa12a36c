// The engine's C++ API: one Simulator holds one circuit from elaboration to
// results. amsim, the tests and the benchmarks all drive it. The C
// operations the models call reach the Simulator that is active on the
// calling thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "circuit/circuit.h"
#include "diag.h"
#include "loader/library.h"
#include "solver/klu_matrix.h"

namespace sc {

namespace netlist {
struct Netlist;
struct Element;
}

struct Options {
    double reltol = 1e-3;
    double vntol = 1e-6;   // terminals, volts
    double abstol = 1e-9;  // free quantities
    double restol = 1e-9;  // residuals
    int max_iterations = 100;
    double gmin = 0.0;     // conductance to ground on every terminal in the final solve
    bool trace = false;
};

struct SolveStats {
    long newton_iterations = 0;
    long loads = 0;
};

struct OpResult {
    bool converged = false;
    int iterations = 0;
    std::string strategy;  // "newton", "gmin stepping", "source stepping"
    std::string failure;   // why it did not converge
};

// A generic actual given from C++ (tests, benchmarks): value as text as in a
// netlist, converted by the declared type.
struct GenericSetting {
    std::string name;
    std::string value;
};

class Simulator {
public:
    Simulator();
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    Options options;
    DiagnosticSink diagnostics;
    Trace trace;
    LibraryRegistry libraries;
    Circuit circuit;
    SolveStats stats;

    // ---- building --------------------------------------------------------
    // Elaborates a parsed netlist; throws Error (or netlist::NetlistError)
    // naming the netlist line for anything it refuses.
    void load(const netlist::Netlist& nl);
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
    void add_voltage_source(const std::string& name, Node* p, Node* m, double volts);
    void add_current_source(const std::string& name, Node* p, Node* m, double amperes);
    void add_quantity_source(const std::string& name, Node* q, double value);

    // Numbering, setup_jacobian of every instance, the structural check and
    // the sparse pattern. Throws Error naming what is wrong.
    void finalize();
    bool finalized() const { return finalized_; }

    // ---- analyses --------------------------------------------------------
    OpResult run_op();

    // ---- results and introspection ----------------------------------------
    double value(const Node* node) const;
    const std::vector<Node*>& unknowns() const { return unknowns_; }
    int row_count() const { return n_rows_; }
    const std::vector<double>& solution() const { return x_; }
    const std::vector<double>& residual() const { return f_; }
    const KluMatrix& matrix() const { return matrix_; }
    const std::vector<double>& matrix_values() const { return values_; }
    double matrix_entry(int row, int column) const;
    // The branch value of a model instance with a descriptor.
    bool branch_value(Instance& instance, double& out);
    std::string row_name(int row) const;
    // The current of a built-in R, V or I (from p through it to m).
    double builtin_current(const Instance& instance) const;

    // One Newton iteration's work (evaluate, refactor, solve): for benchmarks.
    bool newton_iteration();
    // Evaluate every instance with the flags at the present solution.
    void load_system(int eval_flags);

    // The simulator the C operations talk to on this thread.
    static Simulator* active();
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
    Process* new_process(int n_inputs, int n_drivers, int const_size, int state_size);
    Process* process_of(process_instance* record);
    int add_child(const char* unit_path, const char* architecture, const char* label,
                  Context* parent, void* const* port_handles, int port_count,
                  const int* port_kinds, int generic_count, const char* const* generic_names,
                  const int* generic_sizes, const void* generic_values);
    void model_report(const char* message, const char* unit, const char* path, int line,
                      int severity, int statement);
    Node* equation_row(Instance* instance);
    void declare(uint8_t pass, Node* row, Node* column, bool constant, double value);
    void fill_rhs(Node* row, double value) {
        f_[size_t(row->kind == NodeKind::Row ? row->index : row->row >= 0 ? row->row : n_rows_)] +=
            value;
    }
    void update_entry(double value) {
        if (cursor_ < cursor_end_) {
            values_[size_t(*cursor_++)] += value;
        } else {
            ++entry_overruns_;
        }
    }
    double node_value(const Node* n) const {
        switch (n->kind) {
        case NodeKind::Terminal:
        case NodeKind::Quantity: return x_[size_t(n->index)];
        case NodeKind::Constant: return n->value;
        default: return 0.0;
        }
    }
    double dc_value(const Node* n) const;
    double analog_time() const { return time_; }
    double source_factor() const { return source_factor_; }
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
    // Elaborate one unit in a new context (top-level instance or child).
    int elaborate_unit(Context* ctx, ModelLibrary& lib, const std::string& architecture,
                       void* const* handles, int port_count, const int* kinds, int generic_count,
                       const char* const* names, const int* sizes, const void* values,
                       std::string& reason);
    void load_instance(const netlist::Element& element);
    void structural_check();
    void build_pattern();
    bool newton(int max_iterations, double gmin, OpResult& result);
    std::string worst_unknowns(const std::vector<double>& dx) const;

    Context* top_ = nullptr;
    Context* elaborating_ = nullptr;
    Instance* setting_up_ = nullptr;
    bool finalized_ = false;
    std::vector<Node*> unknowns_;
    std::vector<Node*> row_nodes_;  // row index -> terminal or Row node
    int n_rows_ = 0;
    std::vector<double> x_, f_, dx_, x_dc_;
    std::vector<double> values_, constant_values_;
    std::vector<int> gmin_slots_;
    KluMatrix matrix_;
    Instance* cursor_instance_ = nullptr;
    const int* cursor_ = nullptr;
    const int* cursor_end_ = nullptr;
    long entry_overruns_ = 0;
    double time_ = 0.0;
    double source_factor_ = 1.0;
    double gmin_ = 0.0;
    std::vector<double> scale_;
    std::map<process_instance*, Process*> process_index_;
    std::vector<std::string> child_failures_;
};

}  // namespace sc
