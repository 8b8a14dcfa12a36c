#include "sweep.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "analysis/analysis_line.h"
#include "engine.h"
#include "netlist/netlist.h"
#include "output/result_files.h"
#include "simulator.h"
#include "text.h"

namespace sweep {

namespace {

using sc::netlist::NetlistError;

// More points than this is a mistake in a .step line, not a sweep.
constexpr double max_points = 10'000'000;

// Steps from the command line replace the netlist's step of the same name
// and add inner loops otherwise; a -p value holds its parameter still.
void merge_command_line(sc::netlist::SweepPlan& plan, const SweepRequest& request,
                        const std::vector<std::pair<std::string, std::string>>& fixed) {
    std::vector<sc::netlist::Step> given;
    for (const std::string& text : request.steps) {
        sc::netlist::Step step = sc::netlist::parse_step_option(text);
        for (const auto& other : given)
            if (other.name == step.name)
                throw NetlistError(step.loc, "parameter '" + step.name + "' is stepped twice");
        given.push_back(std::move(step));
    }
    for (const auto& [name, value] : fixed)
        for (const auto& step : given)
            if (step.name == name)
                throw NetlistError({"-p " + name + "=" + value, 0, 0},
                                   "'" + name + "' is also given to --step");
    for (auto& step : given) {
        bool replaced = false;
        for (auto& mine : plan.steps) {
            if (mine.name != step.name) continue;
            mine = step;
            replaced = true;
        }
        if (!replaced) plan.steps.push_back(step);
    }
    for (const auto& f : fixed) {
        auto named = [&f](const sc::netlist::Step& s) { return s.name == f.first; };
        plan.steps.erase(std::remove_if(plan.steps.begin(), plan.steps.end(), named),
                         plan.steps.end());
    }
}

std::string describe(const sc::netlist::SweepPlan& plan, const Point& p,
                     const std::vector<std::string>& toleranced) {
    std::string label;
    auto add = [&label](const std::string& text) { label += (label.empty() ? "" : ", ") + text; };
    for (size_t k = 0; k < plan.steps.size(); ++k)
        add(fmt::format("{}={}", plan.steps[k].name, p.step_values[k]));
    if (p.run >= 0) {
        add(fmt::format("run {}", p.run));
        for (size_t k = 0; k < toleranced.size(); ++k)
            add(fmt::format("{}={}", toleranced[k], p.drawn[k]));
    }
    return label;
}

}  // namespace

Sweep plan_sweep(const SweepRequest& request, const std::string* netlist_text) {
    Sweep sweep;
    sweep.netlist = request.netlist;
    sweep.base = sc::output::output_base(request.netlist, request.out_dir);
    std::vector<std::pair<std::string, std::string>> fixed;
    for (const std::string& text : request.overrides)
        fixed.push_back(sc::netlist::parse_override_option(text));

    // The reader checks everything a single run reads; the plan the rest.
    sc::netlist::ReadOptions options;
    options.overrides = fixed;
    if (netlist_text) {
        sweep.text = *netlist_text;
    } else {
        std::string reason;
        if (!sc::text::read_file(request.netlist, sweep.text, reason))
            throw NetlistError({request.netlist, 0, 0}, "cannot read: " + reason);
    }
    const sc::netlist::Netlist nl =
        sc::netlist::parse_netlist(sweep.text, request.netlist, options);
    sweep.title = nl.title;
    sweep.plan = sc::netlist::parse_sweep_plan(sweep.text, request.netlist);
    sc::netlist::SweepPlan& plan = sweep.plan;
    merge_command_line(plan, request, fixed);

    for (const auto& step : plan.steps) {
        bool known = false;
        for (const auto& p : plan.parameters) known = known || p.name == step.name;
        if (!known)
            throw NetlistError(step.loc, "the netlist has no .param '" + step.name + "' to step");
    }
    bool has_op = nl.analyses.empty();  // no analysis: an operating point
    for (const auto& a : nl.analyses) {
        has_op = has_op || a.kind == sc::netlist::Analysis::Kind::Op;
        sweep.analyses.push_back(sc::analysis_kind_name(a.kind));
    }
    if (nl.analyses.empty()) sweep.analyses.push_back("op");
    if (plan.measurements.empty() && has_op) {
        // The columns of the table are the circuit's probes: elaborated once here.
        sc::Simulator sim;
        try {
            sim.load(nl);
            sim.finalize();
        } catch (const sc::Error& e) {
            throw NetlistError({request.netlist, 0, 0}, e.what());
        }
        tabulate_probes(plan, nl, sim);
    }
    sc::netlist::check_measured_analyses(plan, nl.analyses);

    auto held = [&](const std::string& name) {
        for (const auto& s : plan.steps)
            if (s.name == name) return true;
        for (const auto& f : fixed)
            if (f.first == name) return true;
        return false;
    };
    for (const auto& p : plan.parameters)
        if (p.has_tolerance && !held(p.name)) sweep.toleranced.push_back(p.name);

    double total = plan.monte_carlo.runs > 0 ? plan.monte_carlo.runs : 1;
    for (const auto& s : plan.steps) total *= double(s.values.size());
    if (total > max_points)
        throw NetlistError(
            {request.netlist, 0, 0},
            fmt::format("the sweep has {:g} points, more than {:g}", total, max_points));

    const int runs = plan.monte_carlo.runs;
    std::vector<size_t> at(plan.steps.size(), 0);  // the grid position, last step fastest
    for (size_t index = 0; index < size_t(total); ++index) {
        Point p;
        p.index = index;
        p.run = runs > 0 ? int(index % size_t(runs)) : -1;
        size_t grid = runs > 0 ? index / size_t(runs) : index;
        for (size_t k = plan.steps.size(); k-- > 0;) {
            at[k] = grid % plan.steps[k].values.size();
            grid /= plan.steps[k].values.size();
        }
        p.overrides = fixed;
        for (size_t k = 0; k < plan.steps.size(); ++k) {
            p.step_values.push_back(plan.steps[k].values[at[k]]);
            p.overrides.emplace_back(plan.steps[k].name, fmt::format("{}", p.step_values.back()));
        }
        // The tolerances are drawn here, once, and handed to the run as
        // numbers: the table shows exactly what the point ran with.
        const sc::netlist::ParameterValues values(plan, p.overrides, p.run, plan.monte_carlo.seed);
        for (const std::string& name : sweep.toleranced) {
            p.drawn.push_back(values.value(name));
            p.overrides.emplace_back(name, fmt::format("{}", p.drawn.back()));
        }
        if (p.run < 0) p.drawn.clear();
        p.label = describe(plan, p, sweep.toleranced);
        sweep.points.push_back(std::move(p));
    }
    return sweep;
}

namespace {

volatile sig_atomic_t g_driver_signal = 0, g_driver_signals = 0;
int g_wake_write = -1;
constexpr int driver_stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
static_assert(std::size(driver_stop_signals) == StopSignals::count);

extern "C" void on_driver_signal(int signal) {
    const int saved = errno;
    g_driver_signal = signal;
    g_driver_signals = g_driver_signals + 1;
    const char byte = 1;
    if (g_wake_write >= 0 && write(g_wake_write, &byte, 1) < 0) {
        // A full pipe has a wake-up in it already.
    }
    errno = saved;
}

}  // namespace

StopSignals::StopSignals() {
    g_driver_signal = g_driver_signals = 0;
    if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    g_wake_write = pipe_[1];
    struct sigaction action {};
    action.sa_handler = on_driver_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // interrupts waitpid
    for (size_t k = 0; k < count; ++k) sigaction(driver_stop_signals[k], &action, &previous_[k]);
}

StopSignals::~StopSignals() {
    for (size_t k = 0; k < count; ++k) sigaction(driver_stop_signals[k], &previous_[k], nullptr);
    g_wake_write = -1;
    close(pipe_[0]);
    close(pipe_[1]);
}

int StopSignals::received() const { return g_driver_signal; }
bool StopSignals::received_twice() const { return g_driver_signals > 1; }

void StopSignals::drain() {
    char buffer[64];
    while (read(pipe_[0], buffer, sizeof buffer) > 0) {
    }
}

std::string signal_name(int signal) {
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGPIPE: return "SIGPIPE";
    default: return fmt::format("signal {}", signal);
    }
}

int available_cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? int(n) : 1;
}

bool is_sweep(const SweepRequest& request) {
    if (request.mpi || !request.steps.empty()) return true;
    try {
        const auto plan = sc::netlist::read_sweep_plan(request.netlist);
        // A -p on every stepped parameter picks one point of the sweep: a
        // plain run, with its own files and pictures.
        size_t held = 0;
        for (const auto& step : plan.steps) {
            for (const std::string& text : request.overrides) {
                if (sc::netlist::parse_override_option(text).first == step.name) {
                    ++held;
                    break;
                }
            }
        }
        return held < plan.steps.size() || plan.monte_carlo.runs > 0;
    } catch (const NetlistError& e) {
        // A netlist that cannot be read is the single run's to report; a bad
        // sweep line is run_sweep's.
        return e.loc().line > 0;
    }
}

namespace {

// A child that ends makes its pidfd readable: the driver sleeps until a
// point ends or the progress line is due, with no signal handler. Without
// pidfds (before Linux 5.3) it blocks in waitpid and the line moves as
// points end.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return int(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

struct Running {
    size_t index;
    int pidfd;
};

// The next child of ours that ended, or -1 when the progress line is due or
// `wake` (the stop signals' pipe) became readable.
pid_t wait_for_one(const std::unordered_map<pid_t, Running>& running, int& status, int wake) {
    std::vector<pollfd> fds;
    std::vector<pid_t> pids;
    for (const auto& [pid, r] : running) {
        if (r.pidfd < 0) {
            fds.clear();
            break;
        }
        fds.push_back({r.pidfd, POLLIN, 0});
        pids.push_back(pid);
    }
    if (fds.size() == running.size()) {
        fds.push_back({wake, POLLIN, 0});
        const int ready = poll(fds.data(), fds.size(), 1000);
        if (ready <= 0) return -1;
        for (size_t k = 0; k < pids.size(); ++k) {
            if (!fds[k].revents) continue;
            while (waitpid(pids[k], &status, 0) < 0)
                if (errno != EINTR)
                    throw std::runtime_error(std::string("waiting for a point: ") +
                                             std::strerror(errno));
            return pids[k];
        }
        return -1;
    }
    // Without pidfds: a stop signal interrupts the wait (no SA_RESTART).
    const pid_t pid = waitpid(-1, &status, 0);
    if (pid >= 0) return pid;
    if (errno != EINTR)
        throw std::runtime_error(std::string("waiting for the points: ") + std::strerror(errno));
    return -1;
}

// Points asked to stop that have not after this long are killed.
constexpr auto stop_grace = std::chrono::seconds(5);

}  // namespace

int run_local(const SweepRequest& request, const Sweep& sweep) {
    const size_t n = sweep.points.size();
    const size_t jobs = size_t(request.jobs > 0 ? request.jobs : available_cores());
    const auto started = std::chrono::steady_clock::now();
    StopSignals signals;
    TempFolder folder;
    const PointProcess process(request, sweep, folder.path());
    Progress progress(n, !request.quiet && !request.silent && isatty(STDERR_FILENO),
                      !request.silent);
    Collector collector(sweep, progress, request.quiet || request.silent);

    std::unordered_map<pid_t, Running> running;
    size_t next = 0;
    // Once a stop signal came: when the points were asked to stop, and
    // whether they were killed for taking too long about it.
    std::optional<std::chrono::steady_clock::time_point> stopping;
    bool killed = false;
    while (collector.completed() < n) {
        if (signals.received() && !stopping) {
            stopping = std::chrono::steady_clock::now();
            for (const auto& entry : running) kill(-entry.first, SIGTERM);
        }
        if (stopping && !killed &&
            (signals.received_twice() ||
             std::chrono::steady_clock::now() - *stopping > stop_grace)) {
            for (const auto& entry : running) kill(-entry.first, SIGKILL);
            killed = true;
        }
        if (stopping && running.empty()) {
            collector.not_run(fmt::format("the sweep was stopped by {} before the point began",
                                          signal_name(signals.received())));
            break;
        }
        while (!stopping && running.size() < jobs && next < n) {
            try {
                const pid_t pid = process.start(sweep.points[next]);
                running.emplace(pid, Running{next, open_pidfd(pid)});
            } catch (const std::runtime_error& e) {
                // Out of processes: wait for one of ours, or give the point up.
                if (!running.empty()) break;
                PointResult failed;
                failed.message = e.what();
                failed.values.resize(sweep.plan.measurements.size());
                collector.complete(next, std::move(failed));
            }
            ++next;
        }
        progress.update(collector.completed(), collector.failed(), running.size());
        if (running.empty()) continue;
        int status = 0;
        const pid_t pid = wait_for_one(running, status, signals.fd());
        signals.drain();
        const auto it = running.find(pid);
        if (it == running.end()) continue;
        const Point& point = sweep.points[it->second.index];
        if (it->second.pidfd >= 0) close(it->second.pidfd);
        running.erase(it);
        // The rest of a launcher's group goes with it.
        kill(-pid, SIGKILL);
        PointResult result = process.finish(point, status);
        if (stopping && !result.ok)
            result.message =
                fmt::format("stopped by {}: {}", signal_name(signals.received()), result.message);
        process.clean(point, result);
        collector.complete(point.index, std::move(result));
    }
    progress.clear();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const int status = collector.finish(request.plot, seconds);
    return signals.received() ? exit_failed : status;
}

namespace {

// The request as the command line of the MPI runner, without its name.
std::vector<std::string> mpi_runner_arguments(const SweepRequest& request) {
    std::vector<std::string> args = {request.netlist};
    if (!request.out_dir.empty()) args.insert(args.end(), {"-o", request.out_dir});
    for (const auto& s : request.steps) args.insert(args.end(), {"--step", s});
    for (const auto& p : request.overrides) args.insert(args.end(), {"-p", p});
    if (request.jobs > 0) args.insert(args.end(), {"-j", std::to_string(request.jobs)});
    if (request.plot) args.push_back("--plot");
    if (request.quiet) args.push_back("-q");
    if (request.max_time > 0)
        args.insert(args.end(), {"--max-time", fmt::format("{}", request.max_time)});
    if (request.max_steps > 0)
        args.insert(args.end(), {"--max-steps", std::to_string(request.max_steps)});
    if (!request.launcher.empty()) {
        std::string words;
        for (const auto& w : request.launcher) words += (words.empty() ? "" : " ") + w;
        args.insert(args.end(), {"--launcher", words});
    }
    return args;
}

}  // namespace

int run_sweep(const SweepRequest& request) {
    if (request.mpi) {
        // The MPI runner is a program of its own, so that amsim itself does
        // not load the MPI libraries: this process becomes it.
        const std::string runner = program_folder() + "/amsim-mpi";
        std::vector<std::string> args = mpi_runner_arguments(request);
        args.insert(args.begin(), runner);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::fflush(nullptr);
        execv(runner.c_str(), argv.data());
        if (errno == ENOENT) {
            fmt::print(stderr,
                       "amsim: --mpi: no MPI runner {}: this amsim was built without MPI "
                       "(install libopenmpi-dev and build again)\n",
                       runner);
        } else {
            fmt::print(stderr, "amsim: --mpi: cannot start {}: {}\n", runner, std::strerror(errno));
        }
        return exit_usage;
    }
    // Under mpirun without --mpi every rank would run the whole sweep into the same files.
    for (const char* ranks : {"OMPI_COMM_WORLD_SIZE", "PMI_SIZE"}) {
        const char* value = std::getenv(ranks);
        if (value && std::atoi(value) > 1) {
            fmt::print(stderr,
                       "amsim: started by mpirun with {} ranks but without --mpi; add --mpi "
                       "to share the points among them\n",
                       value);
            return exit_usage;
        }
    }
    Sweep sweep;
    try {
        sweep = plan_sweep(request);
    } catch (const NetlistError& e) {
        fmt::print(stderr, "{}\n", e.what());
        return exit_usage;
    }
    try {
        return run_local(request, sweep);
    } catch (const std::exception& e) {
        fmt::print(stderr, "amsim: {}\n", e.what());
        return exit_usage;
    }
}

}  // namespace sweep
