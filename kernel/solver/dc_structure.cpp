/*
 * Works out, for a square sparse system that may be singular, which unknowns the equations leave
 * free and which equations outnumber the unknowns they reach. split matches rows to columns on the
 * nonzero pattern and collects both parts. fit solves a chosen block densely for the step dx in A
 * dx = -f and tells whether its leftover equations agree. plan joins them: it splits, tests the
 * surplus rows with fit and, unless they contradict, gives free columns an entry in their terminal
 * row and splits again to pair what is still unmatched. No state is kept between calls.
 */
#include "solver/dc_structure.h"

#include <algorithm>
#include <cmath>

namespace sc::dc {

// A maximum matching comes first, because the two searches at the end rely on it: were it not
// maximum, a column could look free though some reassignment would give it a row. Entries in extra
// count as nonzero whatever the matrix holds there.
Split split(const SparseView& a, const std::vector<std::pair<int, int>>& extra) {
    const int n = a.n;
    const auto& starts = *a.starts;
    const auto& rows = *a.rows;
    // Both adjacencies of the nonzero pattern.
    std::vector<std::vector<int>> col_rows(static_cast<size_t>(n)),
        row_cols(static_cast<size_t>(n));
    for (int c = 0; c < n; ++c) {
        for (int k = starts[size_t(c)]; k < starts[size_t(c) + 1]; ++k) {
            // A stored entry that is zero at the present values can fix nothing, so the result
            // depends on the values and not just on the sparse pattern.
            if (a.values[k] == 0.0) continue;
            const int r = rows[size_t(k)];
            col_rows[size_t(c)].push_back(r);
            row_cols[size_t(r)].push_back(c);
        }
    }
    for (const auto& [r, c] : extra) {
        col_rows[size_t(c)].push_back(r);
        row_cols[size_t(r)].push_back(c);
    }
    Split s;
    s.row_of_column.assign(size_t(n), -1);
    s.column_of_row.assign(size_t(n), -1);
    // Greedy first, then augmenting paths (iterative depth-first search).
    for (int c = 0; c < n; ++c) {
        for (int r : col_rows[size_t(c)]) {
            if (s.column_of_row[size_t(r)] < 0) {
                s.column_of_row[size_t(r)] = c;
                s.row_of_column[size_t(c)] = r;
                break;
            }
        }
    }
    // visited holds the last c0 that reached a row, so it needs no clearing between searches.
    std::vector<int> visited(size_t(n), -1), stack, edge, parent_row(size_t(n), -1);
    for (int c0 = 0; c0 < n; ++c0) {
        if (s.row_of_column[size_t(c0)] >= 0) continue;
        // Search from column c0 for a free row; stack holds columns.
        stack.assign(1, c0);
        edge.assign(1, 0);
        int found_row = -1;
        while (!stack.empty() && found_row < 0) {
            const int c = stack.back();
            int& e = edge.back();
            if (e >= int(col_rows[size_t(c)].size())) {
                stack.pop_back();
                edge.pop_back();
                continue;
            }
            // The edge counter advances before anything is pushed, since growing the vector may
            // invalidate the reference e.
            const int r = col_rows[size_t(c)][size_t(e++)];
            if (visited[size_t(r)] == c0) continue;
            visited[size_t(r)] = c0;
            parent_row[size_t(r)] = c;
            if (s.column_of_row[size_t(r)] < 0) {
                found_row = r;
            } else {
                stack.push_back(s.column_of_row[size_t(r)]);
                edge.push_back(0);
            }
        }
        // Flip the path back to c0.
        for (int r = found_row; r >= 0;) {
            // A search that failed leaves found_row at -1, so this loop is skipped and c0 stays
            // unmatched. Otherwise each column on the path takes the newly reached row and hands
            // its old one to the column before it.
            const int c = parent_row[size_t(r)];
            const int next = s.row_of_column[size_t(c)];
            s.row_of_column[size_t(c)] = r;
            s.column_of_row[size_t(r)] = c;
            r = c == c0 ? -1 : next;
        }
    }
    // The two parts by alternating breadth-first search.
    std::vector<char> col_seen(size_t(n), 0), row_seen(size_t(n), 0);
    std::vector<int> queue;
    for (int c = 0; c < n; ++c) {
        if (s.row_of_column[size_t(c)] < 0) {
            col_seen[size_t(c)] = 1;
            queue.push_back(c);
        }
    }
    for (size_t q = 0; q < queue.size(); ++q) {
        const int c = queue[q];
        s.free_columns.push_back(c);
        for (int r : col_rows[size_t(c)]) {
            if (row_seen[size_t(r)]) continue;
            row_seen[size_t(r)] = 1;
            s.free_rows.push_back(r);
            const int c2 = s.column_of_row[size_t(r)];
            if (c2 >= 0 && !col_seen[size_t(c2)]) {
                col_seen[size_t(c2)] = 1;
                queue.push_back(c2);
            }
        }
    }
    std::fill(col_seen.begin(), col_seen.end(), 0);
    std::fill(row_seen.begin(), row_seen.end(), 0);
    queue.clear();
    for (int r = 0; r < n; ++r) {
        if (s.column_of_row[size_t(r)] < 0) {
            row_seen[size_t(r)] = 1;
            queue.push_back(r);
        }
    }
    for (size_t q = 0; q < queue.size(); ++q) {
        const int r = queue[q];
        s.surplus_rows.push_back(r);
        for (int c : row_cols[size_t(r)]) {
            if (col_seen[size_t(c)]) continue;
            col_seen[size_t(c)] = 1;
            s.surplus_columns.push_back(c);
            const int r2 = s.row_of_column[size_t(c)];
            if (r2 >= 0 && !row_seen[size_t(r2)]) {
                row_seen[size_t(r2)] = 1;
                queue.push_back(r2);
            }
        }
    }
    // Unmatched rows and columns are equal in number in a square matrix. This speaks of the
    // pattern alone: the entries 1, -1, -1, 1 are square here although their determinant is 0.
    s.square = s.free_columns.empty() && s.surplus_rows.empty();
    std::sort(s.free_columns.begin(), s.free_columns.end());
    std::sort(s.surplus_rows.begin(), s.surplus_rows.end());
    return s;
}

// Gauss-Jordan elimination on a dense copy, so the cost grows with the block's size. Matrix
// entries in rows outside the given ones are ignored, and tol is an absolute bound on the right
// side.
Fit fit(const SparseView& a, const std::vector<double>& f, const std::vector<int>& rows,
        const std::vector<int>& columns, double tol) {
    const size_t m = rows.size(), n = columns.size();
    std::vector<int> local_row(size_t(a.n), -1), local_col(size_t(a.n), -1);
    for (size_t i = 0; i < m; ++i) local_row[size_t(rows[i])] = int(i);
    for (size_t j = 0; j < n; ++j) local_col[size_t(columns[j])] = int(j);
    // Dense [A | b], b = -f.
    std::vector<std::vector<double>> t(m, std::vector<double>(n + 1, 0.0));
    for (size_t j = 0; j < n; ++j) {
        const int c = columns[j];
        for (int k = (*a.starts)[size_t(c)]; k < (*a.starts)[size_t(c) + 1]; ++k) {
            const int i = local_row[size_t((*a.rows)[size_t(k)])];
            if (i >= 0) t[size_t(i)][j] += a.values[k];
        }
    }
    for (size_t i = 0; i < m; ++i) t[i][n] = -f[size_t(rows[i])];
    // Column by column, the largest remaining entry as pivot.
    Fit out;
    out.dx.assign(n, 0.0);
    out.determined.assign(n, 0);
    std::vector<int> pivot_row(n, -1);
    std::vector<char> used(m, 0);
    for (size_t j = 0; j < n; ++j) {
        double best = 0.0;
        size_t p = m;
        for (size_t i = 0; i < m; ++i) {
            if (!used[i] && std::fabs(t[i][j]) > best) {
                best = std::fabs(t[i][j]);
                p = i;
            }
        }
        if (p == m || best < 1e-12) continue;  // not fixed by these rows
        used[p] = 1;
        pivot_row[j] = int(p);
        out.determined[j] = 1;
        // Rows above the pivot are cleared too, so no back substitution is needed and dx can be
        // read straight from each pivot row.
        for (size_t i = 0; i < m; ++i) {
            if (i == p || t[i][j] == 0.0) continue;
            const double factor = t[i][j] / t[p][j];
            for (size_t k = j; k <= n; ++k) t[i][k] -= factor * t[p][k];
        }
    }
    // A row that never served as pivot has no coefficient left to speak of, so its right side must
    // vanish. Rows asking one unknown for steps of 5 and 3 leave 3 - 5 = -2, which is inconsistent
    // for any tol below 2.
    for (size_t i = 0; i < m; ++i) {
        if (!used[i] && std::fabs(t[i][n]) > tol) out.consistent = false;
    }
    // A column that some pivot row also reaches through an undetermined
    // column is not fixed either.
    for (size_t j = 0; j < n; ++j) {
        if (pivot_row[j] < 0) continue;
        const auto& r = t[size_t(pivot_row[j])];
        for (size_t k = 0; k < n; ++k) {
            // The pivot_row test keeps pivot columns cleared earlier in this loop from counting as
            // undetermined. With the single row x1 + x2 = 3, x1 gets the pivot, x2 none, and both
            // end undetermined.
            if (!out.determined[k] && pivot_row[k] < 0 && r[k] != 0.0) out.determined[j] = 0;
        }
        // Written even when the column is not determined; it then assumes a zero step for the
        // columns without a pivot, so check determined before using it.
        out.dx[j] = r[n] / r[j];
    }
    return out;
}

Plan plan(const SparseView& a, const std::vector<double>& f, const std::vector<double>& x,
          const std::vector<int>& terminal_row, double reltol, double restol) {
    Plan out;
    const Split parts = split(a);
    if (parts.square) {
        out.regular = true;
        return out;
    }
    if (!parts.surplus_rows.empty()) {
        // The tolerance follows the largest residual or matrix term of the surplus part, so
        // rounding in large values is not taken for a contradiction.
        double scale = 0.0;
        for (int r : parts.surplus_rows) scale = std::max(scale, std::fabs(f[size_t(r)]));
        for (int c : parts.surplus_columns) {
            for (int k = (*a.starts)[size_t(c)]; k < (*a.starts)[size_t(c) + 1]; ++k) {
                scale = std::max(scale, std::fabs(a.values[k] * x[size_t(c)]));
            }
        }
        if (!fit(a, f, parts.surplus_rows, parts.surplus_columns, reltol * scale + restol)
                 .consistent) {
            // Nothing is held in this case: held and coupled stay empty, and the rows and columns
            // name the conflict. Surplus rows that agree are merely redundant and pass on to the
            // holds.
            out.contradiction = true;
            out.rows = parts.surplus_rows;
            out.columns = parts.surplus_columns;
            return out;
        }
    }
    std::vector<std::pair<int, int>> extra;
    for (int c : parts.free_columns) {
        // A free column without a terminal row cannot be held and is left for the pairing below.
        if (terminal_row[size_t(c)] < 0) continue;
        out.held.push_back(c);
        extra.emplace_back(terminal_row[size_t(c)], c);
    }
    // The holds may settle other free columns as well, so only a new matching shows what is still
    // unmatched.
    const Split with_holds = split(a, extra);
    std::vector<int> lone_rows, lone_columns;
    for (int k = 0; k < a.n; ++k) {
        if (with_holds.column_of_row[size_t(k)] < 0) lone_rows.push_back(k);
        if (with_holds.row_of_column[size_t(k)] < 0) lone_columns.push_back(k);
    }
    // Pairs are formed by ascending index alone; a row and its column here need not share a matrix
    // entry.
    for (size_t k = 0; k < lone_rows.size() && k < lone_columns.size(); ++k) {
        out.coupled.emplace_back(lone_rows[k], lone_columns[k]);
    }
    return out;
}

}  // namespace sc::dc
