/*
 * Checks the small value types for source ids, port ids and curve kinds: their text, their order
 * or hash, and their JSON form. The JSON tests write with to_compact_json and read through the
 * read_text helper, which joins parser and typed reader. Refused input is checked by its full
 * message, so a change of wording fails here as well.
 */
#include "daw/core/curve_kind.hpp"
#include "daw/core/port_id.hpp"
#include "daw/core/source_id.hpp"

#include <gtest/gtest.h>

#include <map>
#include <unordered_set>

#include "daw/core/json_parse.hpp"
#include "daw/core/json_read.hpp"
#include "daw/core/json_write.hpp"

namespace {

using namespace daw::core;

TEST(AudioSourceId, DisplaysAsItsDecimalValue) {
    EXPECT_EQ(AudioSourceId{4096}.display(), "AudioSourceId(4096)");
    EXPECT_EQ(AudioSourceId{~0ULL}.display(), "AudioSourceId(18446744073709551615)");
}

TEST(AudioSourceId, HashesAndComparesAsTheInteger) {
    // The repeated id must collapse into one entry, which needs hash and equality to agree.
    std::unordered_set<AudioSourceId> ids{AudioSourceId{1}, AudioSourceId{1}, AudioSourceId{2}};
    EXPECT_EQ(ids.size(), 2u);
    EXPECT_EQ(std::hash<AudioSourceId>{}(AudioSourceId{77}), std::hash<std::uint64_t>{}(77));
    // The largest id must sort last; compared as signed integers it would be -1 and come before 1.
    EXPECT_LT(AudioSourceId{1}, AudioSourceId{~0ULL});
}

TEST(PortId, MainOutputAndByteWiseOrder) {
    EXPECT_EQ(OutputPortId::main().value, "main");
    // A byte at or above 0x80 sorts after ASCII, as unsigned bytes do.
    std::map<OutputPortId, int> table{{OutputPortId{"\xc3\xa9"}, 1}, {OutputPortId{"z"}, 2},
                                      {OutputPortId{"Z"}, 3}};
    std::vector<std::string> order;
    for (const auto& [id, _] : table) order.push_back(id.value);
    // The first bytes are 0x5A, 0x7A and 0xC3. As a signed char 0xC3 is negative and would come
    // first.
    EXPECT_EQ(order, (std::vector<std::string>{"Z", "z", "\xc3\xa9"}));
    EXPECT_EQ(InputPortId{"in-1"}, InputPortId{"in-1"});
}

TEST(CcCurveKind, NamesAreExactAndCaseSensitive) {
    struct Case {
        CcCurveKind kind;
        std::string_view name;
    };
    const Case cases[] = {{CcCurveKind::Linear, "linear"}, {CcCurveKind::Hold, "hold"},
                          {CcCurveKind::Exp, "exp"},       {CcCurveKind::ExpInv, "expInv"},
                          {CcCurveKind::Scurve, "scurve"}};
    for (const Case& c : cases) {
        EXPECT_EQ(cc_curve_kind_name(c.kind), c.name);
        EXPECT_EQ(cc_curve_kind_from_name(c.name), c.kind) << c.name;
    }
    // A near miss gives no value, and neither does the empty name: neither case nor punctuation is
    // forgiven.
    for (std::string_view wrong : {"expinv", "Linear", "HOLD", "", "s-curve"}) {
        EXPECT_EQ(cc_curve_kind_from_name(wrong), std::nullopt) << wrong;
    }
}

template <typename T>
json::ReadResult<T> read_text(std::string_view text) {
    auto value = json::parse(text);
    // A parse error is passed on as the read error, so callers check a single result for both
    // steps.
    if (!value) return std::unexpected(value.error());
    return json::read<T>(*value, json::ReadContext{});
}

TEST(CcCurveKind, JsonIsTheNameAndUnknownNamesAreRefused) {
    EXPECT_EQ(read_text<CcCurveKind>("\"expInv\""), CcCurveKind::ExpInv);
    EXPECT_EQ(json::to_compact_json(CcCurveKind::Scurve), "\"scurve\"");
    const auto wrong = read_text<CcCurveKind>("\"expinv\"");
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().display(),
              "unknown variant `expinv`, expected one of `linear`, `hold`, `exp`, `expInv`, `scurve`");
}

TEST(PortId, JsonIsAPlainString) {
    EXPECT_EQ(json::to_compact_json(OutputPortId::main()), "\"main\"");
    EXPECT_EQ(read_text<InputPortId>("\"in 3\""), InputPortId{"in 3"});
    // A port id is written as the bare string inside a list too, with no object around it.
    EXPECT_EQ(json::to_compact_json(std::vector{InputPortId{"a"}, InputPortId{"b"}}), "[\"a\",\"b\"]");
    // The string reader refuses a number instead of converting it to text.
    const auto wrong = read_text<OutputPortId>("5");
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().display(), "invalid type: integer `5`, expected a string");
}

} // namespace
