#include "describe_unit.h"

#include <dirent.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>

#include "loader/library.h"

namespace amsim {

namespace {

constexpr int exit_ok = 0, exit_usage = 2;

// Columns as wide as their widest cell, two blanks apart, no trailing blanks.
std::string table(const std::vector<std::vector<std::string>>& rows, const std::string& indent) {
    std::vector<size_t> widths;
    for (const auto& r : rows) {
        if (widths.size() < r.size()) widths.resize(r.size(), 0);
        for (size_t c = 0; c < r.size(); ++c) widths[c] = std::max(widths[c], r[c].size());
    }
    std::string out;
    for (const auto& r : rows) {
        std::string line = indent;
        for (size_t c = 0; c < r.size(); ++c) {
            line += r[c];
            if (c + 1 < r.size()) line += std::string(widths[c] - r[c].size() + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
    }
    return out;
}

std::string joined(const std::vector<std::string>& items, const char* separator) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) out += (i ? separator : "") + items[i];
    return out;
}

std::string real_path(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : path;
}

// Nothing at all there (a broken or looping link is there: the loader says what is wrong).
bool is_absent(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

std::string port_class(const sc::PortInfo& p) {
    switch (p.port_class) {
    case sc::PortClass::Terminal: return "terminal";
    case sc::PortClass::Signal: return p.mode == 2 ? "signal out" : "signal in";
    case sc::PortClass::Quantity: return p.mode == 2 ? "quantity out" : "quantity in";
    }
    return "";
}

std::string generic_type(const sc::GenericInfo& g) {
    if (g.literals.empty() || g.value_type == sc::ValueType::Boolean) return g.type_name;
    return g.type_name + " (" + joined(g.literals, ", ") + ")";
}

bool apply_maps(sc::LibraryRegistry& registry, const std::vector<std::string>& lib_maps) {
    for (const auto& m : lib_maps) {
        const auto eq = m.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == m.size()) {
            fmt::print(stderr, "amsim: --lib expects name=folder, got '{}'\n", m);
            return false;
        }
        registry.map(m.substr(0, eq), m.substr(eq + 1));
    }
    return true;
}

std::string known_libraries(const sc::LibraryRegistry& registry) {
    std::vector<std::string> names;
    for (const auto& [name, dir] : registry.mappings()) names.push_back(name);
    return joined(names, ", ");
}

}  // namespace

int inspect_unit(const std::string& unit_path, const std::vector<std::string>& lib_maps) {
    sc::LibraryRegistry registry;
    if (!apply_maps(registry, lib_maps)) return exit_usage;
    const auto dot = unit_path.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == unit_path.size()) {
        fmt::print(stderr, "amsim: '{}' is not library.unit, e.g. stdparts.vm\n", unit_path);
        return exit_usage;
    }
    const std::string library = unit_path.substr(0, dot), unit = unit_path.substr(dot + 1);
    const auto mapped = registry.mappings().find(library);
    if (mapped == registry.mappings().end()) {
        fmt::print(stderr,
                   "amsim: unknown design library '{}' (known: {}); map it with --lib {}=FOLDER\n",
                   library, known_libraries(registry), library);
        return exit_usage;
    }
    if (is_absent(mapped->second + "/" + unit + ".so")) {
        fmt::print(stderr,
                   "amsim: design library {} ({}) has no unit '{}'; amsim inspect --list shows its "
                   "units\n",
                   library, real_path(mapped->second), unit);
        return exit_usage;
    }
    try {
        const sc::ModelLibrary& lib = registry.find(library, unit);
        const sc::UnitInterface& u = lib.interface();
        std::string out = fmt::format("unit {}.{} ({})\n", library, u.unit, real_path(lib.path()));
        out += "ports (in port order):\n";
        std::vector<std::vector<std::string>> rows{
            {"#", "name", "class", "type", "unit", "default"}};
        for (size_t i = 0; i < u.ports.size(); ++i) {
            const auto& p = u.ports[i];
            rows.push_back({std::to_string(i), p.name, port_class(p), p.type_name, p.unit_symbol,
                            p.has_default ? p.default_text : ""});
        }
        out += table(rows, "  ");
        out += "generics:\n";
        if (u.generics.empty()) {
            out += "  none\n";
        } else {
            rows = {{"name", "type", "unit", "default"}};
            for (const auto& g : u.generics) {
                rows.push_back({g.name, generic_type(g), g.unit_symbol,
                                g.has_default ? g.default_text : "none (must be given)"});
            }
            out += table(rows, "  ");
        }
        out += "architectures:";
        for (size_t i = 0; i < u.architectures.size(); ++i) {
            out += fmt::format("{} {}{}", i ? "," : "", u.architectures[i],
                               i == 0 ? " (default)" : "");
        }
        out += "\n";
        if (!u.instantiates.empty()) out += "instantiates: " + joined(u.instantiates, ", ") + "\n";
        fmt::print("{}", out);
        return exit_ok;
    } catch (const sc::Error& e) {
        fmt::print(stderr, "amsim: {}\n", e.what());
        return exit_usage;
    }
}

int list_units(const std::vector<std::string>& lib_maps) {
    sc::LibraryRegistry registry;
    if (!apply_maps(registry, lib_maps)) return exit_usage;
    // Design libraries that share a folder are listed together.
    std::map<std::string, std::vector<std::string>> by_folder;
    std::vector<std::string> folders;
    for (const auto& [name, dir] : registry.mappings()) {
        const std::string folder = real_path(dir);
        if (!by_folder.count(folder)) folders.push_back(folder);
        by_folder[folder].push_back(name);
    }
    std::string out;
    for (const std::string& folder : folders) {
        const auto& names = by_folder[folder];
        out += fmt::format("{} ({})\n", joined(names, ", "), folder);
        DIR* dir = opendir(folder.c_str());
        if (!dir) {
            out += fmt::format("  cannot read the folder: {}\n", std::strerror(errno));
            continue;
        }
        std::vector<std::string> files;
        while (const dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0)
                files.push_back(name);
        }
        closedir(dir);
        std::sort(files.begin(), files.end());
        std::vector<std::vector<std::string>> rows{{"unit", "ports", "generics", "architectures"}};
        std::vector<std::string> refused;  // one line each: what is wrong with the file
        for (const std::string& file : files) {
            const std::string unit = file.substr(0, file.size() - 3);
            try {
                const sc::ModelLibrary& lib = registry.find(names.front(), unit);
                const sc::UnitInterface& u = lib.interface();
                std::vector<std::string> ports, generics;
                for (const auto& p : u.ports) ports.push_back(p.name);
                for (const auto& g : u.generics) generics.push_back(g.name);
                rows.push_back({u.unit, joined(ports, " "),
                                generics.empty() ? "-" : joined(generics, " "),
                                joined(u.architectures, " ")});
            } catch (const sc::Error& e) {
                refused.push_back(e.what());
            }
        }
        if (rows.size() == 1) {
            out += "  no model libraries\n";
        } else {
            out += table(rows, "  ");
        }
        for (const std::string& why : refused) out += "  not listed: " + why + "\n";
    }
    out += "amsim inspect LIBRARY.UNIT shows one unit in full.\n";
    fmt::print("{}", out);
    return exit_ok;
}

}  // namespace amsim
