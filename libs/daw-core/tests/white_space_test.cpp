/*
 * Checks that trimming removes Unicode white space from both ends and keeps malformed bytes as
 * content.
 */
#include "daw/core/white_space.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace {

using namespace std::string_view_literals;

TEST(WhiteSpace, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
    struct Case {
        const char* what;
        std::string_view text;
        std::string_view trimmed;
    };
    // Trimming at the end has to recognise whole characters: E3 80 80 is an ideographic space and
    // goes, but the cut E3 80 stays and also protects the space before it. C0 A0 would decode to a
    // space only in an overlong form, so it stays too.
    const Case cases[] = {
        {"empty", ""sv, ""sv},
        {"only ASCII white space", " \t\r\n\v\f"sv, ""sv},
        {"inner white space stays", "  a b\n"sv, "a b"sv},
        {"no-break space and ideographic space", "\xC2\xA0word\xE3\x80\x80"sv, "word"sv},
        {"next line and line separator", "\xC2\x85x\xE2\x80\xA8"sv, "x"sv},
        {"zero width space is content", "\xE2\x80\x8Bx"sv, "\xE2\x80\x8Bx"sv},
        {"a NUL is content", "\0 "sv, "\0"sv},
        {"invalid byte at the end is content", "x \xFF"sv, "x \xFF"sv},
        {"cut sequence at the end is content", "x \xE3\x80"sv, "x \xE3\x80"sv},
        {"lone continuation after white space", " \x80 "sv, "\x80"sv},
        {"overlong space is content", "\xC0\xA0"sv, "\xC0\xA0"sv},
        {"four-byte character before white space", "\xF0\x9F\x8E\xB5 "sv, "\xF0\x9F\x8E\xB5"sv},
    };
    for (const Case& c : cases) EXPECT_EQ(daw::core::trim_white_space(c.text), c.trimmed) << c.what;
}

} // namespace
