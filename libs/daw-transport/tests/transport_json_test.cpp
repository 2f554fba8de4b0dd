/*
 * Checks the JSON form of tempo points, time signatures and transport statuses in both directions.
 * Small templates parse a text, read it as the wanted type and compare either the value or the
 * full error message, so wording is part of what is pinned down. Writing is compared with literal
 * compact and pretty text, and a round trip joins the two halves. The last step, writing a whole
 * document into a sink, is run with a roomy sink, a tiny one and one that refuses everything.
 */
#include "daw/transport/transport_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daw/core/json_document_writer.hpp"
#include "daw/core/json_parse.hpp"

namespace daw::transport {
namespace {

// Parses `text` refusing repeated keys, as document readers that report
// "duplicate field" do, and reads it as T.
template <typename T>
json::ReadResult<T> read_text(const std::string& text) {
    const auto value = json::parse(text, {json::DuplicateKeys::refuse});
    // A parse failure leaves through the same result type as a read failure, so expect_error need
    // not know which of the two stages refused the text.
    if (!value) return std::unexpected(value.error());
    return json::read<T>(*value, json::ReadContext{});
}

// ASSERT_TRUE guards the dereference below it, but it returns only from this helper. The calling
// test carries on with its next line, so one bad text does not hide the others.
template <typename T>
void expect_read(const std::string& text, const T& expected) {
    const auto got = read_text<T>(text);
    ASSERT_TRUE(got) << text << ": " << got.error().display();
    EXPECT_EQ(*got, expected) << text;
}

// The message is compared whole, not searched for a fragment, so any change to quoting or wording
// in an error shows up here.
template <typename T>
void expect_error(const std::string& text, const std::string& message) {
    const auto got = read_text<T>(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().display(), message) << text;
}

TEST(TransportJsonTest, ReadsTempoPoints) {
    // With no "curve" key the point reads as Step, which is what lets the writer leave that key
    // out.
    expect_read<TempoPoint>(R"({"beat": 0, "bpm": 120})", {0, 120, TempoCurve::Step});
    expect_read<TempoPoint>(R"({"beat": 1.5, "bpm": 90.25, "curve": "linear"})", {1.5, 90.25, TempoCurve::Linear});
    expect_read<TempoPoint>(R"({"curve": "step", "bpm": 60, "beat": 2})", {2, 60, TempoCurve::Step});
    // Unknown keys are skipped, not refused.
    expect_read<TempoPoint>(R"({"beat": 0, "bpm": 120, "extra": 1})", {0, 120, TempoCurve::Step});
    // Read as given: only building a map normalises.
    expect_read<TempoPoint>(R"({"beat": -4, "bpm": 0})", {-4, 0, TempoCurve::Step});
    // 1e39 is beyond the largest float, about 3.4e38, but fits a double, so this fails if bpm is
    // ever narrowed on the way in.
    expect_read<TempoPoint>(R"({"beat": 0, "bpm": 1e39})", {0, 1e39, TempoCurve::Step});

    expect_error<TempoPoint>(R"({"beat": 0})", "missing field `bpm`");
    expect_error<TempoPoint>(R"({"bpm": 120})", "missing field `beat`");
    // Variant names are matched with case, so "Linear" is refused though "linear" reads.
    expect_error<TempoPoint>(R"({"beat": 0, "bpm": 120, "curve": "Linear"})",
                             "unknown variant `Linear`, expected `step` or `linear`");
    expect_error<TempoPoint>(R"({"beat": "0", "bpm": 120})", "invalid type: string \"0\", expected f64");
    expect_error<TempoPoint>(R"("x")", "invalid type: string \"x\", expected struct TempoPoint");
    expect_error<TempoPoint>(R"({"beat": 0, "beat": 1, "bpm": 120})", "duplicate field `beat`");
}

TEST(TransportJsonTest, ReadsTimeSignatures) {
    expect_read<TimeSignature>(R"({"numerator": 6, "denominator": 8})", {6, 8});
    // 4294967295 is the largest 32-bit unsigned value, and a zero numerator is also accepted:
    // reading checks the type and its range, not musical sense.
    expect_read<TimeSignature>(R"({"numerator": 0, "denominator": 4294967295})", {0, 4294967295u});
    expect_error<TimeSignature>(R"({"numerator": 6})", "missing field `denominator`");
    expect_error<TimeSignature>(R"({"numerator": -1, "denominator": 4})", "invalid value: integer `-1`, expected u32");
    // One above the largest value must be an error; a plain narrowing cast would turn it into 0.
    expect_error<TimeSignature>(R"({"numerator": 4294967296, "denominator": 4})",
                                "invalid value: integer `4294967296`, expected u32");
    // A number written with a fraction is refused for an integer field even when its value is
    // whole.
    expect_error<TimeSignature>(R"({"numerator": 3.0, "denominator": 4})",
                                "invalid type: floating point `3.0`, expected u32");
    expect_error<TimeSignature>("5", "invalid type: integer `5`, expected struct TimeSignature");

    expect_read<TimeSignaturePoint>(R"({"bar": 2, "numerator": 7, "denominator": 8, "x": null})", {2, 7, 8});
    expect_error<TimeSignaturePoint>(R"({"numerator": 7, "denominator": 8})", "missing field `bar`");
    expect_error<TimeSignaturePoint>("null", "invalid type: null, expected struct TimeSignaturePoint");
    expect_error<TimeSignaturePoint>(R"({"bar": 1, "bar": 2, "numerator": 7, "denominator": 8})",
                                     "duplicate field `bar`");
}

TEST(TransportJsonTest, WritesInDeclarationOrderAndLeavesOutStepCurves) {
    const std::vector<TempoPoint> tempo = {{0, 120, TempoCurve::Step}, {4, 90.5, TempoCurve::Linear}};
    // The first point has no "curve" because it is Step, the value a reader fills in. Whole
    // doubles keep a ".0", while the integer fields of the signatures below are written bare.
    EXPECT_EQ(json::to_compact_json(tempo), R"([{"beat":0.0,"bpm":120.0},{"beat":4.0,"bpm":90.5,"curve":"linear"}])");
    EXPECT_EQ(json::to_pretty_json(tempo), "[\n"
                                           "  {\n"
                                           "    \"beat\": 0.0,\n"
                                           "    \"bpm\": 120.0\n"
                                           "  },\n"
                                           "  {\n"
                                           "    \"beat\": 4.0,\n"
                                           "    \"bpm\": 90.5,\n"
                                           "    \"curve\": \"linear\"\n"
                                           "  }\n"
                                           "]");
    EXPECT_EQ(json::to_compact_json(TimeSignature{6, 8}), R"({"numerator":6,"denominator":8})");
    EXPECT_EQ(json::to_compact_json(std::vector<TimeSignaturePoint>{{0, 4, 4}, {2, 7, 8}}),
              R"([{"bar":0,"numerator":4,"denominator":4},{"bar":2,"numerator":7,"denominator":8}])");
}

TEST(TransportJsonTest, PointsRoundTripExactly) {
    // These values strain number printing: 0.30000000000000004 needs all 17 digits, and 5e-324 is
    // the smallest positive double. The beats are also out of order, with -4 after 123456.789, so
    // a reader that sorted or clamped would fail the comparison.
    const std::vector<TempoPoint> tempo = {
        {0.1, 0.30000000000000004, TempoCurve::Linear}, {1e-7, 1e20, TempoCurve::Step}, {123456.789, 1e39, TempoCurve::Linear},
        {-4, 0, TempoCurve::Step}, {4e15, 5e-324, TempoCurve::Step}};
    const std::vector<TimeSignaturePoint> signatures = {{0, 0, 4}, {4294967295u, 13, 16}, {2, 3, 4}};
    // Both layouts must read back to the same points, as whitespace carries no meaning.
    for (const std::string& text : {json::to_compact_json(tempo), json::to_pretty_json(tempo)}) {
        const auto back = read_text<std::vector<TempoPoint>>(text);
        ASSERT_TRUE(back) << back.error().display();
        EXPECT_EQ(*back, tempo) << text;
    }
    const auto back = read_text<std::vector<TimeSignaturePoint>>(json::to_pretty_json(signatures));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, signatures);
}

// A sink that refuses every write with its own I/O error.
class FailingSink final : public json::BoundedProjectDocumentWriter {
public:
    // The bytes are ignored and no count is ever returned, so the first write ends the document.
    std::expected<std::size_t, json::DocumentWriteError> write(std::string_view) override {
        return std::unexpected(json::DocumentWriteError{"write project.korvanel: No space left on device"});
    }
};

TEST(TransportJsonTest, ProjectFileWritesPassTheSinkErrorOnUnchanged) {
    const std::vector<TempoPoint> tempo = {{0, 120, TempoCurve::Step}, {4, 90, TempoCurve::Linear}};

    json::InMemoryProjectDocumentWriter roomy;
    ASSERT_TRUE(json::write_project_file(roomy, tempo));
    // The sink receives exactly the pretty layout, with nothing added before or after it.
    EXPECT_EQ(roomy.bytes(), json::to_pretty_json(tempo));

    // The pretty text of two points is far longer than 16 bytes, so this sink must run out.
    json::InMemoryProjectDocumentWriter small(16);
    const auto too_big = json::write_project_file(small, tempo);
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error(), json::DocumentWriteError::exceeds_maximum(16));
    EXPECT_EQ(too_big.error().display(), "Project document exceeds maximum of 16 bytes");
    // Only the upper bound is checked: after the failure the sink may hold nothing or a first part
    // of the document.
    EXPECT_LE(small.bytes().size(), 16u);

    FailingSink failing;
    const auto refused = json::write_project_file(failing, std::vector<TimeSignaturePoint>{{0, 4, 4}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "write project.korvanel: No space left on device");
}

TEST(TransportJsonTest, StatusNames) {
    EXPECT_EQ(json::to_compact_json(std::vector<TransportStatus>{TransportStatus::Stopped, TransportStatus::Playing,
                                                                 TransportStatus::Paused}),
              R"(["stopped","playing","paused"])");
    expect_read<TransportStatus>(R"("paused")", TransportStatus::Paused);
    // With three variants the message lists them after "one of"; the two-variant tempo curve joins
    // its names with "or" instead.
    expect_error<TransportStatus>(R"("Paused")", "unknown variant `Paused`, expected one of `stopped`, `playing`, `paused`");
}

} // namespace
} // namespace daw::transport
