/*
 * Checks the strict UTF-8 test and the lossy repair with hand-made byte sequences. The first only
 * says whether the bytes are well formed; the second puts U+FFFD, the bytes EF BF BD, in place of
 * what is not.
 */
#include "daw/core/utf8_text.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace {

struct Utf8Case {
    const char* what;
    // A view with a length, made by the sv suffix, keeps a NUL inside the text; a plain C string
    // would end there.
    std::string_view bytes;
    bool valid;
};

TEST(Utf8Text, WellFormedBytesOnly) {
    using namespace std::string_view_literals;
    // F4 8F BF BF is U+10FFFF, the last code point, and F4 90 80 80 is the one after it, so the
    // two mark the upper limit.
    const Utf8Case cases[] = {
        {"empty", ""sv, true},
        {"ASCII with a NUL", "a\0b"sv, true},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5"sv, true},
        {"largest code point", "\xF4\x8F\xBF\xBF"sv, true},
        {"lone continuation", "\x80"sv, false},
        {"overlong two-byte slash", "\xC0\xAF"sv, false},
        {"overlong three-byte", "\xE0\x80\xAF"sv, false},
        {"overlong four-byte", "\xF0\x80\x80\xAF"sv, false},
        {"surrogate", "\xED\xA0\x80"sv, false},
        {"above U+10FFFF", "\xF4\x90\x80\x80"sv, false},
        {"cut short at the end", "ok\xE2\x82"sv, false},
        {"lead byte followed by ASCII", "\xC3("sv, false},
        {"invalid lead byte", "\xFF"sv, false},
    };
    for (const Utf8Case& c : cases) EXPECT_EQ(daw::core::is_valid_utf8(c.bytes), c.valid) << c.what;
}

TEST(Utf8Text, LossyRepairReplacesEachMaximalInvalidSequenceOnce) {
    using namespace std::string_view_literals;
    struct Case {
        const char* what;
        std::string_view bytes;
        std::string_view text;
    };
    // E2 82 is a good start of a longer sequence and is replaced once. ED cannot be followed by
    // A0, so ED, A0 and 80 are replaced one by one. The split literals keep the letters after \xFF
    // from being read as more hex digits.
    const Case cases[] = {
        {"valid text unchanged", "caf\xC3\xA9 \xF0\x9F\x8E\xB5"sv, "caf\xC3\xA9 \xF0\x9F\x8E\xB5"sv},
        {"NUL kept", "a\0b"sv, "a\0b"sv},
        {"invalid byte between letters", "s\xFF" "can"sv, "s\xEF\xBF\xBD" "can"sv},
        {"cut-short sequence is one unit", "ok\xE2\x82"sv, "ok\xEF\xBF\xBD"sv},
        {"cut-short sequence before ASCII", "\xE2\x82x"sv, "\xEF\xBF\xBDx"sv},
        {"surrogate: each byte", "\xED\xA0\x80"sv, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"sv},
        {"overlong: each byte", "\xC0\xAF"sv, "\xEF\xBF\xBD\xEF\xBF\xBD"sv},
        {"Latin-1 byte in a name", "t\xE9st.wav"sv, "t\xEF\xBF\xBDst.wav"sv},
        {"two lone continuations", "\x80\x80"sv, "\xEF\xBF\xBD\xEF\xBF\xBD"sv},
    };
    for (const Case& c : cases) EXPECT_EQ(daw::core::lossy_utf8(c.bytes), c.text) << c.what;
}

} // namespace
