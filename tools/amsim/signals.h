// SIGINT, SIGTERM, SIGHUP and SIGPIPE end a run the way a failure does: the
// transient stops at its next accepted point (an AC sweep before its next
// frequency), the result files hold every point up to it, and amsim exits
// with status 1. A second signal (but SIGPIPE) ends the process at once.
#pragma once

namespace sc {
class Simulator;
}

namespace amsim {

// While it lives, those signals ask `sim` to stop. With max_seconds > 0
// the run is also asked to stop after that much wall-clock time (SIGALRM).
// The previous dispositions come back when it goes. One at a time.
class StopOnSignals {
public:
    explicit StopOnSignals(sc::Simulator& sim, double max_seconds = 0.0);
    ~StopOnSignals();
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

    // From now on the signals stop `sim` (the circuit of the next analysis);
    // a stop asked for before reaches it too.
    void watch(sc::Simulator& sim);

    // The signal that asked for the stop (SIGALRM for the time bound), 0 if none came.
    static int stop_signal();
};

}  // namespace amsim
