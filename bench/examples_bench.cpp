// The transient of every example netlist with a .tran, one whole run per
// iteration (parse, load and finalize outside the timing): time per
// accepted step, time points, rejected steps, Newton iterations per step,
// and the heap allocations of the stepping. Setting up a transient
// allocates (history, the operating point, the first transactions); from
// the second accepted step on the step loop should allocate nothing, so
// that is what allocations_per_step counts. The netlists are read when the
// program starts, so a new example is measured without touching this file.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "counting_allocator.h"
#include "netlist/netlist.h"
#include "simulator.h"

namespace {

namespace fs = std::filesystem;

// Counts the accepted steps, and the allocations from the end of the first
// on. A container the scheduler grows at its first use allocates at the
// first event, wherever that falls; the allocations of the second half of
// the run tell such growth from a step that allocates every time.
struct StepCounter : sc::TranObserver {
    explicit StepCounter(double tstop) : half(0.5 * tstop) {}
    double half;
    long steps = 0;
    long steady_from = -1;                 // allocation count at the first accepted step
    long late_from = -1;                   // and at the first point of the second half
    std::optional<AllocationWatch> watch;  // emplaced: no allocation of its own
    void point(double time) override {
        if (time <= 0.0) return;
        if (++steps == 1) {
            steady_from = allocation_count();
            watch.emplace();
        }
        if (late_from < 0 && time >= half) late_from = allocation_count();
    }
};

void BM_Example(benchmark::State& state, std::shared_ptr<const sc::netlist::Netlist> nl,
                sc::TranSettings settings) {
    double steps = 0, points = 0, rejected = 0, failed = 0, newton = 0;
    double seconds = 0, all_steps = 0;
    double setup_allocations = 0, steady_allocations = 0, steady_steps = 0, late_allocations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        sc::Simulator sim;
        sim.load(*nl);
        sim.finalize();
        StepCounter counter(settings.tstop);
        state.ResumeTiming();
        const long before = allocation_count();
        const auto start = std::chrono::steady_clock::now();
        const sc::TranResult r = sim.run_tran(settings, &counter);
        const auto stop = std::chrono::steady_clock::now();
        const long after = allocation_count();
        counter.watch.reset();
        if (!r.completed) {
            state.SkipWithError(r.failure.c_str());
            break;
        }
        seconds += std::chrono::duration<double>(stop - start).count();
        all_steps += double(counter.steps);
        steps = double(counter.steps);
        points = double(sim.stats.time_points);
        rejected = double(sim.stats.rejected_steps);
        failed = double(sim.stats.failed_steps);
        newton = double(sim.stats.newton_iterations);
        if (counter.steady_from >= 0) {
            setup_allocations = double(counter.steady_from - before);
            steady_allocations = double(after - counter.steady_from);
            steady_steps = double(counter.steps - 1);
        }
        if (counter.late_from >= 0) late_allocations = double(after - counter.late_from);
    }
    state.counters["us_per_step"] = all_steps > 0 ? 1e6 * seconds / all_steps : 0.0;
    state.counters["time_points"] = points;
    state.counters["rejected"] = rejected;
    state.counters["failed"] = failed;
    state.counters["newton_per_step"] = steps > 0 ? newton / steps : 0.0;
    state.counters["setup_allocations"] = setup_allocations;
    state.counters["allocations_per_step"] =
        steady_steps > 0 ? steady_allocations / steady_steps : 0.0;
    state.counters["late_allocations"] = late_allocations;
}

// Every examples/*.cir whose first .tran is read here becomes one benchmark, by file stem.
bool register_examples() {
    const fs::path dir = fs::path(AMS_SOURCE_DIR) / "examples";
    std::error_code ec;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        if (entry.path().extension() == ".cir") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        std::shared_ptr<const sc::netlist::Netlist> nl;
        try {
            nl = std::make_shared<const sc::netlist::Netlist>(
                sc::netlist::read_netlist_file(file.string()));
        } catch (const std::exception&) {
            continue;  // the netlist tests report a broken example
        }
        const auto tran = std::find_if(nl->analyses.begin(), nl->analyses.end(), [](const auto& a) {
            return a.kind == sc::netlist::Analysis::Kind::Tran;
        });
        if (tran == nl->analyses.end() || tran->args.size() < 2) continue;
        sc::TranSettings s;
        s.tstep = tran->args[0];
        s.tstop = tran->args[1];
        if (tran->args.size() > 2) s.tstart = tran->args[2];
        if (tran->args.size() > 3) s.tmax = tran->args[3];
        const std::string name = "BM_Example/" + file.stem().string();
        // The default minimum time (0.5 s) keeps the longest example, about
        // 0.3 s a run, to a few runs.
        benchmark::RegisterBenchmark(name.c_str(), BM_Example, nl, s)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}

[[maybe_unused]] const bool registered = register_examples();

}  // namespace
