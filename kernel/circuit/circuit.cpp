/*
 * Finds nodes, signals and instances by name through hash maps filled on demand: a lookup resumes
 * at its own counter, so an object is entered once, and an unknown name comes back as null.
 */
#include "circuit/circuit.h"

namespace sc {

Node* Circuit::find_node(const std::string& name) {
    if (name == "0" || name == "gnd") return &ground;
    for (; nodes_named_ < nodes.size(); ++nodes_named_) {
        Node& n = nodes[nodes_named_];
        // A row is counted as seen but gets no entry. emplace leaves an existing key alone, which
        // keeps the earlier node.
        if (n.kind != NodeKind::Row) node_names_.emplace(n.name(), &n);
    }
    const auto it = node_names_.find(name);
    return it == node_names_.end() ? nullptr : it->second;
}

Signal* Circuit::find_signal(const std::string& name) {
    for (; signals_named_ < signals.size(); ++signals_named_) {
        Signal& s = signals[signals_named_];
        signal_names_.emplace(s.name, &s);
    }
    const auto it = signal_names_.find(name);
    return it == signal_names_.end() ? nullptr : it->second;
}

Instance* Circuit::find_instance(const std::string& element) {
    for (; instances_named_ < instances.size(); ++instances_named_) {
        Instance& i = instances[instances_named_];
        instance_names_.emplace(i.element, &i);
    }
    const auto it = instance_names_.find(element);
    return it == instance_names_.end() ? nullptr : it->second;
}

}  // namespace sc
