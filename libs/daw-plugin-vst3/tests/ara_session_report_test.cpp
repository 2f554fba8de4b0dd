// The plain conversions of the ARA session layer: probe statuses, the text
// fields of the shim's probe record, the report, metadata spans under their
// bounds and budget, the bridge model's names, the role check and the
// playback callback.

#include "daw/plugin_vst3/ara/playback_mailbox.hpp"
#include "daw/plugin_vst3/ara/probe_report.hpp"
#include "daw/plugin_vst3/ara/session.hpp"

#include "ara_bridge_model_names.hpp"
#include "ara_session_parts.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>

namespace {

using daw::plugin_vst3::AraBridgeDocumentSpec;
using daw::plugin_vst3::AraVst3ProbeStatus;
using daw::plugin_vst3::AraVst3RoleAssignment;
using daw::plugin_vst3::copy_utf8_span;
using daw::plugin_vst3::enqueue_playback_request;
using daw::plugin_vst3::fixed_c_string;
using daw::plugin_vst3::PlaybackMailbox;
using daw::plugin_vst3::RawProbeResult;
using daw::plugin_vst3::set_bridge_model_names;
using daw::plugin_vst3::testing::ramp_spec;

TEST(AraProbeStatus, MapsZeroToNineByNumberAndEverythingElseToUnknown) {
    // The position in this list is the raw number, so the order has to follow the numbering of the
    // shim's statuses.
    const char* const names[] = {"InvalidArgument",
                                 "NotSupported",
                                 "UnsupportedApiGeneration",
                                 "InvalidFactory",
                                 "DocumentControllerFailed",
                                 "ReadyToBind",
                                 "Bound",
                                 "BindFailed",
                                 "InvalidRoles",
                                 "AlreadyBound"};
    for (std::int32_t raw = 0; raw < 10; ++raw) {
        const auto status = AraVst3ProbeStatus::from_raw(raw);
        EXPECT_EQ(status.kind, static_cast<AraVst3ProbeStatus::Kind>(raw));
        EXPECT_EQ(status.name(), names[raw]);
    }
    // Numbers outside the list keep their raw value, which is then the only clue to what the shim
    // said. The two extremes check that they are neither used as an index nor cut short.
    for (const std::int32_t raw : {10, 12, -1, INT_MIN, INT_MAX}) {
        const auto status = AraVst3ProbeStatus::from_raw(raw);
        EXPECT_EQ(status.kind, AraVst3ProbeStatus::Unknown) << raw;
        EXPECT_EQ(status.raw, raw);
        EXPECT_EQ(status.name(), "Unknown(" + std::to_string(raw) + ")");
    }
}

TEST(AraFixedCString, ReadsUpToTheFirstNulAsUtf8OrTheWholeFieldAsLatin1) {
    struct Case {
        const char* what;
        std::string field; // padded with NULs to 128 bytes unless it is that long already
        std::string text;
    };
    // The field is filled to its last byte, with a non-ASCII byte at each end. Read as Latin-1, E9
    // and FF become two UTF-8 bytes each, around the 126 letters between them.
    std::string no_nul(128, 'a');
    no_nul[0] = '\xE9';
    no_nul[127] = '\xFF';
    // The literals are split after \xFF because a hex escape takes in every hex digit that
    // follows, and b is one. Both the stray FF and the cut-off C3 at the end become a replacement
    // character, EF BF BD.
    const Case cases[] = {
        {"ASCII", "DTP Ara", "DTP Ara"},
        {"empty", "", ""},
        {"UTF-8", "Caf\xC3\xA9 \xE2\x99\xAA", "Caf\xC3\xA9 \xE2\x99\xAA"},
        {"invalid UTF-8",
         "a\xFF"
         "b\xC3",
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD"},
        {"text after the first NUL", std::string("one\0two", 7), "one"},
        {"no NUL", no_nul, "\xC3\xA9" + std::string(126, 'a') + "\xC3\xBF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The zeroed array supplies the padding. The copy goes by size and not up to a NUL, so
        // that the case with text after its first NUL really puts that text into the field.
        char field[128] = {};
        std::memcpy(field, c.field.data(), c.field.size());
        EXPECT_EQ(fixed_c_string(field), c.text);
    }
}

TEST(AraRawProbeResult, CopiesTheNumbersAndReadsEachFlag) {
    RawProbeResult raw;
    raw.record.struct_size = sizeof raw.record;
    raw.record.status = 6;
    raw.record.lowest_api_generation = 1;
    raw.record.highest_api_generation = 4;
    raw.record.api_generation = 4;
    raw.record.known_roles = 7;
    raw.record.assigned_roles = 5;
    raw.record.bind_attempts = 1;
    std::strcpy(raw.record.factory_id, "dtp.ara.factory");
    std::strcpy(raw.record.version, "2.0.1");
    // One bit is set at a time, and all five flags are compared, so a flag read from the wrong bit
    // fails twice: once where it is missing and once where it appears. Bits 0 to 4 follow the
    // order of the array below.
    for (std::uint32_t bit = 0; bit < 5; ++bit) {
        raw.record.flags = 1u << bit;
        const auto report = raw.report();
        const bool flags[] = {report.entry_point_found, report.entry_point2_found, report.factory_runtime_retained,
                              report.document_controller_ready, report.bound};
        for (std::uint32_t other = 0; other < 5; ++other) EXPECT_EQ(flags[other], other == bit) << bit;
    }
    // The name and the URL were not written above and must come out empty. Raw status 6 is Bound,
    // by the same numbering as in from_raw.
    const auto report = raw.report();
    EXPECT_EQ(report.status.kind, AraVst3ProbeStatus::Bound);
    EXPECT_EQ(report.factory_id, "dtp.ara.factory");
    EXPECT_EQ(report.plug_in_name, "");
    EXPECT_EQ(report.information_url, "");
    EXPECT_EQ(report.version, "2.0.1");
    EXPECT_EQ(report.lowest_api_generation, 1);
    EXPECT_EQ(report.highest_api_generation, 4);
    EXPECT_EQ(report.api_generation, 4);
    EXPECT_EQ(report.known_roles, 7u);
    EXPECT_EQ(report.assigned_roles, 5u);
    EXPECT_EQ(report.bind_attempts, 1u);
}

TEST(AraMetadataSpan, CopiesWithinItsBoundsAndTheSharedBudget) {
    const std::string longest(65'535, 'n');
    const std::string too_long(65'536, 'n');
    struct Case {
        const char* what;
        std::string_view bytes;
        bool null_data;
        std::size_t budget;
        std::string result; // the copy, or the error text
        bool copied;
        // The budget left over shows how far a call got. The length limit and the budget are
        // checked first and charge nothing; the charge comes before the pointer and the UTF-8 are
        // looked at. So missing data still takes 7 of 100, leaving 93, and the 4 bytes of invalid
        // text leave 96.
        std::size_t budget_after;
    };
    const Case cases[] = {
        {"a name", "DTP Ara", false, 100, "DTP Ara", true, 93},
        {"the longest", longest, false, 1'048'576, longest, true, 1'048'576 - 65'535},
        {"one byte longer", too_long, false, 1'048'576, "ARA plug-in name exceeds 65535 bytes", false, 1'048'576},
        {"over the budget", "DTP Ara", false, 6, "ARA factory archive metadata exceeds 1048576 bytes", false, 6},
        {"empty without data", "", true, 6, "", true, 6},
        {"data missing", "DTP Ara", true, 100, "ARA plug-in name pointer is null", false, 93},
        {"not UTF-8", "DTP\xFF", false, 100, "ARA plug-in name is not valid UTF-8", false, 96},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A null pointer is an error only when the length is not zero; an empty text without data
        // is a valid empty text.
        const DawPluginVst3AraByteSpanV1 span{
            c.null_data ? nullptr : reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()};
        std::size_t budget = c.budget;
        // The budget is passed by reference and shared by consecutive calls, so the texts of one
        // factory are bounded together and not only one by one. The label is put into the error
        // texts after ARA.
        const auto copied = copy_utf8_span("plug-in name", span, budget);
        ASSERT_EQ(copied.has_value(), c.copied);
        EXPECT_EQ(c.copied ? *copied : copied.error(), c.result);
        EXPECT_EQ(budget, c.budget_after);
    }
}

TEST(AraBridgeModelNames, RefuseANulInAnyOfTheEightNamesWithItsOwnText) {
    struct Case {
        // The lambdas spell out their return type as a reference. Deduced, it would be a copy of
        // the string, and the test has to change the spec itself.
        std::function<std::string&(AraBridgeDocumentSpec&)> field;
        const char* text;
    };
    const Case cases[] = {
        {[](auto& s) -> std::string& { return s.document_name; }, "ARA document name contains NUL"},
        {[](auto& s) -> std::string& { return s.musical_context_name; }, "ARA musical context name contains NUL"},
        {[](auto& s) -> std::string& { return s.region_sequence_name; }, "ARA region sequence name contains NUL"},
        {[](auto& s) -> std::string& { return s.audio_source_name; }, "ARA audio source name contains NUL"},
        {[](auto& s) -> std::string& { return s.audio_source_persistent_id; },
         "ARA audio source persistent ID contains NUL"},
        {[](auto& s) -> std::string& { return s.audio_modification_name; }, "ARA audio modification name contains NUL"},
        {[](auto& s) -> std::string& { return s.audio_modification_persistent_id; },
         "ARA audio modification persistent ID contains NUL"},
        {[](auto& s) -> std::string& { return s.playback_region_name; }, "ARA playback region name contains NUL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto spec = ramp_spec();
        // The names cross to the shim as C strings, so without the check a name would silently end
        // at its NUL and lose the tail.
        c.field(spec).push_back('\0');
        c.field(spec).append("tail");
        DawPluginVst3AraBridgeModel model{};
        const auto named = set_bridge_model_names(spec, model);
        ASSERT_FALSE(named.has_value());
        EXPECT_EQ(named.error(), c.text);
        // The model's first name stays null even when the last of the eight is the bad one, so the
        // names are checked before the model is written to.
        EXPECT_EQ(model.document_name, nullptr);
    }
    const auto spec = ramp_spec();
    DawPluginVst3AraBridgeModel model{};
    ASSERT_TRUE(set_bridge_model_names(spec, model).has_value());
    EXPECT_STREQ(model.document_name, "Bridge Document");
    EXPECT_STREQ(model.audio_source_persistent_id, "clip-source-1");
    EXPECT_STREQ(model.playback_region_name, "Clip Region");
}

TEST(AraRoleAssignment, NeedsTheAssignedRolesAmongTheKnownOnes) {
    // As bits, 5 is 101 and lies within 7, which is 111. In the refused pairs the assigned set has
    // a bit the known one lacks, such as 4 against 3. A plain comparison of sizes would also
    // refuse these, but the rule is about bits.
    const auto all = AraVst3RoleAssignment::create(7, 5);
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(all->known_roles(), 7u);
    EXPECT_EQ(all->assigned_roles(), 5u);
    // Bit 3 means nothing to this check, which only compares the two sets with each other. Empty
    // sets pass for the same reason.
    EXPECT_TRUE(AraVst3RoleAssignment::create(8, 8).has_value()) << "the shim bounds the sets";
    EXPECT_TRUE(AraVst3RoleAssignment::create(0, 0).has_value());
    for (const auto& [known, assigned] : {std::pair{1u, 2u}, std::pair{3u, 4u}, std::pair{0u, 1u}}) {
        const auto refused = AraVst3RoleAssignment::create(known, assigned);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), "ARA assigned roles must be a subset of known roles");
    }
}

TEST(AraPlaybackCallback, ForwardsToTheMailboxOfItsContext) {
    PlaybackMailbox mailbox;
    // The callback gets its mailbox as an untyped context pointer, and a null one is ignored. Of
    // the three calls that follow, kind 5 is unknown and takes no number, so the count ends at 2.
    enqueue_playback_request(nullptr, 0, 0.0, 0.0);
    enqueue_playback_request(&mailbox, 2, 4.5, 0.0);
    enqueue_playback_request(&mailbox, 5, 0.0, 0.0);
    enqueue_playback_request(&mailbox, 1, 0.0, 0.0);
    EXPECT_EQ(mailbox.next_sequence(), 2u);
}

} // namespace
