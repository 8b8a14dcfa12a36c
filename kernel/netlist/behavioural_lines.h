// The lines of behavioural and controlled sources: B, E, G, F and H.
// Private to the reader.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "expr/program.h"
#include "netlist/lexer.h"
#include "netlist/netlist.h"

namespace sc::netlist::detail {

// What these lines need of the reader.
class LineReader {
public:
    virtual SourceLoc at(const Token& t) const = 0;
    virtual double number(const Token& t) const = 0;
    virtual std::string name_token(const Token& t, const char* what,
                                   const std::string& element) const = 0;
    // The expression in a brace token, compiled against the circuit: names
    // mapped as the statement's own nets and elements are.
    virtual std::shared_ptr<const expr::Program> circuit_expression(const Token& brace) const = 0;
    virtual std::string net(const std::string& name) const = 0;
    virtual std::string element(const std::string& name) const = 0;

protected:
    ~LineReader() = default;
};

// B name n+ n- V={expr} | I={expr}; E|G name n+ n- c+ c- gain | value={expr};
// F|H name n+ n- Vsense gain. Fills e.nets (as written), e.expression and
// e.drives_voltage.
void behavioural_line(const std::vector<Token>& t, Element& e, const LineReader& reader);

}  // namespace sc::netlist::detail
