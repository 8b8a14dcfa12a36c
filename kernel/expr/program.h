// Expressions in braces, compiled once: {vll*sqrt(2/3)} for a parameter, and
// {gain*v(a,b) + limit(i(V1), 0, 1)} for a behavioural source. One grammar
// serves both; a constant context refuses what reads the circuit. The compiled
// form is postfix code over a stack of dual numbers: the value and its partial
// derivatives with respect to the few unknowns the expression reads, so a
// source's Jacobian entries come from the expression itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine_api.h"
#include "netlist/netlist.h"

namespace sc::expr {

enum class Op : uint8_t {
    Const,  // push k
    Read,   // push leaf `index`
    Neg,
    Not,
    Add,
    Sub,
    Mul,
    Div,
    Pow,
    Eq,
    Ne,
    Lt,  // comparisons Lt..Ge, Abs, Sgn, Min, Max and Limit switch at a corner
    Le,
    Gt,
    Ge,
    And,
    Or,
    Select,  // c ? a : b
    Sqrt,
    Exp,
    Log,
    Log10,
    Sin,
    Cos,
    Tan,
    Asin,
    Acos,
    Atan,
    Sinh,
    Cosh,
    Tanh,
    Abs,
    Sgn,
    Floor,
    Ceil,
    Atan2,
    Min,
    Max,
    Limit,  // two corners: below lo, above hi
};

struct Instr {
    Op op = Op::Const;
    int32_t index = -1;  // Read: the reference; corner operations: their (first) corner
    double k = 0.0;      // Const: the value
};

// A name the expression reads from the circuit, as the reader mapped it
// (subcircuit prefixes applied). Elaboration binds each to unknowns.
struct Reference {
    enum class Kind : uint8_t {
        Time,        // the analysis time
        Voltage,     // v(a) or v(a,b)
        Current,     // i(X): an element's current
        Quantity,    // q(x)
        Signal,      // s(x): booleans as 0/1, reals as their value
        Name,        // a bare name: a quantity or a net
        Derivative,  // ddt(...) of storage `storage`
        Integral,    // idt(...) of storage `storage`
    };
    Kind kind = Kind::Time;
    std::string name;
    std::string minus;  // v(a,b): b
    int storage = -1;
    netlist::SourceLoc loc;
};

// ddt(x) and idt(x [, initial]): x is root `root` of the program; the
// integration method turns it into a stored quantity of its own.
struct Storage {
    bool integral = false;
    int root = 0;
    double initial = 0.0;
};

// How a corner's crossing value (a - b, or x - bound) selects a branch.
enum class Corner : uint8_t { Gt, Ge, Lt, Le, Abs, Sgn, Min, Max, Below, Above };

// The branch a corner takes for crossing value v: 0 or 1 (Abs: -1 or 1, Sgn: -1, 0 or 1).
SC_ENGINE_API int8_t corner_state(Corner corner, double v);

struct SC_ENGINE_API Program {
    std::vector<std::vector<Instr>> roots;  // 0: the expression; k + 1: storage k's argument
    std::vector<Reference> references;
    std::vector<Storage> storages;
    std::vector<Corner> corners;
    std::vector<int> depth;  // the stack depth each root needs
    std::string text;        // as written, for messages

    // Reads nothing of the circuit: its value is known now.
    bool constant() const { return roots.size() == 1 && references.empty(); }
    double constant_value() const;
};

// Where the compiler finds the names an expression uses.
class Names {
public:
    // The number parameter `name` stands for, nullopt when there is none. May
    // throw NetlistError at `loc` for a parameter that is not a number.
    virtual std::optional<double> parameter(std::string_view name,
                                            const netlist::SourceLoc& loc) const = 0;
    // False: a constant (a parameter, a value), which reads no circuit.
    virtual bool reads_circuit() const { return false; }
    // The circuit name written `name` stands for (a subcircuit's own net
    // gets its instance prefix); only asked when reads_circuit().
    virtual std::string net(std::string_view name) const { return std::string(name); }
    virtual std::string element(std::string_view name) const { return std::string(name); }

protected:
    ~Names() = default;
};

// Deeper nesting than this is refused, so that no input can exhaust the stack.
constexpr int max_depth = 200;

// Compiles `text`, the inside of a pair of braces. `loc` is where text[0]
// stands; errors (NetlistError) name the column of the offending token.
// Names not known to `names` fall back to the constants pi and e, then (when
// reading the circuit) to `time` and to quantities and nets by name.
SC_ENGINE_API Program compile(std::string_view text, const netlist::SourceLoc& loc,
                              const Names& names);

// The names `text` refers to as values (not function names), in order, with
// repeats, for ordering parameters before evaluating them. Malformed text is
// scanned as far as it goes; compiling reports its faults.
SC_ENGINE_API std::vector<std::string_view> value_names(std::string_view text);

// What a Read pushes: the value and up to two partials (v(a,b) reads two
// unknowns; a resistor's current reads them with weights g and -g).
struct Leaf {
    double value = 0.0;
    int slot[2] = {-1, -1};
    double weight[2] = {0.0, 0.0};
};

// Runs a program's roots. Holds its own stack, sized once: evaluating
// allocates nothing.
class SC_ENGINE_API Evaluator {
public:
    Evaluator() = default;
    Evaluator(const Program& program, int slots);
    int slots() const { return slots_; }
    // Root `root`'s value; its partials into partials[0..slots) when given.
    // Each corner's crossing value goes to crossings[corner] when given; a
    // corner takes the branch held[corner] when given (the one accepted at
    // the last time point), else the branch its value selects now.
    double run(int root, const Leaf* leaves, double* partials, double* crossings,
               const int8_t* held);
    // The value alone.
    double value(int root, const Leaf* leaves, double* crossings, const int8_t* held);

private:
    template <bool Partials>
    double execute(int root, const Leaf* leaves, double* partials, double* crossings,
                   const int8_t* held);
    const Program* program_ = nullptr;
    int slots_ = 0;
    std::vector<double> stack_;
};

}  // namespace sc::expr
