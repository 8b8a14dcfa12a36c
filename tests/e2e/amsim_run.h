// amsim run as a user runs it, in a folder of the test's choosing, killed
// when it takes too long, with standard output and error kept apart.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace amsim_run {

struct Outcome {
    int status = -1;  // the exit status; 124 when the time ran out, 128 + n after signal n
    std::string out, err;
};

inline std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A new, empty folder for one test.
inline std::string fresh_folder(const std::string& name) {
    const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) /
                                      ("amsim_" + name + "_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

// `amsim <args>` in `folder`, given `seconds` before it is killed.
inline Outcome run(const std::string& args, const std::string& folder, int seconds = 60) {
    static int runs = 0;
    const std::string err_file = testing::TempDir() + "amsim_run_" + std::to_string(getpid()) +
                                 "_" + std::to_string(++runs) + ".err";
    const std::string command =
        "cd " + quoted(folder) + " && timeout -k 5 " + std::to_string(seconds) + " " +
        quoted(std::string(AMS_BIN_DIR) + "/amsim") + " " + args + " 2>" + quoted(err_file);
    Outcome r;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return r;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
    const int w = pclose(p);
    r.status = WIFEXITED(w) ? WEXITSTATUS(w) : 128 + (WIFSIGNALED(w) ? WTERMSIG(w) : 0);
    r.err = read_text(err_file);
    std::remove(err_file.c_str());
    return r;
}

// The file a run is writing in place of `path` (hidden beside it, renamed
// to `path` when complete), "" when there is none.
inline std::string in_progress(const std::string& path) {
    const std::filesystem::path p(path);
    const std::string prefix = "." + p.filename().string() + ".";
    std::error_code ec;
    const auto dir = p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) return entry.path().string();
    }
    return "";
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The fields of one CSV line: quoted fields may hold commas and doubled quotes.
inline std::vector<std::string> csv_fields(const std::string& line) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
            fields.back() += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

}  // namespace amsim_run
