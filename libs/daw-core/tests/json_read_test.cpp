/*
 * Pins how JSON values become C++ values and the exact wording of the errors when they do not. A
 * text goes through `parsed` to a `Value`, which `json::read`, `json::read_tag` or a
 * `RecordReader` converts under a `ReadContext`; the tests then compare the value or the message.
 * Scalars, containers and enumerations come first, then tags, then records whose fields are asked
 * for one by one and whose verdict comes from `finish`. Messages are compared as whole strings, so
 * a change of wording in the reader shows up here as a failure.
 */
#include "daw/core/json_parse.hpp"
#include "daw/core/json_read.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

namespace json = daw::core::json;
using json::ReadContext;
using json::ReadMode;
using json::Value;

// The tests below show two differences between these contexts: only `document` takes a tag given
// as an index, such as `{"trackKind":2}`, and only `document` takes `{}` as the content of an
// enumeration's one-member object.
constexpr ReadContext document{ReadMode::document};
constexpr ReadContext argument{ReadMode::argument};

// A text that does not parse is recorded as a non-fatal failure and a default `Value` is returned,
// so the remaining rows of a table still run. Expect a second, misleading mismatch from the same
// row in that case.
Value parsed(std::string_view text) {
    auto value = json::parse(text);
    if (!value) ADD_FAILURE() << text << ": " << value.error().message;
    return value ? std::move(*value) : Value();
}

// The message of a read that must fail, or "ok".
template <typename T>
std::string outcome(std::string_view text, const ReadContext& context = document) {
    // The parsed `Value` is a temporary that ends with this statement, so `T` has to own its data;
    // a view into the parsed text or value would dangle when the result is examined.
    const auto result = json::read<T>(parsed(text), context);
    return result ? std::string("ok") : result.error().message;
}

// The first half of a message depends on how the number was spelled, not on its worth: `14.0`
// stays a floating point although it is whole. Exponents are written out, so `1e2` appears as
// `100.0` and `1e-7` as `0.0000001`.
TEST(JsonRead, FoundValuesAreDescribedInTheErrorWording) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"null", "invalid type: null, expected a string"},
        {"true", "invalid type: boolean `true`, expected a string"},
        {"false", "invalid type: boolean `false`, expected a string"},
        {"5", "invalid type: integer `5`, expected a string"},
        {"-5", "invalid type: integer `-5`, expected a string"},
        {"1.5", "invalid type: floating point `1.5`, expected a string"},
        {"14.0", "invalid type: floating point `14.0`, expected a string"},
        {"1e2", "invalid type: floating point `100.0`, expected a string"},
        {"1e-7", "invalid type: floating point `0.0000001`, expected a string"},
        {"[]", "invalid type: sequence, expected a string"},
        {"{}", "invalid type: map, expected a string"},
    };
    // The text is streamed into the assertion because the rows share one source line; without it a
    // failure would not tell which input was read.
    for (const Case& c : cases) EXPECT_EQ(outcome<std::string>(c.text), c.message) << c.text;
    // Found strings are checked through a `bool` read, since a string is a valid result for the
    // reads above and would give no message.
    EXPECT_EQ(outcome<bool>(R"("true")"), R"(invalid type: string "true", expected a boolean)");
    EXPECT_EQ(outcome<bool>(R"("q\"b\\s\n\u0001é")"),
              R"(invalid type: string "q\"b\\s\n\u{1}é", expected a boolean)");
}

// Two refusals are kept apart. A JSON integer outside the target's range is an "invalid value",
// while a number with a fraction or an exponent is an "invalid type", even where it would fit:
// `6e1` is 60 but is no u8.
TEST(JsonRead, IntegersComeOnlyFromInRangeJsonIntegers) {
    struct Case {
        std::function<std::string(std::string_view)> read;
        const char* text;
        const char* message;
    };
    // The target type is a template argument, which a table row cannot hold, so these lambdas fix
    // it and give the rows one common callable type. They also leave the context at its default,
    // `document`.
    const auto u8 = [](std::string_view t) { return outcome<std::uint8_t>(t); };
    const auto u16 = [](std::string_view t) { return outcome<std::uint16_t>(t); };
    const auto u32 = [](std::string_view t) { return outcome<std::uint32_t>(t); };
    const auto u64 = [](std::string_view t) { return outcome<std::uint64_t>(t); };
    const auto i32 = [](std::string_view t) { return outcome<std::int32_t>(t); };
    const auto i64 = [](std::string_view t) { return outcome<std::int64_t>(t); };
    // The rows sit on both sides of the limits. 18446744073709551616 is 2^64, one more than u64
    // holds, and is reported as a floating point, hence the rounded digits and the type error.
    // 9223372036854775808 is 2^63, which still counts as an integer, so reading it as i64 gives a
    // range error.
    const std::vector<Case> cases = {
        {u8, "0", "ok"},
        {u8, "255", "ok"},
        {u8, "256", "invalid value: integer `256`, expected u8"},
        {u8, "-1", "invalid value: integer `-1`, expected u8"},
        {u8, "1.0", "invalid type: floating point `1.0`, expected u8"},
        {u8, "6e1", "invalid type: floating point `60.0`, expected u8"},
        {u8, "null", "invalid type: null, expected u8"},
        {u8, "\"7\"", "invalid type: string \"7\", expected u8"},
        {u16, "65535", "ok"},
        {u16, "65536", "invalid value: integer `65536`, expected u16"},
        {u32, "4294967295", "ok"},
        {u32, "4294967296", "invalid value: integer `4294967296`, expected u32"},
        {u32, "-1", "invalid value: integer `-1`, expected u32"},
        {u32, "14.0", "invalid type: floating point `14.0`, expected u32"},
        {u64, "18446744073709551615", "ok"},
        {u64, "18446744073709551616", "invalid type: floating point `18446744073709552000.0`, expected u64"},
        {i32, "-2147483648", "ok"},
        {i32, "2147483647", "ok"},
        {i32, "2147483648", "invalid value: integer `2147483648`, expected i32"},
        {i32, "-2147483649", "invalid value: integer `-2147483649`, expected i32"},
        {i64, "-9223372036854775808", "ok"},
        {i64, "9223372036854775807", "ok"},
        {i64, "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.read(c.text), c.message) << c.text;
    // `outcome` throws the value away and says only "ok", so these two reads check that a limit
    // also arrives unchanged and is not merely accepted.
    EXPECT_EQ(json::read<std::uint8_t>(parsed("255"), document).value(), 255);
    EXPECT_EQ(json::read<std::int64_t>(parsed("-9223372036854775808"), document).value(), INT64_MIN);
}

// Unlike the integer reads, these accept both spellings of a number, so `3` gives 3.0f. Precision
// may be lost but the size may not: rounding to the nearest float or double is fine, ending at
// infinity is an error.
TEST(JsonRead, FloatsTakeAnyNumberThatFitsTheirWidth) {
    EXPECT_EQ(json::read<float>(parsed("3"), document).value(), 3.0f);
    EXPECT_EQ(json::read<float>(parsed("0.1"), document).value(), 0.1f);
    EXPECT_EQ(json::read<float>(parsed("-2"), document).value(), -2.0f);
    // 2^64 - 1 has no exact double. Both the value read and the literal it is compared with round
    // to 2^64, so the comparison holds.
    EXPECT_EQ(json::read<double>(parsed("18446744073709551615"), document).value(), 18446744073709551615.0);
    // This is the largest float written as a double. The next step would be 2^128, and the halfway
    // point is about 3.40282357e38, so 3.40282356e38 below still rounds down to a finite float.
    EXPECT_EQ(json::read<float>(parsed("3.4028234663852886e38"), document).value(), std::numeric_limits<float>::max());
    // Rounds to the largest float rather than to infinity.
    EXPECT_EQ(json::read<float>(parsed("3.40282356e38"), document).value(), std::numeric_limits<float>::max());
    // Underflow is not refused: the smallest float above zero is about 1.4e-45, so 1e-50 quietly
    // becomes 0.
    EXPECT_EQ(json::read<float>(parsed("1e-50"), document).value(), 0.0f);
    EXPECT_EQ(json::read<double>(parsed("1.7976931348623157e308"), document).value(),
              std::numeric_limits<double>::max());

    // A number whose nearest float is infinite would put a value into the model
    // that the writer cannot store: refused like an out-of-range integer.
    EXPECT_EQ(outcome<float>("1e39"),
              "invalid value: floating point `1000000000000000000000000000000000000000.0`, expected f32");
    // The limit holds on the negative side too: -3.5e38 lies beyond about -3.4028e38, and its
    // nearest float is negative infinity.
    EXPECT_EQ(outcome<float>("-3.5e38"),
              "invalid value: floating point `-350000000000000000000000000000000000000.0`, expected f32");
    EXPECT_EQ(outcome<float>("true"), "invalid type: boolean `true`, expected f32");
    EXPECT_EQ(outcome<double>("null"), "invalid type: null, expected f64");
    EXPECT_EQ(outcome<double>("\"1\""), "invalid type: string \"1\", expected f64");

    // Values built in code (not parsed) may hold non-finite numbers.
    EXPECT_EQ(json::read<double>(Value(std::nan("")), document).error().message,
              "invalid value: floating point `NaN`, expected f64");
    // Infinity is refused even though a float could represent it, so the check is about finite
    // results and not only about narrowing from double.
    EXPECT_EQ(json::read<float>(Value(-INFINITY), document).error().message,
              "invalid value: floating point `-inf`, expected f32");
}

TEST(JsonRead, ContainersAndOptionals) {
    EXPECT_EQ(json::read<std::vector<std::uint8_t>>(parsed("[1,2,3]"), document).value(),
              (std::vector<std::uint8_t>{1, 2, 3}));
    // Elements are read from the front and the first failure ends the read: 300 is reported, the
    // equally bad -1 after it is not.
    EXPECT_EQ(outcome<std::vector<std::uint8_t>>("[1,300,-1]"), "invalid value: integer `300`, expected u8");
    EXPECT_EQ(outcome<std::vector<std::string>>("null"), "invalid type: null, expected a sequence");
    EXPECT_EQ(outcome<std::vector<std::string>>("{}"), "invalid type: map, expected a sequence");

    const auto labels = json::read<std::map<std::string, std::string>>(parsed(R"({"b":"2","a":"1"})"), document);
    EXPECT_EQ(labels.value(), (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
    EXPECT_EQ((outcome<std::map<std::string, std::string>>("[]")), "invalid type: sequence, expected a map");
    // The message of a failing map value names neither the key nor the position; it is the text
    // the value's own reader gave.
    EXPECT_EQ((outcome<std::map<std::string, std::string>>(R"({"a":1})")),
              "invalid type: integer `1`, expected a string");

    // Null is the one value an optional handles itself. Anything else goes to the reader of the
    // inner type, so 256 fails with the u8 range error and does not turn into an empty optional.
    EXPECT_EQ(json::read<std::optional<std::uint8_t>>(parsed("null"), document).value(), std::nullopt);
    EXPECT_EQ(json::read<std::optional<std::uint8_t>>(parsed("7"), document).value(), 7);
    EXPECT_EQ(outcome<std::optional<std::uint8_t>>("256"), "invalid value: integer `256`, expected u8");
}

// The three enumerations have four, two and one names because the "unknown variant" text differs
// with the count: "one of" with a list, two names joined by "or", or a single name.
enum class Mode { read, write, touch, latch };
// The names follow the order of the enumerators, so "touch" at index 2 belongs to `Mode::touch`;
// insert or reorder both together. The reader finds this function by argument-dependent lookup
// through `Tag<Mode>`, so it has to stay in the enumeration's namespace.
constexpr std::array<std::string_view, 4> json_enum_names(json::Tag<Mode>) { return {"read", "write", "touch", "latch"}; }
enum class Kind { main, scratch };
constexpr std::array<std::string_view, 2> json_enum_names(json::Tag<Kind>) { return {"main", "scratch"}; }
enum class Message { cc };
constexpr std::array<std::string_view, 1> json_enum_names(json::Tag<Message>) { return {"cc"}; }

// Besides the bare name, an object with exactly one member is accepted; its key is the name and
// its value must carry nothing. Null counts as nothing in both contexts, `{}` only inside a
// document.
TEST(JsonRead, PlainEnumerationsFromTheirNameOrAOneMemberObject) {
    EXPECT_EQ(json::read<Mode>(parsed(R"("touch")"), document).value(), Mode::touch);
    EXPECT_EQ(json::read<Kind>(parsed(R"({"scratch":null})"), argument).value(), Kind::scratch);
    EXPECT_EQ(json::read<Kind>(parsed(R"({"scratch":{}})"), document).value(), Kind::scratch);

    struct Case {
        std::function<std::string(std::string_view, const ReadContext&)> read;
        const char* text;
        ReadContext context;
        const char* message;
    };
    const auto mode = [](std::string_view t, const ReadContext& c) { return outcome<Mode>(t, c); };
    const auto kind = [](std::string_view t, const ReadContext& c) { return outcome<Kind>(t, c); };
    const auto message = [](std::string_view t, const ReadContext& c) { return outcome<Message>(t, c); };
    // Names are matched with case, so `Touch` is unknown. An object with no member or with two is
    // refused for its member count, even when its keys are valid names. `{"main":{"a":1}}` fails
    // inside a document too, because only an empty map can stand for unit.
    const std::vector<Case> cases = {
        {mode, R"("Touch")", document, "unknown variant `Touch`, expected one of `read`, `write`, `touch`, `latch`"},
        {kind, R"("Main")", document, "unknown variant `Main`, expected `main` or `scratch`"},
        {message, R"("noteOn")", document, "unknown variant `noteOn`, expected `cc`"},
        {kind, R"({"Main":null})", document, "unknown variant `Main`, expected `main` or `scratch`"},
        {kind, R"({})", document, "invalid value: map, expected map with a single key"},
        {kind, R"({"main":null,"scratch":null})", document, "invalid value: map, expected map with a single key"},
        {kind, R"({"main":{}})", argument, "invalid type: map, expected unit"},
        {kind, R"({"main":true})", document, "invalid type: boolean `true`, expected unit"},
        {kind, R"({"main":{"a":1}})", document, "invalid type: map, expected unit"},
        {kind, "1", document, "invalid type: integer `1`, expected string or map"},
        {kind, "null", document, "invalid type: null, expected string or map"},
        {kind, "[]", document, "invalid type: sequence, expected string or map"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.read(c.text, c.context), c.message) << c.text;
}

// A name's position is the variant index that `read_tag` returns, so "audio" is 1. Code that
// switches on the index depends on this order.
constexpr std::array<std::string_view, 3> track_kinds{"midi", "audio", "instrument"};
// The last text is what the messages expect when the value is neither an object nor an array, as
// in the `"midi"` and `null` rows below.
constexpr json::TagSpec track_tag{"trackKind", track_kinds, "internally tagged enum Track"};

// The suffix keeps a successful index from being mistaken for an error text. The payload is not
// looked at here; `read_input` covers it.
std::string tag_outcome(std::string_view text, const ReadContext& context) {
    const auto tag = json::read_tag(parsed(text), context, track_tag);
    return tag ? std::to_string(tag->variant) + " variant" : tag.error().message;
}

TEST(JsonRead, TagsByNameAndByIndexInsideADocumentOnly) {
    struct Case {
        const char* text;
        ReadContext context;
        const char* outcome;
    };
    // An index has to be a non-negative JSON integer to count as one. So 3 is an index out of
    // range for three names, while -1 and 1.0 are simply not identifiers. In the array form the
    // first element is the tag, by name or by index, and an empty array is reported like an object
    // without the key.
    const Case cases[] = {
        {R"({"trackKind":"audio"})", document, "1 variant"},
        {R"({"trackKind":"audio"})", argument, "1 variant"},
        {R"({"trackKind":2})", document, "2 variant"},
        {R"({"trackKind":2})", argument, "invalid type: integer `2`, expected variant identifier"},
        {R"({"trackKind":3})", document, "invalid value: integer `3`, expected variant index 0 <= i < 3"},
        {R"({"trackKind":-1})", document, "invalid type: integer `-1`, expected variant identifier"},
        {R"({"trackKind":1.0})", document, "invalid type: floating point `1.0`, expected variant identifier"},
        {R"({"trackKind":null})", document, "invalid type: null, expected variant identifier"},
        {R"({"trackKind":"Midi"})", document, "unknown variant `Midi`, expected one of `midi`, `audio`, `instrument`"},
        {R"({"kind":"midi"})", document, "missing field `trackKind`"},
        {R"(["instrument", "id"])", document, "2 variant"},
        {R"([1])", document, "1 variant"},
        {R"([])", document, "missing field `trackKind`"},
        {R"("midi")", document, "invalid type: string \"midi\", expected internally tagged enum Track"},
        {R"(null)", document, "invalid type: null, expected internally tagged enum Track"},
    };
    for (const Case& c : cases) EXPECT_EQ(tag_outcome(c.text, c.context), c.outcome) << c.text;
}

// A record of three fields, the last optional with a default, to pin the
// reader's rules.
struct Lane {
    std::string id;
    std::optional<std::string> name;
    std::uint32_t count = 0;
    // The same default is passed to `value_or` in `read_lane`; keep the two equal, or a lane built
    // in code differs from one read without a gain.
    double gain = 1.0;
};

// The order of these calls is part of the format: in the array form they take the values at index
// 0, 1, 2 and 3 in turn. The calls hand back plain values even after a failure, so nothing in
// `lane` may be relied on until `finish` has returned it or the error.
json::ReadResult<Lane> read_lane(const json::RecordSource& source, const ReadContext& context) {
    json::RecordReader r(source, context, "struct Lane");
    Lane lane;
    lane.id = r.required<std::string>("id");
    lane.name = r.optional<std::string>("name");
    lane.count = r.required<std::uint32_t>("count");
    lane.gain = r.value_or("gain", 1.0);
    return r.finish(std::move(lane));
}

std::string lane_outcome(std::string_view text) {
    // The source holds a pointer to the value, so the value needs a name and has to outlive the
    // read; a temporary would not do.
    const Value value = parsed(text);
    const auto lane = read_lane(json::RecordSource{&value, 0}, document);
    return lane ? "ok" : lane.error().message;
}

TEST(JsonRead, RecordObjectFormSkipsUnknownKeysAndAppliesDefaults) {
    // `ID` holds a number on purpose: if keys were matched without regard to case, it would reach
    // the string field `id` and fail the read.
    const Value value = parsed(R"({"count":3,"id":"a","extra":[1,{"x":2}],"ID":5})");
    const auto lane = read_lane(json::RecordSource{&value, 0}, document);
    ASSERT_TRUE(lane.has_value()) << lane.error().message;
    EXPECT_EQ(lane->id, "a");
    EXPECT_EQ(lane->name, std::nullopt);
    EXPECT_EQ(lane->count, 3u);
    EXPECT_EQ(lane->gain, 1.0);

    // For an optional field, null and a missing key both give an empty optional. The integer 2 is
    // accepted for `gain` because it is read as a double.
    const Value with_null = parsed(R"({"count":3,"id":"a","name":null,"gain":2})");
    const auto named = read_lane(json::RecordSource{&with_null, 0}, document);
    ASSERT_TRUE(named.has_value());
    EXPECT_EQ(named->name, std::nullopt);
    EXPECT_EQ(named->gain, 2.0);
}

TEST(JsonRead, RecordObjectFormReportsTheErrorThatCounts) {
    struct Case {
        const char* text;
        const char* message;
    };
    // The sorted order of the keys is count, gain, id, name. So with a bad `name` and a bad `id`
    // the `id` is reported, and the missing `count` is passed over. Null does not stand for absent
    // in a field with a default: `"gain":null` is an error, not 1.0.
    const Case cases[] = {
        {R"({})", "missing field `id`"},
        {R"({"id":"a"})", "missing field `count`"},
        {R"({"count":1,"name":"n"})", "missing field `id`"},
        // A bad value wins over a missing key, even one declared earlier.
        {R"({"count":-1})", "invalid value: integer `-1`, expected u32"},
        // Of two bad values the one whose key sorts first wins, whatever the
        // declaration or text order.
        {R"({"name":5,"count":"x","id":"a"})", "invalid type: string \"x\", expected u32"},
        {R"({"name":5,"id":7})", "invalid type: integer `7`, expected a string"},
        {R"({"id":"a","count":1,"gain":null})", "invalid type: null, expected f64"},
        {R"({"id":"a","count":1,"gain":"loud","name":false})", "invalid type: string \"loud\", expected f64"},
        {R"("lane")", "invalid type: string \"lane\", expected struct Lane"},
        {R"(7)", "invalid type: integer `7`, expected struct Lane"},
    };
    for (const Case& c : cases) EXPECT_EQ(lane_outcome(c.text), c.message) << c.text;
}

TEST(JsonRead, RecordArrayFormTakesValuesInDeclarationOrder) {
    // Null holds the place of the optional `name`, so that 4 still lands in `count` and 0.5 in
    // `gain`. Leaving it out would shift the later values by one.
    const Value value = parsed(R"(["a", null, 4, 0.5])");
    const auto lane = read_lane(json::RecordSource{&value, 0}, document);
    ASSERT_TRUE(lane.has_value()) << lane.error().message;
    EXPECT_EQ(lane->id, "a");
    EXPECT_EQ(lane->count, 4u);
    EXPECT_EQ(lane->gain, 0.5);

    struct Case {
        const char* text;
        const char* message;
    };
    // Too short and too long have different texts. Two elements are too few because `count`, the
    // third, is required; three are enough because only `gain` is left. The count named in the
    // message is still 4, as it includes the fields that may be omitted.
    const Case cases[] = {
        {R"(["a", "n", 4])", "ok"}, // a trailing value with a default may be left off
        {R"([])", "invalid length 0, expected struct Lane with 4 elements"},
        {R"(["a", "n"])", "invalid length 2, expected struct Lane with 4 elements"},
        {R"(["a", "n", 4, 1.0, true])", "invalid length 5, expected 4 elements in sequence"},
        // Values are read in order: the first bad one wins over a later one
        // and over the length.
        {R"([1, 2])", "invalid type: integer `1`, expected a string"},
        {R"(["a", 2, "x", 1.0, true])", "invalid type: integer `2`, expected a string"},
    };
    for (const Case& c : cases) EXPECT_EQ(lane_outcome(c.text), c.message) << c.text;
}

TEST(JsonRead, StrictRecordsRefuseUnknownKeysAndLongArrays) {
    // The values read are discarded because only the verdict matters, and `finish` is called
    // without a record. The field calls are still needed: they tell the reader which keys are
    // known and how many elements an array may have.
    const auto read = [](std::string_view text) -> std::string {
        const Value value = parsed(text);
        json::RecordReader r(value, argument, "struct Config");
        // Both refusals are switched on before the first field is asked for. Without them unknown
        // keys would be skipped, as in `Lane`, and a long array would get the "elements in
        // sequence" text.
        r.refuse_unknown_fields().expect_fewer_elements();
        (void)r.required<std::uint32_t>("rate");
        (void)r.optional<std::string>("device");
        (void)r.value_or<std::vector<std::string>>("ports", {});
        const auto done = r.finish();
        return done ? std::string("ok") : done.error().message;
    };
    struct Case {
        const char* text;
        const char* message;
    };
    // Byte order decides between two errors in one object. `device` comes before `zone`, so its
    // bad value wins; `porta` comes before `rate`, so the unknown key wins. Capitals sort ahead of
    // small letters, and `Rate` is a different key from `rate`.
    const Case cases[] = {
        {R"({"rate":1,"device":null,"ports":[]})", "ok"},
        {R"({"rate":1,"Rate":2})", "unknown field `Rate`, expected one of `rate`, `device`, `ports`"},
        // In byte order: a failing value before the unknown key wins, one after it does not.
        {R"({"device":5,"rate":1,"zone":0})", "invalid type: integer `5`, expected a string"},
        {R"({"rate":"x","porta":0})", "unknown field `porta`, expected one of `rate`, `device`, `ports`"},
        // An unknown key wins over a missing one.
        {R"({"extra":0})", "unknown field `extra`, expected one of `rate`, `device`, `ports`"},
        {R"({})", "missing field `rate`"},
        {R"([1, null, [], 4])", "invalid length 4, expected fewer elements in array"},
        {R"([])", "invalid length 0, expected struct Config with 3 elements"},
    };
    for (const Case& c : cases) EXPECT_EQ(read(c.text), c.message) << c.text;

    // The strict record above has three fields and so shows only the "one of" wording. The texts
    // for no field and for two are checked on the error itself.
    EXPECT_EQ(json::JsonError::unknown_field("x", {}).message, "unknown field `x`, expected there are no fields");
    static constexpr std::array<std::string_view, 2> two{"a", "b"};
    EXPECT_EQ(json::JsonError::unknown_field("x", two).message, "unknown field `x`, expected `a` or `b`");
}

// A tagged record whose variants are read from the payload of `read_tag`.
struct Input {
    std::size_t variant = 0;
    // Holds the `inputPortId` of variant 1 or the `sourceId` of variant 2, and stays empty for
    // variant 0.
    std::string port;
    // Read for variant 2 only; the other variants keep `Kind::main`, which then says nothing about
    // the input.
    Kind source = Kind::main;
};

// Reading goes in two steps: the tag picks the variant, then a second reader takes that variant's
// fields from the payload. Variant 0 has no fields and returns without looking at the payload, so
// stray keys beside its tag are not noticed.
json::ReadResult<Input> read_input(const Value& value, const ReadContext& context) {
    static constexpr std::array<std::string_view, 3> kinds{"trackSource", "inputPort", "mixerOutput"};
    const auto tag = json::read_tag(value, context, {"kind", kinds, "internally tagged enum MixerInput"});
    if (!tag) return std::unexpected(tag.error());
    Input input{tag->variant, {}, Kind::main};
    // The numbers 1 and 2 are positions in `kinds` and have to move with it.
    if (tag->variant == 1) {
        json::RecordReader r(tag->payload, context, "struct variant MixerInput::InputPort");
        input.port = r.required<std::string>("inputPortId");
        return r.finish(std::move(input));
    }
    if (tag->variant == 2) {
        json::RecordReader r(tag->payload, context, "struct variant MixerInput::MixerOutput");
        // `sourceKind` is asked for before `sourceId`, which fixes their places in the array form:
        // `[2, "scratch", "t"]`.
        input.source = r.required<Kind>("sourceKind");
        input.port = r.required<std::string>("sourceId");
        return r.finish(std::move(input));
    }
    return input;
}

TEST(JsonRead, TaggedRecordPayloadInBothForms) {
    struct Case {
        const char* text;
        const char* message;
    };
    // The lengths in the messages leave out the tag: `["inputPort"]` has length 0 and
    // `["inputPort", "p", "q"]` has length 2. With both mixer fields missing, `sourceKind` is
    // named although `sourceId` sorts first, so missing keys are reported in the order they are
    // asked for.
    const Case cases[] = {
        {R"({"kind":"trackSource","inputPortId":5})", "ok"},
        {R"({"kind":"inputPort","inputPortId":"in-1"})", "ok"},
        {R"({"kind":"inputPort"})", "missing field `inputPortId`"},
        {R"({"kind":"mixerOutput","sourceId":"t"})", "missing field `sourceKind`"},
        {R"({"kind":"mixerOutput"})", "missing field `sourceKind`"},
        {R"({"kind":"mixerOutput","sourceKind":"Main","sourceId":"t"})",
         "unknown variant `Main`, expected `main` or `scratch`"},
        {R"({"kind":"mixerOutput","sourceKind":{"scratch":null},"sourceId":"t"})", "ok"},
        {R"(["inputPort"])", "invalid length 0, expected struct variant MixerInput::InputPort with 1 element"},
        {R"(["inputPort", "p", "q"])", "invalid length 2, expected 1 element in sequence"},
        {R"(["mixerOutput", "main"])",
         "invalid length 1, expected struct variant MixerInput::MixerOutput with 2 elements"},
        {R"([2, "scratch", "t"])", "ok"},
        {R"(true)", "invalid type: boolean `true`, expected internally tagged enum MixerInput"},
    };
    for (const Case& c : cases) {
        const auto input = read_input(parsed(c.text), document);
        EXPECT_EQ(input ? std::string("ok") : input.error().message, c.message) << c.text;
    }
    // The table shows only that the array form is accepted; this read checks that the elements
    // after the tag reach the right fields.
    const auto output = read_input(parsed(R"([2, "scratch", "t"])"), document);
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(output->source, Kind::scratch);
    EXPECT_EQ(output->port, "t");
}

TEST(JsonRead, CustomFieldReadersAndTexts) {
    // A channel that is a number or the text "all", with the record's own texts.
    const auto channel = [](const Value& v, const ReadContext&) -> json::ReadResult<std::optional<std::uint8_t>> {
        if (v.is_string()) {
            if (v.get<std::string>() == "all") return std::nullopt;
            return std::unexpected(json::JsonError::custom("expected \"all\""));
        }
        if (v.is_number_integer()) {
            // The number is read over the full i64 range first and narrowed by hand, so that 256
            // gets the record's own text and not the standard u8 range error. An integer that does
            // not even fit i64 makes `n` an error and ends in the same text.
            const auto n = json::read_signed(v, INT64_MIN, INT64_MAX, "i64");
            if (n && *n >= 0 && *n <= 255) return static_cast<std::uint8_t>(*n);
            return std::unexpected(json::JsonError::custom("channel out of u8 range"));
        }
        // Other types keep the standard description of what was found and replace only the
        // expected part, as the 1.5 case below shows.
        return std::unexpected(json::JsonError::invalid_type(v, R"(a channel number (u8) or the string "all")"));
    };
    const auto read = [&](std::string_view text) -> std::string {
        const Value value = parsed(text);
        json::RecordReader r(value, document, "struct MidiMappingSource");
        // The third argument replaces the standard reader for this one field. It runs only when
        // the key is present; a missing key gives the empty optional, which prints as "all" just
        // like the explicit text.
        const auto c = r.value_or("channel", std::optional<std::uint8_t>{}, channel);
        const auto done = r.finish();
        if (!done) return done.error().message;
        return c ? std::to_string(*c) : "all";
    };
    EXPECT_EQ(read(R"({"channel":3})"), "3");
    EXPECT_EQ(read(R"({"channel":"all"})"), "all");
    EXPECT_EQ(read(R"({})"), "all");
    EXPECT_EQ(read(R"({"channel":256})"), "channel out of u8 range");
    EXPECT_EQ(read(R"({"channel":"ALL"})"), R"(expected "all")");
    EXPECT_EQ(read(R"({"channel":1.5})"),
              R"(invalid type: floating point `1.5`, expected a channel number (u8) or the string "all")");
}

} // namespace
