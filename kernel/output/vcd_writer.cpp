// Event signals as a value change dump. Time is the kernel's digital time
// (femtoseconds); hierarchical names become nested scopes under "top" so a
// viewer shows the design tree. The changes of one time are held until time
// moves on and then written as one block with only the final value of each
// signal: delta cycles at one time are not separate instants in the file.
#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "output/output_file.h"
#include "output/writer.h"

namespace sc::output {
namespace {

enum class VarKind { Wire, Integer, Real };

struct Var {
    VarKind kind = VarKind::Wire;
    std::string id;  // the short identifier code of the dump
};

struct Scope {
    std::string name;
    std::vector<Scope> children;
    std::vector<std::pair<size_t, std::string>> vars;  // signal index, name in this scope
};

// Identifier codes from the printable characters '!'..'~', shortest first.
std::string identifier_code(size_t index) {
    std::string code;
    do {
        code.push_back(char('!' + index % 94));
        index /= 94;
    } while (index-- > 0);
    return code;
}

Scope& child_scope(Scope& parent, const std::string& name) {
    for (Scope& child : parent.children) {
        if (child.name == name) return child;
    }
    parent.children.push_back(Scope{name, {}, {}});
    return parent.children.back();
}

void write_scope(std::string& out, const Scope& scope, const std::vector<Var>& vars) {
    out += "$scope module " + scope.name + " $end\n";
    for (const auto& [index, name] : scope.vars) {
        const Var& var = vars[index];
        const char* type = var.kind == VarKind::Wire      ? "wire 1"
                           : var.kind == VarKind::Integer ? "integer 64"
                                                          : "real 64";
        out += fmt::format("$var {} {} {} $end\n", type, var.id, name);
    }
    for (const Scope& child : scope.children) write_scope(out, child, vars);
    out += "$upscope $end\n";
}

int64_t to_femtoseconds(double time) {
    // The largest time femtoseconds in 64 bits hold, as the event side counts.
    if (!std::isfinite(time) || time < 0.0 || !(time * 1e15 < 9.2233720368547758e18)) {
        throw std::invalid_argument(fmt::format("vcd writer: time {} s is out of range", time));
    }
    return std::llround(time * 1e15);
}

class VcdWriter final : public Writer {
public:
    explicit VcdWriter(const std::string& path) : file_(path) {}
    ~VcdWriter() override {
        // Never begun (another file of the run could not be opened): the
        // earlier file stays as it was.
        if (!begun_) {
            file_.abandon();
            return;
        }
        try {
            finish(false);
        } catch (...) {
            // A destructor has no one to tell; the data flushed so far stays readable.
        }
    }

    void begin(const RunInfo& run, const std::vector<TraceInfo>&,
               const std::vector<TraceInfo>& signals) override {
        if (begun_) throw std::logic_error("vcd writer: begin() called twice");
        begun_ = true;
        const size_t n = signals.size();
        vars_.resize(n);
        pending_value_.assign(n, 0);
        is_pending_.assign(n, 0);
        pending_.reserve(n);
        written_value_.assign(n, 0);
        is_written_.assign(n, 0);

        Scope top{"top", {}, {}};
        for (size_t i = 0; i < n; ++i) {
            const TraceInfo& s = signals[i];
            vars_[i].kind = s.signal_is_real      ? VarKind::Real
                            : s.signal_is_boolean ? VarKind::Wire
                                                  : VarKind::Integer;
            vars_[i].id = identifier_code(i);
            // Every dotted prefix is a scope; the last part names the variable.
            std::string name = without_blanks(s.name);
            Scope* scope = &top;
            size_t start = 0;
            for (size_t dot; (dot = name.find('.', start)) != std::string::npos; start = dot + 1) {
                if (dot > start) scope = &child_scope(*scope, name.substr(start, dot - start));
            }
            std::string leaf = name.substr(start);
            scope->vars.emplace_back(i, leaf.empty() ? name : leaf);
        }

        std::string header;
        if (!run.date.empty()) header += "$date " + one_line(run.date) + " $end\n";
        header += "$version amsim $end\n";
        if (!run.title.empty()) header += "$comment " + one_line(run.title) + " $end\n";
        header += "$timescale 1fs $end\n";
        write_scope(header, top, vars_);
        header += "$enddefinitions $end\n";
        file_.write(header);
        file_.flush();
    }

    void point(double time, const double*) override {
        if (!begun_ || finished_) throw std::logic_error("vcd writer: point() outside a run");
        // Analog time passing closes the open block: nothing more can change then.
        advance_to(to_femtoseconds(time));
        count_and_flush();
    }

    void signal_change(double time, size_t signal_index, uint64_t value) override {
        if (!begun_ || finished_) {
            throw std::logic_error("vcd writer: signal_change() outside a run");
        }
        if (signal_index >= vars_.size()) {
            throw std::out_of_range(fmt::format("vcd writer: no signal {}", signal_index));
        }
        advance_to(to_femtoseconds(time));
        if (!is_pending_[signal_index]) {
            is_pending_[signal_index] = 1;
            pending_.push_back(signal_index);
        }
        pending_value_[signal_index] = value;
        count_and_flush();
    }

    void finish(bool) override {
        if (finished_) return;
        finished_ = true;
        if (begun_) {
            write_block();
            // A last time mark so a viewer draws the signals up to the end of the run.
            if (last_time_ > written_time_) {
                out_.clear();
                fmt::format_to(fmt::appender(out_), "#{}\n", last_time_);
                file_.write(out_.data(), out_.size());
            }
        }
        file_.close();
    }

    void abandon() noexcept override {
        finished_ = true;
        file_.abandon();
    }

private:
    void advance_to(int64_t time) {
        if (time < block_time_) {
            throw std::logic_error(
                fmt::format("vcd writer: time {} fs before the current {} fs", time, block_time_));
        }
        if (time > block_time_) {
            write_block();
            block_time_ = time;
        }
        if (time > last_time_) last_time_ = time;
    }

    void count_and_flush() {
        if (++unflushed_ < kFlushPeriod) return;
        file_.flush();
        unflushed_ = 0;
    }

    void append_value(size_t index, uint64_t value) {
        const Var& var = vars_[index];
        switch (var.kind) {
        case VarKind::Wire: out_.push_back(value ? '1' : '0'); break;
        case VarKind::Integer: {
            out_.push_back('b');
            int bit = 63;
            while (bit > 0 && !((value >> bit) & 1)) --bit;
            for (; bit >= 0; --bit) out_.push_back(((value >> bit) & 1) ? '1' : '0');
            out_.push_back(' ');
            break;
        }
        case VarKind::Real: {
            double x;
            std::memcpy(&x, &value, sizeof x);
            fmt::format_to(fmt::appender(out_), "r{} ", x);
            break;
        }
        }
        out_.append(var.id);
        out_.push_back('\n');
    }

    void append_unknown(size_t index) {
        const Var& var = vars_[index];
        switch (var.kind) {
        case VarKind::Wire: out_.push_back('x'); break;
        case VarKind::Integer: out_.append(std::string_view("bx ")); break;
        case VarKind::Real: out_.append(std::string_view("rnan ")); break;
        }
        out_.append(var.id);
        out_.push_back('\n');
    }

    // Writes the open block: the initial values at time 0, then only the
    // signals whose value differs from what the file already shows.
    void write_block() {
        out_.clear();
        if (!dumped_) {
            dumped_ = true;
            out_.append(std::string_view("#0\n$dumpvars\n"));
            for (size_t i = 0; i < vars_.size(); ++i) {
                if (is_pending_[i]) {
                    append_value(i, pending_value_[i]);
                    is_written_[i] = 1;
                    written_value_[i] = pending_value_[i];
                } else {
                    append_unknown(i);
                }
            }
            out_.append(std::string_view("$end\n"));
            written_time_ = 0;
        } else {
            bool marked = false;
            for (size_t i : pending_) {
                if (is_written_[i] && written_value_[i] == pending_value_[i]) continue;
                if (!marked) {
                    fmt::format_to(fmt::appender(out_), "#{}\n", block_time_);
                    marked = true;
                    written_time_ = block_time_;
                }
                append_value(i, pending_value_[i]);
                is_written_[i] = 1;
                written_value_[i] = pending_value_[i];
            }
        }
        for (size_t i : pending_) is_pending_[i] = 0;
        pending_.clear();
        file_.write(out_.data(), out_.size());
    }

    OutputFile file_;
    std::vector<Var> vars_;
    // The block at block_time_ not yet written: last value per signal.
    std::vector<uint64_t> pending_value_;
    std::vector<char> is_pending_;
    std::vector<size_t> pending_;  // indices with is_pending_, in order of first change
    // What the file shows for each signal.
    std::vector<uint64_t> written_value_;
    std::vector<char> is_written_;
    fmt::memory_buffer out_;  // reused for every block
    int64_t block_time_ = 0;
    int64_t written_time_ = 0;
    int64_t last_time_ = 0;
    size_t unflushed_ = 0;
    bool dumped_ = false;
    bool begun_ = false;
    bool finished_ = false;
};

}  // namespace

std::unique_ptr<Writer> make_vcd_writer(const std::string& path) {
    return std::make_unique<VcdWriter>(path);
}

}  // namespace sc::output
