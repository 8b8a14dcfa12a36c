// The elaborate entry and the generic actuals: a unit without generics never
// looks at them, whatever they hold; a unit with generics refuses actuals it
// cannot copy (null arrays, a negative size), with a report that says which.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "simulator.h"

namespace {

using sc::Simulator;

// A unit's ports as elaborate takes them: name and kind code, in port order.
struct port {
    const char* name;
    int32_t kind;
};

struct unit_ports {
    const char* path;
    std::vector<port> ports;
};

const unit_ports without_generics[] = {
    {"stdparts.vm", {{"v", 3}, {"p", 2}, {"m", 2}}},
    {"stdparts.am", {{"i", 3}, {"p", 2}, {"m", 2}}},
    {"stdparts.abc2dq0",
     {{"i_a", 1}, {"i_b", 1}, {"i_c", 1}, {"phi_e", 1}, {"i_d", 3}, {"i_q", 3}, {"i_0", 3}}},
    {"stdparts.dq02abz",
     {{"d", 1}, {"q", 1}, {"z_dq", 1}, {"phi_e", 1}, {"alpha", 3}, {"beta", 3}, {"zero", 3}}},
};

const unit_ports capacitor = {"stdparts.c", {{"c", 1}, {"p", 2}, {"m", 2}}};

// Generic actuals no copy could be made from.
struct actuals {
    const char* what;
    int32_t count;
    const char* const* names;
    const int32_t* sizes;
    const void* values;
};

const char* const two_names[] = {"v0", "use_v0", nullptr};
const int32_t negative_sizes[] = {-8, 8, -1};
const int32_t huge_sizes[] = {8, 0x7fffffff, -1};
const unsigned char eight_bytes[8] = {};

const actuals uncopyable[] = {
    {"null arrays", 2, nullptr, nullptr, nullptr},
    {"null values", 2, two_names, huge_sizes, nullptr},
    {"a negative size", 2, two_names, negative_sizes, eight_bytes},
};

// elaborate of the unit's library, called as the kernel calls it, with ports
// made in a fresh simulator.
struct entry_call {
    Simulator sim;
    std::vector<void*> handles;
    std::vector<int32_t> kinds;
    sc::ModelLibrary* library = nullptr;

    explicit entry_call(const unit_ports& u) {
        library = &sim.libraries.find_path(u.path);
        for (const port& p : u.ports) {
            handles.push_back(p.kind == 2 ? static_cast<void*>(sim.net(p.name))
                                          : static_cast<void*>(sim.quantity(p.name)));
            kinds.push_back(p.kind);
        }
    }
    int32_t operator()(const actuals& g) {
        Simulator::Activation on(sim);
        const char* const* names = nullptr;
        return library->elaborate()(nullptr, "", handles.data(), int32_t(handles.size()),
                                    kinds.data(), &names, g.count, g.names, g.sizes, g.values);
    }
};

TEST(EntryGenerics, UnitsWithoutGenericsIgnoreWhatever) {
    for (const unit_ports& u : without_generics) {
        for (const actuals& g : uncopyable) {
            SCOPED_TRACE(std::string(u.path) + " with " + g.what);
            entry_call elaborate(u);
            EXPECT_EQ(elaborate(g), 1);
            EXPECT_TRUE(elaborate.sim.diagnostics.all().empty());
        }
        SCOPED_TRACE(std::string(u.path) + " with a negative count");
        entry_call elaborate(u);
        EXPECT_EQ(elaborate({"", -3, nullptr, negative_sizes, nullptr}), 1);
    }
}

TEST(EntryGenerics, AUnitWithGenericsRefusesActualsItCannotCopy) {
    const char* const expected[] = {"generic actuals missing", "generic actuals missing",
                                    "negative size -8 for generic v0"};
    for (size_t k = 0; k < std::size(uncopyable); ++k) {
        SCOPED_TRACE(uncopyable[k].what);
        entry_call elaborate(capacitor);
        EXPECT_EQ(elaborate(uncopyable[k]), 0);
        ASSERT_EQ(elaborate.sim.diagnostics.all().size(), 1u);
        const sc::Diagnostic& d = elaborate.sim.diagnostics.all()[0];
        EXPECT_EQ(d.message, expected[k]);
        EXPECT_EQ(d.unit, "c");
        EXPECT_EQ(d.severity, sc::Severity::Error);
    }
    // No actuals at all: every generic takes its default.
    entry_call elaborate(capacitor);
    EXPECT_EQ(elaborate({"", 0, nullptr, nullptr, nullptr}), 1);
    EXPECT_TRUE(elaborate.sim.diagnostics.all().empty());
}

}  // namespace
