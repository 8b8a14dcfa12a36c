// Small-signal AC analysis: the circuit linearised at its operating point,
// one complex factorization and solve per frequency.
#include <fmt/format.h>
#include <cmath>
#include <cstring>

#include "analysis/frequency_sweep.h"
#include "simulator.h"

namespace sc {

// Solves a linearised circuit over a range of frequencies and turns each solution into node values
// and element currents. run_ac wraps small_signal, which finds the operating point and then, per
// frequency, fills values_c_ with the matrix and x_c_ with the excitation; the solve replaces x_c_
// by the solution. The observer is called while that solution is still in x_c_, so complex_value
// and builtin_current_complex then read the frequency just announced, and the next frequency
// clears it.
void Simulator::complex_value(const Node* n, double& re, double& im) const {
    re = im = 0.0;
    if ((n->kind == NodeKind::Terminal || n->kind == NodeKind::Quantity) && !x_c_.empty()) {
        re = x_c_[size_t(n->index)].real();
        im = x_c_[size_t(n->index)].imag();
    }
}

void Simulator::builtin_current_complex(const Instance& in, double& re, double& im) const {
    re = im = 0.0;
    const auto* a = &in.record;
    auto node = [&](int k) { return reinterpret_cast<const Node*>(a->nodes[k]); };
    switch (in.builtin_letter) {
    case 'R': {
        double pr, pi, mr, mi;
        complex_value(node(0), pr, pi);
        complex_value(node(1), mr, mi);
        // Used as a conductance: 0.001 with 2+1j V across the element gives 0.002+0.001j A.
        const double g = static_cast<const double*>(a->params)[0];
        re = g * (pr - mr);
        im = g * (pi - mi);
        break;
    }
    // The current of a V element is an unknown of the system, held as its third node, so it is
    // read from the solution.
    case 'V': complex_value(node(2), re, im); break;
    case 'B': behaviour_current_complex(in, re, im); break;
    case 'I':
        if (in.waveform) {
            const double ph = in.waveform->ac_phase_deg * M_PI / 180.0;
            re = in.waveform->ac_magnitude * std::cos(ph);
            im = in.waveform->ac_magnitude * std::sin(ph);
        }
        break;
    default: break;
    }
}

AcResult Simulator::run_ac(const AcSettings& s, AcObserver* observer) {
    const AcResult result = small_signal(s, observer);
    // A refused sweep or a failed operating point is reported here too; only a requested stop is
    // not.
    if (!result.completed && !result.interrupted)
        report_returned(DiagnosticKind::Convergence, result.failure);
    return result;
}

AcResult Simulator::small_signal(const AcSettings& s, AcObserver* observer) {
    AcResult result;
    const FrequencySweep::Refusal refusal =
        FrequencySweep::check(s.sweep, double(s.points), s.fstart, s.fstop);
    if (!refusal.why.empty()) {
        result.refused = true;
        result.failure = ".ac " + refusal.why;
        return result;
    }
    finalize();
    Activation on(*this);
    const OpResult op = initial_point();
    if (!op.converged) {
        result.failure = op.failure;
        result.refused = op.refused;
        return result;
    }
    // Switched after initial_point has returned, so the operating point is found before the
    // sweep's domain applies.
    circuit.domain->record.value = 2;  // the frequency domain
    in_time_domain_ = false;
    const size_t n = sys_.unknowns.size();
    const size_t nnz = size_t(sys_.matrix.nonzeros());
    values_c_.assign(nnz + 1, 0.0);
    x_c_.assign(n + 1, 0.0);

    const FrequencySweep sweep(s.sweep, s.points, s.fstart, s.fstop);
    for (long point = 0; point < sweep.count(); ++point) {
        const double f = sweep.at(point);
        // SIGINT, SIGTERM and --max-time end the sweep between two frequencies.
        if (stop_requested()) {
            // Tested before the point is solved: a stop at the third of ten frequencies says
            // "after 2 of 10" and names the third.
            result.interrupted = true;
            result.failure = fmt::format("stopped on request at {:g} Hz after {} of {} frequencies",
                                         f, result.frequencies, sweep.count());
            return result;
        }
        omega_ = 2.0 * M_PI * f;
        std::fill(values_c_.begin(), values_c_.end(), 0.0);
        // Starting again from the constant entries keeps what the instances wrote at the previous
        // frequency out of this matrix.
        for (size_t k = 0; k < nnz; ++k) values_c_[k] = sys_.constant_values[k];
        for (auto& in : circuit.instances) {
            if (!in.record.evaluate_small_signal) continue;
            // The callback receives only the record, so its instance and slot range are left in
            // members for the duration of the call.
            cursor_instance_ = &in;
            cursor_ = in.variable_slots.data();
            cursor_end_ = cursor_ + in.variable_slots.size();
            in.record.evaluate_small_signal(&in.record);
        }
        cursor_instance_ = nullptr;
        cursor_ = cursor_end_ = nullptr;
        // Excitation: the AC magnitudes of the sources.
        std::fill(x_c_.begin(), x_c_.end(), 0.0);
        for (const auto& in : circuit.instances) {
            if (!in.builtin || !in.waveform || in.waveform->ac_magnitude == 0.0) continue;
            const double ph = in.waveform->ac_phase_deg * M_PI / 180.0;
            const double re = in.waveform->ac_magnitude * std::cos(ph),
                         im = in.waveform->ac_magnitude * std::sin(ph);
            auto add = [&](vhdl_node row, double sign) {
                const Node* r = reinterpret_cast<const Node*>(row);
                // A Row node is its own equation; another node names its balance row. A negative
                // index has no equation and takes no excitation.
                const int index = r->kind == NodeKind::Row ? r->index : r->row;
                if (index < 0) return;
                // Added, not assigned, so sources on one node sum: 1 A and 2 A in phase give 3 A.
                x_c_[size_t(index)] += KluMatrix::Complex(sign * re, sign * im);
            };
            if (in.builtin_letter == 'V' || in.builtin_letter == 'Q') {
                add(in.record.rows[0], 1.0);
            } else if (in.builtin_letter == 'I') {
                // Rows count current into a node as positive, as apply_holds does for its
                // conductance, so a current drawn out of the first node is positive on the
                // right-hand side.
                add(in.record.nodes[0], 1.0);
                add(in.record.nodes[1], -1.0);
            }
        }
        if (!sys_.matrix.factor_complex(values_c_.data())) {
            result.failure =
                sys_.matrix.failure() == KluFailure::Singular
                    ? fmt::format("singular small-signal matrix at {:g} Hz, unknown {}", f,
                                  sys_.unknown_name(sys_.matrix.singular_column()))
                    : fmt::format("small-signal matrix at {:g} Hz: {}", f,
                                  sys_.matrix.failure_message());
            return result;
        }
        if (!sys_.matrix.solve_complex(x_c_.data())) {
            result.failure = fmt::format("small-signal solve failed at {:g} Hz: {}", f,
                                         sys_.matrix.failure_message());
            return result;
        }
        // Counted only once solved, so a failure at the third frequency leaves 2 here.
        ++result.frequencies;
        if (observer) observer->point(f);
    }
    result.completed = true;
    return result;
}

}  // namespace sc
