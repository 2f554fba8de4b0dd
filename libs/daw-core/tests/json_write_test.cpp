/*
 * Pins the exact text that the JSON writer and its number formatter produce, and sends much of it
 * back through the parser and the typed reader. Number and string cases are tables of whole
 * strings, followed by random bit patterns that go through format, parse and read. The layout
 * tests run one helper function through writers from different factories, so the results differ
 * only by layout or by the rule for numbers that are not finite. A writer fills a string or sink
 * that the test owns, and its output is compared only after finish() has reported success or an
 * error.
 */
#include "daw/core/json_number_format.hpp"
#include "daw/core/json_parse.hpp"
#include "daw/core/json_read.hpp"
#include "daw/core/json_write.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

namespace json = daw::core::json;

TEST(JsonNumberFormat, DoublesUseShortestDigitsWithExponentOutsidePlainRange) {
    struct Case {
        double value;
        const char* text;
    };
    // The pairs on either side of a threshold matter here: 9999999999999998.0 is the last double
    // below 1e16 and stays plain, while 1e16 takes an exponent. At the small end 0.00001 stays
    // plain and 0.000001 becomes 1e-6. Whole numbers keep a ".0", so they still read as floating
    // point, and NaN and infinity become null because JSON has no number for them.
    const Case cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {-1.0, "-1.0"},
        {120.0, "120.0"},
        {0.1, "0.1"},
        {96.5, "96.5"},
        {1.0 / 3.0, "0.3333333333333333"},
        {123456.789, "123456.789"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e+16"},
        {12345678901234567890.0, "1.2345678901234567e+19"},
        {0.00001, "0.00001"},
        {0.00012, "0.00012"},
        {0.000001, "1e-6"},
        {2.5e-7, "2.5e-7"},
        {-1.5e300, "-1.5e+300"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const Case& c : cases) EXPECT_EQ(json::format_json_number(c.value), c.text) << c.text;
}

TEST(JsonNumberFormat, FloatsUseTheirOwnWidthAndThresholds) {
    struct Case {
        float value;
        const char* text;
    };
    // The thresholds differ from those of double: 1e12f is plain and 1e13f has an exponent, while
    // 0.000001f stays plain where the same double does not. Widening a float to double before
    // formatting would break the first case, giving 0.10000000149011612 in place of 0.1.
    const Case cases[] = {
        {0.1f, "0.1"},
        {0.3f, "0.3"},
        {3.0f, "3.0"},
        {-6.0f, "-6.0"},
        {-0.0f, "-0.0"},
        {16777216.0f, "16777216.0"},
        {1e12f, "1000000000000.0"},
        {1e13f, "1e+13"},
        {0.000001f, "0.000001"},
        {1e-7f, "1e-7"},
        {std::numeric_limits<float>::max(), "3.4028235e+38"},
        {std::numeric_limits<float>::denorm_min(), "1e-45"},
        {std::numeric_limits<float>::infinity(), "null"},
    };
    for (const Case& c : cases) EXPECT_EQ(json::format_json_number(c.value), c.text) << c.text;
}

// Every finite value written reads back bit for bit through the parser and the
// reader of its width.
TEST(JsonNumberFormat, RandomValuesRoundTripAtTheirWidth) {
    // A fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937_64 random(20240611);
    for (int i = 0; i < 20000; ++i) {
        const auto bits = random();
        const double d = std::bit_cast<double>(bits);
        // One draw serves both widths: all 64 bits form the double and the upper 32 form the
        // float.
        const float f = std::bit_cast<float>(static_cast<std::uint32_t>(bits >> 32));
        // Some bit patterns are NaN or infinity. These are written as null and have no number to
        // read back, so they are skipped.
        if (std::isfinite(d)) {
            const std::string text = json::format_json_number(d);
            const auto back = json::read<double>(json::parse(text).value(), {});
            ASSERT_TRUE(back.has_value()) << text;
            // Comparing bits is stricter than comparing values: -0.0 == 0.0 holds, so a lost sign
            // would otherwise pass.
            ASSERT_EQ(std::bit_cast<std::uint64_t>(*back), bits) << text;
        }
        if (std::isfinite(f)) {
            const std::string text = json::format_json_number(f);
            const auto back = json::read<float>(json::parse(text).value(), {});
            ASSERT_TRUE(back.has_value()) << text;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(*back), std::bit_cast<std::uint32_t>(f)) << text;
        }
    }
}

TEST(JsonNumberFormat, PlainFormShowsShortestDigitsWithoutExponent) {
    struct Case {
        double value;
        const char* text;
    };
    // 1e39 and 1e-7 would take an exponent in the JSON form but are written out in full here.
    // Infinity and NaN come out as words, so this form is not limited to valid JSON.
    const Case cases[] = {
        {1e39, "1000000000000000000000000000000000000000.0"},
        {1e-7, "0.0000001"},
        {14.0, "14.0"},
        {-2.5, "-2.5"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
    };
    for (const Case& c : cases) {
        // The function appends, so each case needs its own empty string.
        std::string out;
        json::append_plain_number(out, c.value);
        EXPECT_EQ(out, c.text);
    }
}

TEST(JsonWrite, StringsEscapeOnlyWhatJsonRequires) {
    struct Case {
        std::string text;
        std::string written;
    };
    const std::vector<Case> cases = {
        {"plain", R"("plain")"},
        {"q\"b\\s/", R"("q\"b\\s/")"},
        {"\t\n\r\b\f", R"("\t\n\r\b\f")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x7f", "\"\x7f\""},
        {"\xC3\xA9 \xF0\x9F\x8E\xB5", "\"\xC3\xA9 \xF0\x9F\x8E\xB5\""},
        // Bytes that are not UTF-8 (a file name from the disk, say) become
        // U+FFFD so the document still parses.
        {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},
        {"end\xC3", "\"end\xEF\xBF\xBD\""},
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const Case& c : cases) {
        std::string out;
        json::append_json_string(out, c.text);
        EXPECT_EQ(out, c.written);
        // Parsing the output also shows that replaced bytes and raw DEL leave a document the
        // parser accepts.
        EXPECT_TRUE(json::parse(out).has_value()) << out;
    }
}

// A little document with nested and empty containers, keys not in byte order.
void write_sample(json::JsonWriter& w) {
    // field() writes a key and its value in one call. A container opened by hand inside an object
    // needs key() first, and array elements take no key.
    w.begin_object();
    w.field("zeta", 1);
    w.field("alpha", std::vector<float>{0.1f, 2.0f});
    w.key("nested");
    w.begin_object();
    w.field("empty", std::vector<int>{});
    w.field("none", std::map<std::string, int>{});
    // An empty optional keeps its key and is written as null.
    w.field("absent", std::optional<bool>{});
    w.end_object();
    w.key("rows");
    w.begin_array();
    w.begin_array();
    w.end_array();
    w.value(std::map<std::string, std::string>{{"k", "v"}});
    w.end_array();
    w.end_object();
}

TEST(JsonWrite, CompactAndPrettyLayoutsKeepTheWrittenOrder) {
    std::string compact;
    json::JsonWriter c = json::JsonWriter::compact(compact);
    write_sample(c);
    ASSERT_TRUE(c.finish().has_value());
    // "zeta" stays ahead of "alpha": the writer emits members as they are called and does not sort
    // them.
    EXPECT_EQ(compact, R"({"zeta":1,"alpha":[0.1,2.0],"nested":{"empty":[],"none":{},"absent":null},"rows":[[],{"k":"v"}]})");

    std::string pretty;
    json::JsonWriter p = json::JsonWriter::pretty(pretty);
    write_sample(p);
    ASSERT_TRUE(p.finish().has_value());
    // Each level indents by two spaces and each element has its own line, but an empty container
    // stays closed on one line, even as an array element.
    EXPECT_EQ(pretty,
              "{\n"
              "  \"zeta\": 1,\n"
              "  \"alpha\": [\n"
              "    0.1,\n"
              "    2.0\n"
              "  ],\n"
              "  \"nested\": {\n"
              "    \"empty\": [],\n"
              "    \"none\": {},\n"
              "    \"absent\": null\n"
              "  },\n"
              "  \"rows\": [\n"
              "    [],\n"
              "    {\n"
              "      \"k\": \"v\"\n"
              "    }\n"
              "  ]\n"
              "}");
}

TEST(JsonWrite, IntegersAreDecimalAtEveryWidth) {
    std::string out;
    json::JsonWriter w = json::JsonWriter::compact(out);
    w.begin_array();
    // The 8-bit types are character types in C++, so this catches a writer that would emit them as
    // characters instead of numbers.
    w.value(std::int8_t{-128});
    w.value(std::uint8_t{255});
    w.value(std::uint16_t{65535});
    // The smallest 64-bit value has no positive counterpart, so code that negates it before
    // printing the digits would overflow.
    w.value(std::numeric_limits<std::int64_t>::min());
    w.value(std::numeric_limits<std::uint64_t>::max());
    w.value(true);
    w.end_array();
    ASSERT_TRUE(w.finish().has_value());
    EXPECT_EQ(out, "[-128,255,65535,-9223372036854775808,18446744073709551615,true]");
}

// Part of a project: a list of tracks, one with a gain that is not finite.
void write_tracks(json::JsonWriter& w, float bad_gain) {
    // Holds up to two bad numbers: bad_gain at tracks[1].gainDb, and after it a NaN at points[2].
    // Which one an error names shows whether the first is kept.
    w.begin_object();
    w.key("tracks");
    w.begin_array();
    for (int i = 0; i < 3; ++i) {
        w.begin_object();
        w.field("id", std::to_string(i));
        w.field("gainDb", i == 1 ? bad_gain : 0.0f);
        w.end_object();
    }
    w.end_array();
    w.field("points", std::vector<double>{1.0, 2.0, std::nan("")});
    w.end_object();
}

TEST(JsonWrite, NonFiniteNumbersAreNullInMemoryButRefusedInTheProjectFile) {
    std::string compact;
    json::JsonWriter c = json::JsonWriter::compact(compact);
    write_tracks(c, INFINITY);
    ASSERT_TRUE(c.finish().has_value());
    EXPECT_EQ(compact, R"({"tracks":[{"id":"0","gainDb":0.0},{"id":"1","gainDb":null},{"id":"2","gainDb":0.0}],)"
                       R"("points":[1.0,2.0,null]})");

    json::InMemoryProjectDocumentWriter file;
    json::JsonWriter p = json::JsonWriter::project_file(file);
    write_tracks(p, -INFINITY);
    // The failure is already visible before finish(), and the calls made after the bad gain were
    // still accepted.
    EXPECT_TRUE(p.failed());
    const auto done = p.finish();
    ASSERT_FALSE(done.has_value());
    // The path is built from the open containers, with the array index counted from 0. The later
    // NaN at points[2] does not replace this first error.
    EXPECT_EQ(done.error().message, "Project document field `tracks[1].gainDb` is not a finite number (-inf)");
    EXPECT_EQ(file.bytes(), "") << "nothing of a refused document reaches the sink";

    json::InMemoryProjectDocumentWriter second;
    json::JsonWriter q = json::JsonWriter::project_file(second);
    // With a finite gain, the NaN in the points is the first bad number and is the one reported.
    write_tracks(q, 0.0f);
    EXPECT_EQ(q.finish().error().message, "Project document field `points[2]` is not a finite number (NaN)");

    json::InMemoryProjectDocumentWriter bare;
    // A bare top-level value has no path, so the message says "value" instead of naming a field.
    EXPECT_EQ(json::write_project_file(bare, std::nan("")).error().message,
              "Project document value is not a finite number (NaN)");
}

TEST(JsonWrite, ParsedTreesAreWrittenInTheSameLayouts) {
    // A parsed tree gives its members back in key order, so "a" comes before "z" although the
    // input has them the other way round. Numbers are formatted anew: 2.50 becomes 2.5 and 1e16
    // becomes 1e+16, while the integers stay without a fraction.
    const auto tree = json::parse(R"({"z":[1,-2,2.50,1e16,{}],"a":{"s":"\u00e9","n":null,"t":true}})").value();
    EXPECT_EQ(json::to_compact_json(tree), R"({"a":{"n":null,"s":"é","t":true},"z":[1,-2,2.5,1e+16,{}]})");
    EXPECT_EQ(json::to_pretty_json(json::Value::array()), "[]");
    std::string out;
    json::JsonWriter w = json::JsonWriter::pretty(out);
    w.begin_object();
    // A tree written as a field takes its indentation from the depth of the writer around it.
    w.field("kept", json::parse(R"({"b":[true]})").value());
    w.end_object();
    ASSERT_TRUE(w.finish().has_value());
    EXPECT_EQ(out, "{\n  \"kept\": {\n    \"b\": [\n      true\n    ]\n  }\n}");
    EXPECT_EQ(json::read<json::Value>(tree["a"], {}).value(), tree["a"]);
}

TEST(JsonWriteDeathTest, MisusedWriterStops) {
    // EXPECT_DEATH runs the call in a child process and matches the text against its error output,
    // so the test program itself goes on.
    const auto member_without_key = [] {
        std::string out;
        json::JsonWriter w = json::JsonWriter::compact(out);
        w.begin_object();
        w.value(1);
    };
    EXPECT_DEATH(member_without_key(), "needs its key first");
    const auto wrong_bracket = [] {
        std::string out;
        json::JsonWriter w = json::JsonWriter::compact(out);
        w.begin_object();
        w.end_array();
    };
    EXPECT_DEATH(wrong_bracket(), "does not match");
    // finish() demands that each opened container has been closed; here the array is still open.
    const auto left_open = [] {
        std::string out;
        json::JsonWriter w = json::JsonWriter::compact(out);
        w.begin_array();
        (void)w.finish();
    };
    EXPECT_DEATH(left_open(), "open container");
}

} // namespace
