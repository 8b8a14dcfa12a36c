// The compiled expressions' derivatives against finite differences, and the
// branches their corners take.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "expr/program.h"

namespace {

using sc::expr::Corner;
using sc::expr::Evaluator;
using sc::expr::Leaf;
using sc::expr::Program;
using sc::expr::Reference;

// x, y and z as the unknowns of slots 0, 1 and 2; k a parameter.
class Unknowns final : public sc::expr::Names {
public:
    std::optional<double> parameter(std::string_view name,
                                    const sc::netlist::SourceLoc&) const override {
        if (name == "k") return 2.5;
        return std::nullopt;
    }
    bool reads_circuit() const override { return true; }
};

Program compiled(const std::string& text) {
    return sc::expr::compile(text, {"t.cir", 1, 1}, Unknowns());
}

// The leaves of `p` at the point (x, y, z): each bare name reads its slot.
std::vector<Leaf> leaves_at(const Program& p, const double* point) {
    std::vector<Leaf> leaves;
    for (const Reference& r : p.references) {
        Leaf l;
        const int slot = r.name == "x" ? 0 : r.name == "y" ? 1 : 2;
        l.value = point[slot];
        l.slot[0] = slot;
        l.weight[0] = 1.0;
        leaves.push_back(l);
    }
    return leaves;
}

struct Case {
    const char* text;
    double x, y, z;
};

// Every operation with a derivative rule, at points away from its corners.
const Case cases[] = {
    {"x + y - z", 1.0, 2.0, 3.0},
    {"x * y * z", 1.5, -2.0, 0.5},
    {"x / y", 1.5, -2.0, 0},
    {"-x / (y * z)", 1.5, -2.0, 0.7},
    {"x ^ y", 1.7, 2.3, 0},
    {"x ^ 3", -1.7, 0, 0},
    {"2 ^ x", 0.6, 0, 0},
    {"pow(x, y) * z", 0.8, 1.5, 2.0},
    {"sqrt(x * x + y * y)", 3.0, 4.0, 0},
    {"exp(-x * y)", 0.3, 1.2, 0},
    {"log(x) + ln(y) + log10(z)", 0.3, 1.2, 7.0},
    {"sin(x) * cos(y) + tan(z)", 0.3, 1.2, 0.4},
    {"asin(x) + acos(y) + atan(z)", 0.3, -0.6, 4.0},
    {"sinh(x) + cosh(y) * tanh(z)", 0.3, -0.6, 1.4},
    {"atan2(y, x)", -0.4, 0.9, 0},
    {"abs(x - y)", 0.5, 1.5, 0},
    {"abs(x - y)", 1.5, 0.5, 0},
    {"k * sgn(x) * y", -0.5, 2.0, 0},
    {"floor(x) + ceil(y) * z", 1.3, 2.6, 3.0},
    {"min(x, y, z)", 3.0, 1.0, 2.0},
    {"max(x, y * 2, z)", 3.0, 1.0, 2.0},
    {"limit(x * y, -1, 1)", 0.5, 0.8, 0},
    {"limit(x * y, -1, 1)", 2.0, 0.8, 0},
    {"limit(x, y, z)", -2.0, -1.0, 1.0},
    {"limit(x, y, z)", 3.0, -1.0, 1.0},
    {"x > y ? x * z : y * z", 2.0, 1.0, 3.0},
    {"if(x < y, x * x, y * y)", 2.0, 1.0, 3.0},
    {"(x >= 1) * y + (x <= 1) * z + (x == 2) + (x != 2) * 7", 2.0, 1.0, 3.0},
    {"!(x > 3) * y + (x > 1 && y > 0) * z + (x < 0 || y < 0) * x", 2.0, 1.0, 3.0},
    {"k * x ^ -2 + 1 / (1 + exp(-y / k))", 1.1, 0.4, 0},
};

TEST(ExpressionDerivatives, MatchFiniteDifferences) {
    for (const Case& c : cases) {
        const Program p = compiled(c.text);
        Evaluator e(p, 3);
        const double point[3] = {c.x, c.y, c.z};
        std::vector<Leaf> leaves = leaves_at(p, point);
        double partials[3];
        const double value = e.run(0, leaves.data(), partials, nullptr, nullptr);
        EXPECT_NEAR(e.value(0, leaves.data(), nullptr, nullptr), value, 1e-15 * std::fabs(value))
            << c.text;
        for (int s = 0; s < 3; ++s) {
            // A central difference, its error O(h^2) far below the tolerance.
            const double h = 1e-6 * std::max(1.0, std::fabs(point[s]));
            double up[3] = {c.x, c.y, c.z}, down[3] = {c.x, c.y, c.z};
            up[s] += h;
            down[s] -= h;
            std::vector<Leaf> lu = leaves_at(p, up), ld = leaves_at(p, down);
            const double fd = (e.value(0, lu.data(), nullptr, nullptr) -
                               e.value(0, ld.data(), nullptr, nullptr)) /
                              (2.0 * h);
            EXPECT_NEAR(partials[s], fd, 1e-6 * std::max(1.0, std::fabs(fd))) << c.text << " d/d"
                                                                              << "xyz"[s];
        }
    }
}

// A corner takes the branch it is told (the one accepted at the last time
// point) whatever its value says now, and reports its crossing value.
TEST(ExpressionCorners, HeldBranchesWinOverTheValue) {
    struct HeldCase {
        const char* text;
        std::vector<int8_t> held;
        double value;      // at x = 0.5, y = 0.25
        double partial_x;  // its derivative with respect to x
    };
    const HeldCase held_cases[] = {
        {"abs(x)", {1}, 0.5, 1.0},
        {"abs(x)", {-1}, -0.5, -1.0},  // past the kink, still on the branch of -x
        {"x > y", {1}, 1.0, 0.0},
        {"x > y", {0}, 0.0, 0.0},
        {"min(x, y)", {1}, 0.5, 1.0},  // the first operand kept though y is smaller
        {"limit(x, y, 2)", {1, 0}, 0.25, 0.0},
        {"limit(x, y, 2)", {0, 1}, 2.0, 0.0},
        {"x > y ? 3 * x : -x", {0}, -0.5, -1.0},
    };
    for (const HeldCase& c : held_cases) {
        const Program p = compiled(c.text);
        ASSERT_EQ(p.corners.size(), c.held.size()) << c.text;
        Evaluator e(p, 3);
        const double point[3] = {0.5, 0.25, 0.0};
        std::vector<Leaf> leaves = leaves_at(p, point);
        double partials[3];
        std::vector<double> crossings(p.corners.size());
        EXPECT_DOUBLE_EQ(e.run(0, leaves.data(), partials, crossings.data(), c.held.data()),
                         c.value)
            << c.text;
        EXPECT_DOUBLE_EQ(partials[0], c.partial_x) << c.text;
    }
    // The crossing values: a - b for a comparison, x - bound for limit.
    const Program p = compiled("limit(x, y, 2) + (x < z)");
    ASSERT_EQ(p.corners.size(), 3u);
    EXPECT_EQ(p.corners[0], Corner::Below);
    EXPECT_EQ(p.corners[1], Corner::Above);
    EXPECT_EQ(p.corners[2], Corner::Lt);
    Evaluator e(p, 0);
    const double point[3] = {0.5, 0.25, 0.75};
    std::vector<Leaf> leaves = leaves_at(p, point);
    double crossings[3];
    e.value(0, leaves.data(), crossings, nullptr);
    EXPECT_DOUBLE_EQ(crossings[0], 0.25);
    EXPECT_DOUBLE_EQ(crossings[1], -1.5);
    EXPECT_DOUBLE_EQ(crossings[2], -0.25);
}

TEST(ExpressionCompiler, ConstantPartsFoldAndStorageGetsARootOfItsOwn) {
    const Program folded = compiled("2 * k + sqrt(16) * x");
    ASSERT_EQ(folded.roots.size(), 1u);
    // 5, 4, x, *, +: the constants are folded, the unknown is kept.
    EXPECT_EQ(folded.roots[0].size(), 5u);
    EXPECT_TRUE(compiled("limit(k, 0, 1) > 0.5 ? 2 : 3").constant());

    const Program stored = compiled("ddt(x * y) + idt(z, 2 * k)");
    ASSERT_EQ(stored.storages.size(), 2u);
    EXPECT_FALSE(stored.storages[0].integral);
    EXPECT_TRUE(stored.storages[1].integral);
    EXPECT_DOUBLE_EQ(stored.storages[1].initial, 5.0);
    EXPECT_EQ(stored.roots.size(), 3u);
}

}  // namespace
