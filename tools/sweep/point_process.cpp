// One point's process: started with fork and exec, its output in files of
// its own, its fate read from its wait status and what it left behind.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "engine.h"
#include "text.h"

namespace sweep {

namespace {

// The reason for a failed read is dropped, because both callers handle failure in their own way:
// last_line() returns an empty string and finish() treats the point as having left no result.
bool read_file(const std::string& path, std::string& text) {
    std::string reason;
    return sc::text::read_file(path, text, reason);
}

// The result format holds one record per line, so a line break inside a message or note would
// start a bogus record in parse_result(). Each break becomes one space: "a\r\nb" turns into "a",
// two spaces, "b".
std::string one_line(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

// The last line a failed worker printed: usually why it failed.
std::string last_line(const std::string& path) {
    std::string text;
    if (!read_file(path, text)) return "";
    size_t end = text.size();
    // Trailing blanks and line ends are skipped first, so that a log ending in a newline does not
    // yield an empty last line. For "a\nbad\n" end drops from 6 to 5, rfind() starts at 4 and
    // finds the newline at 1, and the result is the 3 characters from 2 on, "bad".
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r' || text[end - 1] == ' '))
        --end;
    const size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
    return text.substr(start == std::string::npos ? 0 : start + 1,
                       end - (start == std::string::npos ? 0 : start + 1));
}

}  // namespace

std::string program_folder() {
    char buffer[PATH_MAX];
    // readlink() does not terminate the string, so the path is built from the returned length.
    // From "/opt/bin/amsim" the result is "/opt/bin".
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return ".";
    const std::string path(buffer, size_t(n));
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// ---- results ------------------------------------------------------------------

std::string format_result(const PointResult& r, const sc::netlist::SweepPlan& plan) {
    // The text is what parse_result() reads back, so a change to a key or to the layout must be
    // made in both. A measurement without a value gets no line and comes back empty. fmt prints a
    // double with the shortest digits that read back to the same number, so values survive the
    // trip.
    std::string text = r.ok ? "status ok\n" : "status failed\n";
    if (!r.message.empty()) text += "message " + one_line(r.message) + "\n";
    for (size_t k = 0; k < plan.measurements.size() && k < r.values.size(); ++k)
        if (r.values[k])
            text += fmt::format("value {} {}\n", plan.measurements[k].name, *r.values[k]);
    for (const std::string& note : r.notes) text += "note " + one_line(note) + "\n";
    if (!r.raw.empty()) text += "raw " + r.raw + "\n";
    return text;
}

// The values are sized to the plan before any line is read, so the result has one slot per
// measurement, in plan order, whatever the text holds. Lines with an unknown key are ignored.
PointResult parse_result(const std::string& text, const sc::netlist::SweepPlan& plan) {
    PointResult r;
    r.values.resize(plan.measurements.size());
    bool have_status = false;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // The line is split at its first blank only: "value gain 3.5" gives the key "value" and
        // the rest "gain 3.5". Without a blank the whole line is the key.
        const auto blank = line.find(' ');
        const std::string key = line.substr(0, blank);
        const std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
        if (key == "status") {
            r.ok = rest == "ok";
            have_status = true;
        } else if (key == "message") {
            r.message = rest;
        } else if (key == "note") {
            r.notes.push_back(rest);
        } else if (key == "raw") {
            r.raw = rest;
        } else if (key == "value") {
            const auto gap = rest.find(' ');
            const std::string name = rest.substr(0, gap);
            for (size_t k = 0; k < plan.measurements.size(); ++k) {
                // Values are matched by name, not by position, since the writer leaves out the
                // missing ones. The loop does not stop at the first match: measurements that share
                // a name all take the value.
                if (plan.measurements[k].name != name || gap == std::string::npos) continue;
                char* end = nullptr;
                const double v = std::strtod(rest.c_str() + gap + 1, &end);
                // The number counts only if strtod() read to the end of the line: "1.5x" leaves
                // the slot empty.
                if (end && *end == '\0') r.values[k] = v;
            }
        }
    }
    // An empty or foreign text has no status line, and this is what turns it into a failed point
    // instead of one that merely has no values.
    if (!have_status) {
        r.ok = false;
        r.message = "the point's result is unreadable";
    }
    return r;
}

// ---- the process ------------------------------------------------------------------

PointProcess::PointProcess(const SweepRequest& request, const Sweep& sweep,
                           const std::string& folder)
    : sweep_(sweep), folder_(folder) {
    const std::string worker =
        request.worker.empty() ? program_folder() + "/amsim-point" : request.worker;
    // Checked once here, so a missing worker stops the sweep with one message before any point is
    // started, instead of failing each point after its fork.
    if (access(worker.c_str(), X_OK) != 0)
        throw std::runtime_error("cannot run the point worker " + worker + ": " +
                                 std::strerror(errno));
    // command_ is the part of the command line that all points share; start() appends what
    // differs. The launcher comes first, so the worker and its arguments become the launcher's own
    // arguments.
    command_ = request.launcher;
    command_.push_back(worker);
    command_.push_back(sweep.netlist);
    // The netlist as the sweep read it: editing the file mid-sweep changes no point.
    const std::string copy = folder + "/netlist.cir";
    std::FILE* f = std::fopen(copy.c_str(), "wbe");
    bool ok = f && std::fwrite(sweep.text.data(), 1, sweep.text.size(), f) == sweep.text.size();
    // Buffered data may fail to reach the disk only at the close, so its result counts too.
    // Testing ok last closes the file even after a short write.
    ok = f && std::fclose(f) == 0 && ok;
    if (!ok) throw std::runtime_error("cannot write " + copy + ": " + std::strerror(errno));
    command_.insert(command_.end(), {"--text", copy});
    // A limit of zero or less means none was asked for, and the worker is not told of one.
    if (request.max_time > 0)
        command_.insert(command_.end(), {"--max-time", fmt::format("{}", request.max_time)});
    if (request.max_steps > 0)
        command_.insert(command_.end(), {"--max-steps", std::to_string(request.max_steps)});
}

// The index keeps the files of points running at the same time apart: point 7 has p7.result,
// p7.log and p7.raw, all in the one folder.
std::string PointProcess::prefix(const Point& p) const {
    return folder_ + "/p" + std::to_string(p.index);
}

// Returns without waiting. The caller has to reap the pid with waitpid() and hand the wait status
// to finish(), then call clean().
pid_t PointProcess::start(const Point& point) const {
    std::vector<std::string> args = command_;
    const std::string out = prefix(point);
    args.insert(args.end(), {"--out", out, "--label", point.label});
    for (const auto& [name, value] : point.overrides) {
        args.push_back("-p");
        args.push_back(name + "=" + value);
    }
    // argv points into the strings of args, so args must not change from here until the exec.
    // execvp() needs the null pointer at the end.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string log = out + ".log";

    // Everything the child needs is ready before the fork: between fork and
    // exec it only opens, duplicates and writes.
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error(std::string("cannot start a point: ") + std::strerror(errno));
    // The group's id is the child's pid, so kill(-pid) reaches the worker and whatever it started
    // in that group. Parent and child both make the call because either may run first; the result
    // is ignored, as the later call may fail once the group exists.
    if (pid > 0) setpgid(pid, pid);  // also here: no signal may find it still in ours
    if (pid == 0) {
        // A group of its own: a Ctrl-C at the terminal reaches the driver
        // alone, which stops its points once, and can end a launcher's
        // children with them.
        setpgid(0, 0);
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int none = open("/dev/null", O_RDONLY);
        if (fd >= 0) {
            // Both streams share one open file and so one write position: their output is
            // interleaved in the log instead of overwriting each other.
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
        }
        // A worker that reads its input gets end of file at once and takes nothing from the
        // terminal.
        if (none >= 0) dup2(none, STDIN_FILENO);
        execvp(argv[0], argv.data());
        // Reached only when the exec failed. The message lands in the log through the redirected
        // stderr, and as there is no .result file, finish() reports it as the point's failure.
        const char message[] = "cannot start the point's worker\n";
        if (write(STDERR_FILENO, message, sizeof message - 1) < 0) _exit(127);
        // _exit() and not exit(): the child holds a copy of the parent's stdio buffers and exit
        // handlers, which must not run a second time.
        _exit(127);
    }
    return pid;
}

PointResult PointProcess::finish(const Point& point, int wait_status) const {
    const std::string out = prefix(point);
    std::string text;
    const bool have = read_file(out + ".result", text);
    PointResult r = have ? parse_result(text, sweep_.plan) : PointResult{};
    // Needed when there was no result file: the table writes one field per entry, so even a failed
    // point must have one slot per measurement.
    r.values.resize(sweep_.plan.measurements.size());
    // The signal is looked at first: WEXITSTATUS means something only for a process that exited,
    // and a result file left by a killed worker does not make the point good.
    if (WIFSIGNALED(wait_status)) {
        const int sig = WTERMSIG(wait_status);
        const char* name = strsignal(sig);
        r.ok = false;
        r.message = fmt::format("killed by signal {} ({})", sig, name ? name : "unknown");
    } else if (!have) {
        const std::string said = last_line(out + ".log");
        r.ok = false;
        r.message = said.empty() ? fmt::format("the worker exited with status {} and no result",
                                               WEXITSTATUS(wait_status))
                                 : said;
    } else if (r.ok && WEXITSTATUS(wait_status) != 0) {
        // An "ok" in the result does not outweigh a nonzero exit status. A result that already
        // says failed keeps its own message, which tells more than the status.
        r.ok = false;
        r.message = fmt::format("the worker exited with status {}", WEXITSTATUS(wait_status));
    }
    // A failed point passes on no numbers and no plot, even if its result file named some.
    if (!r.ok) {
        for (auto& v : r.values) v.reset();
        r.raw.clear();
    }
    return r;
}

void PointProcess::clean(const Point& point, const PointResult& result) const {
    const std::string out = prefix(point);
    // Call this after finish(), which reads both files. The plot of a good point stays, for
    // whoever takes the result to use and remove.
    for (const char* ext : {".result", ".log"}) std::remove((out + ext).c_str());
    // A failed point's plot is cut short, or not a plot at all: it is left out.
    if (!result.ok) std::remove((out + ".raw").c_str());
}

// ---- the temporary folder --------------------------------------------------------

TempFolder::TempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp() writes the unique name over the X's in place, so
    // pattern is the real path only after the call.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/amsim-sweep-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder " + pattern + ": " +
                                 std::strerror(errno));
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ec;
    // The error_code form is used because a destructor must not throw; a folder that cannot be
    // removed is left behind.
    std::filesystem::remove_all(path_, ec);
}

// ---- progress --------------------------------------------------------------------

Progress::Progress(size_t total, bool enabled, bool messages)
    : total_(total),
      enabled_(enabled),
      messages_(messages),
      start_(std::chrono::steady_clock::now()) {}

Progress::~Progress() { clear(); }

void Progress::update(size_t done, size_t failed, size_t running) {
    if (!enabled_) return;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::string line = fmt::format("sweep: {}/{} points", done, total_);
    if (failed) line += fmt::format(", {} failed", failed);
    line += fmt::format(", {} running, {:.1f} s", running, elapsed);
    // Assumes the remaining points take as long as those so far: 10 of 40 done in 30 s gives 30 /
    // 10 * 30, about 90 s. The test on done also avoids a division by zero.
    if (done > 0 && done < total_)
        line +=
            fmt::format(", about {:.0f} s left", elapsed / double(done) * double(total_ - done));
    // The carriage return goes back over the old line, and the escape code erases what a shorter
    // new line would leave of it.
    fmt::print(stderr, "\r{}\033[K", line);
    std::fflush(stderr);
    shown_ = true;
}

void Progress::message(const std::string& line) {
    if (!messages_) return;
    // Without this the message would be written onto the end of the progress line. The line comes
    // back with the next update().
    clear();
    fmt::print(stderr, "{}\n", line);
}

void Progress::clear() {
    // shown_ is set only by update(), so with progress disabled no escape codes reach stderr.
    if (!shown_) return;
    fmt::print(stderr, "\r\033[K");
    std::fflush(stderr);
    shown_ = false;
}

}  // namespace sweep
