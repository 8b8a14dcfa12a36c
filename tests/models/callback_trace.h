// Reading what a model handed the kernel out of the kernel's call trace: the
// residuals and Jacobian entries of one callback, the calls of one instance,
// and the objects an instance made (its signals and processes).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "simulator.h"

namespace model_test {

using Lines = std::vector<std::string>;

inline std::vector<std::string> split_arguments(const std::string& arguments) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= arguments.size()) {
        const size_t comma = arguments.find(", ", start);
        out.push_back(arguments.substr(
            start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 2;
    }
    return out;
}

struct filled {
    std::string row;
    double value;
};

// What one callback handed to the kernel, in call order.
struct callback_output {
    std::vector<filled> residuals;
    std::vector<double> entries;
    std::vector<std::pair<double, double>> complex_entries;
    Lines calls;  // every operation, with its arguments

    size_t count(const std::string& line) const {
        size_t n = 0;
        for (const std::string& c : calls) n += c == line;
        return n;
    }
    size_t count_operation(const std::string& operation) const {
        size_t n = 0;
        for (const std::string& c : calls) {
            n += c.compare(0, operation.size() + 1, operation + "(") == 0;
        }
        return n;
    }
    // The calls of the listed operations only, in order.
    Lines only(const std::vector<std::string>& operations) const {
        Lines out;
        for (const std::string& c : calls) {
            for (const std::string& op : operations) {
                if (c.compare(0, op.size() + 1, op + "(") == 0) out.push_back(c);
            }
        }
        return out;
    }
};

// The calls of the instance at `path` only, when it is given.
inline callback_output output_of(const sc::Trace& trace, const std::string& path = {}) {
    callback_output out;
    for (const sc::TraceRecord& r : trace.records()) {
        if (!path.empty() && r.instance_path != path) continue;
        out.calls.push_back(r.operation + "(" + r.arguments + ")");
        const std::vector<std::string> args = split_arguments(r.arguments);
        if (r.operation == "vhdl_fill_rhs_entry") {
            // The trace prints with %g; residual values are read from it only roughly.
            out.residuals.push_back({args.at(0), std::strtod(args.at(1).c_str(), nullptr)});
        } else if (r.operation == "vhdl_update_jacobian_entry") {
            out.entries.push_back(std::strtod(args.at(0).c_str(), nullptr));
        } else if (r.operation == "vhdl_update_jacobian_entry_complex") {
            out.complex_entries.emplace_back(std::strtod(args.at(0).c_str(), nullptr),
                                             std::strtod(args.at(1).c_str(), nullptr));
        }
    }
    return out;
}

// Runs `call` with the simulator active and returns the calls it made (on
// behalf of the instance at `path`, when given).
template <typename Call>
callback_output run(sc::Simulator& sim, Call call, const std::string& path = {}) {
    sim.trace.clear();
    sc::Simulator::Activation on(sim);
    call();
    return output_of(sim.trace, path);
}

// "op(args)" of every traced call made on behalf of the instance at `path`.
inline Lines calls_of(const sc::Simulator& sim, const std::string& path) {
    return output_of(sim.trace, path).calls;
}

inline uint64_t bits(double value) {
    uint64_t word;
    std::memcpy(&word, &value, sizeof word);
    return word;
}

inline double real_of(uint64_t word) {
    double value;
    std::memcpy(&value, &word, sizeof value);
    return value;
}

// The processes an instance made, in creation order.
inline std::vector<sc::Process*> processes_of(sc::Simulator& sim, const std::string& path) {
    std::vector<sc::Process*> out;
    for (sc::Process& p : sim.circuit.processes) {
        if (p.context && p.context->path == path) out.push_back(&p);
    }
    return out;
}

// The processes woken by a signal, as indices into `processes` (-1 for others).
inline std::vector<int> woken_by(const sc::Signal& signal,
                                 const std::vector<sc::Process*>& processes) {
    std::vector<int> out;
    for (const sc::Process* p : signal.sensitive) {
        int index = -1;
        for (size_t k = 0; k < processes.size(); ++k) {
            if (processes[k] == p) index = int(k);
        }
        out.push_back(index);
    }
    return out;
}

inline vhdl_driver driver_handle(const sc::Signal& signal, size_t k) {
    return reinterpret_cast<vhdl_driver>(signal.drivers.at(k));
}

}  // namespace model_test
