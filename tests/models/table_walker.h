// Walks every record a model library's exports lead to, following each
// pointer as the record kind that holds it says, and reports what does not
// hold: a record or string outside the library's own loaded image, a string
// in writable memory, a word that must be 0 and is not, an unknown code, an
// address reached as two different record kinds, a declaration number that is
// even, below 303 or used twice. Every pointer is checked before it is read,
// so a broken table gives a fault list, not a crash.
#pragma once

#include <link.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "decl_tables.h"
#include "models/model_library.h"

namespace model_test {

// ---- the loaded image of one object ------------------------------------------

struct image_segment {
    // Addresses are held as a half-open range: begin is the first byte inside, end the first byte
    // past it.
    uintptr_t begin;
    uintptr_t end;
    bool writable;
};

// Holds only the bounds of the segments, not their bytes, so it describes the object truthfully
// only while that object stays loaded at the same place.
struct library_image {
    std::string name;
    std::vector<image_segment> segments;

    // The object whose loadable segments contain `address`; no segments when none does.
    static library_image containing(const void* address) {
        // The callback of dl_iterate_phdr is a plain function pointer, so the lambda can capture
        // nothing. The address goes in and the image comes out through this struct, passed as the
        // void pointer.
        struct search {
            uintptr_t address;
            library_image image;
        } state{reinterpret_cast<uintptr_t>(address), {}};
        dl_iterate_phdr(
            [](dl_phdr_info* info, size_t, void* data) -> int {
                auto& s = *static_cast<search*>(data);
                // Segments are gathered for the object before it is known whether the address is
                // in it, because the hit may come in a later segment than the first. The list is
                // dropped when the object has no hit.
                std::vector<image_segment> loaded;
                bool hit = false;
                for (int i = 0; i < info->dlpi_phnum; ++i) {
                    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                    if (ph.p_type != PT_LOAD) continue;
                    const uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
                    // p_memsz is used rather than the size in the file, so the zero-filled tail of
                    // a data segment counts as part of the image too.
                    const uintptr_t end = begin + ph.p_memsz;
                    loaded.push_back({begin, end, (ph.p_flags & PF_W) != 0});
                    if (s.address >= begin && s.address < end) hit = true;
                }
                // Returning 0 lets dl_iterate_phdr go on to the next object; the 1 below stops it
                // once the owner is found.
                if (!hit) return 0;
                s.image.name = info->dlpi_name ? info->dlpi_name : "";
                s.image.segments = std::move(loaded);
                return 1;
            },
            &state);
        return state.image;
    }

    // The segment holding all of [address, address + size), or null.
    const image_segment* segment_of(const void* address, size_t size) const {
        const uintptr_t begin = reinterpret_cast<uintptr_t>(address);
        for (const image_segment& segment : segments) {
            // The size is compared with the room left, not added to begin, so a huge size cannot
            // wrap round and pass. For a segment 0x1000 to 0x2000, address 0x1ff8 leaves 8 bytes:
            // size 8 fits and size 16 does not. The first two tests must come first, since they
            // keep the subtraction from going below 0. A range that crosses from one segment into
            // the next is refused even when the two touch.
            if (begin >= segment.begin && begin < segment.end && size <= segment.end - begin) {
                return &segment;
            }
        }
        return nullptr;
    }
};

// ---- what a walk found ----------------------------------------------------------

enum class record_kind {
    scope,
    unit,
    interface,
    port_entry,
    architecture,
    block,
    symbol,
    type,
    range,
    enumeration,
    literal,
    physical,
    nature,
    array,
    attribute_list,
    attribute,
    quantity,
    expression,
    operand_pair,
};

// The switch has no default, so a compiler that checks switches over enums can point out a kind
// added without a name here. The return after it serves values outside the enum.
inline const char* kind_name(record_kind kind) {
    switch (kind) {
    case record_kind::scope: return "scope";
    case record_kind::unit: return "unit";
    case record_kind::interface: return "interface";
    case record_kind::port_entry: return "port entry";
    case record_kind::architecture: return "architecture";
    case record_kind::block: return "declaration block";
    case record_kind::symbol: return "symbol";
    case record_kind::type: return "type";
    case record_kind::range: return "range";
    case record_kind::enumeration: return "enumeration";
    case record_kind::literal: return "literal";
    case record_kind::physical: return "physical";
    case record_kind::nature: return "nature";
    case record_kind::array: return "array";
    case record_kind::attribute_list: return "attribute list";
    case record_kind::attribute: return "attribute declaration";
    case record_kind::quantity: return "quantity";
    case record_kind::expression: return "expression";
    case record_kind::operand_pair: return "operand array";
    }
    return "record";
}

// One entry is stored for each record that states a number, repeats included; they are compared
// only when the walk ends. `where` is the path by which the record was first reached.
struct declaration_number_use {
    int64_t number;
    std::string where;
};

// A type reached, with its name as the walk could read it ("" when it could not).
struct named_type {
    std::string name;
    const ams::decl_type* type;
};

// The pointers collected here lead to the library's own records, not to copies, so they may be
// followed only while the library stays loaded. The strings are copies and outlive it.
struct table_walk {
    std::string image;  // the object the walk held every pointer against
    std::vector<std::string> faults;
    std::map<const void*, record_kind> records;  // every record reached, once
    std::vector<named_type> types;               // in the order first reached
    std::vector<const ams::decl_symbol*> symbols;
    std::vector<const ams::decl_attribute*> attributes;
    std::vector<const ams::decl_scope*> scopes;
    std::vector<const ams::decl_expr*> expressions;
    std::vector<declaration_number_use> declaration_numbers;

    // Gives the first type reached under that name, so of two types with the same name the later
    // one is not found this way. Null means that no type reached has the name.
    const ams::decl_type* type_named(const std::string& name) const {
        for (const named_type& t : types) {
            if (t.name == name) return t.type;
        }
        return nullptr;
    }
    std::vector<std::string> type_names() const {
        std::vector<std::string> names;
        for (const named_type& t : types) names.push_back(t.name);
        return names;
    }
    size_t count(record_kind kind) const {
        size_t n = 0;
        for (const auto& record : records) n += record.second == kind;
        return n;
    }
};

// ---- the walker ------------------------------------------------------------------

class table_walker {
public:
    // An image without segments is reported once here, and the walk can still be run: each later
    // range check then fails and turns into a fault instead of a read.
    explicit table_walker(library_image image) : image_(std::move(image)) {
        walk_.image = image_.name;
        if (image_.segments.empty()) fault("image", "no loaded object holds the roots");
    }

    // Roots. `path` names how the walk got here, for the fault messages.
    void summary(const ams::decl_summary& s, const std::string& path = "summary") {
        // The summary itself is the caller's object and is read without a range check; only the
        // pointers in it are held against the image. Word 4 holds two halves: lo must be 1 for the
        // single unit, and hi is the number of architectures.
        if (s.two != 2) fault(path, "word 1 is " + std::to_string(s.two) + ", not 2");
        zero(path, "word 3", s.zero3);
        if (s.units_architectures.lo != 1) fault(path, "word 4 does not hold 1 unit record");
        zero(path, "word 5", s.zero5);
        zero(path, "word 6", s.zero6);
        if (s.null8 || s.null9 || s.null10 || s.null11) fault(path, "words 8 to 11 not null");
        if (pointer_array(path + ".interface", s.interface_symbols, s.interface_count)) {
            for (uint64_t i = 0; i < s.interface_count; ++i) {
                symbol(s.interface_symbols[i], index(path + ".interface", i));
            }
        }
        // Going through uint32_t makes a negative count large instead of sign-extending it: -1
        // becomes 4294967295, which is above the limit in record_array, so it ends as a fault and
        // is not walked.
        const auto architectures = uint64_t(uint32_t(s.units_architectures.hi));
        if (pointer_array(path + ".architectures", s.architectures, architectures)) {
            for (uint64_t i = 0; i < architectures; ++i) {
                architecture(s.architectures[i], index(path + ".architectures", i));
            }
        }
        if (!s.unit) {
            fault(path, "no unit record");
        } else {
            unit(s.unit, path + ".unit");
            // unit() reports a bad pointer but does not return whether it was good, so the record
            // is checked again before it is read here. The comparison is of addresses: both must
            // name the same array, not two arrays with equal contents.
            if (readable(s.unit, sizeof *s.unit) && s.unit->architectures != s.architectures) {
                fault(path, "architecture array is not the unit record's");
            }
        }
    }

    void scope_list(const ams::decl_scope* const* list, const std::string& path) {
        if (!list) return fault(path, "null list");
        // The list has no count and ends at a null slot, so each slot is checked before it is
        // read. A list without its end mark stops with a fault at the edge of its segment. A list
        // that starts with the null slot is simply empty.
        for (size_t i = 0;; ++i) {
            if (!readable(list + i, sizeof *list))
                return fault(index(path, i), "outside the image");
            if (!list[i]) return;
            scope(list[i], index(path, i));
        }
    }

    void decl_order(const ams::decl_order_entry* entries, int32_t count, const std::string& path) {
        // Must come before the conversion to uint64_t, which would turn -1 into a huge count and
        // hide the real cause behind an \"outside the image\" fault.
        if (count < 0) return fault(path, "negative count");
        if (!record_array(path, entries, uint64_t(count), sizeof *entries)) return;
        for (int32_t i = 0; i < count; ++i) {
            if (entries[i].kind != 2) fault(index(path, i), "kind not 2");
            symbol(entries[i].symbol, index(path, i) + ".symbol");
        }
    }

    void lookup(const ams::lookup_result& result, const std::string& path) {
        // A count of 0 gives no fault, whatever the entries pointer holds. With a larger count the
        // entries must lie in the library's image like any other table, so a result array built on
        // the heap would be reported.
        if (result.count < 0) return fault(path, "negative count");
        if (!record_array(path, result.entries, uint64_t(result.count), sizeof *result.entries)) {
            return;
        }
        for (int32_t i = 0; i < result.count; ++i) {
            const ams::lookup_entry& entry = result.entries[i];
            // The entry's pointer is untyped and its kind alone decides which record it is read
            // as. With any kind but 5 or 2 the pointer is reported and not followed.
            if (entry.kind == 5) {
                unit(static_cast<const ams::decl_unit*>(entry.pointer), index(path, i));
            } else if (entry.kind == 2) {
                symbol(static_cast<const ams::decl_symbol*>(entry.pointer), index(path, i));
            } else {
                fault(index(path, i), "kind " + std::to_string(entry.kind));
            }
        }
    }

    // A C string in the image's read-only data; returns its text ("" when unreadable).
    std::string text(const char* s, const std::string& path) {
        // fault() returns nothing, so the comma reports first and then yields the empty string as
        // the result.
        if (!s) return fault(path, "null string"), std::string();
        // Only the first byte has to be inside at this point, as the length is not known yet;
        // string_end then keeps the search within the same segment.
        const image_segment* segment = image_.segment_of(s, 1);
        if (!segment) return fault(path, "string outside the image"), std::string();
        // Being writable is a fault but no reason to stop: the text is still read, so that later
        // messages can name the record.
        if (segment->writable) fault(path, "string in writable memory");
        const char* end = string_end(s, *segment);
        if (!end) return fault(path, "string runs off its segment"), std::string();
        return std::string(s, end);
    }

    // The text of a string inside the image, or "" without a fault: for naming
    // things the walk itself has already checked.
    std::string peek_text(const char* s) const {
        const image_segment* segment = s ? image_.segment_of(s, 1) : nullptr;
        const char* end = segment ? string_end(s, *segment) : nullptr;
        return end ? std::string(s, end) : std::string();
    }

    // Only answers and records nothing. Callers use it after a walk method that returns no result,
    // before they read the same record themselves.
    bool readable(const void* p, size_t size) const { return image_.segment_of(p, size); }

    void scope(const ams::decl_scope* s, const std::string& path) {
        // enter() is the gate of every record method: no field may be read before it has returned
        // true. It also returns false for a record met before, so the list below gets each scope
        // once.
        if (!enter(s, record_kind::scope, sizeof *s, path)) return;
        walk_.scopes.push_back(s);
        const int32_t kind = s->kind_external.lo;
        if (kind < ams::scope_entity || kind > ams::scope_package) fault(path, "scope kind");
        if (s->kind_external.hi != 0 && s->kind_external.hi != 1) fault(path, "external flag");
        text(s->name, path + ".name");
        text(s->library, path + ".library");
        zero(path, "word 4", s->zero);
    }

    void unit(const ams::decl_unit* u, const std::string& path) {
        if (!enter(u, record_kind::unit, sizeof *u, path)) return;
        // From here on messages carry the record's name as well as the route: a unit named amp
        // reached as summary.unit gives paths such as summary.unit(amp).entity. Reading the name
        // also checks it, and a fault in the name itself is reported under the path without it.
        const std::string here = path + "(" + text(u->name, path + ".name") + ")";
        if (!u->entity)
            fault(here, "no entity scope");
        else
            scope(u->entity, here + ".entity");
        if (!u->interface)
            fault(here, "no interface record");
        else
            interface(u->interface, here + ".interface");
        zero(here, "word 4", u->zero0);
        if (pointer_array(here + ".architectures", u->architectures, u->architecture_count)) {
            // When the walk comes through the summary, these architectures have been entered
            // already and return at once. The loop still matters for a unit reached another way or
            // holding a different array.
            for (uint64_t i = 0; i < u->architecture_count; ++i) {
                architecture(u->architectures[i], index(here + ".architectures", i));
            }
        }
        number(u->declaration.lo, here);
        if (u->declaration.hi != 0) fault(here, "high half of word 7 not 0");
        zero(here, "word 8", u->zero1);
    }

    void interface(const ams::decl_interface* f, const std::string& path) {
        if (!enter(f, record_kind::interface, sizeof *f, path)) return;
        // Ports are reached through an entry record that adds a mode, while generics lead straight
        // to their symbols.
        if (pointer_array(path + ".ports", f->ports, f->port_count)) {
            for (uint64_t i = 0; i < f->port_count; ++i) {
                port_entry(f->ports[i], index(path + ".ports", i));
            }
        }
        if (pointer_array(path + ".generics", f->generics, f->generic_count)) {
            for (uint64_t i = 0; i < f->generic_count; ++i) {
                symbol(f->generics[i], index(path + ".generics", i));
            }
        }
    }

    void port_entry(const ams::decl_port_entry* e, const std::string& path) {
        if (!enter(e, record_kind::port_entry, sizeof *e, path)) return;
        if (e->mode < ams::mode_in || e->mode > ams::mode_terminal) fault(path, "mode code");
        if (!e->symbol) return fault(path, "no symbol");
        symbol(e->symbol, path + ".symbol");
        // The symbol is checked again because symbol() may have rejected it. The two comparisons
        // must agree, which catches both mistakes: a terminal with another mode, and mode_terminal
        // on a symbol that is no terminal. This runs even when the symbol itself was walked
        // earlier.
        if (readable(e->symbol, sizeof *e->symbol) &&
            (e->symbol->kind == ams::object_terminal) != (e->mode == ams::mode_terminal)) {
            fault(path, "mode 3 must go with a terminal and only with one");
        }
    }

    void architecture(const ams::decl_architecture* a, const std::string& path) {
        if (!enter(a, record_kind::architecture, sizeof *a, path)) return;
        const std::string here = path + "(" + text(a->name, path + ".name") + ")";
        if (!a->block) return fault(here, "no declaration block");
        const ams::decl_block* b = a->block;
        // The block is a record of its own and is entered separately. If it was met before, its
        // declarations have been walked and nothing is left to do here.
        if (!enter(b, record_kind::block, sizeof *b, here + ".block")) return;
        zero(here + ".block", "word 1", b->zero);
        if (pointer_array(here + ".block", b->declarations, b->count)) {
            for (uint64_t i = 0; i < b->count; ++i) {
                symbol(b->declarations[i], index(here + ".block", i));
            }
        }
    }

    void symbol(const ams::decl_symbol* s, const std::string& path) {
        if (!enter(s, record_kind::symbol, sizeof *s, path)) return;
        walk_.symbols.push_back(s);
        const std::string here = path + "(" + text(s->name, path + ".name") + ")";
        // Only the two ends are compared, so any value between them passes; a new kind must lie
        // within these bounds or the bounds must move.
        if (s->kind < ams::object_terminal || s->kind > ams::object_generic) fault(here, "kind");
        if (!s->type)
            fault(here, "no type");
        else
            type(s->type, here + ".type");
        if (s->default_value) expression(s->default_value, here + ".default");
        // The flag and the pointer have to be both set or both clear. The expression is walked
        // above in either case, so a missing flag does not hide faults inside the default value.
        if ((s->default_value != nullptr) != ((s->flags & ams::symbol_has_default) != 0)) {
            fault(here, "flag 0x100 does not match the default expression");
        }
        // Every flag bit outside these three is a fault, so a new symbol flag has to be added to
        // this mask as well.
        const uint64_t known =
            ams::symbol_has_default | ams::symbol_implicit | ams::symbol_reference_terminal;
        if (s->flags & ~known) fault(here, "unknown flags");
        if ((s->quantity != nullptr) != (s->kind == ams::object_quantity)) {
            fault(here, "a quantity record belongs to quantities and only to them");
        }
        if (s->quantity) quantity(s->quantity, here + ".quantity");
        if (!s->owner)
            fault(here, "no owner scope");
        else
            scope(s->owner, here + ".owner");
        zero(here, "word 8", s->zero);
        // The word holds two numbers: lo is the declaration number, judged in finish(), and hi the
        // storage index, for which 0 is valid.
        number(s->numbers.lo, here);
        if (s->numbers.hi < 0) fault(here, "negative storage index");
    }

    void type(const ams::decl_type* t, const std::string& path) {
        if (!enter(t, record_kind::type, sizeof *t, path)) return;
        const std::string name = text(t->name, path + ".name");
        // Stored before the base, class record and owner are followed, so a type comes ahead of
        // the types first reached through it. A name that could not be read is stored as an empty
        // string.
        walk_.types.push_back({name, t});
        const std::string here = path + "(" + name + ")";
        // A null base is accepted without a fault, as is a null attribute list further down; the
        // class record and the owner scope are required.
        if (t->base) type(t->base, here + ".base");
        const int32_t flags = t->class_flags.hi;
        if (flags != ams::type_flags_base && flags != ams::type_flags_synthesized) {
            fault(here, "flags " + std::to_string(flags));
        }
        if (!t->class_record) {
            fault(here, "no class record");
        } else {
            // The class code alone decides what the untyped class record is read as. Integer and
            // floating types share the range record. If one address is claimed by two classes with
            // different records, enter() reports the clash and does not read it the second time.
            switch (t->class_flags.lo) {
            case ams::class_integer:
            case ams::class_floating:
                range(static_cast<const ams::decl_range*>(t->class_record), here + ".range");
                break;
            case ams::class_enumeration:
                enumeration(static_cast<const ams::decl_enumeration*>(t->class_record),
                            here + ".literals");
                break;
            case ams::class_physical:
                physical(static_cast<const ams::decl_physical*>(t->class_record),
                         here + ".physical");
                break;
            case ams::class_nature:
                nature(static_cast<const ams::decl_nature*>(t->class_record), here + ".nature");
                break;
            case ams::class_array:
                array(static_cast<const ams::decl_array*>(t->class_record), here + ".array");
                break;
            default: fault(here, "class " + std::to_string(t->class_flags.lo));
            }
        }
        if (!t->owner)
            fault(here, "no owner scope");
        else
            scope(t->owner, here + ".owner");
        if (t->attributes) attribute_list(t->attributes, here + ".attributes");
        number(t->numbers.lo, here);
        zero(here, "word 8", t->zero);
    }

    void range(const ams::decl_range* r, const std::string& path) {
        if (!enter(r, record_kind::range, sizeof *r, path)) return;
        zero(path, "word 2", r->zero);
        if (!r->range) return fault(path, "no range expression");
        expression(r->range, path + ".expression");
        // expression() accepts every known kind, so the demand for an ascending range is made
        // here. The check for a readable record is repeated because expression() may have refused
        // the pointer.
        if (readable(r->range, sizeof *r->range) &&
            r->range->count_kind.hi != ams::expr_ascending_range) {
            fault(path, "not an ascending range");
        }
    }

    void enumeration(const ams::decl_enumeration* e, const std::string& path) {
        if (!enter(e, record_kind::enumeration, sizeof *e, path)) return;
        // Word 1 holds two halves: lo is fixed at 1 and hi is the number of literals.
        if (e->one_count.lo != 1) fault(path, "first half of word 1 not 1");
        if (e->one_count.hi < 0) return fault(path, "negative literal count");
        const auto count = uint64_t(e->one_count.hi);
        if (!pointer_array(path, e->literals, count)) return;
        for (uint64_t i = 0; i < count; ++i) {
            const ams::decl_literal* l = e->literals[i];
            const std::string at = index(path, i);
            if (!l) {
                fault(at, "null literal");
                continue;
            }
            // A literal that was refused or met before is skipped, so its fields are checked only
            // on the first meeting, against the index it has there.
            if (!enter(l, record_kind::literal, sizeof *l, at)) continue;
            text(l->name, at + ".name");
            if (l->character_position.lo != 0 && l->character_position.lo != 1) {
                fault(at, "character flag");
            }
            // Each literal must state its own place in the list: three literals hold 0, 1 and 2. A
            // negative position becomes a huge unsigned value and so cannot match the index.
            if (uint64_t(l->character_position.hi) != i) fault(at, "position out of order");
            zero(at, "word 3", l->zero0);
            zero(at, "word 4", l->zero1);
        }
    }

    void physical(const ams::decl_physical* p, const std::string& path) {
        if (!enter(p, record_kind::physical, sizeof *p, path)) return;
        if (!p->range)
            fault(path, "no range");
        else
            range(p->range, path + ".range");
        text(p->primary_unit, path + ".primary");
        if (pointer_array(path + ".secondary", p->secondary_units, p->secondary_count)) {
            for (uint64_t i = 0; i < p->secondary_count; ++i) {
                text(p->secondary_units[i], index(path + ".secondary", i));
            }
        }
        // The multipliers run parallel to the secondary units and share their count. Only the
        // place of the array is checked; the values are not read.
        record_array(path + ".multipliers", p->multipliers, p->secondary_count,
                     sizeof *p->multipliers);
        zero(path, "word 6", p->zero);
    }

    void nature(const ams::decl_nature* n, const std::string& path) {
        if (!enter(n, record_kind::nature, sizeof *n, path)) return;
        // All three are needed, and none is followed when one is missing. The reference is a
        // symbol, whose type may lead back to this nature; enter() ends that circle.
        if (!n->across || !n->through || !n->reference) {
            return fault(path, "across, through or reference missing");
        }
        type(n->across, path + ".across");
        type(n->through, path + ".through");
        symbol(n->reference, path + ".reference");
        zero(path, "word 4", n->zero);
    }

    void array(const ams::decl_array* a, const std::string& path) {
        if (!enter(a, record_kind::array, sizeof *a, path)) return;
        if (!a->element)
            fault(path, "no element type");
        else
            type(a->element, path + ".element");
        // Needs its own test because record_array accepts a count of 0 without looking at the
        // pointer.
        if (a->dimensions == 0) fault(path, "no dimension");
        if (record_array(path + ".index", a->index_entries, a->dimensions,
                         sizeof *a->index_entries)) {
            for (uint64_t i = 0; i < a->dimensions; ++i) {
                // Index entries lie side by side in the array, which was checked as a whole, so
                // they are read in place and do not appear among the records of the walk.
                const ams::decl_index_entry& entry = a->index_entries[i];
                if (entry.one != 1) fault(index(path + ".index", i), "word 1 not 1");
                if (!entry.index_subtype)
                    fault(index(path + ".index", i), "no index subtype");
                else
                    type(entry.index_subtype, index(path + ".index", i));
            }
        }
        zero(path, "word 4", a->zero);
    }

    void attribute_list(const ams::decl_attribute_list* l, const std::string& path) {
        if (!enter(l, record_kind::attribute_list, sizeof *l, path)) return;
        zero(path, "word 4", l->zero);
        if (pointer_array(path + ".declarations", l->declarations, l->count)) {
            for (uint64_t i = 0; i < l->count; ++i) {
                attribute(l->declarations[i], index(path + ".declarations", i));
            }
        }
        // Values and declarations are parallel arrays with one count between them, so each is
        // checked over that full length, and a fault in one does not keep the other from being
        // walked.
        if (pointer_array(path + ".values", l->values, l->count)) {
            for (uint64_t i = 0; i < l->count; ++i) {
                expression(l->values[i], index(path + ".values", i));
            }
        }
    }

    void attribute(const ams::decl_attribute* a, const std::string& path) {
        if (!enter(a, record_kind::attribute, sizeof *a, path)) return;
        walk_.attributes.push_back(a);
        const std::string here = path + "(" + text(a->name, path + ".name") + ")";
        if (!a->type)
            fault(here, "no type");
        else
            type(a->type, here + ".type");
        if (!a->scope)
            fault(here, "no scope");
        else
            scope(a->scope, here + ".scope");
        number(int64_t(a->declaration_number), here);
    }

    void quantity(const ams::decl_quantity* q, const std::string& path) {
        if (!enter(q, record_kind::quantity, sizeof *q, path)) return;
        zero(path, "word 4", q->zero);
        // A free quantity must have both terminals null. The across and through kinds need both,
        // and these are expressions, not direct pointers to symbols.
        if (q->kind == ams::quantity_free) {
            if (q->plus || q->minus) fault(path, "a free quantity has no terminals");
            return;
        }
        if (q->kind != ams::quantity_across && q->kind != ams::quantity_through) {
            return fault(path, "quantity kind");
        }
        if (!q->plus || !q->minus) return fault(path, "branch terminal missing");
        expression(q->plus, path + ".plus");
        expression(q->minus, path + ".minus");
    }

    void expression(const ams::decl_expr* e, const std::string& path) {
        if (!enter(e, record_kind::expression, sizeof *e, path)) return;
        walk_.expressions.push_back(e);
        if (e->type) type(e->type, path + ".type");
        zero(path, "word 6", e->zero);
        if (e->declaration.lo != 0) fault(path, "first half of word 7 not 0");
        const int32_t count = e->count_kind.lo;
        const int32_t kind = e->count_kind.hi;
        // The kind fixes how many operands there must be. An unknown kind gives -1 and ends the
        // visit, since nothing then says how the other words are to be read.
        const int32_t expected_count = operand_count(kind);
        if (expected_count < 0) return fault(path, "expression kind " + std::to_string(kind));
        // A wrong count is reported, but the branches below still go by the count in the record.
        // One outside 0 to 2 matches no branch, so no operand is followed.
        if (count != expected_count) fault(path, "operand count of kind " + std::to_string(kind));
        if ((kind == ams::expr_ascending_range) != (e->type == nullptr)) {
            fault(path, "a range and only a range has no type");
        }
        if (count == 0) {
            if (e->operands) fault(path, "operands without an operand count");
            zero(path, "word 8", uint64_t(reinterpret_cast<uintptr_t>(e->operand)));
            // Only strings and names hold an address in the value word that has to be checked.
            // Integer and real literals may hold any value, so they get no test.
            if (kind == ams::expr_string) {
                text(e->value.text, path + ".value");
            } else if (kind == ams::expr_name) {
                if (!e->value.pointer)
                    fault(path, "name of nothing");
                else
                    symbol(static_cast<const ams::decl_symbol*>(e->value.pointer), path + ".name");
            }
        } else if (count == 1) {
            // A single operand is kept in the record itself: word 8 holds it and word 2 has to
            // point back at that word. The operand is then read from word 8, so a wrong word 2 is
            // reported but not followed.
            if (e->operands != &e->operand) fault(path, "word 2 does not point at word 8");
            if (e->value.integer != 0) fault(path, "word 4 not 0");
            if (!e->operand)
                fault(path, "no operand");
            else
                expression(e->operand, path + ".operand");
        } else if (count == 2) {
            if (e->value.integer != 0) fault(path, "word 4 not 0");
            zero(path, "word 8", uint64_t(reinterpret_cast<uintptr_t>(e->operand)));
            // Two operands live in a separate record, entered under its own kind. For an ascending
            // range these are its left and right bounds. If the pair was met before, its operands
            // have been walked and the method returns.
            const auto* pair = static_cast<const ams::decl_operand_pair*>(e->operands);
            if (!pair) return fault(path, "no operand array");
            if (!enter(pair, record_kind::operand_pair, sizeof *pair, path + ".operands")) return;
            zero(path + ".operands", "word 3", pair->zero0);
            zero(path + ".operands", "word 4", pair->zero1);
            if (!pair->left || !pair->right) return fault(path, "operand missing");
            expression(pair->left, path + ".left");
            expression(pair->right, path + ".right");
        }
    }

    // Ends the walk: checks the declaration numbers met and hands over the findings.
    table_walk finish() {
        // Maps each number to the place that used it first. With 305, 304 and 305 in that order,
        // 304 is reported as even, and the second 305 is reported with the place of the first,
        // which emplace hands back when it inserts nothing. One number can earn several faults:
        // 300 is both below 303 and even.
        std::map<int64_t, std::string> first_use;
        for (const declaration_number_use& use : walk_.declaration_numbers) {
            const std::string n = std::to_string(use.number);
            if (use.number < 303) fault(use.where, "declaration number " + n + " below 303");
            if (use.number % 2 == 0) fault(use.where, "declaration number " + n + " even");
            auto [it, fresh] = first_use.emplace(use.number, use.where);
            if (!fresh) fault(use.where, "declaration number " + n + " also used by " + it->second);
        }
        // Moves the findings out of the walker, so this has to be the last call made on it.
        return std::move(walk_);
    }

private:
    // A new expression kind must be listed here, or expression() reports it as unknown and does
    // not follow its operands.
    static int32_t operand_count(int32_t kind) {
        switch (kind) {
        case ams::expr_subtract:
        case ams::expr_multiply:
        case ams::expr_divide:
        case ams::expr_ascending_range: return 2;
        case ams::expr_conversion: return 1;
        case ams::expr_integer:
        case ams::expr_real:
        case ams::expr_string:
        case ams::expr_name: return 0;
        default: return -1;
        }
    }

    static std::string index(const std::string& path, uint64_t i) {
        return path + "[" + std::to_string(i) + "]";
    }

    // Returns void, which lets the void methods write `return fault(...)` to report and leave in
    // one statement.
    void fault(const std::string& path, const std::string& what) {
        walk_.faults.push_back(path + ": " + what);
    }

    void zero(const std::string& path, const char* word, uint64_t value) {
        if (value != 0) fault(path, std::string(word) + " not 0");
    }

    // Only notes the number; whether it is odd, high enough and unique is decided in finish(),
    // when all of them are known.
    void number(int64_t value, const std::string& path) {
        walk_.declaration_numbers.push_back({value, path});
    }

    static const char* string_end(const char* s, const image_segment& segment) {
        // The caller must already have found s inside this segment, otherwise the subtraction
        // wraps. The search stops at the segment's end, and null means there is no end mark before
        // it.
        const size_t room = segment.end - reinterpret_cast<uintptr_t>(s);
        return static_cast<const char*>(std::memchr(s, '\0', room));
    }

    // True when the record is new, whole inside the image and aligned; a record
    // met again must be met as the same kind.
    bool enter(const void* p, record_kind kind, size_t size, const std::string& path) {
        if (!p) return fault(path, std::string("null ") + kind_name(kind)), false;
        // Looked up before the range check, which a stored address has already passed. A second
        // visit as the same kind is normal, since records share types and scopes, and it gives no
        // fault.
        auto found = walk_.records.find(p);
        if (found != walk_.records.end()) {
            if (found->second != kind) {
                fault(path, std::string("reached as ") + kind_name(kind) + " and as " +
                                kind_name(found->second));
            }
            return false;
        }
        if (!readable(p, size)) {
            return fault(path, std::string(kind_name(kind)) + " outside the image"), false;
        }
        // A misaligned record is reported but still entered and walked, so the faults inside it
        // show up as well.
        if (reinterpret_cast<uintptr_t>(p) % 8 != 0) fault(path, "record not 8-byte aligned");
        // The record has to be stored before the caller follows its pointers. Records can form
        // circles, such as a symbol, its type, the nature of that type and the nature's reference
        // symbol, and without this entry the recursion would not end.
        walk_.records.emplace(p, kind);
        return true;
    }

    bool record_array(const std::string& path, const void* p, uint64_t count, size_t size) {
        // An empty array may have any pointer, null included; callers then loop zero times.
        if (count == 0) return true;
        if (!p) return fault(path, "null array"), false;
        // The limit has to be tested first, because it keeps count * size from wrapping: 2^61
        // entries of 8 bytes would come to 0 and seem to fit. At the limit of 2^24 entries, 8-byte
        // ones take 2^27 bytes.
        if (count > (uint64_t(1) << 24) || !readable(p, count * size)) {
            return fault(path, "array outside the image"), false;
        }
        return true;
    }

    // Vouches for the slots only. The pointers in them may still be null or stray, and each is
    // checked by the method it is handed to.
    template <typename T>
    bool pointer_array(const std::string& path, T* const* p, uint64_t count) {
        return record_array(path, p, count, sizeof *p);
    }

    library_image image_;
    table_walk walk_;
};

// Walks everything the exports of `library` lead to: the names, the summary,
// the dependency and local scope lists, the declaration order, and the lookup
// of the unit name and of every interface symbol's name.
inline table_walk walk_library(const model_library& library) {
    // The address of one export picks the loaded object, and every pointer of the walk must then
    // lie in that same object. A table or string kept in another library counts as outside.
    table_walker walker(
        library_image::containing(reinterpret_cast<const void*>(library.get_all_declared)));
    // Called for the faults alone; the returned texts are not used.
    walker.text(library.get_package_name(), "package name");
    walker.text(library.get_entity_name(), "entity name");
    walker.text(library.get_library_name(), "library name");
    const ams::decl_summary summary = library.summary();
    walker.summary(summary);
    walker.scope_list(library.get_dependencies(), "dependencies");
    walker.scope_list(library.get_local_scopes(), "local scopes");
    // Starts at -1, so a library that leaves the count unset is reported for a negative count.
    int32_t count = -1;
    const ams::decl_order_entry* order = library.get_symbols_in_decl_order(&count);
    walker.decl_order(order, count, "decl order");

    std::vector<std::string> names{walker.peek_text(library.get_package_name())};
    const auto* symbols = summary.interface_symbols;
    if (walker.readable(symbols, summary.interface_count * sizeof *symbols)) {
        for (uint64_t i = 0; i < summary.interface_count; ++i) {
            // summary() has already reported bad symbols, so they are passed over here without a
            // second fault, and only names of readable symbols are looked up.
            if (walker.readable(symbols[i], sizeof *symbols[i])) {
                names.push_back(walker.peek_text(symbols[i]->name));
            }
        }
    }
    for (const std::string& name : names) {
        // Cleared for every name, so a lookup that writes nothing reads as a count of 0 and not as
        // the result of the name before it.
        ams::lookup_result result{};
        library.lookup_identifier(name.c_str(), &result);
        // Most useful for what is new: a record already reached returns at once from enter(),
        // while one reached only by lookup is walked in full, and its declaration numbers still
        // count in finish().
        walker.lookup(result, "lookup(" + name + ")");
    }
    return walker.finish();
}

}  // namespace model_test
