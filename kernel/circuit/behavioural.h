// Behavioural elements: B, E, G, F and H sources, Q {expr} quantities and
// S BOOL {condition} signals. Each is a built-in analog instance whose value
// is a compiled expression; its Jacobian entries are the expression's own
// partial derivatives, its corners are located as crossings, and ddt/idt
// become stored quantities that the integrator and its error control see.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "expr/program.h"

namespace sc {

struct Node;
struct Signal;
struct Instance;

struct Behaviour {
    enum class Kind { Current, Voltage, Quantity, Signal };
    Kind kind = Kind::Current;
    std::shared_ptr<const expr::Program> program;
    expr::Evaluator evaluator;

    // How each reference of the program finds its leaf's value.
    struct Binding {
        enum class Kind { Time, Unknowns, Signal, Source, Derivative } kind = Kind::Time;
        const Node* a = nullptr;  // Unknowns: value = weight * (a - b)
        const Node* b = nullptr;
        double weight = 1.0;
        const Signal* signal = nullptr;
        const Instance* source = nullptr;  // an I source's current
        int storage = -1;                  // Derivative: the storage whose derivative is read
    };
    std::vector<Binding> bindings;
    std::vector<expr::Leaf> leaves;
    std::vector<Node*> slots;     // the unknowns the partials are taken against
    std::vector<char> dot_slots;  // 1: the slot is read as a derivative (entries scale by dhb)
    std::vector<Node*> storage;   // one stored quantity per ddt/idt
    std::vector<double> partials;
    std::string element;         // the netlist element, for i(element)
    std::vector<Node*> outputs;  // n+, n- (and the branch current) or the quantity
    Signal* signal = nullptr;    // Kind::Signal: the signal the condition drives
    Instance* instance = nullptr;
    int rows = 0;  // equation rows: the main one (Voltage, Quantity), then one per storage
};

}  // namespace sc
