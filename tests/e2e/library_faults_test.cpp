// Model library files as a crash, an interrupted copy or a stray command
// leave them: each is refused in one line that names the file and what is
// wrong, before the dynamic loader touches it (a library cut short killed
// the process with SIGBUS; a FIFO in its place blocked for ever), and the
// listing of a folder names each bad file and lists the rest.
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "amsim_run.h"

namespace {

namespace fs = std::filesystem;

void copy_prefix(const fs::path& from, const fs::path& to, size_t bytes) {
    const std::string all = amsim_run::read_text(from.string());
    ASSERT_GT(all.size(), bytes);
    std::ofstream(to, std::ios::binary).write(all.data(), std::streamsize(bytes));
}

struct Case {
    const char* unit;
    std::function<void(const fs::path& dir)> make;  // puts DIR/<unit>.so in place
    const char* says;                               // after "model library ./<unit>.so "
};

const fs::path models = AMS_MODEL_DIR;

const Case cases[] = {
    // Past the headers, inside the first segment, and one byte short.
    {"vm", [](const fs::path& d) { copy_prefix(models / "vm.so", d / "vm.so", 20000); },
     "is cut short (20000 bytes, an interrupted copy?): copy or build it again"},
    {"c", [](const fs::path& d) { copy_prefix(models / "c.so", d / "c.so", 200); },
     "is cut short (200 bytes, an interrupted copy?): copy or build it again"},
    {"fifo", [](const fs::path& d) { ASSERT_EQ(mkfifo((d / "fifo.so").c_str(), 0644), 0); },
     "is a FIFO, not a library file: put the built fifo.so there"},
    {"folder", [](const fs::path& d) { fs::create_directory(d / "folder.so"); },
     "is a folder, not a library file: put the built folder.so there"},
    {"loop", [](const fs::path& d) { fs::create_symlink("loop.so", d / "loop.so"); },
     ": too many levels of symbolic links (a link that leads back to itself?): point ./loop.so "
     "at the library file"},
    {"text", [](const fs::path& d) { std::ofstream(d / "text.so") << "not a library\n"; },
     "is not a shared library (no ELF header)"},
    {"empty", [](const fs::path& d) { std::ofstream(d / "empty.so"); },
     "is not a shared library (no ELF header)"},
};

std::string netlist_for(const std::string& unit) {
    return "* a unit of a local library\n.lib here .\nV1 a 0 1\nR1 a 0 1\nX1 here." + unit +
           " a 0\n.end\n";
}

TEST(LibraryFaults, EachBadFileIsRefusedInOneLineNamingIt) {
    const std::string dir = amsim_run::fresh_folder("library_faults");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unit);
        c.make(dir);
        const std::string cir = std::string(c.unit) + ".cir";
        std::ofstream(fs::path(dir) / cir) << netlist_for(c.unit);
        const amsim_run::Outcome r = amsim_run::run(cir + " -q -o out", dir, 20);
        EXPECT_EQ(r.status, 2) << r.err;
        const auto lines = amsim_run::lines_of(r.err);
        ASSERT_EQ(lines.size(), 1u) << r.err;
        const std::string head = cir + ":5:1: model library ./" + c.unit + ".so";
        EXPECT_EQ(lines[0], head + (c.says[0] == ':' ? "" : " ") + c.says);
    }
}

// Where the last loaded byte of a library lies: what follows (debug
// information, section headers) may be lost without harm.
size_t end_of_segments(const std::string& image) {
    Elf64_Ehdr eh;
    std::memcpy(&eh, image.data(), sizeof eh);
    size_t end = 0;
    for (int k = 0; k < eh.e_phnum; ++k) {
        Elf64_Phdr ph;
        std::memcpy(&ph, image.data() + eh.e_phoff + size_t(k) * sizeof ph, sizeof ph);
        if (ph.p_type == PT_LOAD) end = std::max(end, size_t(ph.p_offset + ph.p_filesz));
    }
    return end;
}

TEST(LibraryFaults, ACopyCutAfterItsLastSegmentStillRunsOneByteLessIsRefused) {
    if (sizeof(void*) != 8) GTEST_SKIP() << "reads a 64-bit ELF file";
    const std::string dir = amsim_run::fresh_folder("library_cut");
    const std::string image = amsim_run::read_text((models / "vm.so").string());
    const size_t end = end_of_segments(image);
    ASSERT_GT(end, 4096u);
    ASSERT_LE(end, image.size());
    std::ofstream(fs::path(dir) / "t.cir")
        << "* t\n.lib here .\nV1 a 0 1\nR1 a 0 1\nX1 here.vm v=q p=a m=0\n.end\n";
    for (const size_t bytes : {end, end - 1}) {
        SCOPED_TRACE(bytes);
        std::ofstream(fs::path(dir) / "vm.so", std::ios::binary)
            .write(image.data(), std::streamsize(bytes));
        const amsim_run::Outcome r = amsim_run::run("t.cir -q -o out", dir, 20);
        if (bytes == end) {
            EXPECT_EQ(r.status, 0) << r.err;
        } else {
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err, "t.cir:5:1: model library ./vm.so is cut short (" +
                                 std::to_string(bytes) +
                                 " bytes, an interrupted copy?): copy or build it again\n");
        }
    }
}

TEST(LibraryFaults, ListingNamesEachBadFileAndListsTheRest) {
    const std::string dir = amsim_run::fresh_folder("library_listing");
    for (const Case& c : cases) c.make(dir);
    fs::copy_file(models / "am.so", fs::path(dir) / "am.so");
    fs::copy_file(models / "am.guide", fs::path(dir) / "am.guide");  // its descriptions
    const amsim_run::Outcome r = amsim_run::run("inspect --list --lib here=.", dir, 20);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\n  am  ideal ammeter: a branch current as a quantity\n"),
              std::string::npos)
        << r.out;
    for (const Case& c : cases) {
        EXPECT_NE(r.out.find(std::string("\n  not listed: model library ./") + c.unit + ".so"),
                  std::string::npos)
            << c.unit << "\n"
            << r.out;
    }
    // The standard libraries are listed in full beside them.
    EXPECT_NE(r.out.find("\n  vm "), std::string::npos) << r.out;
}

}  // namespace
