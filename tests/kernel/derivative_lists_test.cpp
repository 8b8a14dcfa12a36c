// The derivative lists the models build through the C operations: zero
// partials left out, lists scaled and merged by index, real and complex.
#include <gtest/gtest.h>

#include <string>

#include "simulator.h"

namespace {

template <typename Entry, typename Show>
std::string listed(const Entry* list, Show show) {
    std::string out;
    for (; list; list = list->next) out += std::to_string(list->index) + ":" + show(*list) + " ";
    return out;
}

std::string real(const derivd_node& e) { return std::to_string(int(e.value)); }
std::string complex(const derivc_node& e) {
    return std::to_string(int(e.re)) + "," + std::to_string(int(e.im));
}

TEST(DerivativeLists, ZerosLeftOutListsScaledAndMergedByIndex) {
    sc::Simulator sim;
    sc::Simulator::Activation on(sim);
    const double pa[] = {1, 0, 2, 0, 0}, pb[] = {0, 3, 4, 0, 5};
    derivd_node* a = derivd_vu(pa, 5);
    derivd_node* b = derivd_vu(pb, 5);
    EXPECT_EQ(listed(a, real), "0:1 2:2 ");
    const double two = 2, ten = 10;
    derivd_node* scaled = derivd_mp(&two, b);
    EXPECT_EQ(listed(scaled, real), "1:6 2:8 4:10 ");
    derivd_node* sum = derivd_mpmp(&two, a, &ten, b);
    EXPECT_EQ(listed(sum, real), "0:2 1:30 2:44 4:50 ");
    for (derivd_node* l : {a, b, scaled, sum}) derivd_p(l);

    // Complex partials come in (re, im) pairs; a pair is left out only when both are zero.
    const double ca[] = {1, 0, 0, 0, 0, 2}, cb[] = {0, 0, 3, -1, 1, 1};
    derivc_node* x = derivc_vu(ca, 3);
    derivc_node* y = derivc_vu(cb, 3);
    EXPECT_EQ(listed(x, complex), "0:1,0 2:0,2 ");
    derivc_node* csum = derivc_mpmp(&two, x, &ten, y);
    EXPECT_EQ(listed(csum, complex), "0:2,0 1:30,-10 2:10,14 ");
    for (derivc_node* l : {x, y, csum}) derivc_p(l);
    // Released nodes are handed out again.
    derivd_node* again = derivd_vu(pb, 5);
    EXPECT_EQ(listed(again, real), "1:3 2:4 4:5 ");
    derivd_p(again);
}

}  // namespace
