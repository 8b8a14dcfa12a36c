// What the waveform writers and tables share: a file written under a
// temporary name beside its place and renamed into place when closed, so a
// reader (or a second run writing the same file) sees the earlier file or
// this one whole, never a mixture; failures reported with its path; the
// flush period; names made safe for the formats.
#pragma once

#include <cstdint>
#include <string>

#include "engine_api.h"

namespace sc::output {

// Points (or signal changes) between two flushes, so a run that dies leaves
// at most this much unwritten.
constexpr size_t kFlushPeriod = 256;

// Replace: written under a temporary name, renamed into place when closed.
// InPlace: written at its path from the start, for a file read as it grows
// (a sweep's table, a row per finished point).
enum class Placement { Replace, InPlace };

class SC_ENGINE_API OutputFile {
public:
    // Makes the file (the temporary one); throws std::runtime_error
    // ("cannot open PATH: why") when it cannot be made or PATH is a folder.
    explicit OutputFile(std::string path, Placement placement = Placement::Replace);
    // Keeps what was flushed, as close() does, but never throws.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& path() const { return path_; }
    bool is_open() const { return fd_ >= 0; }

    // Into the buffer: the file gets it at the next flush.
    void write(const void* data, size_t size);
    void write(const std::string& text) { write(text.data(), text.size()); }
    long tell() const { return long(whole_ + buffer_.size()); }
    // Overwrites bytes at an earlier offset (after a flush).
    void overwrite(long offset, const void* data, size_t size);
    // The buffer to the file. Call it where the data is whole (a row, a
    // point): a write that fails cuts the file back to the last flush, so
    // it stays readable up to there, and throws; later writes are dropped.
    void flush();
    // Flushes, closes and renames the file into place; throws on failure
    // (the file still goes into place, whole up to its last flush).
    void close();
    // Removes the temporary file: the earlier file at path() stays as it was
    // (in place, the file is closed as it is).
    void abandon() noexcept;

private:
    [[noreturn]] void fail(const char* what, int error);
    void commit();  // closes and renames; throws

    std::string path_;    // where the file goes
    std::string temp_;    // where it is written
    std::string target_;  // the file a link at path_ leads to, if one does
    int fd_ = -1;
    std::string buffer_;
    uint64_t whole_ = 0;  // bytes in the file after the last flush
    std::string error_;   // the first failure; the file is kept up to whole_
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
