// From a parsed netlist to the circuit: built-ins, model instances with
// their ports and generics checked against the unit's own tables.
#include <fmt/format.h>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include "analysis/analysis_line.h"
#include "circuit/waveform.h"
#include "netlist/netlist.h"
#include "simulator.h"
#include "text.h"

namespace sc {

namespace {

using netlist::NetlistError;
using netlist::SourceLoc;

using text::lower;

// The separator goes in front of an item once the text has begun, so "a" and "b" give "a, b". An
// empty list reads "none", which keeps a message such as "(ports: none)" complete.
std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
    return out.empty() ? "none" : out;
}

// The 8-byte encoding of a generic value of the declared type.
uint64_t encode_generic(const GenericInfo& g, const netlist::Value& v, const std::string& element,
                        const std::string& unit_path) {
    using VK = netlist::Value::Kind;
    // Builds the error and leaves the throw to the caller. It carries the value's own location, so
    // the message points at the generic rather than at the element that uses it.
    auto wrong = [&](const char* expected) {
        return NetlistError(v.loc, fmt::format("{}: generic {} of {} expects {}, got '{}'", element,
                                               g.name, unit_path, expected, v.text));
    };
    uint64_t word = 0;
    switch (g.value_type) {
    case ValueType::Real: {
        if (v.kind != VK::Number) throw wrong("a real number");
        // The word holds the bits of the double, not a converted number: 1.0 travels as
        // 0x3FF0000000000000, not as 1. The unit has to read it back as a double.
        std::memcpy(&word, &v.number, 8);
        return word;
    }
    case ValueType::Boolean: {
        const std::string t = lower(v.text);
        // The words count in either case, and of the numbers just 1 and 0: a 2 is refused rather
        // than taken as true.
        if (t == "true" || (v.kind == VK::Number && v.number == 1.0)) return 1;
        if (t == "false" || (v.kind == VK::Number && v.number == 0.0)) return 0;
        throw wrong("true or false");
    }
    case ValueType::Integer: {
        // A NaN fails the first comparison, being unequal to itself, and an infinity fails the
        // bound. The bound of 9.2e18 lies just below 2 to the 63rd, about 9.223e18, so the cast
        // below cannot overflow. A negative number keeps its two's complement bits: -1 becomes a
        // word of all ones.
        if (v.kind != VK::Number || v.number != std::floor(v.number) ||
            std::fabs(v.number) > 9.2e18) {
            throw wrong("an integer");
        }
        return uint64_t(int64_t(v.number));
    }
    case ValueType::Enumeration: {
        for (size_t k = 0; k < g.literals.size(); ++k) {
            // The word is the literal's position, counted from 0: with the literals idle, run and
            // stop, "RUN" gives 1. The comparison is on the text as written, so the value's kind
            // plays no part.
            if (lower(g.literals[k]) == lower(v.text)) return k;
        }
        // The formatted string lives until the end of this full expression, and wrong copies it
        // into its message before that, so the pointer is still valid when it is read.
        throw wrong(fmt::format("one of {}", join(g.literals)).c_str());
    }
    default: throw wrong("a value of a type this kernel cannot pass");
    }
}

// A generic's value given from C++ as text, read as a netlist reads it: a
// number (SI suffixes and all) or a word.
netlist::Value value_of_text(const std::string& text) {
    // The text is kept for a number too, because enumerations are matched by it and messages quote
    // it. The kind is set just for a word; a number relies on the kind a new Value starts with. No
    // location is filled in, since text from C++ has none.
    netlist::Value v;
    v.text = text;
    if (const auto number = netlist::parse_number(text)) {
        v.number = *number;
    } else {
        v.kind = netlist::Value::Kind::Identifier;
    }
    return v;
}

// The generic arrays of an elaborate call. They end as a child-device
// call's do: a null name, a size of -1; with no generic, all are null.
class GenericArrays {
public:
    // The name is stored as a pointer into info, so the GenericInfo must outlive these arrays.
    // Values are packed without gaps, 8 bytes each, which puts the k-th one at byte offset 8 * k.
    void add(const GenericInfo& info, uint64_t word) {
        names_.push_back(info.name.c_str());
        sizes_.push_back(8);
        const auto* w = reinterpret_cast<const unsigned char*>(&word);
        bytes_.insert(bytes_.end(), w, w + 8);
    }
    // Call once, after the last add and before the accessors are read: until then the count is 0
    // and they return null. The count is taken before the end marks go in, so two generics give a
    // count of 2 and three entries in names_ and sizes_.
    void close() {
        count_ = int(names_.size());
        names_.push_back(nullptr);
        sizes_.push_back(-1);
    }
    int count() const { return count_; }
    // Tests the count and not the vector, since after close the vector holds its end mark even
    // when no generic was added.
    const char* const* names() const { return count_ ? names_.data() : nullptr; }
    const int* sizes() const { return count_ ? sizes_.data() : nullptr; }
    const void* values() const { return count_ ? bytes_.data() : nullptr; }

private:
    std::vector<const char*> names_;
    std::vector<int> sizes_;
    std::vector<unsigned char> bytes_;
    int count_ = 0;
};

}  // namespace

namespace {

// The node of a .ic or .nodeset item: a terminal of the circuit.
Node* voltage_node(Circuit& circuit, const netlist::NodeVoltage& v, const char* command) {
    // The lookup makes no node, so a name the circuit does not have is reported at the .ic or
    // .nodeset item instead of becoming a net connected to nothing.
    Node* n = circuit.find_node(v.node);
    if (!n || n->kind != NodeKind::Terminal)
        throw NetlistError(
            v.loc, fmt::format("{} v({}): the circuit has no node {}{}", command, v.node, v.node,
                               n ? " (it is a quantity; .ic and .nodeset set node "
                                   "voltages)"
                                 : ""));
    return n;
}

}  // namespace

// Checks one option and stores it in options. The name is compared in lower case, and an unknown
// one is refused with the list of those accepted. load_elements applies them in netlist order, so
// where an option is given twice the later value stands.
void Simulator::apply_option(const std::string& name, const netlist::Value& v) {
    const std::string key = lower(name);
    auto number = [&]() {
        // Written as a negated comparison so that a NaN is refused along with zero and negative
        // numbers; a test for v.number <= 0.0 would let it through.
        if (v.kind != netlist::Value::Kind::Number || !(v.number > 0.0)) {
            throw NetlistError(
                v.loc, fmt::format("option {} needs a positive number, got '{}'", name, v.text));
        }
        return v.number;
    };
    if (key == "reltol") {
        options.reltol = number();
        // Below a double's own precision no two iterates can be told apart.
        if (options.reltol < std::numeric_limits<double>::epsilon()) {
            throw NetlistError(v.loc, fmt::format("option reltol {} is below 2.2e-16, the relative "
                                                  "precision of a double: use 1e-15 or more",
                                                  v.text));
        }
    } else if (key == "vntol") {
        options.vntol = number();
    } else if (key == "abstol") {
        options.abstol = number();
    } else if (key == "restol") {
        options.restol = number();
    } else if (key == "trtol") {
        options.trtol = number();
    } else if (key == "itl1" || key == "maxiter") {
        const double n = number();
        // number() has already refused zero and below, so what passes here is a whole number of at
        // least 1 that fits an int, and the cast loses nothing: 100 is taken, 0.5 and 3e9 are not.
        if (n != std::floor(n) || n > std::numeric_limits<int>::max()) {
            throw NetlistError(
                v.loc, fmt::format("option {} needs a whole number from 1 to {}, got '{}'", name,
                                   std::numeric_limits<int>::max(), v.text));
        }
        options.max_iterations = int(n);
    } else if (key == "gmin") {
        options.gmin = number();
    } else if (key == "method") {
        // This value is a word, so it is read from the text and does not go through number(). The
        // comparison ignores case.
        const std::string m = lower(v.text);
        if (m == "trap" || m == "trapezoidal") {
            options.method = Method::Trapezoidal;
        } else if (m == "euler" || m == "be") {
            options.method = Method::BackwardEuler;
        } else if (m == "gear" || m == "bdf2") {
            options.method = Method::Bdf2;
        } else {
            throw NetlistError(
                v.loc,
                fmt::format("unknown integration method '{}' (trap, euler or bdf2)", v.text));
        }
    } else if (key == "onfailure") {
        const std::string m = lower(v.text);
        if (m != "stop" && m != "continue") {
            throw NetlistError(
                v.loc, fmt::format("option onfailure is stop or continue, got '{}'", v.text));
        }
        // Other words were refused just above, so anything but "continue" is "stop" here.
        options.continue_after_failure = m == "continue";
    } else {
        throw NetlistError(v.loc,
                           fmt::format("unknown option '{}' (reltol, vntol, abstol, restol, trtol, "
                                       "maxiter, gmin, method, onfailure)",
                                       name));
    }
}

void Simulator::load(const netlist::Netlist& nl) {
    // Handlers are tried in order, so the one for NetlistError has to stay first for its errors to
    // be reported as Netlist, whatever its base class. Each handler reports and then uses a bare
    // throw, which passes the original exception on to the caller unchanged.
    try {
        load_elements(nl);
    } catch (const netlist::NetlistError& e) {
        report_returned(DiagnosticKind::Netlist, e.what());
        throw;
    } catch (const Error& e) {
        report_returned(DiagnosticKind::Elaboration, e.what());
        throw;
    }
}

// The order matters. Libraries are mapped before load_instance looks for units in them, the
// analysis times are known before sources are prepared, elements exist before behavioural
// expressions are bound to them, and the initial voltages come last because they name nodes the
// elements made.
void Simulator::load_elements(const netlist::Netlist& nl) {
    for (const auto& lib : nl.libraries) libraries.map(lib.name, lib.directory);
    for (const auto& o : nl.options) apply_option(o.first, o.second);
    Activation on(*this);
    // Source defaults (PULSE rise time, SIN frequency) come from the first
    // .tran, or from the period of a .pss: its step and its length.
    double tstep = 0.0, tstop = 0.0;
    // The first analysis that qualifies decides and the rest are not looked at. A .tran needs two
    // arguments and a .pss a positive first one. With neither, both times stay 0 and go to prepare
    // as such.
    for (const auto& a : nl.analyses) {
        if ((a.kind == netlist::Analysis::Kind::Tran && a.args.size() >= 2) ||
            (a.kind == netlist::Analysis::Kind::Pss && !a.args.empty() && a.args[0] > 0)) {
            const TranSettings ts = tran_settings(a);
            tstep = ts.tstep;
            tstop = ts.tstop;
            break;
        }
    }
    auto source = [&](const netlist::Element& e) -> const SourceWaveform* {
        SourceWaveform w = from_netlist(e.waveform);
        const std::string why = w.prepare(tstep, tstop);
        // prepare answers with a reason in words, and an empty string means the waveform was
        // accepted. The reason is given the element's name and location here.
        if (!why.empty()) throw NetlistError(e.loc, fmt::format("{}: {}", e.name, why));
        // A plain constant needs no waveform, because its value already travels as the dc(e)
        // argument beside this one. A source of 5 V DC gives null; the same source with an AC
        // magnitude of 1 is kept, since the number alone would lose the magnitude.
        const bool constant = w.kind == SourceWaveform::Kind::DC && w.ac_magnitude == 0.0;
        return constant ? nullptr : keep_waveform(w);
    };
    // Gives the source's value at time zero. The waveform is a fresh copy prepared with fixed
    // times of 1, so the result is the same whatever analyses the netlist holds. A reason to
    // refuse the waveform is raised by source, which prepares it with the real times.
    auto dc = [](const netlist::Element& e) {
        SourceWaveform w = from_netlist(e.waveform);
        w.prepare(1.0, 1.0);
        return w.value(0.0);
    };
    // Voltage sources that close a loop make the system singular: name the
    // one that closes it. Union-find over the nets the sources join.
    std::map<const Node*, const Node*> joined;
    // Follows the links to a net that has none; a net not in the map is its own root. Links are
    // made just between two different roots, so the walk ends. With V1 from a to b and V2 from b
    // to c, the map holds a to b and b to c. A third source from a to c then finds root c at both
    // ends and closes a loop.
    auto root = [&](const Node* n) {
        for (auto it = joined.find(n); it != joined.end(); it = joined.find(n)) n = it->second;
        return n;
    };
    std::vector<const netlist::Element*> behavioural;  // bound once every element exists
    for (const auto& e : nl.elements) {
        // An element with an expression is set aside and handled after this loop. One that drives
        // a voltage still takes part in the loop check here, at its place in the netlist, so a
        // later V line sees the nets it joins.
        if (e.expression) {
            behavioural.push_back(&e);
            if (!e.drives_voltage) continue;
            // A controlled voltage source closes loops as a V line does.
            Node *p = nullptr, *m = nullptr;
            try {
                p = net(e.nets.at(0));
                m = net(e.nets.at(1));
            } catch (const Error& err) {
                throw NetlistError(e.loc, err.what());
            }
            if (p != m && root(p) == root(m))
                throw NetlistError(e.loc, fmt::format("{}: voltage sources form a loop ({} and {} "
                                                      "are already joined by voltage sources)",
                                                      e.name, p->name(), m->name()));
            if (p != m) joined[root(p)] = root(m);
            continue;
        }
        // Where a built-in stands, for the messages of the checks that come later.
        const std::string where = fmt::format("{}:{}:{}", e.loc.file, e.loc.line, e.loc.column);
        // The store of instances just grows at its end, so whatever this element adds lies from
        // this index on. The loop after the try block uses that to find them.
        const size_t instances_before = circuit.instances.size();
        try {
            using K = netlist::Element::Kind;
            switch (e.kind) {
            case K::Resistor: {
                // One statement each: the nets are numbered in the order written
                // whatever order a compiler evaluates arguments in.
                Node* p = net(e.nets.at(0));
                Node* m = net(e.nets.at(1));
                add_resistor(e.name, p, m, e.value);
                break;
            }
            case K::VoltageSource: {
                Node* p = net(e.nets.at(0));
                Node* m = net(e.nets.at(1));
                // Has to come before the loop test: equal nets have equal roots, so this case
                // would otherwise be reported as a loop of several sources.
                if (p == m)
                    throw Error(
                        fmt::format("{}: voltage source with both ends on {}", e.name, p->name()));
                if (root(p) == root(m)) {
                    throw Error(fmt::format(
                        "{}: voltage sources form a loop ({} and {} are already joined by "
                        "voltage sources)",
                        e.name, p->name(), m->name()));
                }
                joined[root(p)] = root(m);
                add_voltage_source(e.name, p, m, dc(e), source(e));
                break;
            }
            case K::CurrentSource: {
                Node* p = net(e.nets.at(0));
                add_current_source(e.name, p, net(e.nets.at(1)), dc(e), source(e));
                break;
            }
            case K::Quantity:
                add_quantity_source(e.name, quantity(e.nets.at(0)), dc(e), source(e));
                break;
            case K::Signal: {
                // Encodes a signal value as the 8-byte word a driver carries. A real keeps the
                // bits of the double. On a discrete signal anything but zero is 1, so 0.5 gives 1.
                auto word = [&](double v) {
                    uint64_t w = 0;
                    if (e.signal_is_real) {
                        std::memcpy(&w, &v, 8);
                    } else {
                        w = v != 0.0 ? 1 : 0;
                    }
                    return w;
                };
                std::vector<std::pair<double, uint64_t>> events;
                for (const auto& ev : e.signal_events)
                    events.emplace_back(ev.first, word(ev.second));
                add_stimulus(e.nets.at(0), e.signal_is_real, word(e.signal_init), events, e.name);
                break;
            }
            case K::Instance: load_instance(e); break;
            case K::Behavioural: break;  // every one has an expression, bound below
            }
            // Tested after each element and inside the try block, so that a conflict is reported
            // at the line of the element that brought it about.
            if (!driver_conflict_.empty()) throw Error(driver_conflict_);
        } catch (const Error& err) {
            throw NetlistError(e.loc, err.what());
        }
        // load_instance writes the location into the context it makes, so this covers the
        // built-ins. Each instance they add must already have its context set, as the pointer is
        // followed without a test.
        if (e.kind != netlist::Element::Kind::Instance) {
            for (size_t k = instances_before; k < circuit.instances.size(); ++k) {
                circuit.instances[k].context->where = where;
            }
        }
    }
    // Two passes, so that an expression may refer to a behavioural element that stands later in
    // the netlist. Each pass through the first loop adds one entry or throws, so declared[k]
    // belongs to behavioural[k] in the second.
    std::vector<Behaviour*> declared;
    for (const netlist::Element* e : behavioural) {
        try {
            declared.push_back(declare_behaviour(*e));
            if (!driver_conflict_.empty()) throw Error(driver_conflict_);
        } catch (const Error& err) {
            throw NetlistError(e->loc, err.what());
        }
    }
    for (size_t k = 0; k < behavioural.size(); ++k) {
        try {
            bind_behaviour(*behavioural[k], *declared[k]);
        } catch (const Error& err) {
            throw NetlistError(behavioural[k]->loc, err.what());
        }
    }
    for (const auto& v : nl.initial_conditions)
        initial_conditions.push_back({voltage_node(circuit, v, ".ic"), v.value});
    for (const auto& v : nl.nodesets)
        nodesets.push_back({voltage_node(circuit, v, ".nodeset"), v.value});
}

// Binds one netlist instance to its unit and elaborates it. Connections are matched to ports
// first, then unknown names and ports left out are refused; no node or signal is made until that
// is done. Handles and generic values follow, in the order of the unit's own tables for the ports
// and of the netlist for the generics.
void Simulator::load_instance(const netlist::Element& e) {
    const std::string unit_path = e.library + "." + e.unit;
    ModelLibrary* lib = nullptr;
    try {
        lib = &libraries.find(e.library, e.unit);
    } catch (const Error& err) {
        throw NetlistError(
            e.loc, e.model.empty() ? std::string(err.what())
                                   : fmt::format("{}: model {}: {}", e.name, e.model, err.what()));
    }
    const UnitInterface& iface = lib->interface();
    const size_t n_ports = iface.ports.size();
    const auto port_names = [&] {
        std::vector<std::string> names;
        for (auto& p : iface.ports) names.push_back(p.name);
        return join(names);
    };
    const std::string card = e.model.empty() ? std::string() : fmt::format(" (model {})", e.model);
    std::vector<netlist::Connection> letter_connections;
    if (e.model_letter == 'd') {
        // A D line's anode and cathode go to the unit's two terminals; any
        // other port must be an input quantity with a default or a card value.
        std::vector<size_t> terminals;
        bool fits = true;
        // Collects the positions of the terminals. Of the other ports just input quantities are
        // let through; whether each of those has a value is checked with the missing ports further
        // down.
        for (size_t k = 0; k < n_ports; ++k) {
            const PortInfo& p = iface.ports[k];
            if (p.port_class == PortClass::Terminal) {
                terminals.push_back(k);
            } else if (!(p.port_class == PortClass::Quantity && p.kind_code == port_quantity_in)) {
                fits = false;
            }
        }
        if (!fits || terminals.size() != 2) {
            throw NetlistError(
                e.loc, fmt::format("{}: model {} is {}, whose ports ({}) do not fit a D line "
                                   "(anode cathode): use an X line, Xname {} port=net ...",
                                   e.name, e.model, unit_path, port_names(), e.model));
        }
        // Works on a copy, since the netlist element is const and its first two connections need
        // formal names. It must have at least two. For ports temp, a and k, where a and k are
        // terminals, the positions are 1 and 2, so the anode goes to a and the cathode to k.
        // Naming them keeps the anode from landing on temp by position.
        letter_connections = e.connections;
        letter_connections[0].formal = iface.ports[terminals[0]].name;
        letter_connections[1].formal = iface.ports[terminals[1]].name;
    }
    const std::vector<netlist::Connection>& connections =
        e.model_letter == 'd' ? letter_connections : e.connections;
    // Indexed by port; null marks a port without a connection. The pointers lead into connections,
    // which may be letter_connections, so that copy is declared at function level and must not be
    // changed from here on.
    std::vector<const netlist::Connection*> bound(n_ports, nullptr);
    std::vector<const netlist::GenericActual*> generics;
    size_t position = 0;
    for (const auto& c : connections) {
        if (c.formal.empty()) {
            // position counts just the connections without a name, so named ones in between do not
            // move it. On a unit with two ports the third unnamed connection is refused here,
            // before it could index past the end of bound.
            if (position >= n_ports) {
                throw NetlistError(c.loc, fmt::format("{}: too many ports for {} (it has {}: {})",
                                                      e.name, unit_path, n_ports, port_names()));
            }
            bound[position++] = &c;
            continue;
        }
        const int k = iface.port_index(c.formal);
        if (k < 0) continue;  // a generic, handled below
        if (bound[size_t(k)]) {
            throw NetlistError(c.loc, fmt::format("{}: port {} connected twice", e.name, c.formal));
        }
        bound[size_t(k)] = &c;
    }
    for (const auto& g : e.generics) {
        // Ports and generics are both written as name=value. An entry that names a port is passed
        // over here, just as a connection that names none was passed over above, and a name that
        // is neither is the error below.
        if (iface.port_index(g.name) >= 0) continue;
        if (!iface.generic(g.name)) {
            std::vector<std::string> ports, gens;
            for (auto& p : iface.ports) ports.push_back(p.name);
            for (auto& x : iface.generics) gens.push_back(x.name);
            // A generic that stands in another file or on another line than the element is taken
            // to come from the model card. The message then opens with the model and adds who uses
            // it, as the text to change is there.
            const bool on_card =
                !e.model.empty() && (g.loc.file != e.loc.file || g.loc.line != e.loc.line);
            throw NetlistError(
                g.loc,
                fmt::format("{}{}: {} has no port or generic '{}' (ports: {}; generics: {})",
                            on_card ? "model " + e.model + ", used by " + e.name : e.name,
                            on_card ? "" : card, unit_path, g.name, join(ports), join(gens)));
        }
        generics.push_back(&g);
    }

    // Every port left out, in one message: tprc's twelve outputs are fixed
    // in one edit, not twelve runs. What to give depends on the port's class.
    const auto what_to_give = [](const PortInfo& p, bool several) -> std::string {
        if (p.port_class == PortClass::Terminal)
            return fmt::format("connect {} to a net ({}=NODE)", several ? "each" : "it", p.name);
        // Tested ahead of the signal case, so that an output signal asks for a name and not for
        // something to drive it.
        if (p.mode == 2)
            return fmt::format("name every output, even one you do not read ({}=NAME)", p.name);
        if (p.port_class == PortClass::Signal)
            return fmt::format("drive {} with a signal, from an S line ({}=NAME)",
                               several ? "each" : "it", p.name);
        return fmt::format("give {} a number or a quantity ({}=NAME)", several ? "each" : "it",
                           p.name);
    };
    std::vector<const PortInfo*> missing;
    for (size_t k = 0; k < n_ports; ++k) {
        const PortInfo& p = iface.ports[k];
        // A port may be left open just when it is an input quantity with a declared default; such
        // ports get a constant node further down.
        if (bound[k] || (p.port_class == PortClass::Quantity && p.kind_code == port_quantity_in &&
                         p.has_default))
            continue;
        missing.push_back(&p);
    }
    if (!missing.empty()) {
        std::vector<std::string> names;
        std::string actuals;
        bool alike = true;
        for (const PortInfo* p : missing) {
            names.push_back(p->name);
            actuals += (actuals.empty() ? "" : " ") + p->name + "=NAME";
            // One instruction serves them all when the ports share a class and are all outputs or
            // all not. Terminals a and b give "connect each to a net (a=NODE)". A terminal a and
            // an output quantity q differ, and the message lists "a=NAME q=NAME" instead.
            alike = alike && p->port_class == missing[0]->port_class &&
                    (p->mode == 2) == (missing[0]->mode == 2);
        }
        const bool several = missing.size() > 1;
        const std::string what =
            alike ? what_to_give(*missing[0], several) : "give each an actual (" + actuals + ")";
        throw NetlistError(e.loc, fmt::format("{}: {} {} of {} {} not connected: {}", e.name,
                                              several ? "ports" : "port", join(names), unit_path,
                                              several ? "are" : "is", what));
    }

    // Each handle is an untyped pointer: a Node for a terminal or a quantity, a signal_record for
    // a signal. The matching entry of kinds is what tells them apart, so both vectors keep the
    // order of the interface's ports.
    std::vector<void*> handles(n_ports, nullptr);
    std::vector<int> kinds(n_ports, 0);
    for (size_t k = 0; k < n_ports; ++k) {
        const PortInfo& p = iface.ports[k];
        kinds[k] = p.kind_code;
        const netlist::Connection* c = bound[k];
        // An error points at the connection where there is one, and at the element for a port left
        // open.
        const SourceLoc& loc = c ? c->loc : e.loc;
        try {
            if (!c) {
                // An unconnected input quantity takes its declared default.
                if (p.port_class == PortClass::Quantity && p.kind_code == port_quantity_in &&
                    p.has_default) {
                    Node* n = new_node(top_, NodeKind::Constant, (e.name + "." + p.name).c_str());
                    n->value = p.default_value;
                    handles[k] = n;
                    continue;
                }
                throw Error(
                    fmt::format("{}: port {} of {} is not connected", e.name, p.name, unit_path));
            }
            // An actual of the wrong class: say which port it was given to.
            const auto for_port = [&](const Error& err) {
                return Error(
                    fmt::format("{}: port {} of {}: {}", e.name, p.name, unit_path, err.what()));
            };
            // A value on an input quantity is that quantity, held constant.
            if (p.port_class == PortClass::Quantity && p.kind_code == port_quantity_in &&
                c->constant) {
                Node* n = new_node(top_, NodeKind::Constant, (e.name + "." + p.name).c_str());
                n->value = *c->constant;
                // The constant takes its unit from the port, since a bare number in the netlist
                // names none.
                if (n->unit_symbol().empty()) n->unit_symbol() = p.unit_symbol;
                handles[k] = n;
                continue;
            }
            // A leading brace marks a value where a name is expected. An input quantity with a
            // constant has already gone on to the next port, so without this test the text would
            // be used as the name of a new net or signal.
            if (!c->actual.empty() && c->actual[0] == '{') {
                throw Error(fmt::format(
                    "{}: port {} of {} takes a {}, not the value {}", e.name, p.name, unit_path,
                    p.port_class == PortClass::Terminal   ? "net"
                    : p.port_class == PortClass::Quantity ? "quantity name (it is an output)"
                                                          : "signal",
                    c->actual));
            }
            if (p.port_class == PortClass::Terminal) {
                try {
                    handles[k] = net(c->actual);
                } catch (const Error& err) {
                    throw for_port(err);
                }
            } else if (p.port_class == PortClass::Quantity) {
                Node* q = nullptr;
                try {
                    q = quantity(c->actual);
                } catch (const Error& err) {
                    throw for_port(err);
                }
                if (p.kind_code == port_quantity_out) {
                    // A quantity may have one equation. The first output bound to it sets driven,
                    // and a second output on the same name is refused, be it from another instance
                    // or from this one.
                    if (q->driven)
                        throw Error(fmt::format("{}: quantity {} already has an equation", e.name,
                                                q->name()));
                    q->driven = true;
                }
                // The first port with a known unit names it, and later ports leave it as it is.
                if (q->unit_symbol().empty()) q->unit_symbol() = p.unit_symbol;
                handles[k] = q;
            } else {
                // A signal is made on first use, so without this test a node's name given by
                // mistake would silently become a signal of the same name with nothing driving it.
                if (c->actual == "0" || circuit.find_node(c->actual)) {
                    throw Error(fmt::format("'{}' is not a signal (port {} of {} takes a signal)",
                                            c->actual, p.name, unit_path));
                }
                const int kind =
                    p.value_type == ValueType::Real ? signal_kind_real : signal_kind_discrete;
                Signal* s = circuit.find_signal(c->actual);
                // The first port to name a signal settles its kind, real or discrete. Later ports
                // find the same object and have to agree with it, which the next test enforces.
                if (!s) s = new_signal(top_, kind, c->actual.c_str());
                // A real value on a boolean input would be read as its bit
                // pattern: a thyristor fired by 0.5.
                if (s->kind != kind) {
                    auto what = [](int of) {
                        return std::string(of == signal_kind_real ? "real" : "boolean");
                    };
                    const std::string by =
                        s->drivers.empty() ? "" : " (driven by " + s->drivers.front()->owner + ")";
                    throw Error(fmt::format(
                        "{}: port {} of {} takes a {} signal, but {} is {}{}: give it a {} "
                        "signal",
                        e.name, p.name, unit_path, what(kind), s->name, what(s->kind), by,
                        what(kind)));
                }
                // The record is a member of a Signal held in the circuit's store, where addresses
                // stay fixed, so the unit can keep this pointer for the run.
                handles[k] = &s->record;
            }
        } catch (const Error& err) {
            throw NetlistError(loc, err.what());
        }
    }

    GenericArrays arrays;
    std::vector<std::pair<std::string, std::string>> given;
    for (const auto* g : generics) {
        const GenericInfo* info = iface.generic(g->name);
        // info cannot be null: names without a generic were refused when the list was built. The
        // loop over the given generics fills the arrays for the unit and, beside them, the text
        // kept for messages, where a boolean written as 1 reads "true".
        const uint64_t word = encode_generic(*info, g->value, e.name, unit_path);
        arrays.add(*info, word);
        given.emplace_back(info->name, info->value_type == ValueType::Boolean
                                           ? (word ? "true" : "false")
                                           : g->value.text);
    }
    arrays.close();
    // Architectures compare without regard to case, as VHDL names do; the
    // unit is handed its own spelling.
    std::string architecture = e.architecture;
    if (!architecture.empty()) {
        bool known = false;
        for (const auto& a : iface.architectures) {
            // Replacing architecture inside the loop does not upset the later comparisons, as the
            // two spellings differ in case alone. A name left empty skips this block and is passed
            // on empty.
            if (lower(a) != lower(architecture)) continue;
            architecture = a;
            known = true;
        }
        if (!known) {
            throw NetlistError(
                e.loc, fmt::format("{}: {} has no architecture '{}' (architectures: {})", e.name,
                                   unit_path, e.architecture, join(iface.architectures)));
        }
    }
    // Made after the checks on ports, generics and architecture, so an element refused by them
    // leaves no context behind. The pointer taken from back() stays good because the store does
    // not move its objects.
    circuit.contexts.emplace_back();
    Context* ctx = &circuit.contexts.back();
    ctx->parent = top_;
    ctx->path = e.name;
    ctx->design_library = e.library;
    // Filled in before elaborate_unit, which is handed the context, so that the location is there
    // for messages raised during elaboration.
    ctx->where = fmt::format("{}:{}:{}", e.loc.file, e.loc.line, e.loc.column);
    ctx->generics = std::move(given);
    std::string reason;
    const int ok =
        elaborate_unit(ctx, *lib, architecture, handles.data(), int(n_ports), kinds.data(),
                       arrays.count(), arrays.names(), arrays.sizes(), arrays.values(), reason);
    // Zero means the unit refused, and reason then holds the explanation that goes into the
    // message.
    if (!ok) {
        throw NetlistError(
            e.loc, fmt::format("{}: {} refused to elaborate: {}", e.name, unit_path, reason));
    }
}

// From C++ the same binding as from a netlist: each generic's text is read
// as a netlist value and encoded by the one encode_generic.
void Simulator::add_instance(const std::string& label, const std::string& unit_path,
                             const std::string& architecture,
                             const std::vector<std::string>& actuals,
                             const std::vector<GenericSetting>& generics) {
    // Actuals are matched by position, one for each port in the interface's order. A port's
    // declared default does not fill a gap here, as it does for a netlist instance, so the counts
    // must be equal.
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
            // Marks the quantity as having its equation, which is what load_instance tests before
            // it binds an output to the same name.
            if (p.kind_code == port_quantity_out) q->driven = true;
            if (q->unit_symbol().empty()) q->unit_symbol() = p.unit_symbol;
            handles.push_back(q);
        } else {
            Signal* s = circuit.find_signal(actuals[i]);
            // A signal not yet known is made with the kind the port calls for: real for a real
            // port, discrete for the rest.
            if (!s)
                s = new_signal(
                    top_, p.value_type == ValueType::Real ? signal_kind_real : signal_kind_discrete,
                    actuals[i].c_str());
            handles.push_back(&s->record);
        }
    }
    GenericArrays arrays;
    for (const auto& g : generics) {
        const GenericInfo* info = iface.generic(g.name);
        if (!info) throw Error(fmt::format("{}: {} has no generic '{}'", label, unit_path, g.name));
        try {
            arrays.add(*info, encode_generic(*info, value_of_text(g.value), label, unit_path));
        } catch (const NetlistError& e) {
            // There is no netlist line to point at, so the message goes on as a plain Error,
            // without the location a NetlistError carries.
            throw Error(e.message());
        }
    }
    // Needed even when no generic was given: it settles the count that the accessors test before
    // they hand out an array or null.
    arrays.close();
    circuit.contexts.emplace_back();
    Context* ctx = &circuit.contexts.back();
    ctx->parent = top_;
    ctx->path = label;
    // The part before the first dot is the library: "power.diode" gives "power". With no dot, find
    // returns npos and substr keeps the whole text.
    ctx->design_library = unit_path.substr(0, unit_path.find('.'));
    std::string reason;
    const int result =
        elaborate_unit(ctx, lib, architecture, handles.data(), int(handles.size()), kinds.data(),
                       arrays.count(), arrays.names(), arrays.sizes(), arrays.values(), reason);
    if (!result) {
        throw Error(fmt::format("{}: {} refused to elaborate: {}", label, unit_path, reason));
    }
    // Tested after elaboration, since it is there that the unit's own drivers are set up along
    // with the ports bound above. Here the conflict is thrown without a location.
    if (!driver_conflict_.empty()) throw Error(driver_conflict_);
}

}  // namespace sc
