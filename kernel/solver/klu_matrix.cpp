/*
 * Keeps one KLU analysis of a fixed pattern and separate numeric factors for real and complex
 * values on it. set_pattern comes first, then a factor call, then any number of solves with those
 * factors. Real values go through a chain of cheaper choices: keep the factors if nothing changed,
 * refactor on the old pivots, or factor in full when the pivots turn out poor. Complex values are
 * factored in full each time. Both kinds share the KLU settings, the failure reason and the
 * singular column, so these describe the latest recorded outcome of either kind.
 */
#include "solver/klu_matrix.h"

#include <klu.h>

#include <fmt/format.h>
#include <algorithm>
#include <cmath>

#define COMMON static_cast<klu_common*>(common_)
#define SYMBOLIC static_cast<klu_symbolic*>(symbolic_)

namespace sc {

namespace {

// KLU's real and complex entry points under one name each; a complex value
// array is KLU's interleaved (re, im) pairs.
template <typename Scalar>
struct Klu;

template <>
struct Klu<double> {
    // KLU's C signatures take plain pointers even for arrays they only read, so the const has to
    // be cast away.
    static double* raw(const double* v) { return const_cast<double*>(v); }
    static klu_numeric* factor(int* ap, int* ai, const double* ax, klu_symbolic* s, klu_common* c) {
        return klu_factor(ap, ai, raw(ax), s, c);
    }
    static int refactor(int* ap, int* ai, const double* ax, klu_symbolic* s, klu_numeric* n,
                        klu_common* c) {
        return klu_refactor(ap, ai, raw(ax), s, n, c);
    }
    static int rcond(klu_symbolic* s, klu_numeric* n, klu_common* c) { return klu_rcond(s, n, c); }
    // The 1 passed to KLU is the number of right-hand sides, and size doubles as the leading
    // dimension of b.
    static int solve(klu_symbolic* s, klu_numeric* n, int size, double* b, klu_common* c) {
        return klu_solve(s, n, size, 1, b, c);
    }
    static void free(klu_numeric** n, klu_common* c) { klu_free_numeric(n, c); }
};

template <>
struct Klu<std::complex<double>> {
    using Complex = std::complex<double>;
    // The standard guarantees that an array of std::complex can be read as (re, im) doubles, which
    // makes this cast valid. The solve below also writes its result through it, which is allowed
    // because its b is not const.
    static double* raw(const Complex* v) {
        return reinterpret_cast<double*>(const_cast<Complex*>(v));
    }
    static klu_numeric* factor(int* ap, int* ai, const Complex* ax, klu_symbolic* s,
                               klu_common* c) {
        return klu_z_factor(ap, ai, raw(ax), s, c);
    }
    static int refactor(int* ap, int* ai, const Complex* ax, klu_symbolic* s, klu_numeric* n,
                        klu_common* c) {
        return klu_z_refactor(ap, ai, raw(ax), s, n, c);
    }
    static int rcond(klu_symbolic* s, klu_numeric* n, klu_common* c) {
        return klu_z_rcond(s, n, c);
    }
    static int solve(klu_symbolic* s, klu_numeric* n, int size, Complex* b, klu_common* c) {
        return klu_z_solve(s, n, size, 1, raw(b), c);
    }
    static void free(klu_numeric** n, klu_common* c) { klu_z_free_numeric(n, c); }
};

const char* status_text(int status) {
    switch (status) {
    case KLU_OK: return "ok";
    case KLU_SINGULAR: return "singular";
    case KLU_OUT_OF_MEMORY: return "out of memory";
    case KLU_INVALID: return "invalid pattern";
    case KLU_TOO_LARGE: return "too large";
    }
    return "unknown status";
}

}  // namespace

KluMatrix::KluMatrix() : common_(new klu_common) {
    klu_defaults(COMMON);
    // The real matrices arrive scaled by rows (see factor): KLU's own
    // scaling pass and input check would cost as much as the refactorization.
    COMMON->scale = -1;
}

KluMatrix::~KluMatrix() {
    free_numeric(real_);
    free_numeric(complex_);
    if (symbolic_) {
        klu_symbolic* s = SYMBOLIC;
        klu_free_symbolic(&s, COMMON);
    }
    // The settings go last because the frees above still use them, and the cast gives delete the
    // real type behind the void pointer.
    delete COMMON;
}

// Factors and analysis of the old pattern are freed before the arrays change, since they fit only
// that pattern. Row indices must ascend within each column, as position searches them by halving.
// An empty matrix counts as analysed and skips KLU.
bool KluMatrix::set_pattern(int n, std::vector<int> column_starts, std::vector<int> row_indices) {
    free_numeric(real_);
    free_numeric(complex_);
    if (symbolic_) {
        klu_symbolic* s = SYMBOLIC;
        klu_free_symbolic(&s, COMMON);
        // KLU clears only the local pointer. Without this line an empty new pattern would leave
        // symbolic_ pointing at freed memory.
        symbolic_ = nullptr;
    }
    n_ = n;
    column_starts_ = std::move(column_starts);
    row_indices_ = std::move(row_indices);
    // Only the real factors get these arrays: the complex ones are neither compared with earlier
    // values nor scaled here.
    real_.factored.assign(row_indices_.size(), 0.0);
    real_.scaled.assign(row_indices_.size(), 0.0);
    real_.row_scale.assign(size_t(n_), 1.0);
    failure_ = KluFailure::None;
    analyse_status_ = KLU_OK;
    if (n_ > 0) {
        symbolic_ = klu_analyze(n_, column_starts_.data(), row_indices_.data(), COMMON);
        if (!symbolic_) {
            analyse_status_ = COMMON->status;
            failure_ = KluFailure::NotAnalysed;
        }
    }
    return analysed();
}

int KluMatrix::position(int row, int column) const {
    if (column < 0 || column >= n_) return -1;
    auto first = row_indices_.begin() + column_starts_[size_t(column)];
    auto last = row_indices_.begin() + column_starts_[size_t(column) + 1];
    // With starts {0, 2, 3} and rows {0, 1, 1}, entry (1, 1) is at position 2, while (0, 1) finds
    // row 1 in its place and gives -1.
    auto it = std::lower_bound(first, last, row);
    return it != last && *it == row ? int(it - row_indices_.begin()) : -1;
}

std::string KluMatrix::failure_message() const {
    switch (failure_) {
    case KluFailure::None: return "none";
    case KluFailure::Singular: return fmt::format("singular matrix at column {}", singular_column_);
    case KluFailure::NotAnalysed:
        return fmt::format("KLU could not analyse the matrix pattern ({}, {} unknowns, {} entries)",
                           status_text(analyse_status_), n_, row_indices_.size());
    case KluFailure::OutOfMemory: return "out of memory in the sparse factorization";
    case KluFailure::Other:
        return fmt::format("the sparse factorization failed ({})", status_text(COMMON->status));
    }
    return "?";
}

// Call this only after a failure and before another KLU call, which would overwrite the status.
// That is why an ok status can be read here as a halt at a zero pivot.
void KluMatrix::record_status() {
    const int status = COMMON->status;
    failure_ = status == KLU_SINGULAR        ? KluFailure::Singular
               : status == KLU_OUT_OF_MEMORY ? KluFailure::OutOfMemory
               : status == KLU_OK            ? KluFailure::Singular  // halted at a zero pivot
                                             : KluFailure::Other;
}

template <typename Scalar>
void KluMatrix::free_numeric(Factors<Scalar>& f) {
    // Cleared even when there is nothing to free, so the flag cannot outlive the factors. KLU
    // resets only the local pointer, hence the reset of the field below.
    f.have_numeric = false;
    if (!f.numeric) return;
    klu_numeric* n = static_cast<klu_numeric*>(f.numeric);
    Klu<Scalar>::free(&n, COMMON);
    f.numeric = nullptr;
}

template <typename Scalar>
bool KluMatrix::full_factor(Factors<Scalar>& f, const Scalar* values) {
    // After invalidate() the old factors are still allocated although flagged unusable; they are
    // freed here before the pointer is replaced.
    free_numeric(f);
    // Without the kernel's row scaling (once per frequency), KLU scales.
    if (!f.scale_by_rows) COMMON->scale = 2;
    f.numeric =
        Klu<Scalar>::factor(column_starts_.data(), row_indices_.data(), values, SYMBOLIC, COMMON);
    // Put back at once, because the real factorizations share this setting and bring rows that are
    // already scaled.
    if (!f.scale_by_rows) COMMON->scale = -1;
    ++stats.factorizations;
    if (!f.numeric || COMMON->status == KLU_SINGULAR) {
        singular_column_ = int(COMMON->singular_col);
        record_status();
        free_numeric(f);
        return false;
    }
    f.have_numeric = true;
    singular_column_ = -1;
    failure_ = KluFailure::None;
    return true;
}

// The return value tells whether solve_values may be called. On the refactor path, values are
// compared and remembered unscaled, as the caller passed them, while KLU sees the scaled copy.
template <typename Scalar>
bool KluMatrix::factor_values(Factors<Scalar>& f, const Scalar* values) {
    if (n_ == 0) return true;
    if (!symbolic_) {
        failure_ = KluFailure::NotAnalysed;
        return false;
    }
    if (!f.refactor) return full_factor(f, values);
    const size_t nnz = row_indices_.size();
    // A linear circuit at a constant step, or an unchanged switch topology,
    // repeats the last matrix: its factors still hold.
    if (f.have_numeric && std::equal(values, values + nnz, f.factored.begin())) {
        ++stats.reuses;
        return true;
    }
    // Each row divided by its largest entry, so pivots compare across rows
    // of different units (siemens, volts, unit-free) and the pivot check
    // below means the same in every row.
    std::fill(f.row_scale.begin(), f.row_scale.end(), 0.0);
    for (size_t k = 0; k < nnz; ++k) {
        const Scalar v = values[k];
        // Overwriting the remembered values before the outcome is known does no harm: if the
        // factorization fails, have_numeric is false and they are not compared.
        f.factored[k] = v;
        double& r = f.row_scale[size_t(row_indices_[k])];
        r = std::max(r, std::abs(v));
    }
    // A row holding 2 and -8 gets the factor 0.125 and becomes 0.25 and -1. A row of zeros or with
    // an infinite entry keeps the factor 1, which avoids dividing by zero or multiplying by zero.
    for (double& r : f.row_scale) r = r > 0.0 && std::isfinite(r) ? 1.0 / r : 1.0;
    for (size_t k = 0; k < nnz; ++k) f.scaled[k] = values[k] * f.row_scale[size_t(row_indices_[k])];
    if (f.have_numeric) {
        klu_numeric* numeric = static_cast<klu_numeric*>(f.numeric);
        const int ok = Klu<Scalar>::refactor(column_starts_.data(), row_indices_.data(),
                                             f.scaled.data(), SYMBOLIC, numeric, COMMON);
        ++stats.refactorizations;
        // The old pivot order may not suit the new values: check and redo.
        if (ok && COMMON->status == KLU_OK && Klu<Scalar>::rcond(SYMBOLIC, numeric, COMMON) &&
            COMMON->rcond > rcond_limit) {
            return true;
        }
        // Reached when KLU reports an error or when the ratio of smallest to largest pivot is not
        // above rcond_limit. The full factorization then picks new pivots from the same scaled
        // values.
        ++stats.fallbacks;
    }
    return full_factor(f, f.scaled.data());
}

template <typename Scalar>
bool KluMatrix::solve_values(Factors<Scalar>& f, Scalar* b) {
    if (n_ == 0) return true;
    // Neither b nor the failure reason is touched, so the reason set by a failed factorization can
    // still be read.
    if (!f.have_numeric) return false;
    ++stats.solves;
    if (f.scale_by_rows) {
        // The factors are those of the scaled matrix, so b needs the same row factors: 2 x + -8 y
        // = 4 becomes 0.25 x - y = 0.5. Scaling rows leaves the unknowns as they are, so x needs
        // no correction afterwards.
        for (int i = 0; i < n_; ++i) b[i] *= f.row_scale[size_t(i)];
    }
    if (Klu<Scalar>::solve(SYMBOLIC, static_cast<klu_numeric*>(f.numeric), n_, b, COMMON))
        return true;
    record_status();
    return false;
}

// Each pair works on its own factors, so a complex factorization between two real solves leaves
// the real factors usable.
bool KluMatrix::factor(const double* values) { return factor_values(real_, values); }
bool KluMatrix::solve(double* b) { return solve_values(real_, b); }
bool KluMatrix::factor_complex(const Complex* values) { return factor_values(complex_, values); }
bool KluMatrix::solve_complex(Complex* b) { return solve_values(complex_, b); }

}  // namespace sc
