// Loading a model library runs none of its code: no static initialiser, no
// constructor function. Its .init_array then holds only what the toolchain
// puts into every shared library, as much as in a library that has no
// initialisers at all (the loader's notamodel fixture).
#include <elf.h>
#include <link.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The size of the named section of a shared library file, or -1 when the
// file or the section cannot be read.
long section_size(const std::string& path, const char* name) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> image{std::istreambuf_iterator<char>(file), {}};
    auto fits = [&](uint64_t offset, uint64_t size) {
        return offset <= image.size() && size <= image.size() - offset;
    };
    if (!fits(0, sizeof(ElfW(Ehdr)))) return -1;
    const auto* header = reinterpret_cast<const ElfW(Ehdr)*>(image.data());
    if (!fits(header->e_shoff, uint64_t(header->e_shnum) * sizeof(ElfW(Shdr))) ||
        header->e_shstrndx >= header->e_shnum) {
        return -1;
    }
    const auto* sections = reinterpret_cast<const ElfW(Shdr)*>(image.data() + header->e_shoff);
    const ElfW(Shdr)& names = sections[header->e_shstrndx];
    if (!fits(names.sh_offset, names.sh_size)) return -1;
    for (int s = 0; s < header->e_shnum; ++s) {
        const uint64_t at = sections[s].sh_name;
        if (at >= names.sh_size) continue;
        const char* section_name = image.data() + names.sh_offset + at;
        if (std::strncmp(section_name, name, names.sh_size - at) == 0) {
            return long(sections[s].sh_size);
        }
    }
    return -1;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool instrumented = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool instrumented = true;
#else
constexpr bool instrumented = false;
#endif
#else
constexpr bool instrumented = false;
#endif

TEST(ModelLoading, NoLibraryRunsCodeWhenLoaded) {
    if (instrumented) {
        GTEST_SKIP() << "the sanitizer adds a constructor to every object file";
    }
    const long baseline =
        section_size(std::string(AMS_TEST_MODEL_DIR) + "/notamodel.so", ".init_array");
    ASSERT_GE(baseline, 0) << "notamodel.so has no readable .init_array";
    int libraries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(AMS_MODEL_DIR)) {
        if (entry.path().extension() != ".so") continue;
        SCOPED_TRACE(entry.path().filename().string());
        ++libraries;
        const long size = section_size(entry.path().string(), ".init_array");
        ASSERT_GE(size, 0);
        EXPECT_LE(size, baseline) << "a static initialiser or constructor runs at load";
    }
    EXPECT_EQ(libraries, 15);
}

}  // namespace
