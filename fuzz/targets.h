// The fuzz targets as plain functions. Each *_fuzzer.cpp defines one and, in
// the clang fuzzing build, the libFuzzer entry that calls it; the regression
// test (tests/fuzz) links the same functions and replays the checked-in inputs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ams_fuzz {

int netlist_input(const uint8_t* data, size_t size);
int elaborate_input(const uint8_t* data, size_t size);
int text_input(const uint8_t* data, size_t size);

}  // namespace ams_fuzz
