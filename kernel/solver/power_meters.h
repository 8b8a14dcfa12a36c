// The power into an element or unit instance, from the currents its own
// instances send into their terminals: each instance's contribution to a
// terminal's current balance, taken around its evaluation. Only instances a
// meter needs are watched, so every other evaluation costs nothing more.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "circuit/circuit.h"

namespace sc {

class PowerMeters {
public:
    // A meter over these instances; `outer(node)` says which of their
    // terminals lie outside the element (its internal nodes carry no net
    // current and are left out). Returns the meter's number.
    template <typename Outer>
    int add(const std::vector<Instance*>& instances, Outer outer) {
        Meter meter;
        for (Instance* in : instances) {
            const size_t entry = watch(*in);
            for (size_t k = 0; k < entries_[entry].terminals.size(); ++k)
                if (outer(*entries_[entry].terminals[k])) meter.push_back({entry, k});
        }
        meters_.push_back(std::move(meter));
        return int(meters_.size() - 1);
    }

    bool empty() const { return entries_.empty(); }
    // Calls f(instance, scratch) for every watched instance; the scratch
    // vector, its own, keeps its capacity between calls.
    template <typename F>
    void each(F f) {
        for (Entry& e : entries_) f(*e.instance, e.kept_state);
    }

    // Around the evaluation of a watched instance (Instance::watched >= 0):
    // the residual at its terminal rows before and after.
    void before(const Instance& in, const std::vector<double>& f) {
        Entry& e = entries_[size_t(in.watched)];
        for (size_t k = 0; k < e.rows.size(); ++k) e.current[k] = f[size_t(e.rows[k])];
    }
    void after(const Instance& in, const std::vector<double>& f) {
        // The residual holds what flows into the node: into the instance is the opposite.
        Entry& e = entries_[size_t(in.watched)];
        for (size_t k = 0; k < e.rows.size(); ++k) e.current[k] -= f[size_t(e.rows[k])];
    }

    // Sum over the meter's terminals of voltage times the current into the
    // element, at the latest evaluation; `value` gives a node's voltage.
    template <typename Value>
    double power(int meter, Value value) const {
        double p = 0.0;
        for (const auto& [entry, k] : meters_[size_t(meter)])
            p += value(entries_[entry].terminals[k]) * entries_[entry].current[k];
        return p;
    }

private:
    struct Entry {
        Instance* instance = nullptr;
        std::vector<uint64_t> kept_state;
        std::vector<const Node*> terminals;  // each once, in the instance's order
        std::vector<int> rows;
        std::vector<double> current;  // into the instance, per terminal
    };
    using Meter = std::vector<std::pair<size_t, size_t>>;  // (entry, terminal)
    size_t watch(Instance& in);
    std::vector<Entry> entries_;
    std::vector<Meter> meters_;
};

}  // namespace sc
