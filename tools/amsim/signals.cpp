#include "signals.h"

#include <signal.h>
#include <sys/time.h>

#include <atomic>
#include <cmath>

#include "simulator.h"

namespace amsim {

namespace {

// A handler can reach nothing but globals: the simulator it stops and the
// signal that came, both lock-free.
std::atomic<sc::Simulator*> g_simulator{nullptr};
volatile sig_atomic_t g_signal = 0;
static_assert(std::atomic<sc::Simulator*>::is_always_lock_free, "the handler loads it");

// A closed terminal (SIGHUP) and a reader that went away (SIGPIPE) end the
// run as SIGTERM does: the files complete, the summary where it can go.
constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGALRM, SIGHUP, SIGPIPE};
constexpr int kStopSignals = int(sizeof stop_signals / sizeof stop_signals[0]);
struct sigaction g_previous[kStopSignals];

extern "C" void on_stop_signal(int signal) {
    g_signal = signal;
    if (sc::Simulator* sim = g_simulator.load()) sim->request_stop();
}

}  // namespace

StopOnSignals::StopOnSignals(sc::Simulator& sim, double max_seconds) {
    g_signal = 0;
    g_simulator.store(&sim);
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (int k = 0; k < kStopSignals; ++k) {
        // The handler serves once: a user who presses Ctrl-C again means it.
        // Not for SIGPIPE, which every later write to the closed pipe raises
        // again: those writes fail with EPIPE and are reported.
        action.sa_flags = SA_RESTART | (stop_signals[k] == SIGPIPE ? 0 : SA_RESETHAND);
        sigaction(stop_signals[k], &action, &g_previous[k]);
    }
    if (max_seconds > 0.0 && std::isfinite(max_seconds)) {
        itimerval timer{};
        const double whole = std::floor(std::min(max_seconds, 1e9));
        timer.it_value.tv_sec = time_t(whole);
        timer.it_value.tv_usec = suseconds_t((std::min(max_seconds, 1e9) - whole) * 1e6);
        if (timer.it_value.tv_sec == 0 && timer.it_value.tv_usec == 0) timer.it_value.tv_usec = 1;
        setitimer(ITIMER_REAL, &timer, nullptr);
    }
}

StopOnSignals::~StopOnSignals() {
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    for (int k = 0; k < kStopSignals; ++k) sigaction(stop_signals[k], &g_previous[k], nullptr);
    g_simulator.store(nullptr);
}

void StopOnSignals::watch(sc::Simulator& sim) {
    g_simulator.store(&sim);
    if (g_signal) sim.request_stop();
}

int StopOnSignals::stop_signal() { return g_signal; }

}  // namespace amsim
