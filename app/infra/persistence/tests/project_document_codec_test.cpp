// The document codec's own rules: which format version a document counts as,
// the refusals that stop a load or save, the ARA archive budget and the
// archive shape diagnostics.

#include "korvanel/persistence/project_document_checks.hpp"
#include "korvanel/persistence/project_document_codec.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace korvanel::persistence {
namespace {

using namespace korvanel::project;

// These members come without braces, so document() can put a version in front and more members
// behind. The processor limit case below finds the text "tracks":[] in here and replaces its 11
// characters, so that spelling has to stay.
constexpr std::string_view current_root =
    R"("name":"n","bpm":120,"lengthBars":1,"timeSignature":[4,4],"mixerRouting":{},"tracks":[])";

// The version is pasted as JSON text, not as a quoted string, so callers can pass -3 or 2.5 as
// well as 14. An empty version leaves the formatVersion member out altogether. The extra members
// need no comma in front.
std::string document(std::string_view version, std::string_view members = "") {
    std::string text = "{";
    if (!version.empty()) text += std::string(R"("formatVersion":)") + std::string(version) + ",";
    text += current_root;
    if (!members.empty()) {
        text += ",";
        text += members;
    }
    text += "}";
    return text;
}

// The id is JSON text too and brings its own quotes. Passing a bare 1 gives a binding whose id is
// a number. The extra members follow mode and may be empty.
std::string binding(std::string_view id, std::string_view extra) {
    std::string text = R"({"id":)";
    text += id;
    text += R"(,"pluginIdentifier":{"format":"vst3","path":"/p.vst3","classId":"C"},"instrumentTrackId":"i",)"
            R"("bridgeAudioTrackId":"a","audioClipId":"c","mode":"bridge")";
    if (!extra.empty()) {
        text += ",";
        text += extra;
    }
    text += "}";
    return text;
}

// Gives one member without braces around it, ready to be passed to document() or placed in a
// handwritten root.
std::string bindings(std::initializer_list<std::string> list) {
    std::string text = R"("araExtensionBindings":[)";
    bool first = true;
    for (const std::string& b : list) {
        if (!first) text += ",";
        text += b;
        first = false;
    }
    return text + "]";
}

constexpr std::string_view newer_v15 =
    "This project was created with a newer version of korvanel (file format v15, this build supports up to v14). "
    "Please update korvanel to open it.";

TEST(ProjectDocumentCodec, RefusalsOnLoad) {
    // Several inputs hold more than one fault, so the expected text also fixes the order of the
    // checks. The version 15 case has tracks of the wrong type and an oversized archive, yet only
    // the version is reported. The archive cases lack members or have a number as dataBase64, yet
    // the budget answers first. In the case of two archives each 40000000 is below 67108864, but
    // the sum of 80000000 is not. A binding without an id is named <unknown>.
    const struct {
        const char* name;
        std::string bytes;
        std::string error;
    } cases[] = {
        {"newer version before anything else", R"({"formatVersion":15,"tracks":"no",)" + bindings({binding("1", R"("documentArchive":{"byteLength":99999999999})")}) + "}",
         std::string(newer_v15)},
        {"largest version", R"({"formatVersion":18446744073709551615})",
         "This project was created with a newer version of korvanel (file format v18446744073709551615, this build "
         "supports up to v14). Please update korvanel to open it."},
        {"one archive too large, before the typed reading",
         R"({"formatVersion":14,)" + bindings({R"({"documentArchive":{"byteLength":67108865,"dataBase64":""}})"}) + "}",
         "ARA archive '<unknown>' declares 67108865 bytes; maximum is 67108864 bytes"},
        {"archives too large together",
         document("14", bindings({binding(R"("b1")", R"("documentArchive":{"byteLength":40000000})"),
                                  binding(R"("b2")", R"("documentArchive":{"byteLength":40000000,"dataBase64":7})")})),
         "ARA archives declare up to 80000000 bytes in total; Project maximum is 67108864 bytes"},
        {"negative version counts as 1 and the typed reading judges it", document("-3"),
         "invalid value: integer `-3`, expected u32 at formatVersion"},
        {"processor limit",
         document("14", "").replace(document("14", "").find(R"("tracks":[])"), 11,
                                    R"("tracks":[{"trackKind":"instrument","id":"t","name":"I","color":"#1","midiProcessors":[)" +
                                        [] {
                                            std::string list;
                                            // Gives p0 to p16, which is 17 processors and one
                                            // above the maximum of 16.
                                            for (int i = 0; i < 17; ++i) {
                                                if (i > 0) list += ",";
                                                list += R"({"id":"p)" + std::to_string(i) +
                                                        R"(","identifier":{"format":"vst3","path":"/p.vst3","classId":"P"}})";
                                            }
                                            return list;
                                        }() + "]}]"),
         "Instrument track 't' has 17 MIDI processors; maximum is 16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No devices are passed, as none of these refusals depends on the inventory.
        const auto decoded = decode(c.bytes, {});
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error(), c.error);
    }
}

TEST(ProjectDocumentCodec, SizeLimitIsCheckedOnTheBytes) {
    std::string bytes = document("14");
    // Padding with spaces keeps the JSON itself valid, so the size is the only reason left to
    // refuse it.
    bytes.resize(max_project_document_bytes + 1, ' ');
    EXPECT_EQ(decode(bytes, {}).error(), "Project document is 134217729 bytes; maximum is 134217728 bytes");
    // Drops a single space, which brings the size from 134217729 down to exactly the maximum.
    bytes.resize(max_project_document_bytes);
    EXPECT_TRUE(decode(bytes, {}).has_value()) << "trailing white space up to the limit is still a document";
}

TEST(ProjectDocumentCodec, VersionDecidesWhichRawStepsRun) {
    // Versions 10 and older (and documents without a usable version) get the
    // routing migration, which always gives the master a port.
    const struct {
        // Goes to document() as JSON text; the empty one stands for a document without the member.
        std::string_view version;
        bool migrated;
    } cases[] = {{"", true}, {"0", true}, {"1", true}, {"10", true}, {"11", false}, {"14", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        auto decoded = decode(document(c.version), {});
        ASSERT_TRUE(decoded.has_value()) << decoded.error();
        EXPECT_EQ(decoded->device_routing_patch.output_ports.size(), c.migrated ? 1U : 0U);
        EXPECT_EQ(decoded->diagnostics.size(), c.migrated ? 1U : 0U);
        // Holds for the migrated and the unmigrated cases alike: a loaded project carries version
        // 14, even if the document had none.
        EXPECT_EQ(decoded->project.extras.format_version, 14U);
    }
    // A fractional version counts as 1 for the raw steps; the typed reading refuses it.
    EXPECT_EQ(decode(document("2.5"), {}).error(), "invalid type: floating point `2.5`, expected u32 at formatVersion");
}

TEST(ProjectDocumentCodec, ArchivesWithoutTheVersionOneShapeAreKeptAndReported) {
    // Only sha256 is absent here. The four base64 characters hold three bytes, so byteLength
    // agrees with the data and cannot be what makes the shape invalid.
    const std::string no_digest =
        R"("documentArchive":{"factoryId":"f","documentArchiveId":"d","pluginName":"","manufacturerName":"",)"
        R"("informationUrl":"","pluginVersion":"1","byteLength":3,"dataBase64":"YWJj"})";
    // The digest "x" is no possible SHA-256 value, yet this archive counts as well formed: loading
    // looks at the shape and does not compare the digest with the data.
    const std::string valid =
        R"("documentArchive":{"factoryId":"f","documentArchiveId":"d","pluginName":"","manufacturerName":"",)"
        R"("informationUrl":"","pluginVersion":"1","byteLength":3,"sha256":"x","dataBase64":"YWJj"})";
    const auto decoded = decode(
        document("14", bindings({binding(R"("no-schema")", no_digest),
                                 binding(R"("schema-2")", std::string(R"("schemaVersion":2,)") + no_digest),
                                 binding(R"("schema-1")", std::string(R"("schemaVersion":1,)") + no_digest),
                                 binding(R"("valid")", valid), binding(R"("null")", R"("documentArchive":null)"),
                                 binding(R"("absent")", ""),
                                 binding(R"("text")", R"("documentArchive":"opaque")")})),
        {});
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    // Collected in the order of the diagnostics, which the comparison below then fixes as well.
    std::vector<std::string> owners;
    for (const auto& d : decoded->diagnostics) {
        EXPECT_EQ(d.code, ProjectMigrationDiagnosticCode::InvalidAraArchive);
        EXPECT_EQ(d.message, "ARA document archive has an invalid v1 structure; it was preserved opaquely and runtime "
                             "restore will be skipped");
        owners.push_back(d.owner_id.value_or("?"));
    }
    // A binding without schemaVersion is held to the version 1 shape just like one that says 1,
    // while schema 2 is not. Null and absent archives leave nothing to judge, and a plain string
    // can never have the shape.
    EXPECT_EQ(owners, (std::vector<std::string>{"no-schema", "schema-1", "text"}));
    const auto& kept = decoded->project.extras.ara_extension_bindings;
    // Reported or not, no binding is dropped, so the indexes below match the order in the
    // document: 0 is no-schema and 3 is valid.
    ASSERT_EQ(kept.size(), 7U);
    // An archive of the wrong shape stays as raw JSON, while a well formed one becomes the typed
    // struct.
    EXPECT_TRUE(std::holds_alternative<json::Value>(*kept[0].document_archive));
    EXPECT_TRUE(std::holds_alternative<AraDocumentArchive>(*kept[3].document_archive));
}

TEST(ProjectDocumentCodec, ArchiveBudgetCharges) {
    // Text of just the length that the declared size needs is charged as declared: 10 bytes take
    // 16 characters, so 10 is charged although 16 characters could hold 12. Longer text is charged
    // by its length, 20 / 4 * 3 = 15, and so is text without a declared size, 8 / 4 * 3 = 6. The
    // largest archive of 67108864 bytes needs 89478488 characters, which is where the limit on the
    // text comes from.
    const struct {
        const char* name;
        std::optional<std::uint64_t> declared;
        std::uint64_t base64;
        std::uint64_t total_before;
        std::optional<std::uint64_t> total_after; // nullopt: refused with `error`
        std::string error;
    } cases[] = {
        {"largest archive", 67108864, 89478488, 0, 67108864, ""},
        {"one byte more in total", 1, 4, 67108864, std::nullopt,
         "ARA archives declare up to 67108865 bytes in total; Project maximum is 67108864 bytes"},
        {"exact text", 10, 16, 0, 10, ""},
        {"longer text charges what it holds", 10, 20, 0, 15, ""},
        {"no declared size", std::nullopt, 8, 0, 6, ""},
        {"declared too large with empty text", 67108865, 0, 0, std::nullopt,
         "ARA archive 'b' declares 67108865 bytes; maximum is 67108864 bytes"},
        {"text too long", std::nullopt, 89478489, 0, std::nullopt,
         "ARA archive 'b' base64 is 89478489 bytes; maximum is 89478488 bytes"},
        {"overflow", 10, 16, std::numeric_limits<std::uint64_t>::max() - 5, std::nullopt,
         "ARA archive aggregate length overflow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, since the call adds its charge to this variable.
        std::uint64_t total = c.total_before;
        const auto charged = accumulate_ara_archive_budget("b", c.declared, c.base64, total);
        if (c.total_after) {
            ASSERT_TRUE(charged.has_value()) << charged.error();
            EXPECT_EQ(total, *c.total_after);
        } else {
            ASSERT_FALSE(charged.has_value());
            EXPECT_EQ(charged.error(), c.error);
        }
    }
}

TEST(ProjectDocumentCodec, SaveChecksVersionAndArchiveBudget) {
    Project project = Project::new_default();
    // Saving does not migrate, so an older version number is refused instead of being raised to
    // 14.
    project.extras.format_version = 13;
    EXPECT_EQ(encode(project).error(), "project must be migrated to format v14 before save (got v13)");

    project.extras.format_version = 14;
    AraExtensionBinding typed{.id = "typed"};
    // No data is set; the declared size alone is enough for the refusal.
    typed.document_archive = AraDocumentArchive{.byte_length = 67108865};
    project.extras.ara_extension_bindings = {typed};
    EXPECT_EQ(encode(project).error(), "ARA archive 'typed' declares 67108865 bytes; maximum is 67108864 bytes");

    AraExtensionBinding kept{.id = "kept"};
    // An archive kept as raw JSON counts towards the budget too, through its byteLength member.
    kept.document_archive = json::Value{{"byteLength", 40000000}};
    AraExtensionBinding empty{.id = "empty"};
    // The same binding twice gives 2 * 40000000 = 80000000. The one without an archive between
    // them adds nothing and does not end the count.
    project.extras.ara_extension_bindings = {kept, empty, kept};
    EXPECT_EQ(encode(project).error(), "ARA archives declare up to 80000000 bytes in total; Project maximum is 67108864 bytes");

    // With one archive left the total is 40000000, below the maximum, so the same project can now
    // be saved.
    project.extras.ara_extension_bindings = {kept, empty};
    const auto bytes = encode(project);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    // The closing brace is the last byte, so no newline follows it.
    EXPECT_EQ(bytes->back(), '}');
    EXPECT_EQ(bytes->substr(0, 4), "{\n  ") << "pretty form with two-space indentation";
}

} // namespace
} // namespace korvanel::persistence
