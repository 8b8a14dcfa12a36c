// The engine's own objects behind the C handles: nodes and rows, instance
// contexts, analog instances, signals, drivers and processes.
#pragma once

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <string>
#include <unordered_map>
#include <vector>

#include "circuit/behavioural.h"
#include "circuit/stable_store.h"
#include "circuit/waveform.h"
#include "engine_api.h"
#include "solvercore.h"

namespace sc {

class ModelLibrary;

enum class NodeKind : uint8_t { Ground, Terminal, Quantity, Constant, Row };

// A node's names: read for messages and output, never while solving.
struct NodeLabel {
    std::string name;         // hierarchical
    std::string unit_symbol;  // "V", "A" when known (from a port's type)
};

// What a vhdl_node handle points at. A terminal is also the row of its
// current balance; equation rows are nodes of kind Row. What the accessors
// read on every evaluation fills 32 bytes, two nodes to a cache line; the
// names live apart (a record of 96 bytes made a large circuit's node reads
// a cache miss each).
struct Node {
    double value = 0.0;  // Constant: its value; others: the initial guess
    int index = -1;      // unknown (Terminal, Quantity) or row (Row) number
    int row = -1;        // Terminal: its current-balance row
    NodeKind kind = NodeKind::Quantity;
    bool driven = false;  // a quantity some equation defines
    bool top_level = false;
    bool differentiated = false;  // its time derivative is used: error-controlled
    // A terminal of an instance that differentiates: its voltage shows that
    // instance's truncation error in units with a meaningful tolerance.
    bool storage_terminal = false;

    std::string& name() { return label_->name; }
    const std::string& name() const { return label_->name; }
    std::string& unit_symbol() { return label_->unit_symbol; }
    const std::string& unit_symbol() const { return label_->unit_symbol; }

private:
    std::unique_ptr<NodeLabel> label_ = std::make_unique<NodeLabel>();
};

static_assert(sizeof(Node) == 32, "the hot fields and the label pointer");

// One instance being (or having been) elaborated: what kernel_context is.
struct Context {
    std::string path;  // hierarchical ("Xbr.d1"), "" for the top
    std::string unit;  // design unit ("vm"), "" for the top and built-ins
    std::string design_library;
    std::string architecture;
    const ModelLibrary* library = nullptr;
    Context* parent = nullptr;
    int anonymous = 0;  // counter for unnamed nodes and signals
    std::string where;  // netlist "file:line" of the top element, for messages
    // The generics the netlist gave, as written (booleans as true or false),
    // for messages that say which one to change.
    std::vector<std::pair<std::string, std::string>> generics;
    std::string child(const std::string& name) const {
        return path.empty() ? name : path + "." + name;
    }
};

struct Contribution {
    Node* row;
    Node* column;
    bool constant;
    double value;
};

// The kernel side of an analog_instance; the record's reserved_word_15
// points back here. What its model reads on every evaluation (nodes,
// parameters, state, entry slots) comes from the circuit's arena, one
// instance after the other, so that evaluating them all walks memory in order;
// what the walk reads of the instance itself lies in its first three cache
// lines (the record, the entry slots, a built-in's waveform or behaviour).
struct alignas(64) Instance {
    explicit Instance(std::pmr::memory_resource* arena)
        : variable_slots(arena),
          nodes(arena),
          params(arena),
          state_accepted(arena),
          state_trial(arena),
          rows(arena),
          declared(arena) {}
    analog_instance record{};
    std::pmr::vector<int> variable_slots;      // matrix positions of the variable entries
    const SourceWaveform* waveform = nullptr;  // V, I, Q with a waveform
    Behaviour* behaviour = nullptr;            // a behavioural element's expression and bindings
    Context* context = nullptr;
    std::pmr::vector<vhdl_node> nodes;
    std::pmr::vector<uint64_t> params;  // 8-byte aligned blocks
    std::pmr::vector<uint64_t> state_accepted;
    std::pmr::vector<uint64_t> state_trial;
    std::pmr::vector<vhdl_node> rows;
    std::pmr::vector<Contribution> declared;  // in declaration order
    size_t n_variable = 0;
    bool builtin = false;
    bool entries_overrun = false;  // wrote more Jacobian entries than declared (reported)
    int watched = -1;              // its terminal currents are kept for a power meter
    char builtin_letter = 0;       // 'R', 'V', 'I', 'Q', 'B' (B, E, G, F, H) for built-ins
    std::string element;           // the netlist element or instance path it belongs to
    static Instance* of(const analog_instance* record) {
        return reinterpret_cast<Instance*>(record->reserved_word_15);
    }
};

struct Driver;
struct Process;

struct Signal {
    signal_record record{};  // first: the handle is the record
    std::string name;
    int kind = signal_kind_discrete;
    std::vector<Driver*> drivers;
    std::vector<Process*> sensitive;
    bool event = false;   // changed in the current delta cycle
    bool probed = false;  // written to the waveform files
    uint64_t last_written = 0;
    static Signal* of(const signal_record* record) {
        return reinterpret_cast<Signal*>(record->kernel_word_0);
    }
};

// A driver's projected waveform: the transactions not yet applied, in time
// order. Applied ones are passed over by an index rather than erased from
// the front one delta cycle at a time, which moved every later transaction
// each time: a stimulus of n events took time n squared.
class ProjectedWaveform {
public:
    using const_iterator = std::vector<transaction>::const_iterator;
    bool empty() const { return head_ == items_.size(); }
    size_t size() const { return items_.size() - head_; }
    const transaction& front() const { return items_[head_]; }
    const transaction& back() const { return items_.back(); }
    const transaction& operator[](size_t k) const { return items_[head_ + k]; }
    const_iterator begin() const { return items_.begin() + long(head_); }
    const_iterator end() const { return items_.end(); }
    void reserve(size_t n) { items_.reserve(n); }
    void push_back(const transaction& t) { items_.push_back(t); }
    void pop_back() { items_.pop_back(); }
    // Drops the pending transactions [first, last), counted from front().
    void erase(size_t first, size_t last) {
        items_.erase(begin() + long(first), begin() + long(last));
    }
    // Applies every transaction due at `now`: `value` takes the last one's.
    void take_due(dig_time now, uint64_t& value) {
        while (head_ < items_.size() && items_[head_].time <= now) value = items_[head_++].value;
        if (head_ == items_.size()) {
            items_.clear();  // keeps the capacity: a step does not allocate
            head_ = 0;
        } else if (head_ >= 64 && head_ * 2 >= items_.size()) {
            // A driver that always has one pending keeps no more than twice that.
            items_.erase(items_.begin(), items_.begin() + long(head_));
            head_ = 0;
        }
    }

private:
    std::vector<transaction> items_;
    size_t head_ = 0;  // the first not applied
};

struct Driver {
    Signal* signal = nullptr;
    uint64_t value = 0;          // the driving value now
    ProjectedWaveform waveform;  // projected, in time order
    std::string owner;           // the instance or S element it belongs to
};

struct Process {
    process_instance record{};
    std::vector<signal_record*> inputs;
    std::vector<vhdl_driver> drivers;
    std::vector<uint64_t> consts;
    std::vector<uint64_t> state;
    Context* context = nullptr;
    std::string name;
    size_t rank = 0;                // creation order: the order of resumption
    bool scheduled = false;         // resumes in the coming delta cycle
    bool waits_for_sample = false;  // asked for the analog solution too early
};

// Owner of every object; addresses stay fixed for the run.
struct SC_ENGINE_API Circuit {
    // Where the instances' vectors live; released with the circuit, after them.
    std::pmr::monotonic_buffer_resource arena{1 << 16};
    Node ground = [] {
        Node n;
        n.kind = NodeKind::Ground;
        n.name() = "0";
        n.unit_symbol() = "V";
        n.driven = n.top_level = true;
        return n;
    }();
    bool ground_named = false;  // some netlist element connects to 0 or gnd
    StableStore<Node> nodes;
    StableStore<Context> contexts;
    StableStore<Instance> instances;
    StableStore<Signal> signals;
    StableStore<Driver> drivers;
    StableStore<Process> processes;
    StableStore<SourceWaveform> waveforms;
    StableStore<Behaviour> behaviours;
    Signal* domain = nullptr;

    // By exact name, each through a hash of the names. The objects are only
    // ever appended and named when made, so each lookup first takes in the
    // ones made since the last; the first of a name wins, as a scan from the
    // front would find it.
    Node* find_node(const std::string& name);
    Signal* find_signal(const std::string& name);
    Instance* find_instance(const std::string& element);

private:
    std::unordered_map<std::string, Node*> node_names_;  // Row nodes left out
    std::unordered_map<std::string, Signal*> signal_names_;
    std::unordered_map<std::string, Instance*> instance_names_;
    size_t nodes_named_ = 0, signals_named_ = 0, instances_named_ = 0;
};

}  // namespace sc
