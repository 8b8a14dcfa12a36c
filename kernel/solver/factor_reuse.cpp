/*
 * Reduces a matrix's values before factoring and makes up for the reduction around the solve.
 * prepare indexes the pattern by row when the matrix size or entry count changes, then either
 * repeats the last choice of entries to clear or makes a new one. forward must run on the
 * right-hand side before the solve, and complete on the solution after it. Both take the full
 * values given to prepare, not the reduced ones it returns, because they read the very entries
 * that were cleared.
 */
#include "solver/factor_reuse.h"

#include <algorithm>

namespace sc {

void FactorReuse::index(const KluMatrix& matrix) {
    const auto& starts = matrix.column_starts();
    const auto& rows = matrix.row_indices();
    n_ = matrix.size();
    nnz_ = matrix.nonzeros();
    column_starts_.assign(starts.begin(), starts.begin() + n_ + 1);
    slot_row_.assign(rows.begin(), rows.begin() + nnz_);
    slot_column_.assign(size_t(nnz_), 0);
    // A counting sort by row: counts go in one place late, so that their running sum gives each
    // row's start. Columns {0, 1} and {1} have rows 0, 1, 1, which give starts 0, 1, 3.
    row_starts_.assign(size_t(n_) + 1, 0);
    for (int c = 0; c < n_; ++c)
        for (int k = starts[size_t(c)]; k < starts[size_t(c) + 1]; ++k) {
            slot_column_[size_t(k)] = c;
            ++row_starts_[size_t(rows[size_t(k)]) + 1];
        }
    for (int r = 0; r < n_; ++r) row_starts_[size_t(r) + 1] += row_starts_[size_t(r)];
    row_slots_.assign(size_t(nnz_), 0);
    // A moving copy of the starts. Slots are visited in ascending order, so each row lists its
    // entries by ascending column.
    std::vector<int> fill(row_starts_.begin(), row_starts_.end() - 1);
    for (int k = 0; k < nnz_; ++k) row_slots_[size_t(fill[size_t(rows[size_t(k)])]++)] = k;
    leaf_column_.assign(size_t(n_), 0);
    zero_value_.assign(size_t(nnz_), 0);
    // The zero mask was just blanked and describes no real values, so the next prepare must choose
    // afresh even if it happens to match.
    chosen_ = false;
}

const std::vector<double>& FactorReuse::prepare(const KluMatrix& matrix,
                                                const std::vector<double>& values) {
    if (matrix.size() != n_ || matrix.nonzeros() != nnz_) index(matrix);
    // While the same values are zero, the same entries are left out. (A
    // copy, then a comparison without branches: both loops vectorize.)
    const size_t nnz = size_t(nnz_);
    values_.resize(nnz);
    std::copy(values.begin(), values.begin() + long(nnz), values_.begin());
    char differ = 0;
    for (size_t k = 0; k < nnz; ++k) differ |= char(values[k] == 0.0) ^ zero_value_[k];
    const bool same = chosen_ && differ == 0;
    // The roots and leaves of the last choice stay valid too, since they depend on the same zero
    // mask.
    if (same) {
        for (int k : left_out_) values_[size_t(k)] = 0.0;
        return values_;
    }
    for (size_t k = 0; k < size_t(nnz_); ++k) zero_value_[k] = values[k] == 0.0;
    choose(values);
    chosen_ = true;
    return values_;
}

void FactorReuse::choose(const std::vector<double>& values) {
    // Rows down to one entry, in order: a row's other entries may lie in
    // the columns of the roots before it.
    roots_.clear();
    // The count reads the reduced values, so a root can make a later row single: if row 0 holds
    // only column 0 and row 1 holds columns 0 and 1, clearing column 0 leaves row 1 with one
    // entry.
    for (int r = 0; r < n_; ++r) {
        int only = -1, count = 0;
        for (int j = row_starts_[size_t(r)]; j < row_starts_[size_t(r) + 1] && count < 2; ++j) {
            const int k = row_slots_[size_t(j)];
            if (values_[size_t(k)] != 0.0) {
                only = k;
                ++count;
            }
        }
        if (count != 1) continue;
        const int c = slot_column_[size_t(only)];
        bool others = false;
        for (int k = column_starts_[size_t(c)]; k < column_starts_[size_t(c) + 1]; ++k)
            if (k != only && values_[size_t(k)] != 0.0) {
                values_[size_t(k)] = 0.0;
                others = true;
            }
        // With nothing else in its column there is nothing to move to the right-hand side, and the
        // solve handles the row alone.
        if (others) roots_.push_back({r, c, only});
    }
    // Columns no other row reads. A row that reads another such column is
    // left whole: its step would need that one's first.
    leaves_.clear();
    for (int c = 0; c < n_; ++c) {
        int only = -1, count = 0;
        for (int k = column_starts_[size_t(c)]; k < column_starts_[size_t(c) + 1] && count < 2; ++k)
            if (values_[size_t(k)] != 0.0) {
                only = k;
                ++count;
            }
        leaf_column_[size_t(c)] = count == 1;
        if (count == 1) leaves_.push_back({slot_row_[size_t(only)], c, only});
    }
    size_t kept = 0;
    // Two single-entry columns in one row rule each other out, so a kept row has exactly one leaf.
    // Clearing waits for the next loop because this test reads the entries to be cleared.
    for (const Entry& leaf : leaves_) {
        bool alone = true, others = false;
        for (int j = row_starts_[size_t(leaf.row)]; j < row_starts_[size_t(leaf.row) + 1]; ++j) {
            const int k = row_slots_[size_t(j)];
            if (k == leaf.slot || values_[size_t(k)] == 0.0) continue;
            others = true;
            if (leaf_column_[size_t(slot_column_[size_t(k)])]) alone = false;
        }
        if (alone && others) leaves_[kept++] = leaf;
    }
    leaves_.resize(kept);
    for (const Entry& leaf : leaves_)
        for (int j = row_starts_[size_t(leaf.row)]; j < row_starts_[size_t(leaf.row) + 1]; ++j) {
            const int k = row_slots_[size_t(j)];
            if (k != leaf.slot) values_[size_t(k)] = 0.0;
        }
    left_out_.clear();
    for (int k = 0; k < nnz_; ++k)
        if (values_[size_t(k)] == 0.0 && values[size_t(k)] != 0.0) left_out_.push_back(k);
}

// With 2 x0 = 6 the step is 3, and an entry 4 below it takes 12 from that row's b. The root's own
// b stays, so the solve still finds x0 = 3.
void FactorReuse::forward(const std::vector<double>& values, std::vector<double>& b) const {
    for (const Entry& root : roots_) {
        const double step = b[size_t(root.row)] / values[size_t(root.slot)];
        if (step == 0.0) continue;
        for (int k = column_starts_[size_t(root.column)];
             k < column_starts_[size_t(root.column) + 1]; ++k)
            if (k != root.slot) b[size_t(slot_row_[size_t(k)])] -= values[size_t(k)] * step;
    }
}

// The rhs must be as it was before forward, because the whole row is subtracted here, root columns
// included. No leaf row reads another leaf's column, so the leaves can go in any order.
void FactorReuse::complete(const std::vector<double>& values, const std::vector<double>& rhs,
                           double sign, std::vector<double>& x) const {
    for (const Entry& leaf : leaves_) {
        double sum = sign * rhs[size_t(leaf.row)];
        for (int j = row_starts_[size_t(leaf.row)]; j < row_starts_[size_t(leaf.row) + 1]; ++j) {
            const int k = row_slots_[size_t(j)];
            if (k != leaf.slot) sum -= values[size_t(k)] * x[size_t(slot_column_[size_t(k)])];
        }
        x[size_t(leaf.column)] = sum / values[size_t(leaf.slot)];
    }
}

}  // namespace sc
