// The guide every shipped unit carries, checked against its declaration
// tables and against real instances: it describes every port, generic and
// architecture (and nothing the unit does not declare), gives every real
// value a unit of measure, names the design library the assemblies ask for
// the unit by, and every name it offers to probe resolves in an instance of
// each architecture it is given for. A unit that gains a port or generic
// without a guide line fails here.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "loader/library.h"
#include "netlist/netlist.h"
#include "output/probes.h"
#include "simulator.h"
#include "unit_guide.h"

namespace {

std::vector<std::string> shipped_units() {
    std::vector<std::string> units;
    DIR* dir = opendir(AMS_MODEL_DIR);
    if (!dir) return units;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0)
            units.push_back(name.substr(0, name.size() - 3));
    }
    closedir(dir);
    std::sort(units.begin(), units.end());
    return units;
}

// The guide is a data library beside the model library: vm.so, vm.guide.
// Held open for the test's life, as its records are read in place.
const ams::unit_guide* guide_of(const sc::ModelLibrary& lib) {
    std::string path = lib.path();
    path.resize(path.size() - 3);
    void* handle = dlopen((path + ".guide").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return nullptr;
    auto get = reinterpret_cast<ams::get_unit_guide_fn>(dlsym(handle, "ams_get_unit_guide"));
    return get ? get() : nullptr;
}

bool is_real(sc::ValueType t) { return t == sc::ValueType::Real; }

// A value whose type carries a unit keeps it; the guide gives one to the
// others, and must not contradict the type's.
template <typename Info>
void expect_unit_of_measure(const Info& item) {
    EXPECT_FALSE(item.meaning.empty()) << "no guide line: add one to the unit's _guide.cpp";
    EXPECT_EQ(item.meaning.find('\n'), std::string::npos) << "a meaning is one line";
    if (is_real(item.value_type)) {
        EXPECT_FALSE(item.unit_symbol.empty() && item.guide_unit.empty())
            << "a real value without a unit of measure: give one in the guide "
               "(ams::pure_number for a ratio or a command)";
    }
    const bool guide_symbol = !item.guide_unit.empty() && item.guide_unit != ams::pure_number &&
                              item.guide_unit != ams::as_given;
    if (guide_symbol) {
        EXPECT_EQ(item.unit_symbol, item.guide_unit) << "the type says otherwise";
    }
}

TEST(UnitGuide, EveryShippedUnitDescribesEachPortGenericAndArchitecture) {
    const std::vector<std::string> units = shipped_units();
    ASSERT_GE(units.size(), 15u);
    sc::LibraryRegistry registry;
    for (const std::string& unit : units) {
        SCOPED_TRACE(unit);
        const sc::ModelLibrary& lib = registry.find("stdparts", unit);
        const sc::UnitInterface& u = lib.interface();
        const ams::unit_guide* guide = guide_of(lib);
        ASSERT_NE(guide, nullptr) << "no <unit>.guide beside the library, or it exports no guide";
        EXPECT_EQ(guide->version, ams::unit_guide_version);
        EXPECT_TRUE(u.library == "stdparts" || u.library == "gridparts") << u.library;
        // One line of --list: 80 columns less the longest unit name and its margins.
        EXPECT_FALSE(u.summary.empty());
        EXPECT_LE(u.summary.size(), 50u) << u.summary;
        // Entries are matched by name: as many as the unit declares means
        // none names something it does not (the names are unique).
        EXPECT_EQ(guide->port_count, u.ports.size());
        EXPECT_EQ(guide->generic_count, u.generics.size());
        EXPECT_EQ(guide->architecture_count, u.architectures.size());
        for (const sc::PortInfo& p : u.ports) {
            SCOPED_TRACE("port " + p.name);
            expect_unit_of_measure(p);
        }
        for (const sc::GenericInfo& g : u.generics) {
            SCOPED_TRACE("generic " + g.name);
            expect_unit_of_measure(g);
        }
        for (const std::string& a : u.architectures) {
            const auto m = u.architecture_meanings.find(a);
            EXPECT_TRUE(m != u.architecture_meanings.end() && !m->second.empty())
                << "architecture " << a << " has no guide line";
        }
        for (const sc::ProbeInfo& p : u.probes) {
            EXPECT_FALSE(p.meaning.empty()) << p.name;
            EXPECT_TRUE(p.kind == 'q' || p.kind == 's' || p.kind == 'v') << p.name;
            for (const std::string& a : p.architectures) {
                EXPECT_NE(std::find(u.architectures.begin(), u.architectures.end(), a),
                          u.architectures.end())
                    << p.name << " names architecture " << a;
            }
        }
        // The assemblies ask for their children by design library: the
        // child's guide must name the same one.
        for (const std::string& child : u.instantiates) {
            const auto dot = child.find('.');
            const sc::UnitInterface& c =
                registry.find("stdparts", child.substr(dot + 1)).interface();
            EXPECT_EQ(c.library, child.substr(0, dot)) << unit << " asks for " << child;
        }
    }
}

// A netlist with one instance of `unit`(`architecture`): terminals on
// resistors to ground, quantity inputs at their defaults or 1, outputs
// named, signal inputs driven by S lines, and the guide's probes.
std::string instance_netlist(const sc::UnitInterface& u, const std::string& architecture) {
    std::string text = "* the guide's probes of " + u.unit + "(" + architecture + ")\n";
    std::string line = "X1 " + u.library + "." + u.unit + "(" + architecture + ")";
    for (const sc::PortInfo& p : u.ports) {
        switch (p.port_class) {
        case sc::PortClass::Terminal:
            line += " " + p.name + "=n_" + p.name;
            text += "R_" + p.name + " n_" + p.name + " 0 1k\n";
            break;
        case sc::PortClass::Quantity:
            if (p.mode == 2) {
                line += " " + p.name + "=q_" + p.name;
            } else if (!p.has_default) {
                line += " " + p.name + "=1";
            }
            break;
        case sc::PortClass::Signal:
            line += " " + p.name + "=s_" + p.name;
            if (p.mode != 2) text += "S_" + p.name + " s_" + p.name + " BOOL false\n";
            break;
        }
    }
    text += line + "\n";
    for (const sc::ProbeInfo& p : u.probes) {
        if (p.in(architecture)) text += std::string(".probe ") + p.kind + "(X1." + p.name + ")\n";
    }
    return text + ".tran 1u 10u\n.end\n";
}

TEST(UnitGuide, EveryNameOfferedToProbeResolvesInAnInstance) {
    sc::LibraryRegistry registry;
    int probes = 0;
    for (const std::string& unit : shipped_units()) {
        const sc::UnitInterface& u = registry.find("stdparts", unit).interface();
        for (const std::string& architecture : u.architectures) {
            const std::string text = instance_netlist(u, architecture);
            SCOPED_TRACE(text);
            const sc::netlist::Netlist nl = sc::netlist::parse_netlist(text, unit + ".cir");
            sc::Simulator sim;
            sim.load(nl);
            sim.finalize();
            try {
                const auto set = sc::output::ProbeSet::from_netlist(sim, nl.probes);
                probes += int(set.analog.size() + set.signals.size());
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
        }
    }
    EXPECT_GE(probes, 30);
}

}  // namespace
