/*
 * Turns diagnostics and call-trace records into text, and keeps the reports a sink receives. A
 * report is stored first and then handed to the consumer, so counts taken later include it.
 * Formatting leaves out whichever of time, path, unit and line is not set.
 */
#include "diag.h"

#include <fmt/format.h>

namespace sc {

const char* severity_name(Severity severity) {
    switch (severity) {
    case Severity::Note: return "note";
    case Severity::Warning: return "warning";
    case Severity::Error: return "error";
    case Severity::Failure: return "failure";
    }
    return "error";
}

const char* kind_name(DiagnosticKind kind) {
    switch (kind) {
    case DiagnosticKind::Model: return "model";
    case DiagnosticKind::Netlist: return "netlist";
    case DiagnosticKind::Elaboration: return "elaboration";
    case DiagnosticKind::Convergence: return "convergence";
    case DiagnosticKind::Jacobian: return "jacobian";
    }
    return "?";
}

std::string format_diagnostic(const Diagnostic& d) {
    std::string out;
    // The flag decides, not the value, since 0 is a valid time; 1e-6 prints as "t=1e-06s ".
    if (d.has_time) out += fmt::format("t={:.9g}s ", d.time);
    out += severity_name(d.severity);
    if (!d.instance_path.empty()) out += fmt::format(" {}", d.instance_path);
    out += fmt::format(": {}", d.message);
    if (!d.unit.empty()) {
        out += fmt::format(" (unit {}", d.unit);
        // A line number appears only alongside a unit; without one it is dropped.
        if (d.line > 0) out += fmt::format(", line {}", d.line);
        out += ")";
    }
    return out;
}

void DiagnosticSink::report(Diagnostic d) {
    reports_.push_back(std::move(d));
    // The consumer gets a reference into the vector, valid only until the next report or clear.
    if (consumer_) consumer_(reports_.back());
}

size_t DiagnosticSink::count(Severity at_least) const {
    size_t n = 0;
    // Relies on the enumerators ascending in severity: Warning also counts Error and Failure.
    for (const auto& d : reports_) n += int(d.severity) >= int(at_least);
    return n;
}

size_t DiagnosticSink::count(DiagnosticKind kind) const {
    size_t n = 0;
    for (const auto& d : reports_) n += d.kind == kind;
    return n;
}

std::vector<std::string> Trace::lines(const std::vector<std::string>& names) const {
    std::vector<std::string> out;
    for (const auto& r : records_) {
        bool wanted = names.empty();
        // Names match exactly, and a repeated name still yields one line per record.
        for (const auto& n : names) wanted = wanted || r.operation == n;
        if (wanted) out.push_back(r.operation + "(" + r.arguments + ")");
    }
    return out;
}

}  // namespace sc
