// The built-in elements R, V, I and Q. They are analog instances with the
// kernel's own callbacks and use the same operations the models use, so
// there is one evaluation path for everything.
#include <fmt/format.h>
#include <cmath>
#include <cstring>

#include "simulator.h"

namespace sc {

namespace {

double param(const analog_instance* a, int k) { return static_cast<const double*>(a->params)[k]; }
// A source's value now: its waveform at the analog time, or its DC value.
double source(const analog_instance* a) {
    const Simulator* sim = Simulator::active();
    const SourceWaveform* w = Instance::of(a)->waveform;
    return (w ? w->value(sim->analog_time()) : param(a, 0)) * sim->source_factor();
}
double node(const analog_instance* a, int k) { return vhdl_get_analog_node_value(a->nodes[k]); }

// R: nodes p, m; params conductance.
void resistor_setup(analog_instance* a, uint8_t pass) {
    const double g = param(a, 0);
    vhdl_node p = a->nodes[0], m = a->nodes[1];
    vhdl_setup_jacobian_contribution(pass, p, p, 1, -g);
    vhdl_setup_jacobian_contribution(pass, p, m, 1, g);
    vhdl_setup_jacobian_contribution(pass, m, p, 1, g);
    vhdl_setup_jacobian_contribution(pass, m, m, 1, -g);
}
void resistor_evaluate(analog_instance* a, int32_t flags) {
    if (!(flags & eval_residual)) return;
    const double i = param(a, 0) * (node(a, 0) - node(a, 1));
    vhdl_fill_rhs_entry(a->nodes[0], -i);
    vhdl_fill_rhs_entry(a->nodes[1], i);
}

// V: nodes p, m, branch current; params volts. p - m == v.
void vsource_setup(analog_instance* a, uint8_t pass) {
    vhdl_node p = a->nodes[0], m = a->nodes[1], i = a->nodes[2];
    vhdl_setup_jacobian_contribution(pass, p, i, 1, -1.0);
    vhdl_setup_jacobian_contribution(pass, m, i, 1, 1.0);
    vhdl_node row = get_equation_node(a);
    vhdl_setup_jacobian_contribution(pass, row, p, 1, 1.0);
    vhdl_setup_jacobian_contribution(pass, row, m, 1, -1.0);
}
void vsource_evaluate(analog_instance* a, int32_t flags) {
    if (!(flags & eval_residual)) return;
    const double i = node(a, 2);
    vhdl_fill_rhs_entry(a->nodes[0], -i);
    vhdl_fill_rhs_entry(a->nodes[1], i);
    vhdl_fill_rhs_entry(a->rows[0], node(a, 0) - node(a, 1) - source(a));
}

// I: nodes p, m; the current flows from p through the source to m.
void isource_setup(analog_instance*, uint8_t) {}
void isource_evaluate(analog_instance* a, int32_t flags) {
    if (!(flags & eval_residual)) return;
    const double i = source(a);
    vhdl_fill_rhs_entry(a->nodes[0], -i);
    vhdl_fill_rhs_entry(a->nodes[1], i);
}

// Q: one free quantity equal to a value.
void qsource_setup(analog_instance* a, uint8_t pass) {
    vhdl_node row = get_equation_node(a);
    vhdl_setup_jacobian_contribution(pass, row, a->nodes[0], 1, 1.0);
}
void qsource_evaluate(analog_instance* a, int32_t flags) {
    if (!(flags & eval_residual)) return;
    const SourceWaveform* w = Instance::of(a)->waveform;
    const double value = w ? w->value(Simulator::active()->analog_time()) : param(a, 0);
    vhdl_fill_rhs_entry(a->rows[0], node(a, 0) - value);
}

void no_small_signal(analog_instance*) {}

}  // namespace

struct Builtins {
    static Instance* make(Simulator& sim, const std::string& name, std::vector<Node*> nodes,
                          double value, setup_jacobian_fn setup, evaluate_fn evaluate,
                          char letter) {
        sim.circuit.contexts.emplace_back();
        Context* ctx = &sim.circuit.contexts.back();
        ctx->parent = sim.top_;
        ctx->path = name;
        Instance* in = sim.new_instance(ctx, int(nodes.size()), 8, 0, nullptr);
        in->builtin = true;
        in->builtin_letter = letter;
        for (size_t k = 0; k < nodes.size(); ++k)
            in->nodes[k] = reinterpret_cast<vhdl_node>(nodes[k]);
        std::memcpy(in->params.data(), &value, sizeof value);
        in->record.setup_jacobian = setup;
        in->record.evaluate = evaluate;
        in->record.evaluate_small_signal = no_small_signal;
        return in;
    }
};

void Simulator::add_resistor(const std::string& name, Node* p, Node* m, double ohms) {
    if (!(ohms != 0.0) || !std::isfinite(ohms))
        throw Error(fmt::format("{}: resistance must be non-zero and finite", name));
    Builtins::make(*this, name, {p, m}, 1.0 / ohms, resistor_setup, resistor_evaluate, 'R');
}

const SourceWaveform* Simulator::keep_waveform(const SourceWaveform& w) {
    circuit.waveforms.push_back(w);
    return &circuit.waveforms.back();
}

void Simulator::add_voltage_source(const std::string& name, Node* p, Node* m, double volts,
                                   const SourceWaveform* waveform) {
    Node* branch = new_node(top_, NodeKind::Quantity, ("i(" + name + ")").c_str());
    branch->driven = true;
    branch->top_level = false;
    branch->unit_symbol() = "A";
    Builtins::make(*this, name, {p, m, branch}, volts, vsource_setup, vsource_evaluate, 'V')
        ->waveform = waveform;
}

void Simulator::add_current_source(const std::string& name, Node* p, Node* m, double amperes,
                                   const SourceWaveform* waveform) {
    Builtins::make(*this, name, {p, m}, amperes, isource_setup, isource_evaluate, 'I')->waveform =
        waveform;
}

void Simulator::add_quantity_source(const std::string& name, Node* q, double value,
                                    const SourceWaveform* waveform) {
    if (q->kind == NodeKind::Quantity && q->driven) {
        throw Error(fmt::format("{}: quantity {} already has an equation", name, q->name()));
    }
    q->driven = true;
    Builtins::make(*this, name, {q}, value, qsource_setup, qsource_evaluate, 'Q')->waveform =
        waveform;
}

double Simulator::builtin_current(const Instance& in) const {
    const auto* a = &in.record;
    switch (in.builtin_letter) {
    case 'R':
        return param(a, 0) * (node_value(reinterpret_cast<Node*>(a->nodes[0])) -
                              node_value(reinterpret_cast<Node*>(a->nodes[1])));
    case 'V': return node_value(reinterpret_cast<Node*>(a->nodes[2]));
    case 'I': return in.waveform ? in.waveform->value(time_) : param(a, 0);
    case 'B': return behaviour_current(in);
    default: return 0.0;
    }
}

}  // namespace sc
