// The same netlist gives the same bytes: every example run twice, every
// result file compared whole. (The raw header's Date line and the VCD's
// $date are part of it: SOURCE_DATE_EPOCH fixes them.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "amsim_run.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Determinism, EveryExampleGivesTheSameFilesTwice) {
    std::vector<fs::path> examples;
    for (const auto& entry : fs::directory_iterator(fs::path(AMS_SOURCE_DIR) / "examples")) {
        if (entry.path().extension() == ".cir") examples.push_back(entry.path());
    }
    std::sort(examples.begin(), examples.end());
    ASSERT_FALSE(examples.empty());
    setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
    size_t compared = 0;
    for (const auto& example : examples) {
        SCOPED_TRACE(example.filename().string());
        const std::string stem = example.stem().string();
        std::string dirs[2];
        amsim_run::Outcome runs[2];
        for (int k = 0; k < 2; ++k) {
            dirs[k] = amsim_run::fresh_folder("same_" + stem + std::to_string(k));
            // Pictures are gnuplot's work, not the simulator's: left out.
            runs[k] = amsim_run::run(amsim_run::quoted(example.string()) + " -q --no-plot -o " +
                                         amsim_run::quoted(dirs[k]),
                                     dirs[k]);
        }
        EXPECT_LT(runs[0].status, 124) << runs[0].err;  // neither killed nor crashed
        EXPECT_EQ(runs[0].status, runs[1].status);
        const auto names = files_in(dirs[0]);
        ASSERT_EQ(names, files_in(dirs[1]));
        for (const auto& name : names) {
            SCOPED_TRACE(name);
            const std::string a = amsim_run::read_text(dirs[0] + "/" + name);
            const std::string b = amsim_run::read_text(dirs[1] + "/" + name);
            EXPECT_EQ(a.size(), b.size());
            EXPECT_TRUE(a == b) << "first difference at byte "
                                << std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first -
                                       a.begin();
            ++compared;
        }
    }
    // Some example has a transient with events: its CSV, raw and VCD files are among these.
    EXPECT_GE(compared, 3u);
}

}  // namespace
