// The runtime's text services on arrays built from the input: fixed and
// growable, one or two dimensions, ascending and descending ranges (also at
// the ends of int64), elements of one to three words. Every array is backed
// by exactly the storage its descriptor announces, so a write or read past
// it is a sanitizer report. Besides not crashing, the services must keep
// their word: an append adds exactly its field, a read removes exactly a
// front part of the line or changes nothing.
//
// Input: three arrays (growable flag, element size, dimensions, ranges,
// capacity and used length, contents), then operations until the input ends,
// each an operation byte, two array choices and its own arguments.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "input.h"
#include "targets.h"
#include "text.h"

namespace ams_fuzz {
namespace {

using namespace ams;

// Builds three arrays from the input, runs up to 24 operations of the text runtime on pairs of
// them, and aborts as soon as a result breaks a rule. array_for assembles each array from
// range_for and fill, and the same arrays live through the whole run, so a later step sees what
// earlier ones did. Around a read, text_of and Snapshot record the state that read_check compares
// with; check_holder looks at all three arrays after each step. Meaning depends on the order in
// which bytes are taken, so adding or moving a read from Input changes what a stored input
// exercises.
constexpr int64_t longest_dimension = 40;

// A broken rule has to end the process, since libFuzzer records an input as failing when it
// crashes, not by what the target returns.
[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "text fuzzer: %s\n", what);
    std::abort();
}

// The object points at the descriptor and holder beside it, and the descriptor at the ranges and
// type. An Array must therefore stay where it was built: a copy would point into the old one and
// release the same storage twice.
struct Array {
    index_range ranges[2]{};
    element_type type{};
    array_descriptor descriptor{};
    growth_holder holder{};
    array_object object{};
    // Asks the object for its storage at the end, because growing may have replaced the block
    // allocated at the start.
    ~Array() { element_storage_release(array_data(object)); }
};

// The length of a range without overflow, or -1 when it is too long to back.
int64_t backed_length(const index_range& r) {
    // Ascending from the lowest to the highest int64 has 2^64 elements, which no int64 holds, so
    // the sum is done in 128 bits.
    const __int128 length =
        r.ascending ? __int128(r.right) - r.left + 1 : __int128(r.left) - r.right + 1;
    // A range running against its direction is empty, not negative: ascending 5 to 1 gives -3,
    // reported as 0.
    if (length <= 0) return 0;
    return length > longest_dimension ? -1 : int64_t(length);
}

int64_t some_bound(Input& in) {
    static const int64_t bounds[] = {std::numeric_limits<int64_t>::min(),
                                     std::numeric_limits<int64_t>::max(),
                                     std::numeric_limits<int64_t>::min() + 1,
                                     std::numeric_limits<int64_t>::max() - 1,
                                     -1,
                                     0,
                                     1};
    // Seven choices are fixed bounds; the eighth takes eight more bytes as an arbitrary bound.
    const unsigned k = in.pick(8);
    return k < 7 ? bounds[k] : in.raw<int64_t>();
}

index_range range_for(Input& in) {
    index_range r{};
    r.ascending = in.flag() ? 1 : 0;
    if (in.pick(4) == 0) {
        r.left = some_bound(in);
        r.right = some_bound(in);
        // A pair of extreme bounds is kept only if it can be backed: ascending max-1 to max has 2
        // elements and stays, min to max is dropped and a small range is drawn below. With the
        // input used up, both bounds are min and descending, which gives one element.
        if (backed_length(r) >= 0) return r;
    }
    const int64_t left = int8_t(in.byte());
    const int64_t length = in.pick(unsigned(longest_dimension) + 1);
    r.left = left;
    // The right bound follows from the length: descending from 5 with length 3 ends at 3. Length 0
    // puts it one step on the wrong side, such as ascending 5 to 4, which is an empty range.
    r.right = r.ascending ? left + length - 1 : left - length + 1;
    return r;
}

void fill(Input& in, int64_t* data, size_t words, int64_t per_element) {
    for (size_t w = 0; w < words; ++w) {
        // The first word of an element holds a character; text is mostly printable.
        if (w % size_t(per_element) == 0) {
            const uint8_t b = in.byte();
            // Bytes below 0x80 fold into 0x20 to 0x7e, so 0x0a becomes 0x2a and 0 becomes a space.
            // Higher bytes stay as they are, so a character word is never zero.
            data[w] = b < 0x80 ? (b % 0x5f) + 0x20 : b;
        } else {
            data[w] = in.flag() ? in.byte() : 0;
        }
    }
}

std::unique_ptr<Array> array_for(Input& in) {
    auto a = std::make_unique<Array>();
    const bool growable = in.flag();
    static const int64_t element_sizes[] = {8, 8, 16, 24};
    // Choice 4 means no element type at all; the modulo then gives it 8 bytes, so its storage has
    // one word per element.
    const unsigned size_choice = in.pick(5);
    a->type = {0, element_sizes[size_choice % 4]};
    const int64_t per_element = a->type.size / 8;
    a->descriptor.element = size_choice == 4 ? nullptr : &a->type;
    a->descriptor.dimension_count = !growable && in.pick(4) == 0 ? 2 : 1;
    a->descriptor.ranges = a->ranges;
    int64_t length = 1;
    for (int64_t d = 0; d < a->descriptor.dimension_count; ++d) {
        a->ranges[d] = range_for(in);
        // range_for returns ranges of 0 to 40 elements, so the -1 of backed_length cannot get into
        // the product. Two dimensions give at most 40 * 40 = 1600 elements.
        length *= backed_length(a->ranges[d]);
    }
    a->descriptor.total_size = length * a->type.size;
    if (!growable) {
        const size_t words = size_t(length * per_element);
        a->object = {&a->descriptor, nullptr, element_storage_allocate(words)};
        fill(in, a->object.data, words, per_element);
        return a;
    }
    const uint32_t capacity = in.pick(65);
    a->holder.descriptor = &a->descriptor;
    a->holder.capacity = capacity;
    // The used length may equal the capacity, hence the + 1: with capacity 10, a byte of 25 gives
    // 25 % 11 = 3. Capacity 0 takes no byte and leaves the data null.
    a->holder.used = capacity ? int64_t(in.pick(capacity + 1)) : 0;
    if (capacity) {
        const size_t words = size_t(capacity) * size_t(per_element);
        a->holder.data = element_storage_allocate(words);
        // The whole capacity is filled, not just the used part, because Snapshot copies all of it.
        fill(in, a->holder.data, words, per_element);
    }
    a->object = {&a->descriptor, &a->holder, a->holder.data};
    return a;
}

int64_t width_for(Input& in, bool growable) {
    static const int64_t extremes[] = {std::numeric_limits<int64_t>::max(),
                                       std::numeric_limits<int64_t>::min(), int64_t(1) << 40, -1};
    // A growable line really grows to a huge width: only a fixed one may be given one.
    if (!growable && in.pick(4) == 0) return extremes[in.pick(4)];
    // Gives -4 to 59, so negative widths and widths shorter than the field come up often.
    return int64_t(in.pick(64)) - 4;
}

double value_for(Input& in) {
    static const double values[] = {0.0,
                                    1e-8,
                                    2.5,
                                    -7.0,
                                    1e300,
                                    -1e-300,
                                    5e-324,
                                    std::numeric_limits<double>::infinity(),
                                    std::numeric_limits<double>::quiet_NaN(),
                                    1e-15,
                                    60.0,
                                    3600.0};
    // The raw branch takes eight bytes as they come, so other NaN patterns and denormals are
    // reached too.
    return in.flag() ? values[in.pick(12)] : in.raw<double>();
}

double unit_for(Input& in) {
    static const double units[] = {0.0, 1e-15, 1e-12,  1e-9, 1e-6, 1e-3,
                                   1.0, 60.0,  3600.0, 2.0,  -1e-9};
    return in.flag() ? units[in.pick(11)] : in.raw<double>();
}

std::string text_of(const array_object& line) { return string_image(line, 0); }

// Everything a call could change, to check that a refusal changed nothing.
struct Snapshot {
    std::vector<int64_t> words;
    int64_t used = 0;
    explicit Snapshot(const array_object& a) {
        const int64_t* data = array_data(a);
        const array_descriptor* d = array_descriptor_of(a);
        const int64_t per = d ? element_words(*d) : 1;
        // A growable array is compared over its full capacity, so a stray write beyond the used
        // length also counts as a change. Storage of another size differs as well, since the
        // vectors' lengths are compared.
        const int64_t count = a.growth ? int64_t(a.growth->capacity) : array_length(a);
        if (data) words.assign(data, data + count * per);
        if (a.growth) used = a.growth->used;
    }
    bool operator==(const Snapshot& o) const { return words == o.words && used == o.used; }
};

void check_holder(const array_object& a) {
    if (!a.growth) return;
    if (a.growth->used > int64_t(a.growth->capacity)) fault("used length beyond the capacity");
    // With capacity 0 there is no storage to follow, so the pointers are compared only above that.
    if (a.growth->capacity && a.data != a.growth->data)
        fault("array object not following its storage");
}

void read_check(int32_t read, const std::string& before, const array_object& line,
                const Snapshot& line_before, const Snapshot* destination_before,
                const array_object* destination) {
    if (!read) {
        if (!(Snapshot(line) == line_before)) fault("a read that found nothing changed the line");
        if (destination && !(Snapshot(*destination) == *destination_before)) {
            fault("a read that found nothing changed the destination");
        }
        return;
    }
    const std::string after = text_of(line);
    // Besides demanding progress, this keeps the subtraction below from wrapping when the line has
    // grown.
    if (after.size() >= before.size()) fault("a read consumed nothing");
    // The remainder must be a suffix: from "12 ab", a read leaving " ab" is compared from position
    // 2.
    if (before.compare(before.size() - after.size(), after.size(), after) != 0) {
        fault("a read left something other than the rest of the line");
    }
}

}  // namespace

int text_input(const uint8_t* data, size_t size) {
    Input in(data, size);
    std::unique_ptr<Array> arrays[3];
    for (auto& a : arrays) a = array_for(in);
    try {
        for (int step = 0; step < 24 && !in.empty(); ++step) {
            // Appending a line to itself doubles it: stop before that gets slow.
            bool long_line = false;
            for (auto& x : arrays) long_line = long_line || array_length(x->object) > 4096;
            // A line of 64 elements doubled in all 24 steps would reach 64 * 2^24, over a billion
            // elements, so the length is tested before each step.
            if (long_line) break;
            const unsigned op = in.pick(9);
            array_object& a = arrays[in.pick(3)]->object;
            array_object& b = arrays[in.pick(3)]->object;
            const bool aliased = &a == &b;
            const int32_t right = in.flag();
            switch (op) {
            case 0: {
                static const int32_t maxima[] = {0, -1, 1,
                                                 3, 10, std::numeric_limits<int32_t>::max()};
                const int32_t maximum = maxima[in.pick(6)];
                const size_t length = std::strlen(string_image(a, maximum));
                if (int64_t(length) > array_length(a)) fault("image longer than the array");
                if (maximum > 0 && length > size_t(maximum)) fault("image longer than its maximum");
                break;
            }
            case 1: {
                const std::string before = text_of(a);
                const Snapshot line(a), bits(b);
                const int32_t read = read_bit_string(a, b);
                // When line and destination are the same array, storing the bits may alter the
                // line itself, so the rules for a read do not apply.
                if (!aliased) read_check(read, before, a, line, &bits, &b);
                break;
            }
            case 2: {
                const std::string before = text_of(a);
                const Snapshot line(a);
                // A marker value that shows whether a failed read wrote to its output.
                double value = 12345.0;
                const int32_t read = read_time(a, &value);
                if (!read && value != 12345.0) fault("a failed time read stored a value");
                read_check(read, before, a, line, nullptr, nullptr);
                break;
            }
            case 3:
                if (copy_array(a, b) != 1) fault("copy did not return 1");
                break;
            case 4: {
                const bool null_text = in.pick(8) == 0;
                const std::string text = in.text(80);
                // The callee sees a C string, so the expected text is cut at the first zero byte
                // too: "ab\0c" counts as "ab".
                const std::string s = null_text ? std::string() : text.substr(0, text.find('\0'));
                const int64_t width = width_for(in, a.growth != nullptr);
                const std::string before = text_of(a);
                append_text(a, null_text ? nullptr : s.c_str(), right, width);
                if (a.growth) {
                    // Three characters in width 8 need 5 blanks; a width of -4 needs none.
                    // Comparing as signed numbers first keeps a negative width from becoming a
                    // huge pad.
                    const size_t pad = int64_t(s.size()) < width ? size_t(width) - s.size() : 0;
                    const std::string field =
                        right ? std::string(pad, ' ') + s : s + std::string(pad, ' ');
                    if (text_of(a) != before + field)
                        fault("an append did not add exactly its field");
                }
                break;
            }
            case 5: append_bit_string(a, b, right, width_for(in, a.growth != nullptr)); break;
            case 6: append_string(a, b, right, width_for(in, a.growth != nullptr)); break;
            case 7: {
                const double value = value_for(in);
                const int64_t width = width_for(in, a.growth != nullptr);
                append_time(a, value, right, width, unit_for(in));
                break;
            }
            default: (void)relative_compare(value_for(in), value_for(in)); break;
            }
            // All three are checked, not just the two chosen, so damage to a bystander shows at
            // the step that caused it.
            for (auto& x : arrays) check_holder(x->object);
        }
    } catch (const std::bad_alloc&) {
        fault("out of memory on arrays of a few dozen elements");
    }
    return 0;
}

}  // namespace ams_fuzz

#ifndef AMS_FUZZ_REPLAY
// Left out when AMS_FUZZ_REPLAY is defined, since a program linking several fuzzers would
// otherwise define this name more than once.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return ams_fuzz::text_input(data, size);
}
#endif
