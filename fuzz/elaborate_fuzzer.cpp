// Every model library's elaborate entry, called through the kernel with port
// counts and kinds, architecture names and generic actuals taken from the
// input. The entry may refuse; it must not crash, read past the arrays it is
// given or touch a port handle before the port check has passed. When the
// port kinds are right the handles are real kernel nodes and signals, and an
// instance that was built also goes through set-up, one evaluation and the
// processes' first resumption.
//
// Every <unit>.so in the kernel's model folder takes part, each library kept
// loaded for the whole run.
//
// Input, byte by byte (a missing byte reads as 0): library; port count mode;
// kind mode, then per port a net choice and, when mutating, a kind;
// architecture mode (and a text); generic count mode, then per generic a
// name mode (and a text), a size mode and a value mode (and bytes); a byte
// whose bits make the generic arrays null; the array terminators.
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "input.h"
#include "netlist/netlist.h"
#include "simulator.h"
#include "targets.h"

namespace ams_fuzz {
namespace {

[[noreturn]] void fault(const char* what, const std::string& unit) {
    std::fprintf(stderr, "elaborate fuzzer: %s: %s\n", unit.c_str(), what);
    std::abort();
}

struct Library {
    std::string unit;
    void* handle;  // kept open: the registry's dlclose must not unload the library
};

const std::vector<Library>& libraries() {
    static const std::vector<Library> found = [] {
        std::vector<Library> out;
        const std::string dir = sc::LibraryRegistry::default_model_directory();
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
            const auto kind = entry.path().extension();
            if (kind != ".so" && kind != ".guide") continue;
            void* h = dlopen(entry.path().c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!h) continue;
            if (kind == ".so") {
                out.push_back({entry.path().stem().string(), h});
            } else {
                // A unit's guide is opened and closed again by the registry:
                // its coverage counters, which libFuzzer keeps, must stay mapped.
                static std::vector<void*> guides;
                guides.push_back(h);
            }
        }
        std::sort(out.begin(), out.end(),
                  [](const Library& a, const Library& b) { return a.unit < b.unit; });
        return out;
    }();
    return found;
}

int32_t port_count_for(Input& in, int32_t declared) {
    switch (in.pick(8)) {
    case 0: return declared - 1;
    case 1: return declared + 1;
    case 2: return 0;
    case 3: return in.flag() ? -1 : INT32_MIN;
    case 4: return INT32_MAX;
    case 5: return int32_t(in.pick(9));
    default: return declared;  // the likely case: most inputs reach the architectures
    }
}

int32_t some_kind(Input& in) {
    static const int32_t kinds[] = {
        port_signal, port_quantity_in, port_terminal, port_quantity_out, -1,
        4,           INT32_MAX,        INT32_MIN};
    return kinds[in.pick(8)];
}

std::string near_miss(Input& in, const std::string& name) {
    std::string s = name;
    switch (in.pick(6)) {
    case 0: s += char('a' + in.pick(26)); break;
    case 1:
        if (!s.empty()) s.pop_back();
        break;
    case 2:
        for (auto& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
        break;
    case 3: s = " " + s; break;
    case 4:
        if (!s.empty()) s[in.pick(unsigned(s.size()))] = char(in.byte());
        break;
    default: s += "_"; break;
    }
    return s;
}

// Owns the architecture text; null means "pass a null pointer".
struct Architecture {
    bool null = false;
    std::string name;
};

Architecture architecture_for(Input& in, const sc::UnitInterface& unit) {
    const auto& archs = unit.architectures;
    const std::string first = archs.empty() ? "behav" : archs[0];
    switch (in.pick(9)) {
    case 0: return {true, {}};
    case 1: return {false, ""};
    case 2: return {false, std::string(4096 + in.pick(64), 'b')};
    case 3: return {false, near_miss(in, first)};
    case 4: return {false, archs.size() > 1 ? archs[1] : "equiv"};
    case 5: return {false, in.text(255)};
    case 6: return {false, archs.size() > 1 ? near_miss(in, archs[1]) : "exp"};
    default: return {false, first};
    }
}

int32_t size_for(Input& in) {
    static const int32_t sizes[] = {8,  8,  8,    0,       1,  4,  7,        9,
                                    16, 64, 4096, 1 << 20, -1, -8, INT32_MIN};
    return sizes[in.pick(15)];
}

double special_double(Input& in) {
    static const double values[] = {0.0,
                                    -0.0,
                                    1.0,
                                    -1.0,
                                    1e-300,
                                    5e-324,
                                    1e308,
                                    -1e308,
                                    std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity(),
                                    std::numeric_limits<double>::quiet_NaN(),
                                    1e-15,
                                    50.0,
                                    1e9};
    return values[in.pick(14)];
}

struct Generics {
    std::vector<std::string> texts;
    std::vector<const char*> names;
    std::vector<int32_t> sizes;
    std::vector<unsigned char> values;
    int32_t count = 0;
};

void generics_for(Input& in, const sc::UnitInterface& unit, Generics& g) {
    int32_t count = 0;
    switch (in.pick(6)) {
    case 0: count = 0; break;
    case 1: count = in.flag() ? -1 : INT32_MIN; break;
    default: count = int32_t(1 + in.pick(6)); break;
    }
    g.count = count;
    const int32_t n = std::max(count, 0);
    g.texts.resize(size_t(n));
    std::vector<bool> null_name(size_t(n), false);
    size_t big = 0;
    for (int32_t i = 0; i < n; ++i) {
        const std::string declared =
            unit.generics.empty() ? "v0"
                                  : unit.generics[in.pick(unsigned(unit.generics.size()))].name;
        switch (in.pick(7)) {
        case 0: g.texts[size_t(i)] = near_miss(in, declared); break;
        case 1: g.texts[size_t(i)] = ""; break;
        case 2: null_name[size_t(i)] = true; break;
        case 3: g.texts[size_t(i)] = in.text(255); break;
        case 4: g.texts[size_t(i)] = std::string(1000, 'g'); break;
        default: g.texts[size_t(i)] = declared; break;
        }
        int32_t size = size_for(in);
        // The caller's buffer holds every byte it announces; a few large values at most.
        if (size > 4096 && ++big > 2) size = 8;
        g.sizes.push_back(size);
        if (size <= 0) continue;
        const size_t start = g.values.size();
        g.values.resize(start + size_t(size), 0);
        if (size == 8 && in.flag()) {
            const double v = special_double(in);
            std::memcpy(&g.values[start], &v, 8);
        } else {
            for (size_t k = 0; k < size_t(size) && k < 64; ++k) g.values[start + k] = in.byte();
        }
    }
    for (int32_t i = 0; i < n; ++i)
        g.names.push_back(null_name[size_t(i)] ? nullptr : g.texts[size_t(i)].c_str());
    // The kernel ends both arrays as a child-device call does.
    if (in.flag()) {
        g.names.push_back(nullptr);
        g.sizes.push_back(-1);
    }
}

void* handle_for(Input& in, sc::Simulator& sim, const sc::PortInfo& port, size_t k) {
    static const char* const nets[] = {"0", "n0", "n1", "n2"};
    const std::string suffix = std::to_string(k);
    switch (port.port_class) {
    case sc::PortClass::Terminal: return sim.net(nets[in.pick(4)]);
    case sc::PortClass::Quantity: {
        // One quantity per port, so that no two equations claim it.
        sc::Node* q = sim.quantity((port.kind_code == port_quantity_out ? "qo" : "qi") + suffix);
        if (port.kind_code == port_quantity_out) {
            q->driven = true;
        } else {
            sim.add_quantity_source("Q" + suffix, q, in.flag() ? special_double(in) : 1.0);
        }
        return q;
    }
    case sc::PortClass::Signal: {
        const std::string name = "s" + suffix;
        sc::Signal* s = sim.circuit.find_signal(name);
        if (!s) {
            const int kind =
                port.value_type == sc::ValueType::Real ? signal_kind_real : signal_kind_discrete;
            s = sim.new_signal(sim.top(), kind, name.c_str());
        }
        return &s->record;
    }
    }
    return nullptr;
}

}  // namespace

int elaborate_input(const uint8_t* data, size_t size) {
    const auto& libs = libraries();
    if (libs.empty()) return 0;
    Input in(data, size);
    const Library& chosen = libs[in.pick(unsigned(libs.size()))];

    sc::Simulator sim;
    sc::ModelLibrary* lib = nullptr;
    try {
        lib = &sim.libraries.find("stdparts", chosen.unit);
    } catch (const sc::Error&) {
        return 0;  // not a model library: the loader said so
    }
    const sc::UnitInterface& unit = lib->interface();
    const int32_t declared = int32_t(unit.ports.size());
    const int32_t port_count = port_count_for(in, declared);

    // The arrays hold exactly what the count announces, or the declared
    // ports when the count is beyond them: a check that reads further is caught.
    const size_t slots = size_t(std::clamp(port_count, 0, declared + 1));
    std::vector<int32_t> kinds(slots);
    const bool mutate = in.pick(4) == 0;
    bool kinds_match = port_count == declared;
    for (size_t k = 0; k < slots; ++k) {
        const int32_t right = k < unit.ports.size() ? unit.ports[k].kind_code : port_terminal;
        kinds[k] = mutate && in.flag() ? some_kind(in) : right;
        if (kinds[k] != right) kinds_match = false;
    }
    std::vector<void*> handles(slots, nullptr);
    if (kinds_match) {
        for (size_t k = 0; k < slots; ++k) handles[k] = handle_for(in, sim, unit.ports[k], k);
        // Every net reaches ground, so that a built instance can be set up.
        for (const char* net : {"n0", "n1", "n2"}) {
            if (sim.circuit.find_node(net))
                sim.add_resistor(std::string("R") + net, sim.net(net), sim.net("0"), 1e3);
        }
    }
    const bool null_kinds = in.pick(16) == 0;

    const Architecture arch = architecture_for(in, unit);
    Generics g;
    generics_for(in, unit, g);
    const uint8_t nulls = in.byte();
    const char* const* names = (nulls & 1) || g.names.empty() ? nullptr : g.names.data();
    const int32_t* sizes = (nulls & 2) || g.sizes.empty() ? nullptr : g.sizes.data();
    const void* values = (nulls & 4) || g.values.empty() ? nullptr : g.values.data();

    int32_t built = 0;
    const int32_t* kind_array = null_kinds ? nullptr : kinds.data();
    const bool ports_ok = kinds_match && (kind_array || declared == 0);
    if (arch.null || (nulls & 8)) {
        // Straight to the entry, as the kernel would call it, so that what
        // it promises besides not crashing can be seen.
        sim.circuit.contexts.emplace_back();
        sc::Context* ctx = &sim.circuit.contexts.back();
        ctx->parent = sim.top();
        ctx->path = "X1";
        ctx->unit = unit.unit;
        ctx->library = lib;
        sc::Simulator::Activation on(sim);
        const size_t reports = sim.diagnostics.all().size();
        const char* const* port_names = nullptr;
        built = lib->elaborate()(
            reinterpret_cast<kernel_context*>(ctx), arch.null ? nullptr : arch.name.c_str(),
            handles.data(), port_count, kind_array, &port_names, g.count, names, sizes, values);
        const auto& all = sim.diagnostics.all();
        if (!ports_ok) {
            if (built) fault("built with ports other than those declared", unit.unit);
            if (port_names) fault("port names published after a port mismatch", unit.unit);
            if (all.size() != reports) fault("a port mismatch was reported", unit.unit);
            return 0;
        }
        if (!port_names) fault("port names not published", unit.unit);
        for (size_t k = 0; k <= unit.ports.size(); ++k) {
            const char* name = port_names[k];
            if (k == unit.ports.size() ? name != nullptr : !name || unit.ports[k].name != name) {
                fault("port name list differs from the declaration tables", unit.unit);
            }
        }
        if (arch.null) {
            if (built || all.size() != reports)
                fault("a null architecture was not refused silently", unit.unit);
            return 0;
        }
        // The entry sees the name up to its first NUL.
        const std::string seen = arch.name.c_str();
        const bool known =
            seen.empty() || std::find(unit.architectures.begin(), unit.architectures.end(), seen) !=
                                unit.architectures.end();
        if (!known && (built || all.size() != reports + 1 ||
                       all.back().message != "request for non-existent architecture" ||
                       all.back().severity != sc::Severity::Error)) {
            fault("an unknown architecture was not refused with one report",
                  unit.unit + " (" + seen + ")");
        }
    } else {
        built =
            sim.add_child(("stdparts." + chosen.unit).c_str(), arch.name.c_str(), "X1", nullptr,
                          handles.data(), port_count, kind_array, g.count, names, sizes, values);
    }
    if (!built) return 0;
    if (!ports_ok) fault("built with ports other than those declared", unit.unit);
    try {
        sim.finalize();
        sim.load_system(eval_residual | eval_jacobian);
        sim.initialize_processes();
    } catch (const sc::Error&) {
        // A circuit the kernel refuses to solve: refusing is fine.
    } catch (const sc::netlist::NetlistError&) {
    }
    return 0;
}

}  // namespace ams_fuzz

#ifndef AMS_FUZZ_REPLAY
// Loading every library first lets libFuzzer count their code from the start.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)ams_fuzz::elaborate_input(nullptr, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return ams_fuzz::elaborate_input(data, size);
}
#endif
