/*
 * Reads what a sweep needs from a netlist and works out parameter values for one run of it.
 * parse_sweep_plan() lets a StatementReader drive a PlanReader, which fills a SweepPlan with
 * parameters, steps, Monte Carlo settings and measurements, and then checks the names in
 * measurement expressions. ParameterValues is built later from the finished plan, the overrides, a
 * run number and a seed; it evaluates on demand and remembers the results. Random tolerances
 * depend on seed, run, parameter name and call number alone, so evaluation order does not change
 * them. Faults leave as NetlistError with a location.
 */
#include "netlist/sweep_plan.h"

#include <fmt/format.h>
#include <charconv>
#include <cmath>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "netlist/expression.h"
#include "netlist/lexer.h"
#include "netlist/netlist.h"
#include "netlist/statements.h"
#include "netlist/tolerance.h"
#include "text.h"

namespace sc::netlist {

namespace {

using detail::Token;
using Kind = Token::Kind;
using text::in_quotes;
using text::is_identifier;
using text::lower;

// Checked against the computed count before the loop fills the vector, so a tiny increment fails
// instead of filling memory. A list is not counted.
constexpr size_t max_step_values = 1'000'000;
constexpr int max_runs = 1'000'000;
// A chain of parameters is followed by recursion through of(), so this bounds the stack that a
// long chain can take.
constexpr size_t max_parameter_depth = 10'000;

// The values of a step from its kind and numbers; `fail` reports a fault
// with the index of the number it is about (-1 for the line).
template <typename Fail>
std::vector<double> step_values(const std::string& kind, const std::vector<double>& n, Fail fail) {
    // fail must throw: the code after each check reads n[0] to n[2] and divides by the increment
    // without testing again.
    std::vector<double> values;
    if (kind == "list") {
        if (n.empty()) fail(-1, "list needs at least one value");
        return n;
    }
    if (kind != "lin" && kind != "dec" && kind != "oct")
        fail(-1, "expected list, lin, dec or oct, got " + in_quotes(kind));
    if (n.size() != 3)
        fail(-1, kind + (kind == "lin" ? " takes start stop increment"
                                       : " takes start stop points-per-" +
                                             std::string(kind == "dec" ? "decade" : "octave")));
    const double start = n[0], stop = n[1];
    double count = 0;
    if (kind == "lin") {
        const double increment = n[2];
        if (increment == 0) fail(2, "the increment must not be 0");
        // The number of increments from start to stop, negative when the sign is wrong: 10 to 1 by
        // 1 gives -9, while 10 to 1 by -1 gives 9 and counts down. Equal start and stop give 0 and
        // so one value.
        const double span = (stop - start) / increment;
        if (span < 0) fail(2, "the increment goes away from stop");
        // The slack makes up for rounding: 0 to 0.3 by 0.1 divides to just under 3, which floor
        // alone would turn into 2 and so drop the last value. 0 to 1 by 0.3 gives 3.33, hence four
        // values ending at 0.9.
        count = std::floor(span + 1e-9) + 1;
        if (count > double(max_step_values)) fail(-1, "more than a million values");
        for (size_t k = 0; k < size_t(count); ++k) values.push_back(start + double(k) * increment);
        return values;
    }
    const double per = n[2];
    // Written as a negated test so that a NaN fails as well. The logarithm needs start above 0,
    // and these ranges cannot run downwards, unlike lin.
    if (!(start > 0)) fail(0, kind + " needs a positive start");
    if (!(stop >= start)) fail(1, "stop must not be below start");
    if (!(per >= 1 && per == std::floor(per)))
        fail(2, "the point count must be a positive integer");
    const double base = kind == "dec" ? 10.0 : 2.0;
    // Points on the logarithmic scale past the first: dec 1 to 100 with 2 per decade gives 2 * 2 =
    // 4, so five values, 1, 3.16, 10, 31.6 and 100.
    const double span = std::log(stop / start) / std::log(base) * per;
    count = std::floor(span + 1e-9) + 1;
    if (count > double(max_step_values)) fail(-1, "more than a million values");
    for (size_t k = 0; k < size_t(count); ++k)
        values.push_back(start * std::pow(base, double(k) / per));
    return values;
}

// The sweep's statements out of the one statement stream; the rest of the
// netlist is the reader's.
class PlanReader final : public detail::StatementHandler {
public:
    explicit PlanReader(SweepPlan& plan) : plan_(plan) {}
    void statement(const std::vector<Token>& t, const std::string& file) override;

private:
    static SourceLoc at(const std::string& file, const Token& t) {
        return {file, t.line, t.column};
    }
    [[noreturn]] static void fail(const std::string& file, const Token& t, const std::string& m) {
        throw NetlistError(at(file, t), m);
    }
    void parameters(const std::vector<Token>& t, const std::string& file);
    void step(const std::vector<Token>& t, const std::string& file);
    void monte_carlo(const std::vector<Token>& t, const std::string& file);
    void measure(const std::vector<Token>& t, const std::string& file);

    SweepPlan& plan_;
    // Counts across file borders, since one reader sees the included files too.
    int open_subckts_ = 0;
    // Names as written, so Vmax and vmax are two measurements.
    std::unordered_set<std::string> measure_names_;
};

void PlanReader::statement(const std::vector<Token>& t, const std::string& file) {
    const Token& head = t[0];
    if (head.kind != Kind::Word || head.text.empty() || head.text[0] != '.') return;
    const std::string command = lower(head.text);
    if (command == ".subckt") {
        ++open_subckts_;
    } else if (command == ".ends") {
        // A stray .ends is let go here; below zero, the next .subckt would count as closed.
        if (open_subckts_ > 0) --open_subckts_;
    } else if (command == ".param") {
        parameters(t, file);
    } else if (detail::is_sweep_command(command)) {
        if (open_subckts_ > 0)
            fail(file, head, in_quotes(head.text) + " is not allowed inside .subckt");
        if (command == ".step") {
            step(t, file);
        } else if (command == ".mc") {
            monte_carlo(t, file);
        } else {
            measure(t, file);
        }
    }
}

void PlanReader::parameters(const std::vector<Token>& t, const std::string& file) {
    // Name, '=' and value take three tokens: in .param a=1 b=2 the names stand at 1 and 4. A tail
    // shorter than three is left out without an error here.
    for (size_t i = 1; i + 2 < t.size(); i += 3) {
        const Token& name = t[i];
        const Token& value = t[i + 2];
        if (name.kind != Kind::Word || t[i + 1].kind != Kind::Equals)
            return;  // the reader says why
        PlanParameter p;
        p.name = name.text;
        // The text of a braced value keeps its braces; ParameterValues tells expressions from
        // words by the leading one.
        p.value = value.text;
        p.is_string = value.kind == Kind::String;
        p.loc = at(file, value);
        if (value.kind == Kind::Brace && value.text.size() >= 2) {
            const std::string_view inside =
                std::string_view(value.text).substr(1, value.text.size() - 2);
            p.has_tolerance = !detail::tolerance_calls(inside, detail::advance(p.loc, 1)).empty();
        }
        // Parameters inside .subckt do not enter the plan, so a tolerance there would have no
        // entry to be drawn for.
        if (p.has_tolerance && open_subckts_ > 0)
            fail(file, value,
                 "gauss() and uniform() belong in top-level .param values, not inside .subckt");
        // A name given twice is pushed twice; ParameterValues lets the later one win.
        if (open_subckts_ == 0) plan_.parameters.push_back(std::move(p));
    }
}

// .step param name list|lin|dec|oct numbers...
void PlanReader::step(const std::vector<Token>& t, const std::string& file) {
    const char* usage = ".step needs 'param name list|lin|dec|oct values'";
    if (t.size() < 2 || t[1].kind != Kind::Word || lower(t[1].text) != "param")
        fail(file, t.size() < 2 ? t[0] : t[1], usage);
    if (t.size() < 4 || t[2].kind != Kind::Word || !is_identifier(t[2].text))
        fail(file, t.size() < 3 ? t[1] : t[2], usage);
    Step s;
    s.name = t[2].text;
    s.loc = at(file, t[2]);
    for (const Step& other : plan_.steps)
        if (other.name == s.name)
            fail(file, t[2],
                 "parameter " + in_quotes(s.name) + " is stepped twice (first on line " +
                     std::to_string(other.loc.line) + ")");
    // A token of another kind leaves this empty, and step_values() then reports the kinds it
    // knows.
    const std::string kind = t[3].kind == Kind::Word ? lower(t[3].text) : std::string();
    std::vector<double> numbers;
    for (size_t i = 4; i < t.size(); ++i) {
        if (t[i].kind == Kind::Comma) continue;
        const auto n = t[i].kind == Kind::Word ? parse_number(t[i].text) : std::nullopt;
        if (!n)
            fail(file, t[i], "expected a number in .step, got " + in_quotes(detail::display(t[i])));
        numbers.push_back(*n);
    }
    // Maps the position of a number to its token, which commas shift: in .step param r list 1, 2
    // the second number is token 6, behind the comma at 5.
    std::vector<size_t> number_tokens;
    for (size_t i = 4; i < t.size(); ++i)
        if (t[i].kind != Kind::Comma) number_tokens.push_back(i);
    s.values = step_values(kind, numbers, [&](int index, const std::string& message) {
        const Token& where = index < 0 || size_t(index) >= number_tokens.size()
                                 ? t[3]
                                 : t[number_tokens[size_t(index)]];
        fail(file, where, ".step " + s.name + ": " + message);
    });
    s.logarithmic = kind == "dec" || kind == "oct";
    plan_.steps.push_back(std::move(s));
}

// .mc runs=N [seed=S]
void PlanReader::monte_carlo(const std::vector<Token>& t, const std::string& file) {
    MonteCarlo& mc = plan_.monte_carlo;
    // runs doubles as the mark that an .mc was read: it is set to at least 1 below, and a line
    // without runs= throws.
    if (mc.runs > 0)
        fail(file, t[0], "second .mc (first on line " + std::to_string(mc.loc.line) + ")");
    mc.loc = at(file, t[0]);
    bool have_runs = false;
    for (size_t i = 1; i < t.size(); i += 3) {
        const Token& key = t[i];
        if (key.kind != Kind::Word || i + 2 >= t.size() || t[i + 1].kind != Kind::Equals ||
            t[i + 2].kind != Kind::Word)
            fail(file, key, ".mc needs runs=N [seed=S], got " + in_quotes(detail::display(key)));
        const std::string name = lower(key.text);
        const std::string& text = t[i + 2].text;
        uint64_t number = 0;
        // from_chars takes digits alone for an unsigned type, so -1 and +1 fail at once, 1k stops
        // before the end, and a number too big for 64 bits sets ec.
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
        const bool whole = ec == std::errc() && end == text.data() + text.size();
        if (name == "runs") {
            if (!whole || number < 1 || number > uint64_t(max_runs))
                fail(file, t[i + 2],
                     ".mc runs must be an integer from 1 to a million, got " + in_quotes(text));
            mc.runs = int(number);
            have_runs = true;
        } else if (name == "seed") {
            if (!whole)
                fail(file, t[i + 2],
                     ".mc seed must be a non-negative integer, got " + in_quotes(text));
            mc.seed = number;
        } else {
            fail(file, key, ".mc has runs= and seed=, not " + in_quotes(key.text));
        }
    }
    if (!have_runs) fail(file, t[0], ".mc needs runs=N");
}

// .meas tran|pss|op name kind ...: see the header for the forms.
void PlanReader::measure(const std::vector<Token>& t, const std::string& file) {
    using M = Measurement;
    const std::string where = lower(t[0].text);
    if (t.size() < 4 || (t.size() < 5 && lower(t[3].text) != "param"))
        fail(file, t[0],
             where + " needs an analysis (tran, pss or op), a name, what to measure and an item");
    M m;
    m.loc = at(file, t[0]);
    const std::string analysis = t[1].kind == Kind::Word ? lower(t[1].text) : std::string();
    if (analysis == "tran") {
        m.analysis = M::Analysis::Tran;
    } else if (analysis == "pss") {
        m.analysis = M::Analysis::Pss;
    } else if (analysis == "op") {
        m.analysis = M::Analysis::Op;
    } else {
        fail(file, t[1],
             where + " analysis must be tran, pss or op, got " + in_quotes(detail::display(t[1])));
    }
    if (t[2].kind != Kind::Word || !is_identifier(t[2].text))
        fail(file, t[2], "bad measurement name " + in_quotes(detail::display(t[2])));
    m.name = t[2].text;
    static const char* const reserved[] = {"point", "run", "status", "message"};
    for (const char* r : reserved)
        if (lower(m.name) == r)
            fail(file, t[2], in_quotes(m.name) + " names a column of the table");
    if (!measure_names_.insert(m.name).second)
        fail(file, t[2], "duplicate measurement " + in_quotes(m.name));

    const std::string kind = t[3].kind == Kind::Word ? lower(t[3].text) : std::string();
    static const std::pair<const char*, M::Kind> kinds[] = {
        {"avg", M::Kind::Avg},          {"rms", M::Kind::Rms},   {"min", M::Kind::Min},
        {"max", M::Kind::Max},          {"pp", M::Kind::Pp},     {"integ", M::Kind::Integ},
        {"integral", M::Kind::Integ},   {"find", M::Kind::Find}, {"deriv", M::Kind::Deriv},
        {"derivative", M::Kind::Deriv}, {"when", M::Kind::When}, {"trig", M::Kind::TrigTarg},
        {"param", M::Kind::Param}};
    bool known = false;
    for (const auto& [word, k] : kinds) {
        if (kind != word) continue;
        m.kind = k;
        known = true;
    }
    if (!known)
        fail(file, t[3],
             where + " measures avg, rms, min, max, pp, integ, find, deriv, when, trig ... targ " +
                 "or param, not " + in_quotes(detail::display(t[3])));
    // An operating point has no time axis, so there is nothing to average, cross or integrate
    // over.
    if (m.analysis == M::Analysis::Op && m.kind != M::Kind::Find && m.kind != M::Kind::Param)
        fail(file, t[3], where + " op takes find or param");

    // The cursor. item(), keys(), level() and side() below capture it by reference and leave it
    // behind what they read, while value_arg() and is_word() look at a given index and do not move
    // it. The order in which they are called is thus the grammar of the line.
    size_t i = 4;
    if (m.kind == M::Kind::Param) {
        // param={expression}, or param {expression}, or ngspice's param='expression'.
        if (i < t.size() && t[i].kind == Kind::Equals) ++i;
        // An expression in single quotes may be spread over several tokens, so the pieces are
        // joined with blanks until one ends in a quote. The pieces 'a then + then b' become {a +
        // b}.
        if (i < t.size() && t[i].kind == Kind::Word && t[i].text[0] == '\'') {
            std::string text;
            const Token& open = t[i];
            bool closed = false;
            for (; i < t.size() && !closed; ++i) {
                const std::string piece = detail::display(t[i]);
                text += (text.empty() ? "" : " ") + piece;
                closed = text.size() > 1 && piece.back() == '\'';
            }
            if (!closed) fail(file, open, "missing closing ' in " + where + " param");
            std::string inside = text.substr(1, text.size() - 2);
            while (!inside.empty() && inside.back() == ' ') inside.pop_back();
            // Braces are put back because check_expressions() strips one character from each end,
            // whichever way the expression was written.
            m.expression = MeasureArg{"{" + inside + "}", at(file, open)};
        } else if (i < t.size() && t[i].kind == Kind::Brace) {
            m.expression = MeasureArg{t[i].text, at(file, t[i])};
            ++i;
        } else {
            fail(file, i < t.size() ? t[i] : t[i - 1],
                 where + " param needs {expression} of other measurements");
        }
        if (i < t.size())
            fail(file, t[i], "unexpected " + in_quotes(detail::display(t[i])) + " in " + where);
        plan_.measurements.push_back(std::move(m));
        return;
    }

    // An item, as .probe writes it, from t[i] on.
    auto item = [&]() -> Probe {
        if (i >= t.size()) fail(file, t.back(), "missing item at the end of " + where);
        const Token& head = t[i++];
        if (head.kind != Kind::Word)
            fail(file, head, "expected what to measure, got " + in_quotes(detail::display(head)));
        Probe p{head.text, at(file, head)};
        if (i >= t.size() || t[i].kind != Kind::LParen) return p;
        std::string inside;
        size_t names = 0;
        const Token& open = t[i++];
        bool closed = false;
        while (i < t.size() && !closed) {
            const Token& a = t[i++];
            if (a.kind == Kind::RParen) {
                closed = true;
            } else if (a.kind == Kind::Word) {
                // The names are joined by one comma whatever stood between them, so v(a b) and v(
                // a , b ) both become v(a,b).
                if (names++ > 0) inside += ',';
                inside += a.text;
            } else if (a.kind != Kind::Comma) {
                fail(file, a, "unexpected " + in_quotes(detail::display(a)) + " in " + where);
            }
        }
        if (!closed) fail(file, open, "missing ')' in " + where);
        const std::string function = lower(head.text);
        // v takes one or two names, i, p and q take exactly one, and no other word may have
        // parentheses.
        if (names == 0 || (function == "v" ? names > 2 : names > 1) ||
            (function != "v" && function != "i" && function != "p" && function != "q"))
            fail(file, head,
                 where +
                     " takes v(net), v(net,net), i(element), p(element), q(quantity) or a name, "
                     "not " +
                     in_quotes(head.text + "(" + inside + ")"));
        p.text = head.text + "(" + inside + ")";
        return p;
    };
    auto value_arg = [&](size_t k) -> MeasureArg {
        if (k >= t.size() || (t[k].kind != Kind::Word && t[k].kind != Kind::Brace))
            fail(file, t[k - 1],
                 "missing value after " + in_quotes(detail::display(t[k - 1])) + " in " + where);
        return {t[k].text, at(file, t[k])};
    };
    // A word followed by '=' is a key and not a keyword, so targ=1 does not end the trig part.
    auto is_word = [&](size_t k, const char* word) {
        return k < t.size() && t[k].kind == Kind::Word && lower(t[k].text) == word &&
               !(k + 1 < t.size() && t[k + 1].kind == Kind::Equals);
    };
    // key=value pairs up to the end or up to `stop` (targ); `take` keeps one
    // and says whether this kind of measurement has that key.
    auto keys =
        [&](const char* stop,
            const std::function<bool(const std::string&, const MeasureArg&, size_t)>& take) {
            std::unordered_set<std::string> given;
            while (i < t.size() && !(stop && is_word(i, stop))) {
                const Token& key = t[i];
                if (key.kind != Kind::Word || i + 1 >= t.size() || t[i + 1].kind != Kind::Equals)
                    fail(file, key,
                         "unexpected " + in_quotes(detail::display(key)) + " in " + where);
                const std::string name = lower(key.text);
                // fall and cross are filed under rise, so rise=1 fall=2 counts as given twice: a
                // crossing has one edge.
                if (!given.insert(name == "fall" || name == "cross" ? "rise" : name).second)
                    fail(file, key,
                         in_quotes(key.text) + " given twice, or with another edge, in " + where);
                const MeasureArg value = value_arg(i + 2);
                if (!take(name, value, i))
                    fail(file, key, where + " " + kind + " takes no " + in_quotes(key.text));
                i += 3;
            }
        };
    // td=, rise=, fall=, cross= of a crossing; false for another key.
    auto crossing_key = [&](M::Crossing& c, const std::string& name, const MeasureArg& value,
                            size_t k) {
        if (name == "td") {
            c.delay = value;
            return true;
        }
        if (name != "rise" && name != "fall" && name != "cross") return false;
        c.edge = name == "rise" ? M::Edge::Rise : name == "fall" ? M::Edge::Fall : M::Edge::Cross;
        // -1 stands for the last crossing; counts written out start at 1, so the two cannot meet.
        if (lower(value.text) == "last") {
            c.count = -1;
            return true;
        }
        int count = 0;
        const std::string& text = value.text;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
        if (ec != std::errc() || end != text.data() + text.size() || count < 1)
            fail(file, t[k + 2],
                 in_quotes(t[k].text) + " takes a positive count or last, got " + in_quotes(text));
        c.count = count;
        return true;
    };
    // item=threshold [td= rise|fall|cross=]
    auto level = [&](const char* what) {
        // For v(out)=2.5 rise=2, item() stops at the '=', value_arg() takes 2.5, and keys() reads
        // the rest up to the end of the statement.
        M::Crossing c;
        c.item = item();
        if (i >= t.size() || t[i].kind != Kind::Equals)
            fail(file, t[i - 1], where + " " + what + " needs item=threshold");
        c.threshold = value_arg(i + 1);
        i += 2;
        keys(nullptr, [&](const std::string& name, const MeasureArg& value, size_t k) {
            return crossing_key(c, name, value, k);
        });
        return c;
    };

    if (m.kind == M::Kind::When) {
        m.when = level("when");
        m.item = m.when->item;
    } else if (m.kind == M::Kind::TrigTarg) {
        // trig item val=V [td= rise|fall|cross=] | trig at=T, then the same after targ.
        auto side = [&](const char* what, bool may_be_at) {
            M::Crossing c;
            // at= fixes the time directly, so no item, threshold or edge is read and the function
            // returns before keys().
            if (may_be_at && i + 1 < t.size() && lower(t[i].text) == "at" &&
                t[i + 1].kind == Kind::Equals) {
                c.at = value_arg(i + 2);
                i += 3;
                return c;
            }
            c.item = item();
            // The trig side must stop at targ, which starts the other side; the targ side runs to
            // the end of the statement, so whatever remains there must be a key it knows.
            keys(may_be_at ? "targ" : nullptr,
                 [&](const std::string& name, const MeasureArg& value, size_t k) {
                     if (name != "val") return crossing_key(c, name, value, k);
                     c.threshold = value;
                     return true;
                 });
            if (!c.threshold)
                fail(file, t[i - 1], where + " " + what + " " + c.item.text + " needs val=level");
            return c;
        };
        m.when = side("trig", true);
        if (!is_word(i, "targ"))
            fail(file, i < t.size() ? t[i] : t.back(), where + " trig needs targ item val=level");
        ++i;
        m.targ = side("targ", false);
    } else {
        m.item = item();
        // find and deriv give a value at one moment and take at= or when; the others reaching this
        // branch work over a span and take from= and to=.
        const bool point = m.kind == M::Kind::Find || m.kind == M::Kind::Deriv;
        const bool timed = m.analysis != M::Analysis::Op;
        // level() reads to the end of the statement, so after when the keys() call below finds
        // nothing left.
        if (point && timed && is_word(i, "when")) {
            ++i;
            m.when = level(kind.c_str());
        }
        keys(nullptr, [&](const std::string& name, const MeasureArg& value, size_t) {
            if (!point && (name == "from" || name == "to")) {
                (name == "from" ? m.from : m.to) = value;
                return true;
            }
            if (point && timed && !m.when && name == "at") {
                m.at = value;
                return true;
            }
            return false;
        });
        if (point && timed && !m.at && !m.when)
            fail(file, t[3],
                 where + " " + analysis + " " + kind + " needs at=time or when item=level");
    }
    plan_.measurements.push_back(std::move(m));
}

// A param measurement uses the measurements above it and the parameters.
void check_expressions(const SweepPlan& plan) {
    for (size_t k = 0; k < plan.measurements.size(); ++k) {
        const Measurement& m = plan.measurements[k];
        if (!m.expression) continue;
        const std::string& text = m.expression->text;
        for (std::string_view name :
             detail::expression_names(std::string_view(text).substr(1, text.size() - 2))) {
            bool known = name == "pi" || name == "e";
            // Looking back from k alone rules out cycles, so the measurements can be worked out in
            // plan order.
            for (size_t j = 0; j < k && !known; ++j) known = plan.measurements[j].name == name;
            for (const PlanParameter& p : plan.parameters) known = known || p.name == name;
            if (known) continue;
            std::string later;
            for (size_t j = k; j < plan.measurements.size(); ++j)
                if (plan.measurements[j].name == name) later = " (measurements it uses come first)";
            throw NetlistError(m.expression->loc,
                               m.name + ": " + in_quotes(std::string(name)) +
                                   " is no measurement above it and no parameter" + later);
        }
    }
}

}  // namespace

SweepPlan parse_sweep_plan(const std::string& text, const std::string& file) {
    SweepPlan plan;
    plan.file = file;
    PlanReader reader(plan);
    detail::StatementReader().read(text, file, reader);
    // Must wait until the stream has ended, because a .param may stand below the .meas that uses
    // it.
    check_expressions(plan);
    return plan;
}

Analysis::Kind analysis_measured(Measurement::Analysis analysis) {
    switch (analysis) {
    case Measurement::Analysis::Op: return Analysis::Kind::Op;
    case Measurement::Analysis::Tran: return Analysis::Kind::Tran;
    case Measurement::Analysis::Pss: return Analysis::Kind::Pss;
    }
    return Analysis::Kind::Op;
}

// Turns analysis_measured() around by trying each value, so the pairs are kept in one place. A
// kind that cannot be measured gives nullopt.
std::optional<Measurement::Analysis> measurement_analysis(Analysis::Kind kind) {
    for (auto m :
         {Measurement::Analysis::Op, Measurement::Analysis::Tran, Measurement::Analysis::Pss})
        if (analysis_measured(m) == kind) return m;
    return std::nullopt;
}

void check_measured_analyses(const SweepPlan& plan, const std::vector<Analysis>& analyses) {
    using M = Measurement;
    auto runs = [&](Analysis::Kind kind) {
        // A netlist with no analysis counts as running op alone, so .meas op passes and .meas tran
        // does not.
        if (analyses.empty()) return kind == Analysis::Kind::Op;
        for (const Analysis& a : analyses)
            if (a.kind == kind) return true;
        return false;
    };
    for (const M& m : plan.measurements) {
        if (runs(analysis_measured(m.analysis))) continue;
        const bool tran = m.analysis == M::Analysis::Tran, pss = m.analysis == M::Analysis::Pss;
        const char* line = tran ? ".tran" : pss ? ".pss" : ".op";
        std::string hint;
        if (tran && runs(Analysis::Kind::Pss))
            hint = "; over the settled period of the .pss, write .meas pss";
        if (pss && runs(Analysis::Kind::Tran)) hint = "; over the .tran, write .meas tran";
        throw NetlistError(m.loc, "measurement '" + m.name + "' needs a " + line +
                                      " analysis in the netlist" + hint);
    }
}

SweepPlan read_sweep_plan(const std::string& path) {
    std::string text, reason;
    if (!text::read_file(path, text, reason))
        throw NetlistError({path, 0, 0}, "cannot read: " + reason);
    return parse_sweep_plan(text, path);
}

Step parse_step_option(const std::string& text) {
    // The option text stands where a file name would, so messages show what was typed.
    const SourceLoc where{"--step " + text, 0, 0};
    const auto eq = text.find('=');
    if (eq == std::string::npos)
        throw NetlistError(where, "expected name=values, e.g. rl=10,20,50 or rl=lin,10,100,10");
    Step s;
    s.name = text.substr(0, eq);
    s.loc = where;
    if (!is_identifier(s.name))
        throw NetlistError(where, "bad parameter name " + in_quotes(s.name));
    std::vector<std::string> words;
    std::string word;
    // The added comma ends the last word, so that step need not be repeated after the loop. Empty
    // words are dropped: 10,,20 gives two.
    for (char c : text.substr(eq + 1) + ",") {
        if (c == ',' || detail::is_blank(c)) {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    std::string kind = "list";
    size_t first = 0;
    // A first word that is no number names the kind: rl=lin,10,100,10 gives lin and three numbers,
    // rl=10,20,50 stays a list. An unknown word goes on to step_values(), which rejects it, as it
    // does the empty list of rl=.
    if (!words.empty() && !parse_number(words[0])) {
        kind = lower(words[0]);
        first = 1;
    }
    std::vector<double> numbers;
    for (size_t i = first; i < words.size(); ++i) {
        const auto n = parse_number(words[i]);
        if (!n) throw NetlistError(where, "expected a number, got " + in_quotes(words[i]));
        numbers.push_back(*n);
    }
    s.values = step_values(kind, numbers, [&](int, const std::string& message) {
        throw NetlistError(where, message);
    });
    s.logarithmic = kind == "dec" || kind == "oct";
    return s;
}

std::pair<std::string, std::string> parse_override_option(const std::string& text) {
    // The first '=' splits, so the value may hold more of them. An empty value passes here and is
    // refused when override_token() sees it.
    const auto eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
        throw NetlistError({"-p " + text, 0, 0}, "expected name=value");
    return {text.substr(0, eq), text.substr(eq + 1)};
}

// ---- parameter values --------------------------------------------------------

namespace detail {

namespace {

// Adds a fixed odd step to state and returns a scrambled copy, so calls in a row on one state give
// a sequence. Unsigned arithmetic wraps modulo 2^64, and the method relies on it.
uint64_t splitmix64(uint64_t& state) {
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// The draws depend on this exact hash, whereas std::hash may differ from one library to the next
// and the results with it. The unsigned char keeps bytes from 0x80 on from being sign-extended.
uint64_t fnv1a(const std::string& s) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ULL;
    return h;
}

// A generator state keyed by the draw, not by the order of the draws: a
// point may run on any process at any time and must draw the same numbers.
uint64_t keyed_state(uint64_t seed, int run, const std::string& name, int call) {
    // Each key goes in after a full round of mixing, so run 1, call 0 and run 0, call 1 do not
    // fall together as they would under a plain XOR of the keys. Changing a step here changes the
    // numbers a seed gives.
    uint64_t state = seed;
    uint64_t mixed = splitmix64(state);
    state = mixed ^ uint64_t(uint32_t(run));
    mixed = splitmix64(state);
    state = mixed ^ fnv1a(name);
    mixed = splitmix64(state);
    return mixed ^ uint64_t(uint32_t(call));
}

// The top 53 bits give 0 to 2^53 - 1; adding 1 and scaling by 2^-53 gives a value above 0 and up
// to 1. Zero must not occur, as normal_draw() takes the logarithm.
double unit_open_closed(uint64_t bits) { return double((bits >> 11) + 1) * 0x1.0p-53; }

}  // namespace

double normal_draw(uint64_t seed, int run, const std::string& name, int call) {
    uint64_t state = keyed_state(seed, run, name, call);
    const double u1 = unit_open_closed(splitmix64(state));
    const double u2 = unit_open_closed(splitmix64(state));
    // The Box-Muller transform: two uniform numbers give one with mean 0 and deviation 1. The
    // smallest u1, 2^-53, bounds its size at about 8.57. The second number the method could give,
    // with the sine, is not kept, since a draw must leave no state for the next.
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
}

double uniform_draw(uint64_t seed, int run, const std::string& name, int call) {
    uint64_t state = keyed_state(seed, run, name, call);
    const double u = double(splitmix64(state) >> 11) * 0x1.0p-53;  // [0, 1)
    // Maps [0, 1) to [-1, 1): 0 gives -1 and 0.5 gives 0.
    return 2.0 * u - 1.0;
}

}  // namespace detail

// Works out parameters on demand. Deriving from NameValues lets evaluate_expression() come back
// through value() for the names it meets, which in turn calls of(). The const methods write to
// known and path, so one object must not serve two threads at once.
struct ParameterValues::Impl final : detail::NameValues {
    struct Entry {
        Token value;
        SourceLoc loc;
        std::string override_text;  // name=value when it came from an override
    };
    std::unordered_map<std::string, Entry> entries;
    // Values already worked out. Entries must not change after the first evaluation, or stale
    // values would be returned.
    mutable std::unordered_map<std::string, double> known;
    mutable std::vector<std::string> path;  // parameters being evaluated
    // Below 0 the tolerances are left out and the nominal values used; from 0 on it is part of the
    // key of each draw.
    int run = -1;
    uint64_t seed = 1;
    std::string file;

    std::optional<double> value(std::string_view name, const SourceLoc&) const override {
        if (!entries.count(std::string(name))) return std::nullopt;
        return of(std::string(name));
    }

    double of(const std::string& name) const {
        if (auto it = known.find(name); it != known.end()) return it->second;
        auto it = entries.find(name);
        if (it == entries.end()) throw NetlistError({file, 0, 0}, "no .param " + in_quotes(name));
        // With a={b} and b={a}, asking for a puts a, then b on path; the second request for a
        // finds it at 0 and reports a -> b -> a.
        for (size_t k = 0; k < path.size(); ++k) {
            if (path[k] != name) continue;
            std::string chain;
            for (size_t j = k; j < path.size(); ++j) chain += path[j] + " -> ";
            throw NetlistError(it->second.loc, "parameter cycle: " + chain + name);
        }
        if (path.size() >= max_parameter_depth)
            throw NetlistError(it->second.loc, "parameters refer to each other too deeply");
        // path must shrink again when evaluation succeeds and when it throws, or a later request
        // would see a cycle that is not there.
        path.push_back(name);
        double v = 0;
        try {
            v = evaluate(name, it->second);
        } catch (const NetlistError& e) {
            path.pop_back();
            if (it->second.override_text.empty() || e.loc().line != 0) throw;
            throw NetlistError(
                e.loc(), "override " + in_quotes(it->second.override_text) + ": " + e.message());
        }
        path.pop_back();
        known.emplace(name, v);
        return v;
    }

    double evaluate(const std::string& name, const Entry& e) const {
        const Token& t = e.value;
        auto not_a_number = [&]() -> double {
            throw NetlistError(e.loc, "parameter " + in_quotes(name) + " is not a number");
        };
        switch (t.kind) {
        case Kind::Word:
            if (auto n = parse_number(t.text)) return *n;
            // A parameter set to its own name is reported as not a number; the test keeps it out
            // of the cycle check.
            if (t.text != name && entries.count(t.text)) return of(t.text);
            return not_a_number();
        case Kind::Brace: {
            const std::string_view inside = std::string_view(t.text).substr(1, t.text.size() - 2);
            // Starts at 0 for each parameter, so a call's number depends on its place in this text
            // and on nothing evaluated before.
            int calls = 0;
            return expression(inside, detail::advance(e.loc, 1), name, calls);
        }
        default: return not_a_number();
        }
    }

    // Evaluates `text` with its tolerance calls drawn (or nominal) for
    // parameter `owner`; `calls` numbers the calls in the order they stand.
    double expression(std::string_view text, const SourceLoc& loc, const std::string& owner,
                      int& calls, int depth = 0) const {
        if (depth > detail::max_expression_depth)
            throw NetlistError(loc, "tolerance calls nested deeper than " +
                                        std::to_string(detail::max_expression_depth));
        const std::vector<detail::ToleranceCall> found = detail::tolerance_calls(text, loc);
        std::string rewritten;
        size_t pos = 0;
        for (const detail::ToleranceCall& call : found) {
            // Taken before the arguments are evaluated, so an outer call comes before those inside
            // it: in gauss(gauss(1,5%),1%) the outer is 0 and the inner 1. Moving this line would
            // change which numbers are drawn.
            const int index = calls++;
            auto argument = [&](size_t k, bool percent) {
                const auto [first, last] = call.args[k];
                std::string_view a = text.substr(first, last - first);
                if (percent && !a.empty() && a.back() == '%') {
                    const std::string fraction = detail::percent_as_fraction(a);
                    return expression(fraction, detail::advance(loc, first), owner, calls,
                                      depth + 1);
                }
                return expression(a, detail::advance(loc, first), owner, calls, depth + 1);
            };
            // The arguments are evaluated in this order because each may use up call numbers of
            // its own. They are evaluated on a nominal run too, so their faults show there as
            // well.
            const double nominal = argument(0, false);
            const double tolerance = argument(1, true);
            const double sigmas = call.args.size() > 2 ? argument(2, false) : 1.0;
            if (!(sigmas > 0))
                throw NetlistError(detail::advance(loc, call.begin),
                                   "gauss: sigmas must be positive");
            double v = nominal;
            if (run >= 0) {
                const bool gauss = call.kind == detail::ToleranceCall::Kind::Gauss;
                const double z = gauss ? detail::normal_draw(seed, run, owner, index) / sigmas
                                       : detail::uniform_draw(seed, run, owner, index);
                // For gauss the tolerance spans sigmas deviations: with nominal 100, tolerance
                // 0.05, sigmas 3 and a draw of 1.5, z is 0.5 and v is 102.5. uniform with the same
                // nominal and tolerance stays between 95 and 105.
                v = nominal * (1.0 + tolerance * z);
            }
            rewritten += text.substr(pos, call.begin - pos);
            // The parentheses keep a negative value whole, as in 2-(-3). {} prints the shortest
            // digits that read back as the same double, so nothing is lost on the way through
            // text.
            rewritten += fmt::format("({})", v);
            pos = call.end;
        }
        if (found.empty()) {
            rewritten = std::string(text);
        } else {
            rewritten += text.substr(pos);
        }
        const double v = detail::evaluate_expression(rewritten, loc, *this);
        if (!std::isfinite(v))
            throw NetlistError(loc,
                               "expression {" + std::string(text) + "} is not a finite number");
        return v;
    }
};

namespace {

// An override as the reader takes it: a number, a name, "text" or
// {expression}; anything else is an expression.
Token override_token(const std::string& name, const std::string& text, const std::string& file) {
    std::string_view v = text;
    while (!v.empty() && detail::is_blank(v.front())) v.remove_prefix(1);
    while (!v.empty() && detail::is_blank(v.back())) v.remove_suffix(1);
    const SourceLoc where{file, 0, 0};
    if (v.empty())
        throw NetlistError(where, "override " + in_quotes(name + "=" + text) + ": no value");
    // Braces and quotes need the lexer to find where the value ends; one token has to come out, so
    // {a} {b} is refused.
    if (v.find_first_of("{}\"") != std::string_view::npos) {
        std::vector<Token> tokens;
        detail::lex_line(v, 0, 0, file, tokens);
        if (tokens.size() != 1 || tokens[0].kind == Kind::LParen ||
            tokens[0].kind == Kind::RParen || tokens[0].kind == Kind::Comma ||
            tokens[0].kind == Kind::Equals)
            throw NetlistError(where,
                               "override " + in_quotes(name + "=" + text) + ": expected one value");
        return tokens[0];
    }
    // 5 and rl stay words, while 2*rl becomes {2*rl}. A plain name is looked up as a parameter by
    // evaluate().
    if (parse_number(std::string(v)) || is_identifier(v)) return {Kind::Word, std::string(v), 0, 0};
    return {Kind::Brace, "{" + std::string(v) + "}", 0, 0};
}

}  // namespace

// Nothing is evaluated here: a parameter with a fault in its expression goes unnoticed until its
// value is asked for. Overrides are laid over the plan's entries, so both must be in place before
// of() fills known.
ParameterValues::ParameterValues(const SweepPlan& plan,
                                 const std::vector<std::pair<std::string, std::string>>& overrides,
                                 int run, uint64_t seed)
    : impl_(std::make_unique<Impl>()) {
    impl_->run = run;
    impl_->seed = seed;
    impl_->file = plan.file;
    for (const PlanParameter& p : plan.parameters) {
        Impl::Entry e;
        e.value.kind = p.is_string                             ? Kind::String
                       : !p.value.empty() && p.value[0] == '{' ? Kind::Brace
                                                               : Kind::Word;
        e.value.text = p.value;
        e.value.line = p.loc.line;
        e.value.column = p.loc.column;
        e.loc = p.loc;
        impl_->entries[p.name] = std::move(e);
    }
    for (const auto& [name, text] : overrides) {
        // An override replaces a .param and cannot add one, which catches a mistyped name.
        auto it = impl_->entries.find(name);
        if (it == impl_->entries.end())
            throw NetlistError({plan.file, 0, 0}, "cannot override " + in_quotes(name) +
                                                      ": the netlist has no .param " +
                                                      in_quotes(name));
        it->second.value = override_token(name, text, plan.file);
        it->second.loc = {plan.file, 0, 0};
        it->second.override_text = name + "=" + text;
    }
}

// Defined here because unique_ptr<Impl> needs the complete type to destroy it.
ParameterValues::~ParameterValues() = default;

double ParameterValues::value(const std::string& name) const { return impl_->of(name); }

double ParameterValues::number(const MeasureArg& arg) const {
    // Tried in this order: a number, the name of a parameter, then an expression in braces. Text
    // that is none of these fails at the argument's own place.
    if (auto n = parse_number(arg.text)) return *n;
    if (impl_->entries.count(arg.text)) return impl_->of(arg.text);
    if (arg.text.size() >= 2 && arg.text.front() == '{' && arg.text.back() == '}') {
        int calls = 0;
        return impl_->expression(std::string_view(arg.text).substr(1, arg.text.size() - 2),
                                 detail::advance(arg.loc, 1), "", calls);
    }
    throw NetlistError(arg.loc, "expected a number, got " + in_quotes(arg.text));
}

}  // namespace sc::netlist
