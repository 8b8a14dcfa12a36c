// The bad-input corpus (tests/bad): every netlist there through amsim, each
// with the exit status and the exact first line of the message that
// tests/bad/expected.txt gives it. None may crash, hang or say much.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "amsim_run.h"

namespace {

namespace fs = std::filesystem;

const fs::path corpus = fs::path(AMS_SOURCE_DIR) / "tests" / "bad";

struct Case {
    std::string file;
    int status = 0;
    std::string first_line;
};

std::string substituted(std::string text) {
    // The kernel names its model folder resolved; a .lib folder as written.
    const std::pair<const char*, std::string> places[] = {
        {"@TEST_MODEL_DIR@", AMS_TEST_MODEL_DIR},
        {"@MODEL_DIR@", fs::weakly_canonical(AMS_MODEL_DIR).string()}};
    for (const auto& [mark, value] : places) {
        for (size_t at = text.find(mark); at != std::string::npos;
             at = text.find(mark, at + value.size())) {
            text.replace(at, std::string(mark).size(), value);
        }
    }
    return text;
}

std::vector<Case> expected_cases() {
    std::vector<Case> cases;
    std::ifstream in(corpus / "expected.txt");
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        Case c;
        words >> c.file >> c.status >> std::ws;
        std::getline(words, c.first_line);
        c.first_line = substituted(c.first_line);
        cases.push_back(c);
    }
    return cases;
}

// The corpus, placeholders filled in, in a folder of its own.
std::string copy_of_corpus() {
    const std::string dir = amsim_run::fresh_folder("bad");
    for (const auto& entry : fs::directory_iterator(corpus)) {
        const fs::path to = fs::path(dir) / entry.path().filename();
        if (entry.path().extension() == ".cir") {
            std::ofstream(to, std::ios::binary)
                << substituted(amsim_run::read_text(entry.path().string()));
        } else {
            fs::copy_file(entry.path(), to);
        }
    }
    return dir;
}

TEST(BadInput, EveryCaseGivesItsStatusAndFirstLine) {
    const std::vector<Case> cases = expected_cases();
    ASSERT_GT(cases.size(), 30u);
    const std::string dir = copy_of_corpus();
    const bool root = geteuid() == 0;

    // Every netlist of the corpus has its expectation, and only missing.cir is missing.
    std::set<std::string> listed;
    for (const auto& c : cases) listed.insert(c.file);
    for (const auto& entry : fs::directory_iterator(corpus)) {
        if (entry.path().extension() == ".cir") {
            EXPECT_TRUE(listed.count(entry.path().filename().string()))
                << entry.path() << " has no expectation";
        }
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path path = fs::path(dir) / c.file;
        if (c.file.back() == '/') {
            fs::create_directories(path);
        } else if (c.file == "missing.cir") {
            ASSERT_FALSE(fs::exists(path));
        } else {
            ASSERT_TRUE(fs::exists(path));
        }
        if (c.file == "unreadable.cir") {
            if (root) continue;  // permissions do not stop root
            chmod(path.c_str(), 0);
        }
        const amsim_run::Outcome r =
            amsim_run::run(amsim_run::quoted(c.file) + " -o out -q", dir, 60);
        EXPECT_EQ(r.status, c.status) << r.err;
        const auto err = amsim_run::lines_of(r.err);
        ASSERT_FALSE(err.empty()) << "nothing on standard error";
        EXPECT_EQ(err[0], c.first_line);
        // One clear line; a note or two at most, and nothing else said.
        EXPECT_LE(err.size(), 3u) << r.err;
        EXPECT_LE(amsim_run::lines_of(r.out).size(), 3u) << r.out;
    }
}

}  // namespace
