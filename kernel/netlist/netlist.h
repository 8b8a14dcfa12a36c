// The netlist reader: SPICE-like text in, a plain description out. It knows
// nothing of model libraries; the loader checks ports and generics against
// each unit's tables later, using the source locations kept here.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine_api.h"

namespace sc::expr {
struct Program;
}

namespace sc::netlist {

struct SourceLoc {
    std::string file;  // as given to the reader
    int line = 0;      // 1-based
    int column = 0;    // 1-based, 0 when unknown
};

// "file:line:col: message", the one line every netlist error prints.
class SC_ENGINE_API NetlistError : public std::runtime_error {
public:
    NetlistError(SourceLoc loc, const std::string& message);
    const SourceLoc& loc() const { return loc_; }
    const std::string& message() const { return message_; }

private:
    SourceLoc loc_;
    std::string message_;
};

struct Waveform {
    enum class Kind { DC, Sin, Pulse, Pwl, Exp, Sffm };
    Kind kind = Kind::DC;
    std::vector<double> args;  // DC: {value}; SIN/PULSE/PWL/EXP/SFFM: their arguments in order
    double ac_magnitude = 0.0;
    double ac_phase_deg = 0.0;
    bool has_ac = false;
};

// A generic or parameter value as written; the loader converts it to the
// declared type of the generic.
struct Value {
    enum class Kind { Number, Identifier, String };
    Kind kind = Kind::Number;
    double number = 0.0;  // for Number (SI suffixes applied)
    // Number: the token as written, for messages. Identifier, String: the
    // value itself (a string without its quotes; a parameter's value when the
    // token named one).
    std::string text;
    SourceLoc loc;
};

struct Connection {
    std::string formal;  // port name, or "" when given by position
    std::string actual;  // net, quantity or signal name; the value as written for a constant
    // A number, {expression} or parameter: on a quantity-in port the loader
    // makes it a constant quantity; other ports take `actual` as a name.
    std::optional<double> constant;
    SourceLoc loc;
};

struct GenericActual {
    std::string name;
    Value value;
    SourceLoc loc;
};

// Subcircuit instances are flattened by the reader: an element inside one is
// named <instance path>.<name as written> ("X1.Xleg.R1"), and so are its nets,
// quantities and signals, except the subcircuit's ports (the caller's names)
// and ground "0". Its loc is its line inside the .subckt definition.
struct Element {
    // Behavioural: B, E, G, F and H, a voltage or current given by `expression`.
    enum class Kind {
        Resistor,
        VoltageSource,
        CurrentSource,
        Quantity,
        Signal,
        Instance,
        Behavioural
    };
    Kind kind = Kind::Resistor;
    std::string name;  // as written, letter included ("R1", "Xbr"); hierarchical inside instances
    SourceLoc loc;
    // R, V, I: two nets; Q: one quantity name; S: one signal name
    std::vector<std::string> nets;
    double value = 0.0;  // R: ohms
    Waveform waveform;   // V, I, Q
    // S name BOOL|REAL init [t1 v1 ...]
    bool signal_is_real = false;
    double signal_init = 0.0;
    std::vector<std::pair<double, double>> signal_events;
    // B, E, G, F, H: nets {n+, n-}, the value compiled; a voltage source
    // (B V=, E, H) or a current from n+ through the element to n- (B I=, G,
    // F). Q name {expr} and S name BOOL {expr}: the quantity's value, the
    // signal's condition. Null for everything else.
    std::shared_ptr<const expr::Program> expression;
    bool drives_voltage = false;
    // X: lib.unit(arch) connections generics. The reader cannot tell ports
    // from generics: a bare actual is a Connection with formal "", and every
    // name=value pair is both a Connection {name, value text} and a
    // GenericActual. The loader keeps the pairs whose name is a port as
    // connections and the rest as generics. Inside a subcircuit every actual
    // that is a bare word is mapped as a net is.
    std::string library;       // "stdparts"
    std::string unit;          // "vm"
    std::string architecture;  // "" when not given
    std::vector<Connection> connections;
    std::vector<GenericActual> generics;
    // The .model card the line names ("" for none); the card's settings the
    // line does not override are in `generics`, placed on the card.
    std::string model;
    // 'd' for a D line naming a model: its two connections, given by
    // position, go to the unit's two terminals.
    char model_letter = 0;
};

struct LibraryMapping {
    std::string name;
    std::string directory;  // resolved relative to the netlist's folder
    SourceLoc loc;
};

struct Analysis {
    enum class Kind { Op, Tran, Ac, Pss };
    Kind kind = Kind::Op;
    // .tran tstep tstop [tstart [tmax]]; .ac n fstart fstop;
    // .pss freq tstab periods reltol (0 where not given: the defaults)
    std::vector<double> args;
    std::string sweep;  // .ac: "dec", "oct" or "lin"
    SourceLoc loc;
};

struct Probe {
    std::string text;  // as written less blanks: "v(a,b)", "i(R1)", "q(x1.v)", "s(gate)", a name
    SourceLoc loc;
};

// .plot [tran|ac] [item ...]: draw pictures of the items (written as
// .probe items), or of what the run saves when none is listed, for the
// analysis named or for every analysis that has a time or frequency axis.
struct Plot {
    std::string analysis;      // "tran", "pss", "ac", or "" for every analysis
    std::vector<Probe> items;  // empty: the probes
    SourceLoc loc;
};

// .four FREQ [harmonics] item ...: the Fourier components of each item over
// the last period of each transient.
struct Fourier {
    double frequency = 0.0;
    int harmonics = 9;
    std::vector<Probe> items;
    SourceLoc loc;
};

// .ic v(node)=value and .nodeset v(node)=value: a node voltage forced
// during a transient's operating point, or the operating point's first guess.
struct NodeVoltage {
    std::string node;  // in the spelling of the node's first use
    double value = 0.0;
    SourceLoc loc;  // of the v(...)
};

struct Netlist {
    std::string title;  // the first line when it is a comment
    std::string file;
    std::vector<LibraryMapping> libraries;
    std::vector<Element> elements;
    std::vector<Analysis> analyses;
    std::vector<std::pair<std::string, Value>> options;  // .options name=value
    std::vector<Probe> probes;
    std::vector<Plot> plots;
    std::vector<Fourier> fourier;
    std::vector<NodeVoltage> initial_conditions;  // .ic
    std::vector<NodeVoltage> nodesets;            // .nodeset
};

struct ReadOptions {
    // name=value pairs replacing the values of top-level .param statements
    // (a command line's -p). The value is written as in a netlist (a number,
    // a name, "text" or {expression}); anything else is read as an expression.
    // Naming a parameter the netlist does not define is an error; a later
    // pair for the same name wins.
    std::vector<std::pair<std::string, std::string>> overrides;
};

// Throws NetlistError for anything malformed. `file` names the text in messages
// and anchors relative .lib folders and .include files.
SC_ENGINE_API Netlist parse_netlist(const std::string& text, const std::string& file);
SC_ENGINE_API Netlist parse_netlist(const std::string& text, const std::string& file,
                                    const ReadOptions& options);
SC_ENGINE_API Netlist read_netlist_file(const std::string& path);
SC_ENGINE_API Netlist read_netlist_file(const std::string& path, const ReadOptions& options);

// A number with an optional SI suffix (f p n u m k meg g t, mil for 25.4e-6,
// any case, trailing unit letters ignored as SPICE does: "10uF"). Returns
// nullopt when malformed or out of the range of a double.
SC_ENGINE_API std::optional<double> parse_number(const std::string& token);
// Why parse_number refused `token`, as a message: malformed, or too large or
// too small for a double.
SC_ENGINE_API std::string number_fault(const std::string& token);

}  // namespace sc::netlist
