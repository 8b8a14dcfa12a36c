#include "solver/klu_matrix.h"

#include <klu.h>

#include <algorithm>
#include <cmath>

#define COMMON static_cast<klu_common*>(common_)
#define SYMBOLIC static_cast<klu_symbolic*>(symbolic_)
#define NUMERIC static_cast<klu_numeric*>(numeric_)

namespace sc {

KluMatrix::KluMatrix() : common_(new klu_common) {
    klu_defaults(COMMON);
    // The real matrices arrive scaled by rows (see factor): KLU's own
    // scaling pass and input check would cost as much as the refactorization.
    COMMON->scale = -1;
}

KluMatrix::~KluMatrix() {
    free_numeric();
    if (numeric_complex_) {
        klu_numeric* c = static_cast<klu_numeric*>(numeric_complex_);
        klu_z_free_numeric(&c, COMMON);
    }
    if (symbolic_) {
        klu_symbolic* s = SYMBOLIC;
        klu_free_symbolic(&s, COMMON);
    }
    delete COMMON;
}

void KluMatrix::set_pattern(int n, std::vector<int> column_starts, std::vector<int> row_indices) {
    free_numeric();
    if (symbolic_) {
        klu_symbolic* s = SYMBOLIC;
        klu_free_symbolic(&s, COMMON);
        symbolic_ = nullptr;
    }
    n_ = n;
    column_starts_ = std::move(column_starts);
    row_indices_ = std::move(row_indices);
    have_numeric_ = false;
    factored_.assign(row_indices_.size(), 0.0);
    scaled_.assign(row_indices_.size(), 0.0);
    row_scale_.assign(size_t(n_), 1.0);
    if (n_ > 0) {
        symbolic_ = klu_analyze(n_, column_starts_.data(), row_indices_.data(), COMMON);
    }
}

int KluMatrix::position(int row, int column) const {
    if (column < 0 || column >= n_) return -1;
    auto first = row_indices_.begin() + column_starts_[size_t(column)];
    auto last = row_indices_.begin() + column_starts_[size_t(column) + 1];
    auto it = std::lower_bound(first, last, row);
    return it != last && *it == row ? int(it - row_indices_.begin()) : -1;
}

void KluMatrix::free_numeric() {
    if (!numeric_) return;
    klu_numeric* n = NUMERIC;
    klu_free_numeric(&n, COMMON);
    numeric_ = nullptr;
    have_numeric_ = false;
}

bool KluMatrix::full_factor(const double* values) {
    free_numeric();
    numeric_ = klu_factor(column_starts_.data(), row_indices_.data(), const_cast<double*>(values),
                          SYMBOLIC, COMMON);
    ++stats.factorizations;
    if (!numeric_ || COMMON->status == KLU_SINGULAR) {
        singular_column_ = int(COMMON->singular_col);
        free_numeric();
        have_numeric_ = false;
        return false;
    }
    have_numeric_ = true;
    singular_column_ = -1;
    return true;
}

bool KluMatrix::factor(const double* values) {
    if (n_ == 0) return true;
    if (!symbolic_) return false;
    const size_t nnz = row_indices_.size();
    // A linear circuit at a constant step, or an unchanged switch topology,
    // repeats the last matrix: its factors still hold.
    if (have_numeric_ && std::equal(values, values + nnz, factored_.begin())) {
        ++stats.reuses;
        return true;
    }
    // Each row divided by its largest entry, so pivots compare across rows
    // of different units (siemens, volts, unit-free) and the pivot check
    // below means the same in every row.
    std::fill(row_scale_.begin(), row_scale_.end(), 0.0);
    for (size_t k = 0; k < nnz; ++k) {
        const double v = values[k];
        factored_[k] = v;
        double& r = row_scale_[size_t(row_indices_[k])];
        r = std::max(r, std::fabs(v));
    }
    for (double& r : row_scale_) r = r > 0.0 && std::isfinite(r) ? 1.0 / r : 1.0;
    for (size_t k = 0; k < nnz; ++k) scaled_[k] = values[k] * row_scale_[size_t(row_indices_[k])];
    if (have_numeric_) {
        const int ok = klu_refactor(column_starts_.data(), row_indices_.data(), scaled_.data(),
                                    SYMBOLIC, NUMERIC, COMMON);
        ++stats.refactorizations;
        // The old pivot order may not suit the new values: check and redo.
        if (ok && COMMON->status == KLU_OK && klu_rcond(SYMBOLIC, NUMERIC, COMMON) &&
            COMMON->rcond > rcond_limit) {
            return true;
        }
        ++stats.fallbacks;
    }
    return full_factor(scaled_.data());
}

bool KluMatrix::solve(double* b) {
    if (n_ == 0) return true;
    if (!have_numeric_) return false;
    ++stats.solves;
    for (int i = 0; i < n_; ++i) b[i] *= row_scale_[size_t(i)];
    return klu_solve(SYMBOLIC, NUMERIC, n_, 1, b, COMMON) != 0;
}

}  // namespace sc

namespace sc {

bool KluMatrix::factor_complex(const double* values) {
    if (n_ == 0) return true;
    if (!symbolic_) return false;
    if (numeric_complex_) {
        klu_numeric* c = static_cast<klu_numeric*>(numeric_complex_);
        klu_z_free_numeric(&c, COMMON);
        numeric_complex_ = nullptr;
    }
    // Once per frequency: KLU scales these itself.
    COMMON->scale = 2;
    numeric_complex_ = klu_z_factor(column_starts_.data(), row_indices_.data(), const_cast<double*>(values),
                                    SYMBOLIC, COMMON);
    COMMON->scale = -1;
    ++stats.factorizations;
    if (!numeric_complex_ || COMMON->status == KLU_SINGULAR) {
        singular_column_ = int(COMMON->singular_col);
        if (numeric_complex_) {
            klu_numeric* c = static_cast<klu_numeric*>(numeric_complex_);
            klu_z_free_numeric(&c, COMMON);
            numeric_complex_ = nullptr;
        }
        return false;
    }
    return true;
}

bool KluMatrix::solve_complex(double* b) {
    if (n_ == 0) return true;
    if (!numeric_complex_) return false;
    ++stats.solves;
    return klu_z_solve(SYMBOLIC, static_cast<klu_numeric*>(numeric_complex_), n_, 1, b, COMMON) != 0;
}

}  // namespace sc
