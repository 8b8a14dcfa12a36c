/*
 * Resolves probe texts to the circuit's nodes, signals and instances, samples them at each point
 * and hands the values to a group of writers. The order of ProbeSet's analog list is the column
 * order shared by analog_info(), sample() and sample_complex(), so it must not change once the
 * writers have begun. Both observers own their probes and writers: the constructor begins the
 * writers, point() fills a reused buffer and passes it on, and finish() closes the writers before
 * reporting a failure. Probes hold plain pointers, so the circuit's objects must outlive them.
 */
#include "output/probes.h"

#include <fmt/format.h>
#include <cmath>
#include <stdexcept>

#include "netlist/netlist.h"
#include "text.h"

namespace sc::output {

namespace {

using text::lower;

const std::string& name_of(const Node& n) { return n.name(); }
const std::string& name_of(const Signal& s) { return s.name; }

// Exact name first; otherwise a unique match regardless of letter case.
template <typename T, typename Names>
T* find_named(Names& items, const std::string& name, bool (*usable)(const T&)) {
    T* loose = nullptr;
    int loose_count = 0;
    for (auto& item : items) {
        if (!usable(item)) continue;
        if (name_of(item) == name) return &item;
        if (lower(name_of(item)) == lower(name)) {
            loose = &item;
            ++loose_count;
        }
    }
    // Two loose matches count as none: with "Out" and "OUT" present, "out" gives nullptr while
    // "OUT" finds its own.
    return loose_count == 1 ? loose : nullptr;
}

bool is_value_node(const Node& n) {
    return n.kind == NodeKind::Terminal || n.kind == NodeKind::Quantity ||
           n.kind == NodeKind::Constant;
}
bool any_signal(const Signal&) { return true; }

const Node* find_node(Simulator& sim, const std::string& name) {
    // Ground is a separate member of the circuit, so its two names are settled before the node
    // list is searched.
    if (name == "0" || name == "gnd") return &sim.circuit.ground;
    return find_named<Node>(sim.circuit.nodes, name, is_value_node);
}

TraceKind kind_of(const Node* n, const std::string& unit) {
    if (n->kind == NodeKind::Terminal || n->kind == NodeKind::Ground) return TraceKind::Voltage;
    if (unit == "V") return TraceKind::Voltage;
    if (unit == "A") return TraceKind::Current;
    return TraceKind::Quantity;
}

TraceInfo trace_of(const Simulator& sim, const Node* n) {
    const std::string unit = unit_of(sim, *n);
    return {n->name(), kind_of(n, unit), unit};
}

}  // namespace

std::string unit_of(const Simulator& sim, const Node& n) {
    if (!n.unit_symbol().empty() || n.kind != NodeKind::Quantity) return n.unit_symbol();
    // A model's own quantity ("Xbr.la.i") is named in its instance's path:
    // the unit's declarations give its type.
    const auto dot = n.name().rfind('.');
    if (dot == std::string::npos) return "";
    // Split at the last dot: "Xbr.la.i" gives path "Xbr.la" and local "i".
    const std::string path = n.name().substr(0, dot), local = n.name().substr(dot + 1);
    for (const Context& ctx : sim.circuit.contexts) {
        // The first context with this path and a library settles the answer, even an empty one.
        if (ctx.path != path || !ctx.library) continue;
        return ctx.library->interface().unit_of_quantity(ctx.architecture, local);
    }
    return "";
}

ProbeSet ProbeSet::defaults(Simulator& sim) {
    ProbeSet set;
    for (const Node* n : sim.unknowns()) {
        if (!n->top_level) continue;
        set.analog.push_back({trace_of(sim, n), n, nullptr, nullptr});
    }
    for (auto& s : sim.circuit.signals) {
        // Besides the domain signal, signals with a dotted name are left out, so fewer than all
        // signals may be saved.
        if (&s == sim.circuit.domain || s.name.find('.') != std::string::npos) continue;
        set.signals.push_back(&s);
    }
    return set;
}

ProbeSet ProbeSet::from_netlist(Simulator& sim, const std::vector<netlist::Probe>& probes) {
    ProbeSet set;
    for (const auto& p : probes) {
        const std::string& text = p.text;
        const auto open = text.find('(');
        std::string fn, args;
        // For "v(a,b)" open is 1 and the size 6, so args takes 3 characters from index 2: "a,b".
        // Text without this form leaves fn empty and is looked up whole.
        if (open != std::string::npos && text.back() == ')') {
            fn = lower(text.substr(0, open));
            args = text.substr(open + 1, text.size() - open - 2);
        } else {
            args = text;
        }
        auto fail = [&](const std::string& why) {
            return netlist::NetlistError(p.loc, fmt::format("unknown probe '{}': {}", text, why));
        };
        if (fn == "v") {
            const auto comma = args.find(',');
            const std::string a = args.substr(0, comma);
            const std::string b = comma == std::string::npos ? "" : args.substr(comma + 1);
            const Node* na = find_node(sim, a);
            if (!na) throw fail("no net " + a);
            const Node* nb = nullptr;
            if (!b.empty()) {
                nb = find_node(sim, b);
                if (!nb) throw fail("no net " + b);
            }
            set.analog.push_back({{text, TraceKind::Voltage, "V"}, na, nb, nullptr});
        } else if (fn == "i") {
            const Instance* in = nullptr;
            for (const auto& i : sim.circuit.instances) {
                // A built-in of letter Q is passed over, so its name goes on to the node lookups
                // below.
                if (i.builtin && i.builtin_letter != 'Q' &&
                    (i.element == args || lower(i.element) == lower(args))) {
                    in = &i;
                }
            }
            if (in) {
                set.analog.push_back({{text, TraceKind::Current, "A"}, nullptr, nullptr, in});
                continue;
            }
            // A current quantity such as Xam's output, or a unit instance's
            // own current (C, L and D lines, X lines of c, l and d): X.i.
            const Node* q = find_node(sim, args);
            if (!q) q = find_node(sim, args + ".i");
            if (!q)
                throw fail("no R, V or I element, no quantity named " + args + " and no current " +
                           args + ".i");
            set.analog.push_back({{text, TraceKind::Current, "A"}, q, nullptr, nullptr});
        } else if (fn == "p") {
            int meter = -1;
            // watch_power() gives the index that sample() later hands to power(). Its error is
            // thrown again as a NetlistError, which adds the probe's text and location.
            try {
                meter = sim.watch_power(args);
            } catch (const Error& e) {
                throw fail(e.what());
            }
            set.analog.push_back(
                {{text, TraceKind::Quantity, "W"}, nullptr, nullptr, nullptr, meter});
        } else if (fn == "q" || (fn.empty() && find_node(sim, args))) {
            // A bare name comes here only if a node matches, so a node wins over a signal of the
            // same name; s() still reaches the signal.
            const Node* q = find_node(sim, args);
            if (!q) throw fail("no quantity or net named " + args);
            set.analog.push_back({trace_of(sim, q), q, nullptr, nullptr});
        } else if (fn == "s" || fn.empty()) {
            Signal* s = find_named<Signal>(sim.circuit.signals, args, any_signal);
            if (!s)
                throw fail(fn.empty() ? "no net, quantity or signal named " + args
                                      : "no signal named " + args);
            set.signals.push_back(s);
        } else {
            throw fail("use v(), i(), p(), q() or s()");
        }
    }
    return set;
}

std::vector<TraceInfo> ProbeSet::analog_info() const {
    std::vector<TraceInfo> out;
    for (const auto& a : analog) out.push_back(a.info);
    return out;
}

std::vector<TraceInfo> ProbeSet::signal_info() const {
    std::vector<TraceInfo> out;
    for (const Signal* s : signals) {
        TraceInfo t{s->name, TraceKind::Signal, ""};
        // Exactly one flag is set, so the dump writer declares these signals as real or one-bit
        // wire, not as integer.
        t.signal_is_real = s->kind == signal_kind_real;
        t.signal_is_boolean = !t.signal_is_real;
        out.push_back(t);
    }
    return out;
}

void ProbeSet::sample(const Simulator& sim, double* out) const {
    for (size_t k = 0; k < analog.size(); ++k) {
        const AnalogProbe& p = analog[k];
        // Power and built-in probes have a null node a, so they must be told apart before value()
        // is reached. out needs room for one double per probe.
        if (p.power_meter >= 0) {
            out[k] = sim.power(p.power_meter);
        } else if (p.builtin) {
            out[k] = sim.builtin_current(*p.builtin);
        } else {
            out[k] = sim.value(p.a) - (p.b ? sim.value(p.b) : 0.0);
        }
    }
}

// Must run before sample_complex(), which does not look at power_meter and would pass a power
// probe's null node to complex_value(), and before the trace list goes to the writers, since it
// shifts the later columns.
std::vector<std::string> ProbeSet::drop_powers() {
    std::vector<std::string> names;
    std::vector<AnalogProbe> kept;
    for (auto& a : analog) {
        if (a.power_meter >= 0) {
            names.push_back(a.info.name);
        } else {
            kept.push_back(std::move(a));
        }
    }
    analog = std::move(kept);
    return names;
}

void ProbeSet::sample_complex(const Simulator& sim, double* out) const {
    for (size_t k = 0; k < analog.size(); ++k) {
        const AnalogProbe& p = analog[k];
        double re = 0.0, im = 0.0;
        if (p.builtin) {
            sim.builtin_current_complex(*p.builtin, re, im);
        } else {
            sim.complex_value(p.a, re, im);
            if (p.b) {
                double br, bi;
                sim.complex_value(p.b, br, bi);
                re -= br;
                im -= bi;
            }
        }
        // Interleaved pairs: probe 3 fills out[6] and out[7], so out needs two doubles per probe.
        out[2 * k] = re;
        out[2 * k + 1] = im;
    }
}

// errors_ is sized from the member writers_, not the moved-from parameter, which works because the
// class declares writers_ first.
WriterSet::WriterSet(std::vector<std::unique_ptr<Writer>> writers)
    : writers_(std::move(writers)), errors_(writers_.size()) {}

// Calls every writer still without an error and throws only after the loop, so one failure does
// not cost the others this point. If writers 0 and 2 fail together, both errors are kept and
// writer 0's is thrown; later calls skip both.
template <typename F>
void WriterSet::each(F&& call) {
    const std::string* failed = nullptr;
    for (size_t k = 0; k < writers_.size(); ++k) {
        if (!errors_[k].empty()) continue;
        try {
            call(*writers_[k]);
        } catch (const std::exception& e) {
            errors_[k] = e.what();
            if (!failed) failed = &errors_[k];
        }
    }
    if (failed) throw std::runtime_error(*failed);
}

void WriterSet::begin(const RunInfo& run, const std::vector<TraceInfo>& analog,
                      const std::vector<TraceInfo>& signals) {
    try {
        each([&](Writer& w) { w.begin(run, analog, signals); });
    } catch (...) {
        // A run that cannot begin every file keeps none: the earlier files stay.
        for (auto& w : writers_) w->abandon();
        // Makes a later finish() do nothing, so abandoned writers are not finished.
        finished_ = true;
        throw;
    }
}

void WriterSet::point(double time, const double* values) {
    each([&](Writer& w) { w.point(time, values); });
}

void WriterSet::signal_change(double time, size_t signal_index, uint64_t value) {
    each([&](Writer& w) { w.signal_change(time, signal_index, value); });
}

// Only the first call counts, so finish(false) from a destructor cannot undo an earlier
// finish(true).
void WriterSet::finish(bool complete) noexcept {
    if (finished_) return;
    finished_ = true;
    for (size_t k = 0; k < writers_.size(); ++k) {
        try {
            // A writer that failed during the run is still finished, but is told the result is
            // incomplete.
            writers_[k]->finish(complete && errors_[k].empty());
        } catch (const std::exception& e) {
            if (errors_[k].empty()) errors_[k] = e.what();
        } catch (...) {
            if (errors_[k].empty()) errors_[k] = "cannot finish a result file";
        }
    }
}

namespace {

// First means the lowest writer index, not the earliest failure.
void throw_first_error(const WriterSet& set) {
    for (size_t k = 0; k < set.size(); ++k) {
        if (!set.error(k).empty()) throw std::runtime_error(set.error(k));
    }
}

}  // namespace

FileObserver::FileObserver(Simulator& sim, ProbeSet probes,
                           std::vector<std::unique_ptr<Writer>> writers, const RunInfo& run)
    : sim_(sim), probes_(std::move(probes)), writers_(std::move(writers)) {
    buffer_.assign(probes_.analog.size() + 1, 0.0);
    writers_.begin(run, probes_.analog_info(), probes_.signal_info());
    last_.assign(probes_.signals.size(), 0);
    for (size_t k = 0; k < probes_.signals.size(); ++k) {
        // The starting values are the baseline for signals_changed() and go out at time 0, so
        // later calls need send only differences. The writers must have begun by then.
        last_[k] = probes_.signals[k]->record.value;
        writers_.signal_change(0.0, k, last_[k]);
    }
}

// Covers a run that ends without finish(), such as one unwound by an exception: the files are
// closed as incomplete.
FileObserver::~FileObserver() { writers_.finish(false); }

void FileObserver::point(double time) {
    probes_.sample(sim_, buffer_.data());
    writers_.point(time, buffer_.data());
}

void FileObserver::signals_changed(double time) {
    for (size_t k = 0; k < probes_.signals.size(); ++k) {
        const uint64_t v = probes_.signals[k]->record.value;
        // A signal that changed and returned to its old value between two calls sends nothing.
        if (v == last_[k]) continue;
        last_[k] = v;
        writers_.signal_change(time, k, v);
    }
}

void FileObserver::finish(bool complete) {
    writers_.finish(complete);
    throw_first_error(writers_);
}

AcFileObserver::AcFileObserver(Simulator& sim, ProbeSet probes,
                               std::vector<std::unique_ptr<Writer>> writers, const RunInfo& run)
    : sim_(sim),
      probes_(std::move(probes)),
      writers_(std::move(writers)),
      buffer_(2 * probes_.analog.size() + 2, 0.0) {
    // The sweep reports no signals, so their list is empty. p() probes must already be out of the
    // set; see drop_powers().
    writers_.begin(run, probes_.analog_info(), {});
}

void AcFileObserver::point(double frequency) {
    probes_.sample_complex(sim_, buffer_.data());
    writers_.point(frequency, buffer_.data());
}

void AcFileObserver::finish(bool complete) {
    writers_.finish(complete);
    throw_first_error(writers_);
}

}  // namespace sc::output
