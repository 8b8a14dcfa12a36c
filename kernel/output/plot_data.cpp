/*
 * Thins a run to the points a plot needs while it is still running. Each point waits in the
 * pending buffers until the abscissa enters another column; close_column() then moves the kept
 * rows to the final arrays. Signal changes bypass the columns. begin() must come first, as it sets
 * the row width and the signal count, and finish() last, to release the final column.
 */
#include "output/plot_data.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace sc::output {

namespace {
// A column whose points outgrow this is closed early: memory stays bounded
// whatever the abscissa does.
constexpr size_t kMaxPending = 4096;
}  // namespace

PlotRecorder::PlotRecorder(double from, double to, size_t columns, bool log_axis)
    : from_(from), to_(to), columns_(columns), log_axis_(log_axis) {
    const bool usable =
        std::isfinite(from) && std::isfinite(to) && to > from && (!log_axis || from > 0.0);
    if (!usable) columns_ = 0;  // nothing to cut into columns: keep every point
}

void PlotRecorder::begin(const RunInfo& run, const std::vector<TraceInfo>& analog,
                         const std::vector<TraceInfo>& signals) {
    run_ = run;
    analog_ = analog;
    signals_ = signals;
    complex_ = run.analysis == "AC Analysis";
    // An AC point carries two doubles per trace, and close_column() tracks the extremes of each
    // separately.
    width_ = analog.size() * (complex_ ? 2 : 1);
    changes_.assign(signals.size(), {});
}

size_t PlotRecorder::column_of(double x) const {
    const double u =
        log_axis_ ? std::log(x / from_) / std::log(to_ / from_) : (x - from_) / (to_ - from_);
    // Written so that NaN also lands in column 0. With 5 columns from 0 to 10, x = 4 gives column
    // 2, and x = 10 gives 5, clamped to 4.
    if (!(u > 0.0)) return 0;
    return std::min(columns_ - 1, size_t(u * double(columns_)));
}

void PlotRecorder::point(double x, const double* values) {
    end_ = std::max(end_, x);
    if (columns_ == 0) {
        x_.push_back(x);
        values_.insert(values_.end(), values, values + width_);
        return;
    }
    const size_t column = column_of(x);
    if (column != column_) {
        close_column();
        column_ = column;
    }
    pending_x_.push_back(x);
    pending_values_.insert(pending_values_.end(), values, values + width_);
    if (pending_x_.size() >= kMaxPending) close_column();
}

void PlotRecorder::close_column() {
    const size_t n = pending_x_.size();
    if (n == 0) return;
    // At most first, last and two extremes per value can be kept: with width 3, a column of 8
    // points or fewer is kept whole.
    keep_.assign(n, n <= 2 + 2 * width_ ? 1 : 0);
    keep_[0] = keep_[n - 1] = 1;
    for (size_t k = 0; k < width_ && n > 2 + 2 * width_; ++k) {
        size_t low = 0, high = 0;
        for (size_t p = 1; p < n; ++p) {
            const double v = pending_values_[p * width_ + k];
            if (v < pending_values_[low * width_ + k]) low = p;
            if (v > pending_values_[high * width_ + k]) high = p;
        }
        keep_[low] = keep_[high] = 1;
    }
    // Going by index keeps the points in arrival order and writes a point once even if it is
    // several extremes.
    for (size_t p = 0; p < n; ++p) {
        if (!keep_[p]) continue;
        x_.push_back(pending_x_[p]);
        const double* row = pending_values_.data() + p * width_;
        values_.insert(values_.end(), row, row + width_);
    }
    pending_x_.clear();
    pending_values_.clear();
}

void PlotRecorder::signal_change(double time, size_t signal_index, uint64_t value) {
    if (signal_index >= changes_.size()) throw std::out_of_range("plot recorder: no such signal");
    end_ = std::max(end_, time);
    auto& list = changes_[signal_index];
    if (!list.empty() && list.back().time == time) {
        list.back().value = value;
    } else {
        list.push_back({time, value});
    }
}

void PlotRecorder::finish(bool complete) {
    close_column();
    complete_ = complete;
}

}  // namespace sc::output
