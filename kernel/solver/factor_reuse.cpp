#include "solver/factor_reuse.h"

#include <algorithm>

namespace sc {

void FactorReuse::index(const KluMatrix& matrix) {
    const auto& starts = matrix.column_starts();
    const auto& rows = matrix.row_indices();
    n_ = matrix.size();
    nnz_ = matrix.nonzeros();
    slot_column_.assign(size_t(nnz_), 0);
    row_starts_.assign(size_t(n_) + 1, 0);
    for (int c = 0; c < n_; ++c)
        for (int k = starts[size_t(c)]; k < starts[size_t(c) + 1]; ++k) {
            slot_column_[size_t(k)] = c;
            ++row_starts_[size_t(rows[size_t(k)]) + 1];
        }
    for (int r = 0; r < n_; ++r) row_starts_[size_t(r) + 1] += row_starts_[size_t(r)];
    row_slots_.assign(size_t(nnz_), 0);
    std::vector<int> fill(row_starts_.begin(), row_starts_.end() - 1);
    for (int k = 0; k < nnz_; ++k) row_slots_[size_t(fill[size_t(rows[size_t(k)])]++)] = k;
    leaf_column_.assign(size_t(n_), 0);
}

const std::vector<double>& FactorReuse::prepare(const KluMatrix& matrix,
                                                const std::vector<double>& values,
                                                const std::vector<double>& f) {
    if (matrix.size() != n_ || matrix.nonzeros() != nnz_) index(matrix);
    values_.assign(values.begin(), values.begin() + nnz_);
    const auto& starts = matrix.column_starts();
    const auto& rows = matrix.row_indices();
    // Rows that hold their unknown's step at zero.
    for (int r = 0; r < n_; ++r) {
        if (f[size_t(r)] != 0.0) continue;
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
        for (int k = starts[size_t(c)]; k < starts[size_t(c) + 1]; ++k)
            if (k != only) values_[size_t(k)] = 0.0;
    }
    // Columns no other row reads. A row that reads another such column is
    // left whole: its step would need that one's first.
    leaves_.clear();
    for (int c = 0; c < n_; ++c) {
        int only = -1, count = 0;
        for (int k = starts[size_t(c)]; k < starts[size_t(c) + 1] && count < 2; ++k)
            if (values_[size_t(k)] != 0.0) {
                only = k;
                ++count;
            }
        leaf_column_[size_t(c)] = count == 1;
        if (count == 1) leaves_.push_back({rows[size_t(only)], c, only});
    }
    size_t kept = 0;
    for (const Leaf& leaf : leaves_) {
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
    for (const Leaf& leaf : leaves_)
        for (int j = row_starts_[size_t(leaf.row)]; j < row_starts_[size_t(leaf.row) + 1]; ++j) {
            const int k = row_slots_[size_t(j)];
            if (k != leaf.slot) values_[size_t(k)] = 0.0;
        }
    return values_;
}

void FactorReuse::complete(const std::vector<double>& values, const std::vector<double>& rhs,
                           double sign, std::vector<double>& x) const {
    for (const Leaf& leaf : leaves_) {
        double sum = sign * rhs[size_t(leaf.row)];
        for (int j = row_starts_[size_t(leaf.row)]; j < row_starts_[size_t(leaf.row) + 1]; ++j) {
            const int k = row_slots_[size_t(j)];
            if (k != leaf.slot) sum -= values[size_t(k)] * x[size_t(slot_column_[size_t(k)])];
        }
        x[size_t(leaf.column)] = sum / values[size_t(leaf.slot)];
    }
}

}  // namespace sc
