// Records described once by a field table: the reader and the writer walk the
// same table, so every case below is read, written, and (when accepted) read
// back from each written form.

#include "daw/core/json_fields.hpp"
#include "daw/core/json_parse.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

namespace table_fixture {

namespace json = daw::core::json;

enum class Curve { hold, ramp };
// The names stand in enumerator order, hold being 0 and ramp 1; a new enumerator needs its name at
// the same place.
constexpr std::array<std::string_view, 2> json_enum_names(json::Tag<Curve>) { return {"hold", "ramp"}; }

// The comparison operators of the records here serve check, which compares a record with the one
// read back from its written text.
struct Point {
    double beat = 0;
    float value = 0;
    Curve curve = Curve::hold;
    friend bool operator==(const Point&, const Point&) = default;
};

// Found by argument-dependent lookup: the record type inside json::Tag brings its namespace into
// the search, so the table must stand in the same namespace as the record. A curve of hold is left
// out on writing and filled in again on reading, so [1,2] becomes {"beat":1.0,"value":2.0}.
constexpr auto json_fields(json::Tag<Point>) {
    return json::fields<Point>("struct Point", json::required("beat", &Point::beat),
                               json::required("value", &Point::value),
                               json::defaulted("curve", &Point::curve, Curve::hold, json::when_present));
}

// A channel number, or "all" (none): a field with a reader and writer of its own.
json::ReadResult<std::optional<std::uint8_t>> read_channel(const json::Value& value, const json::ReadContext& context) {
    // An empty optional is a successful read meaning "all", not a failure. The type is tested
    // first because get_ref throws on a value that is not a string.
    if (value.is_string() && value.get_ref<const std::string&>() == "all") return std::optional<std::uint8_t>{};
    // Everything else goes to the plain u8 reader, whose error is handed on unchanged; the string
    // "some" is therefore reported as not being a u8, with no mention of "all".
    auto number = json::read<std::uint8_t>(value, context);
    if (!number) return std::unexpected(std::move(number.error()));
    return std::optional<std::uint8_t>(*number);
}
// The mirror of read_channel: what one writes the other must accept, or the round trip in check
// fails.
void write_channel(json::JsonWriter& writer, const std::optional<std::uint8_t>& channel) {
    if (channel) {
        writer.integer(*channel);
    } else {
        writer.string("all");
    }
}

// Called when the tags are absent. The table is used as a compile-time constant, which cannot hold
// a vector that owns heap memory, so it keeps the address of this function instead.
std::vector<std::string> default_tags() { return {"new"}; }

// Between them the members cover the kinds of field a table can describe. The initial values match
// the table's defaults except for tags: a Clip built in code starts with none, one read without
// them gets "new".
struct Clip {
    std::string id;
    std::optional<std::string> name;        // always written, null when absent
    std::optional<std::string> description; // left out when absent
    std::vector<Point> points;              // defaulted, left out when empty
    bool muted = false;                     // defaulted, always written
    std::uint8_t base_pitch = 60;           // defaulted to 60, left out when 60
    std::vector<std::string> tags;          // defaulted by a function, always written
    std::optional<std::uint8_t> channel;    // required, its own codec
    // Takes the members that no field names, so that writing the record back does not lose them.
    // It does not count as an element of the array form, which has 8.
    json::OtherMembers other;
    friend bool operator==(const Clip&, const Clip&) = default;
};

constexpr auto json_fields(json::Tag<Clip>) {
    // The order here is the order of writing and of the array form, so moving a line changes both.
    // An absent required key is an error, an absent optional one reads as no value, and an absent
    // defaulted one takes its default. when_present leaves the member out on writing when it has
    // no value or equals its default.
    return json::fields<Clip>(
        "struct Clip", json::required("id", &Clip::id), json::optional("name", &Clip::name),
        json::optional("description", &Clip::description, json::when_present),
        json::defaulted("points", &Clip::points, json::when_present), json::defaulted("muted", &Clip::muted),
        json::defaulted("basePitch", &Clip::base_pitch, std::uint8_t{60}, json::when_present),
        json::defaulted("tags", &Clip::tags, &default_tags),
        json::required("channel", &Clip::channel).read_with(read_channel).write_with(write_channel),
        json::other_members(&Clip::other));
}

// Members shared by two records, spliced into both tables.
template <typename T>
constexpr auto named_members() {
    // The nested tuple counts as its two single fields, which is why Insert is reported as having
    // 3 elements. It is a template because the member pointers differ for each record type.
    return std::tuple(json::required("id", &T::id), json::defaulted("label", &T::label, json::when_present));
}

struct Bus {};
struct Send {
    std::string id;
    std::string label;
    float gain_db = 0;
    friend bool operator==(const Send&, const Send&) = default;
};
struct Insert {
    std::string id;
    std::string label;
    bool bypassed = false;
    friend bool operator==(const Insert&, const Insert&) = default;
};
// Comparing two Route values needs an equality for each alternative, even for one without members.
inline bool operator==(const Bus&, const Bus&) { return true; }

using Route = std::variant<Bus, Send, Insert>;
// Names stand in the order of the variant's alternatives; in document mode the index itself can be
// the tag, so 2 means insert.
constexpr std::array<std::string_view, 3> route_kinds{"bus", "send", "insert"};

constexpr auto json_fields(json::Tag<Route>) {
    // The text in braces is what a value that is neither object nor array is reported against, as
    // with the input 7 below. A bus has no fields, so whatever stands beside its tag is ignored.
    return json::tagged<Route>(
        {"kind", route_kinds, "internally tagged enum Route"}, json::unit_record<Bus>(),
        json::fields<Send>("struct variant Route::Send", named_members<Send>(), json::required("gainDb", &Send::gain_db)),
        json::fields<Insert>("struct variant Route::Insert", named_members<Insert>(),
                             json::defaulted("bypassed", &Insert::bypassed)));
}

// A document made of two parts flattened into one object, their members interleaved.
struct Header {
    std::uint32_t version = 0;
    std::string note;
    friend bool operator==(const Header&, const Header&) = default;
};
struct Body {
    std::string title;
    double tempo = 0;
    friend bool operator==(const Body&, const Body&) = default;
};
// Each part can be read on its own into the same Document, while writing goes over all members at
// once.
struct Document {
    Header header;
    Body body;
    friend bool operator==(const Document&, const Document&) = default;
};

// A part is named once for each run of its members: header, body, header, body gives version,
// title, note, tempo. Grouping the header's entries together would change the written order.
constexpr auto document_fields = json::fields<Document>(
    "struct Document", json::flattened(&Document::header, json::required("version", &Header::version)),
    json::flattened(&Document::body, json::required("title", &Body::title)),
    json::flattened(&Document::header, json::defaulted("note", &Header::note, json::when_present)),
    json::flattened(&Document::body, json::required("tempo", &Body::tempo)));

} // namespace table_fixture

namespace {

namespace json = daw::core::json;
using table_fixture::Clip;
using table_fixture::Route;

// The two modes part ways in the union test below: a document accepts a variant's index as the
// tag, an argument needs its name.
constexpr json::ReadContext document_mode{json::ReadMode::document};
constexpr json::ReadContext argument_mode{json::ReadMode::argument};

struct ReadCase {
    const char* input;
    const char* expected; // the compact form of what was read, or the error text
};

// Reads every case; an accepted record must be written alike by the pretty and
// project-file writers and read back from each written form to an equal record.
template <typename T>
void check(std::span<const ReadCase> cases, const json::ReadContext& context) {
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.input);
        const auto value = json::parse(c.input);
        // ASSERT leaves check at once, so a case whose text does not parse also stops the cases
        // after it.
        ASSERT_TRUE(value.has_value()) << value.error().message;
        const auto record = json::read<T>(*value, context);
        if (!record) {
            // A refused input has no record to write, so the case ends with its error text.
            EXPECT_EQ(record.error().display(), c.expected);
            continue;
        }
        const std::string compact = json::to_compact_json(*record);
        EXPECT_EQ(compact, c.expected);
        json::InMemoryProjectDocumentWriter file;
        ASSERT_TRUE(json::write_project_file(file, *record).has_value());
        EXPECT_EQ(file.bytes(), json::to_pretty_json(*record));
        // Both forms are read in the same context as the original, so a default left out on
        // writing must come back as the same value.
        for (const std::string& text : {compact, file.bytes()}) {
            const auto back = json::read<T>(json::parse(text).value(), context);
            ASSERT_TRUE(back.has_value()) << back.error().message;
            EXPECT_TRUE(*back == *record);
        }
    }
}

TEST(JsonFields, OneTableReadsAndWritesARecord) {
    // With channel 300 and basePitch -1 both out of range, basePitch is reported, as its key sorts
    // first. The array ["c"] fails with length 1 because name, next in line, has no default for
    // the array form, whereas a point may omit its trailing curve.
    const ReadCase cases[] = {
        // Defaults fill what is absent; the write rules decide what comes back.
        {R"({"id":"c","channel":3})", R"({"id":"c","name":null,"muted":false,"tags":["new"],"channel":3})"},
        {R"({"id":"c","name":null,"description":null,"channel":"all"})",
         R"({"id":"c","name":null,"muted":false,"tags":["new"],"channel":"all"})"},
        {R"({"channel":1,"tags":[],"muted":true,"basePitch":61,"points":[{"value":1,"beat":2,"curve":"ramp"}],)"
         R"("description":"d","name":"n","id":"c"})",
         R"({"id":"c","name":"n","description":"d","points":[{"beat":2.0,"value":1.0,"curve":"ramp"}],)"
         R"("muted":true,"basePitch":61,"tags":[],"channel":1})"},
        {R"({"id":"c","basePitch":60,"points":[],"channel":0})",
         R"({"id":"c","name":null,"muted":false,"tags":["new"],"channel":0})"},
        // Members no field names are kept and written at their place, in key order.
        {R"({"zeta":[1],"id":"c","channel":2,"alpha":{"x":null}})",
         R"({"id":"c","name":null,"muted":false,"tags":["new"],"channel":2,"alpha":{"x":null},"zeta":[1]})"},
        // Array form: the values in declaration order.
        {R"(["c","n",null,[[1,2]],true,60,["t"],"all"])",
         R"({"id":"c","name":"n","points":[{"beat":1.0,"value":2.0}],"muted":true,"tags":["t"],"channel":"all"})"},
        {R"(["c"])", "invalid length 1, expected struct Clip with 8 elements"},
        {R"(["c",null,null,[],false,60,[],1,"extra"])", "invalid length 9, expected 8 elements in sequence"},
        // Errors: the failing value whose key comes first, else the first missing
        // required key in declaration order; a custom reader's text unchanged.
        {R"({"channel":1})", "missing field `id`"},
        {R"({"id":"c"})", "missing field `channel`"},
        {R"({"id":"c","channel":"some"})", R"(invalid type: string "some", expected u8)"},
        {R"({"id":"c","channel":300,"basePitch":-1})", "invalid value: integer `-1`, expected u8"},
        {R"({"id":5,"name":7,"channel":1})", "invalid type: integer `5`, expected a string"},
        {R"({"muted":null,"channel":1,"id":"c"})", "invalid type: null, expected a boolean"},
        {R"({"points":[{"beat":1}],"id":"c","channel":1})", "missing field `value`"},
        {R"("c")", R"(invalid type: string "c", expected struct Clip)"},
    };
    // Without a tagged union in the record, both modes must give the same result and the same
    // error texts.
    check<Clip>(cases, document_mode);
    check<Clip>(cases, argument_mode);
}

TEST(JsonFields, TaggedUnionsReadTheTagFirstAndWriteItFirst) {
    // In the array form the tag is the first element and is taken off before the fields are
    // counted, so ["insert"] has length 0. An empty label is read but left out again on writing.
    const ReadCase cases[] = {
        {R"({"kind":"bus"})", R"({"kind":"bus"})"},
        {R"({"kind":"bus","gainDb":"ignored"})", R"({"kind":"bus"})"},
        {R"(["bus","ignored",1])", R"({"kind":"bus"})"},
        {R"({"gainDb":-6,"kind":"send","id":"s"})", R"({"kind":"send","id":"s","gainDb":-6.0})"},
        {R"({"kind":"send","id":"s","label":"L","gainDb":0.5})", R"({"kind":"send","id":"s","label":"L","gainDb":0.5})"},
        {R"(["insert","i","",true])", R"({"kind":"insert","id":"i","bypassed":true})"},
        {R"(["insert"])", "invalid length 0, expected struct variant Route::Insert with 3 elements"},
        {R"({"kind":"send","id":"s"})", "missing field `gainDb`"},
        {R"({"id":"s"})", "missing field `kind`"},
        {R"({"kind":"return"})", "unknown variant `return`, expected one of `bus`, `send`, `insert`"},
        {R"(7)", "invalid type: integer `7`, expected internally tagged enum Route"},
    };
    check<Route>(cases, document_mode);
    check<Route>(cases, argument_mode);

    // Only a whole document takes a variant's index as its tag.
    const auto indexed = json::parse(R"({"kind":2,"id":"i"})").value();
    EXPECT_EQ(json::to_compact_json(json::read<Route>(indexed, document_mode).value()),
              R"({"kind":"insert","id":"i","bypassed":false})");
    EXPECT_EQ(json::read<Route>(indexed, argument_mode).error().message,
              "invalid type: integer `2`, expected variant identifier");
}

TEST(JsonFields, TheTableNamesItsKeysInDeclarationOrder) {
    // Table and names are evaluated at compile time, so a table that cannot be a constant already
    // fails to build. The catch-all for other members adds no name.
    constexpr auto table = json_fields(json::Tag<Clip>{});
    constexpr auto names = table.names();
    EXPECT_EQ(std::vector<std::string_view>(names.begin(), names.end()),
              (std::vector<std::string_view>{"id", "name", "description", "points", "muted", "basePitch", "tags",
                                             "channel"}));
}

TEST(JsonFields, FlattenedPartsAreWrittenInterleavedAndReadPartByPart) {
    using table_fixture::Document;
    using table_fixture::document_fields;
    const auto read_header_then_body = [](std::string_view text) -> std::string {
        const auto value = json::parse(text).value();
        Document document;
        // The header is read first and ignores the body's members, so a bad title cannot hide a
        // missing version.
        if (auto header = json::read_part<table_fixture::Header>(document_fields, value, {}, document); !header) {
            return header.error().message;
        }
        if (auto body = json::read_part<table_fixture::Body>(document_fields, value, {}, document); !body) {
            return body.error().message;
        }
        std::string out;
        json::JsonWriter writer = json::JsonWriter::compact(out);
        // The table is passed explicitly, since document_fields is a variable and not a
        // json_fields overload found by type.
        json::write_record(document_fields, writer, document);
        return out;
    };
    EXPECT_EQ(read_header_then_body(R"({"tempo":90,"note":"n","title":"t","version":2})"),
              R"({"version":2,"title":"t","note":"n","tempo":90.0})");
    EXPECT_EQ(read_header_then_body(R"({"version":2,"title":"t","tempo":90})"), R"({"version":2,"title":"t","tempo":90.0})");
    // A problem of the first part wins over one of the second, whatever the key order.
    EXPECT_EQ(read_header_then_body(R"({"title":1,"tempo":90})"), "missing field `version`");
    EXPECT_EQ(read_header_then_body(R"({"note":false,"title":1,"tempo":90,"version":1})"),
              "invalid type: boolean `false`, expected a string");
    // Title has the wrong type and tempo is missing: within one part a bad value is reported
    // before an absent key.
    EXPECT_EQ(read_header_then_body(R"({"version":1,"title":1})"), "invalid type: integer `1`, expected a string");
    EXPECT_EQ(read_header_then_body(R"({"version":1,"title":"t"})"), "missing field `tempo`");
}

TEST(JsonFields, AProjectFileRefusesANonFiniteMemberByItsPath) {
    Clip clip;
    clip.id = "c";
    // Only the second point is infinite, so the reported path must carry index 1 and the member
    // name.
    clip.points = {{1.0, 0.5f}, {2.0, std::numeric_limits<float>::infinity()}};
    json::InMemoryProjectDocumentWriter file;
    EXPECT_EQ(json::write_project_file(file, clip).error().message,
              "Project document field `points[1].value` is not a finite number (inf)");
    // The compact form writes it as null instead.
    EXPECT_NE(json::to_compact_json(clip).find(R"("value":null)"), std::string::npos);
}

} // namespace
