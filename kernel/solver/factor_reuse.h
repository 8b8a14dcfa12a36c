// The values a Newton step factors, with the entries that cannot change the
// step taken out, so that the matrix repeats from step to step and its
// factors are kept (KluMatrix reuses them when the values are unchanged).
//
// - A row with a single entry whose residual is zero fixes its unknown's
//   step at zero (a quantity a constant source holds, once it holds it):
//   that unknown's column elsewhere multiplies zero, and its entries there
//   (charge = c v has v in the column of c) are left out.
// - A column with a single entry is an unknown no other row reads (a power
//   loss output): the other unknowns' steps do not depend on its row, whose
//   other entries are left out of the factors; its step is computed from
//   them after the solve.
// The step solved is the same as with the whole matrix.
#pragma once

#include <vector>

#include "engine_api.h"
#include "solver/klu_matrix.h"

namespace sc {

class SC_ENGINE_API FactorReuse {
public:
    // The values to factor for `values` and the residual `f` on `matrix`'s
    // pattern; valid until the next call.
    const std::vector<double>& prepare(const KluMatrix& matrix, const std::vector<double>& values,
                                       const std::vector<double>& f);
    // After a solve of the prepared values for the right-hand side `sign`
    // times `rhs` into x: the values of the unknowns no other row reads,
    // from their whole rows of `values`.
    void complete(const std::vector<double>& values, const std::vector<double>& rhs, double sign,
                  std::vector<double>& x) const;

private:
    void index(const KluMatrix& matrix);

    // The pattern, by row: each row's slots and their columns.
    std::vector<int> row_starts_, row_slots_, slot_column_;
    int n_ = -1, nnz_ = -1;
    std::vector<double> values_;
    struct Leaf {
        int row, column, slot;  // the column's one entry
    };
    std::vector<Leaf> leaves_;
    std::vector<char> leaf_column_;
};

}  // namespace sc
