/*
 * Prints results to standard output, and reports and a redrawn progress line to standard error.
 * Both output paths, put_out and error, wipe the progress line before writing, and error also sets
 * redraw_ so the next check puts it back. A run goes through progress_begin, which resets the
 * counters, then progress_update in the header, which passes one call in sixteen to
 * progress_check, and last progress_end. The text comes from status_text; draw cuts it to the
 * terminal's width.
 */
#include "console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "units.h"

namespace amsim {

namespace {

constexpr std::chrono::milliseconds kRedrawPeriod{200};

double seconds_between(std::chrono::steady_clock::time_point a,
                       std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Above a minute the value is rounded to whole seconds and split by division: 3725 s gives 3725 /
// 3600 = 1 and 125 / 60 = 2, so "1 h 02 min".
std::string duration_text(double seconds) {
    if (seconds < 10.0) return fmt::format("{:.1f} s", seconds);
    if (seconds < 60.0) return fmt::format("{:.0f} s", seconds);
    const long s = long(seconds + 0.5);
    if (s < 3600) return fmt::format("{} min {:02} s", s / 60, s % 60);
    return fmt::format("{} h {:02} min", s / 3600, (s % 3600) / 60);
}

int terminal_columns() {
    winsize w{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &w) == 0 && w.ws_col > 0) return w.ws_col;
    return 80;
}

// The number of characters a UTF-8 text takes (µ is two bytes, one column).
size_t display_width(const std::string& s) {
    size_t n = 0;
    // Bytes of the form 10xxxxxx continue a character and add nothing, so "µs" is three bytes but
    // counts 2.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

}  // namespace

Console::Console(bool quiet, ProgressMode progress) : quiet_(quiet), mode_(progress) {
    const char* term = std::getenv("TERM");
    // An unset TERM still counts as a terminal; only "dumb" rules it out, because draw needs the
    // erase sequence.
    terminal_ = isatty(STDERR_FILENO) && !(term && std::strcmp(term, "dumb") == 0);
}

Console::~Console() { clear_line(); }

void Console::info(const std::string& line) {
    if (quiet_) return;
    put_out(line);
}

void Console::print(const std::string& line) { put_out(line); }

void Console::put_out(const std::string& line) {
    // The progress line is on stderr; when both streams are the terminal, clear it first.
    clear_line();
    // A full disk or a closed pipe: said once, at the end, and the run fails.
    errno = 0;
    // The flush belongs to the test: fputs may only fill the buffer, and a full disk shows up when
    // it is written out.
    const bool ok = std::fputs(line.c_str(), stdout) >= 0 && std::fputc('\n', stdout) != EOF &&
                    std::fflush(stdout) == 0;
    // Only the first failure is kept. EIO stands in when errno stayed 0, so stdout_error() is
    // nonzero after any failure here.
    if (!ok && !stdout_error_) stdout_error_ = errno ? errno : EIO;
}

void Console::error(const std::string& line) {
    // Results still in the buffer go out first, so they appear before the error that followed them
    // when both streams share a destination.
    if (std::fflush(stdout) != 0 && !stdout_error_) stdout_error_ = errno ? errno : EIO;
    clear_line();
    std::fputs(line.c_str(), stderr);
    std::fputc('\n', stderr);
    redraw_ = true;
}

void Console::warning(const std::string& line) {
    if (!quiet_) error(line);
}

void Console::report(const sc::Diagnostic& d) {
    if (quiet_ && d.severity < sc::Severity::Error) return;
    std::string line;
    if (d.has_time) line += "t=" + with_prefix(d.time, "s", 6) + " ";
    line += sc::severity_name(d.severity);
    if (!d.instance_path.empty()) line += " " + d.instance_path;
    line += ": " + d.message;
    if (!d.unit.empty()) {
        line += " (unit " + d.unit;
        if (d.line > 0) line += fmt::format(", line {}", d.line);
        line += ")";
    }
    // A report without a time (the operating point's held nodes) comes
    // again from each analysis's own circuit: once is enough.
    if (!d.has_time && !untimed_shown_.insert(line).second) return;
    error(line);
}

void Console::progress_begin(const std::string& label, double from, double to,
                             const std::string& unit, bool log_axis, const std::string& steps) {
    // quiet overrides the mode. Plain does not ask for a terminal, since its lines end in a
    // newline and suit a file.
    progress_on_ =
        !quiet_ && (mode_ == ProgressMode::Plain || (mode_ == ProgressMode::Auto && terminal_));
    label_ = label;
    unit_ = unit;
    steps_noun_ = steps;
    from_ = from;
    to_ = to;
    // Without a positive start and a larger end the logarithms in fraction would have no usable
    // divisor, so the axis falls back to linear.
    log_axis_ = log_axis && from > 0.0 && to > from;
    calls_ = 0;
    first_steps_ = -1;
    next_tenth_ = 1;
    start_ = last_draw_ = std::chrono::steady_clock::now();
    last_position_ = from;
    last_steps_ = 0;
    // On a terminal the line is there from the start, so a long run never looks stuck.
    if (progress_on_ && mode_ == ProgressMode::Auto) draw(from, 0, 0.0);
}

// The share of the run done, within 0 to 1. On a log axis from 10 to 1000, position 100 gives
// log(10) / log(100) = 0.5. An empty linear range counts as finished.
double Console::fraction(double position) const {
    double f;
    if (log_axis_) {
        f = position > 0.0 ? std::log(position / from_) / std::log(to_ / from_) : 0.0;
    } else {
        f = to_ > from_ ? (position - from_) / (to_ - from_) : 1.0;
    }
    return std::isfinite(f) ? std::max(0.0, std::min(1.0, f)) : 0.0;
}

void Console::progress_check(double position, long steps) {
    if (first_steps_ < 0) first_steps_ = steps;
    last_position_ = position;
    last_steps_ = steps;
    const auto now = std::chrono::steady_clock::now();
    const double elapsed = seconds_between(start_, now);
    if (mode_ == ProgressMode::Plain) {
        const double f = fraction(position);
        // One line covers all the tenths passed since the last check: with next_tenth_ at 2, a
        // jump to 0.47 prints once and moves it to 5. It stops after 9, as progress_end prints the
        // last line.
        if (next_tenth_ <= 9 && f >= next_tenth_ / 10.0) {
            while (next_tenth_ <= 9 && f >= next_tenth_ / 10.0) ++next_tenth_;
            std::fflush(stdout);
            std::fputs(("amsim: " + status_text(position, steps, elapsed) + "\n").c_str(), stderr);
        }
        return;
    }
    if (redraw_ || now - last_draw_ >= kRedrawPeriod) {
        last_draw_ = now;
        draw(position, steps, elapsed);
    }
}

std::string Console::status_text(double position, long steps, double elapsed) const {
    const double f = fraction(position);
    const char* axis = unit_ == "Hz" ? "f" : "t";
    // Rounding down keeps 99.7 % at 99, so 100 shows only when the end is reached.
    std::string text =
        fmt::format("{} {:3.0f}%  {} = {} of {}", label_, std::floor(100.0 * f), axis,
                    with_prefix(position, unit_, 4), with_prefix(to_, unit_, 4));
    const long counted = first_steps_ < 0 ? 0 : steps - first_steps_;
    if (elapsed > 0.05 && counted > 0) {
        text +=
            fmt::format("  {} {}/s", grouped((long long)(double(counted) / elapsed)), steps_noun_);
    }
    // Assumes the rest goes at the average pace so far: 30 s at f = 0.25 leaves 30 * 0.75 / 0.25 =
    // 90 s. The lower bound on f also keeps the division from zero.
    if (elapsed > 0.5 && f > 0.001 && f < 1.0) {
        text += "  " + duration_text(elapsed * (1.0 - f) / f) + " left";
    }
    return text;
}

void Console::draw(double position, long steps, double elapsed) {
    std::string text = status_text(position, steps, elapsed);
    // A line longer than the terminal would wrap, and \r could not take it back.
    const size_t room = size_t(std::max(10, terminal_columns() - 1));
    while (display_width(text) > room) {
        while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) {
            text.pop_back();  // the tail of a character of several bytes
        }
        if (!text.empty()) text.pop_back();
    }
    std::fflush(stdout);
    // \x1b[K erases what a longer earlier line left to the right of the new text.
    std::fprintf(stderr, "\r%s\x1b[K", text.c_str());
    std::fflush(stderr);
    line_shown_ = true;
    redraw_ = false;
}

void Console::clear_line() {
    if (!line_shown_) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    line_shown_ = false;
}

void Console::progress_end(bool completed, double position, long steps) {
    if (!progress_on_) return;
    // A run of fewer than sixteen updates may never reach progress_check; starting from 0 lets its
    // steps still count in the final rate.
    if (first_steps_ < 0) first_steps_ = 0;
    if (mode_ == ProgressMode::Plain && completed) {
        const double elapsed = seconds_between(start_, std::chrono::steady_clock::now());
        std::fflush(stdout);
        std::fputs(("amsim: " + status_text(position, steps, elapsed) + "\n").c_str(), stderr);
    }
    clear_line();
    progress_on_ = false;
}

}  // namespace amsim
