/*
 * Turns the tokens of a B, E, G, F or H line into an Element's nets, output kind and compiled
 * expression. The two output nets are read first, then the leading letter picks the form: a braced
 * expression compiled by the reader, or a gain on one reference, assembled here. A line that fits
 * no form ends in one shared error.
 */
#include "netlist/behavioural_lines.h"

#include "text.h"

namespace sc::netlist::detail {

namespace {

using Kind = Token::Kind;
using text::in_quotes;
using text::lower;

// gain * the one reference: what E, G, F and H compute.
std::shared_ptr<const expr::Program> scaled(expr::Reference r, double gain, std::string text) {
    auto p = std::make_shared<expr::Program>();
    p->references.push_back(std::move(r));
    // Postfix order: Read pushes reference 0, Const pushes the gain, Mul replaces both with their
    // product. Two values at most are held at once, hence the depth of 2.
    p->roots = {{{expr::Op::Read, 0, 0.0}, {expr::Op::Const, -1, gain}, {expr::Op::Mul, -1, 0.0}}};
    p->depth = {2};
    p->text = std::move(text);
    return p;
}

// A token must follow the equals sign, so a match at 3 guarantees that t[5] exists. `key` must be
// lower case, since only the token is folded.
bool is_assignment(const std::vector<Token>& t, size_t i, const char* key) {
    return i + 2 < t.size() && t[i].kind == Kind::Word && lower(t[i].text) == key &&
           t[i + 1].kind == Kind::Equals;
}

}  // namespace

void behavioural_line(const std::vector<Token>& t, Element& e, const LineReader& r) {
    const std::string name = text::clip(e.name);
    const char letter = lower(t[0].text[0]);
    auto needs = [&]() {
        return NetlistError(
            r.at(t[0]),
            letter == 'b' ? name + " needs two nets and V={expression} or I={expression}"
            : letter == 'e' || letter == 'g'
                ? name + " needs two nets, then two control nets and a gain, or value={expression}"
                : name + " needs two nets, the element whose current controls it, and a gain");
    };
    if (t.size() < 4) throw needs();
    e.nets = {r.name_token(t[1], "net", name), r.name_token(t[2], "net", name)};
    e.drives_voltage = letter == 'b' ? false : letter == 'e' || letter == 'h';
    // `k` indexes the value, so t[k - 2] is the keyword. The brace must be the line's last token.
    auto expression = [&](size_t k) {
        if (t[k].kind != Kind::Brace)
            throw NetlistError(r.at(t[k]), "expected {expression} after " +
                                               in_quotes(t[k - 2].text + "=") + " in " + name);
        e.expression = r.circuit_expression(t[k]);
        if (k + 1 < t.size())
            throw NetlistError(r.at(t[k + 1]),
                               "unexpected " + in_quotes(display(t[k + 1])) + " in " + name);
    };
    switch (letter) {
    case 'b':
        if (is_assignment(t, 3, "v") || is_assignment(t, 3, "i")) {
            e.drives_voltage = lower(t[3].text) == "v";
            expression(5);
            return;
        }
        break;
    case 'e':
    case 'g':
        if (is_assignment(t, 3, "value")) {
            expression(5);
            return;
        }
        // Six tokens exactly: "E1 out 0 a b 10" becomes 10*v(a,b). The reference takes mapped net
        // names, while the text keeps the line's spelling.
        if (t.size() == 6) {
            expr::Reference ref;
            ref.kind = expr::Reference::Kind::Voltage;
            ref.name = r.net(r.name_token(t[3], "control net", name));
            ref.minus = r.net(r.name_token(t[4], "control net", name));
            ref.loc = r.at(t[3]);
            const double gain = r.number(t[5]);
            e.expression =
                scaled(std::move(ref), gain, t[5].text + "*v(" + t[3].text + "," + t[4].text + ")");
            return;
        }
        break;
    default:  // f, h
        if (t.size() == 5) {
            expr::Reference ref;
            ref.kind = expr::Reference::Kind::Current;
            ref.name = r.element(r.name_token(t[3], "element", name));
            ref.loc = r.at(t[3]);
            const double gain = r.number(t[4]);
            e.expression = scaled(std::move(ref), gain, t[4].text + "*i(" + t[3].text + ")");
            return;
        }
        break;
    }
    // Reached by the breaks above, on a wrong keyword or token count.
    throw needs();
}

}  // namespace sc::netlist::detail
