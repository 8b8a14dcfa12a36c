/*
 * Builds one simulation's circuit and solves its operating point. Nets, quantities, signals,
 * processes and instances are created first, by name from the netlist or by models while
 * elaborating_ points to their context. finalize() then numbers unknowns and rows, lets each
 * instance declare its Jacobian entries and builds the matrix pattern. From then on load_system()
 * evaluates the instances at sys_.x into the shared residual and Jacobian, and
 * solve_operating_point() has Newton repeat that until it converges or fails. The cursor fields
 * name the instance under evaluation, so that entries, reports and error messages find their
 * owner.
 */
#include "simulator.h"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "netlist/netlist.h"
#include "solver/pattern.h"
#include "solver/structure_check.h"
#include "text.h"

namespace sc {

namespace {

// Rounds a byte count up to 64-bit words, with at least one word, so that data() of the buffer has
// storage behind it even for a model that asks for nothing: 0 or a negative count gives 1, 8 gives
// 1, 9 gives 2.
size_t words(int bytes) { return size_t(std::max(bytes, 1) + 7) / 8; }
}  // namespace

// Activations nest: each one remembers the simulator that was active before it, and its destructor
// puts that one back. They must end in the reverse order of their creation, which scoped locals
// ensure, also when an exception leaves the scope.
Simulator::Activation::Activation(Simulator& sim) : previous_(active_) { active_ = &sim; }
Simulator::Activation::~Activation() { active_ = previous_; }

Simulator::Simulator() : Simulator(std::make_shared<LibraryRegistry>()) {}

// A null registry is replaced by a fresh one. libraries is built from *shared_libraries_, so the
// shared pointer must be declared before it in the class: members are initialised in order of
// declaration, whatever the order written here.
Simulator::Simulator(std::shared_ptr<LibraryRegistry> registry)
    : shared_libraries_(registry ? std::move(registry) : std::make_shared<LibraryRegistry>()),
      libraries(*shared_libraries_) {
    // The top context must exist before the domain signal, since new_signal() takes the signal's
    // full name from it. top_ keeps the address of the element, as the other creators here do with
    // theirs, so these containers must not move their elements when they grow.
    circuit.contexts.emplace_back();
    top_ = &circuit.contexts.back();
    circuit.domain = new_signal(top_, signal_kind_discrete, "domain");
    circuit.domain->record.initialized = 1;
    // The scheduler keeps to the same flag by address, so a stop requested elsewhere needs no
    // further call to reach it.
    scheduler_.stop_on(&stop_requested_);
}

Simulator::~Simulator() = default;

// ---- objects ------------------------------------------------------------------

Node* Simulator::new_node(Context* ctx, NodeKind kind, const char* name) {
    circuit.nodes.emplace_back();
    Node& n = circuit.nodes.back();
    // A null or empty name gets a generated one, counted per context: the first is "_n1", the next
    // "_n2". The context then puts its own path to the local name.
    n.kind = kind;
    const std::string local =
        name && *name ? std::string(name) : fmt::format("_n{}", ++ctx->anonymous);
    n.name() = ctx->child(local);
    // Nets of a flattened subcircuit ("X1.mid") are not top-level.
    n.top_level = ctx == top_ && local.find('.') == std::string::npos;
    // Nodes a model makes for itself are defined by its own equations.
    n.driven = ctx != top_;
    return &n;
}

// Finds or creates a top-level electrical net. Nets, quantities and signals share one set of names
// although signals are kept apart from nodes, so both are searched before a new node is made, and
// a name already used for another kind is refused with an Error. Ground is matched as exactly "0"
// or "gnd", and its use is noted in ground_named.
Node* Simulator::net(const std::string& name) {
    if (name == "0" || name == "gnd") {
        circuit.ground_named = true;
        return &circuit.ground;
    }
    if (Node* n = circuit.find_node(name)) {
        if (n->kind != NodeKind::Terminal) {
            throw Error(fmt::format("'{}' is a quantity, not an electrical net", name));
        }
        return n;
    }
    if (circuit.find_signal(name))
        throw Error(fmt::format("'{}' is a signal, not an electrical net", name));
    Node* n = new_node(top_, NodeKind::Terminal, name.c_str());
    n->unit_symbol() = "V";
    return n;
}

// The counterpart of net() for free quantities. An existing Constant is accepted as well as a
// Quantity, so a caller may get a node that set_up() gives no unknown; ground and names of nets or
// signals are refused.
Node* Simulator::quantity(const std::string& name) {
    if (name == "0" || name == "gnd")
        throw Error(fmt::format("'{}' is ground, not a quantity", name));
    if (Node* n = circuit.find_node(name)) {
        if (n->kind != NodeKind::Quantity && n->kind != NodeKind::Constant) {
            throw Error(fmt::format("'{}' is an electrical net, not a quantity", name));
        }
        return n;
    }
    if (circuit.find_signal(name))
        throw Error(fmt::format("'{}' is a signal, not a quantity", name));
    return new_node(top_, NodeKind::Quantity, name.c_str());
}

// Allocates an instance with zeroed parameters and state and null node slots. The record holds raw
// pointers into the vectors, so these must not be reallocated once it is handed out. Accepted and
// trial state have the same length, which lets one be copied over the other.
Instance* Simulator::new_instance(Context* ctx, int n_nodes, int param_bytes, int state_bytes,
                                  const branch_descriptor*) {
    circuit.instances.emplace_back(&circuit.arena);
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
    // The way back from the record, which is what a model is given, to the Instance that owns it.
    in.record.reserved_word_15 = reinterpret_cast<uint64_t>(&in);
    return &in;
}

Signal* Simulator::new_signal(Context* ctx, int kind, const char* name) {
    circuit.signals.emplace_back();
    Signal& s = circuit.signals.back();
    s.kind = kind;
    const std::string local =
        name && *name ? std::string(name) : fmt::format("_s{}", ++ctx->anonymous);
    s.name = ctx->child(local);
    s.record.kernel_word_0 = reinterpret_cast<uint64_t>(&s);
    return &s;
}

Process* Simulator::new_process(int n_inputs, int n_drivers, int const_size, int state_size) {
    circuit.processes.emplace_back();
    Process& p = circuit.processes.back();
    // A process belongs to the context being elaborated, or to the top level when none is. Its
    // name is generated from the counter that unnamed nodes, signals and children of that context
    // also use, so the numbers in "_p" names may have gaps.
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
    // Lets process_of() get from the record a model holds to the Process. The key is the record's
    // address, so it is valid only while the process stays where it is.
    process_index_[&p.record] = &p;
    // The position in creation order, from 0: the first process has rank 0, the third rank 2. It
    // must be taken after emplace_back, because the size then includes this process.
    p.rank = circuit.processes.size() - 1;
    return &p;
}

// Gives a signal an initial value and a list of timed changes. A signal that exists already, say
// one made for a port, is reused if its kind fits and nothing drives it yet; otherwise an Error
// says what to change. The checks come before the signal's value is touched. Without an owner the
// messages speak of "the stimulus of" the signal.
Signal* Simulator::add_stimulus(const std::string& name, bool real, uint64_t initial,
                                const std::vector<std::pair<double, uint64_t>>& events,
                                const std::string& owner) {
    const std::string element = owner.empty() ? "the stimulus of " + name : owner;
    if (circuit.find_node(name))
        throw Error(fmt::format("'{}' is a net or quantity, not a signal", name));
    Signal* s = circuit.find_signal(name);
    if (!s) s = new_signal(top_, real ? signal_kind_real : signal_kind_discrete, name.c_str());
    if ((s->kind == signal_kind_real) != real) {
        throw Error(fmt::format(
            "{}: {} is a {} stimulus, but the port it drives takes a {} signal: write it {}",
            element, name, real ? "REAL" : "BOOL", real ? "boolean or discrete" : "real",
            real ? "BOOL" : "REAL"));
    }
    if (!s->drivers.empty()) {
        throw Error(
            fmt::format("{}: signal {} is already driven by {} (a signal has one driver: give {} a "
                        "signal of its own)",
                        element, name, s->drivers.front()->owner, element));
    }
    s->record.value = s->record.value_copy = initial;
    s->record.initialized = 1;
    circuit.drivers.emplace_back();
    Driver* d = &circuit.drivers.back();
    d->signal = s;
    d->value = initial;
    d->owner = element;
    // Times turn from seconds as doubles into the kernel's digital time, while value words pass
    // unchanged. The events are appended in the order given; nothing here sorts them.
    for (const auto& ev : events)
        d->waveform.push_back({vhdl_double_to_dig_time(ev.first), ev.second});
    s->drivers.push_back(d);
    s->record.driver = reinterpret_cast<vhdl_driver>(d);
    return s;
}

// Adds a driver for the context being elaborated. A conflict is recorded and not thrown, since
// this runs inside a model's elaboration, and the driver is still added so that the model gets a
// valid one. The record's driver field then points to the newest.
Driver* Simulator::add_driver(Signal* s) {
    const Context* ctx = elaborating_ ? elaborating_ : top_;
    const std::string owner = ctx->path.empty() ? std::string("the top level") : ctx->path;
    // One instance may hold several drivers of a signal (its processes'
    // bookkeeping); two instances would need a resolution the signals lack.
    for (const Driver* other : s->drivers) {
        // Owners are compared by path. If a stimulus drives clk and a model in X1 then asks for a
        // driver, "the stimulus of clk" differs from "X1" and a conflict is noted. Two processes
        // of X1 have the same owner and pass. Only the first conflict is kept, so later ones don't
        // hide it.
        if (other->owner != owner && driver_conflict_.empty()) {
            const std::string unit = ctx->unit.empty()
                                         ? std::string()
                                         : fmt::format(" ({}.{})", ctx->design_library, ctx->unit);
            driver_conflict_ = fmt::format(
                "{}{}: signal {} is already driven by {} (a signal has one driver: "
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

// Turns a handle into a name by comparing addresses one by one, so its cost grows with the
// circuit. A node's handle is the address of the Node itself, a signal's that of its record. An
// address that matches neither is printed as it is.
std::string Simulator::handle_name(const void* handle) const {
    if (!handle) return "null";
    if (handle == &circuit.ground) return "0";
    for (const auto& n : circuit.nodes) {
        if (&n == handle) return n.name();
    }
    for (const auto& s : circuit.signals) {
        if (&s.record == handle) return s.name;
    }
    return fmt::format("{}", handle);
}

// ---- elaboration ---------------------------------------------------------------

int Simulator::elaborate_unit(Context* ctx, ModelLibrary& lib, const std::string& architecture,
                              void* const* handles, int port_count, const int* kinds,
                              int generic_count, const char* const* names, const int* sizes,
                              const void* values, std::string& reason) {
    // The context is filled in before the model runs because code it calls back into reads it:
    // add_driver(), for one, puts ctx->unit into its conflict message.
    ctx->unit = lib.interface().unit;
    ctx->library = &lib;
    ctx->architecture = architecture;
    Activation on(*this);
    // Elaboration nests, as a model may call add_child() from its own elaborate function. The
    // outer context is saved so that what the parent creates after the child returns belongs to
    // the parent again.
    Context* outer = elaborating_;
    elaborating_ = ctx;
    // Counts taken before the call separate what this unit reported from what was there already;
    // the search for a reason below starts at these positions.
    const size_t reports_before = diagnostics.all().size();
    const size_t failures_before = child_failures_.size();
    const char* const* port_names = nullptr;
    int32_t result = 0;
    try {
        result =
            lib.elaborate()(reinterpret_cast<kernel_context*>(ctx), architecture.c_str(), handles,
                            port_count, kinds, &port_names, generic_count, names, sizes, values);
    } catch (const std::bad_alloc&) {
        reason = "out of memory";
        result = 0;
    }
    elaborating_ = outer;
    if (result) return result;

    // Say what is known: the kinds, the model's own reports, a failed child.
    const UnitInterface& iface = lib.interface();
    // The reason is looked for from the most specific cause to the least, and each step runs only
    // while none is found: port count, port kinds, the first report of severity Error or above,
    // then a failed child. Out of memory, set above, beats them all.
    if (reason.empty() && port_count != int(iface.ports.size())) {
        reason = fmt::format("{} ports given, the unit has {}", port_count, iface.ports.size());
    }
    for (int i = 0; reason.empty() && i < port_count && i < int(iface.ports.size()); ++i) {
        if (kinds && kinds[i] != iface.ports[size_t(i)].kind_code) {
            reason = fmt::format("port {} given kind {}, the unit declares kind {}",
                                 iface.ports[size_t(i)].name, kinds[i],
                                 iface.ports[size_t(i)].kind_code);
        }
    }
    for (size_t i = reports_before; reason.empty() && i < diagnostics.all().size(); ++i) {
        if (int(diagnostics.all()[i].severity) >= int(Severity::Error))
            reason = diagnostics.all()[i].message;
    }
    // The first failure recorded during this call is the deepest one. If X1 fails because its
    // child X1.a failed, X1.a was recorded first, so its cause is passed up and not hidden behind
    // a general message.
    if (reason.empty() && child_failures_.size() > failures_before)
        reason = child_failures_[failures_before];
    if (reason.empty()) reason = "the model refused without a reason";
    return 0;
}

// Elaborates a unit inside another and returns 1 or 0. An Error is caught and kept as text in
// child_failures_, because the caller is a model that understands only the return code;
// elaborate_unit() of the parent picks the text up if the parent then fails too. The child's
// context stays in the circuit either way.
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
        // The library is the part before the first dot: "work.diode" gives "work". A path without
        // a dot is taken whole, since find() then returns npos.
        ctx->design_library = path.substr(0, path.find('.'));
        result = elaborate_unit(ctx, lib, architecture ? architecture : "", port_handles,
                                port_count, port_kinds, generic_count, generic_names, generic_sizes,
                                generic_values, reason);
    } catch (const Error& e) {
        reason = e.what();
    }
    if (!result) {
        child_failures_.push_back(fmt::format("child {} ({}) failed: {}", ctx->path, path, reason));
    }
    return result ? 1 : 0;
}

void Simulator::model_report(const char* message, const char* unit, const char* path, int line,
                             int severity, int statement) {
    if (metering_) return;  // said already at the same point by Newton's evaluations
    Diagnostic d;
    // The severity comes from the model as a plain integer. It is forced into 0 to 3 before the
    // cast, so 7 becomes 3 and -1 becomes 0.
    d.severity = Severity(std::clamp(severity, 0, 3));
    d.message = message ? message : "";
    d.unit = unit ? unit : "";
    d.model_path = path ? path : "";
    d.line = line;
    d.statement = statement != 0;
    // The report goes to whoever is running: a unit being elaborated, else the instance under
    // evaluation, else the process the scheduler is resuming. This relies on the cursor being
    // cleared after a load, or a process's report would be blamed on the last instance evaluated.
    if (elaborating_) {
        d.instance_path = elaborating_->path;
    } else if (cursor_instance_) {
        d.instance_path = cursor_instance_->context ? cursor_instance_->context->path : "";
    } else if (const Process* p = scheduler_.resuming(); p && p->context) {
        d.instance_path = p->context->path;
    }
    if (finalized_) {
        d.time = time_;
        d.has_time = true;
    }
    // A failure ends the run at the next accepted point, unless asked to go
    // on; the first one is kept to say why the run ended.
    if (d.severity == Severity::Failure && finalized_ && !options.continue_after_failure) {
        // The copy must be made here, because d is moved into the diagnostics at the end. A
        // Failure before set-up is complete does not come this way, as there is no run to stop
        // yet.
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
    // Adds an equation row for an instance. index holds the row number here, not an unknown's
    // number as it does for terminals and quantities. It is to be called during set-up, after the
    // terminals are numbered: set_up() starts by resetting n_rows and row_nodes, so earlier rows
    // would be lost.
    circuit.nodes.emplace_back();
    Node& r = circuit.nodes.back();
    r.kind = NodeKind::Row;
    r.index = sys_.n_rows++;
    r.name() = fmt::format("{}#row{}", instance->element, instance->rows.size());
    instance->rows.push_back(reinterpret_cast<vhdl_node>(&r));
    // Refreshed after each push_back, which may have moved the vector's storage.
    instance->record.rows = instance->rows.data();
    sys_.row_nodes.push_back(&r);
    return &r;
}

// Notes one Jacobian entry of the instance whose setup_jacobian is running; outside of that the
// call does nothing. A constant entry keeps its value, a variable one is stored with 0 and
// counted, since its value comes with each evaluation.
void Simulator::declare(uint8_t, Node* row, Node* column, bool constant, double value) {
    if (!setting_up_) return;
    setting_up_->declared.push_back({row, column, constant, constant ? value : 0.0});
    if (!constant) ++setting_up_->n_variable;
}

// For errors the caller also learns of directly, by exception or in a result; the returned flag
// marks them as such. Only a convergence failure after set-up carries a time.
void Simulator::report_returned(DiagnosticKind kind, const std::string& message) {
    Diagnostic d;
    d.severity = Severity::Error;
    d.kind = kind;
    d.message = message;
    d.returned = true;
    if (finalized_ && kind == DiagnosticKind::Convergence) {
        d.time = time_;
        d.has_time = true;
    }
    diagnostics.report(std::move(d));
}

// Runs set-up once and may be called again freely. finalized_ is set at the very end of set_up(),
// so a failure leaves it false. Errors are reported and then rethrown unchanged.
void Simulator::finalize() {
    if (finalized_) return;
    try {
        set_up();
    } catch (const netlist::NetlistError& e) {
        report_returned(DiagnosticKind::Elaboration, e.what());
        throw;
    } catch (const Error& e) {
        report_returned(DiagnosticKind::Elaboration, e.what());
        throw;
    }
}

void Simulator::set_up() {
    Activation on(*this);
    // Unknowns: terminals and free quantities; each terminal owns a row.
    sys_.unknowns.clear();
    sys_.row_nodes.clear();
    sys_.n_rows = 0;
    // Unknowns and rows are counted separately. With terminal a, quantity q and terminal b in that
    // order, the unknowns are a=0, q=1, b=2 but the rows a=0, b=1; rows the models add afterwards
    // start at 2 and supply the equations for quantities such as q.
    for (auto& n : circuit.nodes) {
        if (n.kind == NodeKind::Terminal) {
            n.index = int(sys_.unknowns.size());
            sys_.unknowns.push_back(&n);
            n.row = sys_.n_rows++;
            sys_.row_nodes.push_back(&n);
        } else if (n.kind == NodeKind::Quantity) {
            n.index = int(sys_.unknowns.size());
            sys_.unknowns.push_back(&n);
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
    // Both need the rows and entries just declared. The check comes first so that a circuit it
    // refuses never reaches the pattern.
    StructureCheck(circuit, sys_).verify();
    PatternBuilder(circuit, sys_).build();
    scheduler_.reserve();
    const size_t n = sys_.unknowns.size();
    // Each vector is one longer than its count; the last element belongs to no real unknown or
    // row.
    sys_.x.assign(n + 1, 0.0);
    sys_.f.assign(size_t(sys_.n_rows) + 1, 0.0);
    sys_.dx.assign(n + 1, 0.0);
    for (auto* u : sys_.unknowns) sys_.x[size_t(u->index)] = u->value;
    // Until an operating point is found, dc_value() thus gives the starting values.
    sys_.x_dc = sys_.x;
    finalized_ = true;
}

std::string Simulator::row_name(int row) const { return sys_.row_name(row); }

// ---- solving ------------------------------------------------------------------------

// The first derivative asked of a node marks it, and the terminals of the
// instance asking, for the truncation-error estimate.
void Simulator::note_derivative(Node* n) {
    n->differentiated = true;
    if (!cursor_instance_) return;
    for (vhdl_node h : cursor_instance_->nodes) {
        Node* t = reinterpret_cast<Node*>(h);
        if (t && t->kind == NodeKind::Terminal) t->storage_terminal = true;
    }
}

double Simulator::value(const Node* node) const { return node ? node_value(node) : 0.0; }

// x_dc has places for terminals and quantities only, so ground and constants are read from the
// node itself. Set-up must have run, since it sizes x_dc and assigns the indices.
double Simulator::dc_value(const Node* n) const {
    if (n->kind == NodeKind::Terminal || n->kind == NodeKind::Quantity)
        return sys_.x_dc[size_t(n->index)];
    return node_value(n);
}

// An entry outside the sparse pattern has no storage and reads as zero.
double Simulator::matrix_entry(int row, int column) const {
    const int pos = sys_.matrix.position(row, column);
    return pos < 0 ? 0.0 : sys_.values[size_t(pos)];
}

void Simulator::load_system(int eval_flags) {
    Activation on(*this);
    // Jacobian terms are subtracted in place further down, so each load has to start from the
    // constant entries again; otherwise the gmin of earlier loads would pile up.
    if (eval_flags & eval_jacobian)
        std::copy(sys_.constant_values.begin(), sys_.constant_values.end(), sys_.values.begin());
    std::fill(sys_.f.begin(), sys_.f.end(), 0.0);
    for (auto& in : circuit.instances) {
        if (!in.record.evaluate) continue;
        // The cursor spans this instance's variable slots for the entries it writes, and
        // cursor_instance_ tells model_report() and note_derivative() who is calling. If evaluate
        // throws, these stay set, which is how abandon_assembly() can name the culprit.
        cursor_instance_ = &in;
        cursor_ = in.variable_slots.data();
        cursor_end_ = cursor_ + in.variable_slots.size();
        in.record.evaluate(&in.record, eval_flags);
    }
    cursor_instance_ = nullptr;
    cursor_ = cursor_end_ = nullptr;
    if (sys_.holding) apply_holds(eval_flags);
    if (forcing_initial_conditions_) apply_initial_conditions(eval_flags);
    // A small conductance from each terminal to ground. Residual and Jacobian change together: at
    // 0.6 V and gmin 1e-12 the row loses 6e-13 and its diagonal 1e-12. gmin_slots has one entry
    // per terminal, so k skips quantities: for unknowns a, q, b it is 0 for a and 1 for b.
    if (sys_.gmin > 0.0) {
        size_t k = 0;
        for (auto* u : sys_.unknowns) {
            if (u->kind != NodeKind::Terminal) continue;
            if (eval_flags & eval_jacobian) sys_.values[size_t(sys_.gmin_slots[k])] -= sys_.gmin;
            sys_.f[size_t(u->row)] -= sys_.gmin * sys_.x[size_t(u->index)];
            ++k;
        }
    }
    ++stats.loads;
}

void Simulator::entry_overrun() {
    Instance* in = cursor_instance_;
    // One warning per instance is enough, as the overrun would come back at each evaluation.
    if (!in || in->entries_overrun) return;
    in->entries_overrun = true;
    Diagnostic d;
    d.severity = Severity::Warning;
    d.kind = DiagnosticKind::Jacobian;
    d.unit = in->context ? in->context->unit : std::string();
    d.instance_path = in->element;
    d.message = fmt::format(
        "writes more Jacobian entries than the {} it declared in setup_jacobian; the extra "
        "ones are dropped, so Newton converges more slowly (its declarations need the "
        "missing entries)",
        in->variable_slots.size());
    if (finalized_) {
        d.time = time_;
        d.has_time = true;
    }
    diagnostics.report(std::move(d));
}

bool Simulator::newton_iteration() { return newton_.iterate(*this); }

// Cleans up after an evaluation that was left by an exception: returns the name of the instance
// that was running and clears the cursor, so that later reports are not credited to it.
std::string Simulator::abandon_assembly() {
    std::string where = cursor_instance_ ? cursor_instance_->element : std::string("the circuit");
    cursor_instance_ = nullptr;
    cursor_ = cursor_end_ = nullptr;
    return where;
}

// Each instance evaluated on its own into cleared entries: the first whose
// residual or Jacobian entries are not finite is named, with the generics
// the netlist gave it or the instance it is part of. The units check none
// of theirs (vt=0 on a diode divides by zero), so this is where it shows.
std::string Simulator::non_finite_source() {
    Activation on(*this);
    // The slot just past the stored entries takes those that belong to no matrix position. Its
    // content never reaches the solver, so a value there that is not finite is no reason to name
    // an instance.
    const size_t trash = size_t(sys_.matrix.nonzeros());  // ground and constants
    const Instance* found = nullptr;
    for (auto& in : circuit.instances) {
        if (!in.record.evaluate) continue;
        // This overwrites the shared residual and Jacobian, so the system has to be loaded again
        // before it is used for solving.
        std::fill(sys_.f.begin(), sys_.f.end(), 0.0);
        for (int slot : in.variable_slots) sys_.values[size_t(slot)] = 0.0;
        cursor_instance_ = &in;
        cursor_ = in.variable_slots.data();
        cursor_end_ = cursor_ + in.variable_slots.size();
        try {
            in.record.evaluate(&in.record, eval_residual | eval_jacobian);
        } catch (...) {
            continue;  // what it threw is reported where it is thrown
        }
        bool finite = std::all_of(sys_.f.begin(), sys_.f.begin() + sys_.n_rows,
                                  [](double v) { return std::isfinite(v); });
        for (int slot : in.variable_slots) {
            if (size_t(slot) != trash && !std::isfinite(sys_.values[size_t(slot)])) finite = false;
        }
        if (!finite) {
            found = &in;
            break;
        }
    }
    cursor_instance_ = nullptr;
    cursor_ = cursor_end_ = nullptr;
    if (!found) return {};
    const Context* ctx = found->context;
    const std::string unit = ctx && !ctx->unit.empty() ? " (" + ctx->unit + ")" : "";
    if (found->builtin) {
        return fmt::format("{} gives a value that is not finite: check its value", found->element);
    }
    // The generics as written, of the instance or of the one it is part of.
    const Context* given = ctx;
    while (given && given->generics.empty()) given = given->parent;
    if (!given) {
        return fmt::format("{}{} gives a value that is not finite with its default generics",
                           found->element, unit);
    }
    std::string generics;
    for (const auto& [name, text] : given->generics)
        generics += fmt::format("{}{}={}", generics.empty() ? "" : " ", name, text);
    if (given == ctx) {
        return fmt::format("{}{} gives a value that is not finite with {}: check its generics",
                           found->element, unit, generics);
    }
    return fmt::format(
        "{}{}, part of {}, gives a value that is not finite with {}: check the "
        "generics of {}",
        found->element, unit, given->path, generics, given->path);
}

NewtonSettings Simulator::newton_settings(int max_iterations, double gmin) const {
    NewtonSettings settings;
    settings.max_iterations = max_iterations;
    settings.gmin = gmin;
    settings.reltol = options.reltol;
    settings.restol = options.restol;
    settings.time_domain = in_time_domain_;
    return settings;
}

// Unlike solve_operating_point(), which leaves a failure in its result, this also reports it as a
// diagnostic.
OpResult Simulator::run_op() {
    const OpResult result = solve_operating_point();
    if (!result.converged)
        report_returned(DiagnosticKind::Convergence, "operating point failed: " + result.failure);
    return result;
}

OpResult Simulator::solve_operating_point() {
    finalize();
    Activation on(*this);
    // The absolute part of each unknown's step tolerance, by its kind, for
    // this analysis and the time steps after it.
    sys_.step_tolerance.resize(sys_.unknowns.size());
    for (size_t i = 0; i < sys_.unknowns.size(); ++i) {
        sys_.step_tolerance[i] =
            sys_.unknowns[i]->kind == NodeKind::Terminal ? options.vntol : options.abstol;
    }
    circuit.domain->record.value = 0;  // quiescent domain
    time_ = 0.0;
    OperatingPoint op(sys_, newton_, *this, newton_settings(options.max_iterations, options.gmin));
    // Nodesets only move the starting guess; the solution may end elsewhere. Initial conditions,
    // by contrast, are enforced during the load. start is copied after this, so a second attempt
    // begins from the same guess.
    for (const NodeVoltage& n : nodesets) sys_.x[size_t(n.node->index)] = n.value;
    const std::vector<double> start = sys_.x;
    sys_.holding = true;  // the holds found before, for this analysis only
    OpResult result = op.solve();
    if (!result.converged && result.kind == SolveFailure::SingularMatrix &&
        !op_structure_checked_) {
        // Once per circuit: the unknowns the forced values leave free are
        // held and the whole sequence runs again; a contradiction is refused.
        sys_.x = start;
        if (hold_free_unknowns(result)) {
            sys_.x = start;
            result = op.solve();
        }
    }
    sys_.holding = false;
    // A converged solution that leans on holds is still checked: if held_current() returns a
    // message, the result is turned into a refused contradiction with that text.
    if (result.converged && !sys_.held.empty()) {
        const std::string unbalanced = held_current();
        if (!unbalanced.empty()) {
            result.converged = false;
            result.refused = true;
            result.kind = SolveFailure::Contradiction;
            result.failure = unbalanced;
        }
    }
    if (result.converged && hold_warning_) {
        diagnostics.report(std::move(*hold_warning_));
        hold_warning_.reset();
    }
    // Only a converged solution becomes the DC reference and the accepted state. Metering
    // evaluates instances again but puts their trial state back, so what is accepted is what the
    // solve left.
    if (result.converged) {
        sys_.x_dc = sys_.x;
        read_power_meters();
        for (auto& in : circuit.instances) in.state_accepted = in.state_trial;
    }
    return result;
}

// As SPICE forces .ic: a large conductance to the value on each node, so
// that the rest of the circuit takes its operating point around it.
void Simulator::apply_initial_conditions(int eval_flags) {
    // Large enough to outweigh ordinary circuit currents: 1 mA into the node shifts it by 1e-3 /
    // 1e10 = 1e-13 V from the value asked for. The nodes must be terminals with their diagonal
    // entry in the pattern, as neither is checked here.
    constexpr double conductance = 1e10;
    for (const NodeVoltage& n : initial_conditions) {
        const int row = n.node->row, column = n.node->index;
        if (eval_flags & eval_jacobian)
            sys_.values[size_t(sys_.matrix.position(row, column))] -= conductance;
        sys_.f[size_t(row)] -= conductance * (sys_.x[size_t(column)] - n.value);
    }
}

// Returns false and leaves out untouched for an instance that offers no branch value.
bool Simulator::branch_value(Instance& instance, double& out) {
    if (!instance.record.branch_value) return false;
    Activation on(*this);
    double v[1] = {0.0};
    instance.record.branch_value(&instance.record, v);
    out = v[0];
    return true;
}

namespace {

// "Xbr.d1" lies inside "Xbr"; so does "Xbr" itself.
bool inside(const std::string& path, const std::string& element) {
    // The character after the common part must be a dot, so "Xbr1" does not count as inside "Xbr".
    return path.size() >= element.size() && path.compare(0, element.size(), element) == 0 &&
           (path.size() == element.size() || path[element.size()] == '.');
}

}  // namespace

int Simulator::watch_power(const std::string& element) {
    finalize();
    // The name as written; otherwise the one element it names regardless of case.
    std::string name;
    for (const auto& in : circuit.instances)
        if (inside(in.element, element)) name = element;
    const size_t dots = size_t(std::count(element.begin(), element.end(), '.'));
    for (const auto& in : circuit.instances) {
        if (!name.empty() && name == element) break;
        // The leading part of the path, as deep as the name asked for.
        size_t end = 0;
        // Cuts the path to the depth of the name asked for. With "xbr.d1" there is one dot, so
        // "Xbr.D1.R" is cut at its second dot to "Xbr.D1", which matches regardless of case. A
        // shallower path such as "R1" runs into npos and is compared whole.
        for (size_t k = 0; k <= dots && end != std::string::npos; ++k)
            end = in.element.find('.', k == 0 ? 0 : end + 1);
        const std::string head = in.element.substr(0, end);
        if (text::lower(head) != text::lower(element)) continue;
        // Several instances inside one subcircuit give the same head and are fine; two spellings
        // that differ only in case are ambiguous.
        if (!name.empty() && name != head)
            throw Error(
                fmt::format("both {} and {} match {} regardless of case; write the name "
                            "as the netlist spells it",
                            name, head, element));
        name = head;
    }
    if (name.empty()) throw Error("no element or unit instance named " + element);
    std::vector<Instance*> members;
    for (auto& in : circuit.instances)
        if (in.record.evaluate && inside(in.element, name)) members.push_back(&in);
    const std::string prefix = name + ".";
    // Tells nodes outside the element from its internal ones: for "Xbr" the node "Xbr.mid" is
    // internal and "a" is not. The lambda refers to the local prefix, so it may be used only while
    // add() runs.
    return power_meters_.add(members, [&prefix](const Node& n) {
        return n.name().compare(0, prefix.size(), prefix) != 0;
    });
}

// Newton's last evaluation was one step short of the solution it reached:
// the metered instances are evaluated again there, into scratch residual
// and Jacobian, quietly, and with their state put back, so that metering
// changes nothing in the run.
void Simulator::read_power_meters() {
    if (power_meters_.empty()) return;
    Activation on(*this);
    // The solver's vectors are set aside by swapping, without a copy, and swapped back at the end.
    // In between, the meter_ vectors hold the real ones, which is why the scratch sizes are taken
    // from them.
    std::swap(sys_.f, meter_f_);
    std::swap(sys_.values, meter_values_);
    sys_.f.assign(meter_f_.size(), 0.0);  // the same size each time: allocates once
    sys_.values.resize(meter_values_.size());
    // An evaluation may raise these flags; they are put back so that metering causes no extra
    // break or event handling.
    const bool was_break = break_requested_, was_changed = condition_changed_;
    metering_ = true;
    power_meters_.each([this](Instance& in, std::vector<uint64_t>& kept_state) {
        // The trial state is saved and restored for each instance, since evaluate may write to it.
        // The residual is not cleared between members, so before() and after() are given it on
        // either side of each evaluation.
        kept_state.assign(in.state_trial.begin(), in.state_trial.end());
        cursor_instance_ = &in;
        cursor_ = in.variable_slots.data();
        cursor_end_ = cursor_ + in.variable_slots.size();
        power_meters_.before(in, sys_.f);
        in.record.evaluate(&in.record, eval_residual | eval_jacobian);
        power_meters_.after(in, sys_.f);
        std::copy(kept_state.begin(), kept_state.end(), in.state_trial.begin());
    });
    metering_ = false;
    cursor_instance_ = nullptr;
    cursor_ = cursor_end_ = nullptr;
    break_requested_ = was_break;
    condition_changed_ = was_changed;
    std::swap(sys_.f, meter_f_);
    std::swap(sys_.values, meter_values_);
}

}  // namespace sc
