/*
 * Turns netlist text into a Netlist, or throws a NetlistError carrying the place of the fault. The
 * work has two phases. First the statement reader calls back with tokenised lines, and these are
 * sorted into top-level statements, subcircuit bodies, parameters and model cards. Then the
 * top-level parameters are resolved and the stored statements run in order, subcircuit instances
 * being expanded where they stand. Names and values depend on shared state (current file, instance
 * prefix, port map and parameter scope) that must match the statement at hand. Because nothing
 * runs until all text is collected, a line may use a parameter, card or subcircuit defined further
 * down.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "analysis/frequency_sweep.h"
#include "netlist/behavioural_lines.h"
#include "netlist/expression.h"
#include "netlist/lexer.h"
#include "netlist/netlist.h"
#include "netlist/statements.h"
#include "netlist/tolerance.h"
#include "text.h"

namespace sc::netlist {

namespace {

std::string format_what(const SourceLoc& loc, const std::string& message) {
    std::string what = loc.file;
    if (loc.line > 0) {
        what += ':' + std::to_string(loc.line);
        if (loc.column > 0) what += ':' + std::to_string(loc.column);
    }
    what += ": ";
    what += message;
    return what;
}

}  // namespace

// The base class is initialised before the members, so format_what() still sees the full location
// although loc is moved from afterwards. The bare message is kept beside the formatted text so
// that in_instance() and resolve() can wrap it in a new error without printing the position twice.
NetlistError::NetlistError(SourceLoc loc, const std::string& message)
    : std::runtime_error(format_what(loc, message)), loc_(std::move(loc)), message_(message) {}

namespace {

using detail::display;
using detail::is_blank;
using detail::looks_binary;
using detail::Token;
using detail::without_bom;
using Kind = Token::Kind;
using text::clip;
using text::in_quotes;
using text::is_identifier;
using text::lower;

// The result is a view into the caller's characters, so it lives no longer than they do. A string
// of blanks gives an empty view.
std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// A word that can only have been meant as a number.
bool looks_numeric(std::string_view s) {
    // Only the first character is looked at, so 1N4148 and -x pass as well. Callers therefore pair
    // this test with a failed parse_number() before they report a bad number.
    return !s.empty() &&
           ((s[0] >= '0' && s[0] <= '9') || s[0] == '.' || s[0] == '+' || s[0] == '-');
}

// Quoted strings are left out on purpose: the places that accept text, such as generics and
// options, test for Kind::String themselves.
bool is_value_token(const Token& t) { return t.kind == Kind::Word || t.kind == Kind::Brace; }

// Lets source() see where a value list stops: in "AC 1 DC 5" the word DC must not be read as the
// AC phase. A brace or a string is not a keyword whatever it contains.
bool is_source_keyword(const Token& t) {
    if (t.kind != Kind::Word) return false;
    const std::string k = lower(t.text);
    return k == "dc" || k == "ac" || k == "sin" || k == "pulse" || k == "pwl" || k == "exp" ||
           k == "sffm";
}

// One takes the bare noun and every other count, zero included, takes an s: "1 net", "0 nets", "3
// nets".
std::string count_of(size_t n, const char* noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

// What a SPICE user means by an element letter this language has no element
// for; nullptr for a letter SPICE does not use either.
const char* spice_element(char letter) {
    // The cases are lower case, so the caller folds the letter first. The text is used only to
    // word the error for an element line that cannot be read.
    switch (letter) {
    case 'a': return "an XSPICE code model";
    case 'j': return "a JFET";
    case 'k': return "a coupling of inductors";
    case 'm': return "a MOSFET";
    case 'n': return "a Verilog-A device";
    case 'o': return "a lossy transmission line";
    case 'p': return "a coupled multiconductor line";
    case 't': return "a transmission line";
    case 'u': return "a uniform RC line";
    case 'w': return "a current-controlled switch";
    case 'y': return "a single lossy transmission line";
    case 'z': return "a MESFET";
    default: return nullptr;
    }
}

const char* const element_letters =
    "the element letters are R, C, L, D, V, I, B (a behavioural source), E, G, F, H (controlled "
    "sources), Q (a quantity source), S (a signal stimulus) and X (a model unit, Xname lib.unit "
    "port=net ..., or a subcircuit; amsim inspect --list shows "
    "the units)";

// Bounds that keep hostile input from exhausting the stack or the memory.
constexpr size_t max_subckt_depth = 100;
// Counts that pass this bound are held at 1,000,001, one above it, so a plain comparison still
// recognises an oversized subcircuit without the sum having to be exact.
constexpr size_t max_expanded_elements = 1'000'000;

// One statement, continuation lines joined, and the file it comes from.
struct Statement {
    std::vector<Token> tokens;
    // A borrowed pointer: the name must outlive the statement. The statement reader that owns the
    // names of included files is a member of Reader for this reason.
    const std::string* file;
};

// name=value as written in .param, a .subckt header or a subcircuit instance.
struct Assignment {
    Token name;
    // Kept as a token and evaluated later, because it may refer to a parameter defined further
    // down or to one that differs from instance to instance.
    Token value;
    const std::string* file;
};

struct Subckt {
    std::string name;
    SourceLoc loc;
    // Spelled as in the header. Instances key their port map by the lower-case form, so a body may
    // write a port in another case.
    std::vector<std::string> ports;
    std::vector<Assignment> params;  // params: name=default
    std::vector<Assignment> locals;  // .param statements of the body
    std::vector<Statement> body;     // its elements, includes expanded
    // What one instance expands to, counted before anything is expanded.
    std::vector<Subckt*> calls;  // the subcircuits its body instantiates
    size_t flat_size = 0;        // elements, saturated past max_expanded_elements
};

// .model NAME lib.unit[(arch)] name=value ...: a unit with some of its
// generics set, named once and used by many X and D lines.
struct Model {
    std::string name;
    SourceLoc loc;
    std::string library, unit, architecture;
    // Unevaluated, because each line that uses the card evaluates them in its own scope. A card
    // may thus name a parameter of the subcircuit in which it is used.
    std::vector<Assignment> settings;
};

// The end of the positional words of an X line: its nets and, last, the subcircuit.
size_t positional_end(const std::vector<Token>& t) {
    // Index 0 is the instance name. A word followed by '=' begins the assignments and ends the
    // nets. For "X1 a b amp gain=2" the result is 4, so t[3], amp, is the subcircuit and a and b
    // are its nets. A line with no positional words gives 1.
    size_t i = 1;
    while (i < t.size() && t[i].kind == Kind::Word &&
           !(i + 1 < t.size() && t[i + 1].kind == Kind::Equals) && lower(t[i].text) != "params:")
        ++i;
    return i;
}

// The parameters one level sees: the top level, or one subcircuit instance
// whose parent is the top level (definitions are not nested, so neither is
// their scope).
struct Scope {
    struct Entry {
        std::string name;
        Token value;
        SourceLoc name_loc;
        SourceLoc value_loc;
        // Says that result is valid. An entry whose value came from the X line is marked before
        // resolve() runs, so its default is not evaluated.
        bool done = false;
        bool is_override = false;   // from ReadOptions; has no place in the text
        std::string override_text;  // name=value as given, for messages
        // find() passes over a hidden entry and goes on to the parent scope, which is how vf={vf}
        // in an instance reaches the outer vf instead of itself.
        bool hidden = false;        // while its own value is evaluated
        Value result;
    };
    const Scope* parent = nullptr;
    std::vector<Entry> entries;
    // Holds positions rather than pointers, since entries can move as the vector grows. Keys are
    // the names as written; no case folding is done here, unlike for nets and models.
    std::unordered_map<std::string, size_t> index;

    // The innermost scope wins, so a subcircuit parameter shadows a top-level one of the same
    // name. The pointer refers into a vector and is good only until another parameter is added.
    // Its result counts only once the entry is done, which the order chosen in resolve() provides
    // for.
    const Entry* find(const std::string& name) const {
        for (const Scope* s = this; s; s = s->parent) {
            auto it = s->index.find(name);
            if (it != s->index.end() && !s->entries[it->second].hidden)
                return &s->entries[it->second];
        }
        return nullptr;
    }
};

// A subcircuit instance read from its X line, ready to be expanded.
struct Instance {
    // Points at a Subckt owned through subckts_, whose address does not change while the map
    // grows.
    const Subckt* subckt = nullptr;
    std::string path;                                    // "X1.Xleg"
    // Keys are lower-case port names. The nets have already been mapped for the caller, so a
    // top-level net handed down through several levels is found in one lookup, with no walk back
    // up the instances.
    std::unordered_map<std::string, std::string> ports;  // port -> the caller's net
    std::unordered_map<std::string, Value> overrides;    // evaluated where the X line stands
};

// Where a name was first seen, for "first defined on line N".
struct FirstSeen {
    // Borrowed from whoever holds the name, which may be a SourceLoc inside a definition already
    // stored.
    const std::string* file;
    int line;
};

// Keeps the location of the original fault and adds the instance path to its message, because one
// line of a subcircuit body may be sound in one instance and faulty in another.
NetlistError in_instance(const NetlistError& e, const std::string& path) {
    return NetlistError(e.loc(), e.message() + " (in " + clip(path) + ")");
}

// One object reads one netlist: run() moves the result out at the end. The class answers two sets
// of callbacks, one from the statement reader while collecting and one from the behavioural line
// parser while elaborating. The two statement() overloads belong to different phases: the one that
// takes a file name stores a line, the other executes it.
class Reader final : public detail::StatementHandler, private detail::LineReader {
public:
    // The text is held as a view and the options by reference, so both must outlive the reader.
    // parse_netlist() meets this by building and running it within one expression.
    Reader(std::string_view text, const std::string& file, const ReadOptions& options)
        : text_(text), options_(options) {
        files_.push_back(file);
        file_ = &files_.front();
    }
    Netlist run();

private:
    // The position takes its file from file_, so file_ has to name the statement's own file before
    // the statement is parsed. That is why the loops in run() and expand() set it first.
    SourceLoc at(const Token& t) const override { return {*file_, t.line, t.column}; }
    // An assignment brings its own file, because by the time it is evaluated file_ may name a
    // different one from where it was written.
    static SourceLoc at(const Assignment& a, const Token& t) { return {*a.file, t.line, t.column}; }
    [[noreturn]] void fail(const Token& t, const std::string& message) const {
        throw NetlistError(at(t), message);
    }
    [[noreturn]] void unexpected(const Token& t, const std::string& where) const {
        fail(t, "unexpected " + in_quotes(display(t)) + " in " + where);
    }
    std::string first_defined(const FirstSeen& first) const {
        // File names are compared by content, not by address, and the name is left out when both
        // places are in the same file.
        if (*first.file == *file_) return "first defined on line " + std::to_string(first.line);
        return "first defined at " + clip(*first.file) + ":" + std::to_string(first.line);
    }

    // Collecting: statements, subcircuit bodies, parameters.
    void begin_file(const std::string& file) override;
    void statement(const std::vector<Token>& t, const std::string& file) override;
    void end_file(const std::string& file) override;
    void collect(const std::vector<Token>& t, Subckt* enclosing, Subckt*& open);
    Subckt* define_subckt(const std::vector<Token>& t);
    void define_model(const std::vector<Token>& t);
    const Model* find_model(const std::string& name) const;
    void apply_model(const Model& model, Element& e, const std::unordered_set<std::string>& given);
    void close_subckt(const std::vector<Token>& t, Subckt*& open);
    void param_statement(const std::vector<Token>& t, std::vector<Assignment>& out) const;
    Assignment assignment(const std::vector<Token>& t, size_t i, const std::string& where) const;

    // Parameters.
    void add_parameter(Scope& scope, const Assignment& a) const;
    Token override_token(const std::string& name, const std::string& text) const;
    void resolve(Scope& scope);

    // Elaborating.
    void run_statement(const std::vector<Token>& t);
    bool is_subckt_instance(const std::vector<Token>& t) const;
    Instance prepare_instance(const std::vector<Token>& t);
    void expand(const Instance& instance);
    void measure_subckts();
    std::string map_net(const std::string& name) const;
    std::string spelling(const std::string& name) const;
    void respell_probe(Probe& probe) const;

    // Every value written in the netlist goes through here: a number, a
    // parameter (bare or in braces), an expression, an identifier or a string.
    Value evaluate_value(const Token& token, const SourceLoc& loc) const;
    double number(const Token& t) const override;
    double boolean(const Token& t, const std::string& element) const;
    std::string name_token(const Token& t, const char* what,
                           const std::string& element) const override;
    // Behavioural expressions: names mapped as this statement's nets and elements.
    std::shared_ptr<const expr::Program> circuit_expression(const Token& brace) const override;
    std::string net(const std::string& name) const override { return map_net(name); }
    std::string element(const std::string& name) const override { return prefix_ + name; }
    // A brace that reads the circuit, compiled into e.expression; false for a constant.
    bool expression_value(const Token& brace, Element& e) const;

    void statement(const std::vector<Token>& t);
    void element(const std::vector<Token>& t);
    void resistor(const std::vector<Token>& t, Element& e);
    void source(const std::vector<Token>& t, size_t i, Element& e);
    size_t waveform(const std::vector<Token>& t, size_t i, Element& e);
    void signal(const std::vector<Token>& t, Element& e);
    void instance(const std::vector<Token>& t, Element& e);
    void standard_part(const std::vector<Token>& t, Element& e);
    void library(const std::vector<Token>& t);
    void tran(const std::vector<Token>& t);
    void pss(const std::vector<Token>& t);
    void ac(const std::vector<Token>& t);
    void options(const std::vector<Token>& t);
    void probes(const std::vector<Token>& t);
    void fourier(const std::vector<Token>& t);
    void node_voltages(const std::vector<Token>& t, std::vector<NodeVoltage>& out);

    std::string_view text_;
    const ReadOptions& options_;
    std::deque<std::string> files_;       // the top file's name, for messages before any statement
    const std::string* file_;             // the file of the statement at hand
    detail::StatementReader statements_;  // holds every included file's name
    Netlist netlist_;
    // A frame per file being read: the subcircuit its .include stands in,
    // and a .subckt opened in the file itself (closed in the same file).
    struct FileFrame {
        Subckt* enclosing = nullptr;
        Subckt* open = nullptr;
    };
    // The last frame belongs to the file being read; an .include adds one on top and the end of
    // the file removes it.
    std::vector<FileFrame> frames_;

    // Run only after the whole text has been collected, in the order the lines were met.
    std::vector<Statement> top_;
    std::vector<Assignment> top_params_;
    // Held through unique_ptr so that each Subckt keeps its address while the map grows. File
    // frames, call lists, instances and the expansion stack all keep plain pointers to them.
    std::unordered_map<std::string, std::unique_ptr<Subckt>> subckts_;
    std::unordered_map<std::string, Model> models_;  // by lower-case name, as SPICE compares them
    // Keyed by full path, such as X1.R3, and shared by elements and subcircuit instances, so the
    // two cannot take the same name.
    std::unordered_map<std::string, FirstSeen> element_lines_;
    std::unordered_map<std::string, FirstSeen> library_lines_;
    Scope top_scope_;
    // Mutable because map_net() is const for its callers and yet has to record the first spelling
    // it meets.
    mutable std::unordered_map<std::string, std::string>
        spellings_;  // lower case -> first spelling

    // The instance being expanded; empty prefix and no ports at the top level.
    std::string prefix_;
    const std::unordered_map<std::string, std::string>* ports_ = nullptr;
    // The scope evaluate_value() searches. It moves to an instance's scope while that instance's
    // parameters or statements are evaluated.
    const Scope* scope_ = &top_scope_;
    // The chain of subcircuits open at this moment, outermost first. It serves both to detect
    // recursion and to limit the depth.
    std::vector<const Subckt*> expanding_;
    size_t expanded_ = 0;  // elements the top-level instances expand to
};

Netlist Reader::run() {
    netlist_.file = *file_;
    const std::string_view text = without_bom(text_);
    // Tested on the text after any byte order mark is removed, and before the tokeniser sees it,
    // so that a wrong file gets one clear message instead of a syntax error at some odd character.
    if (looks_binary(text)) throw NetlistError({*file_, 0, 0}, "binary file, not a netlist");
    if (text.find_first_not_of(" \t\r\f\v\n") == std::string_view::npos)
        throw NetlistError({*file_, 0, 0}, "empty netlist");
    statements_.read(text, *file_, *this);
    netlist_.title = statements_.title();
    // Collecting leaves file_ at the file of the last statement. Faults in overrides belong to the
    // netlist as a whole, so it is pointed back at the top file.
    file_ = &files_.front();
    // Must come before any statement runs, since prepare_instance() relies on flat_size to refuse
    // an oversized instance. It must also come after reading, because a body may call a subcircuit
    // or name a card that is defined later.
    measure_subckts();

    // One run is the nominal circuit; a sweep overrides the toleranced values.
    for (Assignment& a : top_params_) detail::nominal_tolerances(a.value, *a.file);
    for (const Assignment& a : top_params_) add_parameter(top_scope_, a);
    // An override replaces the token of an existing .param before anything is evaluated, so
    // parameters that depend on it follow. With a=1 and b={2*a}, overriding a with 3 makes b equal
    // 6. A name the netlist does not define is an error, so a misspelled override cannot pass
    // unnoticed.
    for (const auto& [name, value] : options_.overrides) {
        auto it = top_scope_.index.find(name);
        if (it == top_scope_.index.end())
            throw NetlistError({*file_, 0, 0}, "cannot override " + in_quotes(name) +
                                                   ": the netlist has no .param " +
                                                   in_quotes(name));
        Scope::Entry& entry = top_scope_.entries[it->second];
        entry.value = override_token(name, value);
        entry.value_loc = {*file_, 0, 0};
        entry.is_override = true;
        entry.override_text = name + "=" + value;
    }
    resolve(top_scope_);

    for (const Statement& s : top_) {
        file_ = s.file;
        if (&s == &top_.front() && !statements_.first_line().empty() && s.tokens[0].line == 1) {
            // As in SPICE, a first line that is not a statement is the title;
            // one that reads as an element stays an element. A fault inside a
            // subcircuit it expands stays that fault.
            try {
                run_statement(s.tokens);
            } catch (const NetlistError& e) {
                if (e.loc().line != 1 || e.loc().file != *s.file) throw;
                // The name is registered before the rest of the line is parsed, so it has to be
                // withdrawn when the line turns out to be a title. With the title "Resistor
                // divider", the word Resistor would otherwise stay taken and a later element of
                // that name would be refused as a duplicate.
                element_lines_.erase(prefix_ + s.tokens[0].text);
                netlist_.title = statements_.first_line();
            }
            continue;
        }
        run_statement(s.tokens);
    }
    // Done after all statements, because a .probe or .ic may stand above the line that first
    // spells the net. By now the table of spellings is complete, names inside instances included.
    for (Probe& p : netlist_.probes) respell_probe(p);
    for (auto* list : {&netlist_.initial_conditions, &netlist_.nodesets}) {
        for (NodeVoltage& v : *list) {
            auto it = spellings_.find(lower(v.node));
            if (it != spellings_.end()) v.node = it->second;
        }
    }
    for (Plot& plot : netlist_.plots)
        for (Probe& p : plot.items) respell_probe(p);
    for (Fourier& f : netlist_.fourier)
        for (Probe& p : f.items) respell_probe(p);
    // A member is not moved out on return by itself, so the move is spelled out to avoid copying
    // the whole netlist. It leaves the reader empty.
    return std::move(netlist_);
}

// ---- collecting -------------------------------------------------------------

void Reader::begin_file(const std::string&) {
    // An included file inherits the innermost subcircuit open at its .include: the one opened in
    // the including file if there is one, else the one that file itself stands in. The top file
    // starts with none. Lines of a file included inside a .subckt thus join that body.
    frames_.push_back({frames_.empty()       ? nullptr
                       : frames_.back().open ? frames_.back().open
                                             : frames_.back().enclosing,
                       nullptr});
}

void Reader::statement(const std::vector<Token>& t, const std::string& file) {
    file_ = &file;
    // The open pointer is passed by reference into the frame, so .subckt and .ends change the
    // state of the file they are written in.
    collect(t, frames_.back().enclosing, frames_.back().open);
}

void Reader::end_file(const std::string&) {
    const Subckt* open = frames_.back().open;
    // Only a subcircuit opened in this same file is checked. One inherited through .include
    // remains open, to be closed by the file that opened it. The error points at the name in the
    // .subckt line, since the end of the file tells the reader little.
    if (open) throw NetlistError(open->loc, "missing .ends for .subckt " + in_quotes(open->name));
    frames_.pop_back();
}

void Reader::collect(const std::vector<Token>& t, Subckt* enclosing, Subckt*& open) {
    // The body that receives this line: a subcircuit opened in this file comes first, then the one
    // surrounding the .include, and a null pointer means the top level.
    Subckt* const current = open ? open : enclosing;
    const Token& head = t[0];
    const std::string command =
        head.kind == Kind::Word && head.text[0] == '.' ? lower(head.text) : std::string();
    // An empty command means that the line is not a dot-command. Such lines are stored untouched
    // here, and their syntax is checked when they run.
    if (command == ".subckt") {
        if (current)
            fail(head, ".subckt inside .subckt " + in_quotes(current->name) +
                           ": define subcircuits at the top level");
        open = define_subckt(t);
    } else if (command == ".ends") {
        // Receives only the subcircuit opened in this file, so an .ends in an included file cannot
        // close a .subckt of the file that includes it.
        close_subckt(t, open);
    } else if (command == ".param") {
        // Inside a body the assignments go to locals and not to params, so an X line cannot set
        // them.
        param_statement(t, current ? current->locals : top_params_);
    } else if (command == ".model") {
        // Cards are global, as in SPICE: a line may use one defined later.
        define_model(t);
    } else if (current && !command.empty()) {
        // Commands that act on the whole netlist are listed only to give a more precise message.
        // Any other dot-command reaching this branch is refused too, at the definition and even if
        // the subcircuit is not used. Unknown commands at the top level are stored and refused in
        // statement().
        static const char* const top_only[] = {".lib",  ".op",      ".tran",   ".pss",
                                               ".ac",   ".options", ".option", ".probe",
                                               ".plot", ".four",    ".ic",     ".nodeset"};
        for (const char* c : top_only)
            if (command == c)
                fail(head, in_quotes(head.text) + " is not allowed inside .subckt " +
                               in_quotes(current->name));
        fail(head, "unknown dot-command " + in_quotes(head.text));
    } else {
        (current ? current->body : top_).push_back({t, file_});
    }
}

// .subckt name port ... [params:] [name=default ...]
Subckt* Reader::define_subckt(const std::vector<Token>& t) {
    if (t.size() < 2) fail(t[0], ".subckt needs a name");
    const Token& n = t[1];
    // is_subckt_instance() reads a dotted word after the instance name as lib.unit, so a dot in a
    // subcircuit's name would blur the two forms.
    if (n.kind != Kind::Word || n.text.find('.') != std::string::npos)
        fail(n, "bad subcircuit name " + in_quotes(display(n)) +
                    (n.kind == Kind::Word ? " (a '.' marks lib.unit)" : ""));
    auto sub = std::make_unique<Subckt>();
    sub->name = n.text;
    sub->loc = at(n);
    const std::string where = ".subckt " + clip(n.text);
    std::unordered_set<std::string> ports;
    size_t i = 2;
    auto is_pair = [&](size_t k) { return k + 1 < t.size() && t[k + 1].kind == Kind::Equals; };
    auto is_params = [&](size_t k) {
        return t[k].kind == Kind::Word && lower(t[k].text) == "params:";
    };
    // Ports run up to the first name=value pair or the word params:. In ".subckt amp in out
    // gain=2" the ports are in and out, and gain starts the parameters.
    for (; i < t.size() && t[i].kind == Kind::Word && !is_pair(i) && !is_params(i); ++i) {
        const Token& p = t[i];
        if (p.text == "0") fail(p, "ground '0' cannot be a port of " + where);
        // Compared in lower case because map_net() looks ports up that way; In and in would
        // otherwise claim the same entry in an instance's port map.
        if (!ports.insert(lower(p.text)).second)
            fail(p, "port " + in_quotes(p.text) + " given twice in " + where);
        sub->ports.push_back(p.text);
    }
    // Remembered because it decides the message: after params: a lone word is a parameter that
    // lacks its default, while without it the same word is merely out of place.
    const bool keyword = i < t.size() && is_params(i);
    if (keyword) ++i;
    std::unordered_set<std::string> names;
    while (i < t.size()) {
        const Token& a = t[i];
        if (a.kind == Kind::Word && is_pair(i)) {
            sub->params.push_back(assignment(t, i, where));
            if (!names.insert(a.text).second)
                fail(a, "parameter " + in_quotes(a.text) + " given twice in " + where);
            // Skips the name, the '=' and the value. assignment() has already made sure that all
            // three are there.
            i += 3;
        } else if (keyword && a.kind == Kind::Word) {
            fail(a, "parameter " + in_quotes(a.text) + " of " + where + " needs a default value");
        } else {
            unexpected(a, where);
        }
    }
    // The name is claimed with an empty pointer first. On a duplicate the earlier definition stays
    // untouched and supplies the location for the message.
    const auto [first, inserted] = subckts_.try_emplace(sub->name, nullptr);
    if (!inserted) {
        const SourceLoc& loc = first->second->loc;
        fail(n, "duplicate subcircuit " + in_quotes(n.text) + " (" +
                    first_defined({&loc.file, loc.line}) + ")");
    }
    first->second = std::move(sub);
    return first->second.get();
}

void Reader::close_subckt(const std::vector<Token>& t, Subckt*& open) {
    if (!open) fail(t[0], ".ends without .subckt");
    if (t.size() > 1) {
        // The name after .ends may be left out, but if given it must match the .subckt line
        // exactly, case included.
        if (t[1].kind != Kind::Word || t[1].text != open->name)
            fail(t[1], in_quotes(".ends " + display(t[1])) + " does not close .subckt " +
                           in_quotes(open->name));
        if (t.size() > 2) unexpected(t[2], ".ends");
    }
    open = nullptr;
}

// Reads the triple that starts at t[i]. The callers have already checked that t[i] is a word and
// t[i + 1] an '='; the value may be absent, and that is checked here.
Assignment Reader::assignment(const std::vector<Token>& t, size_t i,
                              const std::string& where) const {
    const Token& n = t[i];
    if (!is_identifier(n.text)) fail(n, "bad parameter name " + in_quotes(n.text));
    if (i + 2 >= t.size() || !(is_value_token(t[i + 2]) || t[i + 2].kind == Kind::String))
        fail(t[i + 1], "missing value after " + in_quotes(n.text + "=") + " in " + where);
    const Token& v = t[i + 2];
    // Without this test a malformed number would later be taken for an identifier, and the message
    // would come far from the cause or not at all.
    if (v.kind == Kind::Word && looks_numeric(v.text) && !parse_number(v.text))
        fail(v, number_fault(v.text));
    return {n, v, file_};
}

void Reader::param_statement(const std::vector<Token>& t, std::vector<Assignment>& out) const {
    if (t.size() < 2) fail(t[0], ".param needs name=value");
    // Every assignment takes three tokens, so one statement may set several parameters. Each group
    // is checked before it is read, and a stray word is reported where it stands.
    for (size_t i = 1; i < t.size(); i += 3) {
        const Token& n = t[i];
        if (n.kind != Kind::Word || i + 1 >= t.size() || t[i + 1].kind != Kind::Equals)
            fail(n, ".param needs name=value, got " + in_quotes(display(n)));
        out.push_back(assignment(t, i, ".param"));
    }
}

// ---- parameters -------------------------------------------------------------

void Reader::add_parameter(Scope& scope, const Assignment& a) const {
    // The index stored is the size before the push, which is the position the new entry takes when
    // it is appended at the end of this function. Nothing may add an entry in between.
    const auto [it, inserted] = scope.index.try_emplace(a.name.text, scope.entries.size());
    if (!inserted) {
        const SourceLoc& first = scope.entries[it->second].name_loc;
        throw NetlistError(
            at(a, a.name),
            "duplicate parameter " + in_quotes(a.name.text) + " (" +
                (first.file == *a.file
                     ? "first defined on line " + std::to_string(first.line)
                     : "first defined at " + clip(first.file) + ":" + std::to_string(first.line)) +
                ")");
    }
    Scope::Entry e;
    e.name = a.name.text;
    e.value = a.value;
    e.name_loc = at(a, a.name);
    e.value_loc = at(a, a.value);
    scope.entries.push_back(std::move(e));
}

// An override is written as in the netlist (a number, a name, "text" or
// {expression}); anything else is taken as an expression, so that a command
// line may say vll=2*200 without braces.
Token Reader::override_token(const std::string& name, const std::string& text) const {
    // Messages built from this text begin with "override ", which resolve() looks for so as not to
    // add the same words a second time.
    const std::string where = "override " + in_quotes(name + "=" + text);
    const std::string_view v = trim(text);
    auto fail_override = [&](const std::string& message) -> Token {
        throw NetlistError({*file_, 0, 0}, where + ": " + message);
    };
    if (v.empty()) return fail_override("no value");
    // Text with braces or quotes goes through the lexer like a netlist line and must come out as
    // one value, so {2*a} stays an expression and "slow" a string.
    if (v.find_first_of("{}\"") != std::string_view::npos) {
        std::vector<Token> tokens;
        try {
            detail::lex_line(v, 0, 0, *file_, tokens);
        } catch (const NetlistError& e) {
            return fail_override(e.message());
        }
        if (tokens.size() != 1 || !(is_value_token(tokens[0]) || tokens[0].kind == Kind::String))
            return fail_override("expected one value");
        Token t = tokens[0];
        // A column counted within the command-line text would point nowhere in the file.
        t.column = 0;
        return t;
    }
    if (parse_number(std::string(v)) || is_identifier(v)) return {Kind::Word, std::string(v), 0, 0};
    // Braces are added because evaluate_value() strips the first and last character of a brace
    // token. The text 2*200 becomes {2*200} and evaluates to 400.
    return {Kind::Brace, "{" + std::string(v) + "}", 0, 0};
}

// Evaluates every parameter of `scope` after the ones it refers to. The order
// comes from a depth-first walk with an explicit stack: a long chain of
// parameters must not recurse, and a cycle is found where it closes.
void Reader::resolve(Scope& scope) {
    const size_t n = scope.entries.size();
    // For each entry, the positions of the entries it refers to in this scope. Names not found
    // here are left out: they belong to the parent scope, which is already resolved, or they are
    // judged when the value is evaluated.
    std::vector<std::vector<size_t>> uses(n);
    for (size_t k = 0; k < n; ++k) {
        const Scope::Entry& e = scope.entries[k];
        if (e.done) continue;
        // Inside a subcircuit, params: vf={vf} takes the top-level vf.
        auto add = [&](std::string_view name) {
            auto it = scope.index.find(std::string(name));
            // An entry that names itself is no dependency inside a subcircuit, because the name
            // means the outer parameter there. At the top level there is no outer one, so the link
            // is kept and is reported as a cycle.
            if (it == scope.index.end() || (scope.parent && it->second == k)) return;
            uses[k].push_back(it->second);
        };
        if (e.value.kind == Kind::Word) add(e.value.text);
        if (e.value.kind == Kind::Brace)
            for (std::string_view name : detail::expression_names(
                     std::string_view(e.value.text).substr(1, e.value.text.size() - 2)))
                add(name);
    }
    // An entry is on_path from its first visit until all its uses are ordered, so meeting an
    // on_path entry again means the walk has gone round in a circle.
    enum : char { unseen, on_path, ordered };
    std::vector<char> state(n, unseen);
    std::vector<size_t> order;
    order.reserve(n);
    std::vector<std::pair<size_t, size_t>> path;  // entry, next use to visit
    for (size_t root = 0; root < n; ++root) {
        if (state[root] != unseen) continue;
        state[root] = on_path;
        path.push_back({root, 0});
        while (!path.empty()) {
            auto& [k, next] = path.back();
            // Everything this entry uses is already in order, so the entry can follow. With a={b},
            // b={c} and c=1 the walk goes down through a, b and c and produces the order c, b, a.
            if (next == uses[k].size()) {
                state[k] = ordered;
                order.push_back(k);
                path.pop_back();
                continue;
            }
            // The counter is advanced before anything is pushed. Pushing may move the path's
            // storage and leave k and next dangling, so neither is used after that.
            const size_t u = uses[k][next++];
            if (state[u] == unseen) {
                state[u] = on_path;
                path.push_back({u, 0});
            } else if (state[u] == on_path) {
                // The chain starts at the entry being met again, not at the root of the walk, so
                // parameters that merely lead into the cycle are left out. With a={b} and b={a} it
                // reads "a -> b -> a".
                std::string chain;
                size_t from = 0;
                while (path[from].first != u) ++from;
                for (size_t j = from; j < path.size(); ++j)
                    chain += clip(scope.entries[path[j].first].name) + " -> ";
                const Scope::Entry& first = scope.entries[u];
                throw NetlistError(first.name_loc, "parameter cycle: " + chain + clip(first.name));
            }
        }
    }
    // Values are looked up through scope_, so it points at the scope being resolved during the
    // loop and is then put back for the caller.
    const Scope* const outer = scope_;
    scope_ = &scope;
    for (size_t k : order) {
        Scope::Entry& e = scope.entries[k];
        if (e.done) continue;
        // Needed only where there is a parent to fall back on; a top-level parameter that names
        // itself has already been refused as a cycle.
        e.hidden = scope.parent != nullptr;
        if (!e.is_override) {
            e.result = evaluate_value(e.value, e.value_loc);
        } else {
            try {
                e.result = evaluate_value(e.value, e.value_loc);
            } catch (const NetlistError& error) {
                // Faults of the override itself have no line; the ones it
                // reaches in the netlist keep theirs.
                if (error.loc().line != 0 || error.message().rfind("override ", 0) == 0) throw;
                throw NetlistError(
                    error.loc(), "override " + in_quotes(e.override_text) + ": " + error.message());
            }
        }
        e.hidden = false;
        e.done = true;
    }
    scope_ = outer;
}

// Lets the expression evaluator read parameters from a Scope. An unknown name yields no value and
// leaves the verdict to the evaluator, while a parameter holding text or a name is refused at
// once, since it cannot take part in arithmetic. It keeps a reference, so the scope must outlive
// it.
class ScopeNames : public detail::NameValues {
public:
    explicit ScopeNames(const Scope& scope) : scope_(scope) {}
    std::optional<double> value(std::string_view name, const SourceLoc& loc) const override {
        const Scope::Entry* p = scope_.find(std::string(name));
        if (!p) return std::nullopt;
        if (p->result.kind != Value::Kind::Number)
            throw NetlistError(loc, "parameter " + in_quotes(name) + " is not a number");
        return p->result.number;
    }

private:
    const Scope& scope_;
};

// Numbers come first, then parameters; a word that is neither is returned as an identifier and not
// as an error. The caller knows whether a name makes sense there: number() refuses it, while a
// generic or a connection may take it.
Value Reader::evaluate_value(const Token& token, const SourceLoc& loc) const {
    Value v;
    v.loc = loc;
    v.text = token.text;
    // Takes over a parameter's kind and value but keeps the location of the place that uses it.
    // For a number the text also stays as written at that place; for a name or string the
    // parameter's own text is what matters and replaces it.
    auto substitute = [&v](const Value& p) {
        v.kind = p.kind;
        v.number = p.number;
        if (p.kind != Value::Kind::Number) v.text = p.text;
        return v;
    };
    switch (token.kind) {
    case Kind::Word: {
        if (auto n = parse_number(token.text)) {
            v.kind = Value::Kind::Number;
            v.number = *n;
            return v;
        }
        if (const Scope::Entry* p = scope_->find(token.text)) return substitute(p->result);
        v.kind = Value::Kind::Identifier;
        return v;
    }
    case Kind::String: v.kind = Value::Kind::String; return v;
    case Kind::Brace: {
        const std::string_view inside =
            std::string_view(token.text).substr(1, token.text.size() - 2);
        const std::string_view trimmed = trim(inside);
        if (trimmed.empty()) throw NetlistError(loc, "empty expression " + in_quotes(token.text));
        // A parameter alone keeps its kind: {mode} may stand for a name.
        if (is_identifier(trimmed)) {
            // If no such parameter exists the code goes on to the evaluator below, so an unknown
            // name in braces gets the same treatment as one inside a longer expression.
            if (const Scope::Entry* p = scope_->find(std::string(trimmed)))
                return substitute(p->result);
        }
        SourceLoc start = loc;
        // The evaluator is given the text after the opening brace, which starts one column further
        // on. Column 0 means that no column is known, and it stays 0.
        if (start.column > 0) ++start.column;
        const double value = detail::evaluate_expression(inside, start, ScopeNames(*scope_));
        // An infinity or a NaN is stopped here, so a number that comes from an expression is
        // finite for every caller.
        if (!std::isfinite(value))
            throw NetlistError(loc, "expression " + clip(token.text) + " is not a finite number");
        v.kind = Value::Kind::Number;
        v.number = value;
        return v;
    }
    default: throw NetlistError(loc, "expected a value, got " + in_quotes(display(token)));
    }
}

// Compiles a brace that may refer to nets and elements as well as parameters. Names are mapped
// while prefix_, ports_ and scope_ describe the instance at hand, so the same body line yields a
// separate program, with its own net names, in each instance.
std::shared_ptr<const expr::Program> Reader::circuit_expression(const Token& brace) const {
    class Names final : public expr::Names {
    public:
        // Captures the scope current at this moment, which is that of the statement being parsed.
        Names(const Reader& reader) : reader_(reader), parameters_(*reader.scope_) {}
        std::optional<double> parameter(std::string_view name,
                                        const SourceLoc& loc) const override {
            return parameters_.value(name, loc);
        }
        bool reads_circuit() const override { return true; }
        std::string net(std::string_view name) const override {
            return reader_.map_net(std::string(name));
        }
        std::string element(std::string_view name) const override {
            return reader_.prefix_ + std::string(name);
        }

    private:
        const Reader& reader_;
        ScopeNames parameters_;
    };
    const SourceLoc loc = at(brace);
    const std::string_view inside = std::string_view(brace.text).substr(1, brace.text.size() - 2);
    if (trim(inside).empty()) throw NetlistError(loc, "empty expression " + in_quotes(brace.text));
    SourceLoc start = loc;
    if (start.column > 0) ++start.column;
    return std::make_shared<const expr::Program>(expr::compile(inside, start, Names(*this)));
}

bool Reader::expression_value(const Token& brace, Element& e) const {
    std::shared_ptr<const expr::Program> p = circuit_expression(brace);
    // A constant expression leaves the element untouched and returns false, and the caller then
    // evaluates the brace as a plain value. On a Q line {2*3} thus becomes a DC value of 6, while
    // an expression that reads a net is stored as a program.
    if (p->constant()) return false;
    e.expression = std::move(p);
    return true;
}

// Accepts whatever evaluates to a number: a literal, a parameter or an expression. A plain word
// that does not is described by number_fault(); a brace or string gets the general message.
double Reader::number(const Token& t) const {
    const Value v = evaluate_value(t, at(t));
    if (v.kind == Value::Kind::Number) return v.number;
    if (t.kind == Kind::Word) fail(t, number_fault(t.text));
    fail(t, "expected a number, got " + in_quotes(display(t)));
}

double Reader::boolean(const Token& t, const std::string& element) const {
    const Value v = evaluate_value(t, at(t));
    // Only exactly 0 and 1 count, also when they come from a parameter or an expression. The words
    // true and false are matched in any case, and a parameter may stand for them.
    if (v.kind == Value::Kind::Number && (v.number == 0.0 || v.number == 1.0)) return v.number;
    if (v.kind == Value::Kind::Identifier) {
        const std::string word = lower(v.text);
        if (word == "true") return 1.0;
        if (word == "false") return 0.0;
    }
    fail(t, in_quotes(display(t)) + " in " + element + " is not a boolean (true, false, 1 or 0)");
}

// Returns the name as written, without mapping it to an instance. That step is left to the caller,
// so that messages show what the user typed.
std::string Reader::name_token(const Token& t, const char* what, const std::string& element) const {
    if (t.kind != Kind::Word)
        fail(t, std::string("bad ") + what + " name " + in_quotes(display(t)) + " in " + element);
    return t.text;
}

// ---- subcircuits ------------------------------------------------------------

// A net, quantity or signal name inside an instance: its ports are the
// caller's nets, ground is everyone's, the rest are its own.
// Names compare without regard to case, as in SPICE and VHDL; the first
// spelling met is the one results show.
std::string Reader::map_net(const std::string& name) const {
    // The order of the tests matters: ground is shared by all levels, and a port must be found
    // before the name is taken as internal. In instance X1 with port in tied to vin, IN becomes
    // vin and mid becomes X1.mid, while 0 stays 0.
    if (name == "0") return name;
    if (prefix_.empty()) return spelling(name);
    if (ports_) {
        auto it = ports_->find(lower(name));
        // Already mapped and spelled when the instance was prepared, so it must not receive a
        // prefix again.
        if (it != ports_->end()) return it->second;
    }
    return spelling(prefix_ + name);
}

std::string Reader::spelling(const std::string& name) const {
    const std::string key = lower(name);
    if (key == "gnd") return key;  // ground by that name too
    // Inserts only when the key is new. If Vout is met first, a later VOUT returns Vout, and both
    // lines refer to one net.
    return spellings_.try_emplace(key, name).first->second;
}

// v(a,b), q(x), s(x) and bare names in the spelling of the nets they name;
// i(R1) names an element, kept as written.
void Reader::respell_probe(Probe& probe) const {
    // A name that no statement has used is left as written, so a probe of an unknown net still
    // shows the user's own text.
    auto respell = [&](const std::string& name) {
        auto it = spellings_.find(lower(name));
        return it == spellings_.end() ? name : it->second;
    };
    std::string& text = probe.text;
    const size_t open = text.find('(');
    if (open == std::string::npos) {
        text = respell(text);
        return;
    }
    const std::string function = lower(text.substr(0, open));
    if (function == "i" || text.back() != ')') return;
    // Cuts off the function and both parentheses, respells each name between commas and puts the
    // text together again. If the net was first written Out, v(OUT,0) becomes v(Out,0).
    std::string inside = text.substr(open + 1, text.size() - open - 2), out;
    size_t from = 0;
    while (true) {
        const size_t comma = inside.find(',', from);
        out += respell(
            inside.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos) break;
        out += ',';
        from = comma + 1;
    }
    text = text.substr(0, open + 1) + out + ")";
}

// Model units are always lib.unit, so an X line without that form names a subcircuit.
bool Reader::is_subckt_instance(const std::vector<Token>& t) const {
    // The word after the instance name decides. A .model name comes first and makes the line a
    // model unit, a dotted word is lib.unit, and anything else is a net or a subcircuit name. This
    // needs all cards to be known, so it may be asked only after collecting. An X line with
    // nothing after its name goes to instance(), which reports it.
    if (t[0].kind != Kind::Word || lower(t[0].text[0]) != 'x' || t.size() < 2) return false;
    if (t[1].kind == Kind::Word && find_model(t[1].text)) return false;
    return !(t[1].kind == Kind::Word && t[1].text.find('.') != std::string::npos);
}

void Reader::run_statement(const std::vector<Token>& t) {
    if (is_subckt_instance(t)) {
        expand(prepare_instance(t));
    } else {
        statement(t);
    }
}

// X<name> net ... subckt [params:] [name=value ...]
Instance Reader::prepare_instance(const std::vector<Token>& t) {
    const Token& head = t[0];
    const std::string name = clip(head.text);
    std::vector<const Token*> nets;
    // The positional words are the nets followed by the subcircuit's name, so the last one is
    // taken off below and the rest are matched to the ports in order.
    size_t i = positional_end(t);
    auto is_pair = [&](size_t k) { return k + 1 < t.size() && t[k + 1].kind == Kind::Equals; };
    for (size_t k = 1; k < i; ++k) nets.push_back(&t[k]);
    if (nets.empty()) fail(head, name + " needs its port nets and a subcircuit name");
    const Token& sub_name = *nets.back();
    nets.pop_back();
    auto found = subckts_.find(sub_name.text);
    if (found == subckts_.end())
        fail(sub_name, "unknown subcircuit " + in_quotes(sub_name.text) +
                           (sub_name.text.find('.') == std::string::npos
                                ? " (model units are written lib.unit)"
                                : " (lib.unit must follow the instance name)"));
    const Subckt& sub = *found->second;

    Instance instance;
    instance.subckt = &sub;
    instance.path = prefix_ + head.text;
    // Registered before the remaining checks, under the full path, in the same table as ordinary
    // elements.
    const auto [first, inserted] =
        element_lines_.try_emplace(instance.path, FirstSeen{file_, head.line});
    if (!inserted)
        fail(head, "duplicate element name " + in_quotes(instance.path) + " (" +
                       first_defined(first->second) + ")");
    // The subcircuit is already being expanded further out, so going on would not end. The chain
    // runs from that outer use back to this one, for example "a -> b -> a".
    for (size_t k = 0; k < expanding_.size(); ++k) {
        if (expanding_[k] != &sub) continue;
        std::string chain;
        for (size_t j = k; j < expanding_.size(); ++j) chain += clip(expanding_[j]->name) + " -> ";
        fail(sub_name, "subcircuit recursion: " + chain + clip(sub.name));
    }
    // Counts the levels already open. A top-level instance sees 0 here and one inside 99 others
    // sees 99, so 100 levels pass and the next is refused. expand() calls itself once per level,
    // and this bounds that recursion.
    if (expanding_.size() >= max_subckt_depth)
        fail(head,
             "subcircuits nested deeper than " + std::to_string(max_subckt_depth) + " levels");
    if (nets.size() != sub.ports.size())
        fail(head, name + " gives " + count_of(nets.size(), "net") + ", subcircuit " +
                       in_quotes(sub.name) + " has " + count_of(sub.ports.size(), "port"));
    // Nested instances are counted in their parent's size.
    if (prefix_.empty()) {
        // Written as a subtraction so that no sum can overflow. expanded_ does not rise above the
        // bound, which keeps the difference from wrapping, and a saturated size is larger than any
        // room left. The test comes before the first element is created.
        if (sub.flat_size > max_expanded_elements - expanded_)
            fail(head, "the subcircuit instances expand to more than " +
                           std::to_string(max_expanded_elements) + " elements");
        expanded_ += sub.flat_size;
    }
    for (size_t k = 0; k < nets.size(); ++k) {
        // prefix_ and ports_ still describe the caller at this point, so the net is named as the
        // caller sees it.
        const std::string net = map_net(nets[k]->text);
        instance.ports.emplace(lower(sub.ports[k]), net);
    }

    if (i < t.size() && t[i].kind == Kind::Word && lower(t[i].text) == "params:") ++i;
    while (i < t.size()) {
        const Token& a = t[i];
        if (a.kind != Kind::Word || !is_pair(i)) unexpected(a, name);
        const Assignment given = assignment(t, i, name);
        bool known = false;
        // Only parameters from the .subckt header may be set. The .param lines of the body are not
        // searched, so they stay private to the subcircuit.
        for (const Assignment& p : sub.params) known = known || p.name.text == a.text;
        if (!known)
            fail(a, "subcircuit " + in_quotes(sub.name) + " has no parameter " + in_quotes(a.text));
        // Evaluated in the caller's scope and stored as a finished value. In gain={g} the g is
        // thus the caller's, even if the subcircuit has a parameter of that name.
        const Value value = evaluate_value(given.value, at(given.value));
        if (!instance.overrides.emplace(a.text, value).second)
            fail(a, in_quotes(a.text) + " given twice in " + name);
        i += 3;
    }
    return instance;
}

// Counts what each subcircuit expands to, children first, with an explicit
// stack: a doubling at every level must be refused before it fills the memory,
// and a long chain of definitions must not recurse. A recursion adds nothing
// here; expanding it reports it.
void Reader::measure_subckts() {
    std::unordered_map<const Subckt*, size_t> own;  // elements written in the body
    for (auto& [name, sub] : subckts_) {
        size_t count = 0;
        for (const Statement& s : sub->body) {
            // Any body line that is not a subcircuit instance counts as one element, model units
            // included.
            if (!is_subckt_instance(s.tokens)) {
                ++count;
                continue;
            }
            const size_t end = positional_end(s.tokens);
            if (end == 1) continue;
            auto callee = subckts_.find(s.tokens[end - 1].text);
            // A subcircuit called twice is listed twice, so its size is added twice. An unknown
            // name adds nothing here, and prepare_instance() reports it if the body is ever
            // expanded.
            if (callee != subckts_.end()) sub->calls.push_back(callee->second.get());
        }
        own[sub.get()] = count;
    }
    // The first test guards the second: b is compared with the room left only when a is within the
    // bound, so the subtraction cannot wrap. Once a sum reaches 1,000,001 it stays there through
    // further additions.
    auto saturating_add = [](size_t a, size_t b) {
        return a > max_expanded_elements || b > max_expanded_elements - a
                   ? max_expanded_elements + 1
                   : a + b;
    };
    enum : char { unseen, on_path, measured };
    // Looking up a subcircuit not met before creates a zero entry, and zero is unseen.
    std::unordered_map<const Subckt*, char> state;
    std::vector<std::pair<Subckt*, size_t>> path;  // subcircuit, next call to visit
    for (auto& [name, root] : subckts_) {
        if (state[root.get()] != unseen) continue;
        state[root.get()] = on_path;
        path.push_back({root.get(), 0});
        while (!path.empty()) {
            auto& [sub, next] = path.back();
            if (next == sub->calls.size()) {
                size_t size = own[sub];
                // Callees still on the path belong to a recursion and have no size yet, so they
                // are passed over. A subcircuit with 1 element of its own and two calls to one of
                // 3 elements gets 1 + 3 + 3 = 7.
                for (const Subckt* c : sub->calls)
                    if (state[c] == measured) size = saturating_add(size, c->flat_size);
                sub->flat_size = size;
                state[sub] = measured;
                path.pop_back();
                continue;
            }
            Subckt* callee = sub->calls[next++];
            if (state[callee] == unseen) {
                state[callee] = on_path;
                path.push_back({callee, 0});
            }
        }
    }
}

void Reader::expand(const Instance& instance) {
    const Subckt& sub = *instance.subckt;
    Scope scope;
    // The parent is the top level and not the calling instance. A nested subcircuit sees a
    // caller's parameter only if the X line hands it on.
    scope.parent = &top_scope_;
    try {
        for (const Assignment& p : sub.params) {
            // Header parameters and body .param lines share one scope, so the same name in both is
            // reported as a duplicate, and a default may refer to a local or the other way round.
            add_parameter(scope, p);
            auto given = instance.overrides.find(p.name.text);
            if (given == instance.overrides.end()) continue;
            Scope::Entry& e = scope.entries.back();
            // The value was computed in the caller's scope, so it is stored as it is and marked
            // done; resolve() then skips the default.
            e.result = given->second;
            e.done = true;
        }
        for (const Assignment& p : sub.locals) add_parameter(scope, p);
        resolve(scope);
    } catch (const NetlistError& e) {
        throw in_instance(e, instance.path);
    }

    // The state of the calling level is set aside and the instance's own put in its place, then
    // restored after the body. The parameters above are resolved before this switch because they
    // need only the new scope.
    const std::string outer_prefix = std::move(prefix_);
    const auto* const outer_ports = ports_;
    const Scope* const outer_scope = scope_;
    const std::string* const outer_file = file_;
    prefix_ = instance.path + ".";
    ports_ = &instance.ports;
    scope_ = &scope;
    expanding_.push_back(&sub);
    for (const Statement& s : sub.body) {
        file_ = s.file;
        // The child is prepared inside the try but expanded outside it. A bad X line is thus
        // reported in this instance, while a fault deeper down, which already carries the child's
        // longer path, is not given a second one.
        std::optional<Instance> child;
        try {
            if (is_subckt_instance(s.tokens)) {
                child = prepare_instance(s.tokens);
            } else {
                statement(s.tokens);
            }
        } catch (const NetlistError& e) {
            throw in_instance(e, instance.path);
        }
        if (child) expand(*child);
    }
    expanding_.pop_back();
    prefix_ = outer_prefix;
    ports_ = outer_ports;
    scope_ = outer_scope;
    file_ = outer_file;
}

// ---- statements -------------------------------------------------------------

void Reader::statement(const std::vector<Token>& t) {
    const Token& head = t[0];
    if (head.kind != Kind::Word)
        fail(head, "unexpected " + in_quotes(display(head)) + " at the start of a statement");
    // Lines without a leading dot are elements, told apart by their first letter.
    if (head.text[0] != '.') {
        element(t);
        return;
    }
    const std::string command = lower(head.text);
    if (command == ".lib") {
        library(t);
    } else if (command == ".op") {
        if (t.size() > 1) unexpected(t[1], ".op");
        netlist_.analyses.push_back({Analysis::Kind::Op, {}, "", at(head)});
    } else if (command == ".tran") {
        tran(t);
    } else if (command == ".pss") {
        pss(t);
    } else if (command == ".ac") {
        ac(t);
    } else if (command == ".options" || command == ".option") {
        options(t);
    } else if (command == ".probe") {
        probes(t);
    } else if (command == ".plot") {
        // Items as .probe has them, kept apart; a leading analysis name as in SPICE.
        Plot plot{"", {}, at(head)};
        size_t first = 1;
        // The word is taken as an analysis only when no '(' follows it; otherwise it is the start
        // of an item and is left to probes().
        if (t.size() > 1 && t[1].kind == Kind::Word &&
            !(t.size() > 2 && t[2].kind == Kind::LParen) &&
            (lower(t[1].text) == "tran" || lower(t[1].text) == "pss" || lower(t[1].text) == "ac")) {
            plot.analysis = lower(t[1].text);
            first = 2;
        }
        if (first < t.size()) {
            // Starts one token early so that slot 0 can be overwritten with the command itself,
            // the shape probes() expects. ".plot tran v(a)" becomes ".plot v(a)", and messages
            // still name .plot.
            std::vector<Token> items(t.begin() + long(first) - 1, t.end());
            items[0] = head;
            // probes() appends to netlist_.probes. Swapping the lists makes it fill the plot's
            // items instead, and the second swap brings back the probes collected before.
            std::swap(plot.items, netlist_.probes);
            probes(items);
            std::swap(plot.items, netlist_.probes);
        }
        netlist_.plots.push_back(std::move(plot));
    } else if (command == ".four") {
        fourier(t);
    } else if (command == ".ic" || command == ".nodeset") {
        node_voltages(t, command == ".ic" ? netlist_.initial_conditions : netlist_.nodesets);
    } else if (detail::is_sweep_command(command)) {
        // .step, .mc, .meas: read_sweep_plan() reads them for the sweep driver.
    } else {
        fail(head, "unknown dot-command " + in_quotes(head.text));
    }
}

void Reader::element(const std::vector<Token>& t) {
    const Token& head = t[0];
    Element e;
    switch (lower(head.text[0])) {
    case 'r': e.kind = Element::Kind::Resistor; break;
    case 'v': e.kind = Element::Kind::VoltageSource; break;
    case 'i': e.kind = Element::Kind::CurrentSource; break;
    case 'q': e.kind = Element::Kind::Quantity; break;
    case 's': e.kind = Element::Kind::Signal; break;
    case 'x': e.kind = Element::Kind::Instance; break;
    case 'b':
    case 'e':
    case 'f':
    case 'g':
    case 'h': e.kind = Element::Kind::Behavioural; break;
    // C, L and D have no kind of their own: they become instances of standard units, filled in by
    // standard_part().
    case 'c':
    case 'l':
    case 'd': e.kind = Element::Kind::Instance; break;
    default: {
        const char* spice = spice_element(lower(head.text[0]));
        if (spice)
            fail(head,
                 clip(head.text) + ": SPICE's " +
                     std::string(1, char(std::toupper(static_cast<unsigned char>(head.text[0])))) +
                     " line is " + spice + ", which amsim does not have; " + element_letters);
        fail(head, "unknown element " + in_quotes(head.text) + ": " + element_letters);
    }
    }
    const std::string full_name = prefix_ + head.text;
    // Entered before the line is parsed. run() depends on this when it withdraws the name of a
    // first line that proves to be a title.
    const auto [first, inserted] =
        element_lines_.try_emplace(full_name, FirstSeen{file_, head.line});
    if (!inserted)
        fail(head, "duplicate element name " + in_quotes(full_name) + " (" +
                       first_defined(first->second) + ")");
    // Messages name the element as written; the instance path follows them.
    e.name = head.text;
    e.loc = at(head);
    const std::string name = clip(e.name);
    switch (e.kind) {
    case Element::Kind::Resistor: resistor(t, e); break;
    case Element::Kind::VoltageSource:
    case Element::Kind::CurrentSource:
        if (t.size() < 4) fail(head, name + " needs two nets and a value or waveform");
        e.nets = {name_token(t[1], "net", name), name_token(t[2], "net", name)};
        source(t, 3, e);
        break;
    case Element::Kind::Quantity:
        // Q c b e model: three names where a quantity and its value belong.
        if (t.size() >= 4 && t[2].kind == Kind::Word && !looks_numeric(t[2].text) &&
            !is_source_keyword(t[2]) && !scope_->find(t[2].text) &&
            !(t.size() > 3 && t[3].kind == Kind::LParen))
            fail(head, name +
                           " reads as SPICE's bipolar transistor (Qname collector base emitter "
                           "model), which amsim does not have: a Q line is a quantity source, "
                           "Qname quantity value|waveform; a switch is a model unit such as "
                           "stdparts.igbt on an X line");
        if (t.size() < 3) fail(head, name + " needs a quantity name and a value or waveform");
        e.nets = {name_token(t[1], "quantity", name)};
        // Only a lone brace that reads the circuit is kept as an expression. A constant one falls
        // through to source() and becomes a DC value.
        if (t.size() == 3 && t[2].kind == Kind::Brace && expression_value(t[2], e)) break;
        source(t, 2, e);
        break;
    case Element::Kind::Behavioural: detail::behavioural_line(t, e, *this); break;
    case Element::Kind::Signal: signal(t, e); break;
    case Element::Kind::Instance:
        if (lower(head.text[0]) == 'x') {
            instance(t, e);
        } else {
            standard_part(t, e);
        }
        break;
    }
    e.name = full_name;
    // Nets were stored as written so that messages could quote them, and are mapped here in one
    // place. X, C, L and D lines carry connections instead, mapped while those are built, so they
    // must not be mapped again.
    for (std::string& net : e.nets) net = map_net(net);
    // Added last, after the whole line has been accepted, so a line that fails leaves no
    // half-built element behind.
    netlist_.elements.push_back(std::move(e));
}

void Reader::resistor(const std::vector<Token>& t, Element& e) {
    const std::string name = clip(e.name);
    if (t.size() < 4) fail(t[0], name + " needs two nets and a value");
    e.nets = {name_token(t[1], "net", name), name_token(t[2], "net", name)};
    e.value = number(t[3]);
    if (t.size() > 4) unexpected(t[4], name);
}

// [DC] value | SIN(...) | PULSE(...) | PWL(...) | EXP(...) | SFFM(...), and
// AC mag [phase], in any order.
void Reader::source(const std::vector<Token>& t, size_t i, Element& e) {
    const std::string name = clip(e.name);
    Waveform& w = e.waveform;
    bool have_value = false;
    // A DC value, a bare value and a waveform all use the same slot, so only one of them may
    // appear. AC is kept apart and may accompany any of them.
    auto claim_value = [&](const Token& k) {
        if (have_value)
            fail(k, name + " has more than one value or waveform (" + in_quotes(display(k)) + ")");
        have_value = true;
    };
    auto takes_value = [&](size_t k) {
        return k < t.size() && is_value_token(t[k]) && !is_source_keyword(t[k]);
    };
    while (i < t.size()) {
        const Token& k = t[i];
        const std::string keyword = k.kind == Kind::Word ? lower(k.text) : std::string();
        if (keyword == "dc") {
            claim_value(k);
            if (!takes_value(i + 1)) fail(k, "DC needs a value in " + name);
            w.kind = Waveform::Kind::DC;
            w.args = {number(t[i + 1])};
            i += 2;
        } else if (keyword == "ac") {
            if (w.has_ac) fail(k, "AC given twice in " + name);
            if (!takes_value(i + 1)) fail(k, "AC needs a magnitude in " + name);
            w.has_ac = true;
            w.ac_magnitude = number(t[i + 1]);
            i += 2;
            // The phase is optional and is taken only if a value follows that is not a keyword.
            // "AC 1 90 DC 5" gives magnitude 1, phase 90 and DC 5, whereas in "AC 1 5" the 5 is
            // the phase and not a DC value.
            if (takes_value(i)) w.ac_phase_deg = number(t[i++]);
        } else if (keyword == "sin" || keyword == "pulse" || keyword == "pwl" || keyword == "exp" ||
                   keyword == "sffm") {
            claim_value(k);
            i = waveform(t, i, e);
        } else if (is_value_token(k)) {
            claim_value(k);
            w.kind = Waveform::Kind::DC;
            w.args = {number(k)};
            ++i;
        } else {
            unexpected(k, name);
        }
    }
    // A source with nothing but an AC part still needs a defined level, so it gets 0.
    if (!have_value) {
        w.kind = Waveform::Kind::DC;
        w.args = {0.0};
    }
}

// SIN/PULSE/PWL/EXP/SFFM at t[i], its arguments in parentheses separated by blanks or
// commas. Returns the index after the ')'.
size_t Reader::waveform(const std::vector<Token>& t, size_t i, Element& e) {
    const std::string name = clip(e.name);
    const Token& k = t[i];
    const std::string keyword = lower(k.text);
    std::string shape = keyword;
    for (char& c : shape) c = char(std::toupper(static_cast<unsigned char>(c)));
    const std::string where = shape + "(...)";
    size_t j = i + 1;
    if (j >= t.size() || t[j].kind != Kind::LParen)
        fail(k, "expected '(' after " + shape + " in " + name);
    // Kept so that a missing ')' is reported where the parenthesis was opened and not at the end
    // of the line.
    const Token& open = t[j++];
    std::vector<const Token*> args;
    // Blanks separate arguments too, so commas are optional, but each must stand between two
    // values. "SIN(0, 10 50)" has three arguments; a leading, doubled or trailing comma is
    // refused.
    const Token* comma = nullptr;  // a ',' still waiting for the value after it
    for (;; ++j) {
        if (j >= t.size()) fail(open, "missing ')' in " + where);
        const Token& a = t[j];
        if (a.kind == Kind::RParen) {
            if (comma) unexpected(*comma, where);
            break;
        }
        if (a.kind == Kind::Comma) {
            if (args.empty() || comma) unexpected(a, where);
            comma = &a;
        } else if (is_value_token(a)) {
            args.push_back(&a);
            comma = nullptr;
        } else {
            unexpected(a, where);
        }
    }
    const size_t n = args.size();
    Waveform& w = e.waveform;
    // The argument count is checked before anything is evaluated, and the arguments are stored in
    // the order written. Those left out are not filled in here, so the size of args tells how many
    // were given.
    if (shape == "SIN") {
        if (n < 3 || n > 6) fail(k, "SIN needs 3 to 6 arguments, got " + std::to_string(n));
        w.kind = Waveform::Kind::Sin;
    } else if (shape == "PULSE") {
        if (n < 2 || n > 7) fail(k, "PULSE needs 2 to 7 arguments, got " + std::to_string(n));
        w.kind = Waveform::Kind::Pulse;
    } else if (shape == "EXP") {
        if (n < 2 || n > 6) fail(k, "EXP needs 2 to 6 arguments, got " + std::to_string(n));
        w.kind = Waveform::Kind::Exp;
    } else if (shape == "SFFM") {
        if (n < 2 || n > 7) fail(k, "SFFM needs 2 to 7 arguments, got " + std::to_string(n));
        w.kind = Waveform::Kind::Sffm;
    } else {
        if (n < 2 || n % 2 != 0)
            fail(k, "PWL needs time-value pairs, got " + count_of(n, "argument"));
        w.kind = Waveform::Kind::Pwl;
    }
    w.args.clear();
    for (size_t a = 0; a < n; ++a) {
        w.args.push_back(number(*args[a]));
        // Even positions hold times. Equal neighbours are allowed and describe a jump: PWL(0 0 1 0
        // 1 5) has the times 0, 1, 1 and steps from 0 to 5 at time 1. Only a step back in time is
        // refused.
        if (w.kind == Waveform::Kind::Pwl && a % 2 == 0 && a >= 2 && w.args[a] < w.args[a - 2])
            fail(*args[a], "PWL time " + in_quotes(args[a]->text) +
                               " is before the previous time " + in_quotes(args[a - 2]->text));
    }
    return j + 1;
}

// S name BOOL|REAL init [t1 v1 t2 v2 ...]
void Reader::signal(const std::vector<Token>& t, Element& e) {
    const std::string name = clip(e.name);
    if (t.size() < 4) fail(t[0], name + " needs a signal name, BOOL or REAL, and an initial value");
    e.nets = {name_token(t[1], "signal", name)};
    const std::string type = t[2].kind == Kind::Word ? lower(t[2].text) : std::string();
    // Tested before the general complaint about the type, because six or more words with no BOOL
    // or REAL in third place look like a SPICE switch, and that explanation helps more.
    if (type != "bool" && type != "real" && t.size() >= 6)
        fail(t[0], name +
                       " reads as SPICE's voltage-controlled switch (Sname n+ n- nc+ nc- model), "
                       "which amsim does not have: an S line is a signal stimulus, Sname signal "
                       "BOOL|REAL init [time value ...]; a switch is a model unit such as "
                       "stdparts.igbt on an X line");
    // "S1 sw 0 BOOL {...}": a condition written as a switch between nodes.
    const std::string next = t[3].kind == Kind::Word ? lower(t[3].text) : std::string();
    if (type != "bool" && type != "real" && (next == "bool" || next == "real"))
        fail(t[0], name + " names two nodes, " + in_quotes(display(t[1])) + " and " +
                       in_quotes(display(t[2])) +
                       ", as a switch would: an S line is a signal (Sname signal BOOL|REAL ...) "
                       "and switches nothing; a switch is a model unit such as stdparts.igbt on "
                       "an X line");
    if (type != "bool" && type != "real")
        fail(t[2], name + " type must be BOOL or REAL, got " + in_quotes(display(t[2])));
    e.signal_is_real = type == "real";
    // S name BOOL {condition}: driven by the circuit.
    if (!e.signal_is_real && t.size() == 4 && t[3].kind == Kind::Brace && expression_value(t[3], e))
        return;
    // A brace that turned out constant arrives here too and is read as an ordinary initial value.
    // The signal's type decides whether each value may be any number or must be a boolean.
    auto value_of = [&](const Token& v) { return e.signal_is_real ? number(v) : boolean(v, name); };
    e.signal_init = value_of(t[3]);
    for (size_t i = 4; i < t.size(); i += 2) {
        const double time = number(t[i]);
        if (time < 0)
            fail(t[i], "event time " + in_quotes(t[i].text) + " in " + name + " is negative");
        // Times must strictly increase, unlike those of a PWL, so a signal has one value at each
        // instant. "S1 g BOOL 0 0.5 1 2 0" starts at 0 and gets the events (0.5, 1) and (2, 0). A
        // first event at time 0 is accepted.
        if (!e.signal_events.empty() && time <= e.signal_events.back().first)
            fail(t[i], "event times must increase in " + name + ": " + in_quotes(t[i].text) +
                           " is not after " + in_quotes(t[i - 2].text));
        if (i + 1 >= t.size())
            fail(t[i], "event time " + in_quotes(t[i].text) + " in " + name + " has no value");
        e.signal_events.emplace_back(time, value_of(t[i + 1]));
    }
}

// X<name> lib.unit[(arch)] positional... name=value...
void Reader::instance(const std::vector<Token>& t, Element& e) {
    const std::string name = clip(e.name);
    if (t.size() < 2) fail(t[0], name + " needs lib.unit and its connections");
    const Token& u = t[1];
    const Model* model = u.kind == Kind::Word ? find_model(u.text) : nullptr;
    const size_t dot = u.text.find('.');
    // Without a model card the word must have exactly one dot with text on both sides: a.b passes,
    // while .b, a. and a.b.c do not.
    if (!model && (u.kind != Kind::Word || dot == std::string::npos || dot == 0 ||
                   dot + 1 == u.text.size() || u.text.find('.', dot + 1) != std::string::npos))
        fail(u,
             "expected lib.unit or a .model name after " + name + ", got " + in_quotes(display(u)));
    if (!model) {
        e.library = u.text.substr(0, dot);
        e.unit = u.text.substr(dot + 1);
    }
    size_t i = 2;
    if (model && i < t.size() && t[i].kind == Kind::LParen)
        fail(t[i], "model " + in_quotes(model->name) + " already names its architecture in " +
                       name + ": set it on the .model card");
    // An architecture takes exactly three tokens, '(', a word and ')'. Each way of getting it
    // wrong has its own message.
    if (i < t.size() && t[i].kind == Kind::LParen) {
        if (i + 1 < t.size() && t[i + 1].kind == Kind::RParen)
            fail(t[i], "empty architecture in " + name);
        if (i + 1 >= t.size() || t[i + 1].kind != Kind::Word)
            fail(t[i], "expected an architecture name after '(' in " + name);
        if (i + 2 >= t.size() || t[i + 2].kind != Kind::RParen)
            fail(t[i], "missing ')' after the architecture in " + name);
        e.architecture = t[i + 1].text;
        i += 3;
    }
    // Serves twice: to refuse a formal given two times, and to tell apply_model() which settings
    // of the card the line has replaced.
    std::unordered_set<std::string> formals;
    bool named = false;
    while (i < t.size()) {
        const Token& a = t[i];
        if (a.kind == Kind::Word && i + 1 < t.size() && t[i + 1].kind == Kind::Equals) {
            if (i + 2 >= t.size() || !(is_value_token(t[i + 2]) || t[i + 2].kind == Kind::String))
                fail(t[i + 1], "missing value after " + in_quotes(a.text + "=") + " in " + name);
            if (!formals.insert(a.text).second)
                fail(a, in_quotes(a.text) + " given twice in " + name);
            const Token& v = t[i + 2];
            if (v.kind == Kind::Word && looks_numeric(v.text) && !parse_number(v.text))
                fail(v, number_fault(v.text));
            // Only the loader knows which formals are ports: it keeps each pair
            // from the list that fits and ignores it in the other.
            const Value value = evaluate_value(v, at(v));
            e.generics.push_back({a.text, value, at(a)});
            // A word is mapped as a net even if it proves to be the value of a generic, since that
            // cannot be told here. When the value is a number it is also kept as a constant, so a
            // port can be tied to it.
            Connection c{a.text, v.kind == Kind::Word ? map_net(v.text) : v.text, {}, at(a)};
            if (value.kind == Value::Kind::Number) c.constant = value.number;
            e.connections.push_back(std::move(c));
            named = true;
            i += 3;
        } else if (a.kind == Kind::Word || a.kind == Kind::Brace) {
            // Positional connections are told apart by their order alone, so they must all come
            // before the first named one.
            if (named)
                fail(a,
                     "positional connection " + in_quotes(a.text) + " after named ones in " + name);
            const Value value = evaluate_value(a, at(a));
            Connection c{"", a.kind == Kind::Word ? map_net(a.text) : a.text, {}, at(a)};
            if (value.kind == Value::Kind::Number) c.constant = value.number;
            e.connections.push_back(std::move(c));
            ++i;
        } else {
            unexpected(a, name);
        }
    }
    // Applied last, when formals is complete, so that what the line says wins over the card.
    if (model) apply_model(*model, e, formals);
}

// C name n+ n- value [ic=V], L name n+ n- value [ic=I], D name anode cathode:
// the standard units under their SPICE letters. As in SPICE, C is open and
// L a short at the operating point unless ic= forces the start.
void Reader::standard_part(const std::vector<Token>& t, Element& e) {
    const std::string name = clip(e.name);
    const char letter = lower(t[0].text[0]);
    e.library = "stdparts";
    e.unit = std::string(1, letter);
    // The first net goes to the unit's terminal p and the second to m. The names are mapped here
    // because these lines do not fill e.nets.
    auto net = [&](size_t k) {
        return Connection{k == 1 ? "p" : "m", map_net(name_token(t[k], "net", name)), {}, at(t[k])};
    };
    if (letter == 'd') {
        if (t.size() < 3) fail(t[0], name + " needs an anode and a cathode net");
        e.connections = {net(1), net(2)};
        if (t.size() > 3) {
            const Token& m = t[3];
            const Model* model = m.kind == Kind::Word ? find_model(m.text) : nullptr;
            if (!model)
                fail(m, "unknown model " + in_quotes(display(m)) + " in " + name +
                            " (define it with .model " + display(m) +
                            " stdparts.d name=value ..., or leave it out for the standard diode)");
            // The loader binds anode and cathode to the unit's two terminals.
            e.connections[0].formal.clear();
            e.connections[1].formal.clear();
            e.model_letter = 'd';
            // A D line has no name=value pairs of its own, so the set of given names is empty and
            // the card's settings all apply. The card also replaces the library and unit set
            // above.
            apply_model(*model, e, {});
        }
        if (t.size() > 4) unexpected(t[4], name);
        return;
    }
    const char* what = letter == 'c' ? "capacitance" : "inductance";
    const std::string port = letter == 'c' ? "c" : "l";
    const std::string start = letter == 'c' ? "v0" : "i0";
    if (t.size() < 4) fail(t[0], name + " needs two nets and a " + what);
    e.connections = {net(1), net(2)};
    const Token& v = t[3];
    if (!is_value_token(v))
        fail(v, name + " needs a " + what + " (a number, {expression} or quantity name), got " +
                    in_quotes(display(v)));
    const Value value = evaluate_value(v, at(v));
    // A plain word is acceptable as the name of a quantity, but one that begins like a number and
    // does not parse is a typing error and must not become a net.
    if (v.kind == Kind::Word && value.kind != Value::Kind::Number && looks_numeric(v.text))
        fail(v, number_fault(v.text));
    Connection c{port, v.kind == Kind::Word ? map_net(v.text) : v.text, {}, at(v)};
    if (value.kind == Value::Kind::Number) c.constant = value.number;
    e.connections.push_back(std::move(c));
    bool forced = false;
    size_t i = 4;
    if (i < t.size()) {
        const Token& k = t[i];
        if (k.kind != Kind::Word || lower(k.text) != "ic" || i + 1 >= t.size() ||
            t[i + 1].kind != Kind::Equals)
            fail(k, "expected ic=value after the " + std::string(what) + " of " + name + ", got " +
                        in_quotes(display(k)));
        if (i + 2 >= t.size() || !is_value_token(t[i + 2]))
            fail(t[i + 1], "missing value after 'ic=' in " + name);
        const Token& ic = t[i + 2];
        Value start_value = evaluate_value(ic, at(ic));
        if (start_value.kind != Value::Kind::Number)
            fail(ic, "ic= of " + name + " needs a number, got " + in_quotes(display(ic)));
        e.generics.push_back({start, start_value, at(k)});
        forced = true;
        i += 3;
    }
    if (i < t.size()) unexpected(t[i], name);
    // This generic is written whether or not ic= was given, so the unit is told outright if the
    // start is forced. "C1 a 0 1e-6 ic=5" yields v0 of 5 and use_v0 true; without ic= there is
    // just use_v0 false. For an inductor the names are i0 and use_i0.
    Value use;
    use.kind = Value::Kind::Identifier;
    use.text = forced ? "true" : "false";
    use.loc = at(t[0]);
    e.generics.push_back({"use_" + start, use, at(t[0])});
}

void Reader::define_model(const std::vector<Token>& t) {
    if (t.size() < 3)
        fail(t[0], ".model needs a name and lib.unit (.model dmod stdparts.d vf=0.7)");
    const Token& n = t[1];
    // Part numbers are model names too (1N4148); a '.' would read as lib.unit.
    if (n.kind != Kind::Word || n.text.find('.') != std::string::npos)
        fail(n, "bad model name " + in_quotes(display(n)) + " in .model");
    Model m;
    m.name = n.text;
    m.loc = at(t[0]);
    const std::string where = ".model " + clip(n.text);
    const Token& u = t[2];
    const size_t dot = u.text.find('.');
    // The same shape is asked for as on an X line: one dot with text on both sides. Checking it
    // here reports a bad card once, at its own line, even if no element uses it.
    if (u.kind != Kind::Word || dot == std::string::npos || dot == 0 || dot + 1 == u.text.size() ||
        u.text.find('.', dot + 1) != std::string::npos)
        fail(u, "expected lib.unit after " + where + ", got " + in_quotes(display(u)) +
                    ": a card names a model unit and sets its generics, as in .model " +
                    clip(n.text) + " stdparts.d vf=0.7");
    m.library = u.text.substr(0, dot);
    m.unit = u.text.substr(dot + 1);
    size_t i = 3;
    if (i < t.size() && t[i].kind == Kind::LParen) {
        if (i + 2 >= t.size() || t[i + 1].kind != Kind::Word || t[i + 2].kind != Kind::RParen)
            fail(t[i], "expected (architecture) after lib.unit in " + where);
        m.architecture = t[i + 1].text;
        i += 3;
    }
    std::unordered_set<std::string> names;
    for (; i < t.size(); i += 3) {
        const Token& a = t[i];
        if (a.kind != Kind::Word || i + 1 >= t.size() || t[i + 1].kind != Kind::Equals)
            fail(a, where + " needs name=value, got " + in_quotes(display(a)));
        // Only the form is checked at this point. The value stays a token until apply_model()
        // evaluates it for a particular line.
        m.settings.push_back(assignment(t, i, where));
        if (!names.insert(a.text).second) fail(a, in_quotes(a.text) + " given twice in " + where);
    }
    // The key is in lower case, so DMOD and dmod are the same card and the second is a duplicate.
    // The card keeps its own spelling for messages.
    const auto [first, inserted] = models_.try_emplace(lower(m.name), m);
    if (!inserted)
        fail(n, "duplicate model " + in_quotes(n.text) + " (" +
                    first_defined({&first->second.loc.file, first->second.loc.line}) + ")");
}

const Model* Reader::find_model(const std::string& name) const {
    auto it = models_.find(lower(name));
    return it == models_.end() ? nullptr : &it->second;
}

// The card's settings the line does not give itself, evaluated where the
// line stands; each keeps the card's place for the loader's messages.
void Reader::apply_model(const Model& model, Element& e,
                         const std::unordered_set<std::string>& given) {
    // Overwrites whatever the line had set, which is how a D line with a card may end up using
    // another unit than the standard diode.
    e.library = model.library;
    e.unit = model.unit;
    e.architecture = model.architecture;
    e.model = model.name;
    for (const Assignment& a : model.settings) {
        if (given.count(a.name.text)) continue;
        // Evaluated in the scope of the line that uses the card, so one card can give different
        // values in different instances. A fault is still located at the card.
        const Value value = evaluate_value(a.value, at(a, a.value));
        e.generics.push_back({a.name.text, value, at(a, a.name)});
        // Each setting goes into both lists, as instance() does with the pairs on an X line.
        Connection c{a.name.text,
                     a.value.kind == Kind::Word ? map_net(a.value.text) : a.value.text,
                     {},
                     at(a, a.name)};
        if (value.kind == Value::Kind::Number) c.constant = value.number;
        e.connections.push_back(std::move(c));
    }
}

void Reader::library(const std::vector<Token>& t) {
    if (t.size() < 3) fail(t[0], ".lib needs a library name and a folder");
    const std::string name = name_token(t[1], "library", ".lib");
    if (t[2].kind != Kind::Word && t[2].kind != Kind::String)
        fail(t[2], "bad folder " + in_quotes(display(t[2])) + " in .lib");
    if (t.size() > 3) unexpected(t[3], ".lib");
    const auto [first, inserted] =
        library_lines_.try_emplace(lower(name), FirstSeen{file_, t[1].line});
    if (!inserted) {
        // Both forms of first_defined() begin with the same two words, so replacing that many
        // characters rewords either of them.
        std::string where = first_defined(first->second);
        where.replace(0, std::string("first defined").size(), "first mapped");
        fail(t[1], "duplicate library " + in_quotes(name) + " (" + where + ")");
    }
    namespace fs = std::filesystem;
    fs::path folder(t[2].text);
    // A relative folder is taken from the file that holds the .lib line, not from the working
    // directory, so an included file may bring its own libraries. In lab/top.cir the folder
    // ../parts becomes parts. If the file name has no directory, the folder stays as written.
    if (folder.is_relative()) {
        const fs::path base = fs::path(*file_).parent_path();
        if (!base.empty()) folder = (base / folder).lexically_normal();
    }
    netlist_.libraries.push_back({name, folder.string(), at(t[0])});
}

// .pss FREQ [tstab=T] [periods=N] [reltol=R] [tstep=T]
void Reader::pss(const std::vector<Token>& t) {
    // The slots are frequency, tstab, periods, reltol and tstep. Of the optional ones, the last
    // three cannot be given as 0, so a zero there means the setting was left out.
    Analysis a{Analysis::Kind::Pss, {0.0, 0.0, 0.0, 0.0, 0.0}, "", at(t[0])};
    // The test on t[2] catches a line such as ".pss tstab=1", where the frequency is missing and
    // the setting's name stands in its place.
    if (t.size() < 2 || !is_value_token(t[1]) || t[1].kind == Kind::Equals ||
        (t.size() > 2 && t[2].kind == Kind::Equals))
        fail(t.size() > 1 ? t[1] : t[0], ".pss needs the frequency of the period first");
    a.args[0] = number(t[1]);
    if (!(a.args[0] > 0 && std::isfinite(a.args[0])))
        fail(t[1], ".pss frequency must be positive, got " + in_quotes(t[1].text));
    for (size_t i = 2; i < t.size(); i += 3) {
        const Token& n = t[i];
        const std::string key = lower(n.text);
        // The slot is also the index into args. Zero, the place of the frequency, serves as the
        // mark for an unknown key, since the frequency cannot be given by name.
        const int slot = key == "tstab"     ? 1
                         : key == "periods" ? 2
                         : key == "reltol"  ? 3
                         : key == "tstep"   ? 4
                                            : 0;
        if (n.kind != Kind::Word || slot == 0 || i + 2 >= t.size() || t[i + 1].kind != Kind::Equals)
            fail(n,
                 ".pss takes tstab=T, periods=N, reltol=R and tstep=T after the frequency, got " +
                     in_quotes(display(n)));
        const double v = number(t[i + 2]);
        // A print step below the resolution of time would not move it.
        const bool ok = slot == 1   ? v >= 0 && std::isfinite(v)
                        : slot == 2 ? v >= 1 && v == std::floor(v) && v < 1e7
                        : slot == 3 ? v > 0 && v < 1
                                    : v >= 1e-15 && v <= 1.0 / a.args[0];
        if (!ok)
            fail(t[i + 2], ".pss " + key +
                               (slot == 1   ? " must be at least 0"
                                : slot == 2 ? " must be a whole number of periods, at least 1"
                                : slot == 3 ? " must lie between 0 and 1"
                                            : " must lie between 1 fs and the period") +
                               ", got " + in_quotes(t[i + 2].text));
        a.args[size_t(slot)] = v;
    }
    netlist_.analyses.push_back(a);
}

void Reader::tran(const std::vector<Token>& t) {
    Analysis a{Analysis::Kind::Tran, {}, "", at(t[0])};
    for (size_t i = 1; i < t.size(); ++i) {
        // The arguments are tstep, tstop, tstart and tmax, in that order, so a fifth is an error.
        // The first two are required.
        if (a.args.size() == 4) unexpected(t[i], ".tran");
        a.args.push_back(number(t[i]));
    }
    if (a.args.size() < 2) fail(t[0], ".tran needs tstep and tstop");
    // Every token after the command gives one argument, so argument k was written at t[k + 1], and
    // the message can quote it and point at it.
    auto check = [&](size_t k, bool ok, const char* rule) {
        if (!ok) fail(t[k + 1], std::string(".tran ") + rule + ", got " + in_quotes(t[k + 1].text));
    };
    check(0, a.args[0] > 0, "tstep must be positive");
    check(1, a.args[1] > 0, "tstop must be positive");
    // A start at or after the stop time would leave nothing to show, so tstart must lie strictly
    // below tstop. Zero is allowed.
    if (a.args.size() > 2)
        check(2, a.args[2] >= 0 && a.args[2] < a.args[1],
              "tstart must be at least 0 and below tstop");
    if (a.args.size() > 3) check(3, a.args[3] > 0, "tmax must be positive");
    // Shorter times than the resolution of time would make steps that do
    // not move it (a denormal tstop took millions of them).
    constexpr double resolution = 1e-15;
    check(0, a.args[0] >= resolution, "tstep must be at least 1 fs, the resolution of time");
    check(1, a.args[1] >= resolution, "tstop must be at least 1 fs, the resolution of time");
    if (a.args.size() > 3)
        check(3, a.args[3] >= resolution, "tmax must be at least 1 fs, the resolution of time");
    netlist_.analyses.push_back(std::move(a));
}

// .four FREQ [harmonics] item ...: a number after the frequency is the
// harmonic count, so a net named by a number is written v(2) there.
void Reader::fourier(const std::vector<Token>& t) {
    if (t.size() < 3) fail(t[0], ".four needs a frequency and at least one item");
    Fourier f;
    f.loc = at(t[0]);
    f.frequency = number(t[1]);
    if (!(f.frequency > 0) || !std::isfinite(f.frequency))
        fail(t[1], ".four frequency must be positive, got " + in_quotes(display(t[1])));
    size_t first = 2;
    // A brace in this place is always the harmonic count, while a number counts as one only if no
    // '(' follows. ".four 50 10 v(out)" sets 10 harmonics and has its first item at index 3; in
    // ".four 50 v(out)" the items start at index 2 and the count keeps its default.
    if (t[2].kind == Kind::Brace || (t[2].kind == Kind::Word && parse_number(t[2].text) &&
                                     !(t.size() > 3 && t[3].kind == Kind::LParen))) {
        const double n = number(t[2]);
        if (!(n >= 1 && n <= 1000 && n == std::floor(n)))
            fail(t[2], ".four harmonic count must be an integer from 1 to 1000, got " +
                           in_quotes(display(t[2])));
        f.harmonics = int(n);
        first = 3;
    }
    if (first >= t.size()) fail(t[0], ".four needs at least one item after the frequency");
    // The same arrangement as for .plot: the command is put in front of the items, and the probe
    // list is swapped out while probes() fills it.
    std::vector<Token> items(t.begin() + long(first) - 1, t.end());
    items[0] = t[0];
    std::swap(f.items, netlist_.probes);
    probes(items);
    std::swap(f.items, netlist_.probes);
    netlist_.fourier.push_back(std::move(f));
}

void Reader::ac(const std::vector<Token>& t) {
    if (t.size() < 5) fail(t[0], ".ac needs dec, oct or lin, a point count, fstart and fstop");
    const std::string sweep = t[1].kind == Kind::Word ? lower(t[1].text) : std::string();
    if (sweep != "dec" && sweep != "oct" && sweep != "lin")
        fail(t[1], ".ac sweep must be dec, oct or lin, got " + in_quotes(display(t[1])));
    const double points = number(t[2]);
    // Bounded so that whoever converts it to an int may.
    if (!(points >= 1 && points <= 2147483647.0 && points == std::floor(points)))
        fail(t[2], ".ac point count must be a positive integer, got " + in_quotes(t[2].text));
    const double fstart = number(t[3]);
    const double fstop = number(t[4]);
    // A linear sweep adds a fixed step and can start at 0. The dec and oct sweeps multiply from
    // one point to the next, which cannot leave 0, so they need a positive start.
    if (sweep == "lin" ? fstart < 0 : fstart <= 0)
        fail(t[3], std::string(".ac fstart must be ") +
                       (sweep == "lin" ? "at least 0" : "positive") + ", got " +
                       in_quotes(t[3].text));
    // Equal ends are allowed by this test, which leaves room for a sweep of a single frequency.
    if (fstop < fstart)
        fail(t[4], ".ac fstop must not be below fstart, got " + in_quotes(t[4].text));
    if (t.size() > 5) unexpected(t[5], ".ac");
    // What the sweep itself cannot do: a range below normal doubles, too many frequencies.
    const FrequencySweep::Refusal refusal = FrequencySweep::check(sweep, points, fstart, fstop);
    // The refusal numbers the arguments from 0 at the sweep type, so one is added to step over the
    // command and point at the offending word.
    if (!refusal.why.empty()) fail(t[size_t(1 + refusal.field)], ".ac " + refusal.why);
    netlist_.analyses.push_back({Analysis::Kind::Ac, {points, fstart, fstop}, sweep, at(t[0])});
}

void Reader::options(const std::vector<Token>& t) {
    const std::string command = lower(t[0].text);
    if (t.size() < 2) fail(t[0], command + " needs name=value");
    for (size_t i = 1; i < t.size(); i += 3) {
        const Token& n = t[i];
        if (n.kind != Kind::Word || i + 1 >= t.size() || t[i + 1].kind != Kind::Equals)
            fail(n, command + " needs name=value, got " + in_quotes(display(n)));
        if (i + 2 >= t.size() || !(is_value_token(t[i + 2]) || t[i + 2].kind == Kind::String))
            fail(t[i + 1], "missing value after " + in_quotes(n.text + "=") + " in " + command);
        const Token& v = t[i + 2];
        // The values are evaluated but the names are not checked against any list here; the pairs
        // are passed on in the order written.
        netlist_.options.emplace_back(n.text, evaluate_value(v, at(v)));
    }
}

// Items: a bare name, or f(a) / f(a,b) with f one of v, i, q, s. The text is
// kept as written, without the blanks, commas between the names.
void Reader::probes(const std::vector<Token>& t) {
    // Works on any token list whose first element is the command, which is used for messages
    // alone. The results are appended to netlist_.probes, and .plot and .four rely on that when
    // they swap the list.
    const std::string where = lower(t[0].text);  // .probe, or .plot with its items
    if (t.size() < 2) fail(t[0], where + " needs at least one item");
    size_t i = 1;
    while (i < t.size()) {
        const Token& head = t[i++];
        if (head.kind != Kind::Word) unexpected(head, where);
        Probe probe{head.text, at(head)};
        if (i < t.size() && t[i].kind == Kind::LParen) {
            const Token& open = t[i++];
            std::string inside;
            size_t names = 0;
            const Token* comma = nullptr;
            bool closed = false;
            while (i < t.size() && !closed) {
                const Token& a = t[i++];
                if (a.kind == Kind::RParen) {
                    if (comma) unexpected(*comma, where);
                    closed = true;
                } else if (a.kind == Kind::Comma) {
                    if (names == 0 || comma) unexpected(a, where);
                    comma = &a;
                } else if (a.kind == Kind::Word) {
                    // The comma is written by count and not copied from the input, so v(a b) and
                    // v( a , b ) both become v(a,b). respell_probe() later splits the text at
                    // these commas.
                    if (names++ > 0) inside += ',';
                    inside += a.text;
                    comma = nullptr;
                } else {
                    unexpected(a, where);
                }
            }
            // The text is built without its ')' first, so that the message for an unclosed probe
            // shows what was really written.
            probe.text = head.text + "(" + inside;
            if (!closed) fail(open, "missing ')' in probe " + in_quotes(probe.text));
            probe.text += ")";
            const std::string function = lower(head.text);
            if (names == 0) fail(head, "empty probe " + in_quotes(probe.text));
            if (function == "v") {
                if (names > 2)
                    fail(head, "probe " + in_quotes(probe.text) + " takes one or two nets");
            } else if (function == "i" || function == "p" || function == "q" || function == "s") {
                if (names > 1) fail(head, "probe " + in_quotes(probe.text) + " takes one name");
            } else {
                fail(head, "unknown probe function " + in_quotes(head.text) + " in " +
                               in_quotes(probe.text));
            }
        }
        netlist_.probes.push_back(std::move(probe));
    }
}

// .ic|.nodeset v(node)=value ...: one node per item, as SPICE has them.
void Reader::node_voltages(const std::vector<Token>& t, std::vector<NodeVoltage>& out) {
    const std::string where = lower(t[0].text);
    if (t.size() < 2) fail(t[0], where + " needs v(node)=value");
    for (size_t i = 1; i < t.size();) {
        const Token& v = t[i];
        // An item is the six tokens v ( node ) = value. The first five are checked together, with
        // the length tested before any of them is read; the value is tested apart so that its
        // absence gets a message of its own.
        const bool shaped = v.kind == Kind::Word && lower(v.text) == "v" && i + 4 < t.size() &&
                            t[i + 1].kind == Kind::LParen && t[i + 2].kind == Kind::Word &&
                            t[i + 3].kind == Kind::RParen && t[i + 4].kind == Kind::Equals;
        if (!shaped)
            fail(v, where + " needs v(node)=value, got " + in_quotes(display(v)) +
                        (i + 3 < t.size() && t[i + 3].kind == Kind::Comma
                             ? " (one node each: v(a,b) has no meaning here)"
                             : ""));
        if (i + 5 >= t.size() || !is_value_token(t[i + 5]))
            fail(t[i + 4],
                 "missing value after " + in_quotes("v(" + t[i + 2].text + ")=") + " in " + where);
        const std::string& node = t[i + 2].text;
        // Ground is the reference for all the voltages, so neither of its names may be given a
        // value.
        if (node == "0" || lower(node) == "gnd")
            fail(t[i + 2], where + " cannot set ground '" + node + "'");
        // The list gathers the items of all statements of the same command, so a node repeated on
        // a later line is caught too. Case is ignored, as for nets elsewhere.
        for (const NodeVoltage& earlier : out)
            if (lower(earlier.node) == lower(node))
                fail(v, "v(" + clip(node) + ") given twice in " + where + " (first on line " +
                            std::to_string(earlier.loc.line) + ")");
        // The node is stored as written. run() puts it into the spelling of the net once all
        // elements have been read.
        out.push_back({node, number(t[i + 5]), at(v)});
        i += 6;
    }
}

}  // namespace

Netlist parse_netlist(const std::string& text, const std::string& file) {
    return parse_netlist(text, file, ReadOptions{});
}

Netlist parse_netlist(const std::string& text, const std::string& file,
                      const ReadOptions& options) {
    // The reader exists for this one call. Its result is moved out before it is destroyed, and the
    // text and options given by the caller are alive throughout.
    return Reader(text, file, options).run();
}

Netlist read_netlist_file(const std::string& path) {
    return read_netlist_file(path, ReadOptions{});
}

// A file that cannot be read is reported with the same exception type as a fault in the netlist,
// with no line number. The path given here also becomes the file name in messages and the base for
// relative .lib folders.
Netlist read_netlist_file(const std::string& path, const ReadOptions& options) {
    std::string text, reason;
    if (!text::read_file(path, text, reason))
        throw NetlistError({path, 0, 0}, "cannot read: " + reason);
    return parse_netlist(text, path, options);
}

}  // namespace sc::netlist
