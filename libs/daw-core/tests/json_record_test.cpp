// Records written and read back the way the project model uses the toolkit:
// a tagged union with a plain enumeration, optionals written as null or left
// out, lists and a text map, in both written forms.

#include "daw/core/json_parse.hpp"
#include "daw/core/json_read.hpp"
#include "daw/core/json_write.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace fixture {

namespace json = daw::core::json;

enum class Curve { step, linear };
// Gives the names in enumerator order; both the reading and the writing of a `Curve` rely on it.
constexpr std::array<std::string_view, 2> json_enum_names(json::Tag<Curve>) { return {"step", "linear"}; }

struct Point {
    double beat = 0;
    float value = 0;
    // The writer leaves out a curve equal to `step` and the reader fills in `step` when the key is
    // missing. The two must name the same value, or a round trip changes the point.
    Curve curve = Curve::step;
    // Floating point members are compared exactly, so the round trip tests demand that written
    // numbers read back to the very same value.
    friend bool operator==(const Point&, const Point&) = default;
};

// This overload lets `std::vector<Point>` be read like a list of built-in values. It is found
// through `Tag<Point>`, so it belongs in the namespace of `Point`.
json::ReadResult<Point> read_json(json::Tag<Point>, const json::Value& v, const json::ReadContext& context) {
    json::RecordReader r(v, context, "struct Point");
    Point p;
    p.beat = r.required<double>("beat");
    p.value = r.required<float>("value");
    p.curve = r.value_or("curve", Curve::step);
    return r.finish(std::move(p));
}

// Writes the object form only; the array form is something the reader accepts. The keys go out in
// the order the reader asks for them.
void write_json(json::JsonWriter& w, const Point& p) {
    w.begin_object();
    w.field("beat", p.beat);
    w.field("value", p.value);
    if (p.curve != Curve::step) w.field("curve", p.curve);
    w.end_object();
}

struct MidiLane {
    std::string id;
    std::optional<std::string> output; // always written, null when absent
    std::map<std::string, std::string> labels;
    friend bool operator==(const MidiLane&, const MidiLane&) = default;
};

struct AudioLane {
    std::string id;
    std::optional<std::string> description; // left out when absent
    std::vector<Point> points;              // left out when empty
    float gain_db = 0;
    friend bool operator==(const AudioLane&, const AudioLane&) = default;
};

using Lane = std::variant<MidiLane, AudioLane>;

// Has to follow the order of the alternatives in `Lane`: index 0 is read as a `MidiLane`, index 1
// as an `AudioLane`.
constexpr std::array<std::string_view, 2> lane_kinds{"midi", "audio"};

json::ReadResult<Lane> read_json(json::Tag<Lane>, const json::Value& v, const json::ReadContext& context) {
    // `read_tag` lets through only a known name or an index below 2, which is why the code after
    // the `midi` branch can take the lane to be audio without another test.
    const auto tag = json::read_tag(v, context, {"laneKind", lane_kinds, "internally tagged enum Lane"});
    if (!tag) return std::unexpected(tag.error());
    if (tag->variant == 0) {
        json::RecordReader r(tag->payload, context, "struct MidiLane");
        MidiLane lane;
        lane.id = r.required<std::string>("id");
        lane.output = r.optional<std::string>("output");
        lane.labels = r.value_or("labels", std::map<std::string, std::string>{});
        // The record is wrapped in `Lane` before `finish`, so that both branches return a result
        // of the union type and not of the single struct.
        return r.finish(Lane(std::move(lane)));
    }
    json::RecordReader r(tag->payload, context, "struct AudioLane");
    AudioLane lane;
    lane.id = r.required<std::string>("id");
    lane.description = r.optional<std::string>("description");
    // The empty list stands in for the key that the writer omits when there are no points;
    // together they make an empty list survive the round trip.
    lane.points = r.value_or("points", std::vector<Point>{});
    lane.gain_db = r.value_or("gainDb", 0.0f);
    return r.finish(Lane(std::move(lane)));
}

// The tag is written first and inside the same object as the fields, which is the form `read_tag`
// expects.
void write_json(json::JsonWriter& w, const Lane& lane) {
    w.begin_object();
    if (const auto* midi = std::get_if<MidiLane>(&lane)) {
        w.field("laneKind", "midi");
        w.field("id", midi->id);
        w.field("output", midi->output);
        w.field("labels", midi->labels);
    } else {
        const auto& audio = std::get<AudioLane>(lane);
        w.field("laneKind", "audio");
        w.field("id", audio.id);
        w.field_if_present("description", audio.description);
        w.field_if_not_empty("points", audio.points);
        w.field("gainDb", audio.gain_db);
    }
    w.end_object();
}

} // namespace fixture

namespace {

namespace json = daw::core::json;
using fixture::AudioLane;
using fixture::Lane;
using fixture::MidiLane;
using fixture::Point;

// The samples cover absent against empty: lane a1 has no description, a2 has an empty one, and the
// two must not merge. The labels are listed with 60 before 38 to show that the map writes them
// sorted.
std::vector<Lane> sample_lanes() {
    return {
        MidiLane{"m1", std::nullopt, {}},
        MidiLane{"m2", "Port \"A\"", {{"60", "Kick"}, {"38", "Snare"}}},
        AudioLane{"a1", std::nullopt, {}, 0.0f},
        AudioLane{"a2", "", {{0.0, 0.1f, fixture::Curve::linear}, {4.5, 1.0f, fixture::Curve::step}}, -3.5f},
    };
}

// Drops spaces and newlines outside strings, so that the pretty form can be compared with the
// compact one. It expects well-formed JSON, because a backslash in a string is taken to have a
// character after it.
std::string without_layout(std::string_view pretty) {
    std::string out;
    bool in_string = false;
    for (std::size_t i = 0; i < pretty.size(); ++i) {
        const char c = pretty[i];
        // An escape is copied as a pair so that its quote does not end the string. In `"Port
        // \"A\""` the inner quotes would otherwise flip `in_string` and the spaces that follow
        // would be judged wrongly.
        if (in_string && c == '\\') {
            out += c;
            out += pretty[++i];
            continue;
        }
        if (c == '"') in_string = !in_string;
        if (in_string || (c != ' ' && c != '\n')) out += c;
    }
    return out;
}

TEST(JsonRecord, WrittenFormsFollowTheRecordRules) {
    const std::string compact = json::to_compact_json(sample_lanes());
    // Note that 0.1f is written as `0.1`, without the extra digits it has as a double, and that
    // the `step` curve of the second point is missing.
    EXPECT_EQ(compact, R"([{"laneKind":"midi","id":"m1","output":null,"labels":{}},)"
                       R"({"laneKind":"midi","id":"m2","output":"Port \"A\"","labels":{"38":"Snare","60":"Kick"}},)"
                       R"({"laneKind":"audio","id":"a1","gainDb":0.0},)"
                       R"({"laneKind":"audio","id":"a2","description":"","points":[{"beat":0.0,"value":0.1,)"
                       R"("curve":"linear"},{"beat":4.5,"value":1.0}],"gainDb":-3.5}])");
    // Both forms carry the same tokens in the same order.
    EXPECT_EQ(without_layout(json::to_pretty_json(sample_lanes())), compact);
}

TEST(JsonRecord, BothFormsReadBackToEqualRecords) {
    const auto lanes = sample_lanes();
    for (const std::string& text : {json::to_compact_json(lanes), json::to_pretty_json(lanes)}) {
        const auto back = json::read<std::vector<Lane>>(json::parse(text).value(), {});
        ASSERT_TRUE(back.has_value()) << back.error().message;
        EXPECT_EQ(*back, lanes);
    }
    // The project file is written in the pretty form, byte for byte, with nothing added before or
    // after it.
    json::InMemoryProjectDocumentWriter file;
    ASSERT_TRUE(json::write_project_file(file, lanes).has_value());
    EXPECT_EQ(file.bytes(), json::to_pretty_json(lanes));
}

TEST(JsonRecord, ArrayFormAndIndexTagsInsideADocument) {
    // The first lane is tag 1, then id, description, points and gain, with its point in array form
    // as well. The second stops after the id, so `output` and `labels` take their defaults.
    const auto value = json::parse(R"([[1, "a", null, [[2, 0.5, "linear"]], 6], [0, "m"]])").value();
    const auto lanes = json::read<std::vector<Lane>>(value, {json::ReadMode::document});
    ASSERT_TRUE(lanes.has_value()) << lanes.error().message;
    EXPECT_EQ((*lanes)[0], Lane(AudioLane{"a", std::nullopt, {{2.0, 0.5f, fixture::Curve::linear}}, 6.0f}));
    EXPECT_EQ((*lanes)[1], Lane(MidiLane{"m", std::nullopt, {}}));
    // The same value fails as an argument because of its index tag.
    EXPECT_EQ(json::read<std::vector<Lane>>(value, {json::ReadMode::argument}).error().message,
              "invalid type: integer `1`, expected variant identifier");
}

TEST(JsonRecord, AFailureDeepInsideEndsTheWholeRead) {
    // The first point is complete and the second lacks `value`. Its message comes up through the
    // list, the lane and the outer list unchanged, without a path to the place.
    const auto value = json::parse(R"([{"laneKind":"audio","id":"a","points":[{"beat":0,"value":1},{"beat":1}]}])").value();
    EXPECT_EQ(json::read<std::vector<Lane>>(value, {}).error().message, "missing field `value`");
    // `gainDb` has a default, but it covers only a missing key; a number too large for a float
    // still fails the read.
    const auto too_big = json::parse(R"([{"laneKind":"audio","id":"a","gainDb":1e39}])").value();
    EXPECT_EQ(json::read<std::vector<Lane>>(too_big, {}).error().message,
              "invalid value: floating point `1000000000000000000000000000000000000000.0`, expected f32");
}

} // namespace
