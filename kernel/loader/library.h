// Finding, loading and checking model libraries, and reading a unit's
// interface from its declaration tables.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine_api.h"
#include "solvercore.h"

namespace sc {

// A failure to load or elaborate, with the message a user sees.
class SC_ENGINE_API Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class PortClass { Signal, Quantity, Terminal };
enum class ValueType { Real, Integer, Boolean, Enumeration, Physical, Other };

struct PortInfo {
    std::string name;
    PortClass port_class = PortClass::Terminal;
    int mode = 3;  // 1 in, 2 out, 3 terminal
    int kind_code = port_terminal;
    std::string type_name;  // "voltage", "electrical"
    // "V", "A": the type's, else the unit guide's ("H" for a real l_front);
    // "" when neither gives one
    std::string unit_symbol;
    std::string guide_unit;  // the guide's: a symbol, "1" a pure number, "*" as given
    std::string meaning;     // the guide's line, "" without one
    ValueType value_type = ValueType::Real;
    bool has_default = false;
    double default_value = 0.0;
    std::string default_text;
};

struct GenericInfo {
    std::string name;
    std::string type_name;
    ValueType value_type = ValueType::Real;
    std::vector<std::string> literals;  // enumeration literals in position order
    std::string unit_symbol;            // as for a port
    std::string guide_unit;
    std::string meaning;
    bool has_default = false;
    std::string default_text;
};

// A quantity an architecture declares inside itself (an inductor's `i`),
// with the unit of measure of its type.
struct DeclaredQuantity {
    std::string architecture;
    std::string name;
    std::string unit_symbol;
};

// A name inside an instance that can be probed, from the unit's guide.
struct ProbeInfo {
    std::string name;                        // below the instance: "la.i"
    char kind = 'q';                         // 'q' quantity, 'v' net, 's' signal
    std::vector<std::string> architectures;  // empty: every architecture
    std::string unit_symbol;
    std::string guide_unit;
    std::string meaning;
    bool in(const std::string& architecture) const {
        return architectures.empty() || std::find(architectures.begin(), architectures.end(),
                                                  architecture) != architectures.end();
    }
};

struct UnitInterface {
    std::string unit;
    // From the unit's guide ("" and empty without one): the design library
    // that holds it, one line on what it is, what each architecture is, and
    // the names inside it to probe.
    std::string library;
    std::string summary;
    std::map<std::string, std::string> architecture_meanings;
    std::vector<ProbeInfo> probes;
    std::vector<PortInfo> ports;  // port order: non-terminals first, then terminals
    std::vector<GenericInfo> generics;
    std::vector<std::string> architectures;  // the first is the default
    std::vector<std::string> instantiates;   // "library.unit" of the units it asks for as children
    std::vector<DeclaredQuantity> quantities;  // those with a unit of measure
    // The unit of measure of a quantity `name` of `architecture` ("" for
    // the default one): a quantity port's or one declared inside, else the
    // unit guide's; "" when none is known.
    std::string unit_of_quantity(const std::string& architecture, const std::string& name) const;
    int port_index(const std::string& name) const;
    const GenericInfo* generic(const std::string& name) const;
};

// One loaded model library. It stays loaded as long as the registry lives.
class SC_ENGINE_API ModelLibrary {
public:
    ~ModelLibrary();
    ModelLibrary(const ModelLibrary&) = delete;
    ModelLibrary& operator=(const ModelLibrary&) = delete;

    const std::string& path() const { return path_; }
    const UnitInterface& interface() const { return interface_; }
    elaborate_fn elaborate() const { return elaborate_; }
    void* handle() const { return handle_; }
    int64_t compilation_time() const { return compilation_time_; }

    // Opens, version-checks and reads the interface; throws Error.
    static std::unique_ptr<ModelLibrary> open(const std::string& path, const std::string& unit);

private:
    ModelLibrary() = default;
    std::string path_;
    void* handle_ = nullptr;
    elaborate_fn elaborate_ = nullptr;
    int64_t compilation_time_ = 0;
    UnitInterface interface_;
};

// Maps design libraries ("stdparts") to folders and keeps every library
// loaded once.
class SC_ENGINE_API LibraryRegistry {
public:
    LibraryRegistry();
    void map(const std::string& design_library, const std::string& directory);
    // "stdparts.vm" or library + unit; throws Error naming the path tried.
    ModelLibrary& find(const std::string& design_library, const std::string& unit);
    ModelLibrary& find_path(const std::string& unit_path);
    const std::map<std::string, std::string>& mappings() const { return directories_; }
    // The folder of the model libraries, found from the kernel's own: below it
    // when installed, beside it in the build tree.
    static std::string default_model_directory();

private:
    std::map<std::string, std::string> directories_;
    std::map<std::string, std::unique_ptr<ModelLibrary>> loaded_;  // by file path
};

}  // namespace sc
