/*
 * Turns a library and unit name into a loaded model library with a description of its interface.
 * The registry maps design library names to folders, finds the unit's .so there without regard to
 * case, and keeps what it has loaded under the file's path. Opening a library runs in a fixed
 * order: the file is checked on disk, loaded, tested for its exports, interface version and unit
 * name, and then its declaration tables are copied into a UnitInterface. The optional guide comes
 * last, because its texts attach to ports and generics that must already be listed. Problems with
 * the model library itself end in an Error, while problems with the guide file leave the
 * description without it.
 */
#include "loader/library.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "decl_tables.h"
#include "unit_guide.h"

namespace sc {

namespace {

using ams::decl_expr;
using ams::decl_symbol;
using ams::decl_type;

// Accepts 1 to 200 ASCII letters, digits and underscores; a leading digit passes too. Since
// neither '/' nor '.' gets through, a name joined to a folder stays a single file name inside it.
bool is_identifier(const std::string& s) {
    if (s.empty() || s.size() > 200) return false;
    for (char c : s) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_'))
            return false;
    }
    return true;
}

// Follows the base links to the type that has none, and gives null for null. The walk stops after
// 64 links, so a chain that loops still ends, with whatever type it has reached.
const decl_type* root_type(const decl_type* t) {
    for (int guard = 0; t && t->base && guard < 64; ++guard) t = t->base;
    return t;
}

ValueType value_type_of(const decl_type* t) {
    const decl_type* root = root_type(t);
    if (!root) return ValueType::Other;
    // Tested by name before the class, because VHDL's boolean is itself an enumeration and the
    // switch would report it as one. The root's name is compared, so subtypes of boolean count as
    // well.
    if (root->name && std::strcmp(root->name, "boolean") == 0) return ValueType::Boolean;
    switch (root->class_flags.lo) {
    case ams::class_integer: return ValueType::Integer;
    case ams::class_enumeration: return ValueType::Enumeration;
    case ams::class_floating: return ValueType::Real;
    case ams::class_physical: return ValueType::Physical;
    default: return ValueType::Other;
    }
}

// The literal at index i is the name of value i, an order evaluate_default relies on when it
// indexes this list. A type whose root is no enumeration gives an empty list.
std::vector<std::string> literals_of(const decl_type* t) {
    std::vector<std::string> out;
    const decl_type* root = root_type(t);
    if (!root || root->class_flags.lo != ams::class_enumeration || !root->class_record) return out;
    const auto* e = static_cast<const ams::decl_enumeration*>(root->class_record);
    for (int i = 0; i < e->one_count.hi; ++i) out.emplace_back(e->literals[i]->name);
    return out;
}

// Searches from the subtype towards its root, so the "symbol" attribute nearest to the given type
// wins. One whose value is not a string is passed over and the search goes on.
std::string unit_symbol_of(const decl_type* t) {
    for (int guard = 0; t && guard < 64; ++guard, t = t->base) {
        const ams::decl_attribute_list* attrs = t->attributes;
        if (!attrs) continue;
        for (uint64_t i = 0; i < attrs->count; ++i) {
            if (std::strcmp(attrs->declarations[i]->name, "symbol") == 0) {
                const decl_expr* v = attrs->values[i];
                if (v && v->count_kind.hi == ams::expr_string && v->value.text)
                    return v->value.text;
            }
        }
    }
    return "";
}

// The value and text of a default expression, for defaults the kernel shows
// or needs (an unconnected quantity input takes its declared default).
bool evaluate_default(const decl_expr* e, const decl_type* target, double& value, std::string& text,
                      int depth = 0) {
    // True means that `value` holds a number. False can still leave something in `text`, as a
    // string or an unresolved name does, so callers must not take a text as proof of a value. The
    // depth limit ends defaults that refer to each other in a circle.
    if (!e || depth > 16) return false;
    switch (e->count_kind.hi) {
    case ams::expr_real:
        value = e->value.real;
        text = fmt::format("{:g}", value);
        return true;
    case ams::expr_integer: {
        value = double(e->value.integer);
        auto literals = literals_of(target);
        // For an enumeration the integer is a position: 1 in (false, true) gives the text "true"
        // and the value 1.0. A position outside the list is shown as the plain number.
        if (!literals.empty() && e->value.integer >= 0 &&
            e->value.integer < int64_t(literals.size())) {
            text = literals[size_t(e->value.integer)];
        } else {
            text = fmt::format("{}", e->value.integer);
        }
        return true;
    }
    case ams::expr_conversion:
        // The number passes through unchanged; what the conversion alters is the type in which an
        // integer operand looks up its literal.
        return evaluate_default(e->operand, e->type ? e->type : target, value, text, depth + 1);
    case ams::expr_name: {
        const auto* s = static_cast<const decl_symbol*>(e->value.pointer);
        if (!s) return false;
        // A named object stands for its own default. When that gives no number, the name replaces
        // any text the failed attempt left behind.
        if (evaluate_default(s->default_value, s->type, value, text, depth + 1)) return true;
        text = s->name;
        return false;
    }
    case ams::expr_string: text = e->value.text ? e->value.text : ""; return false;
    default: return false;
    }
}

template <typename F>
F symbol(void* handle, const char* name) {
    // Null when dlsym finds no such name, so the result must be tested before it is called. The
    // caller's F has to match the exported function's signature, which nothing here can check.
    return reinterpret_cast<F>(dlsym(handle, name));
}

std::string text_of(const char* s) { return s ? s : ""; }

// The guide's unit of measure for a value whose type gives none.
template <typename Info>
void take_unit(Info& info, const char* unit) {
    // The guide's unit is recorded in guide_unit in any case, but becomes the symbol only where
    // the type gave none: type symbol "V" with guide unit "A" keeps "V". The two marker values
    // pure_number and as_given are not units and are kept out of the symbol.
    if (!unit) return;
    info.guide_unit = unit;
    if (info.unit_symbol.empty() && std::strcmp(unit, ams::pure_number) != 0 &&
        std::strcmp(unit, ams::as_given) != 0)
        info.unit_symbol = unit;
}

// Splits at spaces only. Runs of spaces make no empty words, so "a  b" gives two, and null gives
// an empty list.
std::vector<std::string> words_of(const char* s) {
    std::vector<std::string> out;
    std::string word;
    for (const char* c = s; c && *c; ++c) {
        if (*c == ' ') {
            if (!word.empty()) out.push_back(word);
            word.clear();
        } else {
            word += *c;
        }
    }
    if (!word.empty()) out.push_back(word);
    return out;
}

// The unit's guide, when it has one: entries are matched by name, so an
// entry for a name the unit does not declare is left out (the tests of the
// shipped units check that there is none).
void read_guide(const ams::unit_guide* guide, UnitInterface& iface) {
    // The version has to match exactly before any other field is used, since the rest is read by
    // struct layout.
    if (!guide || guide->version != ams::unit_guide_version) return;
    iface.library = text_of(guide->library);
    iface.summary = text_of(guide->summary);
    for (uint64_t i = 0; guide->ports && i < guide->port_count; ++i) {
        const ams::guide_entry& e = guide->ports[i];
        for (PortInfo& p : iface.ports) {
            if (!e.name || p.name != e.name) continue;
            p.meaning = text_of(e.meaning);
            take_unit(p, e.unit);
        }
    }
    for (uint64_t i = 0; guide->generics && i < guide->generic_count; ++i) {
        const ams::guide_entry& e = guide->generics[i];
        for (GenericInfo& g : iface.generics) {
            if (!e.name || g.name != e.name) continue;
            g.meaning = text_of(e.meaning);
            take_unit(g, e.unit);
        }
    }
    // Architecture texts are stored by name without comparing them with the declared
    // architectures; a repeated name keeps its last text.
    for (uint64_t i = 0; guide->architectures && i < guide->architecture_count; ++i) {
        const ams::guide_entry& e = guide->architectures[i];
        if (e.name) iface.architecture_meanings[e.name] = text_of(e.meaning);
    }
    for (uint64_t i = 0; guide->probes && i < guide->probe_count; ++i) {
        const ams::guide_probe& e = guide->probes[i];
        if (!e.name || !e.kind) continue;
        ProbeInfo p;
        p.name = e.name;
        // Just the first character counts; unit_of_quantity looks for 'q' here.
        p.kind = e.kind[0];
        p.architectures = words_of(e.architectures);
        take_unit(p, e.unit);
        p.meaning = text_of(e.meaning);
        iface.probes.push_back(std::move(p));
    }
}

// "a/b.so" gives "a" and a bare "b.so" gives ".". A file in the root gives "", which still works
// when "/" and a name are appended.
std::string dirname_of(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

#if defined(__x86_64__)
constexpr int kThisMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr int kThisMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr int kThisMachine = EM_386;
#elif defined(__arm__)
constexpr int kThisMachine = EM_ARM;
#elif defined(__riscv)
constexpr int kThisMachine = EM_RISCV;
#elif defined(__powerpc64__)
constexpr int kThisMachine = EM_PPC64;
#elif defined(__s390x__)
constexpr int kThisMachine = EM_S390;
#else
constexpr int kThisMachine = EM_NONE;  // unknown here: the dynamic loader judges
#endif

#if UINTPTR_MAX > 0xffffffffu
using Ehdr = Elf64_Ehdr;
using Phdr = Elf64_Phdr;
// The class follows the pointer width and has to agree with the Ehdr and Phdr chosen beside it,
// because check_library_file reads the file's headers straight into those structs.
constexpr unsigned char kThisClass = ELFCLASS64;
#else
using Ehdr = Elf32_Ehdr;
using Phdr = Elf32_Phdr;
constexpr unsigned char kThisClass = ELFCLASS32;
#endif

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// Header fields are used without byte swapping, so a file of the other order must be refused
// before its offsets and counts are used.
constexpr unsigned char kThisByteOrder = ELFDATA2LSB;
#else
constexpr unsigned char kThisByteOrder = ELFDATA2MSB;
#endif

// True means that all `size` bytes arrived. pread may deliver fewer than asked, so the loop
// continues from where it stopped and retries after a signal; reaching the end of the file early
// counts as failure.
bool read_at(int fd, void* into, size_t size, uint64_t offset) {
    auto* at = static_cast<char*>(into);
    while (size > 0) {
        const ssize_t n = pread(fd, at, size, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= size_t(n);
        offset += uint64_t(n);
    }
    return true;
}

// What dlopen would map, checked against the file first: the dynamic loader
// maps segments without looking at the file size, so a library cut short by
// an interrupted copy ends the process with SIGBUS on its first page past the
// end, and a FIFO in a library's place blocks the open for ever. Throws Error
// saying what is wrong with the file and what to do.
void check_library_file(const std::string& path, const std::string& unit) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        // Copied at once, since later library calls, formatting included, may change errno.
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            throw Error(fmt::format("model library {} not found (unit {})", path, unit));
        if (error == ELOOP)
            throw Error(fmt::format(
                "model library {}: too many levels of symbolic links (a link that leads back to "
                "itself?): point {} at the library file",
                path, path));
        throw Error(fmt::format("cannot read model library {}: {}", path, std::strerror(error)));
    }
    auto not_regular = [&](const struct stat& s) {
        const char* what = S_ISDIR(s.st_mode)                         ? "a folder"
                           : S_ISFIFO(s.st_mode)                      ? "a FIFO"
                           : S_ISSOCK(s.st_mode)                      ? "a socket"
                           : S_ISCHR(s.st_mode) || S_ISBLK(s.st_mode) ? "a device"
                                                                      : "not a regular file";
        return Error(
            fmt::format("model library {} is {}, not a library file: put the "
                        "built {}.so there",
                        path, what, unit));
    };
    if (!S_ISREG(st.st_mode)) throw not_regular(st);
    // Non-blocking: a FIFO put there since the stat must not hang the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        throw Error(fmt::format("cannot read model library {}: {}", path, std::strerror(errno)));
    }
    // Closes the descriptor on every way out, including the throws below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // Checked again on the open descriptor, because the path may have come to name another file
    // since the stat. The size used below is therefore that of the very file whose headers are
    // read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw not_regular(st);
    const uint64_t size = uint64_t(st.st_size);
    auto refuse = [&](const std::string& why) {
        return Error(fmt::format("model library {} {}", path, why));
    };
    Ehdr eh{};
    if (size < sizeof eh || !read_at(fd, &eh, sizeof eh, 0) ||
        std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) {
        throw refuse("is not a shared library (no ELF header)");
    }
    // EM_NONE skips the machine comparison alone; class and byte order must still match.
    if (eh.e_ident[EI_CLASS] != kThisClass || eh.e_ident[EI_DATA] != kThisByteOrder ||
        (kThisMachine != EM_NONE && eh.e_machine != kThisMachine)) {
        throw refuse(fmt::format(
            "is built for another machine (ELF class {}, machine {}; this one is class {}, "
            "machine {}): build it here",
            int(eh.e_ident[EI_CLASS]), int(eh.e_machine), int(kThisClass), kThisMachine));
    }
    // A position-independent executable is ET_DYN too, so it passes here and is left to dlopen.
    if (eh.e_type != ET_DYN) throw refuse("is not a shared library (ELF, but not ET_DYN)");
    const std::string cut_short =
        fmt::format("is cut short ({} bytes, an interrupted copy?): copy or build it again", size);
    // The entry size has to equal sizeof(Phdr), as the loop below steps through the table by that
    // amount.
    if (eh.e_phentsize != sizeof(Phdr) || eh.e_phnum == 0) {
        throw refuse("has no valid program headers: build it again");
    }
    const uint64_t headers = uint64_t(eh.e_phnum) * sizeof(Phdr);
    // Written as a subtraction so that no sum can overflow; the first test keeps the subtraction
    // from wrapping. With size 1000 and 616 bytes of headers, an offset of 64 leaves 936 and
    // passes, while 900 leaves 100 and is refused.
    if (eh.e_phoff > size || headers > size - eh.e_phoff) throw refuse(cut_short);
    for (unsigned k = 0; k < eh.e_phnum; ++k) {
        Phdr ph{};
        if (!read_at(fd, &ph, sizeof ph, eh.e_phoff + uint64_t(k) * sizeof ph))
            throw refuse(cut_short);
        // Every segment's file bytes, mapped or read, must be in the file.
        if (ph.p_filesz == 0) continue;
        // A segment at offset 4096 with 8192 file bytes needs a file of 12288 bytes; one of 10000
        // has 5904 left after the offset and is refused. Memory beyond p_filesz, such as zeroed
        // data, is not counted, as it takes nothing from the file.
        if (ph.p_offset > size || ph.p_filesz > size - ph.p_offset) throw refuse(cut_short);
    }
}

}  // namespace

// The index counts in the order of `ports`, where open puts terminals behind the other ports, so
// it can differ from the position in the entity's declaration. The comparison respects case; -1
// means no such port.
int UnitInterface::port_index(const std::string& name) const {
    for (size_t i = 0; i < ports.size(); ++i) {
        if (ports[i].name == name) return int(i);
    }
    return -1;
}

// The result points into `generics` and is good only as long as that vector is left unchanged;
// null means no such generic.
const GenericInfo* UnitInterface::generic(const std::string& name) const {
    for (const auto& g : generics) {
        if (g.name == name) return &g;
    }
    return nullptr;
}

namespace {

// "m/res.so" becomes "m/res.guide"; a path without the .so ending simply gets .guide appended.
std::string guide_path(const std::string& library_path) {
    std::string path = library_path;
    if (path.size() > 3 && path.compare(path.size() - 3, 3, ".so") == 0)
        path.resize(path.size() - 3);
    return path + ".guide";
}

// The guide is a data library of its own beside the model library
// (<unit>.guide), so that the model library exports its twelve entry points
// and no more. It is optional: one missing or unreadable leaves the unit
// without descriptions, never without its model. Its texts are copied, so it
// is closed again at once.
void read_unit_guide(const std::string& library_path, const std::string& unit,
                     UnitInterface& iface) {
    const std::string path = guide_path(library_path);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return;
    // The guide gets the same file check as a model library, since dlopen would map a cut short
    // one just as blindly. Its Error is dropped here, because a bad guide must not stop the model
    // from loading.
    try {
        check_library_file(path, unit);
    } catch (const Error&) {
        return;
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
    auto get = reinterpret_cast<ams::get_unit_guide_fn>(dlsym(handle, "ams_get_unit_guide"));
    read_guide(get ? get() : nullptr, iface);
    dlclose(handle);
}

}  // namespace

// The handle is null when dlopen failed. Once the library is closed, elaborate_ and any other
// pointer into it are dead, so this object must outlive whatever uses them.
ModelLibrary::~ModelLibrary() {
    if (handle_) dlclose(handle_);
}

// Gives a complete library or throws. From dlopen on, the handle belongs to `lib`, so a throw from
// any later check also unloads the library.
std::unique_ptr<ModelLibrary> ModelLibrary::open(const std::string& path, const std::string& unit) {
    check_library_file(path, unit);
    std::unique_ptr<ModelLibrary> lib(new ModelLibrary);
    lib->path_ = path;
    // RTLD_LOCAL: no library may bind to another library's copy of the runtime.
    lib->handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib->handle_) {
        const char* error = dlerror();
        std::string why = error ? error : "unknown error";
        // The loader's message starts with the file name: say it once.
        if (why.rfind(path + ": ", 0) == 0) why.erase(0, path.size() + 2);
        throw Error(fmt::format("cannot load model library {}: {}", path, why));
    }
    void* h = lib->handle_;
    auto major = symbol<int32_t (*)()>(h, "pkg_dllif_get_major_version");
    auto minor = symbol<int32_t (*)()>(h, "pkg_dllif_get_minor_version");
    auto entity = symbol<const char* (*)()>(h, "pkg_dllif_get_entity_name");
    auto declared = symbol<void (*)(ams::decl_summary*)>(h, "pkg_dllif_get_all_declared");
    auto ctime = symbol<int64_t (*)()>(h, "pkg_dllif_get_compilation_time");
    lib->elaborate_ = symbol<elaborate_fn>(h, "elaborate");
    // The compilation time is not among the required exports, nor is the dependency list further
    // down; a library without them still opens.
    if (!major || !minor || !entity || !declared || !lib->elaborate_) {
        throw Error(fmt::format(
            "{} is not a model library (missing pkg_dllif exports or elaborate)", path));
    }
    const int32_t mj = major(), mn = minor();
    // The match is exact, so 1.8 and 1.10 are both refused. It comes before the declaration tables
    // are fetched, because they are read through fixed struct layouts.
    if (mj != 1 || mn != 9) {
        throw Error(
            fmt::format("{}: model library interface version {}.{}, expected 1.9", path, mj, mn));
    }
    const char* name = entity();
    // This comparison respects case, which is why LibraryRegistry::find passes the spelling of the
    // file name and not the one the user typed.
    if (!name || unit != name) {
        throw Error(fmt::format("{} holds unit '{}', not '{}'", path, name ? name : "", unit));
    }
    if (ctime) lib->compilation_time_ = ctime();

    ams::decl_summary summary{};
    // The summary starts zeroed, so a pointer the library does not fill in is null and is caught
    // by the next test.
    declared(&summary);
    if (!summary.unit || !summary.unit->interface) {
        throw Error(fmt::format("{}: declaration tables have no unit record", path));
    }
    UnitInterface& iface = lib->interface_;
    iface.unit = name;
    const ams::decl_interface& decl = *summary.unit->interface;
    // Terminals are held back and appended after the signals and quantities, each group in
    // declared order: terminal a, signal clk, terminal b, quantity q end up as clk, q, a, b.
    std::vector<PortInfo> terminals;
    for (uint64_t i = 0; i < decl.port_count; ++i) {
        const ams::decl_port_entry* entry = decl.ports[i];
        const decl_symbol* s = entry->symbol;
        PortInfo p;
        p.name = s->name;
        p.mode = int(entry->mode);
        p.type_name = s->type && s->type->name ? s->type->name : "";
        p.unit_symbol = unit_symbol_of(s->type);
        p.value_type = value_type_of(s->type);
        switch (s->kind) {
        case ams::object_terminal:
            p.port_class = PortClass::Terminal;
            p.kind_code = port_terminal;
            break;
        case ams::object_signal:
            p.port_class = PortClass::Signal;
            p.kind_code = port_signal;
            break;
        // Whatever is neither terminal nor signal is taken as a quantity, and any mode other than
        // out makes it an input.
        default:
            p.port_class = PortClass::Quantity;
            p.kind_code = entry->mode == ams::mode_out ? port_quantity_out : port_quantity_in;
            break;
        }
        // For a port, has_default means that a number was obtained. A default that cannot be
        // evaluated leaves it false, though default_text may be set.
        p.has_default =
            evaluate_default(s->default_value, s->type, p.default_value, p.default_text);
        if (p.port_class == PortClass::Terminal) {
            terminals.push_back(std::move(p));
        } else {
            iface.ports.push_back(std::move(p));
        }
    }
    for (auto& t : terminals) iface.ports.push_back(std::move(t));
    for (uint64_t i = 0; i < decl.generic_count; ++i) {
        const decl_symbol* s = decl.generics[i];
        GenericInfo g;
        g.name = s->name;
        g.type_name = s->type && s->type->name ? s->type->name : "";
        g.value_type = value_type_of(s->type);
        g.literals = literals_of(s->type);
        g.unit_symbol = unit_symbol_of(s->type);
        double ignored = 0.0;
        evaluate_default(s->default_value, s->type, ignored, g.default_text);
        // For a generic the flag says that a default is declared, even one evaluate_default could
        // not work out, such as a string; the number itself is dropped and just the text is kept.
        g.has_default = s->default_value != nullptr;
        iface.generics.push_back(std::move(g));
    }
    for (uint64_t i = 0; i < summary.unit->architecture_count; ++i) {
        const ams::decl_architecture* a = summary.unit->architectures[i];
        iface.architectures.emplace_back(a->name);
        const ams::decl_block* block = a->block;
        for (uint64_t k = 0; block && block->declarations && k < block->count; ++k) {
            const decl_symbol* s = block->declarations[k];
            if (!s || s->kind != ams::object_quantity || !s->name) continue;
            std::string unit_symbol = unit_symbol_of(s->type);
            // Quantities without a symbol are not recorded, so unit_of_quantity goes on to the
            // guide's probes for them.
            if (!unit_symbol.empty())
                iface.quantities.push_back({a->name, s->name, std::move(unit_symbol)});
        }
    }
    // The units it instantiates: the entity scopes of other libraries among
    // its dependencies (none when the library exports no list).
    using dependencies_fn = const ams::decl_scope* const* (*)();
    if (auto dependencies = symbol<dependencies_fn>(h, "pkg_dllif_get_dependencies")) {
        const ams::decl_scope* const* list = dependencies();
        // The list ends at a null entry; the cap of 10000 bounds the walk if none comes.
        for (int i = 0; list && list[i] && i < 10000; ++i) {
            const ams::decl_scope& d = *list[i];
            if (d.kind_external.lo != ams::scope_entity || d.kind_external.hi != 1 || !d.name)
                continue;
            const std::string library = d.library && *d.library ? d.library : "";
            // With a library this is the "library.unit" form that LibraryRegistry::find_path
            // takes; without one, the bare unit name is stored.
            iface.instantiates.push_back(library.empty() ? d.name : library + "." + d.name);
        }
    }
    // Must follow the port and generic loops: the guide is matched against their names, and its
    // units fill in only symbols still empty.
    read_unit_guide(path, unit, iface);
    return lib;
}

// Looks among the quantity ports, then the architecture's declared quantities, then the guide's
// probes. The first match decides, so a port without a symbol answers "" with no further search.
// An empty architecture name stands for the first one listed.
std::string UnitInterface::unit_of_quantity(const std::string& architecture,
                                            const std::string& name) const {
    for (const auto& p : ports) {
        if (p.port_class == PortClass::Quantity && p.name == name) return p.unit_symbol;
    }
    const std::string& arch =
        architecture.empty() && !architectures.empty() ? architectures[0] : architecture;
    for (const auto& q : quantities) {
        if (q.architecture == arch && q.name == name) return q.unit_symbol;
    }
    // An undeclared quantity the model makes itself ("sawtooth_val"): the guide's.
    for (const auto& p : probes) {
        if (p.kind == 'q' && p.name == name && p.in(arch)) return p.unit_symbol;
    }
    return "";
}

LibraryRegistry::LibraryRegistry() {
    const std::string dir = default_model_directory();
    directories_["stdparts"] = dir;
    directories_["gridparts"] = dir;
}

namespace {

bool same_name(const std::string& a, const std::string& b) {
    // The sizes are compared first because this form of std::equal reads as many characters from b
    // as a has. The casts matter, since tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The model libraries in a folder, by unit name, sorted.
std::vector<std::string> units_in(const std::string& folder) {
    // A folder that cannot be read gives an empty list instead of an exception, and find words its
    // message accordingly. Sorting is needed because directory order is unspecified.
    std::vector<std::string> units;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string file = it->path().filename().string();
        if (file.size() > 3 && file.compare(file.size() - 3, 3, ".so") == 0)
            units.push_back(file.substr(0, file.size() - 3));
    }
    std::sort(units.begin(), units.end());
    return units;
}

}  // namespace

// Design libraries and units compare without regard to case, as VHDL names
// do; a mapping keeps the spelling it was first given.
void LibraryRegistry::map(const std::string& design_library, const std::string& directory) {
    // Mapping "STDPARTS" changes the folder of the existing "stdparts" entry and adds no second
    // one, so no two keys differ only in case. Libraries already loaded stay loaded, as they are
    // kept by path.
    for (auto& [name, dir] : directories_) {
        if (!same_name(name, design_library)) continue;
        dir = directory;
        return;
    }
    directories_[design_library] = directory;
}

std::string LibraryRegistry::default_model_directory() {
    Dl_info info{};
    // Asks the dynamic loader which file holds vhdl_new_node, so the folder is found relative to
    // the kernel and not to the working directory. If that fails, the relative "models" is
    // returned.
    if (dladdr(reinterpret_cast<void*>(&vhdl_new_node), &info) && info.dli_fname) {
        // Installed, the models are below the kernel's folder (lib/amsim/models);
        // in the build tree, beside it (build/lib, build/models).
        const std::string lib = dirname_of(info.dli_fname);
        std::string dir = lib + "/" + AMS_MODELS_FROM_LIB;
        std::error_code ec;
        if (!std::filesystem::is_directory(dir, ec)) dir = lib + "/../models";
        // Resolved, so that messages name the folder as a user finds it.
        const auto resolved = std::filesystem::weakly_canonical(dir, ec);
        return ec ? dir : resolved.string();
    }
    return "models";
}

// The registry keeps ownership; the reference stays valid as more libraries are loaded, since each
// sits behind its own unique_ptr. The exact library name is tried first, then one that differs in
// case.
ModelLibrary& LibraryRegistry::find(const std::string& design_library, const std::string& unit) {
    auto dir = directories_.find(design_library);
    if (dir == directories_.end()) {
        dir = std::find_if(directories_.begin(), directories_.end(),
                           [&](const auto& m) { return same_name(m.first, design_library); });
    }
    if (dir == directories_.end()) {
        throw Error(fmt::format("unknown design library '{}' (map it with .lib {} <folder>)",
                                design_library, design_library));
    }
    // The unit name becomes a file name: only plain identifiers may.
    if (!is_identifier(unit)) throw Error(fmt::format("invalid unit name '{}'", unit));
    std::string file_unit = unit;
    std::string path = dir->second + "/" + unit + ".so";
    struct stat st {};
    // Only a missing file starts the search without regard to case. Other stat errors fall through
    // to ModelLibrary::open, whose file check reports them.
    if (stat(path.c_str(), &st) != 0 && errno == ENOENT) {
        const std::vector<std::string> units = units_in(dir->second);
        auto same = std::find_if(units.begin(), units.end(),
                                 [&](const std::string& u) { return same_name(u, unit); });
        if (same == units.end()) {
            std::string list;
            for (const std::string& u : units) list += (list.empty() ? "" : ", ") + u;
            throw Error(fmt::format(
                "design library {} has no unit '{}' ({} not found){}; amsim inspect --list "
                "shows every unit's ports and generics",
                design_library, unit, path,
                units.empty() ? std::string(", and its folder no model library")
                              : "; its folder has " + list));
        }
        file_unit = *same;
        path = dir->second + "/" + file_unit + ".so";
    }
    // The key is the path in the file's own spelling, so "RES" and "res" share one loaded library,
    // as do two design libraries mapped to the same folder string.
    auto loaded = loaded_.find(path);
    if (loaded != loaded_.end()) return *loaded->second;
    // If open throws, nothing has been stored, and a later call tries the file again.
    auto lib = ModelLibrary::open(path, file_unit);
    ModelLibrary& ref = *lib;
    loaded_.emplace(path, std::move(lib));
    return ref;
}

ModelLibrary& LibraryRegistry::find_path(const std::string& unit_path) {
    // Splits at the first dot, with text required on both sides: "res", ".res" and "stdparts." are
    // refused. Further dots stay in the unit part, which find rejects as an invalid name.
    const auto dot = unit_path.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 >= unit_path.size()) {
        throw Error(fmt::format("unit path '{}' is not library.unit", unit_path));
    }
    return find(unit_path.substr(0, dot), unit_path.substr(dot + 1));
}

}  // namespace sc
