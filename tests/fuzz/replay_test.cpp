// Every checked-in fuzz input, seeds and past failures alike, through the
// same target the fuzzer runs; the netlist fuzzer's seeds include every
// example, read from examples/ as fuzz/run.sh does. A regression shows as a crash or a sanitizer
// report here, in the normal and the sanitizer build.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "targets.h"

namespace {

namespace fs = std::filesystem;

struct Target {
    const char* name;
    int (*run)(const uint8_t*, size_t);
    const char* more_seeds;  // a folder of the source tree, or null
};

constexpr Target targets[] = {
    {"netlist", ams_fuzz::netlist_input, "examples"},
    {"elaborate", ams_fuzz::elaborate_input, nullptr},
    {"text", ams_fuzz::text_input, nullptr},
};

// The files of a folder of the source tree, in name order.
std::vector<fs::path> inputs_of(const std::string& folder) {
    std::vector<fs::path> files;
    const fs::path dir = fs::path(AMS_SOURCE_DIR) / folder;
    if (!fs::is_directory(dir)) return files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(FuzzReplay, EveryCheckedInInputRunsClean) {
    for (const Target& t : targets) {
        const auto seeds = inputs_of(std::string("fuzz/corpus/") + t.name);
        EXPECT_FALSE(seeds.empty()) << t.name << " has no seed corpus";
        auto files = seeds;
        if (t.more_seeds) {
            const auto more = inputs_of(t.more_seeds);
            EXPECT_FALSE(more.empty()) << t.name << ": nothing in " << t.more_seeds;
            files.insert(files.end(), more.begin(), more.end());
        }
        const auto failures = inputs_of(std::string("fuzz/regressions/") + t.name);
        files.insert(files.end(), failures.begin(), failures.end());
        for (const auto& f : files) {
            SCOPED_TRACE(f.string());
            const std::string bytes = contents(f);
            EXPECT_EQ(t.run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
        }
        // The empty input is a case of its own for every target.
        EXPECT_EQ(t.run(nullptr, 0), 0) << t.name;
    }
}

}  // namespace
