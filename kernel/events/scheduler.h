// The event side: the drivers' projected waveforms and the transactions
// merged into them, delta cycles that apply what is due and resume the
// sensitive processes, crossings of analog values, and the release of the
// processes that waited for the analog solution.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "circuit/circuit.h"
#include "diag.h"
#include "engine_api.h"
#include "options.h"

namespace sc {

class SC_ENGINE_API Scheduler {
public:
    Scheduler(Circuit& circuit, SolveStats& stats, const Options& options, Trace& trace)
        : circuit_(circuit), stats_(stats), options_(options), trace_(trace) {}

    // Grows the event lists once, so that no time step allocates for them.
    void reserve();
    // Settling ends early once this flag is set (a failure report, a signal).
    void stop_on(const std::atomic<bool>* flag) { stop_ = flag; }
    // The digital time, in femtoseconds.
    dig_time now() const { return now_; }
    void set_now(dig_time t) { now_ = t; }
    // The earliest transaction any driver holds, INT64_MAX for none. Asked
    // on every step and changed only by events: kept between the changes.
    dig_time next_transaction_time() const {
        if (!next_known_) {
            next_ = earliest_transaction();
            next_known_ = true;
        }
        return next_;
    }
    // Events or resumptions wait for the next delta cycle.
    bool pending() const { return !changed_.empty() || !scheduled_.empty(); }

    // A driver's new transactions, with inertial rejection before `bound`.
    void merge(Driver* driver, const transaction* transactions, int count, dig_time bound);
    // A crossing signal follows the sign of an analog value.
    void crossing(signal_record* signal, double value);
    // 1 while the analog solution does not exist yet (the asking process is
    // then resumed once it does), 0 after.
    int sample_status();
    // The process being resumed, for reports; null outside a delta cycle.
    const Process* resuming() const { return resuming_; }

    // Every process once, up to its first wait (sample status set), then settle.
    void initialize_processes();
    // Apply the transactions due now and resume the sensitive processes.
    // Returns false when nothing happened.
    bool delta_cycle();
    // Delta cycles at the present time until quiet; throws Error at the limit.
    void settle();
    bool analog_sample_ready() const { return !sample_pending_; }
    // The operating point exists: the processes that asked for it resume.
    void release_analog_sample();

private:
    void mark_event(Signal* s);
    dig_time earliest_transaction() const;
    // For the delta-cycle limit: " among X1 (unit with generics)...", or "?".
    std::string looping() const;
    void schedule(Process* p) {
        if (p->scheduled) return;
        p->scheduled = true;
        scheduled_.push_back(p);
    }

    Circuit& circuit_;
    SolveStats& stats_;
    const std::atomic<bool>* stop_ = nullptr;
    const Options& options_;
    Trace& trace_;
    dig_time now_ = 0;
    // next_transaction_time(), valid until a driver's waveform changes.
    mutable dig_time next_ = INT64_MAX;
    mutable bool next_known_ = false;
    bool sample_pending_ = true;
    Process* resuming_ = nullptr;
    std::vector<Signal*> changed_;
    std::vector<Process*> scheduled_;
    std::vector<Process*> resuming_list_;
};

}  // namespace sc
