#include "circuit/behavioural.h"

#include <fmt/format.h>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "crossing.h"
#include "netlist/netlist.h"
#include "simulator.h"
#include "text.h"

namespace sc {

namespace {

Behaviour& of(analog_instance* a) { return *Instance::of(a)->behaviour; }
Node* node_of(vhdl_node h) { return reinterpret_cast<Node*>(h); }

// A partial that is infinite where the value is not (sqrt at 0) would make
// the whole Newton step infinite: a steep finite slope gives its direction.
double finite(double d) {
    if (std::isfinite(d)) return d;
    return std::isnan(d) ? 0.0 : std::copysign(1e20, d);
}

// The state blocks: each corner's crossing value, then each corner's branch.
double* crossings(void* block) { return static_cast<double*>(block); }
int8_t* branches(void* block, size_t corners) {
    return reinterpret_cast<int8_t*>(static_cast<double*>(block) + corners);
}

// Each leaf's value now. A derivative is the integrator's, asked only while
// assembling (`derivatives`); a probe reads the one the last assembly saw.
void fill_leaves(Behaviour& b, const Simulator& sim, Simulator* assembling) {
    for (size_t k = 0; k < b.bindings.size(); ++k) {
        const Behaviour::Binding& bind = b.bindings[k];
        expr::Leaf& leaf = b.leaves[k];
        switch (bind.kind) {
        case Behaviour::Binding::Kind::Time: leaf.value = sim.analog_time(); break;
        case Behaviour::Binding::Kind::Unknowns:
            leaf.value =
                bind.weight * (sim.node_value(bind.a) - (bind.b ? sim.node_value(bind.b) : 0.0));
            break;
        case Behaviour::Binding::Kind::Signal: {
            const uint64_t word = bind.signal->record.value;
            if (bind.signal->kind == signal_kind_real) {
                std::memcpy(&leaf.value, &word, sizeof leaf.value);
            } else {
                leaf.value = word != 0 ? 1.0 : 0.0;
            }
            break;
        }
        case Behaviour::Binding::Kind::Source:
            leaf.value = sim.builtin_current(*bind.source);
            break;
        case Behaviour::Binding::Kind::Derivative:
            if (assembling) leaf.value = assembling->dot_value(b.storage[size_t(bind.storage)]);
            break;
        }
    }
}

// The branches the corners take: those of the last accepted point in the
// time domain; at the operating point each follows its own value.
const int8_t* held_branches(const analog_instance* a, const Behaviour& b, const Simulator& sim) {
    if (!sim.in_time_domain() || b.program->corners.empty()) return nullptr;
    return branches(a->state_accepted, b.program->corners.size());
}

void behaviour_setup(analog_instance* a, uint8_t pass) {
    Simulator* sim = Simulator::active();
    Behaviour& b = of(a);
    Instance* in = Instance::of(a);
    auto variable = [&](Node* row, Node* column) { sim->declare(pass, row, column, false, 0.0); };
    auto constant = [&](Node* row, Node* column, double v) {
        sim->declare(pass, row, column, true, v);
    };
    auto every_slot = [&](Node* row) {
        for (Node* s : b.slots) variable(row, s);
    };
    switch (b.kind) {
    case Behaviour::Kind::Current:
        every_slot(node_of(a->nodes[0]));
        every_slot(node_of(a->nodes[1]));
        break;
    case Behaviour::Kind::Voltage: {
        Node *p = node_of(a->nodes[0]), *m = node_of(a->nodes[1]), *branch = node_of(a->nodes[2]);
        constant(p, branch, -1.0);
        constant(m, branch, 1.0);
        Node* row = sim->equation_row(in);
        constant(row, p, 1.0);
        constant(row, m, -1.0);
        every_slot(row);
        break;
    }
    case Behaviour::Kind::Quantity: {
        Node* row = sim->equation_row(in);
        constant(row, node_of(a->nodes[0]), 1.0);
        every_slot(row);
        break;
    }
    case Behaviour::Kind::Signal: break;
    }
    for (size_t k = 0; k < b.storage.size(); ++k) {
        Node* row = sim->equation_row(in);
        every_slot(row);
        if (b.program->storages[k].integral) {
            variable(row, b.storage[k]);
        } else {
            constant(row, b.storage[k], 1.0);
        }
    }
}

// Residuals and, with eval_jacobian, the variable entries in the order
// behaviour_setup declared them. An entry against a derivative's slot
// scales by the integrator's leading coefficient.
void behaviour_evaluate(analog_instance* a, int32_t flags) {
    Simulator* sim = Simulator::active();
    Behaviour& b = of(a);
    fill_leaves(b, *sim, sim);
    const int8_t* held = held_branches(a, b, *sim);
    const bool jacobian = (flags & eval_jacobian) != 0;
    const double dhb = sim->dhb_value();
    const size_t n = b.slots.size();
    double* d = b.partials.data();
    auto entries = [&](double sign) {
        for (size_t s = 0; s < n; ++s)
            sim->update_entry(finite(sign * d[s] * (b.dot_slots[s] ? dhb : 1.0)));
    };
    auto run = [&](int root) {
        return jacobian ? b.evaluator.run(root, b.leaves.data(), d, nullptr, held)
                        : b.evaluator.value(root, b.leaves.data(), nullptr, held);
    };
    size_t row = 0;
    switch (b.kind) {
    case Behaviour::Kind::Current: {
        const double f = run(0);
        sim->fill_rhs(node_of(a->nodes[0]), -f);
        sim->fill_rhs(node_of(a->nodes[1]), f);
        if (jacobian) {
            entries(-1.0);
            entries(1.0);
        }
        break;
    }
    case Behaviour::Kind::Voltage: {
        const double f = run(0);
        const double branch = sim->node_value(node_of(a->nodes[2]));
        sim->fill_rhs(node_of(a->nodes[0]), -branch);
        sim->fill_rhs(node_of(a->nodes[1]), branch);
        sim->fill_rhs(node_of(a->rows[row++]), sim->node_value(node_of(a->nodes[0])) -
                                                   sim->node_value(node_of(a->nodes[1])) - f);
        if (jacobian) entries(-1.0);
        break;
    }
    case Behaviour::Kind::Quantity: {
        const double f = run(0);
        sim->fill_rhs(node_of(a->rows[row++]), sim->node_value(node_of(a->nodes[0])) - f);
        if (jacobian) entries(-1.0);
        break;
    }
    case Behaviour::Kind::Signal: break;
    }
    // ddt: q = x, its derivative read where ddt stood. idt: dq/dt = x, q
    // read where idt stood; at the operating point q holds its initial value.
    for (size_t k = 0; k < b.storage.size(); ++k) {
        const expr::Storage& st = b.program->storages[k];
        Node* q = b.storage[k];
        Node* r = node_of(a->rows[row++]);
        const double x = run(st.root);
        if (!st.integral) {
            sim->fill_rhs(r, sim->node_value(q) - x);
            if (jacobian) entries(-1.0);
        } else if (sim->in_time_domain()) {
            sim->fill_rhs(r, sim->dot_value(q) - x);
            if (jacobian) {
                entries(-1.0);
                sim->update_entry(dhb);
            }
        } else {
            sim->fill_rhs(r, sim->node_value(q) - st.initial);
            if (jacobian) {
                for (size_t s = 0; s < n; ++s) sim->update_entry(0.0);
                sim->update_entry(1.0);
            }
        }
    }
}

// The same entries at the operating point, a derivative's scaled by j omega.
void behaviour_small_signal(analog_instance* a) {
    Simulator* sim = Simulator::active();
    Behaviour& b = of(a);
    fill_leaves(b, *sim, sim);
    const double w = sim->omega();
    const size_t n = b.slots.size();
    double* d = b.partials.data();
    auto entries = [&](double sign) {
        for (size_t s = 0; s < n; ++s) {
            if (b.dot_slots[s]) {
                sim->update_entry_complex(0.0, sign * d[s] * w);
            } else {
                sim->update_entry_complex(sign * d[s], 0.0);
            }
        }
    };
    if (b.kind != Behaviour::Kind::Signal) {
        b.evaluator.run(0, b.leaves.data(), d, nullptr, nullptr);
        if (b.kind == Behaviour::Kind::Current) {
            entries(-1.0);
            entries(1.0);
        } else {
            entries(-1.0);
        }
    }
    for (size_t k = 0; k < b.storage.size(); ++k) {
        b.evaluator.run(b.program->storages[k].root, b.leaves.data(), d, nullptr, nullptr);
        entries(-1.0);
        if (b.program->storages[k].integral) sim->update_entry_complex(0.0, w);
    }
}

// Every corner's crossing value at the trial point; a step across one ends
// on it, as a unit's 'above crossing does.
int32_t behaviour_check_step(analog_instance* a, double step, double tolerance, double* new_step) {
    Simulator* sim = Simulator::active();
    Behaviour& b = of(a);
    const size_t corners = b.program->corners.size();
    if (corners == 0) return 1;
    fill_leaves(b, *sim, sim);
    const int8_t* held = held_branches(a, b, *sim);
    double* trial = crossings(a->state_trial);
    for (size_t r = 0; r < b.program->roots.size(); ++r)
        b.evaluator.value(int(r), b.leaves.data(), trial, held);
    const double* accepted = crossings(a->state_accepted);
    bool rejected = false;
    double proposal = DBL_MAX;
    for (size_t c = 0; c < corners; ++c) {
        double back = 0.0;
        if (crossing_back(accepted[c], trial[c], step, tolerance, &back) && back > tolerance) {
            rejected = true;
            if (step - back < proposal) proposal = step - back;
        }
    }
    if (!rejected) return 1;
    *new_step = std::isfinite(proposal) ? proposal : DBL_MAX;
    return 0;
}

// At an accepted point each corner takes the branch its value selects; a
// change is a discontinuity. A condition's signal follows its value.
void behaviour_update_conditions(analog_instance* a) {
    Simulator* sim = Simulator::active();
    Behaviour& b = of(a);
    const size_t corners = b.program->corners.size();
    const double* trial = crossings(a->state_trial);
    int8_t* now = branches(a->state_trial, corners);
    const int8_t* before = branches(a->state_accepted, corners);
    bool changed = false;
    for (size_t c = 0; c < corners; ++c) {
        now[c] = expr::corner_state(b.program->corners[c], trial[c]);
        changed = changed || now[c] != before[c];
    }
    if (changed) sim->condition_changed();
    if (b.kind == Behaviour::Kind::Signal) {
        fill_leaves(b, *sim, sim);
        const bool on = b.evaluator.value(0, b.leaves.data(), nullptr, now) != 0.0;
        if ((b.signal->record.value != 0) != on)
            sim->scheduler().crossing(&b.signal->record, on ? 1.0 : -1.0);
    }
}

void no_small_signal(analog_instance*) {}

}  // namespace

double Simulator::behaviour_current(const Instance& in) const {
    Behaviour& b = *in.behaviour;
    const analog_instance* a = &in.record;
    if (b.kind == Behaviour::Kind::Voltage) return node_value(node_of(a->nodes[2]));
    if (b.kind != Behaviour::Kind::Current) return 0.0;
    fill_leaves(b, *this, nullptr);
    return b.evaluator.value(0, b.leaves.data(), nullptr, held_branches(a, b, *this));
}

void Simulator::behaviour_current_complex(const Instance& in, double& re, double& im) const {
    Behaviour& b = *in.behaviour;
    const analog_instance* a = &in.record;
    re = im = 0.0;
    if (b.kind == Behaviour::Kind::Voltage) return complex_value(node_of(a->nodes[2]), re, im);
    if (b.kind != Behaviour::Kind::Current) return;
    fill_leaves(b, *this, nullptr);
    double* d = b.partials.data();
    b.evaluator.run(0, b.leaves.data(), d, nullptr, nullptr);
    for (size_t s = 0; s < b.slots.size(); ++s) {
        double xr, xi;
        complex_value(b.slots[s], xr, xi);
        if (b.dot_slots[s]) {
            re -= d[s] * omega_ * xi;
            im += d[s] * omega_ * xr;
        } else {
            re += d[s] * xr;
            im += d[s] * xi;
        }
    }
}

Behaviour* Simulator::declare_behaviour(const netlist::Element& e) {
    circuit.behaviours.emplace_back();
    Behaviour& b = circuit.behaviours.back();
    b.program = e.expression;
    b.element = e.name;
    std::vector<Node*>& outputs = b.outputs;
    if (e.kind == netlist::Element::Kind::Behavioural) {
        b.kind = e.drives_voltage ? Behaviour::Kind::Voltage : Behaviour::Kind::Current;
        Node* p = net(e.nets.at(0));
        Node* m = net(e.nets.at(1));
        outputs = {p, m};
        if (e.drives_voltage) {
            if (p == m)
                throw Error(
                    fmt::format("{}: voltage source with both ends on {}", e.name, p->name()));
            Node* branch = new_node(top_, NodeKind::Quantity, ("i(" + e.name + ")").c_str());
            branch->driven = true;
            branch->top_level = false;
            branch->unit_symbol() = "A";
            outputs.push_back(branch);
        }
    } else if (e.kind == netlist::Element::Kind::Quantity) {
        b.kind = Behaviour::Kind::Quantity;
        Node* q = quantity(e.nets.at(0));
        if (q->kind != NodeKind::Quantity || q->driven)
            throw Error(fmt::format("{}: quantity {} already has an equation", e.name, q->name()));
        q->driven = true;
        outputs = {q};
    } else {
        b.kind = Behaviour::Kind::Signal;
        b.signal = add_stimulus(e.nets.at(0), false, 0, {}, e.name);
    }
    return &b;
}

void Simulator::bind_behaviour(const netlist::Element& e, Behaviour& b) {
    using netlist::NetlistError;
    using Ref = expr::Reference;
    const expr::Program& program = *e.expression;
    auto slot_of = [&](Node* n) -> int {
        if (!n || (n->kind != NodeKind::Terminal && n->kind != NodeKind::Quantity)) return -1;
        for (size_t s = 0; s < b.slots.size(); ++s)
            if (b.slots[s] == n) return int(s);
        b.slots.push_back(n);
        b.dot_slots.push_back(0);
        return int(b.slots.size() - 1);
    };
    for (size_t k = 0; k < program.storages.size(); ++k) {
        const bool integral = program.storages[k].integral;
        Node* q = new_node(top_, NodeKind::Quantity,
                           fmt::format("{}.{}{}", e.name, integral ? "idt" : "ddt", k + 1).c_str());
        q->driven = true;
        q->top_level = false;
        // Its own truncation error is controlled, not the element's terminals:
        // a derivative read through them would make the step follow the
        // derivative's error instead of the integrated quantity's.
        q->differentiated = true;
        q->value = integral ? program.storages[k].initial : 0.0;
        b.storage.push_back(q);
    }
    auto refuse = [&](const Ref& r, const std::string& why) {
        return NetlistError(r.loc, fmt::format("{}: {}", e.name, why));
    };
    auto terminal = [&](const Ref& r, const std::string& name) -> Node* {
        Node* n = circuit.find_node(name);
        if (!n) throw refuse(r, fmt::format("v({}): no net {} in the circuit", name, name));
        if (n->kind != NodeKind::Terminal && n->kind != NodeKind::Ground)
            throw refuse(
                r, fmt::format("v({}): {} is a quantity, read it as q({})", name, name, name));
        return n;
    };
    for (const Ref& r : program.references) {
        Behaviour::Binding bind;
        expr::Leaf leaf;
        auto unknowns = [&](Node* p, Node* m, double weight) {
            bind.kind = Behaviour::Binding::Kind::Unknowns;
            bind.a = p;
            bind.b = m;
            bind.weight = weight;
            leaf.slot[0] = slot_of(p);
            leaf.weight[0] = weight;
            leaf.slot[1] = slot_of(m);
            leaf.weight[1] = -weight;
        };
        switch (r.kind) {
        case Ref::Kind::Time: bind.kind = Behaviour::Binding::Kind::Time; break;
        case Ref::Kind::Voltage:
            unknowns(terminal(r, r.name), r.minus.empty() ? nullptr : terminal(r, r.minus), 1.0);
            break;
        case Ref::Kind::Quantity:
        case Ref::Kind::Name: {
            Node* n = circuit.find_node(r.name);
            if (n && (r.kind == Ref::Kind::Name || n->kind != NodeKind::Terminal)) {
                unknowns(n, nullptr, 1.0);
                break;
            }
            if (n) throw refuse(r, fmt::format("{} is a net, read it as v({})", r.name, r.name));
            if (r.kind == Ref::Kind::Name) {
                if (Signal* s = circuit.find_signal(r.name)) {
                    bind.kind = Behaviour::Binding::Kind::Signal;
                    bind.signal = s;
                    break;
                }
                throw refuse(r, fmt::format("no parameter, net, quantity or signal named '{}'",
                                            text::clip(r.name)));
            }
            throw refuse(r, fmt::format("q({}): no quantity {} in the circuit", r.name, r.name));
        }
        case Ref::Kind::Signal: {
            Signal* s = circuit.find_signal(r.name);
            if (!s)
                throw refuse(r, fmt::format("s({}): no signal {} in the circuit", r.name, r.name));
            bind.kind = Behaviour::Binding::Kind::Signal;
            bind.signal = s;
            break;
        }
        case Ref::Kind::Current: {
            const Instance* source = nullptr;
            for (const Instance& in : circuit.instances)
                if (in.builtin && text::same_word(in.element, r.name)) source = &in;
            auto node = [&](int k) { return reinterpret_cast<Node*>(source->record.nodes[k]); };
            if (source && source->builtin_letter == 'V') {
                unknowns(node(2), nullptr, 1.0);
            } else if (source && source->builtin_letter == 'R') {
                unknowns(node(0), node(1), static_cast<const double*>(source->record.params)[0]);
            } else if (source && source->builtin_letter == 'I') {
                bind.kind = Behaviour::Binding::Kind::Source;
                bind.source = source;
            } else if (Node* branch = behavioural_branch(r.name)) {
                unknowns(branch, nullptr, 1.0);
            } else if (Node* q = circuit.find_node(r.name); q && q->kind == NodeKind::Quantity) {
                unknowns(q, nullptr, 1.0);  // a current quantity, such as an ammeter's output
            } else if (Node* own = circuit.find_node(r.name + ".i");
                       own && own->kind == NodeKind::Quantity) {
                unknowns(own, nullptr, 1.0);  // a unit instance's own current: C, L, D lines
            } else {
                throw refuse(r, fmt::format("i({}): {} is no R, V, I, B V=, E or H element, no "
                                            "current quantity and no unit with a current {}.i "
                                            "(read another element's current through a 0 V "
                                            "source in series with it)",
                                            r.name, r.name, r.name));
            }
            break;
        }
        case Ref::Kind::Derivative: {
            bind.kind = Behaviour::Binding::Kind::Derivative;
            bind.storage = r.storage;
            leaf.slot[0] = slot_of(b.storage[size_t(r.storage)]);
            leaf.weight[0] = 1.0;
            b.dot_slots[size_t(leaf.slot[0])] = 1;
            break;
        }
        case Ref::Kind::Integral: unknowns(b.storage[size_t(r.storage)], nullptr, 1.0); break;
        }
        b.bindings.push_back(bind);
        b.leaves.push_back(leaf);
    }
    for (Node* q : b.storage) slot_of(q);  // each stored quantity's own row reads it

    behaviour_instance(e, b, b.outputs);
}

Node* Simulator::behavioural_branch(const std::string& element) {
    for (Behaviour& b : circuit.behaviours)
        if (b.kind == Behaviour::Kind::Voltage && text::same_word(b.element, element))
            return b.outputs.at(2);
    return nullptr;
}

void Simulator::behaviour_instance(const netlist::Element& e, Behaviour& b,
                                   const std::vector<Node*>& outputs) {
    circuit.contexts.emplace_back();
    Context* ctx = &circuit.contexts.back();
    ctx->parent = top_;
    ctx->path = e.name;
    const size_t corners = b.program->corners.size();
    const int state_bytes = int(corners * (sizeof(double) + 1));
    Instance* in = new_instance(ctx, int(outputs.size() + b.slots.size()), 8, state_bytes, nullptr);
    in->builtin = true;
    in->builtin_letter =
        b.kind == Behaviour::Kind::Current || b.kind == Behaviour::Kind::Voltage ? 'B' : 'Q';
    in->behaviour = &b;
    for (size_t k = 0; k < outputs.size(); ++k)
        in->nodes[k] = reinterpret_cast<vhdl_node>(outputs[k]);
    for (size_t k = 0; k < b.slots.size(); ++k)
        in->nodes[outputs.size() + k] = reinterpret_cast<vhdl_node>(b.slots[k]);
    in->record.setup_jacobian = behaviour_setup;
    in->record.evaluate = behaviour_evaluate;
    in->record.evaluate_small_signal = b.kind == Behaviour::Kind::Signal && b.storage.empty()
                                           ? no_small_signal
                                           : behaviour_small_signal;
    in->record.check_step = behaviour_check_step;
    in->record.update_conditions = behaviour_update_conditions;
    b.instance = in;
    b.evaluator = expr::Evaluator(*b.program, int(b.slots.size()));
    b.partials.assign(b.slots.size(), 0.0);
    ctx->where = fmt::format("{}:{}:{}", e.loc.file, e.loc.line, e.loc.column);
}

}  // namespace sc
