// The users' guide against the tree: a netlist quoted on a page is the example
// it names, line for line, and every example, picture and page it points at
// exists. Pages drift when an example changes; these catch it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path source = AMS_SOURCE_DIR;

std::vector<std::string> lines_of(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// README.md and every page of docs/.
std::vector<fs::path> pages() {
    std::vector<fs::path> found{source / "README.md"};
    for (const auto& entry : fs::directory_iterator(source / "docs"))
        if (entry.path().extension() == ".md") found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
}

// A ```spice block quotes the example named last before it in its section
// (since the last heading); every line of the block must be a line of that file.
TEST(Docs, QuotedNetlistsAreTheExamplesTheyName) {
    const std::regex example_name(R"(`(examples/[A-Za-z0-9_]+\.cir)`)");
    size_t blocks = 0;
    for (const auto& page : pages()) {
        SCOPED_TRACE(page.filename().string());
        const auto lines = lines_of(page);
        std::string named;  // the example of the present section
        for (size_t k = 0; k < lines.size(); ++k) {
            const std::string& line = lines[k];
            if (line.rfind("#", 0) == 0) named.clear();
            for (std::sregex_iterator m(line.begin(), line.end(), example_name), end; m != end; ++m)
                named = (*m)[1];
            if (line != "```spice") continue;
            ASSERT_FALSE(named.empty()) << "a netlist at line " << k + 1 << " names no example";
            const auto file = lines_of(source / named);
            ASSERT_FALSE(file.empty()) << named;
            const std::set<std::string> have(file.begin(), file.end());
            for (++k; k < lines.size() && lines[k] != "```"; ++k) {
                if (lines[k].empty()) continue;
                EXPECT_TRUE(have.count(lines[k])) << named << " has no line \"" << lines[k] << "\"";
            }
            ++blocks;
        }
    }
    // One worked netlist per family page at least.
    EXPECT_GE(blocks, 6u);
}

// Examples named, pictures shown and pages linked are all there.
TEST(Docs, EveryExamplePictureAndPageNamedExists) {
    const std::regex example(R"(examples/[A-Za-z0-9_]+\.cir)");
    const std::regex link(R"(\]\(([^)#]+)\))");  // markdown links and images
    size_t checked = 0;
    for (const auto& page : pages()) {
        SCOPED_TRACE(page.filename().string());
        std::stringstream text;
        text << std::ifstream(page).rdbuf();
        const std::string s = text.str();
        for (std::sregex_iterator m(s.begin(), s.end(), example), end; m != end; ++m) {
            EXPECT_TRUE(fs::exists(source / m->str())) << m->str();
            ++checked;
        }
        for (std::sregex_iterator m(s.begin(), s.end(), link), end; m != end; ++m) {
            const std::string target = (*m)[1];
            if (target.find("://") != std::string::npos) continue;
            EXPECT_TRUE(fs::exists(page.parent_path() / target)) << target;
            ++checked;
        }
    }
    EXPECT_GT(checked, 20u);
}

}  // namespace
