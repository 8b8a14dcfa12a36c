#include "circuit/circuit.h"

namespace sc {

Node* Circuit::find_node(const std::string& name) {
    if (name == "0" || name == "gnd") return &ground;
    for (auto& n : nodes) {
        if (n.name == name && n.kind != NodeKind::Row) return &n;
    }
    return nullptr;
}

Signal* Circuit::find_signal(const std::string& name) {
    for (auto& s : signals) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

Instance* Circuit::find_instance(const std::string& element) {
    for (auto& i : instances) {
        if (i.element == element) return &i;
    }
    return nullptr;
}

}  // namespace sc
