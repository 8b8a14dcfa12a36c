/*
 * Exercises routines that measure, read, append to, copy and compare arrays whose elements are
 * 64-bit words, with text lines held one character per word. The fixture builds a descriptor,
 * range, type and storage for a test and keeps them alive until the test ends. Read tests pass a
 * line in, check the value and then check what is left of the line, because reading consumes it.
 * Append and copy tests look at the destination afterwards, both its contents and, for growable
 * arrays, the used length, capacity and bounds. Fixed destinations are expected to cut off at
 * their end, growable ones to enlarge their storage.
 */
#include "text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace ams {
namespace {

// Builds arrays the way a caller hands them to the services and releases
// them afterwards. Fixed arrays get exactly their length in heap words, so a
// write past the end is caught by AddressSanitizer.
class TextServices : public ::testing::Test {
protected:
    // The members point at one another: the descriptor at range and type, the holder and object at
    // the descriptor, the object of a growable array also at the holder. An instance must
    // therefore stay at one address once it is filled in.
    struct built_array {
        index_range range{};
        element_type type{};
        array_descriptor descriptor{};
        growth_holder holder{};
        array_object object{};
    };

    // Asks for the storage through array_data at the end instead of remembering the first
    // allocation, since growth during a test may have replaced it.
    ~TextServices() override {
        for (auto& array : arrays_) element_storage_release(array_data(array->object));
    }

    // Sets up an ascending range 1 to length, so length 0 gives the empty range 1 to 0. Sizes are
    // in bytes: 3 elements of 16 bytes give a total of 48. The storage and the object are left for
    // the caller to fill in.
    built_array& new_array(int64_t length, int64_t element_size) {
        arrays_.push_back(std::make_unique<built_array>());
        built_array& array = *arrays_.back();
        array.range = {1, length, 1};
        array.type = {0, element_size};
        array.descriptor = {0, length * element_size, 1, &array.range, &array.type};
        return array;
    }

    // `length` elements (the text's length when negative); text may hold 0s.
    array_object& fixed_line(const std::string& text, int64_t length = -1) {
        if (length < 0) length = int64_t(text.size());
        built_array& array = new_array(length, 8);
        array.object = {&array.descriptor, nullptr, element_storage_allocate(size_t(length))};
        // Copies up to the shorter of text and length. Elements behind a shorter text are not
        // written here, and the append tests with spare room count on them reading as 0, which
        // marks where the text ends.
        for (size_t i = 0; i < text.size() && int64_t(i) < length; ++i) {
            // Without the cast, a character above 127 would be sign-extended to a negative word
            // where char is signed.
            array.object.data[i] = static_cast<unsigned char>(text[i]);
        }
        return array.object;
    }

    // Bounds and used length cover the text; the storage holds `capacity`
    // elements, or just the text when that is longer.
    array_object& growable_line(const std::string& text, uint32_t capacity) {
        // Keeps the copy loop below inside the storage when a caller asks for less room than the
        // text needs.
        if (capacity < text.size()) capacity = uint32_t(text.size());
        built_array& array = new_array(int64_t(text.size()), 8);
        // The data pointer stays null here and remains so for capacity 0, which gives a growable
        // line that has no storage yet.
        array.holder = {&array.descriptor, nullptr, int64_t(text.size()), capacity};
        if (capacity > 0) array.holder.data = element_storage_allocate(capacity);
        for (size_t i = 0; i < text.size(); ++i) {
            array.holder.data[i] = static_cast<unsigned char>(text[i]);
        }
        array.object = {&array.descriptor, &array.holder, array.holder.data};
        return array.object;
    }

    // Takes raw words, not elements: six words with an element size of 16 make three elements. The
    // word count should be a multiple of the words per element, as the division drops a remainder.
    array_object& fixed_words(const std::vector<int64_t>& words, int64_t element_size = 8) {
        const int64_t per_element = element_size / 8;
        built_array& array = new_array(int64_t(words.size()) / per_element, element_size);
        array.object = {&array.descriptor, nullptr, element_storage_allocate(words.size())};
        for (size_t i = 0; i < words.size(); ++i) array.object.data[i] = words[i];
        return array.object;
    }

    // An empty growable array with bounds `left` to/downto `right`.
    array_object& growable_words(int64_t left, int64_t right, uint8_t ascending, uint32_t capacity,
                                 int64_t element_size = 8) {
        built_array& array = new_array(0, element_size);
        array.range = {left, right, ascending};
        // new_array computed the size for length 0, so it has to be worked out again once the
        // bounds are replaced.
        array.descriptor.total_size = range_length(array.range) * element_size;
        // Capacity counts elements while the allocation counts words, so capacity 1 with 16-byte
        // elements needs two words.
        array.holder = {&array.descriptor, element_storage_allocate(capacity * (element_size / 8)),
                        0, capacity};
        array.object = {&array.descriptor, &array.holder, array.holder.data};
        return array.object;
    }

    static std::vector<int64_t> words_of(const array_object& array) {
        // Counts words, not elements, so wide elements come back flattened in storage order.
        const int64_t count = array_length(array) * element_words(*array_descriptor_of(array));
        return std::vector<int64_t>(array_data(array), array_data(array) + count);
    }

    // Maximum 0 asks for the whole text. Returning a std::string copies the characters, so the
    // result does not depend on later string_image calls.
    static std::string text_of(const array_object& line) { return string_image(line, 0); }

private:
    // Each entry has its own heap allocation, so growing the vector moves only the pointers. Tests
    // hold references to several arrays at once, and the links inside an entry would dangle if it
    // moved.
    std::vector<std::unique_ptr<built_array>> arrays_;
};

TEST_F(TextServices, ArrayLengthFollowsRangeDirection) {
    struct length_case {
        index_range range;
        int64_t expected;
    };
    // Ascending length is right - left + 1, descending is left - right + 1, with 0 as the floor.
    // So -3 to 3 gives 7, and 5 to 1 ascending would come to -3 but counts as 0.
    const length_case cases[] = {
        {{1, 5, 1}, 5}, {{5, 1, 0}, 5}, {{0, 0, 1}, 1},  {{1, 0, 1}, 0},
        {{5, 1, 1}, 0}, {{1, 5, 0}, 0}, {{-3, 3, 1}, 7},
    };
    for (const length_case& c : cases) {
        EXPECT_EQ(range_length(c.range), c.expected) << c.range.left << ", " << c.range.right;
    }
    // A descriptor without an element type counts as one word per element; 16 bytes make two.
    EXPECT_EQ(element_words(array_descriptor{0, 0, 1, nullptr, nullptr}), 1);
    const element_type wide{0, 16};
    EXPECT_EQ(element_words(array_descriptor{0, 0, 1, nullptr, &wide}), 2);
}

TEST_F(TextServices, StringImageRespectsMaximum) {
    struct image_case {
        int32_t maximum;
        const char* expected;
    };
    // A positive maximum limits the image, while 0 and negative values mean no limit. A maximum
    // beyond the text, such as 10 for six characters, adds nothing.
    const image_case cases[] = {
        {3, "abc"}, {10, "abcdef"}, {6, "abcdef"}, {1, "a"}, {0, "abcdef"}, {-1, "abcdef"},
    };
    const array_object& line = fixed_line("abcdef");
    for (const image_case& c : cases) {
        EXPECT_STREQ(string_image(line, c.maximum), c.expected) << "maximum " << c.maximum;
    }
}

TEST_F(TextServices, StringImageStopsAtFirstZeroCharacter) {
    // The explicit length 5 is needed because building the string from the literal alone would
    // already stop at the embedded 0.
    EXPECT_STREQ(string_image(fixed_line(std::string("ab\0cd", 5)), 0), "ab");
    EXPECT_STREQ(string_image(fixed_line(""), 0), "");
}

TEST_F(TextServices, StringImageBufferGrowsForLongerImages) {
    // The order short, long, short matters: the long text forces a larger image, and the last
    // check shows that none of its characters remain behind "cd".
    const std::string long_text(1000, 'x');
    EXPECT_STREQ(string_image(fixed_line("ab"), 0), "ab");
    EXPECT_EQ(text_of(fixed_line(long_text)), long_text);
    EXPECT_STREQ(string_image(fixed_line("cd"), 0), "cd");
}

TEST_F(TextServices, ReadTimeScalesByUnitAndConsumesIt) {
    struct time_case {
        const char* line;
        double seconds;
        const char* rest;
    };
    // The value is the number times the unit's factor in seconds, so 2.5 MIN is 2.5 * 60 = 150.
    // Letter case is ignored. A lone "s" is not a unit because seconds need all of "sec", so "1 s"
    // yields 0 and leaves the "s" in the line.
    const time_case cases[] = {
        {"  10 ns word", 1e-8, " word"},
        {"2.5 MIN", 150.0, ""},
        {"7 word", 0.0, "word"},  // no unit: factor 0, number and blank still consumed
        {"1 msx", 1e-3, "x"},     // only the unit's own letters are compared
        {"3\thr", 10800.0, ""},
        {"4 Sec", 4.0, ""},
        {"5 fs", 5e-15, ""},
        {"6 PS", 6e-12, ""},
        {"8 us more", 8e-6, " more"},
        {"1 s", 0.0, "s"},
        {"-2e3 ns", -2e-6, ""},
    };
    for (const time_case& c : cases) {
        array_object& line = fixed_line(c.line);
        // Starts at -1 so that a computed result of 0, as for a missing unit, differs from a value
        // that was not stored.
        double value = -1.0;
        EXPECT_EQ(read_time(line, &value), 1) << c.line;
        EXPECT_DOUBLE_EQ(value, c.seconds) << c.line;
        EXPECT_EQ(text_of(line), c.rest) << c.line;
    }
}

TEST_F(TextServices, ReadTimeWithoutNumberChangesNothing) {
    // Leading blanks must also survive a failed read: the line "  " comes back with both of them,
    // although a successful read would skip them.
    for (const char* text : {"ns 10", "", "  ", "x7 ns"}) {
        array_object& line = fixed_line(text);
        double value = 42.0;
        EXPECT_EQ(read_time(line, &value), 0) << text;
        EXPECT_EQ(value, 42.0) << text;
        EXPECT_EQ(text_of(line), text);
    }
}

TEST_F(TextServices, ReadBitStringWritesBitsAndLeavesRest) {
    array_object& line = fixed_line("\t101x");
    // The bounds 0 to -1 describe an empty ascending range, and room for one element means that
    // three bits already force growth.
    array_object& bits = growable_words(0, -1, 1, 1);
    EXPECT_EQ(read_bit_string(line, bits), 1);
    EXPECT_EQ(words_of(bits), (std::vector<int64_t>{1, 0, 1}));
    EXPECT_EQ(text_of(line), "x");

    array_object& again = fixed_line(" 011");
    // The filler 7 is neither bit value, so an element that was not written would show up.
    array_object& exact = fixed_words({7, 7, 7});
    EXPECT_EQ(read_bit_string(again, exact), 1);
    EXPECT_EQ(words_of(exact), (std::vector<int64_t>{0, 1, 1}));
    EXPECT_EQ(text_of(again), "");
}

TEST_F(TextServices, ReadBitStringWithNothingToReadChangesNothing) {
    for (const char* text : {"x101", " \t", "", " 2"}) {
        array_object& line = fixed_line(text);
        array_object& bits = fixed_words({7, 7});
        EXPECT_EQ(read_bit_string(line, bits), 0) << text;
        EXPECT_EQ(words_of(bits), (std::vector<int64_t>{7, 7})) << text;
        EXPECT_EQ(text_of(line), text);
    }
}

TEST_F(TextServices, ReadBitStringStopsAtEndOfFixedDestination) {
    // Two elements take "1" and "0". The leading blank and these two characters are consumed,
    // nothing more.
    array_object& line = fixed_line(" 10110 z");
    array_object& bits = fixed_words({7, 7});
    EXPECT_EQ(read_bit_string(line, bits), 1);
    EXPECT_EQ(words_of(bits), (std::vector<int64_t>{1, 0}));
    EXPECT_EQ(text_of(line), "110 z");  // what did not fit stays to be read

    // With no element to fill, the result is 0 even though the line begins with a valid bit, and
    // the line stays as it was.
    array_object& empty = fixed_words({});
    EXPECT_EQ(read_bit_string(line, empty), 0);
    EXPECT_EQ(text_of(line), "110 z");
}

TEST_F(TextServices, ReadBitStringGrowsGrowableDestination) {
    array_object& line = fixed_line("1100110011");
    array_object& bits = growable_words(0, -1, 1, 1);
    EXPECT_EQ(read_bit_string(line, bits), 1);
    EXPECT_EQ(words_of(bits), (std::vector<int64_t>{1, 1, 0, 0, 1, 1, 0, 0, 1, 1}));
    // Ten bits use exactly ten elements, with no terminating 0 as in text lines. Doubling from 1
    // runs 2, 4, 8, 16, and 16 is the first capacity that holds them.
    EXPECT_EQ(bits.growth->used, 10);
    EXPECT_EQ(bits.growth->capacity, 16u);
}

// A nonzero `right` puts the blanks before the text, 0 puts them behind it. `width` is a minimum,
// so longer text is not cut to it.
struct append_case {
    const char* existing;
    const char* text;
    int32_t right;
    int64_t width;
    const char* expected;
};

TEST_F(TextServices, AppendTextPadsToFieldWidth) {
    // Padding is width minus text length, without counting what the line already holds: "ab" in
    // width 3 after "x=" gets one blank. Null text acts as empty text, so width 3 gives three
    // blanks, and a negative width adds none.
    const append_case cases[] = {
        {"", "ab", 1, 5, "   ab"},  {"", "ab", 0, 5, "ab   "},   {"", "ab", 1, 1, "ab"},
        {"", "ab", 0, 1, "ab"},     {"x=", "ab", 1, 3, "x= ab"}, {"x=", "ab", 0, 3, "x=ab "},
        {"", nullptr, 0, 3, "   "}, {"", nullptr, 1, 0, ""},     {"", "ab", 1, -4, "ab"},
        {"", "ab", 0, 2, "ab"},
    };
    for (const append_case& c : cases) {
        // Capacity 1 makes the growable line enlarge its storage, while the fixed line of 16 has
        // room for each case, so both must show the same text.
        array_object& growable = growable_line(c.existing, 1);
        append_text(growable, c.text, c.right, c.width);
        EXPECT_EQ(text_of(growable), c.expected) << "growable, width " << c.width;

        array_object& roomy = fixed_line(c.existing, 16);
        append_text(roomy, c.text, c.right, c.width);
        EXPECT_EQ(text_of(roomy), c.expected) << "fixed, width " << c.width;
    }
}

TEST_F(TextServices, AppendToShortFixedLineStopsAtItsEnd) {
    // Blanks and text compete for the same room in the order they are written. For "ab"
    // right-aligned in width 8 behind "xy", six blanks are due, two fit, and the text no longer
    // appears.
    const append_case cases[] = {
        {"xy", "abcdef", 0, 0, "xyab"},
        {"xy", "ab", 1, 8, "xy  "},
        {"xy", "ab", 0, 10, "xyab"},
        {"xy", "a", 0, 3, "xya "},
        {"abcd", "e", 1, 3, "abcd"},
        {"", "ab", 1, INT64_MAX, "    "},  // the padding stops at the end too
    };
    for (const append_case& c : cases) {
        array_object& line = fixed_line(c.existing, 4);
        append_text(line, c.text, c.right, c.width);
        EXPECT_EQ(text_of(line), c.expected) << c.existing << " + " << c.text;
        // Cutting off must not change the bounds of a fixed line.
        EXPECT_EQ(array_length(line), 4);
    }
}

TEST_F(TextServices, GrowableLineGrowsByDoubling) {
    // The next append overwrites the previous terminating 0. After "c" four elements are used and
    // capacity 4 suffices; "d" needs a fifth and gives 8; "g" fills all eight; "h" needs a ninth
    // and gives 16.
    array_object& line = growable_line("ab", 2);
    std::vector<uint32_t> capacities;
    for (const char* letter : {"c", "d", "e", "f", "g", "h"}) {
        append_text(line, letter, 0, 0);
        capacities.push_back(line.growth->capacity);
        EXPECT_EQ(line.data, line.growth->data);  // the object follows the new storage
    }
    // Each append writes a letter and the terminating 0 behind it.
    EXPECT_EQ(capacities, (std::vector<uint32_t>{4, 8, 8, 8, 8, 16}));
    EXPECT_EQ(line.growth->used, 9);
    EXPECT_EQ(text_of(line), "abcdefgh");
}

TEST_F(TextServices, GrowableLineWithoutStorageTakesFirstText) {
    // Doubling alone cannot leave capacity 0, so the first write needs a starting size. Two
    // blanks, three letters and the terminating 0 use six elements, which fit in 8.
    array_object& line = growable_line("", 0);
    append_text(line, "abc", 1, 5);
    EXPECT_EQ(text_of(line), "  abc");
    EXPECT_EQ(line.growth->capacity, 8u);
    EXPECT_EQ(line.growth->used, 6);
}

TEST_F(TextServices, GrowthPastThirtyTwoBitCapacityThrowsBadAlloc) {
    // The capacity is 32 bits: doubling 2^31 has nowhere to go. The check comes
    // before any storage is touched, so the stand-in word is never read.
    int64_t stand_in = 0;
    // Assembled by hand because the fixture would really allocate 2^31 words for this capacity,
    // and its destructor would try to release a local variable.
    array_descriptor descriptor{0, 0, 0, nullptr, nullptr};
    growth_holder holder{&descriptor, &stand_in, 0, 0x80000000u};
    array_object array{&descriptor, &holder, &stand_in};
    // Valid indexes end at 2^31 - 1, so this is the first one that requires growth.
    EXPECT_THROW(element_slot(array, int64_t(0x80000000u)), std::bad_alloc);
    // A failed growth must leave the holder as it was, so that its data pointer and capacity still
    // belong together.
    EXPECT_EQ(holder.capacity, 0x80000000u);
    EXPECT_EQ(holder.data, &stand_in);
    EXPECT_EQ(holder.used, 0);
}

TEST_F(TextServices, GrowableArrayIsReadThroughItsHolder) {
    array_object& line = growable_line("hold", 4);
    // Clearing the object's own pointers shows that a growable array is found through its holder;
    // a routine that used them directly would dereference null.
    line.descriptor = nullptr;
    line.data = nullptr;
    EXPECT_EQ(text_of(line), "hold");
    append_text(line, "er", 0, 0);
    EXPECT_EQ(text_of(line), "holder");
    // Appending "er" outgrows capacity 4, and the object's data pointer is set again to the new
    // storage.
    EXPECT_EQ(line.data, line.growth->data);
}

TEST_F(TextServices, AppendBitStringWritesOneCharacterPerElement) {
    // The 7 checks that an element is printed as a bit and not as its number: it appears as "1".
    // Four characters in width 6 leave two blanks in front.
    const array_object& bits = fixed_words({1, 0, 7, 0});
    array_object& line = growable_line(">", 2);
    append_bit_string(line, bits, 1, 6);
    EXPECT_EQ(text_of(line), ">  1010");
    // Room for three characters cuts the fourth bit off, as with ordinary text.
    array_object& short_line = fixed_line("", 3);
    append_bit_string(short_line, bits, 0, 0);
    EXPECT_EQ(text_of(short_line), "101");
}

TEST_F(TextServices, AppendStringAppendsFullImage) {
    array_object& line = growable_line("x", 1);
    append_string(line, fixed_line("hi"), 1, 4);
    EXPECT_EQ(text_of(line), "x  hi");
    // The appended text is the source's image, so it ends at the embedded 0 and only "h" arrives.
    append_string(line, fixed_line(std::string("h\0i", 3)), 0, 0);
    EXPECT_EQ(text_of(line), "x  hih");
}

TEST_F(TextServices, AppendTimeNamesUnitByRelativeCompare) {
    struct time_case {
        double value;
        double unit;
        int32_t right;
        int64_t width;
        const char* expected;
    };
    // The number is value / unit with six significant digits, followed by a blank and the unit
    // name. Unit 0 selects ns. A unit of 2.0 matches no name, so 1e-8 / 2 prints as "5E-09 " with
    // the blank but no name. A relative deviation of 1e-7 still counts as ns, 1e-5 does not. Width
    // covers number and name together: "10 ns" in width 8 gets three blanks.
    const time_case cases[] = {
        {1e-8, 1e-9, 0, 0, "10 ns"},
        {1e-8, 0.0, 0, 0, "10 ns"},
        {1e-8, 2.0, 0, 0, "5E-09 "},
        {1e-8, 1e-9 * (1 + 1e-7), 0, 0, "10 ns"},
        {1e-8, 1e-9 * (1 + 1e-5), 0, 0, "9.9999 "},
        {90.0, 60.0, 0, 0, "1.5 min"},
        {7200.0, 3600.0, 0, 0, "2 hr"},
        {1.0, 1.0, 0, 0, "1 sec"},
        {2.5e-3, 1e-3, 0, 0, "2.5 ms"},
        {3e-15, 1e-15, 0, 0, "3 fs"},
        {4e-12, 1e-12, 0, 0, "4 ps"},
        {5e-6, 1e-6, 0, 0, "5 us"},
        {1234567.0, 1.0, 0, 0, "1.23457E+06 sec"},
        {1e-8, 1e-9, 1, 8, "   10 ns"},
        {1e-8, 1e-9, 0, 8, "10 ns   "},
    };
    for (const time_case& c : cases) {
        array_object& line = growable_line("", 1);
        append_time(line, c.value, c.right, c.width, c.unit);
        EXPECT_EQ(text_of(line), c.expected) << c.value << " / " << c.unit;
    }
}

TEST_F(TextServices, CopyArrayIntoFixedDestinationStopsAtItsEnd) {
    const array_object& source = fixed_words({1, 2, 3, 4, 5});
    array_object& same = fixed_words({0, 0, 0, 0, 0});
    EXPECT_EQ(copy_array(source, same), 1);
    EXPECT_EQ(words_of(same), (std::vector<int64_t>{1, 2, 3, 4, 5}));
    array_object& shorter = fixed_words({0, 0, 0});
    // The result is 1 even when the destination holds only the first three of five elements, so it
    // does not tell whether everything was copied.
    EXPECT_EQ(copy_array(source, shorter), 1);
    EXPECT_EQ(words_of(shorter), (std::vector<int64_t>{1, 2, 3}));
}

TEST_F(TextServices, CopyArrayMovesGrowableBound) {
    struct bound_case {
        int64_t left, right;
        uint8_t ascending;
        int64_t expected_left, expected_right;
    };
    // The lower bound stays and the upper one becomes lower + used - 1. Ascending from 1 gives 1 +
    // 5 - 1 = 5 on the right; descending to 1 gives the same 5 on the left.
    const bound_case cases[] = {
        {1, 0, 1, 1, 5},  // right bound follows the used length
        {0, 1, 0, 5, 1},  // downto: the left bound moves
    };
    const array_object& source = fixed_words({1, 2, 3, 4, 5});
    for (const bound_case& c : cases) {
        array_object& destination = growable_words(c.left, c.right, c.ascending, 1);
        EXPECT_EQ(copy_array(source, destination), 1);
        const array_descriptor& descriptor = *array_descriptor_of(destination);
        EXPECT_EQ(descriptor.ranges[0].left, c.expected_left);
        EXPECT_EQ(descriptor.ranges[0].right, c.expected_right);
        // The descriptor's byte size must follow the bounds: five elements of 8 bytes.
        EXPECT_EQ(descriptor.total_size, 40);
        EXPECT_EQ(destination.growth->used, 5);
        EXPECT_EQ(destination.growth->capacity, 8u);
        EXPECT_EQ(words_of(destination), (std::vector<int64_t>{1, 2, 3, 4, 5}));
    }
}

TEST_F(TextServices, CopyArrayGrowsStorageForWideElements) {
    // Two words an element: growth must allocate capacity times two words.
    const array_object& source = fixed_words({1, 10, 2, 20, 3, 30}, 16);
    array_object& destination = growable_words(0, -1, 1, 1, 16);
    EXPECT_EQ(copy_array(source, destination), 1);
    // Capacity counts elements: three elements take it from 1 through 2 to 4, which means eight
    // words. Allocating only four words would put the third element, words 4 and 5, past the end.
    EXPECT_EQ(destination.growth->capacity, 4u);
    EXPECT_EQ(array_descriptor_of(destination)->total_size, 48);
    EXPECT_EQ(words_of(destination), (std::vector<int64_t>{1, 10, 2, 20, 3, 30}));
}

TEST_F(TextServices, RelativeCompare) {
    struct compare_case {
        double a, b;
        int32_t expected;
    };
    // The tolerance scales with the operands. 60.00001 and 60 differ by 1e-5 but only by about
    // 1.7e-7 of their size, so they match, while 1.00001 and 1 do not. Zero matches only zero
    // here: a fixed tolerance would also accept 0 against 1e-9 and could not tell small time units
    // apart.
    const compare_case cases[] = {
        {0.0, 0.0, 1},
        {1e-300, 0.0, 0},
        {1.0, 1.0, 1},
        {1.0 + 1e-7, 1.0, 1},
        {1.0 - 1e-7, 1.0, 1},
        {1.0 + 1e-5, 1.0, 0},
        {60.00001, 60.0, 1},
        {0.0, 1e-9, 0},
        {1e-15 * 1.0000001, 1e-15, 1},
        {3600.0 * 1.01, 3600.0, 0},
    };
    for (const compare_case& c : cases) {
        EXPECT_EQ(relative_compare(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    }
}

}  // namespace
}  // namespace ams
