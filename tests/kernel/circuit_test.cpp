// The circuit's lookups by name: what a scan from the front would find,
// for objects made before and after earlier lookups; and the store the C
// handles point into, whose elements never move.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "circuit/circuit.h"
#include "circuit/stable_store.h"

namespace {

TEST(CircuitLookup, FindsWhatWasMadeSinceTheLastLookupAndTheFirstOfAName) {
    sc::Circuit c;
    auto node = [&c](const char* name, sc::NodeKind kind) {
        c.nodes.emplace_back();
        c.nodes.back().name() = name;
        c.nodes.back().kind = kind;
        return &c.nodes.back();
    };
    sc::Node* a = node("a", sc::NodeKind::Terminal);
    EXPECT_EQ(c.find_node("a"), a);
    EXPECT_EQ(c.find_node("b"), nullptr);
    // Made after the lookups above; an equation row is never found by name.
    node("b", sc::NodeKind::Row);
    sc::Node* b = node("b", sc::NodeKind::Quantity);
    node("a", sc::NodeKind::Quantity);  // a second "a": the first stays
    EXPECT_EQ(c.find_node("b"), b);
    EXPECT_EQ(c.find_node("a"), a);
    EXPECT_EQ(c.find_node("0"), &c.ground);
    EXPECT_EQ(c.find_node("gnd"), &c.ground);

    EXPECT_EQ(c.find_signal("s"), nullptr);
    c.signals.emplace_back();
    c.signals.back().name = "s";
    EXPECT_EQ(c.find_signal("s"), &c.signals.back());

    EXPECT_EQ(c.find_instance("R1"), nullptr);
    c.instances.emplace_back(&c.arena);
    c.instances.back().element = "R1";
    c.instances.emplace_back(&c.arena);
    c.instances.back().element = "R1";
    EXPECT_EQ(c.find_instance("R1"), &c.instances.front());
}

// Handles taken while the store grows over several blocks stay valid, the
// walk goes in the order of making, and each element is destroyed once.
TEST(StableStore, ElementsKeepTheirPlaceAcrossBlocksAndAreDestroyedOnce) {
    struct Counted {
        std::string name;
        int* destroyed;
        ~Counted() { ++*destroyed; }
    };
    int destroyed = 0;
    const size_t n = 3 * sc::StableStore<Counted>::block_size + 5;
    {
        sc::StableStore<Counted> store;
        std::vector<const Counted*> handles;
        for (size_t k = 0; k < n; ++k)
            handles.push_back(&store.emplace_back(Counted{std::to_string(k), &destroyed}));
        destroyed = 0;  // the temporaries moved from
        ASSERT_EQ(store.size(), n);
        for (size_t k = 0; k < n; ++k) {
            EXPECT_EQ(&store[k], handles[k]);
            EXPECT_EQ(handles[k]->name, std::to_string(k));
        }
        size_t k = 0;
        for (const Counted& c : store) EXPECT_EQ(&c, handles[k++]);
        EXPECT_EQ(k, n);
        EXPECT_EQ(&store.back(), handles.back());
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, int(n));
}

}  // namespace
