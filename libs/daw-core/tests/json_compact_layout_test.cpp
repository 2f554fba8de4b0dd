/*
 * Checks that stripping the layout from JSON text gives exactly what the compact writer produces,
 * whether the text was pretty or already compact.
 */
#include "daw/core/json_compact_layout.hpp"
#include "daw/core/json_write.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

namespace json = daw::core::json;

// out is taken by value, so a case can start with text already in it and see that the result is
// appended.
std::string compact_layout_of(std::string_view written, std::string out = {}) {
    json::append_compact_layout(out, written);
    return out;
}

// Strings keep their spaces and escapes, quotes and backslashes included,
// wherever they stand: as keys, as values, at the end of the text.
TEST(JsonCompactLayout, IsTheCompactWritersOutputForTextInEitherLayout) {
    const std::map<std::string, std::vector<std::string>> value = {
        {" key with spaces ", {"a b", "  ", ""}},
        {"quotes", {"\"", "x\"y\" z", "\\", "ends in \\", "\\\"", "{[ , : ]}"}},
        {"escaped", {"line\nbreak\ttab\r", std::string("\x00 \x1f", 3), "\xC3\xA9 \xF0\x9F\x8E\xB5"}},
        {"empty", {}},
    };
    const std::string compact = json::to_compact_json(value);
    EXPECT_EQ(compact_layout_of(json::to_pretty_json(value)), compact);
    EXPECT_EQ(compact_layout_of(compact), compact);
    // The string ends in an escaped backslash, so the quote after it closes the string; a scan
    // that looked back one character would take that quote as escaped.
    EXPECT_EQ(compact_layout_of(json::to_pretty_json(std::vector<std::string>{"last \\"})), R"(["last \\"])");
    EXPECT_EQ(compact_layout_of(json::to_pretty_json(value), R"({"kept":)"), R"({"kept":)" + compact)
        << "appended after what the text held";
    EXPECT_EQ(compact_layout_of(""), "");
}

} // namespace
