// The one CSV dialect of every table amsim and the sweep tools write: a
// field that holds a separator, a quote or a line break is quoted, and a
// number is the shortest text that reads back to the same double, so a
// script loses nothing against the binary files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine_api.h"
#include "output/output_file.h"

namespace sc::output {

// `text` as one CSV field: quoted, with quotes doubled, when it needs to be.
SC_ENGINE_API std::string csv_field(std::string_view text);

// A CSV file written row by row; fields are separated as they come.
// Failures throw std::runtime_error naming the file. It goes into place when
// closed (or destroyed); abandon() leaves the earlier file there.
class SC_ENGINE_API CsvFile {
public:
    explicit CsvFile(const std::string& path, Placement placement = Placement::Replace)
        : file_(path, placement) {}

    void field(std::string_view text);
    void field(double number);
    void end_row();  // the row goes to the file's buffer
    void flush() { file_.flush(); }
    void close() { file_.close(); }
    void abandon() noexcept { file_.abandon(); }
    const std::string& path() const { return file_.path(); }

private:
    // Room for `size` more bytes of the row, at its end.
    char* room(size_t size);

    OutputFile file_;
    std::vector<char> row_;  // the row so far (used_ bytes), reused for every row
    size_t used_ = 0;
    bool started_ = false;
};

}  // namespace sc::output
