// The sweep on the ranks of an MPI job: rank 0 hands out point numbers and
// collects the results; every other rank runs the points it is given, each
// in a process of its own, and sends back the result and the point's plots.
// Every rank plans the sweep from the same netlist, so a point travels as its
// number alone.
#include <mpi.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "engine.h"
#include "text.h"

namespace sweep {

namespace {

enum Tag : int { tag_ready = 1, tag_work = 2, tag_stop = 3, tag_result = 4, tag_raw = 5 };

// MPI counts in int: a large plot travels in pieces.
constexpr size_t piece = size_t(1) << 28;

std::string receive(int source, int tag, MPI_Status& status) {
    MPI_Status probe;
    MPI_Probe(source, tag, MPI_COMM_WORLD, &probe);
    int count = 0;
    MPI_Get_count(&probe, MPI_CHAR, &count);
    std::string bytes(size_t(count), '\0');
    MPI_Recv(bytes.data(), count, MPI_CHAR, probe.MPI_SOURCE, probe.MPI_TAG, MPI_COMM_WORLD,
             &status);
    return bytes;
}

// MPI_Probe that wakes for a stop signal: mpirun ends every rank with
// SIGTERM when one dies or the job is stopped. False on a signal.
bool probe_or_stop(int source, StopSignals& signals, MPI_Status& status) {
    for (;;) {
        int flag = 0;
        MPI_Iprobe(source, MPI_ANY_TAG, MPI_COMM_WORLD, &flag, &status);
        if (flag) return true;
        if (signals.received()) return false;
        pollfd wake{signals.fd(), POLLIN, 0};
        poll(&wake, 1, 1);
        signals.drain();
    }
}

void send(const std::string& bytes, int to, int tag) {
    MPI_Send(bytes.data(), int(bytes.size()), MPI_CHAR, to, tag, MPI_COMM_WORLD);
}

std::string u64_bytes(uint64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); }
uint64_t u64_of(const std::string& bytes, size_t at) {
    uint64_t v = 0;
    if (bytes.size() >= at + 8) std::memcpy(&v, bytes.data() + at, 8);
    return v;
}

bool read_file(const std::string& path, std::string& bytes) {
    std::string reason;
    return sc::text::read_file(path, bytes, reason);
}

// A worker rank: one point at a time until rank 0 says stop.
// Returns false when a signal ended it: the point it ran is stopped and
// its temporary folder gone.
bool serve(const SweepRequest& request, const Sweep& sweep) {
    StopSignals signals;
    TempFolder folder;
    const PointProcess process(request, sweep, folder.path());
    send("", 0, tag_ready);
    for (;;) {
        MPI_Status status;
        if (!probe_or_stop(0, signals, status)) return false;
        const std::string message = receive(0, status.MPI_TAG, status);
        if (status.MPI_TAG != tag_work) return true;
        const uint64_t index = u64_of(message, 0);
        PointResult result;
        std::string raw;
        if (index >= sweep.points.size()) {
            result.message = fmt::format("rank 0 asked for point {}, the plan has {}", index,
                                         sweep.points.size());
        } else {
            const Point& point = sweep.points[index];
            try {
                const pid_t pid = process.start(point);
                int wait_status = 0;
                while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
                    if (signals.received()) kill(-pid, SIGKILL);  // the job is over
                }
                if (signals.received()) return false;
                result = process.finish(point, wait_status);
            } catch (const std::runtime_error& e) {
                result.message = e.what();
            }
            if (result.ok && !result.raw.empty()) {
                if (!read_file(result.raw, raw)) raw.clear();
                std::remove(result.raw.c_str());
            }
            result.raw.clear();
            process.clean(point, result);
        }
        send(u64_bytes(index) + u64_bytes(raw.size()) + format_result(result, sweep.plan), 0,
             tag_result);
        for (size_t at = 0; at < raw.size(); at += piece) send(raw.substr(at, piece), 0, tag_raw);
    }
}

// `stopped` tells of a job ended by a signal: the table has every point
// that finished, and the others are reported as not finished.
int coordinate(const SweepRequest& request, const Sweep& sweep, int ranks, bool& stopped) {
    const size_t n = sweep.points.size();
    const auto started = std::chrono::steady_clock::now();
    StopSignals signals;
    TempFolder folder;
    Progress progress(n, !request.quiet && isatty(STDERR_FILENO));
    Collector collector(sweep, progress, request.quiet);
    int active = ranks - 1;
    size_t next = 0, running = 0;
    // Ranks with nothing left to run wait for their stop until every point
    // handed out is in: a rank that died running one never answers, and
    // mpirun ends the job once the others have exited, with SIGKILL and no
    // SIGTERM first, so rank 0 would die before writing that point's row.
    std::vector<int> idle;
    while (active > 0) {
        MPI_Status status;
        if (!probe_or_stop(MPI_ANY_SOURCE, signals, status)) {
            stopped = true;
            collector.not_run(fmt::format(
                "not finished: the MPI job was ended by {} (a rank died or the job was stopped)",
                signal_name(signals.received())));
            break;
        }
        const std::string message = receive(status.MPI_SOURCE, status.MPI_TAG, status);
        const int from = status.MPI_SOURCE;
        if (status.MPI_TAG == tag_result) {
            --running;
            const uint64_t index = u64_of(message, 0);
            const uint64_t raw_size = u64_of(message, 8);
            PointResult result =
                parse_result(message.size() > 16 ? message.substr(16) : "", sweep.plan);
            if (raw_size > 0) {
                const std::string path = folder.path() + "/p" + std::to_string(index) + ".raw";
                std::FILE* f = std::fopen(path.c_str(), "wb");
                for (uint64_t got = 0; got < raw_size;) {
                    MPI_Status piece_status;
                    const std::string bytes = receive(from, tag_raw, piece_status);
                    if (f && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
                        std::fclose(f);
                        f = nullptr;
                    }
                    got += bytes.size();
                }
                if (f && std::fclose(f) == 0) {
                    result.raw = path;
                } else {
                    result.ok = false;
                    result.message = "cannot keep the point's plots in " + path;
                }
            }
            if (index < n) collector.complete(index, std::move(result));
        }
        if (next < n) {
            send(u64_bytes(next), from, tag_work);
            ++next;
            ++running;
        } else {
            idle.push_back(from);
        }
        if (next >= n && running == 0) {
            for (int rank : idle) send("", rank, tag_stop);
            active -= int(idle.size());
            idle.clear();
        }
        progress.update(collector.completed(), collector.failed(), running);
    }
    progress.clear();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const int status = collector.finish(request.plot, seconds);
    return stopped ? exit_failed : status;
}

}  // namespace

int run_sweep_mpi(const SweepRequest& request) {
    int initialized = 0;
    MPI_Initialized(&initialized);
    if (!initialized) MPI_Init(nullptr, nullptr);
    int rank = 0, ranks = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &ranks);

    // Every rank plans; rank 0 alone says what is wrong, and whether to go on.
    Sweep sweep;
    int status = exit_ok;
    try {
        sweep = plan_sweep(request);
    } catch (const sc::netlist::NetlistError& e) {
        if (rank == 0) fmt::print(stderr, "{}\n", e.what());
        status = exit_usage;
    }
    uint64_t planned[2] = {uint64_t(status), sweep.points.size()};
    MPI_Bcast(planned, 2, MPI_UINT64_T, 0, MPI_COMM_WORLD);
    if (planned[0] == exit_ok && status == exit_ok && planned[1] != sweep.points.size()) {
        fmt::print(stderr,
                   "amsim: rank {} reads {} points from {}, rank 0 {}: is the netlist the "
                   "same on every node?\n",
                   rank, sweep.points.size(), request.netlist, planned[1]);
        MPI_Abort(MPI_COMM_WORLD, exit_usage);
    }
    if (planned[0] != exit_ok || status != exit_ok) {
        MPI_Finalize();
        return rank == 0 ? int(planned[0]) : exit_ok;
    }

    try {
        if (ranks == 1) {
            // Nobody to hand the points to: rank 0 runs them itself, as without MPI.
            SweepRequest local = request;
            local.mpi = false;
            MPI_Finalize();
            return run_sweep(local);
        }
        bool stopped = false;
        if (rank == 0) {
            status = coordinate(request, sweep, ranks, stopped);
        } else {
            stopped = !serve(request, sweep);
        }
        // The other ranks are gone or going: no MPI_Finalize to wait in.
        if (stopped) {
            std::fflush(nullptr);
            _exit(rank == 0 ? status : exit_failed);
        }
    } catch (const std::exception& e) {
        fmt::print(stderr, "amsim: rank {}: {}\n", rank, e.what());
        MPI_Abort(MPI_COMM_WORLD, exit_usage);
    }
    MPI_Finalize();
    return rank == 0 ? status : exit_ok;
}

}  // namespace sweep
