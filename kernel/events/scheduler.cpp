#include "events/scheduler.h"

#include <fmt/format.h>
#include <algorithm>

#include "loader/library.h"

namespace sc {

void Scheduler::reserve() {
    // Every signal and process is on a list at most once, and a projected
    // waveform rarely holds more than a few transactions.
    changed_.reserve(circuit_.signals.size());
    scheduled_.reserve(circuit_.processes.size());
    resuming_list_.reserve(circuit_.processes.size());
    for (auto& d : circuit_.drivers) d.waveform.reserve(4);
    next_known_ = false;  // the set-up's stimuli are in
}

void Scheduler::mark_event(Signal* s) {
    if (s->event) return;
    s->event = true;
    changed_.push_back(s);
    for (Process* p : s->sensitive) schedule(p);
}

void Scheduler::merge(Driver* d, const transaction* transactions, int count, dig_time bound) {
    next_known_ = false;
    for (int k = 0; k < count; ++k) {
        const transaction& t = transactions[k];
        auto& w = d->waveform;
        // Inertial delay: every old transaction at or after the new time
        // goes; of those after the bound, only an unbroken run of the new
        // value directly before it stays.
        while (!w.empty() && w.back().time >= t.time) w.pop_back();
        size_t keep = w.size();
        while (keep > 0 && w[keep - 1].time >= bound && w[keep - 1].value == t.value) --keep;
        size_t first = keep;
        while (first > 0 && w[first - 1].time >= bound) --first;
        w.erase(first, keep);
        w.push_back(t);
    }
}

dig_time Scheduler::earliest_transaction() const {
    dig_time next = INT64_MAX;
    for (const auto& d : circuit_.drivers) {
        if (!d.waveform.empty()) next = std::min(next, d.waveform.front().time);
    }
    return next;
}

void Scheduler::crossing(signal_record* record, double value) {
    const uint64_t above = value > 0.0 ? 1 : 0;
    if (record->value == above) return;
    record->value = above;
    mark_event(Signal::of(record));
}

int Scheduler::sample_status() {
    if (!sample_pending_) return 0;
    if (resuming_) resuming_->waits_for_sample = true;
    return 1;
}

bool Scheduler::delta_cycle() {
    // Signals take their drivers' values due now.
    next_known_ = false;
    for (auto& d : circuit_.drivers) {
        auto& w = d.waveform;
        if (w.empty() || w.front().time > now_) continue;
        w.take_due(now_, d.value);
        Signal* s = d.signal;
        if (s->record.value != d.value) {
            s->record.value = d.value;
            mark_event(s);
        }
    }
    if (changed_.empty() && scheduled_.empty()) return false;
    ++stats_.delta_cycles;
    // Resume in creation order, which is the order the units made them.
    // The two lists trade places, so neither allocates once grown.
    std::vector<Process*>& resume = resuming_list_;
    resume.clear();
    resume.swap(scheduled_);
    std::sort(resume.begin(), resume.end(),
              [](Process* a, Process* b) { return a->rank < b->rank; });
    for (Process* p : resume) {
        p->scheduled = false;
        resuming_ = p;
        if (trace_.enabled) trace_.record("resume", p->name, p->context ? p->context->path : "");
        if (p->record.resume) p->record.resume(&p->record, now_);
    }
    resuming_ = nullptr;
    for (Signal* s : changed_) s->event = false;
    changed_.clear();
    return true;
}

void Scheduler::settle() {
    int deltas = 0;
    // A stop (a failure report of a process, say) leaves the rest pending:
    // the run ends here, and a process that reported may loop.
    while (!(stop_ && stop_->load(std::memory_order_relaxed)) && delta_cycle()) {
        if (++deltas > options_.max_deltas) {
            throw Error(fmt::format("more than {} delta cycles at t={:.9g}s: a zero-delay loop{}",
                                    options_.max_deltas, vhdl_dig_time_to_double(now_), looping()));
        }
    }
}

// The instances whose processes the last delta cycle resumed, each once,
// with the generics the netlist gave them: a generic out of range (a
// negative frequency) makes a period that ends where it starts.
std::string Scheduler::looping() const {
    std::vector<const Context*> seen;
    std::string out;
    for (const Process* p : resuming_list_) {
        const Context* c = p->context;
        if (!c || std::find(seen.begin(), seen.end(), c) != seen.end()) continue;
        seen.push_back(c);
        std::string what = c->path.empty() ? p->name : c->path;
        std::string generics;
        for (const auto& [name, text] : c->generics)
            generics += fmt::format("{}{}={}", generics.empty() ? "" : " ", name, text);
        if (!c->unit.empty() || !generics.empty()) {
            what += " (" + c->unit + (c->unit.empty() || generics.empty() ? "" : " with ") +
                    generics + ")";
        }
        out += (out.empty() ? "" : ", ") + what;
    }
    if (out.empty()) return "?";
    return " among " + out + ": check " + (seen.size() == 1 ? "its" : "their") + " generics";
}

void Scheduler::initialize_processes() {
    sample_pending_ = true;
    for (auto& p : circuit_.processes) schedule(&p);
    settle();
}

void Scheduler::release_analog_sample() {
    sample_pending_ = false;
    for (auto& p : circuit_.processes) {
        if (p.waits_for_sample && !p.scheduled) {
            p.waits_for_sample = false;
            schedule(&p);
        }
    }
}

}  // namespace sc
