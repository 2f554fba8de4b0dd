/*
 * Checks the parser on text that must fail, with the exact message and position, and on text that
 * must succeed, with the resulting values. It covers number kinds, key order, repeated keys,
 * nesting depth and string escapes. Failures come back as an error value, so each test looks at
 * has_value before it uses the value or the error.
 */
#include "daw/core/json_parse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace json = daw::core::json;
using json::Value;

TEST(JsonParse, FailuresNameTheFaultWithLineAndColumn) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Lines and columns count from 1 and point at the character that could not be accepted: in
    // {"a" 1} the 1 is the sixth. When the text ends too early the column is that of the last
    // character read, so empty text gives 0 and "[1," gives 3. A newline starts the columns again.
    const std::vector<Case> cases = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 10"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"{}\n\n x", "trailing characters at line 3 column 2"},
        {"tru", "expected value at line 1 column 3"},
        {"\n\n  ]", "expected value at line 3 column 3"},
        {"-", "invalid number at line 1 column 1"},
        {"[1e400]", "number out of range at line 1 column 6"},
        {"[-1e400]", "number out of range at line 1 column 7"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\\q\"", "invalid escape at line 1 column 3"},
        {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 8"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
    };
    for (const Case& c : cases) {
        const auto parsed = json::parse(c.text);
        ASSERT_FALSE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed.error().message, c.message) << c.text;
    }
}

TEST(JsonParse, NumbersKeepTheKindTheTextGave) {
    // 5 is unsigned and -5 signed, but 5.0 and 1e2 stay floating even though they are whole.
    // 18446744073709551615 is 2^64 - 1, the largest unsigned value; the next number is one past
    // it, and the one after that is one below -2^63.
    const auto parsed = json::parse("[5, -5, 5.0, 1e2, 18446744073709551615, 18446744073709551616, -9223372036854775809, 1e-400]");
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    const Value& v = *parsed;
    EXPECT_EQ(v[0].type(), Value::value_t::number_unsigned);
    EXPECT_EQ(v[1].type(), Value::value_t::number_integer);
    EXPECT_EQ(v[2].type(), Value::value_t::number_float);
    EXPECT_EQ(v[3].type(), Value::value_t::number_float);
    EXPECT_EQ(v[4].type(), Value::value_t::number_unsigned);
    EXPECT_EQ(v[4].get<std::uint64_t>(), 18446744073709551615ULL);
    // Integers beyond 64 bits become doubles, as the readers expect.
    EXPECT_EQ(v[5].type(), Value::value_t::number_float);
    EXPECT_EQ(v[6].type(), Value::value_t::number_float);
    // Underflow reads as zero; only overflow is refused.
    EXPECT_EQ(v[7].get<double>(), 0.0);
}

TEST(JsonParse, ObjectsIterateInByteOrderOfKeys) {
    const auto parsed = json::parse(R"({"b":1,"a":2,"B":3,"é":4,"_":5})");
    ASSERT_TRUE(parsed.has_value());
    std::vector<std::string> keys;
    for (const auto& [key, value] : parsed->items()) keys.push_back(key);
    // Upper case before "_" before lower case; the UTF-8 lead byte 0xC3 last.
    EXPECT_EQ(keys, (std::vector<std::string>{"B", "_", "a", "b", "é"}));
}

TEST(JsonParse, RepeatedKeyKeepsTheLastValueByDefault) {
    const std::string text = R"({"a":1,"nested":{"x":[1],"x":{"y":2}},"a":{"deep":[3]}})";
    const auto parsed = json::parse(text);
    ASSERT_TRUE(parsed.has_value());
    // The later value replaces the earlier one entirely, with no merging: x ends as {"y":2} and
    // its former array is gone.
    EXPECT_EQ(*parsed, Value::parse(R"({"a":{"deep":[3]},"nested":{"x":{"y":2}}})"));
    // The same holds for nlohmann's own parser, which other code may use.
    EXPECT_EQ(Value::parse(text), *parsed);
}

TEST(JsonParse, RepeatedKeyFailsWhenAsked) {
    const json::ParseOptions refuse{.duplicate_keys = json::DuplicateKeys::refuse};
    // The repeat sits in an inner object, so the check must hold at every level and not just at
    // the top.
    const auto nested = json::parse(R"({"beat":0,"inner":{"bpm":1,"bpm":2}})", refuse);
    ASSERT_FALSE(nested.has_value());
    EXPECT_EQ(nested.error().message, "duplicate field `bpm`");
    // The same key in different objects is no repeat.
    EXPECT_TRUE(json::parse(R"([{"bpm":1},{"bpm":2}])", refuse).has_value());
}

TEST(JsonParse, NestingIsLimited) {
    // A depth of 2 gives [[]].
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(json::parse(nested(json::max_nesting_depth)).has_value());
    const auto too_deep = json::parse(nested(json::max_nesting_depth + 1));
    ASSERT_FALSE(too_deep.has_value());
    // Column 129 is the bracket that goes one level too deep, so the limit is 128 levels.
    EXPECT_EQ(too_deep.error().message, "recursion limit exceeded at line 1 column 129");
    // A million open brackets fail cleanly instead of exhausting the stack.
    EXPECT_FALSE(json::parse(std::string(1'000'000, '[')).has_value());
}

TEST(JsonParse, StringsDecodeEscapesToUtf8) {
    // The raw literal hands the escapes to the parser undecoded. The pair d83c dfb5 is one code
    // point, U+1F3B5, and becomes the four bytes F0 9F 8E B5; decoding each half alone would not
    // give valid UTF-8.
    const auto parsed = json::parse(R"(["\u00e9\ud83c\udfb5\t\"\\", "é"])");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ((*parsed)[0].get<std::string>(), "\xC3\xA9\xF0\x9F\x8E\xB5\t\"\\");
    // Text that is already UTF-8 passes through unchanged and matches the escaped spelling.
    EXPECT_EQ((*parsed)[1].get<std::string>(), "\xC3\xA9");
}

} // namespace
