/*
 * Builds derivative lists as singly linked nodes in ascending index order and recycles the nodes
 * through a free list. The builders append through a pointer to the last link, so order is kept
 * and the head needs no special case. Input lists are only read: each result is a new list with
 * its own release due.
 */
#include "solver/derivative_lists.h"

namespace sc {

namespace {

constexpr size_t pool_block = 256;

// The value of an entry, as the template needs it for each kind.
bool set_partial(derivd_node& out, const double* partials, int i) {
    out.value = partials[i];
    return partials[i] != 0.0;
}
bool set_partial(derivc_node& out, const double* partials, int i) {
    out.re = partials[2 * i];
    out.im = partials[2 * i + 1];
    return out.re != 0.0 || out.im != 0.0;
}
void set_scaled(derivd_node& out, double f, const derivd_node& a) { out.value = f * a.value; }
void set_scaled(derivc_node& out, double f, const derivc_node& a) {
    out.re = f * a.re;
    out.im = f * a.im;
}
void set_sum(derivd_node& out, double fa, const derivd_node& a, double fb, const derivd_node& b) {
    out.value = fa * a.value + fb * b.value;
}
void set_sum(derivc_node& out, double fa, const derivc_node& a, double fb, const derivc_node& b) {
    out.re = fa * a.re + fb * b.re;
    out.im = fa * a.im + fb * b.im;
}

}  // namespace

template <typename Entry>
void DerivativePool<Entry>::grow() {
    // The vector holds pointers to blocks, so its growth does not move nodes that lists still link
    // to.
    blocks_.emplace_back(new Entry[pool_block]);
    Entry* block = blocks_.back().get();
    for (size_t k = 0; k < pool_block; ++k)
        block[k].next = k + 1 < pool_block ? &block[k + 1] : free_;
    free_ = block;
}

template <typename Entry>
void DerivativePool<Entry>::release(Entry* list) {
    // The whole chain is spliced in front of the free nodes, so a list is released once and not
    // read afterwards.
    if (!list) return;
    Entry* last = list;
    while (last->next) last = last->next;
    last->next = free_;
    free_ = list;
}

template <typename Entry>
Entry* DerivativePool<Entry>::from_partials(const double* partials, int n) {
    Entry* head = nullptr;
    Entry** tail = &head;
    Entry scratch{};
    for (int i = 0; partials && i < n; ++i) {
        // Zeros are dropped before a node is taken: {0, 3, 0, 5} gives entries (1, 3) and (3, 5).
        if (!set_partial(scratch, partials, i)) continue;
        Entry* e = take();
        *e = scratch;
        e->index = i;
        e->next = nullptr;
        *tail = e;
        tail = &e->next;
    }
    return head;
}

template <typename Entry>
Entry* DerivativePool<Entry>::scaled(double factor, const Entry* list) {
    Entry* head = nullptr;
    Entry** tail = &head;
    for (; list; list = list->next) {
        Entry* e = take();
        set_scaled(*e, factor, *list);
        e->index = list->index;
        *tail = e;
        tail = &e->next;
    }
    return head;
}

template <typename Entry>
Entry* DerivativePool<Entry>::combined(double fa, const Entry* a, double fb, const Entry* b) {
    Entry* head = nullptr;
    Entry** tail = &head;
    while (a || b) {
        Entry* e = take();
        // With b used up, the loop condition guarantees a. Indices 0, 2 merged with 2, 3 give 0,
        // 2, 3; a sum that cancels to zero keeps its node.
        if (b == nullptr || (a && a->index < b->index)) {
            set_scaled(*e, fa, *a);
            e->index = a->index;
            a = a->next;
        } else if (a == nullptr || b->index < a->index) {
            set_scaled(*e, fb, *b);
            e->index = b->index;
            b = b->next;
        } else {
            set_sum(*e, fa, *a, fb, *b);
            e->index = a->index;
            a = a->next;
            b = b->next;
        }
        *tail = e;
        tail = &e->next;
    }
    return head;
}

// The template bodies are in this file, so other files link to these two instantiations.
template class DerivativePool<derivd_node>;
template class DerivativePool<derivc_node>;

}  // namespace sc
