/*
 * Quotes text for gnuplot scripts and runs gnuplot as a child process on a script. The child's
 * output and error streams share one pipe, which run_gnuplot() reads to its end before it waits
 * for the exit status; reason_in() searches the collected text only when that status tells of a
 * failure.
 */
#include "output/gnuplot.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace sc::output {

std::string gnuplot_string(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        // Line breaks are dropped, which keeps the string on one line of the script; "it's"
        // becomes 'it''s'.
        if (c == '\n' || c == '\r') continue;
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

namespace {

// gnuplot repeats the offending line, then says what is wrong: keep the saying.
std::string reason_in(const std::string& messages) {
    std::string reason;
    size_t at = 0;
    while (at < messages.size()) {
        size_t nl = messages.find('\n', at);
        if (nl == std::string::npos) nl = messages.size();
        const std::string line = messages.substr(at, nl - at);
        // A later match replaces an earlier one, so the last such line is kept; the result is
        // empty when none matches.
        if (line.find("line ") != std::string::npos && line.find(':') != std::string::npos)
            reason = line;
        at = nl + 1;
    }
    return reason;
}

}  // namespace

bool run_gnuplot(const std::string& script_path, std::string& error) {
    // gnuplot's own messages come back through a pipe, to be shown on failure.
    int pipe_fds[2];
    // Close-on-exec keeps the pipe's own descriptors out of gnuplot; the copies made by dup2 below
    // do not carry the flag and stay open.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        error = std::string("cannot start gnuplot: ") + std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    std::string path = script_path;
    char* argv[] = {const_cast<char*>("gnuplot"), path.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "gnuplot", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    std::string messages;
    if (spawned == 0) {
        char buf[4096];
        // A read of 0 means that no write end is left open, which is why the parent closes its own
        // first.
        for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) != 0;) {
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            messages.append(buf, size_t(n));
        }
    }
    ::close(pipe_fds[0]);
    // posix_spawnp returns the error number itself, so errno is not used here.
    if (spawned != 0) {
        error = spawned == ENOENT ? "gnuplot not found; install it to draw pictures (Debian: "
                                    "apt-get install gnuplot-nox)"
                                  : std::string("cannot start gnuplot: ") + std::strerror(spawned);
        return false;
    }
    // Waiting before the pipe is drained could hang: a child blocked on a full pipe does not exit.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit status and counts as failed.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        const std::string reason = reason_in(messages);
        error = "gnuplot failed" + (reason.empty() ? std::string() : ": " + reason);
        return false;
    }
    return true;
}

}  // namespace sc::output
