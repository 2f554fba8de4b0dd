// The bridge plan over one table of projects: each case edits a project with
// one valid binding and names the statuses its bindings compile to, in order;
// then the plan of an accepted binding, its stored archive, and the document name.

#include "korvanel/ara_bridge_plan/ara_bridge_plan.hpp"

#include "korvanel/ara_bridge_plan/testing/bridged_project.hpp"
#include "korvanel/persistence/ara_archive_codec.hpp"

#include "daw/core/stable_hash.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace std::string_view_literals;
using namespace korvanel::ara_bridge_plan;
using korvanel::ara_bridge::AraBridgeReasonCode;
using korvanel::ara_bridge::AraBridgeRuntimeState;
namespace project = korvanel::project;
using daw::plugin_api::PluginIdentifier;
using namespace korvanel::ara_bridge_plan::testing;

// Returns a reference into the project, so an edit made through it changes `p` itself. Both
// indexes are unchecked: the arrangement must exist and must hold at least one track entry.
project::ArrangementClipsForTrack& clips_of(project::Project& p, std::size_t arrangement = 0) {
    return p.model.arrangements[arrangement].clips_by_track[0];
}

std::vector<project::AraExtensionBinding>& bindings(project::Project& p) { return p.extras.ara_extension_bindings; }

// Statuses are compared whole, message included, so rewording a message in the plan compiler fails
// every case that expects it here.
AraBridgeRuntimeStatus invalid(std::string id, std::string message) {
    return AraBridgeRuntimeStatus::degraded(std::move(id), AraBridgeReasonCode::InvalidBinding, std::move(message));
}

// The values are positional: id, state, two empty optionals and a final true. What a disabled
// binding is expected to report, with no reason and no text attached.
AraBridgeRuntimeStatus disconnected(std::string id) {
    return {std::move(id), AraBridgeRuntimeState::Disconnected, std::nullopt, std::nullopt, true};
}

// One row of the table. `statuses` and `planned` run in parallel, one element for each binding
// left in the project after `edit`, in the order the project stores them.
struct PlanCase {
    std::string_view name;
    std::function<void(project::Project&)> edit;
    std::vector<AraBridgeRuntimeStatus> statuses;
    // Kept apart from the status because the two are independent: a raw archive gives a degraded
    // status and still a plan, while the other degraded rows give none.
    std::vector<bool> planned;
};

// Each row changes the valid project just enough to trip one rule. Where a row breaks two rules at
// once, the expected status fixes which check comes first, so reordering checks in the compiler
// can fail a row even though each check still works.
TEST(AraBridgePlan, EveryBindingCompilesToItsStatusInProjectOrder) {
    // Shared by the rows for a blank clip id, a NUL in the instrument track id and an empty
    // binding id: the status does not tell which id was bad.
    const std::string ids_message = "ARA binding IDs must be non-empty and must not contain NUL";
    // Shared by six rows: clip on another track, absolute source, blank path, NUL in the path,
    // unknown clip, and a clip id found twice. All of them count as the clip not belonging to the
    // track.
    const std::string clip_message = "ARA bridge AudioClip does not belong to the dedicated AudioTrack";
    const std::vector<PlanCase> cases = {
        {"a valid binding", [](project::Project&) {}, {AraBridgeRuntimeStatus::connecting("b")}, {true}},
        {"no bindings", [](project::Project& p) { bindings(p).clear(); }, {}, {}},
        {"duplicate ids, one disabled",
         [](project::Project& p) {
             // The other bridge track keeps the two bindings from clashing on anything but their
             // id. The disabled one still counts as a duplicate, so the enabled one is invalid,
             // yet it reports itself as disconnected.
             bindings(p).push_back(binding("b", "other-bridge"));
             bindings(p).back().enabled = false;
         },
         {invalid("b", "ARA binding ID must be unique within the Project"), disconnected("b")},
         {false, false}},
        {"three bindings on one bridge track, one disabled",
         [](project::Project& p) {
             // Neither call names a bridge track, so both new bindings share the default one with
             // "b". The two enabled ones both fail; being first in the project gives "b" no
             // precedence.
             bindings(p).push_back(binding("c"));
             bindings(p).push_back(binding("d"));
             bindings(p).back().enabled = false;
         },
         {invalid("b", "ARA bridge AudioTrack must be dedicated to one binding"),
          invalid("c", "ARA bridge AudioTrack must be dedicated to one binding"), disconnected("d")},
         {false, false, false}},
        {"schema 2, also disabled",
         [](project::Project& p) {
             // Disabled alone would give Disconnected. Expecting the schema status instead fixes
             // that the schema is checked before the enabled flag.
             bindings(p)[0].schema_version = 2;
             bindings(p)[0].enabled = false;
         },
         {AraBridgeRuntimeStatus::degraded("b", AraBridgeReasonCode::UnsupportedSchema,
                                           "ARA binding schema 2 is unsupported; current schema is 1")},
         {false}},
        {"mode full",
         [](project::Project& p) { bindings(p)[0].mode = {project::AraExtensionMode::Kind::Full, ""}; },
         {AraBridgeRuntimeStatus::degraded("b", AraBridgeReasonCode::UnsupportedMode, "ARA binding mode is unsupported")},
         {false}},
        {"mode Bridge is another mode",
         [](project::Project& p) { bindings(p)[0].mode = {project::AraExtensionMode::Kind::Other, "Bridge"}; },
         {AraBridgeRuntimeStatus::degraded("b", AraBridgeReasonCode::UnsupportedMode, "ARA binding mode is unsupported")},
         {false}},
        {"blank clip id before any track is looked at",
         [](project::Project& p) {
             // With no tracks left, a track lookup would fail too, so the id message can only come
             // from an id check that runs earlier. The id is a space, a tab and an ideographic
             // space, so blank covers Unicode whitespace.
             p.model.tracks.clear();
             bindings(p)[0].audio_clip_id = " \t\u3000";
         },
         {invalid("b", ids_message)},
         {false}},
        {"NUL in the instrument track id",
         [](project::Project& p) { bindings(p)[0].instrument_track_id = std::string("in\0st"sv); },
         {invalid("b", ids_message)},
         {false}},
        {"empty binding id", [](project::Project& p) { bindings(p)[0].id = ""; }, {invalid("", ids_message)}, {false}},
        {"no instrument track",
         [](project::Project& p) { bindings(p)[0].instrument_track_id = "missing"; },
         {invalid("b", "ARA binding target InstrumentTrack does not exist")},
         {false}},
        {"the instrument id names the audio track",
         [](project::Project& p) {
             // A track with this id exists but is an audio track, so finding the id is not enough:
             // the kind must match as well.
             bindings(p)[0].instrument_track_id = "bridge";
         },
         {invalid("b", "ARA binding target InstrumentTrack does not exist")},
         {false}},
        {"the first track of the instrument id decides",
         [](project::Project& p) { p.model.tracks.insert(p.model.tracks.begin(), audio_track("inst", {})); },
         {invalid("b", "ARA binding target InstrumentTrack does not exist")},
         {false}},
        {"the bridge id names the instrument track",
         [](project::Project& p) {
             bindings(p)[0].bridge_audio_track_id = "inst";
             // The clips move along with the changed bridge id, so the clip still sits on the
             // named track and the track's kind is the only thing wrong.
             clips_of(p).track_id = "inst";
         },
         {invalid("b", "ARA bridge AudioTrack does not exist")},
         {false}},
        {"two effects",
         [](project::Project& p) {
             // Relies on the second track of the prepared project being the audio track;
             // `std::get` throws if it holds another kind.
             std::get<project::AudioTrack>(p.model.tracks[1]).effects.push_back(effect("fx-2"));
         },
         {invalid("b", "ARA bridge AudioTrack must contain exactly one effect")},
         {false}},
        {"no effect",
         [](project::Project& p) { std::get<project::AudioTrack>(p.model.tracks[1]).effects.clear(); },
         {invalid("b", "ARA bridge AudioTrack must contain exactly one effect")},
         {false}},
        {"a blank effect id",
         [](project::Project& p) { std::get<project::AudioTrack>(p.model.tracks[1]).effects[0].id = "  "; },
         {invalid("b", "ARA effect instance ID must be non-empty and must not contain NUL")},
         {false}},
        {"another plug-in class",
         [](project::Project& p) {
             // The path stays the same and only the class id differs, so a comparison by path
             // alone would wrongly accept this effect.
             std::get<project::AudioTrack>(p.model.tracks[1]).effects[0].identifier =
                 PluginIdentifier::vst3(kAraClass.path, "00112233445566778899aabbccddeeff");
         },
         {invalid("b", "ARA binding PluginIdentifier does not match the bridge effect")},
         {false}},
        {"one effect instance owned by two bindings",
         [](project::Project& p) {
             // The second binding gets its own track and its own clip, leaving the shared instance
             // id "fx" as the only conflict. Both bindings are rejected, not just the later one.
             p.model.tracks.push_back(audio_track("bridge-2", {effect("fx")}));
             p.model.arrangements[0].clips_by_track.push_back({.track_id = "bridge-2", .audio_clips = {clip("clip-2")}});
             bindings(p).push_back(binding("c", "bridge-2", "clip-2"));
         },
         {invalid("b", "ARA effect instance must be owned by exactly one binding"),
          invalid("c", "ARA effect instance must be owned by exactly one binding")},
         {false, false}},
        {"a disabled binding does not own the effect",
         [](project::Project& p) {
             // The same shared effect, but no "clip-2" is added: a disabled binding reports
             // Disconnected without its clip being found, and "b" keeps its plan.
             p.model.tracks.push_back(audio_track("bridge-2", {effect("fx")}));
             bindings(p).push_back(binding("c", "bridge-2", "clip-2"));
             bindings(p).back().enabled = false;
         },
         {AraBridgeRuntimeStatus::connecting("b"), disconnected("c")},
         {true, false}},
        {"the clip on another track",
         [](project::Project& p) { clips_of(p).track_id = "inst"; },
         {invalid("b", clip_message)},
         {false}},
        {"an absolute clip",
         [](project::Project& p) { clips_of(p).audio_clips[0].audio_file.source = "absolute"; },
         {invalid("b", clip_message)},
         {false}},
        {"a blank clip path",
         [](project::Project& p) { clips_of(p).audio_clips[0].audio_file.path = " "; },
         {invalid("b", clip_message)},
         {false}},
        {"NUL in the clip path",
         [](project::Project& p) { clips_of(p).audio_clips[0].audio_file.path = std::string("a\0.wav"sv); },
         {invalid("b", clip_message)},
         {false}},
        {"no such clip",
         [](project::Project& p) { bindings(p)[0].audio_clip_id = "missing"; },
         {invalid("b", clip_message)},
         {false}},
        {"the clip id in two arrangements",
         [](project::Project& p) { p.model.arrangements.push_back(p.model.arrangements[0]); },
         {invalid("b", clip_message)},
         {false}},
        {"a raw archive is still planned",
         [](project::Project& p) { bindings(p)[0].document_archive = project::json::Value("text"); },
         {AraBridgeRuntimeStatus::degraded(
             "b", AraBridgeReasonCode::ArchiveIncompatible,
             "ARA archive uses an unsupported payload schema; a fresh document will be opened")},
         {true}},
    };
    for (const PlanCase& c : cases) {
        // Adds the row's name to any failure below, since all rows share the same two
        // expectations.
        SCOPED_TRACE(c.name);
        // Built anew for each row, so one row's edit cannot leak into the next.
        project::Project p = bridged_project();
        c.edit(p);
        const std::vector<AraBridgeCompiledBinding> compiled = compile_ara_bridge_project(p);
        std::vector<AraBridgeRuntimeStatus> statuses;
        std::vector<bool> planned;
        for (const AraBridgeCompiledBinding& entry : compiled) {
            statuses.push_back(entry.status);
            planned.push_back(entry.plan.has_value());
        }
        // Comparing whole vectors also checks their length, so a missing or extra entry fails, and
        // for the row without bindings the result must be empty.
        EXPECT_EQ(statuses, c.statuses);
        EXPECT_EQ(planned, c.planned);
    }
}

TEST(AraBridgePlan, AnAcceptedBindingPlansItsEffectTracksClipAndDocument) {
    project::Project p = bridged_project();
    // The `sv` literal keeps the text after the NUL, where a plain literal would end. Trimming the
    // space, no-break space and tab and dropping the NUL leaves "My Song", hence the document name
    // "My Song — b".
    p.model.name = std::string(" \u00A0My\0 Song\t"sv);
    const std::vector<AraBridgeCompiledBinding> compiled = compile_ara_bridge_project(p);
    // Stops the test here, because the lines below index the first entry and dereference its plan.
    ASSERT_EQ(compiled.size(), 1U);
    ASSERT_TRUE(compiled[0].plan.has_value());
    // The source id hashes the effect instance id "fx", not the binding id. Archive and initial
    // status stay empty because the binding stores no archive and has nothing to report.
    const korvanel::ara_bridge::AraBridgeDesiredPlan expected{
        .binding_id = "b",
        .instance_id = "fx",
        .plugin_identifier = kAraClass,
        .instrument_track_id = "inst",
        .bridge_audio_track_id = "bridge",
        .audio_clip_id = "clip",
        .document_name = "My Song \u2014 b",
        .archive = std::nullopt,
        .initial_status = std::nullopt,
        .source_id = {daw::core::stable_hash_u64("fx")}};
    EXPECT_EQ(*compiled[0].plan, expected);
    EXPECT_EQ(compiled[0].status, AraBridgeRuntimeStatus::connecting("b"));
}

TEST(AraBridgePlan, StoredArchivesAreDecodedOrReportedAndTheBindingStaysPlanned) {
    // Twelve bytes with a NUL in the middle, so code that treats the archive as a C string would
    // lose everything after "ARA".
    const std::string bytes = std::string("ARA\0document"sv);
    auto stored = korvanel::persistence::encode_archive({"com.example.factory", "com.example.archive.v2", "Ara Fx",
                                                         "Example", "https://example.com", "2.1"},
                                                        bytes);
    ASSERT_TRUE(stored.has_value());

    project::Project p = bridged_project();
    bindings(p)[0].document_archive = *stored;
    CompiledAraArchive decoded = compile_archive(bindings(p)[0]);
    ASSERT_TRUE(decoded.archive.has_value());
    EXPECT_FALSE(decoded.status.has_value());
    // A full round trip: the factory details and the bytes must come back exactly as they were
    // encoded.
    EXPECT_EQ(*decoded.archive,
              AraBridgeRawArchive::from_bytes({"com.example.factory", "com.example.archive.v2", "Ara Fx", "Example",
                                               "https://example.com", "2.1"},
                                              bytes));
    const std::vector<AraBridgeCompiledBinding> with_archive = compile_ara_bridge_project(p);
    ASSERT_TRUE(with_archive[0].plan.has_value());
    EXPECT_EQ(with_archive[0].plan->archive, decoded.archive);
    EXPECT_EQ(with_archive[0].status, AraBridgeRuntimeStatus::connecting("b"));

    // A digest that does not match: the codec's own text inside the status.
    project::AraDocumentArchive corrupt = *stored;
    // Keeps the 64 characters of a SHA-256 in hex, so decoding should fail on the comparison and
    // not on the digest's form; the prefix check further down confirms it.
    corrupt.sha256 = std::string(64, '0');
    bindings(p)[0].document_archive = corrupt;
    // `error()` may only be read because decoding fails for the changed digest. Taking the text
    // from the codec keeps this test independent of its full wording.
    const std::string codec_text = korvanel::persistence::decode_archive(corrupt).error().display();
    const AraBridgeRuntimeStatus corrupt_status = AraBridgeRuntimeStatus::degraded(
        "b", AraBridgeReasonCode::ArchiveCorrupt,
        "ARA archive could not be verified (" + codec_text + "); a fresh document will be opened");
    // The expected status is built from the codec's own text, so without this check any other
    // decoding failure would pass as well.
    EXPECT_TRUE(codec_text.starts_with("ARA archive SHA-256 mismatch")) << codec_text;
    const std::vector<AraBridgeCompiledBinding> with_corrupt = compile_ara_bridge_project(p);
    EXPECT_EQ(with_corrupt[0].status, corrupt_status);
    ASSERT_TRUE(with_corrupt[0].plan.has_value());
    // The damaged archive is left out, but the plan remains so that a fresh document can be
    // opened. The same status appears on the entry and as the plan's initial status.
    EXPECT_FALSE(with_corrupt[0].plan->archive.has_value());
    EXPECT_EQ(with_corrupt[0].plan->initial_status, corrupt_status);
    EXPECT_TRUE(corrupt_status.recoverable);

    // Having no archive is not a failure: neither an archive nor a status comes back, unlike the
    // corrupt case.
    bindings(p)[0].document_archive.reset();
    const CompiledAraArchive none = compile_archive(bindings(p)[0]);
    EXPECT_FALSE(none.archive.has_value());
    EXPECT_FALSE(none.status.has_value());
}

// Whitespace is trimmed at both ends and NULs are removed without a replacement, so "So", NUL,
// "ng" becomes "Song". A name with nothing left falls back to "ARA Bridge" and the binding id.
TEST(AraBridgePlan, TheDocumentNameCleansTheProjectName) {
    const struct {
        std::string project_name;
        std::string document_name;
    } cases[] = {
        {"Song", "Song \u2014 b"},
        {std::string("  So\0ng \u2003"sv), "Song \u2014 b"},
        {" \t\u3000 ", "ARA Bridge b"},
        {std::string("\0\0"sv), "ARA Bridge b"},
        {"", "ARA Bridge b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stable_document_name(c.project_name, binding("b")), c.document_name);
    }
}

TEST(AraBridgePlan, StableIds) {
    EXPECT_TRUE(valid_stable_id("a"));
    // Surrounding spaces are allowed; only an id made entirely of whitespace counts as blank.
    EXPECT_TRUE(valid_stable_id(" a "));
    EXPECT_FALSE(valid_stable_id(""));
    EXPECT_FALSE(valid_stable_id("\u00A0\u2028"));
    // The `sv` literal makes this two characters long. Built from a plain literal it would be just
    // "a", which is valid.
    EXPECT_FALSE(valid_stable_id(std::string("a\0"sv)));
}

} // namespace
