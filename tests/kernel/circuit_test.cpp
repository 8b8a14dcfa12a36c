// The circuit's lookups by name: what a scan from the front would find,
// for objects made before and after earlier lookups.
#include <gtest/gtest.h>

#include "circuit/circuit.h"

namespace {

TEST(CircuitLookup, FindsWhatWasMadeSinceTheLastLookupAndTheFirstOfAName) {
    sc::Circuit c;
    auto node = [&c](const char* name, sc::NodeKind kind) {
        c.nodes.emplace_back();
        c.nodes.back().name = name;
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
    c.instances.emplace_back();
    c.instances.back().element = "R1";
    c.instances.emplace_back();
    c.instances.back().element = "R1";
    EXPECT_EQ(c.find_instance("R1"), &c.instances.front());
}

}  // namespace
