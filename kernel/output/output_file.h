// What the three waveform writers share: a file that reports failures with
// its path, the flush period, and names made safe for the formats.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace sc::output {

// Points (or signal changes) between two flushes, so a run that dies leaves
// at most this much unwritten.
constexpr size_t kFlushPeriod = 256;

class OutputFile {
public:
    explicit OutputFile(std::string path) : path_(std::move(path)) {
        // Close-on-exec: the processes a run starts do not hold its files.
        file_ = std::fopen(path_.c_str(), "wbe");
        if (!file_) fail("cannot open");
        // Our own buffer, so the stream writes when we flush and seldom between.
        std::setvbuf(file_, buffer_.get(), _IOFBF, kBufferSize);
    }
    ~OutputFile() {
        if (file_) std::fclose(file_);
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& path() const { return path_; }
    bool is_open() const { return file_ != nullptr; }

    void write(const void* data, size_t size) {
        if (size && std::fwrite(data, 1, size, file_) != size) fail("cannot write");
    }
    void write(const std::string& text) { write(text.data(), text.size()); }

    long tell() {
        long at = std::ftell(file_);
        if (at < 0) fail("cannot tell the position in");
        return at;
    }
    // Overwrites bytes at an earlier offset and comes back to the end.
    void overwrite(long offset, const void* data, size_t size) {
        if (std::fseek(file_, offset, SEEK_SET) != 0) fail("cannot seek in");
        write(data, size);
        if (std::fseek(file_, 0, SEEK_END) != 0) fail("cannot seek in");
    }
    void flush() {
        if (std::fflush(file_) != 0) fail("cannot write");
    }
    void close() {
        if (!file_) return;
        std::FILE* f = file_;
        file_ = nullptr;
        if (std::fclose(f) != 0) fail("cannot close");
    }

private:
    [[noreturn]] void fail(const char* what) {
        int error = errno;
        throw std::runtime_error(std::string(what) + " " + path_ + ": " + std::strerror(error));
    }

    static constexpr size_t kBufferSize = size_t(1) << 16;
    std::string path_;
    std::unique_ptr<char[]> buffer_{new char[kBufferSize]};  // outlives file_
    std::FILE* file_ = nullptr;
};

// Whitespace would split a name in formats that separate fields by blanks.
inline std::string without_blanks(const std::string& name) {
    std::string out = name;
    for (char& c : out) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') c = '_';
    }
    return out;
}

// Header lines end at the first line break.
inline std::string one_line(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return out;
}

}  // namespace sc::output
