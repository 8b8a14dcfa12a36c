// The Park transform abc2dq0 and its inverse dq02abz against their contracts:
// what elaboration asks of the kernel, the three rows, the function values
// bit for bit in their operation order, non-finite inputs, the descriptor of
// the unit's array type from first use to unload, and the report of a failed
// allocation at each site; then their declaration tables as the walker reads
// them.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <new>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "array_type.h"
#include "callback_trace.h"
#include "models/model_library.h"
#include "models/table_checks.h"
#include "models/table_walker.h"
#include "simulator.h"

namespace {

using sc::Simulator;
using values = std::array<double, 3>;
using inputs = std::array<double, 4>;  // in port order

// ---- the reference formulas, one rounding per operation -------------------------

// Each operation is stored through a volatile, so neither a contraction nor a
// compile-time evaluation can make the reference round differently from the
// order written here.
double launder(double x) {
    volatile double v = x;
    return v;
}
double mul(double x, double y) { return launder(x * y); }
double add(double x, double y) { return launder(x + y); }
double sub(double x, double y) { return launder(x - y); }
double cos_of(double x) { return launder(std::cos(launder(x))); }
double sin_of(double x) { return launder(std::sin(launder(x))); }

constexpr double k = 2.0943951023931953;
constexpr double g = 0.6666666666666666;

values park(const inputs& in) {
    const double a = launder(in[0]), b = launder(in[1]), c = launder(in[2]), phi = launder(in[3]);
    const double d =
        add(add(mul(a, cos_of(phi)), mul(b, cos_of(sub(phi, k)))), mul(c, cos_of(add(phi, k))));
    const double q =
        sub(sub(mul(-a, sin_of(phi)), mul(b, sin_of(sub(phi, k)))), mul(c, sin_of(add(phi, k))));
    const double z = add(add(mul(a, 0.5), mul(b, 0.5)), mul(c, 0.5));
    return {mul(d, g), mul(q, g), mul(z, g)};
}

values inverse_park(const inputs& in) {
    const double d = launder(in[0]), q = launder(in[1]), z = launder(in[2]), phi = launder(in[3]);
    return {add(sub(mul(cos_of(phi), d), mul(sin_of(phi), q)), mul(0.0, z)),
            add(add(mul(sin_of(phi), d), mul(cos_of(phi), q)), mul(0.0, z)),
            add(add(mul(0.0, q), mul(0.0, d)), z)};
}

// ---- the two units as data ---------------------------------------------------------

struct transform_unit {
    const char* unit;
    const char* path;
    const char* function;       // the subprogram the failure report names
    const char* ports[7];       // port order: four inputs, three outputs
    const char* node_table[7];  // alphabetical
    values (*formula)(const inputs&);
};

const transform_unit park_unit = {
    "abc2dq0",
    "stdparts.abc2dq0",
    "abc2dq0_cal",
    {"i_a", "i_b", "i_c", "phi_e", "i_d", "i_q", "i_0"},
    {"i_0", "i_a", "i_b", "i_c", "i_d", "i_q", "phi_e"},
    park,
};

const transform_unit inverse_unit = {
    "dq02abz",
    "stdparts.dq02abz",
    "dq02alphabetazero_cal",
    {"d", "q", "z_dq", "phi_e", "alpha", "beta", "zero"},
    {"alpha", "beta", "d", "phi_e", "q", "z_dq", "zero"},
    inverse_park,
};

const transform_unit* const both_units[] = {&park_unit, &inverse_unit};

// ---- the test circuit --------------------------------------------------------------

// The unit as X1 with kernel constants named after its input ports, so that
// the inputs can be changed between evaluations, and its outputs as free
// quantities holding `outputs` (what the residuals subtract from).
struct transform_circuit {
    Simulator sim;
    const transform_unit& unit;
    sc::Node* in[4] = {};
    sc::Instance* element = nullptr;
    int32_t elaborated = -1;

    explicit transform_circuit(const transform_unit& u, const values& outputs = {0.0, 0.0, 0.0},
                               const char* architecture = "")
        : unit(u) {
        sim.trace.enabled = true;
        Simulator::Activation on(sim);
        void* handles[7];
        for (int p = 0; p < 4; ++p) {
            in[p] = sim.new_node(sim.top(), sc::NodeKind::Constant, u.ports[p]);
            handles[p] = in[p];
        }
        for (int p = 0; p < 3; ++p) {
            sc::Node* q = sim.quantity(u.ports[4 + p]);
            q->value = outputs[size_t(p)];
            q->driven = true;
            handles[4 + p] = q;
        }
        const int kinds[7] = {1, 1, 1, 1, 3, 3, 3};
        elaborated = vhdl_add_child_device(u.path, architecture, "X1", nullptr, handles, 7, kinds,
                                           0, nullptr, nullptr, nullptr);
        element = sim.circuit.find_instance("X1");
    }

    analog_instance& record() { return element->record; }
    std::string row_name(size_t r) const {
        return reinterpret_cast<const sc::Node*>(element->rows.at(r))->name();
    }
    int row_index(size_t r) const {
        return reinterpret_cast<const sc::Node*>(element->rows.at(r))->index;
    }
    void set(const inputs& x) {
        for (int p = 0; p < 4; ++p) in[p]->value = x[size_t(p)];
    }
    // The three residuals as the kernel holds them after one evaluation.
    values residuals(const inputs& x) {
        set(x);
        sim.load_system(eval_residual);
        return {sim.residual()[size_t(row_index(0))], sim.residual()[size_t(row_index(1))],
                sim.residual()[size_t(row_index(2))]};
    }
    // The function's value, with the outputs at 0: each residual is 0 - r.
    values function_value(const inputs& x) {
        const values f = residuals(x);
        return {-f[0], -f[1], -f[2]};
    }
};

// What function_value gives for an element r: only the sign of a zero is lost.
double through_residual(double r) { return launder(-sub(0.0, r)); }

using namespace model_test;

Lines all_calls(const Simulator& sim) { return output_of(sim.trace).calls; }

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// ---- elaboration ---------------------------------------------------------------------

TEST(TransformElaboration, OneAnalogInstanceWithItsSlotsAndNodeTable) {
    for (const transform_unit* u : both_units) {
        SCOPED_TRACE(u->unit);
        transform_circuit t(*u);
        ASSERT_EQ(t.elaborated, 1);
        ASSERT_NE(t.element, nullptr);
        // No ground, no nodes, signals or processes of its own.
        EXPECT_EQ(calls_of(t.sim, "X1"),
                  (std::vector<std::string>{"vhdl_new_analog_instance(7, 1, 0, null)"}));
        const analog_instance& r = t.record();
        EXPECT_NE(r.setup_jacobian, nullptr);
        EXPECT_NE(r.evaluate, nullptr);
        EXPECT_NE(r.evaluate_small_signal, nullptr);
        EXPECT_EQ(r.check_step, nullptr);
        EXPECT_EQ(r.update_conditions, nullptr);
        EXPECT_EQ(r.branch_value, nullptr);
        EXPECT_EQ(r.branch_value_complex, nullptr);
        EXPECT_EQ(r.descriptor, nullptr);
        ASSERT_EQ(t.element->nodes.size(), 7u);
        for (size_t n = 0; n < 7; ++n) {
            EXPECT_EQ(reinterpret_cast<sc::Node*>(r.nodes[n])->name(), u->node_table[n]) << n;
        }
    }
}

TEST(TransformElaboration, EntryChecksPortsAndArchitecture) {
    for (const transform_unit* u : both_units) {
        SCOPED_TRACE(u->unit);
        Simulator sim;
        sc::ModelLibrary& lib = sim.libraries.find_path(u->path);
        Simulator::Activation on(sim);
        void* handles[7] = {};
        for (int p = 0; p < 7; ++p) handles[p] = sim.quantity(std::string("x") + u->ports[p]);
        const int32_t good[7] = {1, 1, 1, 1, 3, 3, 3};
        const int32_t swapped[7] = {1, 1, 1, 3, 1, 3, 3};  // the angle where an output belongs
        const char* const* names = nullptr;
        EXPECT_EQ(
            lib.elaborate()(nullptr, "", handles, 7, swapped, &names, 0, nullptr, nullptr, nullptr),
            0);
        EXPECT_EQ(
            lib.elaborate()(nullptr, "", handles, 6, good, &names, 0, nullptr, nullptr, nullptr),
            0);
        EXPECT_EQ(names, nullptr);
        EXPECT_EQ(lib.elaborate()(nullptr, "behave", handles, 7, good, &names, 0, nullptr, nullptr,
                                  nullptr),
                  0);
        ASSERT_NE(names, nullptr);
        for (int p = 0; p < 7; ++p) EXPECT_STREQ(names[p], u->ports[p]);
        EXPECT_EQ(names[7], nullptr);
        ASSERT_EQ(sim.diagnostics.all().size(), 1u);
        EXPECT_EQ(sim.diagnostics.all()[0].message, "request for non-existent architecture");
        EXPECT_EQ(sim.diagnostics.all()[0].unit, u->unit);
        EXPECT_EQ(sim.diagnostics.all()[0].severity, sc::Severity::Error);
        EXPECT_EQ(lib.elaborate()(nullptr, "behav", handles, 7, good, &names, 0, nullptr, nullptr,
                                  nullptr),
                  1);
    }
}

// ---- the three rows ------------------------------------------------------------------

TEST(TransformRows, EachRowOneConstantEntryOnItsOutput) {
    for (const transform_unit* u : both_units) {
        SCOPED_TRACE(u->unit);
        transform_circuit t(*u);
        ASSERT_NE(t.element, nullptr);
        t.sim.trace.clear();
        t.sim.finalize();
        ASSERT_EQ(t.element->rows.size(), 3u);
        EXPECT_EQ(t.element->n_variable, 0u);
        ASSERT_EQ(t.element->declared.size(), 3u);
        for (size_t r = 0; r < 3; ++r) {
            SCOPED_TRACE("row " + std::to_string(r + 1));
            const sc::Contribution& c = t.element->declared[r];
            EXPECT_EQ(c.row->name(), t.row_name(r));
            EXPECT_EQ(c.column->name(), u->ports[4 + r]);
            EXPECT_TRUE(c.constant);
            EXPECT_EQ(c.value, 1.0);
        }
        // Each row is taken just before its entry.
        const std::vector<std::string> want = {
            "get_equation_node()",
            "vhdl_setup_jacobian_contribution(0, " + t.row_name(0) + ", " + u->ports[4] + ", 1, 1)",
            "get_equation_node()",
            "vhdl_setup_jacobian_contribution(0, " + t.row_name(1) + ", " + u->ports[5] + ", 1, 1)",
            "get_equation_node()",
            "vhdl_setup_jacobian_contribution(0, " + t.row_name(2) + ", " + u->ports[6] + ", 1, 1)",
        };
        EXPECT_EQ(t.sim.trace.lines({"get_equation_node", "vhdl_setup_jacobian_contribution"}),
                  want);
    }
}

TEST(TransformRows, ReadsAndFillsForEachEvalFlag) {
    for (const transform_unit* u : both_units) {
        transform_circuit t(*u, {0.5, -0.25, 2.0});
        ASSERT_NE(t.element, nullptr);
        t.sim.finalize();
        const inputs x = {0.75, -1.25, 0.375, 0.625};
        t.set(x);
        const values r = u->formula(x);
        for (int flags : {0, 1, 2, 3}) {
            SCOPED_TRACE(std::string(u->unit) + " eval_flags " + std::to_string(flags));
            t.sim.trace.clear();
            {
                Simulator::Activation on(t.sim);
                t.record().evaluate(&t.record(), flags);
            }
            std::vector<std::string> want;
            for (int p = 0; p < 4; ++p) {
                want.push_back(std::string("vhdl_get_analog_node_value(") + u->ports[p] + ")");
            }
            if (flags & eval_residual) {
                for (int p = 4; p < 7; ++p) {
                    want.push_back(std::string("vhdl_get_analog_node_value(") + u->ports[p] + ")");
                }
                // The residual is the output minus the function's element.
                const values outputs = {0.5, -0.25, 2.0};
                for (size_t e = 0; e < 3; ++e) {
                    want.push_back("vhdl_fill_rhs_entry(" + t.row_name(e) + ", " +
                                   fmt::format("{:g}", outputs[e] - r[e]) + ")");
                }
            }
            EXPECT_EQ(all_calls(t.sim), want);
        }
        const values f = t.residuals(x);
        EXPECT_EQ(bits(f[0]), bits(0.5 - r[0]));
        EXPECT_EQ(bits(f[1]), bits(-0.25 - r[1]));
        EXPECT_EQ(bits(f[2]), bits(2.0 - r[2]));
        // The small-signal callback has nothing to give.
        t.sim.trace.clear();
        Simulator::Activation on(t.sim);
        t.record().evaluate_small_signal(&t.record());
        EXPECT_TRUE(t.sim.trace.records().empty());
    }
}

// ---- the function values -------------------------------------------------------------

// Inputs whose roundings tell the operation orders apart, large angles that
// go into sin and cos unreduced, and negative ones.
const inputs order_cases[] = {
    {0.1, 0.2, 0.3, 0.7},
    {1.0 / 3.0, -2.0 / 7.0, 5.0 / 11.0, 2.0},
    {1e16, 1.0, -1e16, 0.1},
    {0.3, 0.6, 0.9, 1e6},
    {-7.25, 3.1, 2.2, -123.456},
    {1e-300, 3e-300, -2e-300, 3.0},
    {123456.789, -98765.4321, 0.001, 1e15},
    {4.9406564584124654e-324, 4.9406564584124654e-324, 4.9406564584124654e-324, 0.5},
};

TEST(TransformValues, BitExactInTheGivenOperationOrder) {
    for (const transform_unit* u : both_units) {
        transform_circuit t(*u);
        ASSERT_NE(t.element, nullptr);
        t.sim.finalize();
        for (const inputs& x : order_cases) {
            SCOPED_TRACE(fmt::format("{} at ({}, {}, {}, {})", u->unit, x[0], x[1], x[2], x[3]));
            const values got = t.function_value(x);
            const values want = u->formula(x);
            for (size_t e = 0; e < 3; ++e) {
                EXPECT_EQ(bits(got[e]), bits(through_residual(want[e]))) << "element " << e;
            }
        }
    }
}

// The cases above would let a regrouped or rescaled abc2dq0_cal pass unless
// they round the alternatives differently: check that they do.
TEST(TransformValues, OrderCasesTellTheAlternativesApart) {
    using alternative = double (*)(const inputs&);
    const struct {
        const char* name;
        size_t element;
        alternative value;
    } alternatives[] = {
        {"d summed right to left", 0,
         [](const inputs& x) {
             return mul(add(mul(x[0], cos_of(x[3])),
                            add(mul(x[1], cos_of(sub(x[3], k))), mul(x[2], cos_of(add(x[3], k))))),
                        g);
         }},
        {"d scaled term by term", 0,
         [](const inputs& x) {
             return add(
                 add(mul(mul(x[0], cos_of(x[3])), g), mul(mul(x[1], cos_of(sub(x[3], k))), g)),
                 mul(mul(x[2], cos_of(add(x[3], k))), g));
         }},
        {"q summed right to left", 1,
         [](const inputs& x) {
             return mul(sub(mul(-x[0], sin_of(x[3])),
                            add(mul(x[1], sin_of(sub(x[3], k))), mul(x[2], sin_of(add(x[3], k))))),
                        g);
         }},
        {"zero as the sum halved", 2,
         [](const inputs& x) { return mul(mul(add(add(x[0], x[1]), x[2]), 0.5), g); }},
        {"zero as the sum over three", 2,
         [](const inputs& x) { return launder(add(add(x[0], x[1]), x[2]) / 3.0); }},
    };
    for (const auto& alt : alternatives) {
        bool told_apart = false;
        for (const inputs& x : order_cases) {
            told_apart = told_apart || bits(alt.value(x)) != bits(park(x)[alt.element]);
        }
        EXPECT_TRUE(told_apart) << alt.name;
    }
}

TEST(TransformValues, ParkCases) {
    transform_circuit t(park_unit);
    ASSERT_NE(t.element, nullptr);
    t.sim.finalize();
    // One phase alone at angle 0: d = g, q = 0, zero = g / 2, exactly.
    const values one = t.function_value({1.0, 0.0, 0.0, 0.0});
    EXPECT_EQ(one[0], g);
    EXPECT_EQ(one[1], 0.0);
    EXPECT_EQ(one[2], 0.5 * g);
    // A balanced set gives d = 1, q = 0, zero = 0 at any angle, also an
    // unreduced large one (whose rounding to a double limits the accuracy).
    for (const double phi : {0.0, 0.3, 1.0, 2.5, -4.0, 100.0, 1e4}) {
        SCOPED_TRACE("phi " + std::to_string(phi));
        const values dq0 =
            t.function_value({std::cos(phi), std::cos(phi - k), std::cos(phi + k), phi});
        const double tolerance = 1e-15 * std::max(1.0, std::fabs(phi));
        EXPECT_NEAR(dq0[0], 1.0, tolerance);
        EXPECT_NEAR(dq0[1], 0.0, tolerance);
        EXPECT_NEAR(dq0[2], 0.0, tolerance);
    }
}

TEST(TransformValues, InverseCases) {
    transform_circuit t(inverse_unit);
    ASSERT_NE(t.element, nullptr);
    t.sim.finalize();
    const values straight = t.function_value({1.0, 0.0, 0.0, 0.0});
    EXPECT_EQ(straight[0], 1.0);
    EXPECT_EQ(straight[1], 0.0);
    EXPECT_EQ(straight[2], 0.0);
    // A quarter turn: alpha = -q, beta = d, zero passes through.
    const values quarter = t.function_value({0.8, 0.6, 0.25, 1.5707963267948966});
    EXPECT_NEAR(quarter[0], -0.6, 1e-15);
    EXPECT_NEAR(quarter[1], 0.8, 1e-15);
    EXPECT_EQ(quarter[2], 0.25);
}

// The output of one unit fed to the other, through both libraries: the a-phase
// value, (b - c) / sqrt(3) and the mean of the three phases.
TEST(TransformValues, RoundTripGivesAlphaBetaAndTheMean) {
    transform_circuit forward(park_unit), back(inverse_unit);
    ASSERT_NE(forward.element, nullptr);
    ASSERT_NE(back.element, nullptr);
    forward.sim.finalize();
    back.sim.finalize();
    const struct {
        double a, b, c, phi;
    } cases[] = {
        {std::cos(0.4), std::cos(0.4 - k), std::cos(0.4 + k), 0.4},  // balanced
        {0.9, -0.2, -0.4, 1.1},                                      // not balanced
        {1.0, 1.0, 1.0, -2.0},                                       // zero sequence only
        {2.0, -3.0, 0.5, 50.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("({}, {}, {}) at {}", c.a, c.b, c.c, c.phi));
        const values dq0 = forward.function_value({c.a, c.b, c.c, c.phi});
        const values abz = back.function_value({dq0[0], dq0[1], dq0[2], c.phi});
        EXPECT_NEAR(abz[0], c.a - (c.a + c.b + c.c) / 3.0, 1e-14);
        EXPECT_NEAR(abz[1], (c.b - c.c) / std::sqrt(3.0), 1e-14);
        EXPECT_NEAR(abz[2], (c.a + c.b + c.c) / 3.0, 1e-14);
    }
}

// Which outputs a non-finite input spoils; the others keep their exact values.
TEST(TransformValues, NonFiniteInputsSpoilExactlyTheirOutputs) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const transform_unit* unit;
        inputs x;
        std::array<bool, 3> spoiled;
    } cases[] = {
        {&park_unit, {inf, 0.5, 0.25, 0.3}, {true, true, true}},
        {&park_unit, {inf, 0.5, 0.25, 0.0}, {true, true, true}},  // -inf times sin 0 is NaN
        {&park_unit, {0.5, nan, 0.25, 0.3}, {true, true, true}},
        {&park_unit, {0.5, 0.25, -inf, 0.3}, {true, true, true}},
        {&park_unit, {0.5, 0.25, 0.125, nan}, {true, true, false}},
        {&park_unit, {0.5, 0.25, 0.125, inf}, {true, true, false}},
        {&inverse_unit, {0.5, 0.25, inf, 0.3}, {true, true, true}},  // 0.0 times inf
        {&inverse_unit, {0.5, 0.25, nan, 0.3}, {true, true, true}},
        {&inverse_unit, {inf, 0.25, 0.125, 0.3}, {true, true, true}},
        {&inverse_unit, {0.5, -inf, 0.125, 0.0}, {true, true, true}},
        {&inverse_unit, {0.5, 0.25, 0.125, nan}, {true, true, false}},
        {&inverse_unit, {0.5, 0.25, 0.125, -inf}, {true, true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(
            fmt::format("{} at ({}, {}, {}, {})", c.unit->unit, c.x[0], c.x[1], c.x[2], c.x[3]));
        transform_circuit t(*c.unit);
        ASSERT_NE(t.element, nullptr);
        t.sim.finalize();
        const values got = t.function_value(c.x);
        const values want = c.unit->formula(c.x);
        for (size_t e = 0; e < 3; ++e) {
            SCOPED_TRACE("element " + std::to_string(e));
            EXPECT_EQ(!std::isfinite(got[e]), c.spoiled[e]);
            if (!c.spoiled[e]) {
                EXPECT_EQ(bits(got[e]), bits(through_residual(want[e])));
            }
        }
    }
}

// ---- the array type and its storage ---------------------------------------------------

// A symbol the library keeps to itself (it exports the twelve entry points
// only), found in its file's symbol table.
void* private_symbol(void* handle, const char* name) {
    link_map* map = nullptr;
    if (!handle || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) return nullptr;
    std::ifstream file(map->l_name, std::ios::binary);
    const std::vector<char> image{std::istreambuf_iterator<char>(file), {}};
    auto fits = [&](uint64_t offset, uint64_t size) {
        return offset <= image.size() && size <= image.size() - offset;
    };
    if (!fits(0, sizeof(ElfW(Ehdr)))) return nullptr;
    const auto* header = reinterpret_cast<const ElfW(Ehdr)*>(image.data());
    if (!fits(header->e_shoff, uint64_t(header->e_shnum) * sizeof(ElfW(Shdr)))) return nullptr;
    const auto* sections = reinterpret_cast<const ElfW(Shdr)*>(image.data() + header->e_shoff);
    for (int s = 0; s < header->e_shnum; ++s) {
        const ElfW(Shdr)& table = sections[s];
        if (table.sh_type != SHT_SYMTAB || table.sh_link >= header->e_shnum) continue;
        const ElfW(Shdr)& strings = sections[table.sh_link];
        if (!fits(table.sh_offset, table.sh_size) || !fits(strings.sh_offset, strings.sh_size)) {
            continue;
        }
        const auto* symbols = reinterpret_cast<const ElfW(Sym)*>(image.data() + table.sh_offset);
        for (size_t i = 0; i < table.sh_size / sizeof(ElfW(Sym)); ++i) {
            if (symbols[i].st_name >= strings.sh_size) continue;
            const char* symbol_name = image.data() + strings.sh_offset + symbols[i].st_name;
            if (std::strncmp(symbol_name, name, strings.sh_size - symbols[i].st_name) == 0) {
                return reinterpret_cast<void*>(map->l_addr + symbols[i].st_value);
            }
        }
    }
    return nullptr;
}

// Takes over a library's array storage for its lifetime: records every
// allocation and release, and makes the allocation numbered `fail_at`
// (counted from 1 since the last reset) fail.
class storage_spy {
public:
    struct allocation {
        void* storage;
        size_t bytes;
    };
    std::vector<allocation> allocations;  // the successful ones
    std::vector<void*> releases;
    int attempts = 0;
    int fail_at = 0;

    explicit storage_spy(void* library_handle)
        : hooks_(static_cast<ams::array_storage_functions*>(
              private_symbol(library_handle, "ams_array_storage"))) {
        if (!hooks_) return;
        saved_ = *hooks_;
        *hooks_ = {allocate, release};
        active_ = this;
    }
    ~storage_spy() {
        if (hooks_ && !released_library_) *hooks_ = saved_;
        active_ = nullptr;
    }
    storage_spy(const storage_spy&) = delete;
    storage_spy& operator=(const storage_spy&) = delete;

    bool installed() const { return hooks_ != nullptr; }
    void reset(int fail = 0) {
        allocations.clear();
        releases.clear();
        attempts = 0;
        fail_at = fail;
    }
    // The library is gone, and the hooks with it: leave them alone.
    void library_unloaded() { released_library_ = true; }

private:
    static void* allocate(size_t bytes) {
        storage_spy& s = *active_;
        if (++s.attempts == s.fail_at) return nullptr;
        void* storage = std::malloc(bytes);
        s.allocations.push_back({storage, bytes});
        return storage;
    }
    static void release(void* storage) {
        if (active_) active_->releases.push_back(storage);
        std::free(storage);
    }

    static storage_spy* active_;
    ams::array_storage_functions* hooks_;
    ams::array_storage_functions saved_{};
    bool released_library_ = false;
};
storage_spy* storage_spy::active_ = nullptr;

bool released(const storage_spy& spy, const void* storage) {
    for (const void* p : spy.releases) {
        if (p == storage) return true;
    }
    return false;
}

// A fresh load of the library: nothing sized yet. The first evaluation makes
// the descriptor; it stays through later evaluations and the kernel's own
// unload, and goes when the library does, its range record first.
TEST(TransformArrayType, DescriptorMadeOnFirstUseAndReleasedAtUnload) {
    for (const transform_unit* u : both_units) {
        SCOPED_TRACE(u->unit);
        const std::string path = model_test::model_path(u->unit);
        ASSERT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD), nullptr)
            << "another holder keeps the library loaded; the first use cannot be seen";
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        storage_spy spy(handle);
        ASSERT_TRUE(spy.installed()) << "no ams_array_storage in the symbol table (stripped?)";
        void* descriptor = nullptr;
        void* range = nullptr;
        {
            transform_circuit t(*u);
            ASSERT_NE(t.element, nullptr);
            t.sim.finalize();
            EXPECT_TRUE(spy.allocations.empty()) << "elaboration and set-up size no array";
            const inputs x = {0.5, 0.25, 0.125, 0.3};
            t.set(x);
            Simulator::Activation on(t.sim);

            // Without storage for the descriptor, or for its range record, the
            // first array cannot be had: the report of its site (the
            // equations' copy of the value), then the out-of-memory error.
            for (int fail : {1, 2}) {
                SCOPED_TRACE("failing allocation " + std::to_string(fail));
                spy.reset(fail);
                t.sim.trace.clear();
                t.sim.diagnostics.clear();
                EXPECT_THROW(t.record().evaluate(&t.record(), eval_residual), std::bad_alloc);
                EXPECT_EQ(spy.attempts, fail);
                EXPECT_EQ(spy.releases.size(), spy.allocations.size());
                ASSERT_EQ(t.sim.diagnostics.all().size(), 1u);
                const sc::Diagnostic& d = t.sim.diagnostics.all()[0];
                EXPECT_EQ(d.message,
                          "dynamic storage allocation failed (attempting to allocate array with 3 "
                          "elements)");
                EXPECT_EQ(d.unit, u->unit);
                EXPECT_EQ(d.line, 15);
                EXPECT_EQ(d.severity, sc::Severity::Error);
                EXPECT_FALSE(d.statement);
            }
            t.sim.diagnostics.clear();

            spy.reset();
            t.record().evaluate(&t.record(), eval_residual);
            // The descriptor (40 bytes) and its range record (24) come first.
            ASSERT_GE(spy.allocations.size(), 3u);
            EXPECT_EQ(spy.allocations[0].bytes, sizeof(ams::array_descriptor));
            EXPECT_EQ(spy.allocations[1].bytes, sizeof(ams::index_range));
            descriptor = spy.allocations[0].storage;
            range = spy.allocations[1].storage;
            const auto* made = static_cast<const ams::array_descriptor*>(descriptor);
            EXPECT_EQ(made->total_size, 24);
            EXPECT_EQ(made->dimension_count, 1);
            EXPECT_EQ(made->ranges, range);
            EXPECT_EQ(made->ranges->left, 0);
            EXPECT_EQ(made->ranges->right, 2);
            EXPECT_EQ(made->ranges->ascending, 1);
            ASSERT_NE(made->element, nullptr);
            EXPECT_EQ(made->element->size, 8);
            // Every array is three elements and gone again by the end of the call.
            for (size_t a = 2; a < spy.allocations.size(); ++a) {
                EXPECT_EQ(spy.allocations[a].bytes, 24u) << a;
                EXPECT_TRUE(released(spy, spy.allocations[a].storage)) << a;
            }
            EXPECT_EQ(spy.releases.size(), spy.allocations.size() - 2);
            EXPECT_FALSE(released(spy, descriptor));
            EXPECT_FALSE(released(spy, range));

            spy.reset();
            t.record().evaluate(&t.record(), eval_residual);
            EXPECT_EQ(spy.allocations.size(), spy.releases.size()) << "no second descriptor";
            EXPECT_EQ(static_cast<const ams::array_descriptor*>(descriptor)->ranges, range);
            spy.reset();
        }
        // The kernel has let go; the test's handle still holds the library.
        EXPECT_TRUE(spy.releases.empty());
        ASSERT_EQ(dlclose(handle), 0);
        spy.library_unloaded();
        EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD), nullptr)
            << "the library stayed loaded";
        EXPECT_EQ(spy.releases, (std::vector<void*>{range, descriptor}));
    }
}

// The k-th allocation of an evaluation failing: the report names the site,
// the error leaves evaluate, and nothing allocated before it stays behind.
TEST(TransformArrayType, FailedAllocationReportsItsSite) {
    const struct {
        int fail_at;
        bool in_function;
        int line;
    } sites[] = {
        {1, false, 15},  // the equations' copy of the function's value
        {2, true, 12},   // the function's variable
        {3, true, 121},  // the value it returns
        {4, false, 0},   // the equations' outputs, taken only for the residuals
    };
    for (const transform_unit* u : both_units) {
        transform_circuit t(*u);
        ASSERT_NE(t.element, nullptr);
        t.sim.finalize();
        t.set({0.5, 0.25, 0.125, 0.3});
        storage_spy spy(t.element->context->library->handle());
        ASSERT_TRUE(spy.installed()) << "no ams_array_storage in the symbol table (stripped?)";
        Simulator::Activation on(t.sim);
        t.record().evaluate(&t.record(), eval_residual);  // the descriptor exists from here on
        for (const auto& site : sites) {
            SCOPED_TRACE(std::string(u->unit) + " allocation " + std::to_string(site.fail_at));
            spy.reset(site.fail_at);
            t.sim.trace.clear();
            t.sim.diagnostics.clear();
            EXPECT_THROW(t.record().evaluate(&t.record(), eval_residual), std::bad_alloc);
            EXPECT_EQ(spy.attempts, site.fail_at);
            EXPECT_EQ(spy.releases.size(), spy.allocations.size()) << "storage left behind";

            const std::string message =
                "dynamic storage allocation failed (attempting to allocate array with 3 elements)";
            std::vector<std::string> reports;
            for (const std::string& call : all_calls(t.sim)) {
                if (call.rfind("vhdl_report_assert(", 0) == 0) reports.push_back(call);
            }
            EXPECT_EQ(reports, (std::vector<std::string>{fmt::format(
                                   "vhdl_report_assert({}, {}, {}, \"\", {}, 2, 0)",
                                   quoted(message), quoted(u->unit),
                                   quoted(site.in_function ? u->function : ""), site.line)}));
            EXPECT_EQ(t.sim.trace.lines({"vhdl_fill_rhs_entry"}).size(), 0u);
            ASSERT_EQ(t.sim.diagnostics.all().size(), 1u);
            const sc::Diagnostic& d = t.sim.diagnostics.all()[0];
            EXPECT_EQ(d.message, message);
            EXPECT_EQ(d.unit, u->unit);
            EXPECT_EQ(d.line, site.line);
            EXPECT_EQ(d.severity, sc::Severity::Error);
            EXPECT_FALSE(d.statement);
        }
        // Storage again: the unit computes as before.
        spy.reset();
        const values f = t.function_value({0.5, 0.25, 0.125, 0.3});
        const values want = u->formula({0.5, 0.25, 0.125, 0.3});
        for (size_t e = 0; e < 3; ++e) EXPECT_EQ(bits(f[e]), bits(through_residual(want[e]))) << e;
    }
}

// ---- the declaration tables ------------------------------------------------------------

std::string join(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

TEST(TransformTables, WalkAndInterface) {
    for (const transform_unit* u : both_units) {
        SCOPED_TRACE(u->unit);
        const model_test::model_library library(model_test::model_path(u->unit));
        ASSERT_TRUE(library.ok()) << library.error;
        const model_test::table_walk walk = model_test::walk_library(library);
        EXPECT_TRUE(walk.faults.empty()) << join(walk.faults);
        model_test::expect_sound_declaration_numbers(walk);
        // Real quantities only: no natures, no string attributes.
        EXPECT_EQ(walk.type_names(), (std::vector<std::string>{"real"}));
        EXPECT_EQ(walk.symbols.size(), 7u);

        const ams::decl_summary s = library.summary();
        ASSERT_EQ(s.interface_count, 7u);
        const ams::decl_interface& iface = *s.unit->interface;
        ASSERT_EQ(iface.port_count, 7u);
        EXPECT_EQ(iface.generic_count, 0u);
        for (size_t p = 0; p < 7; ++p) {
            SCOPED_TRACE(u->ports[p]);
            EXPECT_STREQ(iface.ports[p]->symbol->name, u->ports[p]);
            EXPECT_EQ(iface.ports[p]->symbol->kind, ams::object_quantity);
            EXPECT_EQ(iface.ports[p]->mode, p < 4 ? ams::mode_in : ams::mode_out);
            EXPECT_EQ(s.interface_symbols[p], iface.ports[p]->symbol);
        }
        ASSERT_EQ(s.units_architectures.hi, 1);
        EXPECT_STREQ(s.architectures[0]->name, "behav");
        EXPECT_EQ(s.architectures[0]->block->count, 0u);

        const ams::decl_scope* const* scopes = library.get_local_scopes();
        EXPECT_EQ(scopes[0], s.unit->entity);
        EXPECT_EQ(scopes[1], nullptr);
        const ams::decl_scope* const* dependencies = library.get_dependencies();
        ASSERT_NE(dependencies[0], nullptr);
        ASSERT_NE(dependencies[1], nullptr);
        EXPECT_STREQ(dependencies[0]->name, "standard");
        EXPECT_STREQ(dependencies[1]->name, "math_real");
        EXPECT_EQ(dependencies[2], nullptr);
        int32_t count = 0;
        const ams::decl_order_entry* order = library.get_symbols_in_decl_order(&count);
        ASSERT_EQ(count, 1);
        EXPECT_STREQ(order[0].symbol->name, u->ports[0]);
    }
}

}  // namespace
