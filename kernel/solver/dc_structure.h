// Why a Jacobian is singular, read from where its nonzero values are: a
// maximum matching of rows to columns and its coarse Dulmage-Mendelsohn
// split. At the operating point the storage elements force values, and a
// singular system then has two parts of interest: unknowns that no equation
// pins down (a node reached only through forced currents), and equations
// that say more than their unknowns allow (a forced voltage across a
// source). The first kind is held; the second is consistent or the circuit
// contradicts itself.
#pragma once

#include <utility>
#include <vector>

#include "engine_api.h"

namespace sc::dc {

// A square matrix in compressed columns, with its residual at the point.
struct SparseView {
    int n = 0;
    const std::vector<int>* starts = nullptr;  // n + 1 column starts
    const std::vector<int>* rows = nullptr;    // row of each entry
    const double* values = nullptr;            // value of each entry
};

struct Split {
    bool square = true;  // a perfect matching exists: not structurally singular
    // The under-determined part: columns reachable from an unmatched column
    // by alternating paths, and the rows matched to them.
    std::vector<int> free_columns, free_rows;
    // The over-determined part: rows reachable from an unmatched row, and the
    // columns matched to them. Its rows have entries in its columns only.
    std::vector<int> surplus_rows, surplus_columns;
    // The matching: row of each column and column of each row, -1 for none.
    std::vector<int> row_of_column, column_of_row;
};

// The split over the entries whose value is not zero, with `extra` (row,
// column) entries counted as nonzero too.
SC_ENGINE_API Split split(const SparseView& a, const std::vector<std::pair<int, int>>& extra = {});

// The linearized rows `rows` over the columns `columns` (every nonzero of
// those rows lies in those columns): do J dx = -f hold together? Solved by
// elimination with pivoting; `consistent` when what is left of the surplus
// rows is within tol. `dx` is a solution (by columns' order), and
// `determined[k]` says whether column k is fixed by these rows.
struct Fit {
    bool consistent = true;
    std::vector<double> dx;
    std::vector<char> determined;
};
SC_ENGINE_API Fit fit(const SparseView& a, const std::vector<double>& f,
                      const std::vector<int>& rows, const std::vector<int>& columns, double tol);

// What to do about a singular operating-point Jacobian. Either the surplus
// rows contradict each other (their rows and columns, to name), or the free
// terminals are held on their own rows and any row and column still
// unmatched then are joined pairwise, which makes the system regular.
struct Plan {
    bool regular = false;  // nothing to do: the matrix is not structurally singular
    bool contradiction = false;
    std::vector<int> rows, columns;            // the surplus part that contradicts itself
    std::vector<int> held;                     // terminal columns to hold
    std::vector<std::pair<int, int>> coupled;  // (row, column) to join
};
// `terminal_row[c]` is column c's current-balance row when it is a
// terminal, -1 otherwise. The surplus rows agree within reltol of their
// largest term plus restol.
SC_ENGINE_API Plan plan(const SparseView& a, const std::vector<double>& f,
                        const std::vector<double>& x, const std::vector<int>& terminal_row,
                        double reltol, double restol);

}  // namespace sc::dc
