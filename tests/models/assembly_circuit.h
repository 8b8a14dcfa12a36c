// Reading an assembly back from the kernel: the child requests it made (from
// the trace of its own calls) and what each child was built with (its node
// table and its parameter block, which hold the port actuals and the generic
// values the child received).
#pragma once

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "models/callback_trace.h"
#include "simulator.h"

namespace assembly_test {

struct child_request {
    std::string unit_path, architecture, label;
    int ports = -1, generics = -1;
    bool operator==(const child_request& o) const {
        return unit_path == o.unit_path && architecture == o.architecture && label == o.label &&
               ports == o.ports && generics == o.generics;
    }
};

inline std::ostream& operator<<(std::ostream& out, const child_request& r) {
    return out << r.unit_path << "(" << r.architecture << ") " << r.label << ": " << r.ports
               << " ports, " << r.generics << " generics";
}

inline std::string unquoted(const std::string& s) {
    return s.size() >= 2 && s.front() == '"' ? s.substr(1, s.size() - 2) : s;
}

// The vhdl_add_child_device calls the instance at `parent` made itself, in order.
inline std::vector<child_request> child_requests(const sc::Simulator& sim,
                                                 const std::string& parent) {
    std::vector<child_request> out;
    for (const sc::TraceRecord& r : sim.trace.records()) {
        if (r.instance_path != parent || r.operation != "vhdl_add_child_device") continue;
        const std::vector<std::string> a = model_test::split_arguments(r.arguments);
        child_request q;
        q.unit_path = unquoted(a.at(0));
        q.architecture = unquoted(a.at(1));
        q.label = unquoted(a.at(2));
        q.ports = std::stoi(a.at(3));
        q.generics = std::stoi(a.at(4));
        out.push_back(q);
    }
    return out;
}

// The operations (names only) the instance at `path` called itself, in order.
inline std::vector<std::string> operations_of(const sc::Simulator& sim, const std::string& path) {
    std::vector<std::string> out;
    for (const sc::TraceRecord& r : sim.trace.records()) {
        if (r.instance_path == path) out.push_back(r.operation);
    }
    return out;
}

// The names of the handles in an instance's node table.
inline std::vector<std::string> node_names(const sc::Simulator& sim, const sc::Instance& in) {
    std::vector<std::string> out;
    for (vhdl_node n : in.nodes) out.push_back(sim.handle_name(n));
    return out;
}

// An instance's parameter block, word by word.
inline std::vector<uint64_t> param_words(const sc::Instance& in) {
    return {in.params.begin(), in.params.end()};
}

inline double param_real(const sc::Instance& in, size_t word) {
    double v;
    std::memcpy(&v, &in.params.at(word), sizeof v);
    return v;
}

inline std::vector<double> param_reals(const sc::Instance& in, size_t count) {
    std::vector<double> out;
    for (size_t k = 0; k < count; ++k) out.push_back(param_real(in, k));
    return out;
}

// The knee both switches' equiv architectures compute from their generics.
inline double knee(double vf, double rb, double rr) { return vf / (1.0 - rb / rr); }

// Generic actuals laid out as a caller of vhdl_add_child_device passes them,
// for elaborating a unit directly with names the netlist would refuse.
struct raw_generics {
    std::vector<const char*> names;
    std::vector<int> sizes;
    std::vector<unsigned char> values;

    raw_generics& real(const char* name, double v) { return add(name, &v, 8); }
    raw_generics& word(const char* name, uint64_t w, int size = 8) { return add(name, &w, size); }
    raw_generics& add(const char* name, const void* bytes, int size) {
        names.push_back(name);
        sizes.push_back(size);
        const auto* b = static_cast<const unsigned char*>(bytes);
        values.insert(values.end(), b, b + size);
        return *this;
    }
    int count() const { return int(names.size()); }
};

// Elaborates `unit_path` at top level as `label` straight through the
// child-device operation, the way an assembly asks for a child: the actuals
// are made by their kind codes (quantities for 1 and 3, nets for 2), the
// kinds are passed as given, the generics as laid out. Returns the result.
inline int32_t elaborate_directly(sc::Simulator& sim, const char* unit_path,
                                  const char* architecture, const char* label,
                                  const std::vector<std::string>& actuals,
                                  const std::vector<int>& kinds, const raw_generics& g) {
    sc::Simulator::Activation on(sim);
    std::vector<void*> handles;
    for (size_t k = 0; k < actuals.size(); ++k) {
        const int kind = k < kinds.size() ? kinds[k] : port_terminal;
        if (kind == port_terminal) {
            handles.push_back(sim.net(actuals[k]));
        } else {
            handles.push_back(sim.quantity(actuals[k]));
        }
    }
    std::vector<const char*> names = g.names;
    names.push_back(nullptr);
    std::vector<int> sizes = g.sizes;
    sizes.push_back(-1);
    const bool any = g.count() > 0;
    return vhdl_add_child_device(unit_path, architecture, label, nullptr, handles.data(),
                                 int(handles.size()), kinds.data(), g.count(),
                                 any ? names.data() : nullptr, any ? sizes.data() : nullptr,
                                 any ? g.values.data() : nullptr);
}

}  // namespace assembly_test
