// Checks every table walk makes: the lines of a report joined for a message,
// and the declaration numbers of a library (odd, from the predefined 303 up,
// each used once).
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "models/table_walker.h"

namespace model_test {

inline std::string join(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    return all;
}

inline void expect_sound_declaration_numbers(const table_walk& walk) {
    std::set<int64_t> seen;
    for (const declaration_number_use& use : walk.declaration_numbers) {
        EXPECT_EQ(use.number % 2, 1) << use.where;
        EXPECT_GE(use.number, 303) << use.where;
        EXPECT_TRUE(seen.insert(use.number).second) << use.where << " repeats " << use.number;
    }
}

}  // namespace model_test
