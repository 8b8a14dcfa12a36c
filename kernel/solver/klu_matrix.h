// The sparse matrix of one circuit: its CSC pattern is fixed once, KLU
// analyses it once, and every Newton step refactors in place, falling back to
// a full factorization with pivoting when the pivots degrade.
#pragma once

#include <vector>

namespace sc {

struct KluStats {
    long factorizations = 0;    // full factorizations (with pivoting)
    long refactorizations = 0;  // numeric refactorizations on the old pivots
    long fallbacks = 0;         // refactorizations rejected for a poor pivot
    long solves = 0;
    long reuses = 0;            // factors kept: the matrix had not changed
};

class KluMatrix {
public:
    KluMatrix();
    ~KluMatrix();
    KluMatrix(const KluMatrix&) = delete;
    KluMatrix& operator=(const KluMatrix&) = delete;

    // Column pointers (n + 1) and row indices of the pattern.
    void set_pattern(int n, std::vector<int> column_starts, std::vector<int> row_indices);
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
    void invalidate() { have_numeric_ = false; }
    // Overwrites b (size n) with the solution of A x = b.
    bool solve(double* b);
    int singular_column() const { return singular_column_; }
    // The same pattern with complex values, interleaved (re, im) per entry;
    // always a full factorization (once per frequency).
    bool factor_complex(const double* values);
    bool solve_complex(double* b);
    double rcond_limit = 1e-13;
    KluStats stats;

private:
    bool full_factor(const double* values);
    void free_numeric();
    int n_ = 0;
    std::vector<int> column_starts_;
    std::vector<int> row_indices_;
    // KLU's own types stay out of this header.
    void* common_;
    void* symbolic_ = nullptr;
    void* numeric_ = nullptr;
    void* numeric_complex_ = nullptr;
    bool have_numeric_ = false;
    int singular_column_ = -1;
    std::vector<double> factored_;  // the values of the current factors
    std::vector<double> scaled_;     // those values, each row scaled
    std::vector<double> row_scale_;  // 1 / largest magnitude of each row
};

}  // namespace sc
