// The netlist reader on arbitrary text: it either returns a netlist or throws
// one NetlistError whose message is a single line. Anything else (a crash, a
// sanitizer report, another exception, a multi-line message) is a fault.
//
// Input: netlist text. After a form feed, the lines are name=value overrides
// of .param values, as a command line gives them. The first line is also
// evaluated as an expression on its own, with a few names defined.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "netlist/expression.h"
#include "netlist/netlist.h"
#include "targets.h"

namespace ams_fuzz {
namespace {

using sc::netlist::NetlistError;
using sc::netlist::SourceLoc;

[[noreturn]] void fault(const char* what, const std::string& detail) {
    std::fprintf(stderr, "netlist fuzzer: %s: %s\n", what, detail.c_str());
    std::abort();
}

// A message the user sees must stay one readable line.
void check_message(const NetlistError& e) {
    const std::string what = e.what();
    if (what.find('\n') != std::string::npos) fault("message spans lines", what);
    if (what.size() > 4096) fault("message too long", what.substr(0, 200));
}

class FewNames final : public sc::netlist::detail::NameValues {
public:
    std::optional<double> value(std::string_view name, const SourceLoc& loc) const override {
        if (name == "a") return 2.0;
        if (name == "big") return 1e308;
        if (name == "tiny") return 5e-324;
        if (name == "zero") return 0.0;
        if (name == "text") throw NetlistError(loc, "parameter 'text' is not a number");
        return std::nullopt;
    }
};

void expression(std::string_view text) {
    const FewNames names;
    try {
        (void)sc::netlist::detail::evaluate_expression(text, {"fuzz.cir", 1, 1}, names);
    } catch (const NetlistError& e) {
        check_message(e);
    }
    (void)sc::netlist::detail::expression_names(text);
}

}  // namespace

int netlist_input(const uint8_t* data, size_t size) {
    std::string text =
        data ? std::string(reinterpret_cast<const char*>(data), size) : std::string();
    sc::netlist::ReadOptions options;
    const size_t form_feed = text.rfind('\f');
    if (form_feed != std::string::npos) {
        const std::string tail = text.substr(form_feed + 1);
        text.resize(form_feed);
        size_t start = 0;
        while (start < tail.size()) {
            size_t end = tail.find('\n', start);
            if (end == std::string::npos) end = tail.size();
            const std::string line = tail.substr(start, end - start);
            const size_t eq = line.find('=');
            if (eq != std::string::npos)
                options.overrides.emplace_back(line.substr(0, eq), line.substr(eq + 1));
            start = end + 1;
        }
    }
    expression(std::string_view(text).substr(0, text.find('\n')));
    (void)sc::netlist::parse_number(text.substr(0, text.find_first_of(" \t\n")));
    try {
        const sc::netlist::Netlist nl = sc::netlist::parse_netlist(text, "fuzz.cir", options);
        // Every element comes from some line, which its messages will name.
        for (const auto& e : nl.elements) {
            if (e.loc.line < 1) fault("element without a line", e.name);
        }
    } catch (const NetlistError& e) {
        check_message(e);
    }
    return 0;
}

}  // namespace ams_fuzz

#ifndef AMS_FUZZ_REPLAY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return ams_fuzz::netlist_input(data, size);
}
#endif
