// The sparse derivative lists the models build while they evaluate: sorted
// by index, owned by the caller until released. Their nodes come from pools,
// so evaluating a model's lists allocates nothing once the pools have grown.
// One template serves the real (derivd) and the complex (derivc) lists.
#pragma once

#include <memory>
#include <vector>

#include "solvercore.h"

namespace sc {

template <typename Entry>
class DerivativePool {
public:
    // A list of the partials that are not zero (n of them; complex ones in
    // (re, im) pairs), with their positions as indices.
    Entry* from_partials(const double* partials, int n);
    // factor times every entry of the list.
    Entry* scaled(double factor, const Entry* list);
    // factor_a * a + factor_b * b, merged by index.
    Entry* combined(double factor_a, const Entry* a, double factor_b, const Entry* b);
    void release(Entry* list);

private:
    Entry* take() {
        if (!free_) grow();
        Entry* n = free_;
        free_ = n->next;
        n->next = nullptr;
        return n;
    }
    void grow();

    Entry* free_ = nullptr;
    std::vector<std::unique_ptr<Entry[]>> blocks_;
};

struct DerivativeLists {
    DerivativePool<derivd_node> real;
    DerivativePool<derivc_node> complex;
};

}  // namespace sc
