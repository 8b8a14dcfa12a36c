// The sparse matrix of one circuit: its CSC pattern is fixed once, KLU
// analyses it once, and the values are factored as real numbers (every
// Newton step refactors in place, falling back to a full factorization with
// pivoting when the pivots degrade) or as complex ones (once per frequency).
// One template holds the factorization for both.
#pragma once

#include <complex>
#include <string>
#include <vector>

#include "engine_api.h"

namespace sc {

struct KluStats {
    long factorizations = 0;    // full factorizations (with pivoting)
    long refactorizations = 0;  // numeric refactorizations on the old pivots
    long fallbacks = 0;         // refactorizations rejected for a poor pivot
    long solves = 0;
    long reuses = 0;  // factors kept: the matrix had not changed

    KluStats& operator+=(const KluStats& o) {
        factorizations += o.factorizations;
        refactorizations += o.refactorizations;
        fallbacks += o.fallbacks;
        solves += o.solves;
        reuses += o.reuses;
        return *this;
    }
};

// Why the last factorization or solve failed.
enum class KluFailure { None, Singular, NotAnalysed, OutOfMemory, Other };

class SC_ENGINE_API KluMatrix {
public:
    using Complex = std::complex<double>;

    KluMatrix();
    ~KluMatrix();
    KluMatrix(const KluMatrix&) = delete;
    KluMatrix& operator=(const KluMatrix&) = delete;

    // Column pointers (n + 1) and row indices of the pattern. Returns false
    // when KLU cannot analyse it (failure_message() says why); every
    // factorization then fails the same way.
    bool set_pattern(int n, std::vector<int> column_starts, std::vector<int> row_indices);
    bool analysed() const { return n_ == 0 || symbolic_ != nullptr; }
    int size() const { return n_; }
    int nonzeros() const { return int(row_indices_.size()); }
    const std::vector<int>& column_starts() const { return column_starts_; }
    const std::vector<int>& row_indices() const { return row_indices_; }
    // The position of (row, column) in the value array, or -1.
    int position(int row, int column) const;

    // Factor the values (nonzeros() of them): refactor when possible.
    // Returns false for a singular matrix; singular_column() then says where.
    bool factor(const double* values);
    // Force a full factorization next time (new pivots).
    void invalidate() { real_.have_numeric = false; }
    // Overwrites b (size n) with the solution of A x = b.
    bool solve(double* b);
    // The same pattern with complex values; always a full factorization,
    // scaled by KLU (once per frequency).
    bool factor_complex(const Complex* values);
    bool solve_complex(Complex* b);

    int singular_column() const { return singular_column_; }
    KluFailure failure() const { return failure_; }
    std::string failure_message() const;
    double rcond_limit = 1e-13;
    KluStats stats;

private:
    // The numeric factors of one kind of value, and how they are kept.
    template <typename Scalar>
    struct Factors {
        void* numeric = nullptr;
        bool have_numeric = false;
        bool refactor;       // reuse the pivots and check them, or factor afresh each time
        bool scale_by_rows;  // the kernel scales rows (and KLU does not), or KLU scales
        std::vector<Scalar> factored;   // the values of the current factors
        std::vector<Scalar> scaled;     // those values, each row scaled
        std::vector<double> row_scale;  // 1 / largest magnitude of each row
    };
    template <typename Scalar>
    bool factor_values(Factors<Scalar>& f, const Scalar* values);
    template <typename Scalar>
    bool full_factor(Factors<Scalar>& f, const Scalar* values);
    template <typename Scalar>
    bool solve_values(Factors<Scalar>& f, Scalar* b);
    template <typename Scalar>
    void free_numeric(Factors<Scalar>& f);
    void record_status();

    int n_ = 0;
    std::vector<int> column_starts_;
    std::vector<int> row_indices_;
    // KLU's own types stay out of this header.
    void* common_;
    void* symbolic_ = nullptr;
    int analyse_status_ = 0;
    Factors<double> real_{nullptr, false, true, true, {}, {}, {}};
    Factors<Complex> complex_{nullptr, false, false, false, {}, {}, {}};
    int singular_column_ = -1;
    KluFailure failure_ = KluFailure::None;
};

}  // namespace sc
