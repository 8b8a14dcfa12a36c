// The parts of a sweep the local and the MPI runner share: the planned
// points, one point's process, its result, and the files that collect the
// results in point order.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "netlist/sweep_plan.h"
#include "output/csv.h"
#include "simulator.h"
#include "sweep.h"

namespace sweep {

constexpr int exit_ok = 0, exit_failed = 1, exit_usage = 2;

struct Point {
    size_t index = 0;
    std::vector<double> step_values;  // one per step, in plan order
    int run = -1;                     // the Monte Carlo run, -1 without .mc
    std::vector<double> drawn;        // one per toleranced parameter
    std::vector<std::pair<std::string, std::string>> overrides;  // what the run reads
    std::string label;                                           // "rl=10, c1=1e-06"
};

struct Sweep {
    std::string netlist;
    std::string text;  // the netlist as read once, handed to every point
    std::string base;  // output files are base + ".sweep.csv" ...
    std::string title;
    sc::netlist::SweepPlan plan;          // with the command line's steps merged in
    std::vector<std::string> toleranced;  // parameters drawn in each run
    std::vector<Point> points;
    // Each analysis a point runs, in order: op, tran, pss or ac (a point's
    // plots follow it; a settled period's is a transient's to the files).
    std::vector<std::string> analyses;
};

// Reads the netlist (from `text` when given, as the file's) and plans the
// points. Throws netlist::NetlistError.
Sweep plan_sweep(const SweepRequest& request, const std::string* text = nullptr);

// A sweep of an operating point without .meas tabulates every probe: one
// measurement per analog probe of the circuit (the .probe items, or every
// top-level net and quantity and every R, V and I line's current), named as
// the item. The driver and each point add the same ones to their plans.
// Throws what ProbeSet::from_netlist throws.
void tabulate_probes(sc::netlist::SweepPlan& plan, const sc::netlist::Netlist& nl,
                     sc::Simulator& sim);

struct PointResult {
    bool ok = false;
    std::string message;                        // why it failed; empty when ok
    std::vector<std::optional<double>> values;  // one per measurement
    std::vector<std::string> notes;             // measurements that have no value, and why
    std::string raw;                            // a file with the point's plots, "" for none
};

// The result file a worker writes, and what travels between MPI ranks.
std::string format_result(const PointResult& r, const sc::netlist::SweepPlan& plan);
PointResult parse_result(const std::string& text, const sc::netlist::SweepPlan& plan);

// One point's worker process, started with fork and exec. Its output goes to
// files under `folder`, named by the point.
class PointProcess {
public:
    PointProcess(const SweepRequest& request, const Sweep& sweep, const std::string& folder);
    // Returns the process id, which is also the id of the process group it
    // leads; throws std::runtime_error when no process could be made.
    pid_t start(const Point& point) const;
    // What became of the point, from its wait status and the files it left.
    PointResult finish(const Point& point, int wait_status) const;
    // Removes the point's files but the raw file of a completed point.
    void clean(const Point& point, const PointResult& result) const;

private:
    std::string prefix(const Point& p) const;
    std::vector<std::string> command_;  // launcher, worker, netlist, limits
    const Sweep& sweep_;
    std::string folder_;
};

// A temporary folder, removed with what is in it.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Runs the planned points on this machine's cores, `request.jobs` at a
// time, and writes the results (sweep.h). Returns the exit status.
int run_local(const SweepRequest& request, const Sweep& sweep);

// One status line for the whole sweep on standard error, only on a terminal.
class Progress {
public:
    // messages false: message() prints nothing either (the caller reads the table).
    Progress(size_t total, bool enabled, bool messages = true);
    ~Progress();
    void update(size_t done, size_t failed, size_t running);
    // Prints a line on standard error without mixing it with the status line.
    void message(const std::string& line);
    void clear();

private:
    size_t total_;
    bool enabled_;
    bool messages_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_;
};

// Writes a point's row as soon as it ends (the table is sorted at the end),
// and the raw file in point order as results come in.
class Collector {
public:
    Collector(const Sweep& sweep, Progress& progress, bool quiet);
    ~Collector();
    Collector(const Collector&) = delete;
    Collector& operator=(const Collector&) = delete;
    // Each point exactly once; the raw file is moved into the sweep's.
    void complete(size_t index, PointResult result);
    // Every point without a result fails with this reason (a stopped sweep).
    void not_run(const std::string& why);
    size_t completed() const { return completed_; }
    size_t failed() const { return failed_; }
    // Closes the files; with `plot`, draws each measurement against the sweep.
    // Returns the exit status.
    int finish(bool plot, double seconds);

private:
    void header(sc::output::CsvFile& csv) const;
    void row(sc::output::CsvFile& csv, size_t index) const;
    void write_ready();
    bool sort_table();
    const Sweep& sweep_;
    Progress& progress_;
    bool quiet_;
    std::vector<std::optional<PointResult>> results_;
    size_t next_ = 0, completed_ = 0, failed_ = 0, reported_ = 0;
    std::string csv_path_, raw_path_;
    std::unique_ptr<sc::output::CsvFile> csv_;
    std::FILE* raw_ = nullptr;
    bool write_failed_ = false;
};

// SIGINT, SIGTERM, SIGHUP and SIGPIPE stop a sweep: the driver asks its
// points to stop (SIGTERM to each point's group), kills those that have not
// within a grace time or at a second signal, writes the table with every
// point's row and its summary, and removes its temporary folder. While a
// StopSignals lives, the handler notes the signal and makes fd() readable.
class StopSignals {
public:
    static constexpr size_t count = 4;
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    int received() const;  // the last signal, 0 for none
    bool received_twice() const;
    int fd() const { return pipe_[0]; }
    void drain();  // empties fd()

private:
    int pipe_[2] = {-1, -1};
    struct sigaction previous_[count];
};

// "SIGTERM".
std::string signal_name(int signal);

// The core count this process may use.
int available_cores();

// The folder of the running program, where its sibling programs are.
std::string program_folder();

// The MPI runner (mpi_runner.cpp), in a program of its own, amsim-mpi: the
// only one that links MPI. --mpi of amsim and amsim-sweep starts it in
// their place (sweep.cpp).
int run_sweep_mpi(const SweepRequest& request);

}  // namespace sweep
