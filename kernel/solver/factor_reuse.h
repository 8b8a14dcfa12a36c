// The values a Newton step factors, with the entries that cannot change the
// step taken out, so that the matrix repeats from step to step and its
// factors are kept (KluMatrix reuses them when the values are unchanged).
//
// - A row with a single entry gives its unknown's step by itself (a quantity
//   a constant or a time source holds): that step is taken first, its
//   column's other entries (charge = c v has v in the column of c) go to
//   the right-hand side, and are left out of the factors.
// - A column with a single entry is an unknown no other row reads (a power
//   loss output): the other unknowns' steps do not depend on its row, whose
//   other entries are left out of the factors; its step is computed from
//   them after the solve.
// The step solved is the same as with the whole matrix. What is left out
// depends only on which values are zero, so the choice is made again only
// when those change.
#pragma once

#include <vector>

#include "engine_api.h"
#include "solver/klu_matrix.h"

namespace sc {

class SC_ENGINE_API FactorReuse {
public:
    // The values to factor for `values` on `matrix`'s pattern; valid until
    // the next call.
    const std::vector<double>& prepare(const KluMatrix& matrix, const std::vector<double>& values);
    // Before a solve of the prepared values for the right-hand side b: the
    // steps of the single-entry rows' unknowns moved into it.
    void forward(const std::vector<double>& values, std::vector<double>& b) const;
    // After a solve of the prepared values for the right-hand side `sign`
    // times `rhs` into x: the values of the unknowns no other row reads,
    // from their whole rows of `values`.
    void complete(const std::vector<double>& values, const std::vector<double>& rhs, double sign,
                  std::vector<double>& x) const;

private:
    void index(const KluMatrix& matrix);
    // Which entries of values_ (a copy of `values`) to leave out, the roots
    // and the leaves.
    void choose(const std::vector<double>& values);

    // The pattern, by row: each row's slots and their columns; by column:
    // each slot's row.
    std::vector<int> row_starts_, row_slots_, slot_column_, column_starts_, slot_row_;
    int n_ = -1, nnz_ = -1;
    std::vector<double> values_;
    struct Entry {
        int row, column, slot;  // the row's (a root's) or the column's (a leaf's) one entry
    };
    std::vector<Entry> roots_, leaves_;  // roots in the order their steps follow
    std::vector<char> leaf_column_;
    // The last choice: which values were zero, and the entries it left out.
    std::vector<char> zero_value_;
    std::vector<int> left_out_;
    bool chosen_ = false;
};

}  // namespace sc
