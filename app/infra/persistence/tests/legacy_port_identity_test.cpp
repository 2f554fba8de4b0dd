// Canonical JSON text, project identities and the port ids made from them.

#include "korvanel/persistence/legacy_port_identity.hpp"

#include "independent_port_ids.hpp"

#include "daw/core/json_parse.hpp"

#include <gtest/gtest.h>

namespace korvanel::persistence {
namespace {

using testing::independent_sha256;

// A text that does not parse is recorded as a failure and replaced by a default value, so the
// caller can go on without reading an empty result.
json::Value parsed(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or(json::Value{});
}

// Keys sort by their bytes: B (0x42) comes before a (0x61), and é comes last because its UTF-8
// form starts with 0xC3. Integers and floating-point numbers stay distinct, so 120 and 120.0 give
// different texts. Exponents begin at 1e+16 upwards and below 0.00001 downwards: 0.000001 becomes
// 1e-6.
TEST(CanonicalJson, SortsMembersByKeyBytesAndWritesNumbersAndStringsInOneForm) {
    const struct {
        std::string_view text;
        std::string_view canonical;
    } cases[] = {
        {R"({ "b": 1, "a": [true, false, null], "\u00e9": "x", "B": {} })", R"({"B":{},"a":[true,false,null],"b":1,"é":"x"})"},
        {"[1e16, 9999999999999998.0, 0.00001, 0.000001, 1.5e-7, 123456789012345678901234]",
         "[1e+16,9999999999999998.0,0.00001,1e-6,1.5e-7,1.2345678901234569e+23]"},
        {"[120, 120.0, 0, 0.0, -0.0, -5, 18446744073709551615, -9223372036854775808, 0.1]",
         "[120,120.0,0,0.0,-0.0,-5,18446744073709551615,-9223372036854775808,0.1]"},
        {R"(["\t", "\u0001", "\u001f", "é", "\"\\", "\b\f\n\r", "\u007f", "/"])",
         "[\"\\t\",\"\\u0001\",\"\\u001f\",\"é\",\"\\\"\\\\\",\"\\b\\f\\n\\r\",\"\x7f\",\"/\"]"},
    };
    for (const auto& c : cases) EXPECT_EQ(canonical_json(parsed(c.text)), c.canonical) << c.text;
}

TEST(LegacyPortIdentity, DigestsMatchAnIndependentSha256) {
    // The canonical text that the digest has to be made from, written by hand with its keys in
    // sorted order. The device was given as a present null and the channels as missing, and the
    // two states stay apart in the text.
    const std::string described =
        R"({"direction":"output","layout":{"kind":"stereo"},"legacyEndpoint":{"channels":{"state":"missing"},)"
        R"("device":{"state":"present","value":null}},"ownerId":"__master__","scope":"project:p1"})";
    const std::string digest = unresolved_port_digest(
        "output", "project:p1", "__master__", MigratedAudioPortLayout{.kind = MigratedAudioPortLayout::Kind::Stereo},
        present_legacy_value(nullptr), parsed(R"({"state":"missing"})"));
    // The digest is the first 24 hex digits of the SHA-256. The literal below pins it as well, so
    // a change to the digest shows even if the described text is changed along with it.
    EXPECT_EQ(digest, independent_sha256(described).substr(0, 24));
    EXPECT_EQ(digest, "eb241b4ff6e8abf77b4bc4c1");

    using namespace std::string_literals;
    // The hashed text has a NUL between the scope and the owner. The s suffix keeps the full
    // length of the literal; without it the string would end at that NUL.
    EXPECT_EQ(scoped_output_port_id("project:p1", "__master__"),
              "legacy:v1:out:" + independent_sha256("project:p1\0owner:__master__"s).substr(0, 24));
    EXPECT_EQ(scoped_input_port_id("project:p1", "t1"),
              "legacy:v1:in:" + independent_sha256("project:p1\0track:t1"s).substr(0, 24));
    EXPECT_EQ(sha256_prefix("abc", 32), independent_sha256("abc").substr(0, 32));
    // Two projects with the same endpoints never share port ids.
    EXPECT_NE(scoped_output_port_id("project:a", "__master__"), scoped_output_port_id("project:b", "__master__"));
}

// A missing field, a null input pointer and an input that is not an object all yield the default
// as a present value. A field that exists keeps its own value, so outputDevice stays 5 and does
// not become null.
TEST(LegacyPortIdentity, ProvenanceTreatsAnAbsentFieldAsItsDefault) {
    const json::Value input = parsed(R"({"channelIndex": 0, "outputDevice": 5})");
    const json::Value empty = json::Value::object();
    EXPECT_EQ(legacy_field_provenance(&input, "channelIndex", 0), legacy_field_provenance(&empty, "channelIndex", 0));
    EXPECT_EQ(canonical_json(legacy_field_provenance(&input, "outputDevice", nullptr)), R"({"state":"present","value":5})");
    EXPECT_EQ(canonical_json(legacy_field_provenance(nullptr, "outputDevice", nullptr)),
              R"({"state":"present","value":null})");
    const json::Value not_an_object = parsed("[1]");
    EXPECT_EQ(canonical_json(legacy_field_provenance(&not_an_object, "x", 2)), R"({"state":"present","value":2})");

    // Holds every argument but the channels fixed, so two digests can differ only through the
    // channels.
    const auto digest_for = [](const json::Value& channels) {
        return unresolved_port_digest("input", "project:p", "t", std::nullopt, present_legacy_value(nullptr), channels);
    };
    // A written channelIndex of 0 and an absent one that defaults to 0 lead to the same digest.
    EXPECT_EQ(digest_for(parsed(R"({"channelIndex":{"state":"present","value":0}})")),
              digest_for(json::Value{{"channelIndex", legacy_field_provenance(&empty, "channelIndex", 0)}}));
}

// A non-empty string id decides the identity alone. Otherwise the canonical text of the whole
// document is hashed and 32 hex digits of it are kept.
TEST(LegacyPortIdentity, ProjectIdentityFollowsTheIdOrTheWholeContent) {
    EXPECT_EQ(project_identity(parsed(R"({"id":"p1","name":"x"})")), "project:p1");
    const std::string raw = project_identity(parsed(R"({"name": "x", "bpm": 120})"));
    EXPECT_EQ(raw, "raw:" + independent_sha256(R"({"bpm":120,"name":"x"})").substr(0, 32));
    EXPECT_EQ(project_identity(parsed("{\n  \"bpm\":120,\n\"name\":\"x\"}")), raw) << "layout and key order do not count";
    EXPECT_NE(project_identity(parsed(R"({"name": "x", "bpm": 120.0})")), raw) << "120.0 is written apart from 120";
    // An empty id, a numeric id and a document that is not an object all fall back to the content
    // hash.
    for (const std::string_view no_id : {R"({"id":"","name":"x"})", R"({"id":7})", "[]"}) {
        EXPECT_TRUE(project_identity(parsed(no_id)).starts_with("raw:")) << no_id;
    }
}

} // namespace
} // namespace korvanel::persistence
