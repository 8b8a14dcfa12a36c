#include "output/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace sc::output {

namespace {

// The mode a plain open would give: 0666 less the umask, read without
// changing it (/proc), else the common 022.
mode_t file_mode() {
    static const mode_t mode = [] {
        mode_t mask = 022;
        if (std::FILE* f = std::fopen("/proc/self/status", "re")) {
            char line[256];
            while (std::fgets(line, sizeof line, f)) {
                if (std::strncmp(line, "Umask:", 6) == 0) {
                    mask = mode_t(std::strtoul(line + 6, nullptr, 8));
                    break;
                }
            }
            std::fclose(f);
        }
        return mode_t(0666 & ~mask);
    }();
    return mode;
}

bool write_all(int fd, const char* data, size_t size, uint64_t offset) {
    while (size > 0) {
        const ssize_t n = pwrite(fd, data, size, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        size -= size_t(n);
        offset += uint64_t(n);
    }
    return true;
}

}  // namespace

OutputFile::OutputFile(std::string path, Placement placement) : path_(std::move(path)) {
    if (placement == Placement::InPlace) {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0) fail("cannot open", errno);
        return;
    }
    // A link in the file's place: the file it leads to is replaced, as an
    // open for writing would do.
    std::string place = path_;
    struct stat st {};
    if (lstat(place.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        std::error_code ec;
        const auto target = std::filesystem::weakly_canonical(place, ec);
        if (!ec) place = target.string();
    }
    if (stat(place.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) fail("cannot open", EISDIR);
    const auto slash = place.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : place.substr(0, slash);
    const std::string name = slash == std::string::npos ? place : place.substr(slash + 1);
    // Hidden, and with the name of the file it becomes.
    std::vector<char> temp(dir.size() + name.size() + 16);
    std::snprintf(temp.data(), temp.size(), "%s/.%s.XXXXXX", dir.c_str(), name.c_str());
    fd_ = mkostemp(temp.data(), O_CLOEXEC);
    if (fd_ < 0) fail("cannot open", errno);
    temp_ = temp.data();
    // Our own path for the rename: a link stays a link to the new file.
    if (place != path_) target_ = place;
    fchmod(fd_, file_mode());
}

OutputFile::~OutputFile() {
    if (fd_ < 0) return;
    try {
        close();
    } catch (...) {
        // A destructor has no one to tell; what was flushed is in place.
    }
}

void OutputFile::write(const void* data, size_t size) {
    if (fd_ < 0 || !error_.empty()) return;
    buffer_.append(static_cast<const char*>(data), size);
}

void OutputFile::flush() {
    if (fd_ < 0 || !error_.empty() || buffer_.empty()) return;
    if (!write_all(fd_, buffer_.data(), buffer_.size(), whole_)) {
        const int error = errno;
        buffer_.clear();
        // The part of the buffer that reached the file goes again: the
        // file ends where the last whole row or point ends.
        const bool cut = ftruncate(fd_, off_t(whole_)) == 0;
        static_cast<void>(cut);  // a file that cannot be cut is kept as it is
        fail("cannot write", error);
    }
    whole_ += buffer_.size();
    buffer_.clear();
}

void OutputFile::overwrite(long offset, const void* data, size_t size) {
    flush();
    if (fd_ < 0 || !error_.empty()) return;
    if (offset < 0 || uint64_t(offset) + size > whole_) fail("cannot write", EINVAL);
    if (!write_all(fd_, static_cast<const char*>(data), size, uint64_t(offset)))
        fail("cannot write", errno);
}

void OutputFile::close() {
    if (fd_ < 0) return;
    try {
        flush();
    } catch (...) {
        commit();  // whole up to the last flush
        throw;
    }
    commit();
    if (!error_.empty()) throw std::runtime_error(error_);
}

void OutputFile::commit() {
    const int fd = fd_;
    fd_ = -1;
    int error = 0;
    if (::close(fd) != 0) error = errno;
    const std::string& place = target_.empty() ? path_ : target_;
    if (!temp_.empty() && std::rename(temp_.c_str(), place.c_str()) != 0) {
        if (!error) error = errno;
        ::unlink(temp_.c_str());
    }
    if (error && error_.empty()) fail("cannot close", error);
}

void OutputFile::abandon() noexcept {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

void OutputFile::fail(const char* what, int error) {
    const std::string message = std::string(what) + " " + path_ + ": " + std::strerror(error);
    if (fd_ >= 0 && error_.empty()) error_ = message;
    throw std::runtime_error(message);
}

}  // namespace sc::output
