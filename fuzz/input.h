// Takes the fuzzer's bytes apart into choices, numbers and strings. Past the
// end every read gives zeros, so any input, even an empty one, is a whole case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace ams_fuzz {

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return position_ >= size_; }

    uint8_t byte() { return position_ < size_ ? data_[position_++] : 0; }

    // One of `count` choices (count > 0).
    unsigned pick(unsigned count) { return byte() % count; }

    bool flag() { return byte() & 1; }

    template <typename T>
    T raw() {
        unsigned char bytes[sizeof(T)] = {};
        for (auto& b : bytes) b = byte();
        T value;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    }

    // Up to `longest` bytes: a length byte, then the characters.
    std::string text(size_t longest) {
        size_t length = byte();
        if (length > longest) length = longest;
        std::string s;
        for (size_t i = 0; i < length && !empty(); ++i) s.push_back(char(byte()));
        return s;
    }

    // Whatever is left.
    std::string rest() {
        std::string s;
        if (position_ < size_)
            s.assign(reinterpret_cast<const char*>(data_ + position_), size_ - position_);
        position_ = size_;
        return s;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

}  // namespace ams_fuzz
