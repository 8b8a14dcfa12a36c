// The split of a singular operating-point Jacobian into what no row pins
// down and what says too much, and the consistency check of the latter.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "solver/dc_structure.h"

namespace {

using sc::dc::SparseView;

// A dense matrix, by rows, in compressed columns.
struct Dense {
    std::vector<int> starts, rows;
    std::vector<double> values;
    SparseView view;
    explicit Dense(const std::vector<std::vector<double>>& m) {
        const int n = int(m.size());
        starts.push_back(0);
        for (int c = 0; c < n; ++c) {
            for (int r = 0; r < n; ++r) {
                if (m[size_t(r)][size_t(c)] != 0.0) {
                    rows.push_back(r);
                    values.push_back(m[size_t(r)][size_t(c)]);
                }
            }
            starts.push_back(int(rows.size()));
        }
        view = {n, &starts, &rows, values.data()};
    }
};

TEST(DcStructure, SplitsFreeColumnsFromSurplusRows) {
    struct Case {
        const char* name;
        std::vector<std::vector<double>> m;
        bool square;
        std::vector<int> free_columns, surplus_rows, surplus_columns;
    } cases[] = {
        {"regular", {{2, 1}, {1, 3}}, true, {}, {}, {}},
        // Greedy matching takes row 0 for column 0; column 1 has only row 0:
        // an augmenting path must move column 0 to row 1.
        {"augmenting path", {{1, 1, 0}, {1, 0, 0}, {0, 0, 1}}, true, {}, {}, {}},
        // A star point: its voltage (column 0) is in no row; its balance
        // (row 0) and a forced current (row 1) both fix column 1.
        {"star point", {{0, 1}, {0, 1}}, false, {0}, {0, 1}, {1}},
        // A forced voltage across a source: rows 1 and 2 fix column 0, and
        // the balance (row 0) alone holds both currents (columns 1, 2).
        {"capacitor across source", {{0, 1, 1}, {1, 0, 0}, {1, 0, 0}}, false, {1, 2}, {1, 2}, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Dense d(c.m);
        const auto s = sc::dc::split(d.view);
        EXPECT_EQ(s.square, c.square);
        EXPECT_EQ(s.free_columns, c.free_columns);
        EXPECT_EQ(s.surplus_rows, c.surplus_rows);
        auto columns = s.surplus_columns;
        std::sort(columns.begin(), columns.end());
        EXPECT_EQ(columns, c.surplus_columns);
        for (size_t k = 0; k < s.row_of_column.size(); ++k) {
            const int r = s.row_of_column[k];
            if (r >= 0) {
                EXPECT_EQ(s.column_of_row[size_t(r)], int(k));
            }
        }
    }
    // An entry added where the star point is held makes it square.
    const Dense star({{0, 1}, {0, 1}});
    EXPECT_TRUE(sc::dc::split(star.view, {{0, 0}}).square);
}

TEST(DcStructure, FitTellsAgreeingForcedValuesFromContradictingOnes) {
    // Rows 1 and 2 both fix column 0 (2 x0 + f = 0 and x0 + f = 0).
    const Dense d({{0, 1, 1}, {2, 0, 0}, {1, 0, 0}});
    const std::vector<int> rows = {1, 2}, columns = {0};
    const auto agree = sc::dc::fit(d.view, {0.0, -20.0, -10.0}, rows, columns, 1e-9);
    EXPECT_TRUE(agree.consistent);
    ASSERT_EQ(agree.dx.size(), 1u);
    EXPECT_DOUBLE_EQ(agree.dx[0], 10.0);
    EXPECT_TRUE(agree.determined[0]);
    const auto disagree = sc::dc::fit(d.view, {0.0, -20.0, 0.0}, rows, columns, 1e-9);
    EXPECT_FALSE(disagree.consistent);
    // A difference below the tolerance is agreement.
    EXPECT_TRUE(sc::dc::fit(d.view, {0.0, -20.0, -10.0 + 1e-12}, rows, columns, 1e-9).consistent);
    // One row alone over two columns fixes neither.
    const Dense two({{1, 1}, {0, 0}});
    const auto loose = sc::dc::fit(two.view, {-1.0, 0.0}, {0}, {0, 1}, 1e-9);
    EXPECT_TRUE(loose.consistent);
    EXPECT_FALSE(loose.determined[0]);
    EXPECT_FALSE(loose.determined[1]);
}

TEST(DcStructure, PlanHoldsFreeTerminalsJoinsWhatIsLeftAndRefusesContradictions) {
    // Column 0 is a terminal whose balance is row 0 in both circuits.
    const Dense star({{0, 1}, {0, 1}});  // its voltage in no row, a forced current
    const Dense across({{0, 1, 1}, {1, 0, 0}, {1, 0, 0}});  // a source and a forced voltage on it
    struct Case {
        const char* name;
        const Dense* d;
        std::vector<double> f;
        std::vector<int> terminal_row;
        bool contradiction;
        size_t held, coupled;
    } cases[] = {
        {"star, currents agree", &star, {0, 0}, {0, -1}, false, 1, 0},
        {"star, currents disagree", &star, {-1, 0}, {0, -1}, true, 0, 0},
        {"forced to the source's value", &across, {0, -10, -10}, {0, -1, -1}, false, 0, 1},
        {"forced against the source", &across, {0, -10, 0}, {0, -1, -1}, true, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> x(c.f.size(), 0.0);
        const auto p = sc::dc::plan(c.d->view, c.f, x, c.terminal_row, 1e-3, 1e-9);
        EXPECT_FALSE(p.regular);
        EXPECT_EQ(p.contradiction, c.contradiction);
        EXPECT_EQ(p.held.size(), c.held);
        EXPECT_EQ(p.coupled.size(), c.coupled);
        if (c.contradiction) {
            EXPECT_GE(p.rows.size(), 2u);
            continue;
        }
        // The holds and joins make it regular.
        std::vector<std::pair<int, int>> extra = p.coupled;
        for (int h : p.held) extra.emplace_back(c.terminal_row[size_t(h)], h);
        EXPECT_TRUE(sc::dc::split(c.d->view, extra).square);
    }
    const Dense regular({{2, 1}, {1, 3}});
    EXPECT_TRUE(sc::dc::plan(regular.view, {0, 0}, {0, 0}, {0, 1}, 1e-3, 1e-9).regular);
}

}  // namespace
