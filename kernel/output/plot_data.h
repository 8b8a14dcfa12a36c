// What a picture of a run needs, kept in memory as the run goes and thinned
// to what a picture can show. A picture is a thousand or so pixels wide, so
// the axis is cut into columns and each column keeps, of every trace, its
// first, last, lowest and highest point: no spike or edge is lost, and a run
// of millions of points draws as fast as a short one.
#pragma once

#include <cstdint>
#include <vector>

#include "output/writer.h"

namespace sc::output {

class SC_ENGINE_API PlotRecorder final : public Writer {
public:
    // The abscissa runs from `from` to `to` (time, or frequency with
    // `log_axis`); `columns` 0 keeps every point.
    PlotRecorder(double from, double to, size_t columns, bool log_axis = false);

    void begin(const RunInfo& run, const std::vector<TraceInfo>& analog,
               const std::vector<TraceInfo>& signals) override;
    void point(double x, const double* values) override;
    void signal_change(double time, size_t signal_index, uint64_t value) override;
    void finish(bool complete) override;

    struct Change {
        double time;
        uint64_t value;
    };

    const RunInfo& run() const { return run_; }
    const std::vector<TraceInfo>& analog() const { return analog_; }
    const std::vector<TraceInfo>& signals() const { return signals_; }
    bool is_complex() const { return complex_; }
    size_t values_per_point() const { return width_; }
    // The points kept, in order; values row after row, values_per_point() each.
    const std::vector<double>& abscissa() const { return x_; }
    const std::vector<double>& values() const { return values_; }
    // Every change of each signal (the last of several at one time).
    const std::vector<std::vector<Change>>& changes() const { return changes_; }
    // The last abscissa a point or a change reached.
    double end() const { return end_; }
    bool complete() const { return complete_; }

private:
    size_t column_of(double x) const;
    void close_column();

    double from_, to_;
    size_t columns_;
    bool log_axis_;
    RunInfo run_;
    std::vector<TraceInfo> analog_, signals_;
    bool complex_ = false;
    size_t width_ = 0;
    std::vector<double> x_, values_;
    std::vector<std::vector<Change>> changes_;
    // The points of the column being filled.
    size_t column_ = 0;
    std::vector<double> pending_x_, pending_values_;
    std::vector<char> keep_;
    double end_ = 0.0;
    bool complete_ = false;
};

}  // namespace sc::output
