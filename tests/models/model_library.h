// A model library opened the way the kernel opens it (RTLD_NOW | RTLD_LOCAL),
// with its twelve exports looked up by name. Tests of every unit's tables and
// entry points start from here.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <string>
#include <utility>

#include "decl_tables.h"

namespace model_test {

// Loads one shared library and resolves its entry points in the constructor, leaving any failure
// in error instead of throwing it. Check ok() before calling through a pointer or using summary(),
// since a failed load or lookup leaves null pointers. The destructor drops the handle, which may
// unmap the library, so pointers and tables obtained from it must not be used after this object is
// gone.
struct model_library {
    using name_fn = const char* (*)();
    using scope_list_fn = const ams::decl_scope* const* (*)();
    using time_fn = int64_t (*)();
    using version_fn = int32_t (*)();
    using all_declared_fn = void (*)(ams::decl_summary*);
    using decl_order_fn = const ams::decl_order_entry* (*)(int32_t*);
    using lookup_fn = void (*)(const char*, ams::lookup_result*);

    std::string path;
    void* handle = nullptr;
    std::string error;  // dlopen's or the name of the first missing export

    void* elaborate = nullptr;
    name_fn get_package_name = nullptr;
    name_fn get_entity_name = nullptr;
    name_fn get_library_name = nullptr;
    scope_list_fn get_dependencies = nullptr;
    scope_list_fn get_local_scopes = nullptr;
    time_fn get_compilation_time = nullptr;
    version_fn get_major_version = nullptr;
    version_fn get_minor_version = nullptr;
    all_declared_fn get_all_declared = nullptr;
    decl_order_fn get_symbols_in_decl_order = nullptr;
    lookup_fn lookup_identifier = nullptr;

    explicit model_library(std::string library_path) : path(std::move(library_path)) {
        // RTLD_NOW makes an unresolved symbol fail here, not at a later call; RTLD_LOCAL keeps the
        // same-named exports of several models apart.
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            // dlerror can return null, which must not be assigned to a std::string.
            const char* message = dlerror();
            error = message ? message : "dlopen failed";
            return;
        }
        elaborate = find("elaborate");
        find(get_package_name, "pkg_dllif_get_package_name");
        find(get_entity_name, "pkg_dllif_get_entity_name");
        find(get_library_name, "pkg_dllif_get_library_name");
        find(get_dependencies, "pkg_dllif_get_dependencies");
        find(get_local_scopes, "pkg_dllif_get_local_scopes");
        find(get_compilation_time, "pkg_dllif_get_compilation_time");
        find(get_major_version, "pkg_dllif_get_major_version");
        find(get_minor_version, "pkg_dllif_get_minor_version");
        find(get_all_declared, "pkg_dllif_get_all_declared");
        find(get_symbols_in_decl_order, "pkg_dllif_get_symbols_in_decl_order");
        find(lookup_identifier, "pkg_dllif_lookup_identifier");
    }
    ~model_library() {
        if (handle) dlclose(handle);
    }
    // A copy would close the same handle a second time.
    model_library(const model_library&) = delete;
    model_library& operator=(const model_library&) = delete;

    bool ok() const { return handle && error.empty(); }

    ams::decl_summary summary() const {
        ams::decl_summary out{};
        get_all_declared(&out);
        return out;
    }

private:
    void* find(const char* name) {
        void* address = dlsym(handle, name);
        // Lookups go on after a miss, so the empty check keeps the first name: with the entity
        // name and lookup exports both absent, error names pkg_dllif_get_entity_name.
        if (!address && error.empty()) error = std::string("missing export ") + name;
        return address;
    }
    // Fn is deduced from the slot, so the member's declared type alone sets the signature; dlsym
    // cannot check it.
    template <typename Fn>
    void find(Fn& slot, const char* name) {
        slot = reinterpret_cast<Fn>(find(name));
    }
};

// The built plug-in of a unit.
inline std::string model_path(const std::string& unit) {
    // For example, "abc2dq0" gives abc2dq0.so inside AMS_MODEL_DIR.
    return std::string(AMS_MODEL_DIR) + "/" + unit + ".so";
}

}  // namespace model_test
