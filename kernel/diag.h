// One diagnostics sink for every report of the kernel (model assertions,
// netlist and elaboration errors, convergence failures), and the call trace.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine_api.h"

namespace sc {

enum class Severity { Note = 0, Warning = 1, Error = 2, Failure = 3 };
SC_ENGINE_API const char* severity_name(Severity severity);

// Where a report comes from, so that tests and tools can pick theirs.
enum class DiagnosticKind {
    Model,        // a unit's assertion or report
    Netlist,      // the netlist's text
    Elaboration,  // instances, ports, generics, the circuit's structure
    Convergence,  // the operating point, Newton, the time steps
    Jacobian,     // a model's entries against what it declared
};
SC_ENGINE_API const char* kind_name(DiagnosticKind kind);

struct Diagnostic {
    Severity severity = Severity::Error;
    DiagnosticKind kind = DiagnosticKind::Model;
    std::string message;
    std::string unit;           // design unit, when a model reported it
    std::string instance_path;  // kernel path of the reporting instance ("x1.sw11")
    std::string model_path;     // the path the model passed (":vm:behav:"), may be ""
    int line = 0;               // the model's source line
    bool statement = false;     // an assertion statement of the unit, not a runtime message
    double time = 0.0;          // simulation time, seconds
    bool has_time = false;
    // Also thrown or handed back as a failed result: a tool that prints
    // those already has it.
    bool returned = false;
};

// One line per report: "time severity path: message (unit)".
SC_ENGINE_API std::string format_diagnostic(const Diagnostic& d);

class SC_ENGINE_API DiagnosticSink {
public:
    using Consumer = std::function<void(const Diagnostic&)>;
    void report(Diagnostic d);
    const std::vector<Diagnostic>& all() const { return reports_; }
    size_t count(Severity at_least) const;
    size_t count(DiagnosticKind kind) const;
    void clear() { reports_.clear(); }
    // Called for each report as it arrives (amsim prints; tests may ignore).
    void set_consumer(Consumer consumer) { consumer_ = std::move(consumer); }

private:
    std::vector<Diagnostic> reports_;
    Consumer consumer_;
};

// Every operation a model calls, with its arguments, in order; off by default.
struct TraceRecord {
    std::string operation;
    std::string arguments;
    std::string instance_path;  // the context or instance the call belongs to, if known
};

class SC_ENGINE_API Trace {
public:
    bool enabled = false;
    void record(std::string operation, std::string arguments, std::string path = {}) {
        records_.push_back({std::move(operation), std::move(arguments), std::move(path)});
    }
    const std::vector<TraceRecord>& records() const { return records_; }
    void clear() { records_.clear(); }
    // "op(args)" lines of the calls whose operation matches any of the names
    // (all calls when names is empty).
    std::vector<std::string> lines(const std::vector<std::string>& names = {}) const;

private:
    std::vector<TraceRecord> records_;
};

}  // namespace sc
