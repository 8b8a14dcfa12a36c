// One evaluation of a compiled expression with its partial derivatives: the
// work a behavioural source adds to each Newton iteration, to set beside a
// model unit's evaluate (models_bench.cpp, which also times whole B and E
// instances). The expressions read three unknowns; the counter shows the
// heap allocations per call (expected: zero).
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "counting_allocator.h"
#include "expr/program.h"

namespace {

// x, y and z read the unknowns of slots 0, 1 and 2; kp and ki are parameters.
class Unknowns final : public sc::expr::Names {
public:
    std::optional<double> parameter(std::string_view name,
                                    const sc::netlist::SourceLoc&) const override {
        if (name == "kp") return 0.8;
        if (name == "ki") return 120.0;
        return std::nullopt;
    }
    bool reads_circuit() const override { return true; }
};

void BM_ExpressionWithPartials(benchmark::State& state, const char* text) {
    const sc::expr::Program p = sc::expr::compile(text, {"bench", 1, 1}, Unknowns());
    std::vector<sc::expr::Leaf> leaves;
    for (const auto& r : p.references) {
        sc::expr::Leaf l;
        l.slot[0] = r.name == "x" ? 0 : r.name == "y" ? 1 : 2;
        l.value = 0.3 + 0.2 * l.slot[0];
        l.weight[0] = 1.0;
        leaves.push_back(l);
    }
    sc::expr::Evaluator e(p, 3);
    std::vector<int8_t> held(p.corners.size(), 0);
    std::vector<double> crossings(p.corners.size());
    double partials[3];
    const long before = allocation_count();
    {
        AllocationWatch watch;
        for (auto _ : state) {
            benchmark::DoNotOptimize(
                e.run(0, leaves.data(), partials, crossings.data(), held.data()));
            benchmark::DoNotOptimize(partials);
        }
    }
    state.counters["allocations_per_call"] =
        double(allocation_count() - before) / double(state.iterations());
    state.counters["instructions"] = double(p.roots[0].size());
}

BENCHMARK_CAPTURE(BM_ExpressionWithPartials, gain, "kp * (x - y)");
BENCHMARK_CAPTURE(BM_ExpressionWithPartials, limited_pi, "limit(kp * (x - y) + ki * z, 0, 0.95)");
BENCHMARK_CAPTURE(BM_ExpressionWithPartials, nonlinear,
                  "1e-14 * (exp(x / 0.025) - 1) + y * y / (1 + z * z) + sqrt(x * x + y * y)");
BENCHMARK_CAPTURE(BM_ExpressionWithPartials, comparator_choice, "x > y ? kp * z : -kp * z");

}  // namespace
