/*
 * Works out the path stem for result files, makes their folder and joins files end to end.
 */
#include "output/result_files.h"

#include <sys/stat.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstring>

namespace sc::output {

std::string output_base(const std::string& netlist_path, const std::string& out_dir) {
    const auto slash = netlist_path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : netlist_path.substr(0, slash);
    std::string file = slash == std::string::npos ? netlist_path : netlist_path.substr(slash + 1);
    const auto dot = file.find_last_of('.');
    // Only the last ending goes, so "a.b.cir" gives "a.b"; a name such as ".cir", whose only dot
    // comes first, stays whole.
    if (dot != std::string::npos && dot > 0) file = file.substr(0, dot);
    return (out_dir.empty() ? dir : out_dir) + "/" + file;
}

bool make_folder(const std::string& path, std::string& error) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        error = "cannot write into " + path + ": it is a file, not a folder";
        return false;
    }
    const auto slash = path.find_last_of('/');
    // Parents are made first: "a/b/c" recurses to "a/b", then "a". A slash at index 0 is the root
    // and ends the recursion.
    if (slash != std::string::npos && slash > 0 && !make_folder(path.substr(0, slash), error)) {
        return false;
    }
    // EEXIST passes because another process may have made the folder since stat().
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
        error = fmt::format("cannot make the output folder {}: {}", path, std::strerror(errno));
        return false;
    }
    return true;
}

bool append_file(std::FILE* to, const std::string& path) {
    std::FILE* from = std::fopen(path.c_str(), "rbe");
    if (!from) return false;
    char buffer[1 << 16];
    size_t n;
    bool ok = true;
    while ((n = std::fread(buffer, 1, sizeof buffer, from)) > 0)
        ok = std::fwrite(buffer, 1, n, to) == n && ok;
    // fread() returns 0 at the end and on an error alike; ferror() tells them apart.
    ok = !std::ferror(from) && ok;
    std::fclose(from);
    return ok;
}

}  // namespace sc::output
