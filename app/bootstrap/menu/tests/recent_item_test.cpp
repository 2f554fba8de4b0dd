// Reading the recent projects the user interface sends: both item forms,
// and the reader's text for everything else.

#include "korvanel/menu/menu_state.hpp"

#include "daw/core/json_parse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvanel::menu {
namespace {

// Parsing and reading each hand their message on as the error, so the cases below compare plain
// text whichever of the two stages refused the input.
std::expected<std::vector<RecentItem>, std::string> read_items(const std::string& text) {
    auto value = json::parse(text, {.duplicate_keys = json::DuplicateKeys::refuse});
    if (!value) return std::unexpected(value.error().message);
    auto items = json::read<std::vector<RecentItem>>(*value, json::ReadContext{json::ReadMode::argument});
    if (!items) return std::unexpected(items.error().message);
    return *items;
}

TEST(RecentItem, ReadsObjectsAndPairsInTheirOrder) {
    // An unknown key such as "pinned" is ignored, the keys of an object may come in either order,
    // a pair is path first and label second, and an empty path is accepted.
    EXPECT_EQ(read_items(R"([{"path":"/a.json","label":"A","pinned":true},["/b.json","B"],{"label":"C","path":""}])"),
              (std::vector<RecentItem>{{"/a.json", "A"}, {"/b.json", "B"}, {"", "C"}}));
    EXPECT_EQ(read_items("[]"), std::vector<RecentItem>{});
}

TEST(RecentItem, RefusesAnythingElseWithTheReadersText) {
    struct Case {
        const char* items;
        const char* error;
    };
    // A pair has exactly two elements, with different texts for three and for one. Null does not
    // count as an empty string, and a single object is not taken as a list of one.
    const std::vector<Case> cases = {
        {R"([{"path":"/a","path":"/b","label":"A"}])", "duplicate field `path`"},
        {R"([["/a","A","extra"]])", "invalid length 3, expected fewer elements in array"},
        {R"([["/a"]])", "invalid length 1, expected struct RecentItem with 2 elements"},
        {R"([{"path":"/a"}])", "missing field `label`"},
        {R"([{"path":1,"label":"A"}])", "invalid type: integer `1`, expected a string"},
        {R"([["/a",null]])", "invalid type: null, expected a string"},
        {R"(["/a"])", "invalid type: string \"/a\", expected struct RecentItem"},
        {R"({"path":"/a","label":"A"})", "invalid type: map, expected a sequence"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.items);
        EXPECT_EQ(read_items(c.items), std::unexpected(std::string(c.error)));
    }
}

} // namespace
} // namespace korvanel::menu
