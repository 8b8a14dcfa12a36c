#include "simulator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <new>
#include <numeric>
#include <utility>

#include "netlist/netlist.h"

namespace sc {

namespace {

size_t words(int bytes) { return size_t(std::max(bytes, 1) + 7) / 8; }
}  // namespace


Simulator::Activation::Activation(Simulator& sim) : previous_(active_) { active_ = &sim; }
Simulator::Activation::~Activation() { active_ = previous_; }

Simulator::Simulator() : Simulator(std::make_shared<LibraryRegistry>()) {}

Simulator::Simulator(std::shared_ptr<LibraryRegistry> registry)
    : shared_libraries_(registry ? std::move(registry) : std::make_shared<LibraryRegistry>()),
      libraries(*shared_libraries_) {
    circuit.contexts.emplace_back();
    top_ = &circuit.contexts.back();
    circuit.domain = new_signal(top_, signal_kind_discrete, "domain");
    circuit.domain->record.initialized = 1;
}

Simulator::~Simulator() = default;

// ---- objects ------------------------------------------------------------------

Node* Simulator::new_node(Context* ctx, NodeKind kind, const char* name) {
    circuit.nodes.emplace_back();
    Node& n = circuit.nodes.back();
    n.kind = kind;
    const std::string local = name && *name ? std::string(name) : fmt::format("_n{}", ++ctx->anonymous);
    n.name = ctx->child(local);
    // Nets of a flattened subcircuit ("X1.mid") are not top-level.
    n.top_level = ctx == top_ && local.find('.') == std::string::npos;
    // Nodes a model makes for itself are defined by its own equations.
    n.driven = ctx != top_;
    return &n;
}

Node* Simulator::net(const std::string& name) {
    if (name == "0" || name == "gnd") return &circuit.ground;
    if (Node* n = circuit.find_node(name)) {
        if (n->kind != NodeKind::Terminal) {
            throw Error(fmt::format("'{}' is a quantity, not an electrical net", name));
        }
        return n;
    }
    if (circuit.find_signal(name)) throw Error(fmt::format("'{}' is a signal, not an electrical net", name));
    Node* n = new_node(top_, NodeKind::Terminal, name.c_str());
    n->unit_symbol = "V";
    return n;
}

Node* Simulator::quantity(const std::string& name) {
    if (name == "0" || name == "gnd") throw Error(fmt::format("'{}' is ground, not a quantity", name));
    if (Node* n = circuit.find_node(name)) {
        if (n->kind != NodeKind::Quantity && n->kind != NodeKind::Constant) {
            throw Error(fmt::format("'{}' is an electrical net, not a quantity", name));
        }
        return n;
    }
    if (circuit.find_signal(name)) throw Error(fmt::format("'{}' is a signal, not a quantity", name));
    return new_node(top_, NodeKind::Quantity, name.c_str());
}

Instance* Simulator::new_instance(Context* ctx, int n_nodes, int param_bytes, int state_bytes,
                                  const branch_descriptor*) {
    circuit.instances.emplace_back();
    Instance& in = circuit.instances.back();
    in.context = ctx;
    in.element = ctx->path;
    in.nodes.assign(size_t(std::max(n_nodes, 0)), nullptr);
    in.params.assign(words(param_bytes), 0);
    in.state_accepted.assign(words(state_bytes), 0);
    in.state_trial.assign(words(state_bytes), 0);
    in.record.nodes = in.nodes.data();
    in.record.params = in.params.data();
    in.record.state_accepted = in.state_accepted.data();
    in.record.state_trial = in.state_trial.data();
    in.record.reserved_word_15 = reinterpret_cast<uint64_t>(&in);
    return &in;
}

Signal* Simulator::new_signal(Context* ctx, int kind, const char* name) {
    circuit.signals.emplace_back();
    Signal& s = circuit.signals.back();
    s.kind = kind;
    const std::string local = name && *name ? std::string(name) : fmt::format("_s{}", ++ctx->anonymous);
    s.name = ctx->child(local);
    s.record.kernel_word_0 = reinterpret_cast<uint64_t>(&s);
    return &s;
}

Process* Simulator::new_process(int n_inputs, int n_drivers, int const_size, int state_size) {
    circuit.processes.emplace_back();
    Process& p = circuit.processes.back();
    p.context = elaborating_ ? elaborating_ : top_;
    p.name = p.context->child(fmt::format("_p{}", ++p.context->anonymous));
    p.inputs.assign(size_t(std::max(n_inputs, 0)), nullptr);
    p.drivers.assign(size_t(std::max(n_drivers, 0)), nullptr);
    p.consts.assign(words(const_size), 0);
    p.state.assign(words(state_size), 0);
    p.record.inputs = p.inputs.data();
    p.record.drivers = p.drivers.data();
    p.record.consts = p.consts.data();
    p.record.state = p.state.data();
    process_index_[&p.record] = &p;
    p.rank = circuit.processes.size() - 1;
    return &p;
}

Signal* Simulator::add_stimulus(const std::string& name, bool real, uint64_t initial,
                                const std::vector<std::pair<double, uint64_t>>& events, const std::string& owner) {
    const std::string element = owner.empty() ? "the stimulus of " + name : owner;
    if (circuit.find_node(name)) throw Error(fmt::format("'{}' is a net or quantity, not a signal", name));
    Signal* s = circuit.find_signal(name);
    if (!s) s = new_signal(top_, real ? signal_kind_real : signal_kind_discrete, name.c_str());
    if (!s->drivers.empty()) {
        throw Error(fmt::format("{}: signal {} is already driven by {} (a signal has one driver: give {} a "
                                "signal of its own)", element, name, s->drivers.front()->owner, element));
    }
    s->record.value = s->record.value_copy = initial;
    s->record.initialized = 1;
    circuit.drivers.emplace_back();
    Driver* d = &circuit.drivers.back();
    d->signal = s;
    d->value = initial;
    d->owner = element;
    for (const auto& ev : events) d->waveform.push_back({vhdl_double_to_dig_time(ev.first), ev.second});
    s->drivers.push_back(d);
    s->record.driver = reinterpret_cast<vhdl_driver>(d);
    return s;
}

Driver* Simulator::add_driver(Signal* s) {
    const Context* ctx = elaborating_ ? elaborating_ : top_;
    const std::string owner = ctx->path.empty() ? std::string("the top level") : ctx->path;
    // One instance may hold several drivers of a signal (its processes'
    // bookkeeping); two instances would need a resolution the signals lack.
    for (const Driver* other : s->drivers) {
        if (other->owner != owner && driver_conflict_.empty()) {
            const std::string unit = ctx->unit.empty() ? std::string()
                                                       : fmt::format(" ({}.{})", ctx->design_library, ctx->unit);
            driver_conflict_ = fmt::format("{}{}: signal {} is already driven by {} (a signal has one driver: "
                                           "give {} a signal of its own)",
                                           owner, unit, s->name, other->owner, owner);
        }
    }
    circuit.drivers.emplace_back();
    Driver* d = &circuit.drivers.back();
    d->signal = s;
    d->value = s->record.value;
    d->owner = owner;
    s->drivers.push_back(d);
    s->record.driver = reinterpret_cast<vhdl_driver>(d);
    return d;
}

Process* Simulator::process_of(process_instance* record) {
    auto it = process_index_.find(record);
    return it == process_index_.end() ? nullptr : it->second;
}

std::string Simulator::handle_name(const void* handle) const {
    if (!handle) return "null";
    if (handle == &circuit.ground) return "0";
    for (const auto& n : circuit.nodes) {
        if (&n == handle) return n.name;
    }
    for (const auto& s : circuit.signals) {
        if (&s.record == handle) return s.name;
    }
    return fmt::format("{}", handle);
}

// ---- derivative-list pools ---------------------------------------------------------

namespace {
constexpr size_t pool_block = 256;
}

void Simulator::grow_derivd() {
    derivd_blocks_.emplace_back(new derivd_node[pool_block]);
    derivd_node* block = derivd_blocks_.back().get();
    for (size_t k = 0; k < pool_block; ++k) block[k].next = k + 1 < pool_block ? &block[k + 1] : derivd_free_;
    derivd_free_ = block;
}

void Simulator::grow_derivc() {
    derivc_blocks_.emplace_back(new derivc_node[pool_block]);
    derivc_node* block = derivc_blocks_.back().get();
    for (size_t k = 0; k < pool_block; ++k) block[k].next = k + 1 < pool_block ? &block[k + 1] : derivc_free_;
    derivc_free_ = block;
}

void Simulator::free_derivd(derivd_node* list) {
    if (!list) return;
    derivd_node* last = list;
    while (last->next) last = last->next;
    last->next = derivd_free_;
    derivd_free_ = list;
}

void Simulator::free_derivc(derivc_node* list) {
    if (!list) return;
    derivc_node* last = list;
    while (last->next) last = last->next;
    last->next = derivc_free_;
    derivc_free_ = list;
}

// ---- elaboration ---------------------------------------------------------------

int Simulator::elaborate_unit(Context* ctx, ModelLibrary& lib, const std::string& architecture,
                              void* const* handles, int port_count, const int* kinds,
                              int generic_count, const char* const* names, const int* sizes,
                              const void* values, std::string& reason) {
    ctx->unit = lib.interface().unit;
    ctx->library = &lib;
    ctx->architecture = architecture;
    Activation on(*this);
    Context* outer = elaborating_;
    elaborating_ = ctx;
    const size_t reports_before = diagnostics.all().size();
    const size_t failures_before = child_failures_.size();
    const char* const* port_names = nullptr;
    int32_t result = 0;
    try {
        result = lib.elaborate()(reinterpret_cast<kernel_context*>(ctx), architecture.c_str(),
                                 handles, port_count, kinds, &port_names, generic_count, names,
                                 sizes, values);
    } catch (const std::bad_alloc&) {
        reason = "out of memory";
        result = 0;
    }
    elaborating_ = outer;
    if (result) return result;

    // Say what is known: the kinds, the model's own reports, a failed child.
    const UnitInterface& iface = lib.interface();
    if (reason.empty() && port_count != int(iface.ports.size())) {
        reason = fmt::format("{} ports given, the unit has {}", port_count, iface.ports.size());
    }
    for (int i = 0; reason.empty() && i < port_count && i < int(iface.ports.size()); ++i) {
        if (kinds && kinds[i] != iface.ports[size_t(i)].kind_code) {
            reason = fmt::format("port {} given kind {}, the unit declares kind {}",
                                 iface.ports[size_t(i)].name, kinds[i], iface.ports[size_t(i)].kind_code);
        }
    }
    for (size_t i = reports_before; reason.empty() && i < diagnostics.all().size(); ++i) {
        if (int(diagnostics.all()[i].severity) >= int(Severity::Error)) reason = diagnostics.all()[i].message;
    }
    if (reason.empty() && child_failures_.size() > failures_before) reason = child_failures_[failures_before];
    if (reason.empty()) reason = "the model refused without a reason";
    return 0;
}

int Simulator::add_child(const char* unit_path, const char* architecture, const char* label,
                         Context* parent, void* const* port_handles, int port_count,
                         const int* port_kinds, int generic_count, const char* const* generic_names,
                         const int* generic_sizes, const void* generic_values) {
    if (!parent) parent = elaborating_ ? elaborating_ : top_;
    const std::string path = unit_path ? unit_path : "";
    circuit.contexts.emplace_back();
    Context* ctx = &circuit.contexts.back();
    ctx->parent = parent;
    ctx->path = parent->child(label && *label ? label : fmt::format("_c{}", ++parent->anonymous));
    ctx->where = parent->where;
    std::string reason;
    int result = 0;
    try {
        if (!refuse_child_label.empty() && label && refuse_child_label == label) {
            throw Error("refused by the test hook");
        }
        ModelLibrary& lib = libraries.find_path(path);
        ctx->design_library = path.substr(0, path.find('.'));
        result = elaborate_unit(ctx, lib, architecture ? architecture : "", port_handles,
                                port_count, port_kinds, generic_count, generic_names,
                                generic_sizes, generic_values, reason);
    } catch (const Error& e) {
        reason = e.what();
    }
    if (!result) {
        child_failures_.push_back(fmt::format("child {} ({}) failed: {}", ctx->path, path, reason));
    }
    return result ? 1 : 0;
}

void Simulator::add_instance(const std::string& label, const std::string& unit_path,
                             const std::string& architecture,
                             const std::vector<std::string>& actuals,
                             const std::vector<GenericSetting>& generics) {
    ModelLibrary& lib = libraries.find_path(unit_path);
    const UnitInterface& iface = lib.interface();
    if (actuals.size() != iface.ports.size()) {
        throw Error(fmt::format("{}: {} has {} ports, {} given", label, unit_path,
                                iface.ports.size(), actuals.size()));
    }
    std::vector<void*> handles;
    std::vector<int> kinds;
    for (size_t i = 0; i < actuals.size(); ++i) {
        const PortInfo& p = iface.ports[i];
        kinds.push_back(p.kind_code);
        if (p.port_class == PortClass::Terminal) {
            handles.push_back(net(actuals[i]));
        } else if (p.port_class == PortClass::Quantity) {
            Node* q = quantity(actuals[i]);
            if (p.kind_code == port_quantity_out) q->driven = true;
            if (q->unit_symbol.empty()) q->unit_symbol = p.unit_symbol;
            handles.push_back(q);
        } else {
            Signal* s = circuit.find_signal(actuals[i]);
            if (!s) s = new_signal(top_, p.value_type == ValueType::Real ? signal_kind_real : signal_kind_discrete,
                                   actuals[i].c_str());
            handles.push_back(&s->record);
        }
    }
    std::vector<const char*> names;
    std::vector<int> sizes;
    std::vector<unsigned char> bytes;
    for (const auto& g : generics) {
        const GenericInfo* info = iface.generic(g.name);
        if (!info) throw Error(fmt::format("{}: {} has no generic '{}'", label, unit_path, g.name));
        names.push_back(info->name.c_str());
        double number = std::strtod(g.value.c_str(), nullptr);
        uint64_t word = 0;
        if (info->value_type == ValueType::Real) {
            std::memcpy(&word, &number, 8);
        } else if (info->value_type == ValueType::Boolean) {
            word = (g.value == "true" || g.value == "1") ? 1 : 0;
        } else {
            word = uint64_t(int64_t(number));
        }
        sizes.push_back(8);
        const auto* w = reinterpret_cast<const unsigned char*>(&word);
        bytes.insert(bytes.end(), w, w + 8);
    }
    const int n_generics = int(names.size());
    names.push_back(nullptr);
    sizes.push_back(-1);
    circuit.contexts.emplace_back();
    Context* ctx = &circuit.contexts.back();
    ctx->parent = top_;
    ctx->path = label;
    ctx->design_library = unit_path.substr(0, unit_path.find('.'));
    std::string reason;
    const int result = elaborate_unit(ctx, lib, architecture, handles.data(), int(handles.size()),
                                      kinds.data(), n_generics, n_generics ? names.data() : nullptr,
                                      n_generics ? sizes.data() : nullptr,
                                      n_generics ? bytes.data() : nullptr, reason);
    if (!result) {
        throw Error(fmt::format("{}: {} refused to elaborate: {}", label, unit_path, reason));
    }
    if (!driver_conflict_.empty()) throw Error(driver_conflict_);
}

void Simulator::model_report(const char* message, const char* unit, const char* path, int line,
                             int severity, int statement) {
    Diagnostic d;
    d.severity = Severity(std::clamp(severity, 0, 3));
    d.message = message ? message : "";
    d.unit = unit ? unit : "";
    d.model_path = path ? path : "";
    d.line = line;
    d.statement = statement != 0;
    if (elaborating_) {
        d.instance_path = elaborating_->path;
    } else if (cursor_instance_) {
        d.instance_path = cursor_instance_->context ? cursor_instance_->context->path : "";
    } else if (resuming_ && resuming_->context) {
        d.instance_path = resuming_->context->path;
    }
    if (finalized_) {
        d.time = time_;
        d.has_time = true;
    }
    // A failure ends the run at the next accepted point, unless asked to go
    // on; the first one is kept to say why the run ended.
    if (d.severity == Severity::Failure && finalized_ && !options.continue_after_failure) {
        if (!has_stopping_failure_) {
            stopping_failure_ = d;
            has_stopping_failure_ = true;
        }
        request_stop();
    }
    diagnostics.report(std::move(d));
}

// ---- set-up ----------------------------------------------------------------------

Node* Simulator::equation_row(Instance* instance) {
    circuit.nodes.emplace_back();
    Node& r = circuit.nodes.back();
    r.kind = NodeKind::Row;
    r.index = n_rows_++;
    r.name = fmt::format("{}#row{}", instance->element, instance->rows.size());
    instance->rows.push_back(reinterpret_cast<vhdl_node>(&r));
    instance->record.rows = instance->rows.data();
    row_nodes_.push_back(&r);
    return &r;
}

void Simulator::declare(uint8_t, Node* row, Node* column, bool constant, double value) {
    if (!setting_up_) return;
    setting_up_->declared.push_back({row, column, constant, constant ? value : 0.0});
    if (!constant) ++setting_up_->n_variable;
}

void Simulator::finalize() {
    if (finalized_) return;
    Activation on(*this);
    // Unknowns: terminals and free quantities; each terminal owns a row.
    unknowns_.clear();
    row_nodes_.clear();
    n_rows_ = 0;
    for (auto& n : circuit.nodes) {
        if (n.kind == NodeKind::Terminal) {
            n.index = int(unknowns_.size());
            unknowns_.push_back(&n);
            n.row = n_rows_++;
            row_nodes_.push_back(&n);
        } else if (n.kind == NodeKind::Quantity) {
            n.index = int(unknowns_.size());
            unknowns_.push_back(&n);
        }
    }
    for (auto& in : circuit.instances) {
        setting_up_ = &in;
        if (in.record.setup_jacobian) {
            if (trace.enabled) trace.record("setup_jacobian", in.element, in.element);
            in.record.setup_jacobian(&in.record, 0);
        }
    }
    setting_up_ = nullptr;
    structural_check();
    build_pattern();
    // The event lists hold at most every signal and process once, and a
    // projected waveform rarely more than a few transactions: grown here,
    // the time steps never allocate for them.
    changed_.reserve(circuit.signals.size());
    scheduled_.reserve(circuit.processes.size());
    resuming_list_.reserve(circuit.processes.size());
    for (auto& d : circuit.drivers) d.waveform.reserve(4);
    const size_t n = unknowns_.size();
    x_.assign(n + 1, 0.0);
    f_.assign(size_t(n_rows_) + 1, 0.0);
    dx_.assign(n + 1, 0.0);
    for (auto* u : unknowns_) x_[size_t(u->index)] = u->value;
    x_dc_ = x_;
    finalized_ = true;
}

namespace {

// A structural fault about `node`, at the netlist element that brought it in
// (the first one that uses it) when its place is known: "file:line:col".
[[noreturn]] void structural_error(const Circuit& circuit, const Node* node, const std::string& message) {
    for (const auto& in : circuit.instances) {
        const std::string where = in.context ? in.context->where : std::string();
        const auto uses = [node](vhdl_node h) { return reinterpret_cast<const Node*>(h) == node; };
        if (where.empty() || std::none_of(in.nodes.begin(), in.nodes.end(), uses)) continue;
        const size_t col = where.rfind(':');
        const size_t line = col == std::string::npos || col == 0 ? std::string::npos : where.rfind(':', col - 1);
        if (line == std::string::npos) break;
        throw netlist::NetlistError({where.substr(0, line), std::atoi(where.c_str() + line + 1),
                                     std::atoi(where.c_str() + col + 1)},
                                    message);
    }
    throw Error(message);
}

}  // namespace

void Simulator::structural_check() {
    const int n = int(unknowns_.size());
    // A quantity that nothing defines leaves the system short of an equation.
    for (auto* u : unknowns_) {
        if (u->kind == NodeKind::Quantity && !u->driven) {
            structural_error(circuit, u,
                             fmt::format("quantity {} has no equation (drive it with a Q source or an output port)",
                                         u->name));
        }
    }
    if (n_rows_ != n) {
        throw Error(fmt::format("the circuit has {} unknowns but {} equations", n, n_rows_));
    }
    // Terminals must reach ground through the entries of the equations.
    // Vertices: unknowns, then equation rows, then ground.
    std::vector<int> parent(size_t(n + n_rows_ + 1));
    std::iota(parent.begin(), parent.end(), 0);
    auto find = [&](int a) {
        while (parent[size_t(a)] != a) a = parent[size_t(a)] = parent[size_t(parent[size_t(a)])];
        return a;
    };
    auto unite = [&](int a, int b) { parent[size_t(find(a))] = find(b); };
    const int ground = n + n_rows_;
    auto vertex_of_row = [&](const Node* r) {
        if (r->kind == NodeKind::Terminal) return r->index;
        if (r->kind == NodeKind::Row) return n + r->index;
        return ground;
    };
    auto vertex_of_column = [&](const Node* c) {
        if (c->kind == NodeKind::Terminal || c->kind == NodeKind::Quantity) return c->index;
        return ground;
    };
    std::vector<char> row_used(size_t(n_rows_), 0), column_used(size_t(n), 0);
    for (auto& in : circuit.instances) {
        for (const auto& c : in.declared) {
            if (!c.row || !c.column) continue;
            unite(vertex_of_row(c.row), vertex_of_column(c.column));
            const int r = c.row->kind == NodeKind::Row ? c.row->index : c.row->row;
            if (r >= 0) row_used[size_t(r)] = 1;
            if (c.column->index >= 0 && c.column->kind != NodeKind::Row) column_used[size_t(c.column->index)] = 1;
        }
    }
    for (auto* u : unknowns_) {
        if (u->kind == NodeKind::Terminal && (!row_used[size_t(u->row)] || find(u->index) != find(ground))) {
            structural_error(circuit, u, fmt::format("terminal {} is floating (no path to ground)", u->name));
        }
        if (!column_used[size_t(u->index)]) {
            structural_error(circuit, u,
                             fmt::format("{} {} appears in no equation",
                                         u->kind == NodeKind::Terminal ? "terminal" : "quantity", u->name));
        }
    }
    for (int r = 0; r < n_rows_; ++r) {
        if (!row_used[size_t(r)]) throw Error(fmt::format("equation {} is empty", row_name(r)));
    }
}

void Simulator::build_pattern() {
    const int n = int(unknowns_.size());
    auto row_of = [](const Node* r) {
        if (!r) return -1;
        if (r->kind == NodeKind::Row) return r->index;
        if (r->kind == NodeKind::Terminal) return r->row;
        return -1;
    };
    auto column_of = [](const Node* c) {
        if (!c) return -1;
        return (c->kind == NodeKind::Terminal || c->kind == NodeKind::Quantity) ? c->index : -1;
    };
    std::vector<std::pair<int, int>> entries;  // (column, row)
    for (auto& in : circuit.instances) {
        for (const auto& c : in.declared) {
            const int r = row_of(c.row), col = column_of(c.column);
            if (r >= 0 && col >= 0) entries.emplace_back(col, r);
        }
    }
    // Diagonal of every terminal, for gmin.
    for (auto* u : unknowns_) {
        if (u->kind == NodeKind::Terminal) entries.emplace_back(u->index, u->row);
    }
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    std::vector<int> starts(size_t(n) + 1, 0), rows;
    rows.reserve(entries.size());
    for (const auto& e : entries) {
        ++starts[size_t(e.first) + 1];
        rows.push_back(e.second);
    }
    for (int c = 0; c < n; ++c) starts[size_t(c) + 1] += starts[size_t(c)];
    matrix_.set_pattern(n, std::move(starts), std::move(rows));
    const int nnz = matrix_.nonzeros();
    const int trash = nnz;  // entries on ground or constants land here
    values_.assign(size_t(nnz) + 1, 0.0);
    constant_values_.assign(size_t(nnz) + 1, 0.0);
    for (auto& in : circuit.instances) {
        in.variable_slots.clear();
        for (const auto& c : in.declared) {
            const int r = row_of(c.row), col = column_of(c.column);
            const int slot = (r >= 0 && col >= 0) ? matrix_.position(r, col) : trash;
            if (c.constant) {
                constant_values_[size_t(slot)] += c.value;
            } else {
                in.variable_slots.push_back(slot);
            }
        }
    }
    constant_values_[size_t(trash)] = 0.0;
    gmin_slots_.clear();
    for (auto* u : unknowns_) {
        if (u->kind == NodeKind::Terminal) gmin_slots_.push_back(matrix_.position(u->row, u->index));
    }
}

std::string Simulator::row_name(int row) const {
    if (row < 0 || row >= int(row_nodes_.size())) return "?";
    const Node* r = row_nodes_[size_t(row)];
    return r->kind == NodeKind::Terminal ? "current balance of " + r->name : r->name;
}

// ---- solving ------------------------------------------------------------------------

double Simulator::value(const Node* node) const { return node ? node_value(node) : 0.0; }

double Simulator::dc_value(const Node* n) const {
    if (n->kind == NodeKind::Terminal || n->kind == NodeKind::Quantity) return x_dc_[size_t(n->index)];
    return node_value(n);
}

double Simulator::matrix_entry(int row, int column) const {
    const int pos = matrix_.position(row, column);
    return pos < 0 ? 0.0 : values_[size_t(pos)];
}

void Simulator::load_system(int eval_flags) {
    Activation on(*this);
    if (eval_flags & eval_jacobian) std::copy(constant_values_.begin(), constant_values_.end(), values_.begin());
    std::fill(f_.begin(), f_.end(), 0.0);
    for (auto& in : circuit.instances) {
        if (!in.record.evaluate) continue;
        cursor_instance_ = &in;
        cursor_ = in.variable_slots.data();
        cursor_end_ = cursor_ + in.variable_slots.size();
        in.record.evaluate(&in.record, eval_flags);
    }
    cursor_instance_ = nullptr;
    cursor_ = cursor_end_ = nullptr;
    if (gmin_ > 0.0) {
        size_t k = 0;
        for (auto* u : unknowns_) {
            if (u->kind != NodeKind::Terminal) continue;
            if (eval_flags & eval_jacobian) values_[size_t(gmin_slots_[k])] -= gmin_;
            f_[size_t(u->row)] -= gmin_ * x_[size_t(u->index)];
            ++k;
        }
    }
    ++stats.loads;
}

bool Simulator::newton_iteration() {
    load_system(eval_residual | eval_jacobian);
    if (!matrix_.factor(values_.data())) return false;
    const size_t n = unknowns_.size();
    for (size_t i = 0; i < n; ++i) dx_[i] = -f_[i];
    if (!matrix_.solve(dx_.data())) return false;
    for (size_t i = 0; i < n; ++i) x_[i] += dx_[i];
    ++stats.newton_iterations;
    return true;
}

std::string Simulator::worst_unknowns(const std::vector<double>& dx) const {
    std::vector<std::pair<double, const Node*>> worst;
    for (auto* u : unknowns_) {
        const double d = std::fabs(dx[size_t(u->index)]);
        if (d > 0.0 || std::isnan(d)) worst.emplace_back(std::isnan(d) ? HUGE_VAL : d, u);
    }
    std::sort(worst.begin(), worst.end(), [](auto& a, auto& b) { return a.first > b.first; });
    std::string out;
    for (size_t i = 0; i < worst.size() && i < 3; ++i) {
        out += fmt::format("{}{} (change {:.3g})", i ? ", " : "", worst[i].second->name,
                           worst[i].first);
    }
    return out.empty() ? "none" : out;
}

bool Simulator::newton(int max_iterations, double gmin, OpResult& result) {
    // A model's failed allocation ends the analysis, not the program.
    try {
        return newton_steps(max_iterations, gmin, result);
    } catch (const std::bad_alloc&) {
        fatal_ = true;
        result.failure = fmt::format("out of memory while evaluating {}",
                                     cursor_instance_ ? cursor_instance_->element : std::string("the circuit"));
        cursor_instance_ = nullptr;
        cursor_ = cursor_end_ = nullptr;
        return false;
    }
}

namespace {
constexpr int newton_damping_after = 10;
}

bool Simulator::newton_steps(int max_iterations, double gmin, OpResult& result) {
    gmin_ = gmin;
    const size_t n = unknowns_.size();
    bool step_small = false;
    double previous_norm = HUGE_VAL;
    int halvings = 0;
    for (int it = 0; it <= max_iterations; ++it) {
        load_system(eval_residual | eval_jacobian);
        result.iterations = it;
        // Damping: a step that made the residual much worse is halved.
        // (Not in the time domain: a switch changing branch raises the
        // residual legitimately, and halving would only stall it.)
        if (!in_time_domain_) {
            double norm = 0.0;
            for (int r = 0; r < n_rows_; ++r) norm = std::max(norm, std::fabs(f_[size_t(r)]));
            if (it > 0 && norm > 10.0 * previous_norm && halvings < 10 && std::isfinite(previous_norm)) {
                ++halvings;
                for (size_t i = 0; i < n; ++i) {
                    dx_[i] *= 0.5;
                    x_[i] -= dx_[i];
                }
                step_small = false;
                continue;
            }
            halvings = 0;
            previous_norm = norm;
        }
        if (!matrix_.factor(values_.data())) {
            const int col = matrix_.singular_column();
            result.failure = fmt::format(
                "singular matrix at {} (a floating node or a loop of voltage sources?)",
                col >= 0 && col < int(n) ? unknowns_[size_t(col)]->name : std::string("?"));
            return false;
        }
        for (size_t i = 0; i < n; ++i) dx_[i] = -f_[i];
        if (!matrix_.solve(dx_.data())) {
            result.failure = "linear solve failed";
            return false;
        }
        ++stats.newton_iterations;
        step_small = true;
        for (size_t i = 0; i < n; ++i) {
            const double d = dx_[i];
            const double tol =
                options.reltol * std::max(std::fabs(x_[i]), std::fabs(x_[i] + d)) + step_tolerance_[i];
            if (!(std::fabs(d) <= tol)) {
                step_small = false;
                if (!std::isfinite(d)) {
                    result.failure = fmt::format("the solution is not finite at {}", unknowns_[i]->name);
                    return false;
                }
            }
        }
        // Converged: the step is small, and so was the residual where it
        // began, relative to the size of each row's terms; the point the
        // step reaches then needs no further load.
        const bool converged = step_small && residual_small();
        // A piecewise-linear switch at its knee can send full Newton steps
        // back and forth between its two segments for ever: after a few
        // rounds in the time domain, take half steps, which close in on
        // the knee until the full step is small.
        const double damping = in_time_domain_ && !converged && it >= newton_damping_after ? 0.5 : 1.0;
        for (size_t i = 0; i < n; ++i) x_[i] += damping * dx_[i];
        if (converged) return true;
    }
    result.failure = fmt::format("no convergence after {} iterations; largest changes: {}",
                                 max_iterations, worst_unknowns(dx_));
    return false;
}

bool Simulator::residual_small() {
    const size_t n = unknowns_.size();
    std::vector<double>& scale = scale_;
    scale.assign(size_t(n_rows_), 0.0);
    const auto& starts = matrix_.column_starts();
    const auto& rows = matrix_.row_indices();
    for (size_t c = 0; c < n; ++c) {
        const double xc = std::fabs(x_[c]);
        for (int k = starts[c]; k < starts[c + 1]; ++k) {
            scale[size_t(rows[size_t(k)])] += std::fabs(values_[size_t(k)]) * xc;
        }
    }
    for (int r = 0; r < n_rows_; ++r) {
        if (!(std::fabs(f_[size_t(r)]) <= options.reltol * scale[size_t(r)] + options.restol)) return false;
    }
    return true;
}

OpResult Simulator::run_op() {
    finalize();
    Activation on(*this);
    // The absolute part of each unknown's step tolerance, by its kind, for
    // this analysis and the time steps after it.
    step_tolerance_.resize(unknowns_.size());
    for (size_t i = 0; i < unknowns_.size(); ++i) {
        step_tolerance_[i] = unknowns_[i]->kind == NodeKind::Terminal ? options.vntol : options.abstol;
    }
    circuit.domain->record.value = 0;  // quiescent domain
    time_ = 0.0;
    OpResult result;
    const std::vector<double> start = x_;
    source_factor_ = 1.0;
    auto accept = [&](const char* strategy) {
        result.converged = true;
        result.strategy = strategy;
        x_dc_ = x_;
        for (auto& in : circuit.instances) in.state_accepted = in.state_trial;
        gmin_ = 0.0;
        return result;
    };
    if (newton(options.max_iterations, options.gmin, result)) return accept("newton");
    if (fatal_) return result;
    const std::string plain_failure = result.failure;
    if (plain_failure.rfind("singular", 0) == 0) {
        // A structurally singular system does not improve with homotopies.
        bool singular_without_gmin = true;
        x_ = start;
        OpResult probe;
        if (newton(options.max_iterations, 1e-9, probe)) singular_without_gmin = false;
        if (singular_without_gmin) {
            result.failure = plain_failure;
            gmin_ = 0.0;
            return result;
        }
    }
    // gmin stepping: a conductance to ground on every terminal, reduced step by step.
    x_ = start;
    bool ok = true;
    for (double g = 1e-3; g >= 1e-13; g /= 10.0) {
        if (!newton(options.max_iterations, g, result)) {
            ok = false;
            break;
        }
    }
    if (ok && newton(options.max_iterations, options.gmin, result)) return accept("gmin stepping");
    // Source stepping: ramp every independent source from zero.
    x_ = start;
    std::fill(x_.begin(), x_.end(), 0.0);
    double lambda = 0.0, step = 0.1;
    std::vector<double> good = x_;
    while (lambda < 1.0 && step > 1e-5) {
        const double next = std::min(1.0, lambda + step);
        source_factor_ = next;
        if (newton(options.max_iterations, options.gmin, result)) {
            lambda = next;
            good = x_;
            step *= 1.5;
        } else {
            x_ = good;
            step *= 0.25;
        }
    }
    source_factor_ = 1.0;
    if (lambda >= 1.0) return accept("source stepping");
    result.converged = false;
    result.failure = plain_failure;
    gmin_ = 0.0;
    return result;
}

bool Simulator::branch_value(Instance& instance, double& out) {
    if (!instance.record.branch_value) return false;
    Activation on(*this);
    double v[1] = {0.0};
    instance.record.branch_value(&instance.record, v);
    out = v[0];
    return true;
}

}  // namespace sc
