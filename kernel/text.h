// Text helpers every part of the engine and its tools shares: the netlist
// readers, elaboration, the probes and the sweep tools.
#pragma once

#include <string>
#include <string_view>

#include "engine_api.h"

namespace sc::text {

// ASCII lower case: netlist words are case-insensitive, their bytes otherwise kept.
inline char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
SC_ENGINE_API std::string lower(std::string_view s);

// Equal but for ASCII letter case.
SC_ENGINE_API bool same_word(std::string_view a, std::string_view b);

// A name: a letter or '_' first, then letters, digits and '_'.
inline bool starts_name(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
inline bool in_name(char c) { return starts_name(c) || (c >= '0' && c <= '9'); }
SC_ENGINE_API bool is_identifier(std::string_view s);

// At most 64 characters of `s`, "..." marking a cut: a runaway token (a
// binary blob, a missing newline) must not make a message unreadable.
SC_ENGINE_API std::string clip(std::string_view s);
inline std::string in_quotes(std::string_view s) { return "'" + clip(s) + "'"; }

// Reads a whole regular file (at most 1 GiB). False with the reason
// ("No such file or directory", "is a directory") when it cannot. Never
// blocks on a FIFO given by mistake.
SC_ENGINE_API bool read_file(const std::string& path, std::string& text, std::string& reason);

}  // namespace sc::text
