/*
 * Builds the text of amsim inspect, for one unit or for all units of the mapped design libraries,
 * and writes it to standard output in one go. Both entry points first add the name=folder pairs to
 * a fresh registry, then read unit interfaces through it. find_unit does the lookup for a single
 * unit and reports trouble as text, leaving the printing to its caller. The layout helpers
 * (wrapped, table, hanging) return finished strings that end in a newline, so callers just append
 * them.
 */
#include "describe_unit.h"

#include <dirent.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "loader/library.h"
#include "text.h"
#include "unit_guide.h"

namespace amsim {

namespace {

// exit_failed is returned only when the listing cannot be written; a bad --lib pair, a unit not
// found or one that fails to load gives exit_usage.
constexpr int exit_ok = 0, exit_failed = 1, exit_usage = 2;
constexpr size_t terminal_width = 80;

// `text` in lines of at most `width` columns, each after `indent`; the first
// line starts `first` columns in (text already written on it).
std::string wrapped(const std::string& text, size_t first, const std::string& indent,
                    size_t width = terminal_width) {
    std::string out, line;
    // `column` is where the current line starts, not where it has got to; the length of `line` is
    // added in the test below. Only the first line starts at `first`, later ones start after the
    // indent.
    size_t column = first;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        start = end + 1;
        // Runs of blanks give empty words, so they collapse into one blank in the output.
        if (word.empty()) continue;
        // The 1 is the blank before the word: from column 2, a line of 70 and a word of 8 make 81,
        // over 80, so the word moves down. A word wider than the whole line is kept in one piece,
        // because an empty line is never broken.
        if (!line.empty() && column + line.size() + 1 + word.size() > width) {
            out += line + "\n" + indent;
            column = indent.size();
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    return out + line + "\n";
}

// Columns as wide as their widest cell, two blanks apart, no trailing blanks.
// A row's note, when it has one, follows it on lines of its own, indented
// two past the start of column `note_column`, wrapped to the terminal's width.
std::string table(const std::vector<std::vector<std::string>>& rows, const std::string& indent,
                  const std::vector<std::string>& notes = {}, size_t note_column = 0) {
    std::vector<size_t> widths;
    for (const auto& r : rows) {
        // Rows may differ in length; the widths grow to the longest row seen so far.
        if (widths.size() < r.size()) widths.resize(r.size(), 0);
        for (size_t c = 0; c < r.size(); ++c) widths[c] = std::max(widths[c], r[c].size());
    }
    size_t note_at = indent.size() + 2;
    // Adds up the columns left of `note_column`, each with its gap of two. For the ports table,
    // indent 2 and a "#" column one wide give 2 + 2 + 1 + 2 = 7, two past the name column's start
    // at 5.
    for (size_t c = 0; c < note_column && c < widths.size(); ++c) note_at += widths[c] + 2;
    const std::string note_indent(note_at, ' ');
    std::string out;
    for (size_t k = 0; k < rows.size(); ++k) {
        const auto& r = rows[k];
        std::string line = indent;
        for (size_t c = 0; c < r.size(); ++c) {
            line += r[c];
            // The last cell gets no padding. Blanks can still end the line when that cell is
            // empty, such as a port without a default, and the loop below removes them.
            if (c + 1 < r.size()) line += std::string(widths[c] - r[c].size() + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
        // `notes` runs parallel to `rows` but may be shorter; rows beyond its end simply have no
        // note.
        if (k < notes.size() && !notes[k].empty())
            out += note_indent + wrapped(notes[k], note_indent.size(), note_indent);
    }
    return out;
}

// Two columns, the second wrapped beside the first.
std::string hanging(const std::vector<std::pair<std::string, std::string>>& rows,
                    const std::string& indent) {
    size_t width = 0;
    for (const auto& r : rows) width = std::max(width, r.first.size());
    // The indent of the wrapped lines equals the column where the right text begins: indent 2 and
    // a widest left cell of 6 give 10. The same number goes to wrapped as the space already used
    // on the first line.
    const std::string next(indent.size() + width + 2, ' ');
    std::string out;
    for (const auto& [left, right] : rows) {
        // A row without a right text is written without padding, which keeps trailing blanks out
        // of the output.
        if (right.empty()) {
            out += indent + left + "\n";
            continue;
        }
        out += indent + left + std::string(width - left.size() + 2, ' ') +
               wrapped(right, next.size(), next);
    }
    return out;
}

// The unit column: the type's or the guide's symbol; "-" for a pure number,
// "any" for what the unit is given.
std::string unit_cell(const std::string& symbol, const std::string& guide_unit) {
    if (!symbol.empty()) return symbol;
    if (guide_unit == ams::pure_number) return "-";
    if (guide_unit == ams::as_given) return "any";
    return guide_unit;
}

std::string joined(const std::vector<std::string>& items, const char* separator) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) out += (i ? separator : "") + items[i];
    return out;
}

std::string real_path(const std::string& path) {
    char buf[PATH_MAX];
    // When the path cannot be resolved, for example because the folder does not exist, it is
    // returned as given, so messages still have something to show.
    return realpath(path.c_str(), buf) ? std::string(buf) : path;
}

// Nothing at all there (a broken or looping link is there: the loader says what is wrong).
bool is_absent(const std::string& path) {
    struct stat st {};
    // Only ENOENT means absent. Any other failure, such as a folder that may not be searched,
    // counts as present and is left to the loader to explain.
    return lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// Names compare without regard to case, as the netlist's do (STDPARTS.VM).
using sc::text::same_word;

bool has_unit(const std::string& folder, const std::string& unit) {
    // The exact file name is tried first, which avoids reading the folder in the common case; only
    // then are all entries compared without regard to case.
    if (!is_absent(folder + "/" + unit + ".so")) return true;
    DIR* dir = opendir(folder.c_str());
    // A folder that cannot be opened counts as not having the unit, so find_unit reports the unit
    // as missing.
    if (!dir) return false;
    bool found = false;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        found = found || same_word(name, unit + ".so");
    }
    closedir(dir);
    return found;
}

std::string port_class(const sc::PortInfo& p) {
    switch (p.port_class) {
    case sc::PortClass::Terminal: return "terminal";
    // Mode 2 is printed as out and every other mode as in, here and for quantities.
    case sc::PortClass::Signal: return p.mode == 2 ? "signal out" : "signal in";
    case sc::PortClass::Quantity: return p.mode == 2 ? "quantity out" : "quantity in";
    }
    return "";
}

std::string generic_type(const sc::GenericInfo& g) {
    // Literals are listed after the type name, as in "t (a, b)", except for a Boolean, which keeps
    // the bare name even if it has some.
    if (g.literals.empty() || g.value_type == sc::ValueType::Boolean) return g.type_name;
    return g.type_name + " (" + joined(g.literals, ", ") + ")";
}

// The listing to standard output, which must take it (a full disk, a closed pipe).
int print_out(const std::string& out) {
    // Cleared so that a value left by an earlier call is not reported as the reason. The flush is
    // part of the check because fputs may succeed while the text is still in the buffer.
    errno = 0;
    if (std::fputs(out.c_str(), stdout) >= 0 && std::fflush(stdout) == 0) return exit_ok;
    fmt::print(stderr, "amsim: cannot write to standard output: {}\n",
               std::strerror(errno ? errno : EIO));
    return exit_failed;
}

bool apply_maps(sc::LibraryRegistry& registry, const std::vector<std::string>& lib_maps) {
    for (const auto& m : lib_maps) {
        const auto eq = m.find('=');
        // Both sides of the first '=' must have text. The folder may itself contain '=': "a=b=c"
        // maps a to "b=c". Pairs before a bad one are already mapped, but both callers give up at
        // once.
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

// Checks the form of the path, then the library, then the file, and loads only at the end, so each
// kind of mistake gets its own message. On nullptr `error` is set and nothing has been printed.
// The pointer refers to what the registry hands out, so the caller must not delete it.
const sc::ModelLibrary* find_unit(sc::LibraryRegistry& registry, const std::string& unit_path,
                                  std::string& mapped_name, std::string& error) {
    // Only the first dot separates: "a.b.c" is library a and unit "b.c". A dot at either end
    // leaves one side empty and is refused.
    const auto dot = unit_path.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == unit_path.size()) {
        error = fmt::format("amsim: '{}' is not library.unit, e.g. stdparts.vm", unit_path);
        return nullptr;
    }
    const std::string library = unit_path.substr(0, dot), unit = unit_path.substr(dot + 1);
    const auto& maps = registry.mappings();
    const auto mapped = std::find_if(maps.begin(), maps.end(),
                                     [&](const auto& m) { return same_word(m.first, library); });
    if (mapped == registry.mappings().end()) {
        error = fmt::format(
            "amsim: unknown design library '{}' (known: {}); map it with --lib {}=FOLDER", library,
            known_libraries(registry), library);
        return nullptr;
    }
    // Asked before loading so that a plain misspelling gets a message pointing to the list instead
    // of the loader's error.
    if (!has_unit(mapped->second, unit)) {
        error = fmt::format(
            "amsim: design library {} ({}) has no unit '{}'; amsim inspect --list shows its units",
            library, real_path(mapped->second), unit);
        return nullptr;
    }
    // The name as it was mapped, whatever case the user typed. It is set before the load, so it is
    // filled in even when the load fails.
    mapped_name = mapped->first;
    try {
        return &registry.find(library, unit);
    } catch (const sc::Error& e) {
        error = fmt::format("amsim: {}", e.what());
        return nullptr;
    }
}

int inspect_unit(const std::string& unit_path, const std::vector<std::string>& lib_maps) {
    sc::LibraryRegistry registry;
    // The registry is local and `found` points to what it handed out, so everything read from the
    // unit has to be turned into text before this function returns.
    if (!apply_maps(registry, lib_maps)) return exit_usage;
    std::string mapped, error;
    const sc::ModelLibrary* found = find_unit(registry, unit_path, mapped, error);
    if (!found) {
        fmt::print(stderr, "{}\n", error);
        return exit_usage;
    }
    const std::string library = unit_path.substr(0, unit_path.find('.'));
    try {
        const sc::ModelLibrary& lib = *found;
        const sc::UnitInterface& u = lib.interface();
        // Everything is gathered in `out` and printed at the end, so an sc::Error halfway through
        // leaves standard output empty.
        std::string out = fmt::format("unit {}.{} ({})\n", mapped, u.unit, real_path(lib.path()));
        if (!u.summary.empty()) out += "  " + wrapped(u.summary, 2, "  ");
        // The unit's own tables may name another design library than the one asked for; the extra
        // line then gives both.
        if (!u.library.empty() && u.library != library) {
            out +=
                fmt::format("  (a unit of design library {}, here under {})\n", u.library, library);
        }
        out += "ports (in port order):\n";
        std::vector<std::vector<std::string>> rows{
            {"#", "name", "class", "type", "unit", "default"}};
        // The empty first note belongs to the header row. Each push to `rows` needs a push to
        // `notes`, or the meanings slide to the wrong port.
        std::vector<std::string> notes{""};
        for (size_t i = 0; i < u.ports.size(); ++i) {
            const auto& p = u.ports[i];
            rows.push_back({std::to_string(i), p.name, port_class(p), p.type_name,
                            unit_cell(p.unit_symbol, p.guide_unit),
                            p.has_default ? p.default_text : ""});
            notes.push_back(p.meaning);
        }
        // Note column 1 sets the meanings under the name rather than under the number.
        out += table(rows, "  ", notes, 1);
        out += "generics:\n";
        if (u.generics.empty()) {
            out += "  none\n";
        } else {
            rows = {{"name", "type", "unit", "default"}};
            notes = {""};
            for (const auto& g : u.generics) {
                rows.push_back({g.name, generic_type(g), unit_cell(g.unit_symbol, g.guide_unit),
                                g.has_default ? g.default_text : "none (must be given)"});
                notes.push_back(g.meaning);
            }
            out += table(rows, "  ", notes);
        }
        // With no meanings at all, the names fit on one line, such as "architectures: a (default),
        // b". In both forms the first one listed is the default.
        if (u.architecture_meanings.empty()) {
            out += "architectures:";
            for (size_t i = 0; i < u.architectures.size(); ++i) {
                out += fmt::format("{} {}{}", i ? "," : "", u.architectures[i],
                                   i == 0 ? " (default)" : "");
            }
            out += "\n";
        } else {
            out += "architectures (Xname lib.unit(arch) picks one):\n";
            std::vector<std::pair<std::string, std::string>> arch;
            for (size_t i = 0; i < u.architectures.size(); ++i) {
                // A single architecture may lack a meaning even when others have one; the empty
                // text makes hanging print just its name.
                const auto m = u.architecture_meanings.find(u.architectures[i]);
                arch.emplace_back(u.architectures[i] + (i == 0 ? " (default)" : ""),
                                  m == u.architecture_meanings.end() ? "" : m->second);
            }
            out += hanging(arch, "  ");
        }
        if (!u.probes.empty()) {
            out += "inside an instance X, to probe:\n";
            size_t name_width = 0;
            // The 5 is a kind of one character plus "(X." and ")": a name of 3 gives 8. The width
            // is needed before the second loop can line up the units.
            for (const auto& p : u.probes) name_width = std::max(name_width, p.name.size() + 5);
            std::vector<std::pair<std::string, std::string>> probes;
            for (const auto& p : u.probes) {
                std::string meaning = p.meaning;
                if (!p.architectures.empty())
                    meaning += " (" + joined(p.architectures, ", ") + " only)";
                std::string left = fmt::format("{}(X.{})", p.kind, p.name);
                // The probe and its unit share the left cell, padded by hand, because hanging lays
                // out only two columns.
                left += std::string(name_width - left.size() + 2, ' ') +
                        unit_cell(p.unit_symbol, p.guide_unit);
                probes.emplace_back(left, meaning);
            }
            out += hanging(probes, "  ");
        }
        if (!u.instantiates.empty()) out += "instantiates: " + joined(u.instantiates, ", ") + "\n";
        return print_out(out);
    } catch (const sc::Error& e) {
        fmt::print(stderr, "amsim: {}\n", e.what());
        return exit_usage;
    }
}

int list_units(const std::vector<std::string>& lib_maps) {
    sc::LibraryRegistry registry;
    if (!apply_maps(registry, lib_maps)) return exit_usage;
    struct Listed {
        std::string unit, what;
    };
    // Each unit under the design library its guide names, when that library
    // is mapped to the unit's folder; else under the folder's first name.
    std::map<std::string, std::vector<Listed>> by_library;
    // by library, one line each: what is wrong with the file
    std::map<std::string, std::vector<std::string>> refused;
    std::map<std::string, std::string> problems;  // by library
    std::map<std::string, std::vector<std::string>> by_folder;
    std::vector<std::string> folders;
    // Groups library names by resolved folder, so a folder mapped under several names, or through
    // a link, is read once. `folders` keeps the order in which they were first met.
    for (const auto& [name, dir] : registry.mappings()) {
        const std::string folder = real_path(dir);
        // Must come before the next line, whose operator[] creates the entry and would make every
        // folder look known.
        if (!by_folder.count(folder)) folders.push_back(folder);
        by_folder[folder].push_back(name);
    }
    for (const std::string& folder : folders) {
        const auto& names = by_folder[folder];
        // Creates an empty entry on purpose: a library without units still gets its heading in the
        // output.
        for (const auto& name : names) by_library[name];
        DIR* dir = opendir(folder.c_str());
        if (!dir) {
            problems[names.front()] =
                fmt::format("cannot read the folder: {}", std::strerror(errno));
            continue;
        }
        std::vector<std::string> files;
        while (const dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            // The length test leaves out a file called just ".so", which would give an empty unit
            // name.
            if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0)
                files.push_back(name);
        }
        closedir(dir);
        // readdir returns entries in no fixed order; sorting makes the listing repeatable.
        std::sort(files.begin(), files.end());
        for (const std::string& file : files) {
            const std::string unit = file.substr(0, file.size() - 3);
            // The try is inside the loop, so one file that fails to load is noted as refused and
            // the rest are still listed.
            try {
                const sc::UnitInterface& u = registry.find(names.front(), unit).interface();
                // With a folder mapped as a and b, a unit whose guide names b is listed under b;
                // one that names c, or nothing, goes under a, the first name.
                const bool own = std::find(names.begin(), names.end(), u.library) != names.end();
                std::string what = u.summary;
                if (what.empty()) {
                    std::vector<std::string> ports, generics;
                    for (const auto& p : u.ports) ports.push_back(p.name);
                    for (const auto& g : u.generics) generics.push_back(g.name);
                    what =
                        fmt::format("ports {}; generics {}; architectures {}", joined(ports, " "),
                                    generics.empty() ? "none" : joined(generics, " "),
                                    joined(u.architectures, " "));
                }
                by_library[own ? u.library : names.front()].push_back({u.unit, what});
            } catch (const sc::Error& e) {
                refused[names.front()].push_back(e.what());
            }
        }
    }
    std::string out;
    for (const auto& [library, units] : by_library) {
        // at() finds its entry, since every key of by_library was taken from the registry's own
        // mappings.
        out += fmt::format("{} ({})\n", library, real_path(registry.mappings().at(library)));
        if (problems.count(library)) out += "  " + problems[library] + "\n";
        std::vector<std::pair<std::string, std::string>> rows;
        for (const auto& u : units) rows.emplace_back(u.unit, u.what);
        if (rows.empty() && !problems.count(library)) out += "  no model libraries\n";
        out += hanging(rows, "  ");
        for (const std::string& why : refused[library]) out += "  not listed: " + why + "\n";
    }
    out += "amsim inspect LIBRARY.UNIT shows one unit in full.\n";
    // Unreadable folders and refused files are only lines in the listing; the exit status depends
    // on the writing alone.
    return print_out(out);
}

}  // namespace amsim
