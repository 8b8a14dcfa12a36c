/*
 * Folds, compares, shortens and loads text. The word helpers go byte by byte through the header's
 * inline character tests, so the locale plays no part and bytes outside ASCII pass unchanged. The
 * file reader checks and reads through one descriptor, and reports a failure by returning false
 * with a reason.
 */
#include "text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace sc::text {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

bool same_word(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (lower(a[k]) != lower(b[k])) return false;
    return true;
}

bool is_identifier(std::string_view s) {
    if (s.empty() || !starts_name(s[0])) return false;
    for (char c : s)
        if (!in_name(c)) return false;
    return true;
}

std::string clip(std::string_view s) {
    constexpr size_t longest = 64;
    if (s.size() <= longest) return std::string(s);
    // 65 bytes become the first 61 plus three dots, 64 in all.
    return std::string(s.substr(0, longest - 3)) + "...";
}

bool read_file(const std::string& path, std::string& text, std::string& reason) {
    auto system_error = [](int code) { return std::generic_category().message(code); };
    // O_NONBLOCK so that a FIFO given by mistake cannot block the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        reason = system_error(errno);
        return false;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // errno must be read before the return, since the Closer's destructor then calls close,
        // which may change it.
        reason = system_error(errno);
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        reason = "is a directory";
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        reason = "not a regular file";
        return false;
    }
    constexpr off_t max_size = off_t(1) << 30;
    if (info.st_size > max_size) {
        reason = "larger than 1 GiB";
        return false;
    }
    // Up to here a failure leaves the caller's text untouched; a read error below leaves it partly
    // filled.
    text.assign(size_t(info.st_size), '\0');
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t got = ::read(fd, text.data() + done, text.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            reason = system_error(errno);
            return false;
        }
        // The file shrank after fstat; the resize below drops the unread zero bytes.
        if (got == 0) break;
        done += size_t(got);
    }
    text.resize(done);
    return true;
}

}  // namespace sc::text
