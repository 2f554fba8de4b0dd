/*
 * Checks the conversion of a plug-in's UTF-16 text to UTF-8 with one table of inputs, unit limits
 * and exact expected bytes.
 */
#include "utf8_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using daw::plugin_vst3::utf16_to_utf8_lossy;

TEST(Utf16Text, PlugInStringsBecomeUtf8UpToTheirZeroAndTheirLimit) {
    struct Case {
        const char* what;
        std::u16string units;
        std::size_t limit;
        std::string text;
    };
    // The explicit length 7 keeps the zero inside the first string. In the cut pair, limit 2
    // admits `a` and 0xD83C only, so the high half stands alone and becomes EF BF BD.
    const Case cases[] = {
        {"ASCII up to the zero", std::u16string(u"Gain\0dB", 7), 128, "Gain"},
        {"two- and three-byte forms", u"\u00e9\u20ac", 128, "\xC3\xA9\xE2\x82\xAC"},
        {"a surrogate pair", u"\U0001F3B9", 128, "\xF0\x9F\x8E\xB9"},
        {"a lone high surrogate", std::u16string{char16_t(0xD83C), u'x'}, 128, "\xEF\xBF\xBDx"},
        {"a lone low surrogate", std::u16string{char16_t(0xDF39)}, 128, "\xEF\xBF\xBD"},
        {"a pair cut by the limit", std::u16string{u'a', char16_t(0xD83C), char16_t(0xDFB9)}, 2, "a\xEF\xBF\xBD"},
        {"no zero within the limit", u"abcdef", 3, "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(utf16_to_utf8_lossy(c.units.c_str(), c.limit), c.text);
    }
}

} // namespace
