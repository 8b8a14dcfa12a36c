// Everything amsim tells the user: results on standard output, errors and
// model reports on standard error, and the progress of a long run. The
// progress line lives on standard error and is cleared before any other
// line is printed there, so reports never mix with it.
#pragma once

#include <chrono>
#include <cstdio>
#include <set>
#include <string>

#include "diag.h"

namespace amsim {

enum class ProgressMode {
    Auto,   // a status line, redrawn a few times a second, when stderr is a terminal
    Plain,  // one line per tenth of the run, for logs
    Off,
};

class Console {
public:
    Console(bool quiet, ProgressMode progress);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    bool quiet() const { return quiet_; }
    // Results and the summary (standard output), unless quiet.
    void info(const std::string& line);
    // A line on standard output even when quiet (asked for explicitly).
    void print(const std::string& line);
    // Why standard output could not be written (errno of the first
    // failure), 0 when it could.
    int stdout_error() const { return stdout_error_; }
    // One line on standard error, always.
    void error(const std::string& line);
    // Notes and warnings are left out when quiet.
    void warning(const std::string& line);
    void report(const sc::Diagnostic& d);

    // A run along an axis from `from` to `to` (time, or frequency with
    // `log_axis`). update() is called at every point: it only counts, and
    // looks at the clock every few points.
    // `steps` counts what the rate is of ("steps", "points").
    void progress_begin(const std::string& label, double from, double to, const std::string& unit,
                        bool log_axis, const std::string& steps);
    void progress_update(double position, long steps) {
        if ((++calls_ & 15) == 0 && progress_on_) progress_check(position, steps);
    }
    void progress_end(bool completed, double position, long steps);

private:
    void progress_check(double position, long steps);
    void draw(double position, long steps, double elapsed);
    std::string status_text(double position, long steps, double elapsed) const;
    double fraction(double position) const;
    void clear_line();
    void put_out(const std::string& line);

    bool quiet_;
    ProgressMode mode_;
    int stdout_error_ = 0;
    bool terminal_ = false;  // stderr is a terminal
    bool progress_on_ = false;
    bool line_shown_ = false;
    unsigned long calls_ = 0;
    std::set<std::string> untimed_shown_;  // untimed reports already printed
    std::string label_, unit_, steps_noun_;
    bool redraw_ = false;
    double from_ = 0.0, to_ = 1.0;
    bool log_axis_ = false;
    long first_steps_ = -1;
    int next_tenth_ = 1;
    std::chrono::steady_clock::time_point start_, last_draw_;
    double last_position_ = 0.0;
    long last_steps_ = 0;
};

}  // namespace amsim
