// Every checked-in fuzz input, seeds and past failures alike, through the
// same target the fuzzer runs. A regression shows as a crash or a sanitizer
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
};

constexpr Target targets[] = {
    {"netlist", ams_fuzz::netlist_input},
    {"elaborate", ams_fuzz::elaborate_input},
    {"text", ams_fuzz::text_input},
};

std::vector<fs::path> inputs_of(const std::string& folder) {
    std::vector<fs::path> files;
    const fs::path dir = fs::path(AMS_SOURCE_DIR) / "fuzz" / folder;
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
        const auto seeds = inputs_of(std::string("corpus/") + t.name);
        EXPECT_FALSE(seeds.empty()) << t.name << " has no seed corpus";
        auto files = seeds;
        const auto failures = inputs_of(std::string("regressions/") + t.name);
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
